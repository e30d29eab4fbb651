// The whole recovery through the window and the real recovery driver: a FAT image made by
// mkfs.fat and mtools is connected, listed, scanned, its book chosen and saved into a folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/base/lng.h"
#include "core/engine/recovery_core.h"
#include "core/platform/codepage.h"
#include "tests/support/cd_emulator.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_window_hooks.h"
#include "tests/support/sha256.h"
#include "tests/ui/empty_host.h"
#include "tests/ui/qt_app.h"
#include "ui/main_window.h"
#include "ui/recovery_binding.h"

namespace {

// The first card has an address and the second has none, which gives the contact count and the
// first contact checked in the list. The CRLF line ends count too, because the saved file is
// compared byte for byte.
const char kTwoCards[] =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bo Chan\r\nEND:VCARD\r\n";

// Reads in binary mode so that line ends and zero bytes arrive unchanged. A file that cannot be
// opened gives an empty string and no error.
std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Sha256File(const std::string& Path) {
  const std::string bytes = ReadFile(Path);
  return test_support::Sha256Hex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

TEST(RecoveryWizard, AFatImageIsScannedAndItsBookSavedThroughTheWindow) {
  TestApp();
  FillMessageTable();
  TScratchDir dir;
  const std::string image = dir / "books.img";
  WriteTextFile(dir / "ann.vcf", kTwoCards);
  // mkfs.fat -C creates the image itself, with 4096 blocks of 1 KiB, or 4 MiB. mcopy writes into
  // it directly, so no mount and no special rights are needed.
  const std::string make = "mkfs.fat -C '" + image + "' 4096 >/dev/null && mcopy -i '" + image + "' '" +
                           (dir / "ann.vcf") + "' ::/Ann.vcf";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // The hash is taken before the image is connected, so the comparison at the end covers
  // connecting, scanning and saving.
  const std::string before = Sha256File(image);

  // A host with no disks and no CD/DVD drives of its own.
  const TBlockRoots roots = EmptyHostRoots(dir);
  TEmulatedDrivesScope noDrives(std::make_shared<TEmulatedDriveSource>());
  TScriptedWindowHooks hooks;
  std::filesystem::create_directories(dir / "Documents");
  {
    // The window refers to the driver and the driver to the core, so they are declared in this
    // order and destroyed in reverse. The block closes them before the saved file and the image
    // are read.
    TRecoveryCore core(roots);
    TRecoveryWizardDriver driver(core);
    TfmWabMain window(driver);
    window.SetDocumentsFolder(QString::fromStdString(dir / "Documents"));
    window.show();
    ASSERT_NE(driver.ConnectImage(Utf8ToWide(image)), nullptr);

    window.btNext->click();
    ASSERT_EQ(window.CurrentPage(), TfmWabMain::DiskList);
    ASSERT_EQ(window.fDisks->Items().size(), 1u);  // the image's volume, listed once
    const QModelIndex disk = window.fDisks->IndexOf(window.fDisks->Items()[0].Storage);
    window.lvDisks->selectionModel()->select(disk, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    window.btNext->click();  // the scan runs to its end here
    // The hooks record message boxes, so an unexpected one would otherwise go unnoticed; its text
    // is reported before the page check can end the test.
    for (const TShownBox& b : hooks.Boxes) ADD_FAILURE() << "shown: " << WideToUtf8(b.Text);
    ASSERT_EQ(window.CurrentPage(), TfmWabMain::Files_list);
    // The row is looked up by name, ignoring case, because the test does not fix how many files
    // the scan lists or in which order. It stays -1 when the file is absent.
    int row = -1;
    for (int r = 0; r < window.fFiles->rowCount(); ++r)
      if (window.fFiles->index(r, 0).data().toString().compare("Ann.vcf", Qt::CaseInsensitive) == 0) row = r;
    ASSERT_GE(row, 0);
    EXPECT_EQ(window.fFiles->index(row, 1).data().toString(), "2");
    EXPECT_EQ(window.fFiles->index(row, 3).data().toString(), "Ann Lee, ann@example.org");
    Shot(window, "e2e_files_list");
    // Clearing first makes the checked row the only selected one, whatever the scan left checked.
    window.btClearAll->click();
    window.fFiles->setData(window.fFiles->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(window.pnlStatusText->text(),
              QString("1 WAB(s) selected of %1").arg(window.fFiles->rowCount()));

    window.btNext->click();
    ASSERT_EQ(window.CurrentPage(), TfmWabMain::SelectFolder);
    window.btNext->click();
    ASSERT_EQ(window.CurrentPage(), TfmWabMain::ThankYou);
    EXPECT_EQ(window.lbImgRecovered->text(), "1 WAB(s) were recovered");
    Shot(window, "e2e_thank_you");
  }
  std::string saved;
  // The walk is recursive, so the test need not know the name of the subfolder the window saves
  // into. One file was selected, so one regular file is expected.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "Documents"))
    if (e.is_regular_file()) saved = e.path().string();
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(ReadFile(saved), kTwoCards);
  EXPECT_EQ(Sha256File(image), before);  // nothing is ever written to the source
}

}  // namespace
