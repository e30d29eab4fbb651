/*
 * Exercises the device manager against disks held in memory. A fake bus is plugged into the
 * manager's disk slot, tests add disks to it and attach a reader, and then look at the reader, its
 * companion in VFS, the disk's open count and the manager's handles. The bus owns the disks, so
 * the raw pointers kept by a test are good only until a refresh drops the device. Quick_Scan is a
 * global that the fixture holds at true and restores, and a test that needs carved content must
 * switch it off before attaching. Tests that use the FAT or NTFS image first check that the
 * fixture folder exists.
 */
#include "core/engine/device_manager.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/base/lng.h"
#include "core/engine/block_file_stream.h"
#include "core/engine/null_reader.h"
#include "core/engine/sector_scan.h"
#include "core/fs/fat/fat_reader.h"
#include "core/fs/ntfs/ntfs_reader.h"
#include "core/platform/codepage.h"
#include "device_test_util.h"
#include "tests/support/scoped_switch.h"
#include "tests/support/scripted_window_hooks.h"

namespace {

enum class TReaderSeen { None, FatUnerase, FatLive, NtfsGrivlet, Null, Other };

// The first cast that matches decides, so a class must be tested ahead of any base of it in this
// list. A subclass of TUnknowFS such as TThrowingReader would come out as Null.
TReaderSeen Seen(TStorage* S) {
  FileSystem* r = S->StorageFileSystem();
  if (r == nullptr) return TReaderSeen::None;
  if (dynamic_cast<TFAT_Unerase*>(r)) return TReaderSeen::FatUnerase;
  if (dynamic_cast<TFAT_Reader*>(r)) return TReaderSeen::FatLive;
  if (dynamic_cast<TNTFS_Grivlet*>(r)) return TReaderSeen::NtfsGrivlet;
  if (dynamic_cast<TUnknowFS*>(r)) return TReaderSeen::Null;
  return TReaderSeen::Other;
}

enum class TContent { Zeros, Fat, Ntfs };
enum class THolder { Disk, Partition, NetworkDisk, UnopenableDisk };

// Kind is what the storage claims to be and Content is what its sectors really hold. The two are
// set apart so that a row can make them disagree: fsFAT32 over zeros must end with the null
// reader.
struct TChoiceRow {
  const char* Case;
  TFileSystem Kind;
  TContent Content;
  THolder Holder;
  int32_t BitLockerAnswer;  // 0: no question expected
  // Null leaves the choice of reader to the manager; a class given here overrides the kind.
  TReaderClass RC;
  bool Result;
  TReaderSeen Reader;
  bool Companion;
};

class DeviceManagerTest : public ::testing::Test {
 protected:
  // The texts are loaded first because tests compare message boxes with GetLngString. The bus
  // pointer is taken before the move, which leaves the unique_ptr empty, and stays usable as long
  // as the manager in t keeps the bus.
  void SetUp() override {
    FillMessageTable();
    auto bus = std::make_unique<TFakeBus>();
    fBus = bus.get();
    t.Dm.SetBusManager(TDeviceManager::kSlotDisks, std::move(bus));
  }
  // Zeros gives 1 MiB, which is 2048 sectors of 512 bytes. A missing image would give an empty
  // vector and so a disk of no sectors.
  std::vector<uint8_t> Content(TContent C) {
    if (C == TContent::Zeros) return std::vector<uint8_t>(1 << 20, 0);
    return ReadHostFile(DeviceFixtures() + (C == TContent::Fat ? "/fat.img" : "/ntfs.img"));
  }

  TScopedValue<bool> fQuick{Quick_Scan, true};  // no attachment below scans unless a test says so
  TDeviceHost t;
  TFakeBus* fBus = nullptr;
  // Declared last, so it installs itself after the device host is built and is uninstalled before
  // the host is torn down.
  TScriptedHooks hooks;
};

// Kind x storage x BitLocker answer -> reader (or none) and the attachment's answer.
TEST_F(DeviceManagerTest, ReaderChoiceTable) {
  ASSERT_FALSE(DeviceFixtures().empty());
  const TChoiceRow rows[] = {
      {"FAT16 volume", fsFAT16, TContent::Fat, THolder::Disk, 0, nullptr, true, TReaderSeen::FatUnerase, true},
      {"FAT kind over zeros: null reader, still carved", fsFAT32, TContent::Zeros, THolder::Disk, 0, nullptr, true,
       TReaderSeen::Null, true},
      {"NTFS volume", fsNTFS, TContent::Ntfs, THolder::Disk, 0, nullptr, true, TReaderSeen::NtfsGrivlet, true},
      {"ext2 kind", fsExt2, TContent::Zeros, THolder::Disk, 0, nullptr, true, TReaderSeen::Null, true},
      {"undetected", fsUndetected, TContent::Zeros, THolder::Disk, 0, nullptr, true, TReaderSeen::Null, true},
      {"CDFS kind on a disk", fsCDFS, TContent::Zeros, THolder::Disk, 0, nullptr, true, TReaderSeen::None, false},
      {"BitLocker partition, No", fsBitLocker, TContent::Fat, THolder::Partition, IDNO, nullptr, true,
       TReaderSeen::FatUnerase, true},
      {"BitLocker partition, Yes", fsBitLocker, TContent::Fat, THolder::Partition, IDYES, nullptr, true,
       TReaderSeen::None, false},
      {"BitLocker kind on a whole disk: no question", fsBitLocker, TContent::Fat, THolder::Disk, 0, nullptr, true,
       TReaderSeen::FatUnerase, true},
      {"FAT on a partition", fsFAT16, TContent::Fat, THolder::Partition, 0, nullptr, true, TReaderSeen::FatUnerase,
       true},
      {"network storage: no companion", fsFAT16, TContent::Fat, THolder::NetworkDisk, 0, nullptr, true,
       TReaderSeen::FatUnerase, false},
      {"class given: live tree, no companion", fsNTFS, TContent::Fat, THolder::Disk, 0, ReaderClass<TFAT_Reader>, true,
       TReaderSeen::FatLive, false},
      {"storage that does not open", fsFAT16, TContent::Fat, THolder::UnopenableDisk, 0, nullptr, false,
       TReaderSeen::None, false},
  };
  // Each row adds a disk of its own, so Opens starts at 0 and no reader is left over from the row
  // before.
  for (const TChoiceRow& row : rows) {
    SCOPED_TRACE(row.Case);
    hooks.Texts.clear();
    hooks.Urls.clear();
    // An unexpected question does not pass unnoticed: the hook records its text even without a
    // scripted answer, and the count of texts below then fails.
    if (row.BitLockerAnswer != 0) hooks.Answers = {row.BitLockerAnswer};
    auto* disk = fBus->Add(std::make_unique<TMemoryDisk>(fBus, Content(row.Content)));
    TStorage* target = disk;
    if (row.Holder == THolder::Partition) {
      target = disk->AddWholePartition(row.Kind);
      ASSERT_NE(target, nullptr);
    }
    target->FileSystem = row.Kind;
    if (row.Holder == THolder::NetworkDisk) disk->StorageSource = ssNetwork;
    if (row.Holder == THolder::UnopenableDisk) disk->FailOpen = true;

    EXPECT_EQ(t.Dm.InitializateStorageFileSystem(target, false, row.RC), row.Result);
    EXPECT_EQ(Seen(target), row.Reader);
    FileSystem* reader = target->StorageFileSystem();
    // The null test comes first because several rows expect no reader at all, and VFS can be
    // reached only through one.
    EXPECT_EQ(reader != nullptr && reader->VFS != nullptr, row.Companion);
    EXPECT_EQ(hooks.Texts.size(), row.BitLockerAnswer != 0 ? 1u : 0u);
    if (row.BitLockerAnswer != 0) {
      EXPECT_EQ(hooks.Texts[0], GetLngString(861));
      EXPECT_EQ(hooks.Captions[0], u"Question");
      // Only Yes opens a page in the browser; after No the volume is attached like any other.
      EXPECT_EQ(hooks.Urls.size(), row.BitLockerAnswer == IDYES ? 1u : 0u);
    }
    // The reader and its companion hold one open each; a storage left without one is closed.
    if (row.Holder != THolder::NetworkDisk) {
      // The CDFS row has no reader and expects 0, the row with a class given expects 1, and the
      // plain FAT16 row expects 2. Opens is read from the disk in partition rows too, so an open
      // of the partition has to reach the disk beneath it.
      EXPECT_EQ(disk->Opens, reader == nullptr ? 0 : row.Companion ? 2 : 1);
    }
  }
}

// Attaches three times: first to create the reader, then without reopening, which must change
// nothing, and last with reopening, which must replace the reader without leaking an open.
TEST_F(DeviceManagerTest, AttachingAgainKeepsTheReaderUnlessReopened) {
  auto* disk = fBus->Add(std::make_unique<TMemoryDisk>(fBus, Content(TContent::Zeros)));
  ASSERT_TRUE(t.Dm.InitializateStorageFileSystem(disk, false));
  FileSystem* first = disk->StorageFileSystem();
  const int32_t opens = disk->Opens;
  EXPECT_TRUE(t.Dm.InitializateStorageFileSystem(disk, false));
  EXPECT_EQ(disk->StorageFileSystem(), first);
  EXPECT_EQ(disk->Opens, opens);
  // Reopened: a new reader; a listing of the old one is refused afterwards.
  TNTFS_FIND_DATA fd;
  // The listing is left open across the reopening below. The null reader gives a handle for this
  // path although the disk holds only zeros.
  const THandle old = t.Dm.FindFirst(disk, u"\\Docs", fd);
  ASSERT_NE(old, kNoHandle);
  EXPECT_TRUE(t.Dm.InitializateStorageFileSystem(disk, true));
  // The pointer is not compared with first, because a new object may be placed at the address of
  // the freed one.
  EXPECT_NE(disk->StorageFileSystem(), nullptr);
  EXPECT_EQ(disk->Opens, opens);  // the old reader's opens went with it, no more
  EXPECT_FALSE(t.Dm.FindNext(old, fd));
  EXPECT_EQ(t.Dm.FindClose(old), 0);
  EXPECT_EQ(t.Dm.OpenHandles(), 0u);
}

// Fails in the middle of being attached, after the object exists but before it is usable, to drive
// the manager's clean-up path.
class TThrowingReader : public TUnknowFS {
 public:
  using TUnknowFS::TUnknowFS;
  bool InitVolume() override { throw std::runtime_error("damaged beyond reading"); }
};

// The exception must end inside the manager and turn into false. Opens at exactly 0 shows that
// each open was undone once, since the disk's counter would go negative on a close too many.
TEST_F(DeviceManagerTest, SetUpThatThrowsLeavesNoReaderAndClosesTheStorage) {
  auto* disk = fBus->Add(std::make_unique<TMemoryDisk>(fBus, Content(TContent::Zeros)));
  EXPECT_FALSE(t.Dm.InitializateStorageFileSystem(disk, false, ReaderClass<TThrowingReader>));
  EXPECT_EQ(disk->StorageFileSystem(), nullptr);
  EXPECT_EQ(disk->Opens, 0);
}

TEST_F(DeviceManagerTest, DevicesRunOverTheSlotsInOrder) {
  auto cd = std::make_unique<TFakeBus>();
  TFakeBus* second = cd.get();
  t.Dm.SetBusManager(TDeviceManager::kSlotRaid, std::move(cd));
  TDevice* a = fBus->Add(std::make_unique<TMemoryDisk>(fBus, Content(TContent::Zeros), u"a"));
  TDevice* b = fBus->Add(std::make_unique<TMemoryDisk>(fBus, Content(TContent::Zeros), u"b"));
  auto* c = second->Add(std::make_unique<TMemoryDisk>(second, Content(TContent::Zeros), u"c"));
  // The partition is valid as a storage but is no device, so the count below is 2 + 0 + 1 = 3.
  TPartition* cp = c->AddWholePartition(fsNone);
  // Slot 1 holds the CD/DVD manager over an empty emulated machine: no drive.
  ASSERT_EQ(t.Dm.GetCountOfDevices(), 3);
  EXPECT_EQ(t.Dm.GetDevice(0), a);
  EXPECT_EQ(t.Dm.GetDevice(1), b);
  EXPECT_EQ(t.Dm.GetDevice(2), c);  // the first of the later slot, not the last of slot 0
  EXPECT_EQ(t.Dm.GetDevice(3), nullptr);
  EXPECT_EQ(t.Dm.GetDevice(-1), nullptr);
  EXPECT_TRUE(t.Dm.IsValidStorage(cp));
  // Belongs to no bus, so the manager cannot find it. Its empty content rounds to 0 sectors, which
  // gives the "(empty)" size text below.
  TMemoryDisk stray(nullptr, {});
  EXPECT_FALSE(t.Dm.IsValidStorage(&stray));
  EXPECT_FALSE(t.Dm.IsValidStorage(nullptr));
  EXPECT_EQ(t.Dm.ConnectImage(u"@@" + Utf8ToWide(DeviceFixtures() + "/fat.img")), nullptr);
  EXPECT_EQ(t.Dm.VolumeSizeAsStr(&stray), u"(empty)");
  EXPECT_EQ(t.Dm.VolumeSizeAsStr(nullptr), u"(empty)");
  EXPECT_EQ(t.Dm.VolumeName(nullptr, true), u"\\");
}

// The count falling from 1 to 0 proves that the refresh really ran and that the window was not
// merely shown.
TEST_F(DeviceManagerTest, RefreshWithProgressRefreshesUnderTheWaitingWindow) {
  TScriptedWindowHooks window;
  TDevice* gone = fBus->Add(std::make_unique<TMemoryDisk>(fBus, Content(TContent::Zeros), u"gone"));
  fBus->DropOnRefresh.insert(gone);
  ASSERT_EQ(t.Dm.GetCountOfDevices(), 1);
  t.Dm.RefreshWithProgress();
  ASSERT_FALSE(window.WaitingTexts.empty());
  EXPECT_EQ(window.WaitingTexts.front(), GetLngString(850));
  EXPECT_EQ(t.Dm.GetCountOfDevices(), 0);
}

TEST_F(DeviceManagerTest, ProgressIsRelayedUntilStopped) {
  auto relay = t.Dm.ProgressRelay();
  EXPECT_TRUE(relay(40, u"x"));
  // One relayed step has to arrive twice: in LastPercent's counterpart on the manager and in the
  // callback the host installed, which appends to Progress.
  EXPECT_EQ(t.Dm.LastProgress, 40);
  EXPECT_EQ(t.Progress.back(), 40);
  // The -1 marks the end of the operation, which is what lets the Stop below return at once.
  t.Dm.RelayProgress(-1, nullptr);
  t.Dm.Stop();  // the operation has ended already: returns at once
  EXPECT_FALSE(relay(50, u"y"));
  TDeviceManager quiet(nullptr, t.Host.Roots);
  EXPECT_TRUE(quiet.RelayProgress(10, nullptr));  // nobody asked to stop
}

// Handles the manager did not give out, or whose storage went, answer the neutral values.
void ExpectStale(TDeviceManager& Dm, THandle File, THandle Find) {
  uint8_t buf[512];
  TNTFS_FIND_DATA fd;
  EXPECT_EQ(Dm.BlockRead(File, buf, sizeof buf), 0);
  EXPECT_EQ(Dm.Seek(File, 0, kSeekFromBeginning), 0);
  // A loop that reads until Eof therefore ends on a dead handle instead of running on.
  EXPECT_TRUE(Dm.Eof(File));
  EXPECT_EQ(Dm.GetFileSize(File), 0);
  EXPECT_EQ(Dm.GetFileDiskId(File), nullptr);
  EXPECT_FALSE(Dm.FindNext(Find, fd));
  EXPECT_FALSE(Dm.CloseFile(File));
  // FindClose answers 0 for a live listing as well, so its result does not tell a stale handle
  // from a good one.
  EXPECT_EQ(Dm.FindClose(Find), 0);
}

TEST_F(DeviceManagerTest, MadeUpHandlesAreRefused) {
  for (THandle h : {THandle(0), THandle(-1), THandle(18), THandle(0x12345678)}) ExpectStale(t.Dm, h, h);
}

TEST_F(DeviceManagerTest, HandlesOfADeviceARefreshDroppedAreNeutral) {
  ASSERT_FALSE(DeviceFixtures().empty());
  auto* disk = fBus->Add(std::make_unique<TMemoryDisk>(fBus, Content(TContent::Fat)));
  TPartition* volume = disk->AddWholePartition(fsFAT16);
  ASSERT_TRUE(t.Dm.InitializateStorageFileSystem(volume, false));
  auto files = WalkVolume(t.Dm, volume, false);
  ASSERT_TRUE(files.count(u"Contacts.vcf"));
  // A copy, so it outlives the refresh, but the storage and reader pointers inside it do not.
  const TNTFS_FIND_DATA entry = files[u"Contacts.vcf"];
  const THandle file = t.Dm.ResetFileEx(entry, -1);
  ASSERT_NE(file, kNoHandle);
  TNTFS_FIND_DATA fd;
  const THandle find = t.Dm.FindFirst(volume, u"\\", fd);
  ASSERT_NE(find, kNoHandle);
  uint8_t buf[1024];
  // Proves that the handle worked before the refresh, so the neutral answers afterwards come from
  // the dropped device.
  EXPECT_GT(t.Dm.BlockRead(file, buf, sizeof buf), 0);

  fBus->DropOnRefresh.insert(disk);
  t.Dm.Refresh();  // disk, partition and reader are freed
  ASSERT_EQ(t.Dm.GetCountOfDevices(), 0);
  ExpectStale(t.Dm, file, find);
  // The entry and the volume pointer now refer to freed objects. The manager has to look them up
  // among its present devices before it follows them.
  EXPECT_EQ(t.Dm.ResetFileEx(entry, -1), kNoHandle);
  EXPECT_EQ(t.Dm.FindFirst(volume, u"\\", fd), kNoHandle);
  auto stream = TBlockFileStream::CreateAuto(entry, t.Dm);
  EXPECT_FALSE(stream->valid);
  EXPECT_EQ(t.Dm.OpenHandles(), 0u);
}

// Path -> who answers and an entry the listing must hold.
TEST_F(DeviceManagerTest, RoutingOfListingsByPath) {
  ASSERT_FALSE(DeviceFixtures().empty());
  // Must come before the attachment, since that is when the companion is filled by the signature
  // scan. The fixture's fQuick puts the old value back.
  Quick_Scan = false;
  auto* disk = fBus->Add(std::make_unique<TMemoryDisk>(fBus, Content(TContent::Fat)));
  TPartition* volume = disk->AddWholePartition(fsFAT16);
  ASSERT_TRUE(t.Dm.InitializateStorageFileSystem(volume, false));
  FileSystem* reader = volume->StorageFileSystem();
  FileSystem* companion = reader->VFS.get();
  // The third route shows that letter case does not matter, and the fourth that the folder name
  // below another folder belongs to the ordinary reader. A null Holds skips the check for a name.
  struct TRoute {
    const char16_t* Path;
    bool ByCompanion;
    const char16_t* Holds;
  } routes[] = {
      {u"\\", false, u"Contacts.vcf"},
      {u"\\Recovered files\\", true, u"(vcf)"},
      {u"\\RECOVERED FILES\\(VCF)\\", true, nullptr},
      {u"\\Docs\\Recovered files\\", false, u"INNER.VCF"},
  };
  for (const TRoute& r : routes) {
    SCOPED_TRACE(WideToUtf8(r.Path));
    TNTFS_FIND_DATA fd;
    const THandle h = t.Dm.FindFirst(volume, r.Path, fd);
    ASSERT_NE(h, kNoHandle);
    std::vector<std::u16string> names;
    std::vector<FileSystem*> owners;
    // The entry FindFirst filled in is not recorded, so names[0] is the second entry of the
    // listing.
    while (t.Dm.FindNext(h, fd)) {
      names.push_back(FindDataName(fd));
      owners.push_back(fd.FileSystem);
      EXPECT_EQ(fd.Storage, volume);
    }
    EXPECT_EQ(t.Dm.FindClose(h), 0);
    ASSERT_FALSE(names.empty());
    if (r.Holds != nullptr) {
      EXPECT_NE(std::find(names.begin(), names.end(), r.Holds), names.end());
    }
    if (r.ByCompanion) {
      for (FileSystem* o : owners) EXPECT_EQ(o, companion);
    } else if (std::u16string(r.Path) == u"\\") {
      // The root lists the companion's folder right after "..", then its own entries.
      EXPECT_EQ(names[0], u"Recovered files");
      EXPECT_EQ(owners[0], companion);
      for (size_t i = 1; i < owners.size(); ++i) EXPECT_EQ(owners[i], reader);
    } else {
      for (FileSystem* o : owners) EXPECT_EQ(o, reader);
    }
  }
  // With the signature search off the root does not show the folder.
  TScopedValue<bool> off(PowerSearchEnabled, false);
  TNTFS_FIND_DATA fd;
  const THandle h = t.Dm.FindFirst(volume, u"\\", fd);
  // In the loop above this same call on the root returned the companion's folder. The assertion
  // keeps the name check from looking at an entry that was never filled.
  ASSERT_TRUE(t.Dm.FindNext(h, fd));
  EXPECT_NE(FindDataName(fd), u"Recovered files");
  t.Dm.FindClose(h);
  EXPECT_EQ(t.Dm.OpenHandles(), 0u);
}

// The outer backslashes are optional and case is ignored, but the component has to match as a
// whole: "Recovered files old" does not count.
TEST(RecoveredFilesPath, OnlyTheFirstComponentCounts) {
  EXPECT_TRUE(PathIsRecoveredFiles(u"\\Recovered files"));
  EXPECT_TRUE(PathIsRecoveredFiles(u"\\recovered FILES\\vcf\\"));
  EXPECT_TRUE(PathIsRecoveredFiles(u"Recovered files\\"));
  EXPECT_FALSE(PathIsRecoveredFiles(u"\\Docs\\Recovered files\\"));
  EXPECT_FALSE(PathIsRecoveredFiles(u"\\Recovered files old\\"));
  EXPECT_FALSE(PathIsRecoveredFiles(u"\\"));
}

}  // namespace
