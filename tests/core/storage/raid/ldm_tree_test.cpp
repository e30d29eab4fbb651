// The LDM database parser: records assembled from their blocks in any order, volumes turned into
// array descriptions with their members in layout order, disks of one group bound by their GUID,
// and damaged databases read without a read outside the area.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/storage/raid/ldm_manager.h"
#include "tests/core/storage/raid/ldm_writer.h"
#include "tests/core/storage/raid/raid_test_util.h"
#include "tests/support/memory_storage.h"

using namespace ldm_test;

namespace {

// Databases are built in memory with the writer helpers and read at two levels. The TLdmTree tests
// pass bare VBLK blocks to ParseRaw, and GetRaidArray turns the records into array descriptions.
// The TLdmManager tests put a full 1 MiB area at the end of a memory disk; ParseLdmArea follows it
// from PRIVHEAD through TOCBLOCK and VMDB to the VBLKs and binds the disk to the member with its
// GUID.
const std::string kGuid0 = "0c1d2e3f-4a5b-4c6d-8e7f-000000000010";
const std::string kGuid1 = "0c1d2e3f-4a5b-4c6d-8e7f-000000000011";
const std::string kGuid2 = "0c1d2e3f-4a5b-4c6d-8e7f-000000000012";

TRaidInfoArray Parse(const TBytes& Area) {
  TLdmTree t;
  t.ParseRaw(Area.data(), Area.size());
  TRaidInfoArray out;
  t.GetRaidArray(out);
  return out;
}

// A volume whose hint is long enough to need three blocks.
TRecord LongVolume() { return Volume(20, "Volume1", 1, 1000, std::string(200, 'H')); }

}  // namespace

TEST(LdmTree, ARecordOfSeveralBlocksIsAssembledWhateverTheirOrder) {
  const std::vector<TBytes> blocks = Blocks(LongVolume(), 0x200, 4);
  ASSERT_EQ(blocks.size(), 3u);
  // Built with the record's own group 0x200, so it counts as a part of that record; only its block
  // number is put out of range.
  TBytes fifth = Blocks(LongVolume(), 0x200, 9, 3)[1];
  PutBE(fifth.data() + 12, 5, 2);  // block 5 of a three-block record
  struct TCase {
    const char* Name;
    std::vector<TBytes> Order;
    size_t Volumes;
  };
  // {0, 5, 1} and {0, 0, 1} also hold three blocks. A parser that counted arrivals instead of
  // distinct numbers below three would take them for complete records.
  const std::vector<TCase> cases = {
      {"in order", {blocks[0], blocks[1], blocks[2]}, 1},
      {"2, 0, 1", {blocks[2], blocks[0], blocks[1]}, 1},
      {"block 5 of 3 ignored", {blocks[0], fifth, blocks[1], blocks[2]}, 1},
      {"block 5 of 3 does not complete", {blocks[0], fifth, blocks[1]}, 0},
      {"a repeated block counts once", {blocks[0], blocks[0], blocks[1]}, 0},
      {"a block missing", {blocks[0], blocks[2]}, 0},
  };
  for (const TCase& c : cases) {
    const TBytes area = Join(c.Order);
    TLdmTree t;
    t.ParseRaw(area.data(), area.size());
    ASSERT_EQ(t.Volumes.size(), c.Volumes) << c.Name;
    if (c.Volumes == 1) {
      // The hint crosses both block borders: 8 payload header bytes, 78 data bytes and its length
      // byte come first, so 25 characters lie in block 0, 112 in block 1 and 63 in block 2.
      EXPECT_EQ(t.Volumes[0].Data.Volume.Drive_Hint, std::string(200, 'H')) << c.Name;
      EXPECT_EQ(t.Volumes[0].Data.Volume.Size, 1000u) << c.Name;
    }
  }
}

// Records refer to each other by id: a partition names its component and disk, the component its
// volume. In the stripe the partition's last argument, its index, gives the member's place.
TEST(LdmTree, MembersFollowTheLayoutOrderWhateverTheRecordOrder) {
  // Three-disk stripe, partitions written with indexes 2, 0, 1.
  TRaidInfoArray stripe = Parse(VblkArea({Disk(2, kGuid0), Disk(3, kGuid1), Disk(4, kGuid2),
                                          Volume(20, "Volume1", 1, 3000, "F:"), Component(21, 1, 3, 20, 128),
                                          Partition(32, 0, 0, 1000, 21, 4, 2), Partition(30, 0, 0, 1000, 21, 2, 0),
                                          Partition(31, 0, 0, 1000, 21, 3, 1)}));
  ASSERT_EQ(stripe.size(), 1u);
  EXPECT_EQ(stripe[0].Raid, rtStripe);
  EXPECT_EQ(stripe[0].stripe_size, 128);
  ASSERT_EQ(stripe[0].Disk.size(), 3u);
  const std::string want[] = {kGuid0, kGuid1, kGuid2};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(stripe[0].Disk[k].index, k);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stripe[0].Disk[k].ID.data())), want[k]);
    EXPECT_EQ(stripe[0].Disk[k].Logical_Disk_Start, 4);  // until the disk is bound
  }
  // Span: the second extent's record first.
  TRaidInfoArray span = Parse(VblkArea({Disk(2, kGuid0), Disk(3, kGuid1), Volume(20, "Volume1", 1, 3000, "E:"),
                                        Component(21, 2, 2, 20, 0), Partition(31, 0, 1000, 2000, 21, 3, 1),
                                        Partition(30, 50, 0, 1000, 21, 2, 0)}));
  ASSERT_EQ(span.size(), 1u);
  EXPECT_EQ(span[0].Raid, rtSpan);
  ASSERT_EQ(span[0].Disk.size(), 2u);
  EXPECT_EQ(span[0].Disk[0].volume_offset, 0);
  EXPECT_EQ(span[0].Disk[0].start, 50);
  EXPECT_EQ(span[0].Disk[1].volume_offset, 1000);
  // One partition on one disk: simple, one sector short of its record.
  TRaidInfoArray simple = Parse(VblkArea({Disk(2, kGuid0), Volume(20, "Volume1", 1, 4096, "G:"),
                                          Component(21, 2, 1, 20, 0), Partition(30, 0, 0, 4096, 21, 2, 0)}));
  ASSERT_EQ(simple.size(), 1u);
  EXPECT_EQ(simple[0].Raid, rtSimple);
  EXPECT_EQ(simple[0].Size_In_Sect, 4095);
  // The name is the volume's hint, not "Volume1". No group name precedes the type, since that
  // stands in PRIVHEAD, which the tree is not given.
  EXPECT_EQ(simple[0].Name, u"G:");
  EXPECT_EQ(simple[0].Types, u"Dynamic Disk");
  EXPECT_EQ(simple[0].Base, rbLdm);
  // Two copies of one database give one array.
  TBytes twice = VblkArea({Disk(2, kGuid0), Volume(20, "Volume1", 1, 4096, "G:"), Component(21, 2, 1, 20, 0),
                           Partition(30, 0, 0, 4096, 21, 2, 0)});
  // Starts with the array of the first parse, so GetRaidArray has to find the volume among the
  // arrays it is given instead of appending it again.
  TRaidInfoArray both = simple;
  TLdmTree t;
  t.ParseRaw(twice.data(), twice.size());
  t.GetRaidArray(both);
  EXPECT_EQ(both.size(), 1u);
}

namespace {

class TDiskOfGroup : public TMemoryStorage {
 public:
  // The copy is aligned to the end of the disk, so Area may not exceed 8192 sectors; one of 2048
  // begins at sector 6144.
  explicit TDiskOfGroup(const TBytes& Area) : TMemoryStorage(512, 8192) {
    std::copy(Area.begin(), Area.end(), Bytes().end() - static_cast<std::ptrdiff_t>(Area.size()));
  }
};

TBytes StripeDatabase() {
  return VblkArea({Disk(2, kGuid0), Disk(3, kGuid1), Volume(20, "Volume1", 1, 2000, "F:"), Component(21, 1, 2, 20, 128),
                   Partition(30, 0, 0, 1000, 21, 2, 0), Partition(31, 0, 0, 1000, 21, 3, 1)});
}

}  // namespace

TEST(LdmManager, TwoDisksOfOneGroupMakeOneVolumeWithBothBound) {
  raid_test::TLogCapture log;
  TLdmManager m(nullptr, nullptr);
  const int64_t db = 8192 - kAreaSectors;
  TDiskOfGroup d0(Area(StripeDatabase(), kGuid0, "Dg0", db, 63));
  // The second disk's copy is damaged: it must not be parsed, the disk is bound by its GUID.
  TBytes second = Area(StripeDatabase(), kGuid1, "Dg0", db, 34);
  // Clears the VMDB sector only. PRIVHEAD still gives the GUID, and the array to join already
  // exists because d0 is parsed first.
  std::memset(second.data() + 17 * 512, 0, 512);
  TDiskOfGroup d1(second);
  for (TDiskOfGroup* d : {&d0, &d1}) {
    // The last MiB of the disk, as DetectLdm reads it: the database begins 2048 sectors before
    // the end, so at the buffer's first sector.
    const uint8_t* buffer = d->Bytes().data() + db * 512;
    m.ParseLdmArea(d, buffer, db, kAreaSectors);
  }
  // Parsing the second database would have met the cleared magic and logged it, so silence shows
  // that this step was skipped.
  EXPECT_FALSE(log.Has(u"VMDB<>MAGIC"));
  const TRaidInfoArray& arrays = m.Arrays();
  ASSERT_EQ(arrays.size(), 1u);
  EXPECT_EQ(arrays[0].Types, u"Dg0 (Dynamic Disk)");
  ASSERT_EQ(arrays[0].Disk.size(), 2u);
  EXPECT_EQ(arrays[0].Disk[0].Storage, &d0);
  EXPECT_EQ(arrays[0].Disk[0].Logical_Disk_Start, 63);
  EXPECT_EQ(arrays[0].Disk[1].Storage, &d1);
  EXPECT_EQ(arrays[0].Disk[1].Logical_Disk_Start, 34);
}

TEST(LdmManager, EachBrokenStepOfTheDatabaseIsLoggedAndAbandoned) {
  const int64_t db = 8192 - kAreaSectors;
  struct TCase {
    const char* Name;
    std::function<void(TBytes&)> Damage;
    const char16_t* Log;
  };
  // Each entry spoils one field and leaves the steps before it intact, so the message tells where
  // reading stopped. Database start 10 lies before the buffer, which begins at sector 6144; config
  // start 5000 exceeds its 2048 sectors.
  const std::vector<TCase> cases = {
      {"database start before the buffer", [](TBytes& a) { PutBE(a.data() + a.size() - 512 + 0x12B, 10, 8); },
       u"TocBlock не попадает в буфер"},
      {"no TOCBLOCK", [](TBytes& a) { std::memset(a.data() + 2 * 512, 0, 8); }, u"TocBlock<>MAGIC"},
      {"config start past the buffer", [](TBytes& a) { PutBE(a.data() + 2 * 512 + 0x2E, 5000, 8); },
       u"VMDB не попадает в буфер"},
      {"no VMDB", [](TBytes& a) { std::memset(a.data() + 17 * 512, 0, 4); }, u"VMDB<>MAGIC"},
      {"VBLKs past the buffer", [](TBytes& a) { PutBE(a.data() + 17 * 512 + 12, 0x7FFFFFFF, 4); },
       u"начало VBLK не попадает в буфер"},
  };
  for (const TCase& c : cases) {
    raid_test::TLogCapture log;
    TBytes area = Area(StripeDatabase(), kGuid0, "Dg0", db, 63);
    c.Damage(area);
    TDiskOfGroup d(area);
    TLdmManager m(nullptr, nullptr);
    m.ParseLdmArea(&d, d.Bytes().data() + db * 512, db, kAreaSectors);
    EXPECT_TRUE(log.Has(c.Log)) << c.Name;
  }
}

TEST(LdmManager, GarbageDatabasesAreReadInsideTheirArea) {
  const int64_t db = 8192 - kAreaSectors;
  const TBytes good = Area(StripeDatabase(), kGuid0, "Dg0", db, 63);
  std::mt19937 rng(24);
  for (int round = 0; round < 300; ++round) {
    TBytes area = good;
    // Damage the VBLKs and the headers around them.
    const int hits = 1 + static_cast<int>(rng() % 64);
    for (int i = 0; i < hits; ++i) {
      // Every third round hits the whole area. The others aim at 2048 bytes from the VMDB on: its
      // sector and 12 blocks, of which six hold records.
      const size_t at = round % 3 == 0 ? rng() % area.size() : 17 * 512 + rng() % 2048;
      area[at] = static_cast<uint8_t>(rng());
    }
    TDiskOfGroup d(area);
    TLdmManager m(nullptr, nullptr);
    m.ParseLdmArea(&d, d.Bytes().data() + db * 512, db, kAreaSectors);
    // Pure noise as VBLKs.
    TBytes noise(4096);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    // The magic in each of the 32 blocks lets the noise get past that check to the block and
    // record fields.
    for (size_t k = 0; k < noise.size(); k += 128) std::memcpy(noise.data() + k, "VBLK", 4);
    TRaidInfoArray arrays = Parse(noise);
    (void)arrays;
  }
}
