#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/storage/storage.h"
#include "tests/support/memory_storage.h"
#include "tests/support/scoped_switch.h"

namespace {

// A manager whose scan finds what the test says is attached.
class TTestManager : public TBusManager {
 public:
  struct Found {
    uint32_t addr1;
    std::u16string path;
    std::u16string name;
    int64_t sectors;
  };
  std::vector<Found> attached;

  bool Scan() override {
    bool any = false;
    for (const auto& f : attached) {
      auto dev = std::make_unique<TMemoryStorage>(512, f.sectors, this);
      dev->SetName(f.name);
      TDeviceRecord rec;
      rec.addr1 = f.addr1;
      rec.SetFileName(f.path);
      rec.CanBeUpdated = true;
      any |= AddDevice(rec, std::move(dev));
    }
    return any;
  }
  bool Refresh() override {
    BeginRefresh();
    Scan();
    return EndRefresh();
  }
  int32_t GetCount() override { return DevRecordsCount(); }
  TDevice* GetDevice(int32_t I) override {
    TDeviceRecord r;
    return DevRecord(I, r) ? r.Device : nullptr;
  }
  TStorage* ConnectImage(const std::u16string&) override { return nullptr; }

  std::vector<std::u16string> Names() {
    std::vector<std::u16string> names;
    for (auto& r : Devices) names.push_back(r.Device ? r.Device->Name(false) : u"-");
    return names;
  }
};

std::vector<std::u16string> gLog;
void Capture(const std::u16string& Line, TErrorType) { gLog.push_back(Line); }

TEST(BusManagerRefresh, KeepsTheSameDeviceAndReplacesAChangedOne) {
  TTestManager bm;
  bm.attached = {{0, u"", u"disk0", 100}, {1, u"", u"disk1", 100}};
  bm.Refresh();
  ASSERT_EQ(bm.GetCount(), 2);
  TDevice* first0 = bm.GetDevice(0);
  TDevice* first1 = bm.GetDevice(1);

  bm.attached[1].sectors = 200;  // disk1 changed size
  bm.Refresh();
  ASSERT_EQ(bm.GetCount(), 2);
  EXPECT_EQ(bm.GetDevice(0), first0);
  EXPECT_NE(bm.GetDevice(1), first1);
  EXPECT_EQ(bm.GetDevice(1)->SizeInSectors(), 200);

  // A different path is a different device, also when it differs only in case.
  bm.attached = {{0, u"", u"disk0", 100}, {1, u"", u"disk1", 200}, {2, u"/img/A", u"a", 10}, {2, u"/img/a", u"b", 10}};
  bm.Refresh();
  EXPECT_EQ(bm.GetCount(), 4);
}

TEST(BusManagerRefresh, RemovesWhatIsGoneByMovingTheLastRecordIn) {
  gLog.clear();
  SetLogCallback(Capture);
  const TOnScopeExit quiet([] { SetLogCallback(nullptr); });
  TTestManager bm;
  bm.attached = {{0, u"", u"first", 10}, {1, u"", u"second", 10}, {2, u"", u"third", 10}};
  bm.Refresh();
  bm.attached.erase(bm.attached.begin() + 1);
  bm.Refresh();
  EXPECT_EQ(bm.Names(), (std::vector<std::u16string>{u"first", u"third"}));

  // A storage asked to go away leaves at the next refresh; records that take no part stay.
  bm.GetDevice(0)->UnmountWithRefresh = true;
  TDeviceRecord kept;
  kept.addr1 = 9;
  bm.AddDevice(kept, nullptr);  // no device, not refreshed
  bm.Refresh();
  EXPECT_EQ(bm.Names(), (std::vector<std::u16string>{u"-", u"third"}));
  SetLogCallback(nullptr);
  bool logged = false;
  for (auto& line : gLog) logged |= line.find(u"Device second with size 5120 deleted") != std::u16string::npos;
  EXPECT_TRUE(logged);

  TDeviceRecord copy;
  EXPECT_TRUE(bm.DevRecord(1, copy));
  EXPECT_EQ(copy.Device, bm.GetDevice(1));
  copy.addr1 = 77;
  EXPECT_FALSE(bm.DevRecord(5, copy));
  EXPECT_EQ(copy.addr1, 77u);
}

TEST(VolumeNames, CountPerKindAndMarkMetadataAndRawBitLocker) {
  TTestManager bm;
  struct Case {
    TFileSystem kind;
    bool metadata;
    bool bitlockerAttr;
    const char16_t* expected;
  };
  const Case cases[] = {
      {fsNTFS, false, false, u"NTFS Volume 1"},
      {fsNTFS, false, false, u"NTFS Volume 2"},
      {fsNTFS, true, false, u"NTFS Volume 1000"},
      {fsNTFS, true, false, u"NTFS Volume 1001"},
      {fsNTFS, false, false, u"NTFS Volume 3"},
      {fsBitLocker, false, false, nullptr},
      {fsBitLocker, false, true, nullptr},
  };
  for (const auto& c : cases) {
    TMemoryStorage vol(512, 1);
    vol.FileSystem = c.kind;
    vol.IsMetadataStorage = c.metadata;
    if (c.bitlockerAttr) vol.StorageAttr.Include(saBitlocker);
    std::u16string name = bm.UniqueVolumeMountPoint(&vol);
    if (c.expected) {
      EXPECT_EQ(name, c.expected);
    } else {
      std::u16string plain = FileSystemName(fsBitLocker) + u" Volume ";
      EXPECT_EQ(name, (c.bitlockerAttr ? plain + u"2" : u"Raw " + plain + u"1"));
    }
  }
  TMemoryStorage odd(512, 1);
  odd.FileSystem = static_cast<TFileSystem>(27);
  EXPECT_EQ(bm.UniqueVolumeMountPoint(&odd), u"none");
}

TEST(VolumeNames, RepeatedMountPointsGetANumber) {
  ClearVerifiedMountPoints();
  EXPECT_EQ(VerifyAndRenameExistingVolumeMountPoint(u"disk.img"), u"disk.img");
  EXPECT_EQ(VerifyAndRenameExistingVolumeMountPoint(u"disk.img"), u"disk.img 1");
  EXPECT_EQ(VerifyAndRenameExistingVolumeMountPoint(u"disk.img"), u"disk.img 2");
  EXPECT_EQ(VerifyAndRenameExistingVolumeMountPoint(u"other"), u"other");
  EXPECT_EQ(VerifyAndRenameExistingVolumeMountPoint(u""), u"");
  ClearVerifiedMountPoints();
}

TEST(VolumeNames, MountPointAsFileNameAndLetter) {
  struct Case {
    const char16_t* mountPoint;
    const char16_t* asFileName;
    const char16_t* letter;
  };
  const Case cases[] = {
      {u"C:", u"C:", u"C"},
      {u"C:\\", u"C_", u""},
      {u"\\\\.\\D:", u"./D:", u""},
      {u"C:\\mnt\\data", u"C_mnt/data", u""},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    TMemoryStorage vol(512, 1);
    vol.VolumeMountPointFileName = c.mountPoint;
    EXPECT_EQ(vol.VolumeMountPoint(), c.asFileName);
    EXPECT_EQ(vol.GetMountPoint(), c.asFileName);
    EXPECT_EQ(vol.VolumeLetter(), c.letter);
  }
}

TEST(Storage, MetadataMarkReachesTheContainer) {
  TMemoryStorage member(512, 1), container(512, 1);
  member.StorageContainer = &container;
  member.SetMetadataStorageForChild(true);
  EXPECT_TRUE(member.IsMetadataStorage);
  EXPECT_TRUE(container.IsMetadataStorage);
}

}  // namespace

#include "tests/support/memory_reader.h"

namespace {

// The storage owns its reader: it frees it when closed with CloseFileSystem and when freed, and
// hands a new file-name code page on to it.
TEST(Storage, OwnsItsAttachedReader) {
  TMemoryStorage st(512, 16);
  auto made = std::make_unique<TMemoryReader>(&st);
  TMemoryReader* reader = made.get();
  st.SetStorageFileSystem(std::move(made));
  st.SetFileNameCharset(1251);
  EXPECT_EQ(reader->FileNameCharset(), 1251u);
  EXPECT_EQ(st.StorageFileSystem(), reader);
  st.Close(false);
  EXPECT_EQ(st.StorageFileSystem(), reader);
  st.Close(true);  // ASan reports a leak if the reader was not freed
  EXPECT_EQ(st.StorageFileSystem(), nullptr);

  auto owned = std::make_unique<TMemoryStorage>(512, 16);
  owned->SetStorageFileSystem(std::make_unique<TMemoryReader>(owned.get()));
  owned.reset();
}

}  // namespace
