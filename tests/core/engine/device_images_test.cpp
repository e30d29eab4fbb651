// Images made by the file-system tools, connected, listed and read through the device manager.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/engine/block_file_stream.h"
#include "core/engine/null_reader.h"
#include "core/engine/sector_scan.h"
#include "core/fs/cdfs/cd_drive.h"
#include "core/fs/cdfs/cdfs.h"
#include "core/fs/fat/fat_reader.h"
#include "core/fs/ntfs/ntfs_reader.h"
#include "core/platform/codepage.h"
#include "core/platform/nls.h"
#include "device_test_util.h"
#include "tests/support/scoped_switch.h"

namespace {

struct TConnected {
  TStorage* Device = nullptr;
  TStorage* Volume = nullptr;  // the volume the image holds, else the image itself
};

TConnected Connect(TDeviceManager& Dm, const std::string& Image) {
  TConnected c;
  c.Device = Dm.ConnectImage(Utf8ToWide(Image));
  if (c.Device == nullptr) return c;
  auto* device = dynamic_cast<TDevice*>(c.Device);
  c.Volume = device != nullptr && device->GetVolumesCount() > 0 ? device->GetVolume(0) : c.Device;
  return c;
}

// The carved files of a walk: the entries below "Recovered files".
std::vector<TNTFS_FIND_DATA> Carved(const std::map<std::u16string, TNTFS_FIND_DATA>& Walk) {
  std::vector<TNTFS_FIND_DATA> out;
  for (const auto& [path, f] : Walk)
    if (path.rfind(u"Recovered files\\", 0) == 0 && (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      out.push_back(f);
  return out;
}

std::vector<std::string> CarvedSums(TDeviceManager& Dm, const std::vector<TNTFS_FIND_DATA>& Files) {
  std::vector<std::string> sums;
  for (const TNTFS_FIND_DATA& f : Files) {
    std::vector<uint8_t> bytes;
    if (ReadThroughManager(Dm, f, bytes)) sums.push_back(Sha256OfBytes(bytes));
  }
  return sums;
}

bool Holds(const std::vector<std::string>& Sums, const std::string& Sum) {
  return std::find(Sums.begin(), Sums.end(), Sum) != Sums.end();
}

class DeviceImages : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(DeviceFixtures().empty()); }
  TScopedValue<bool> fQuick{Quick_Scan, false};
  TDeviceHost t;
};

TEST_F(DeviceImages, FatVolumeIsListedAndReadWithTheModeEachEntryNeeds) {
  TConnected c = Connect(t.Dm, DeviceFixtures() + "/fat.img");
  ASSERT_NE(c.Volume, nullptr);
  EXPECT_EQ(c.Device->UserFlags & kUserConnectedStorage, kUserConnectedStorage);
  EXPECT_EQ(c.Volume->UserFlags & kUserConnectedStorage, kUserConnectedStorage);
  t.Dm.Refresh();  // a connected image stays
  ASSERT_EQ(t.Dm.GetCountOfDevices(), 1);
  ASSERT_EQ(t.Dm.GetDevice(0), c.Device);
  ASSERT_TRUE(t.Dm.IsValidStorage(c.Volume));
  EXPECT_EQ(c.Volume->FileSystem, fsFAT16);
  ASSERT_TRUE(t.Dm.InitializateStorageFileSystem(c.Volume, true));
  EXPECT_NE(dynamic_cast<TFAT_Unerase*>(c.Volume->StorageFileSystem()), nullptr);

  auto walk = WalkVolume(t.Dm, c.Volume, true);
  for (const TManifestLine& m : ReadManifest(DeviceFixtures() + "/fat.manifest")) {
    SCOPED_TRACE(WideToUtf8(m.Path));
    // Names compare without case: a short name with its case bits may be listed upper-case.
    auto at = std::find_if(walk.begin(), walk.end(), [&](const auto& e) { return SameTextW(e.first, m.Path); });
    ASSERT_NE(at, walk.end());
    const TNTFS_FIND_DATA& f = at->second;
    EXPECT_EQ((f.dwFileAttributes & faDeleted) != 0, m.State == "deleted");
    EXPECT_EQ(TBlockFileStream::AutoParams(f, t.Dm), m.State == "deleted" ? -5 : -1);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadThroughManager(t.Dm, f, bytes));
    EXPECT_EQ(Sha256OfBytes(bytes), m.Sha256);
  }
  // The fragmented file read as consecutive clusters would not be the file.
  std::vector<uint8_t> contiguous;
  auto raw = std::make_unique<TBlockFileStream>(walk[u"Fragmented.vcf"], t.Dm, -5);
  ASSERT_TRUE(raw->valid);
  contiguous.resize(static_cast<size_t>(raw->GetSize()));
  raw->Read(contiguous.data(), static_cast<int64_t>(contiguous.size()));
  EXPECT_NE(Sha256OfBytes(contiguous), ReadManifest(DeviceFixtures() + "/fat.manifest")[2].Sha256);
  raw.reset();
  // The deep walk also carved the cards.
  EXPECT_FALSE(Carved(walk).empty());
  EXPECT_EQ(t.Dm.OpenHandles(), 0u);
}

TEST_F(DeviceImages, ZeroedBootSectorIsCarved) {
  TConnected c = Connect(t.Dm, DeviceFixtures() + "/zeroed.img");
  ASSERT_NE(c.Volume, nullptr);
  t.Dm.Refresh();
  ASSERT_TRUE(t.Dm.InitializateStorageFileSystem(c.Volume, true));
  EXPECT_NE(dynamic_cast<TUnknowFS*>(c.Volume->StorageFileSystem()), nullptr);
  auto walk = WalkVolume(t.Dm, c.Volume, true);
  const auto sums = CarvedSums(t.Dm, Carved(walk));
  const auto manifest = ReadManifest(DeviceFixtures() + "/zeroed.manifest");
  // The contiguous cards come back whole; the fragmented one cannot.
  EXPECT_TRUE(Holds(sums, manifest[0].Sha256));
  EXPECT_TRUE(Holds(sums, manifest[1].Sha256));
}

TEST_F(DeviceImages, NtfsVolumeIsListedAndReadByPathAndByRecord) {
  TConnected c = Connect(t.Dm, DeviceFixtures() + "/ntfs.img");
  ASSERT_NE(c.Volume, nullptr);
  t.Dm.Refresh();
  EXPECT_EQ(c.Volume->FileSystem, fsNTFS);
  ASSERT_TRUE(t.Dm.InitializateStorageFileSystem(c.Volume, true));
  ASSERT_NE(dynamic_cast<TNTFS_Grivlet*>(c.Volume->StorageFileSystem()), nullptr);
  const TManifestLine m = ReadManifest(DeviceFixtures() + "/ntfs.manifest").at(0);

  auto walk = WalkVolume(t.Dm, c.Volume, true);
  ASSERT_EQ(walk.count(m.Path), 1u);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadThroughManager(t.Dm, walk.at(m.Path), bytes));
  EXPECT_EQ(Sha256OfBytes(bytes), m.Sha256);

  TNTFS_FIND_DATA f;
  InitFindData(f, std::stoll(m.State), 5);
  SetFindDataName(f, m.Path);
  f.FileSize = m.Size;
  f.Storage = c.Volume;
  f.FileSystem = c.Volume->StorageFileSystem();
  bytes.clear();
  ASSERT_TRUE(ReadThroughManager(t.Dm, f, bytes));
  EXPECT_EQ(Sha256OfBytes(bytes), m.Sha256);

  // The carving companion leaves out the book the listing already holds.
  EXPECT_FALSE(Holds(CarvedSums(t.Dm, Carved(walk)), m.Sha256));
}

TEST_F(DeviceImages, Ext4VolumeGetsTheNullReaderAndIsCarved) {
  TConnected c = Connect(t.Dm, DeviceFixtures() + "/ext4.img");
  ASSERT_NE(c.Volume, nullptr);
  t.Dm.Refresh();
  EXPECT_EQ(c.Volume->FileSystem, fsExt2);
  ASSERT_TRUE(t.Dm.InitializateStorageFileSystem(c.Volume, true));
  EXPECT_NE(dynamic_cast<TUnknowFS*>(c.Volume->StorageFileSystem()), nullptr);
  auto walk = WalkVolume(t.Dm, c.Volume, true);
  const auto sums = CarvedSums(t.Dm, Carved(walk));
  EXPECT_TRUE(Holds(sums, ReadManifest(DeviceFixtures() + "/ext4.manifest").at(0).Sha256));
}

TEST(DeviceSlots, CdDrivesFollowTheDisksAndListTheirDisc) {
  ASSERT_FALSE(DeviceFixtures().empty());
  TDeviceHost t(DeviceFixtures() + "/disc.iso");
  TConnected c = Connect(t.Dm, DeviceFixtures() + "/fat.img");
  ASSERT_NE(c.Device, nullptr);
  t.Dm.Refresh();
  ASSERT_EQ(t.Dm.GetCountOfDevices(), 2);
  EXPECT_EQ(t.Dm.GetDevice(0), c.Device);
  auto* drive = dynamic_cast<TCDDrive*>(t.Dm.GetDevice(1));
  ASSERT_NE(drive, nullptr);
  EXPECT_TRUE(t.Dm.IsValidStorage(drive));
  EXPECT_EQ(drive->FileSystem, fsCDFS);
  // The whole-disc reader lists the disc's files; the carving companion goes over its sectors and
  // leaves out the book the listing already holds.
  ASSERT_TRUE(t.Dm.InitializateStorageFileSystem(drive, true));
  ASSERT_NE(dynamic_cast<Tcdfs*>(drive->StorageFileSystem()), nullptr);
  EXPECT_NE(drive->StorageFileSystem()->VFS, nullptr);
  auto walk = WalkVolume(t.Dm, drive, true);
  const TManifestLine book = ReadManifest(DeviceFixtures() + "/disc.manifest").at(0);
  ASSERT_EQ(walk.count(book.Path), 1u);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadThroughManager(t.Dm, walk.at(book.Path), bytes));
  EXPECT_EQ(Sha256OfBytes(bytes), book.Sha256);
  EXPECT_FALSE(Holds(CarvedSums(t.Dm, Carved(walk)), book.Sha256));
}

TEST_F(DeviceImages, ImageOfAStorageIsWrittenWithProgress) {
  TConnected c = Connect(t.Dm, DeviceFixtures() + "/ext4.img");
  ASSERT_NE(c.Device, nullptr);
  c.Device->fProgressProc = nullptr;  // the manager's relay takes its place
  const std::string dest = t.Dir / "copy.img";
  ASSERT_TRUE(t.Dm.CreateImage(c.Device, 0, -1, dest));
  EXPECT_EQ(ReadHostFile(dest), ReadHostFile(DeviceFixtures() + "/ext4.img"));
  EXPECT_FALSE(t.Progress.empty());
  EXPECT_FALSE(t.Dm.CreateImage(c.Device, 0, -1, dest));  // an existing file is never replaced
  EXPECT_FALSE(t.Dm.CreateImage(nullptr, 0, -1, t.Dir / "none.img"));
}

TEST_F(DeviceImages, HandlesOfAnUnmountedImageAreNeutral) {
  TConnected c = Connect(t.Dm, DeviceFixtures() + "/fat.img");
  ASSERT_NE(c.Volume, nullptr);
  ASSERT_TRUE(t.Dm.InitializateStorageFileSystem(c.Volume, false));
  auto walk = WalkVolume(t.Dm, c.Volume, false);
  const TNTFS_FIND_DATA entry = walk.at(u"Contacts.vcf");
  const THandle file = t.Dm.ResetFileEx(entry, -1);
  ASSERT_NE(file, kNoHandle);
  EXPECT_EQ(t.Dm.GetFileDiskId(file), c.Volume->StorageFileSystem());
  TNTFS_FIND_DATA fd;
  const THandle find = t.Dm.FindFirst(c.Volume, u"\\", fd);
  ASSERT_NE(find, kNoHandle);

  EXPECT_TRUE(t.Dm.UnMountImage(c.Volume));  // the partition takes its disk with it
  uint8_t buf[512];
  EXPECT_EQ(t.Dm.BlockRead(file, buf, sizeof buf), 0);
  EXPECT_EQ(t.Dm.GetFileSize(file), 0);
  EXPECT_TRUE(t.Dm.Eof(file));
  EXPECT_FALSE(t.Dm.FindNext(find, fd));
  EXPECT_FALSE(t.Dm.CloseFile(file));  // refused, and the handle is gone
  EXPECT_EQ(t.Dm.FindClose(find), 0);
  EXPECT_EQ(t.Dm.OpenHandles(), 0u);
  EXPECT_EQ(t.Dm.ResetFileEx(entry, -1), kNoHandle);

  t.Dm.Refresh();  // the unmounted image goes
  EXPECT_EQ(t.Dm.GetCountOfDevices(), 0);
  EXPECT_EQ(t.Dm.ResetFileEx(entry, -1), kNoHandle);
  EXPECT_FALSE(t.Dm.UnMountImage(nullptr));
}

}  // namespace
