// The disk list filled from the device manager over a FAT image made by mkfs.fat and mtools,
// on a host with no disks and no CD/DVD drives of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/base/lng.h"
#include "core/platform/codepage.h"
#include "tests/support/cd_emulator.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sha256.h"
#include "tests/ui/empty_host.h"
#include "tests/ui/qt_app.h"
#include "ui/device_drive_source.h"
#include "ui/drive_list.h"

namespace {

// The file is read whole in binary mode, so the hash covers its exact bytes. The extra parentheses
// around the first iterator keep the line from being parsed as a function declaration.
std::string Sha256File(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return test_support::Sha256Hex(bytes);
}

TEST(DeviceDriveList, AFatImageIsListedOnceAsItsVolume) {
  TestApp();
  FillMessageTable();
  TScratchDir dir;
  const std::string image = dir / "books.img";
  WriteTextFile(dir / "ann.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEND:VCARD\r\n");
  // -C creates the image file itself, with 4096 blocks of 1024 bytes, so 4 MiB. The && makes the
  // exit status 0 only when both tools succeeded.
  const std::string make = "mkfs.fat -C '" + image + "' 4096 >/dev/null && mcopy -i '" + image + "' '" +
                           (dir / "ann.vcf") + "' ::/ann.vcf";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string before = Sha256File(image);

  const TBlockRoots roots = EmptyHostRoots(dir);
  TEmulatedDrivesScope noDrives(std::make_shared<TEmulatedDriveSource>());
  {
    // The inner scope destroys the manager before the second hash is taken, so a write made while
    // closing the image would show up too.
    TDeviceManager dm(nullptr, roots);
    ASSERT_NE(dm.ConnectImage(Utf8ToWide(image), -1), nullptr);
    dm.Refresh();
    TDeviceManagerDriveSource source(dm);
    TDriveListModel model;
    ASSERT_EQ(FillDriveList(model, source, true), 1);
    const auto& item = model.Items()[0];
    // A count of 1 would also fit a row for the image device, so the cast proves that the single
    // row is the volume.
    auto* volume = dynamic_cast<TVolume*>(item.Storage);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(item.FileSystem, QString::fromStdU16String(volume->FileSystemName()));
    EXPECT_TRUE(item.FileSystem.startsWith("FAT")) << item.FileSystem.toStdString();
    EXPECT_EQ(item.Storage->UserFlags & kUserConnectedStorage, kUserConnectedStorage);
  }
  EXPECT_EQ(Sha256File(image), before);  // listing never writes to the source
}

}  // namespace
