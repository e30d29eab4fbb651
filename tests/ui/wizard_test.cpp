/*
 * Drives the wizard window with a scripted driver in place of the real recovery, so that page
 * changes, button states, message boxes and saved files can be checked without a disk. A click on
 * Next calls the driver, which plays its work to the end inside that call and reports back through
 * the window's callbacks. Files and Checked hold the driver's result and selection, and the window
 * reads them by row. The order in a test therefore matters: the disk list must be filled before a
 * disk is selected, and a scan must finish before files are checked and saved.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "core/base/lng.h"
#include "core/base/types.h"
#include "core/engine/output_folder.h"
#include "core/platform/codepage.h"
#include "tests/support/scoped_switch.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_window_hooks.h"
#include "tests/ui/fake_storages.h"
#include "tests/ui/qt_app.h"
#include "ui/main_window.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The two cards give the expected cells: a count of 2, a first contact with an address and a
// second one shown by name alone.
const char kTwoCards[] =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ann@example.org\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bo Chan\r\nEND:VCARD\r\n";

// A driver that plays a scan from a list of candidate files and saves the checked ones.
class TScriptDriver : public TWizardDriver {
 public:
  struct TCandidate {
    std::u16string Name;
    std::vector<uint8_t> Data;
  };

  // Op is busy only while the list is refreshed and is idle again before the page changes.
  // OnChangePage is called without a check, so a window must be attached by then.
  void EnumDisks() override {
    Op = opEnumDisks;
    ++Enumerations;
    if (OnDisksChanged) OnDisksChanged();
    Op = opNone;
    OnChangePage(ptNone, ptDiskList);
  }
  // Plays a whole scan on the caller's stack. DuringScan runs while Op says that a search is on,
  // which lets a test act on the window in mid-scan. If it throws, Op keeps that value, and the
  // test has to reset it.
  void SearchFiles(TStorage* Storage) override {
    Scanned = Storage;
    Op = opSearchFiles;
    GlobalAbort = false;
    OnChangePage(ptNone, ptScanning);
    if (DuringScan) DuringScan();
    Files.clear();
    Checked.clear();
    Tags().Clear();
    for (const auto& c : Candidates) {
      TNTFS_FIND_DATA f;
      std::copy(c.Name.begin(), c.Name.end(), f.wFileName);
      f.FileSize = static_cast<int64_t>(c.Data.size());
      // The candidate's index is kept in the reference, because a rejected file makes rows and
      // candidates differ: if candidate 0 were dropped, row 0 would carry 1. Saving and opening
      // use this index, so Candidates must not change between a scan and a save.
      f.MFT_Reference = static_cast<int64_t>(&c - Candidates.data());
      // The window decides through this callback whether a file is listed; with no callback, each
      // candidate is kept.
      if (!OnGetFilePreview || OnGetFilePreview(f)) {
        Files.push_back(f);
        // Files and Checked grow together, since both are indexed by the same row.
        Checked.push_back(false);
      }
      if (OnScanProgress) OnScanProgress(100, u"");
    }
    Op = opNone;
    // A scan that kept nothing leads back to the disk list and not to an empty file list.
    OnChangePage(ptScanning, Files.empty() ? ptDiskList : ptListOfFiles);
  }
  // Writes each checked file under its own name. Folder must end with a separator, because the
  // name is appended as it is, and it must exist, because opening a stream creates no folders.
  void RecoverFiles(const std::u16string& Folder, const std::u16string&) override {
    Op = opSaveFiles;
    OnChangePage(ptSelectFolder, ptRecovering);
    Saved = 0;
    // An empty folder sends the window back to its folder page. Saved is already 0 here, so the
    // count of an earlier run does not remain.
    if (Folder.empty()) {
      Op = opNone;
      OnChangePage(ptRecovering, ptSelectFolder);
      return;
    }
    for (size_t i = 0; i < Files.size(); ++i) {
      if (!Checked[i]) continue;
      const auto& c = Candidates[static_cast<size_t>(Files[i].MFT_Reference)];
      std::ofstream out(WideToUtf8(Folder + c.Name), std::ios::binary);
      out.write(reinterpret_cast<const char*>(c.Data.data()), static_cast<std::streamsize>(c.Data.size()));
      ++Saved;
    }
    Op = opNone;
    OnChangePage(ptRecovering, ptDone);
  }
  // While an operation runs, a Yes only raises GlobalAbort and the answer is still crNothing, so
  // the window stays open. Only an idle driver can return crCanClose.
  TCancelResult Cancel() override {
    if (Op != opNone) {
      if (ShowAppMessageBox(GetLngString(72), u"Question", MB_YESNO) == IDYES) GlobalAbort = true;
      return crNothing;
    }
    return ShowAppMessageBox(GetLngString(202), u"Question", MB_YESNO) == IDYES ? crCanClose : crNothing;
  }
  TCurrentOperation CurrentOperation() const override { return Op; }
  int32_t TotalRecoveredFiles() const override { return Saved; }
  void SetCaptions() override {}
  bool Quick_Scan() const override { return Quick; }
  void SetQuick_Scan(bool Value) override { Quick = Value; }
  int32_t DisplayedCount() const override { return static_cast<int32_t>(Files.size()); }
  TNTFS_FIND_DATA* DisplayedFile(int32_t I) override { return &Files[static_cast<size_t>(I)]; }
  bool IsChecked(int32_t I) const override { return Checked[static_cast<size_t>(I)]; }
  // A negative index stands for the whole list, so one call serves both Select All and Clear All.
  void ItemChecked(int32_t I, bool Value) override {
    if (I < 0)
      std::fill(Checked.begin(), Checked.end(), Value);
    else
      Checked[static_cast<size_t>(I)] = Value;
  }
  TTagList& Tags() override { return fTags; }
  std::unique_ptr<TStream> OpenFoundFile(const TNTFS_FIND_DATA& F) override {
    return std::make_unique<TMemoryStream>(Candidates[static_cast<size_t>(F.MFT_Reference)].Data);
  }
  TDriveListSource& DriveSource() override { return Disks; }
  // Counts the call and connects nothing; a test reads Connects to prove that the menu action
  // never got this far.
  TStorage* ConnectImage(const std::u16string&) override {
    ++Connects;
    return nullptr;
  }
  bool CreateImage(TStorage*, const std::u16string&) override { return false; }

  TFakeSource Disks;
  std::vector<TCandidate> Candidates;
  std::vector<TNTFS_FIND_DATA> Files;
  std::vector<bool> Checked;
  std::function<void()> DuringScan;
  TCurrentOperation Op = opNone;
  TStorage* Scanned = nullptr;
  int Saved = 0, Enumerations = 0, Connects = 0;
  bool Quick = false;

 private:
  TTagList fTags;
};

// Gives each test a shown window, one image with one FAT volume and three candidates: a good
// address book, a .wab file with unusable content and a text file. The window is declared last, so
// it is destroyed before the driver, the folder and the hooks it works with.
class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    FillMessageTable();
    // The disks and candidates are filled in before the window is built on the driver.
    TFakeDevice* image = driver.Disks.Add(u"books.img", stEmptyHardDriveForPartition, ssImageFile);
    volume = image->Add(u"BOOKS (FAT16)", fsFAT16);
    driver.Candidates = {{u"Ann.vcf", Bytes(kTwoCards)},
                         {u"broken.wab", Bytes("not an address book at all")},
                         {u"notes.txt", Bytes("text")}};
    window = std::make_unique<TfmWabMain>(driver);
    window->SetDocumentsFolder(QString::fromStdString(docs.Folder() + "Documents"));
    std::filesystem::create_directories(docs / "Documents");
    window->show();
  }
  // The list must already be filled, so a test calls Next once before this. A failed assertion
  // returns only from this helper and not from the test.
  void SelectFirstDisk() {
    const QModelIndex i = window->fDisks->IndexOf(volume);
    ASSERT_TRUE(i.isValid());
    window->lvDisks->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  void Next() { window->btNext->click(); }

  TScriptedWindowHooks hooks;
  TScratchDir docs;
  TScriptDriver driver;
  TFakeVolume* volume = nullptr;
  std::unique_ptr<TfmWabMain> window;
};

// Walks the whole wizard once with one disk and checks at each page which buttons are enabled.
TEST_F(WizardTest, PagesFollowTheButtonsFromWelcomeToThankYouAndBack) {
  EXPECT_EQ(window->CurrentPage(), TfmWabMain::Welcome);
  EXPECT_TRUE(window->btBack->isHidden());
  Shot(*window, "page_welcome");

  Next();
  EXPECT_EQ(window->CurrentPage(), TfmWabMain::DiskList);
  EXPECT_EQ(window->fDisks->Items().size(), 1u);  // the image's FAT volume, listed once
  EXPECT_FALSE(window->btNext->isEnabled());
  SelectFirstDisk();
  EXPECT_TRUE(window->btNext->isEnabled());
  EXPECT_EQ(window->lbPageTitle->text(), "Select the disk to scan");
  Shot(*window, "page_disk_list");

  Next();
  EXPECT_EQ(driver.Scanned, volume);
  EXPECT_EQ(window->CurrentPage(), TfmWabMain::Files_list);
  ASSERT_EQ(window->fFiles->rowCount(), 2);  // the .txt file is not an address book
  auto cell = [&](int r, int c) { return window->fFiles->index(r, c).data().toString(); };
  EXPECT_EQ(cell(0, 0), "Ann.vcf");
  EXPECT_EQ(cell(0, 1), "2");
  EXPECT_EQ(cell(0, 3), "Ann Lee, ann@example.org");
  EXPECT_EQ(cell(0, 4), "Bo Chan");
  // The broken file is still listed, because it was kept for its kind; it just has no contacts.
  EXPECT_EQ(cell(1, 1), "0");
  EXPECT_EQ(cell(1, 3), "<Empty>");
  EXPECT_EQ(window->pnlStatusText->text(), "0 WAB(s) selected of 2");
  EXPECT_FALSE(window->btNext->isEnabled());
  EXPECT_FALSE(window->btClearAll->isEnabled());
  EXPECT_TRUE(window->btSelectAll->isEnabled());

  window->btBack->click();
  EXPECT_EQ(window->CurrentPage(), TfmWabMain::DiskList);
  // No disk is selected again here, so the selection has to survive the way back from the file
  // list.
  Next();
  EXPECT_EQ(window->CurrentPage(), TfmWabMain::Files_list);
  window->btSelectAll->click();
  EXPECT_EQ(window->pnlStatusText->text(), "2 WAB(s) selected of 2");
  EXPECT_TRUE(window->btNext->isEnabled());
  EXPECT_FALSE(window->btSelectAll->isEnabled());
  // Row 1 is unchecked after Select All, so two listed files become one saved file, and the
  // thank-you page must count the saved ones.
  window->fFiles->setData(window->fFiles->index(1, 0), Qt::Unchecked, Qt::CheckStateRole);
  EXPECT_EQ(window->pnlStatusText->text(), "1 WAB(s) selected of 2");
  Shot(*window, "page_files_list");

  Next();
  EXPECT_EQ(window->CurrentPage(), TfmWabMain::SelectFolder);
  EXPECT_EQ(window->edImagesGroup->text(), "Recovered WABs");
  EXPECT_EQ(window->cbPath->currentText(), "Documents");
  Shot(*window, "page_select_folder");

  Next();
  EXPECT_EQ(window->CurrentPage(), TfmWabMain::ThankYou);
  EXPECT_EQ(window->lbImgRecovered->text(), "1 WAB(s) were recovered");
  // The path is shown from the Documents folder on, without the scratch directory in front of it.
  EXPECT_EQ(window->lnkDestFolder->Path(), "Documents/Recovered WABs/");
  EXPECT_EQ(window->btNext->text(), "Finish");
  const std::string saved = docs / "Documents/Recovered WABs/Ann.vcf";
  std::ifstream in(saved, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kTwoCards);
  Shot(*window, "page_thank_you");

  window->btBack->click();
  EXPECT_EQ(window->CurrentPage(), TfmWabMain::SelectFolder);
  window->btBack->click();
  EXPECT_EQ(window->CurrentPage(), TfmWabMain::Files_list);
}

TEST_F(WizardTest, NothingFoundAndAnInvalidFolderAreSaidThroughMessageBoxes) {
  Next();
  SelectFirstDisk();
  auto keep = driver.Candidates;
  // The only candidate is one the window rejects, so the scan ends with no files although it read
  // one.
  driver.Candidates = {{u"notes.txt", Bytes("text")}};
  Next();
  EXPECT_EQ(window->CurrentPage(), TfmWabMain::DiskList);
  ASSERT_EQ(hooks.Boxes.size(), 1u);
  EXPECT_EQ(hooks.Boxes[0].Text, u"Nothing is found");
  EXPECT_EQ(hooks.Boxes[0].Caption, u"Information");
  EXPECT_EQ(hooks.Boxes[0].Flags, MB_OK | MB_ICONINFORMATION);

  driver.Candidates = keep;
  // The disk selected before the empty scan must still be selected, or Next would be disabled and
  // do nothing.
  Next();
  window->btSelectAll->click();
  Next();
  window->cbPath->setEditText("");
  Next();
  EXPECT_EQ(window->CurrentPage(), TfmWabMain::SelectFolder);
  EXPECT_EQ(hooks.Boxes.back().Text, u"Invalid folder name. Select another folder and click \"Next\"");
}

TEST_F(WizardTest, ASaveOntoTheScannedStorageAsksBeforeItStarts) {
  Next();
  SelectFirstDisk();
  Next();
  window->btSelectAll->click();
  Next();
  // Declares the devices under the scratch folder to be the scanned ones, so the chosen target
  // counts as lying on the source.
  SetScannedHostDevices(HostDevicesOf(docs.Folder()));
  hooks.BoxAnswers = {IDCANCEL};
  Next();
  // The setting is global, so it is cleared before the checks, where a failed assertion could
  // leave the test early and pass it on.
  SetScannedHostDevices({});
  EXPECT_EQ(window->CurrentPage(), TfmWabMain::SelectFolder);
  EXPECT_EQ(driver.Saved, 0);
  // The question must come before the target folder is created, since that alone would already
  // write to the source.
  EXPECT_FALSE(std::filesystem::exists(docs / "Documents/Recovered WABs"));
  ASSERT_EQ(hooks.Boxes.size(), 1u);
  EXPECT_EQ(hooks.Boxes[0].Flags, MB_OKCANCEL | MB_ICONWARNING);
}

TEST_F(WizardTest, DuringAScanDiskActionsAreInertAndClosingKeepsTheWindow) {
  TScopedValue<std::atomic<bool>> abort(GlobalAbort, false);
  Next();
  SelectFirstDisk();
  // The count is taken after the first Next, which enumerates the disks itself, so only an
  // enumeration during the scan can change it.
  const int enumerations = driver.Enumerations;
  bool visibleAfterClose = false;
  int modalsSeen = 0;
  // This runs inside SearchFiles, so each action below reaches the window while its own click on
  // Next has not yet returned.
  driver.DuringScan = [&] {
    // Anything modal that opened now would be a second action: count and close it.
    QTimer::singleShot(0, [&] {
      // A modal dialog would run its own event loop and hold up the test; the zero timer fires
      // inside that loop, counts the dialog and closes it.
      if (QWidget* m = QApplication::activeModalWidget()) {
        ++modalsSeen;
        m->close();
      }
    });
    window->miMountSnapshot->trigger();  // Ctrl+M
    window->miRefresh->trigger();
    window->miScanDrive->trigger();
    window->btNext->click();
    window->btBack->click();
    // If no dialog opened, the timer is still waiting, so it is delivered here while the scan is
    // on.
    QApplication::processEvents();
    hooks.BoxAnswers = {IDNO};
    window->close();
    // Visibility is kept in a variable, because it has to be read right after the close and before
    // the scan ends.
    visibleAfterClose = window->isVisible();
    Shot(*window, "page_scanning");
  };
  Next();
  EXPECT_EQ(modalsSeen, 0);
  EXPECT_EQ(driver.Connects, 0);
  EXPECT_EQ(driver.Enumerations, enumerations);
  EXPECT_TRUE(visibleAfterClose);
  ASSERT_FALSE(hooks.Boxes.empty());
  EXPECT_EQ(hooks.Boxes.back().Text, u"Abort current operation?");
  EXPECT_FALSE(GlobalAbort);
  EXPECT_EQ(window->CurrentPage(), TfmWabMain::Files_list);

  // Idle, closing asks whether to close the program.
  hooks.BoxAnswers = {IDNO};
  window->close();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(hooks.Boxes.back().Text, u"Do you really want to close the program?");
}

TEST_F(WizardTest, AnExceptionInAHandlerIsReportedOnceAndTheWindowGoesOn) {
  Next();
  SelectFirstDisk();
  // The exception leaves SearchFiles before Op is set back and before the page changes again, so
  // the window has to recover from a half-finished scan.
  driver.DuringScan = [] { throw std::runtime_error("device vanished"); };
  Next();
  ASSERT_EQ(hooks.Boxes.size(), 1u);
  EXPECT_EQ(hooks.Boxes[0].Text, u"device vanished");
  driver.DuringScan = nullptr;
  // The driver is made idle by hand, as the throw skipped that step; after that a plain Next must
  // scan again.
  driver.Op = opNone;
  Next();
  EXPECT_EQ(window->CurrentPage(), TfmWabMain::Files_list);
}

TEST_F(WizardTest, FiftyThousandFoundFilesAreOneModel) {
  // The same card file is repeated, so the last row, 49999, must show the count of 2 just as the
  // first would.
  driver.Candidates.assign(50000, {u"a.vcf", Bytes(kTwoCards)});
  Next();
  SelectFirstDisk();
  Next();
  ASSERT_EQ(window->fFiles->rowCount(), 50000);
  window->lvFiles->scrollToBottom();
  QApplication::processEvents();
  EXPECT_EQ(window->fFiles->index(49999, 1).data().toString(), "2");
}

// A pair is joined by a comma only when both parts exist. A folder loses the parent of Documents,
// /home/ann/, so a neighbour such as Desktop is shortened too, while a path outside it stays
// whole.
TEST(WizardHelpers, ContactPairsAndShortenedFolders) {
  EXPECT_EQ(FormatContactPair(u"Ann", u"a@x"), u"Ann, a@x");
  EXPECT_EQ(FormatContactPair(u"Ann", u""), u"Ann");
  EXPECT_EQ(FormatContactPair(u"", u"a@x"), u"a@x");
  EXPECT_EQ(FormatContactPair(u"", u""), u"<Empty>");
  const std::u16string docs = u"/home/ann/Documents";
  EXPECT_EQ(ShortenFolderPath(u"/home/ann/Documents/Recovered WABs/", docs), u"Documents/Recovered WABs/");
  EXPECT_EQ(ShortenFolderPath(u"/media/usb/Recovered WABs/", docs), u"/media/usb/Recovered WABs/");
  EXPECT_EQ(ShortenFolderPath(u"/home/ann/Desktop/x/", docs), u"Desktop/x/");
}

}  // namespace
