// RAID devices and their manager over member storages held in memory or in image files: the
// verdict on how complete an array is, the open count of the layout storage, the names given to
// unnamed arrays, and the volumes marked as metadata at the end of a refresh.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "core/storage/raid/raid_manager.h"
#include "tests/core/storage/raid/raid_test_util.h"
#include "tests/support/memory_storage.h"
#include "tests/support/scratch_dir.h"

using namespace raid_test;

namespace {

// A bus of the devices given to it.
class TListBus : public TBusManager {
 public:
  TDevice* Add(std::unique_ptr<TDevice> Device) {
    TDevice* p = Device.get();
    TDeviceRecord r;
    r.addr1 = static_cast<uint32_t>(DevRecordsCount());
    AddDevice(r, std::move(Device));
    p->AnalyzeDiskAfterDeviceAdded();
    return p;
  }
  bool Scan() override { return true; }
  bool Refresh() override { return true; }
  int32_t GetCount() override { return DevRecordsCount(); }
  TDevice* GetDevice(int32_t I) override { return I >= 0 && I < GetCount() ? Devices[static_cast<size_t>(I)].Device : nullptr; }
  TStorage* ConnectImage(const std::u16string&) override { return nullptr; }
};

// A manager whose arrays the test gives.
class TGivenArrays : public TRaidManager {
 public:
  using TRaidManager::TRaidManager;
  void Give(TRaidInfoArray Arrays) {
    fRaid = std::move(Arrays);
    NameArrays();
    AddArrayDevices();
  }
};

TRaidInfo WithMissing(TRaidInfo R, const std::set<int>& Missing) {
  for (int k : Missing) R.Disk[static_cast<size_t>(k)].Storage = nullptr;
  return R;
}

}  // namespace

TEST(RaidDevice, TheVerdictFollowsTheLevelAndTheMembersPresent) {
  struct TCase {
    RaidType Level;
    RaidBase Base;
    int32_t Members;
    std::set<int> Missing;
    TRaidState Want;
  };
  const std::vector<TCase> cases = {
      {rtMirror, rbNone, 2, {}, rsComplete},
      {rtMirror, rbNone, 2, {1}, rsRecover},
      {rtStripe, rbNone, 3, {2}, rsFailed},
      {rtRaid4, rbNone, 3, {0}, rsFailed},
      {rtRaid5, rbNone, 3, {1}, rsRecover},
      {rtRaid5, rbNone, 3, {0, 1}, rsFailed},
      {rtRaid10, rbNone, 4, {1}, rsFailed},
      {rtRaid01, rbIntel, 4, {0, 2}, rsRecover},
      {rtRaid01, rbNone, 4, {0, 2}, rsFailed},
      {rtRaid1E, rbRaid1E_continue, 4, {1, 3}, rsRecover},
      {rtRaid1E, rbRaid1E_continue, 4, {1, 2}, rsFailed},
      {rtRaid1E, rbRaid1E_continue, 3, {2, 0}, rsFailed},
  };
  for (const TCase& c : cases) {
    TMembers m = StampedMembers(c.Members, 1024);
    TRaidInfo r = WithMissing(Info(c.Level, c.Base, m, 16, 1024), c.Missing);
    TRaidDevice d(nullptr, 0, 0, 0, u"", r);
    EXPECT_EQ(d.RaidState(), c.Want) << RaidTypeToText(c.Level, false).size() << " members " << c.Members;
  }
}

TEST(RaidDevice, AFailedOpenKeepsNothingAndDoesNotCount) {
  TMembers m = StampedMembers(3, 1024);
  // No layout for RAID 6; a stripe with no member present opens nothing.
  for (const TRaidInfo& r : {Info(rtRaid6, rbNone, m, 16, 1024), WithMissing(Info(rtStripe, rbNone, m, 16, 3072), {0, 1, 2})}) {
    TRaidDevice d(nullptr, 0, 0, 0, u"", r);
    EXPECT_FALSE(d.IsValidDevice);
    EXPECT_FALSE(d.Open(true, false, false));
    EXPECT_FALSE(d.Open(true, false, false));
    EXPECT_EQ(d.OpenCount(), 0);
    uint8_t b[512];
    EXPECT_FALSE(d.ReadBlock(0, b, 1));
  }
  TRaidDevice d(nullptr, 0, 0, 0, u"", Info(rtStripe, rbNone, m, 16, 3072));
  ASSERT_TRUE(d.IsValidDevice);
  ASSERT_TRUE(d.Open(true, false, false));
  ASSERT_TRUE(d.Open(true, false, false));
  EXPECT_EQ(d.OpenCount(), 2);
  uint8_t b[512];
  ASSERT_TRUE(d.ReadBlock(20, b, 1));
  EXPECT_EQ(Stamp(b), std::make_pair(int64_t{1}, int64_t{4}));
  d.Close(false);
  EXPECT_TRUE(d.ReadBlock(20, b, 1));
  d.Close(false);
  EXPECT_EQ(d.OpenCount(), 0);
  EXPECT_FALSE(d.ReadBlock(20, b, 1));
  EXPECT_EQ(d.Name(false), u"Array (Stripe)");
}

TEST(RaidManager, UnnamedArraysAreNumberedAndNamesTrimmed) {
  TMembers m = StampedMembers(2, 1024);
  TRaidInfo a = Info(rtMirror, rbNone, m, 0, 1024), b = a, c = a;
  a.Name = u"";
  b.Name = u"  My   big  array ";
  c.Name = u"   ";
  // Nothing of the third array is present: listed all the same, as metadata.
  c = WithMissing(c, {0, 1});
  TGivenArrays mgr(nullptr);
  mgr.Give({a, b, c});
  ASSERT_EQ(mgr.GetCount(), 3);
  EXPECT_EQ(mgr.GetDevice(0)->Name(true), u"Raid Array 1");
  EXPECT_EQ(mgr.GetDevice(1)->Name(true), u"My big array");
  EXPECT_EQ(mgr.GetDevice(2)->Name(true), u"Raid Array 2");
  TDeviceRecord rec;
  ASSERT_TRUE(mgr.DevRecord(1, rec));
  EXPECT_EQ(rec.FileName(), u"My big array");
  EXPECT_EQ(rec.addr2, 1u);
  EXPECT_EQ(rec.addr3, 2u);
  EXPECT_FALSE(mgr.GetDevice(1)->IsMetadataStorage);
  EXPECT_TRUE(mgr.GetDevice(2)->IsMetadataStorage);
  EXPECT_FALSE(mgr.GetDevice(2)->IsValidDevice);
}

TEST(RaidManager, MemberVolumesRepeatingTheArraysVolumeAreMarkedAsMetadata) {
  // Two mirror members and a third disk, each an MBR with one partition at 2048; the members'
  // partitions begin with the same sector as the array's, the third disk's does not.
  TScratchDir dir;
  TListBus disks;
  std::vector<THardDrive*> drives;
  for (int k = 0; k < 3; ++k) {
    std::vector<uint8_t> img(4096 * 512, 0);
    uint8_t* mbr = img.data();
    const uint8_t entry[16] = {0, 0xFE, 0xFF, 0xFF, 0x06, 0xFE, 0xFF, 0xFF, 0x00, 0x08, 0, 0, 0x00, 0x08, 0, 0};
    std::memcpy(mbr + 446, entry, 16);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    const std::string first = k < 2 ? "SAME FIRST SECTOR" : "OTHER SECTOR";
    std::memcpy(img.data() + 2048 * 512, first.data(), first.size());
    const std::string path = dir / ("disk" + std::to_string(k) + ".img");
    ASSERT_TRUE(MakeSparseFile(path, static_cast<int64_t>(img.size())));
    ASSERT_TRUE(WriteFileAt(path, 0, img.data(), img.size()));
    drives.push_back(static_cast<THardDrive*>(disks.Add(std::make_unique<TImageFileStorage>(path, &disks))));
    ASSERT_EQ(drives.back()->GetVolumesCount() > 0, true);
  }
  TRaidInfo r;
  r.Name = u"Mirror";
  r.Raid = rtMirror;
  r.disk_count = 2;
  r.Size_In_Sect = 4096;
  r.sector_size = 512;
  for (int k = 0; k < 2; ++k) {
    TDiskInfo d;
    d.Storage = drives[static_cast<size_t>(k)];
    d.size = 4096;
    d.index = static_cast<uint8_t>(k);
    r.Disk.push_back(d);
  }
  TGivenArrays mgr(&disks);
  mgr.Give({r});
  mgr.EndRefresh();
  auto partitionOf = [](TDevice* D) -> TVolume* {
    for (int32_t v = 0; v < D->GetVolumesCount(); ++v)
      if (auto* p = dynamic_cast<TPartition*>(D->GetVolume(v)); p && p->FirstSector() == 2048) return p;
    return nullptr;
  };
  TVolume* mine = partitionOf(mgr.GetDevice(0));
  ASSERT_NE(mine, nullptr);
  EXPECT_FALSE(mine->IsMetadataStorage);
  for (int k = 0; k < 3; ++k) {
    TVolume* theirs = partitionOf(drives[static_cast<size_t>(k)]);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(theirs->IsMetadataStorage, k < 2) << "disk " << k;
  }
}
