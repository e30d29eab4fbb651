#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/platform/codepage.h"
#include "core/platform/last_error.h"
#include "core/storage/disks/hdd_manager.h"
#include "fake_host.h"
#include "tests/support/scratch_dir.h"

namespace {

std::vector<uint8_t> Pattern(size_t Size) {
  std::vector<uint8_t> bytes(Size);
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  WriteTextFile(Path, std::string(Bytes.begin(), Bytes.end()));
}

struct TImageHost {
  TScratchDir dir;
  TFakeHost host{dir / "host"};  // an empty machine: images only
  THddManager manager{host.Roots};
};

TEST(ImageFile, OddSizedImageReadsItsLastSectorAsBytesPlusZeros) {
  TImageHost t;
  const auto bytes = Pattern(1000);
  WriteBytes(t.dir / "odd.img", bytes);
  TStorage* image = t.manager.ConnectImage(Utf8ToWide(t.dir / "odd.img"));
  ASSERT_NE(image, nullptr);
  auto* drive = dynamic_cast<THardDrive*>(image);
  EXPECT_EQ(image->SizeInSectors(), 2);
  EXPECT_EQ(image->SectorSize(), 512);
  EXPECT_EQ(image->StorageSource, ssImageFile);
  EXPECT_EQ(image->StorageType, stHardDrive);
  EXPECT_EQ(image->UserFlags & kUserConnectedStorage, kUserConnectedStorage);
  EXPECT_EQ(image->Name(false), Utf8ToWide(t.dir / "odd.img"));
  EXPECT_EQ(drive->faddr1, kImageAddr);

  ASSERT_TRUE(image->Open(true, false, false));
  std::vector<uint8_t> sector(512, 0xEE);
  ASSERT_TRUE(image->ReadSector(1, sector.data(), 1));
  EXPECT_EQ(0, std::memcmp(sector.data(), bytes.data() + 512, 488));
  EXPECT_EQ(std::vector<uint8_t>(sector.begin() + 488, sector.end()), std::vector<uint8_t>(24, 0));

  // Two sectors from the last one cross the end.
  std::vector<uint8_t> two(1024, 0xEE);
  EXPECT_FALSE(image->ReadBlock(1, two.data(), 2));
  EXPECT_FALSE(image->ReadSector(1, two.data(), 2));
  EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND);
  EXPECT_FALSE(image->ReadBlock(-1, two.data(), 1));
  ASSERT_TRUE(image->ReadBlock(0, two.data(), 2));
  EXPECT_EQ(0, std::memcmp(two.data(), bytes.data(), 1000));
  image->Close(false);
}

TEST(ImageFile, AnImageThatShrankSinceItWasOpenedFailsInsteadOfReadingZeros) {
  TImageHost t;
  WriteBytes(t.dir / "shrink.img", Pattern(1000));
  TStorage* image = t.manager.ConnectImage(Utf8ToWide(t.dir / "shrink.img"));
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(image->Open(true, false, false));
  ASSERT_EQ(::truncate((t.dir / "shrink.img").c_str(), 600), 0);
  std::vector<uint8_t> sector(512);
  EXPECT_FALSE(image->ReadBlock(1, sector.data(), 1));
  image->Close(false);
}

TEST(ImageFile, WholeSectorImageHasNoExtraSector) {
  TImageHost t;
  WriteBytes(t.dir / "even.img", Pattern(2048));
  TStorage* image = t.manager.ConnectImage(Utf8ToWide(t.dir / "even.img"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->SizeInSectors(), 4);
  EXPECT_EQ(image->Size_in_bytes(), 2048);
}

TEST(ImageFile, DirectoriesFifosMissingAndEmptyFilesAreRefused) {
  TImageHost t;
  std::filesystem::create_directories(t.dir / "folder");
  ASSERT_EQ(::mkfifo((t.dir / "pipe").c_str(), 0644), 0);
  WriteTextFile(t.dir / "empty.img", "");
  for (const char* name : {"folder", "pipe", "missing.img", "empty.img"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(t.manager.ConnectImage(Utf8ToWide(t.dir / name)), nullptr);
  }
  EXPECT_EQ(t.manager.GetCount(), 0);
}

TEST(ImageFile, OpenCounterNeverGoesNegative) {
  TImageHost t;
  WriteBytes(t.dir / "a.img", Pattern(4096));
  auto* drive = dynamic_cast<THardDrive*>(t.manager.ConnectImage(Utf8ToWide(t.dir / "a.img")));
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->OpenCloseCounter, 0);
  std::vector<uint8_t> sector(512);
  ASSERT_TRUE(drive->Open(true, false, false));
  ASSERT_TRUE(drive->Open(true, true, true));  // other rights reuse the read-only handle
  drive->Close(false);
  EXPECT_EQ(drive->OpenCloseCounter, 1);
  EXPECT_TRUE(drive->ReadBlock(0, sector.data(), 1));
  drive->Close(false);
  drive->Close(false);
  drive->Close(false);
  EXPECT_EQ(drive->OpenCloseCounter, 0);
  EXPECT_FALSE(drive->ReadBlock(0, sector.data(), 1));
  // After too many closes one open is one open again.
  ASSERT_TRUE(drive->Open(true, false, false));
  EXPECT_EQ(drive->OpenCloseCounter, 1);
  EXPECT_TRUE(drive->ReadBlock(0, sector.data(), 1));
  drive->Close(false);
  EXPECT_FALSE(drive->ReadBlock(0, sector.data(), 1));
}

TEST(ImageFile, TheSameImageTwiceIsTheSameStorageAndSurvivesRefreshes) {
  TImageHost t;
  WriteBytes(t.dir / "b.img", Pattern(4096));
  TStorage* first = t.manager.ConnectImage(Utf8ToWide(t.dir / "b.img"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(t.manager.ConnectImage(Utf8ToWide(t.dir / "b.img")), first);
  // Another spelling of the same file.
  EXPECT_EQ(t.manager.ConnectImage(Utf8ToWide(t.dir / "./b.img")), first);
  EXPECT_EQ(t.manager.GetCount(), 1);
  t.manager.Refresh();
  t.manager.Refresh();
  ASSERT_EQ(t.manager.GetCount(), 1);
  EXPECT_EQ(t.manager.GetDevice(0), first);
  // Asked to go away, it goes at the next refresh.
  EXPECT_FALSE(first->UnmountStorage(nullptr));
  EXPECT_TRUE(first->UnmountStorage(first));
  t.manager.Refresh();
  EXPECT_EQ(t.manager.GetCount(), 0);
}

TEST(ImageFile, FlushNeedsNoWriteAccess) {
  TImageHost t;
  WriteBytes(t.dir / "ro.img", Pattern(4096));
  ASSERT_EQ(::chmod((t.dir / "ro.img").c_str(), 0444), 0);
  TStorage* image = t.manager.ConnectImage(Utf8ToWide(t.dir / "ro.img"));
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->Flush());
  EXPECT_EQ(dynamic_cast<THardDrive*>(image)->OpenCloseCounter, 0);
  struct stat st{};
  ASSERT_EQ(::stat((t.dir / "ro.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

}  // namespace
