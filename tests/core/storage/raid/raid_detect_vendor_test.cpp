// The vendor metadata readers over hand-made metadata: Intel, nVidia, VIA, DDF, Silicon Image,
// VMFS; the dispatcher; MD5.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "core/storage/raid/raid_detect.h"
#include "tests/core/storage/raid/raid_metadata_writer.h"
#include "tests/core/storage/raid/raid_test_util.h"

using namespace raid_test;

namespace {

// Each test writes one vendor's metadata onto small memory disks, runs the detector on them one
// after another and checks the array list that builds up. The first disk of an array adds its
// description; a later disk with the same key must find that entry and fill in its own member.
// Detect drives the readers that work on the end of a disk through the common dispatcher, while
// the VMFS reader is called directly with the storage. The last tests cover the key lookup, MD5
// and damaged metadata.
constexpr int64_t kDisk = 1024;  // sectors

// The reader gets a copy of the disk's end and the storage itself, whose address is what a bound
// member holds. Serial tells the Intel reader which member this disk is; left empty, it binds
// none.
bool Detect(TMemoryStorage& S, TRaidInfoArray& Arrays, const std::string& Serial = {}) {
  std::vector<uint8_t> t = Tail(S);
  return DetectRaidMetadata(t.data(), t.size(), &S, Arrays, Serial);
}

std::string Hex(const uint8_t* D, size_t N) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < N; ++i) {
    s += k[D[i] >> 4];
    s += k[D[i] & 15];
  }
  return s;
}

// The last value is the disk identifier that an order entry can name: entry 5, shifted left by 8,
// gives 0x500 and so the third disk.
std::vector<TIntelDisk> IntelDisks() {
  return {{"XSERIAL-A000001", 1000, 0x100}, {"XSERIAL-B000002", 1000, 0x200}, {"XSERIAL-C000003", 1000, 0x500}};
}

}  // namespace

TEST(RaidDetectIntel, TwoMembersMakeOneArrayWithBothBound) {
  TMemoryStorage a(512, kDisk), b(512, kDisk);
  const std::vector<TIntelDisk> disks = IntelDisks();
  // Both volumes share the two disks: the first takes 800 sectors from sector 8, so the second
  // starts at 808. Its order {1, 0} makes disk b its member 0.
  const std::vector<TIntelVolume> vols = {{"Mirror1", 800, 8, 128, 1, {0, 1}}, {"Fast", 400, 808, 64, 0, {1, 0}}};
  WriteIntel(a, 0xCAFE, disks, vols);
  WriteIntel(b, 0xCAFE, disks, vols);
  TRaidInfoArray arrays;
  EXPECT_TRUE(Detect(a, arrays, disks[0].Serial));
  EXPECT_TRUE(Detect(b, arrays, disks[1].Serial));
  ASSERT_EQ(arrays.size(), 2u);
  const TRaidInfo& m = arrays[0];
  EXPECT_EQ(m.Name, u"Mirror1");
  EXPECT_EQ(m.Types, u"Intel Matrix Storage");
  EXPECT_EQ(m.Raid, rtMirror);
  EXPECT_EQ(m.Base, rbIntel);
  EXPECT_EQ(m.Size_In_Sect, 800);
  EXPECT_EQ(m.stripe_size, 128);
  EXPECT_EQ(m.Disk[0].Storage, &a);
  EXPECT_EQ(m.Disk[1].Storage, &b);
  EXPECT_EQ(m.Disk[0].start, 8);
  EXPECT_EQ(m.Disk[0].size, 1000);
  // Characters 1 to 14 of the serial are the member key.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Disk[0].ID.data())), "SERIAL-A000001");
  // The second volume orders the disks the other way round.
  EXPECT_EQ(arrays[1].Raid, rtStripe);
  EXPECT_EQ(arrays[1].Disk[0].Storage, &b);
  EXPECT_EQ(arrays[1].Disk[1].Storage, &a);
  EXPECT_EQ(arrays[1].Disk[0].start, 808);
  // Without a serial (an image file) nothing binds, the arrays are still listed.
  TRaidInfoArray none;
  EXPECT_TRUE(Detect(a, none));
  EXPECT_EQ(CountRaidDisksPresent(none[0]), 0);
}

TEST(RaidDetectIntel, OrderEntriesWithFlagsAndLevels) {
  TMemoryStorage a(512, kDisk);
  const std::vector<TIntelDisk> disks = IntelDisks();
  // An entry at or above the member count is a disk identifier (shifted by 8); one with flag bits
  // in its upper byte matches no disk and leaves the member empty.
  WriteIntel(a, 1, disks, {{"R10", 2000, 0, 16, 1, {0, 5, 0x01000001, 1}},
                          {"R5", 2000, 0, 16, 5, {0, 1, 2}}, {"Odd", 100, 0, 16, 3, {0, 5}}});
  TRaidInfoArray arrays;
  ASSERT_TRUE(Detect(a, arrays, disks[0].Serial));
  ASSERT_EQ(arrays.size(), 3u);
  // Level 1 with four members is read as rtRaid01, while with two it is a mirror. Entry 5 is not
  // below four and so names identifier 0x500; entry 1 is a plain index into the disk table.
  EXPECT_EQ(arrays[0].Raid, rtRaid01);
  EXPECT_EQ(arrays[0].disk_count, 4);
  EXPECT_EQ(arrays[1].Raid, rtRaid5);
  EXPECT_EQ(arrays[2].Raid, rtNone);
  EXPECT_EQ(arrays[0].Disk[0].Storage, &a);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(arrays[0].Disk[1].ID.data())), "SERIAL-C000003");
  EXPECT_EQ(arrays[0].Disk[2].ID[0], 0);
  EXPECT_EQ(arrays[0].Disk[2].size, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(arrays[0].Disk[3].ID.data())), "SERIAL-B000002");
  // Disk 2 lies outside the first two disks a two-member volume searches.
  EXPECT_EQ(arrays[2].Disk[1].size, 0);
}

TEST(RaidDetectIntel, BadChecksumLogsAndFindsNothing) {
  TMemoryStorage a(512, kDisk);
  WriteIntel(a, 1, IntelDisks(), {{"V", 10, 0, 8, 0, {0, 1}}});
  // A single bit changed after the checksum was written must be enough to reject the metadata.
  FromEnd(a, 2)[300] ^= 1;
  TLogCapture log;
  TRaidInfoArray arrays;
  EXPECT_FALSE(Detect(a, arrays));
  EXPECT_TRUE(log.Has(u"Intel.CheckSum Error"));
  EXPECT_TRUE(arrays.empty());
}

// A known level number decides alone, whatever the product name says. For 0x8A the name decides:
// the match is case-sensitive, so "Mirror 1" gives rtNone, and further text may follow, as in
// "RAID 0+1 big".
TEST(RaidDetectNvidia, LevelsByNumberAndByName) {
  struct TCase {
    uint16_t Level;
    const char* Product;
    RaidType Want;
  } cases[] = {{0x80, "x", rtStripe}, {0x81, "x", rtMirror}, {0x95, "x", rtRaid5}, {0xFF, "x", rtSpan},
               {0x8180, "x", rtRaid01}, {0x8A, "MIRROR 1", rtMirror}, {0x8A, "Mirror 1", rtNone},
               {0x8A, "RAID 0+1 big", rtRaid01}, {0x8A, "JBOD", rtSpan}};
  for (const TCase& c : cases) {
    TMemoryStorage a(512, kDisk);
    WriteNvidia(a, {1, 4000, 1000, c.Product, "SIGNATURE-012345", 2, c.Level, 64});
    TRaidInfoArray arrays;
    ASSERT_TRUE(Detect(a, arrays)) << c.Product;
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(arrays[0].Raid, c.Want) << std::hex << c.Level << " " << c.Product;
    EXPECT_EQ(arrays[0].sector_size, 512);  // 1000 is no multiple of 512
  }
  TMemoryStorage a(512, kDisk), b(512, kDisk);
  // Unit 1 is read before unit 0, so members must be placed by unit number and not by order of
  // arrival. The sector size 4096 is kept this time, and the stripe value 9000 is reported as
  // 4096.
  WriteNvidia(a, {1, 4000, 4096, "Array", "SIG", 2, 0x80, 9000});
  WriteNvidia(b, {0, 4000, 4096, "Array", "SIG", 2, 0x80, 9000});
  TRaidInfoArray arrays;
  Detect(a, arrays);
  Detect(b, arrays);
  ASSERT_EQ(arrays.size(), 1u);
  EXPECT_EQ(arrays[0].Name, u"Array");
  EXPECT_EQ(arrays[0].Types, u"nVidia Raid");
  EXPECT_EQ(arrays[0].sector_size, 4096);
  EXPECT_EQ(arrays[0].stripe_size, 4096);
  EXPECT_EQ(arrays[0].Disk[0].Storage, &b);
  EXPECT_EQ(arrays[0].Disk[1].Storage, &a);
  EXPECT_EQ(arrays[0].Disk[1].size, kDisk);
  // A unit beyond the member count binds nothing; a bad checksum is logged.
  TMemoryStorage c(512, kDisk);
  WriteNvidia(c, {5, 4000, 512, "Other", "SIG2", 2, 0x80, 64});
  EXPECT_TRUE(Detect(c, arrays));
  EXPECT_EQ(CountRaidDisksPresent(arrays[1]), 0);
  FromEnd(c, 2)[40] ^= 4;
  TLogCapture log;
  EXPECT_FALSE(Detect(c, arrays));
  EXPECT_TRUE(log.Has(u"nVidia detect. CheckSum Error"));
}

TEST(RaidDetectVia, TypesSlotsAndNames) {
  TVia v{0x2C, 2, 4, 500, 0x1111, {0x1111, 0x2222, 0x3333}};
  TMemoryStorage a(512, kDisk);
  WriteVia(a, v);
  // The list already holds one entry, which must stay; the array found is appended and so has
  // index 1.
  TRaidInfoArray arrays(1);
  ASSERT_TRUE(Detect(a, arrays));
  ASSERT_EQ(arrays.size(), 2u);
  const TRaidInfo& r = arrays[1];
  EXPECT_EQ(r.Name, u"Via device 2");
  EXPECT_EQ(r.Raid, rtRaid5);
  EXPECT_EQ(r.disk_count, 3);
  // RAID 5 gives up one member to parity: two of the three members at 500 sectors each.
  EXPECT_EQ(r.Size_In_Sect, 1000);
  EXPECT_EQ(r.stripe_size, 128);
  EXPECT_EQ(r.Disk[0].Storage, &a);
  EXPECT_EQ(r.Disk[0].size, 500);

  // A slot whose checksum matches but lies past the member count binds nothing.
  TVia mirror{0x0C, 4, 0, 5000, 0x7, {0x1, 0x2, 0x7}};
  TMemoryStorage b(512, kDisk);
  WriteVia(b, mirror);
  TRaidInfoArray m;
  ASSERT_TRUE(Detect(b, m));
  EXPECT_EQ(m[0].Raid, rtMirror);
  EXPECT_EQ(m[0].disk_count, 2);
  EXPECT_EQ(CountRaidDisksPresent(m[0]), 0);

  TLogCapture log;
  TVia odd{0x7E, 2, 0, 5000, 0x7, {0x7}};
  TMemoryStorage c(512, kDisk);
  WriteVia(c, odd);
  TRaidInfoArray o;
  ASSERT_TRUE(Detect(c, o));
  EXPECT_EQ(o[0].Raid, rtNone);
  EXPECT_EQ(o[0].Disk[0].size, kDisk);  // capacity beyond the disk: the disk's size
  EXPECT_TRUE(log.Has(u"Unknown Via raid types"));
  FromEnd(c, 1)[7] ^= 1;
  EXPECT_FALSE(Detect(c, o));
  EXPECT_TRUE(log.Has(u"Via detect. CheckSum Error"));
}

TEST(RaidDetectSilicon, KeyIgnoresPerDiskFields) {
  TMemoryStorage a(512, kDisk), b(512, kDisk);
  WriteSilicon(a, {1500, 32, 0, 0, 2, 0, 0, "SiStripe", 0x11});
  // Differs from the first disk in the third, the seventh and the last value. These belong to the
  // disk, so they must stay out of the key, or each disk would make an array of its own.
  WriteSilicon(b, {1500, 32, 1, 0, 2, 0, 9, "SiStripe", 0x22});
  TRaidInfoArray arrays;
  ASSERT_TRUE(Detect(a, arrays));
  ASSERT_TRUE(Detect(b, arrays));
  ASSERT_EQ(arrays.size(), 1u);
  const TRaidInfo& r = arrays[0];
  EXPECT_EQ(r.Name, u"SiStripe");
  EXPECT_EQ(r.Types, u"Silicon Raid");
  EXPECT_EQ(r.Raid, rtStripe);
  EXPECT_EQ(r.stripe_size, 32);
  EXPECT_EQ(r.Disk[0].Storage, &a);
  // Position 9 is past the count: the member number places it.
  EXPECT_EQ(r.Disk[1].Storage, &b);
  EXPECT_EQ(r.Disk[1].size, kDisk - 1);
  // Not a per-disk field: another array.
  TMemoryStorage c(512, kDisk);
  WriteSilicon(c, {1500, 32, 1, 1, 0, 2, 1, "SiMirror", 0});
  ASSERT_TRUE(Detect(c, arrays));
  ASSERT_EQ(arrays.size(), 2u);
  EXPECT_EQ(arrays[1].Raid, rtMirror);
  EXPECT_EQ(arrays[1].stripe_size, 0);
  FromEnd(c, 1)[0x117] = 2;
  EXPECT_FALSE(Detect(c, arrays));
}

TEST(RaidDetectVmfs, ExtentsFoundOutOfOrderEndUpInSegmentOrder) {
  // The extent's data begins at sector 34816, far beyond kDisk, so these disks must be larger:
  // 43008 sectors leave 8192 for the data.
  const int64_t sectors = 21 * 2048;  // 21 MiB
  TMemoryStorage first(512, sectors), second(512, sectors);
  const uint64_t bytes = 2ull * 268435456;
  WriteVmfs(second, {5, bytes, "LVM-ID-0123456789", 2, 1, 1, 2, "datastore1"});
  WriteVmfs(first, {5, bytes, "LVM-ID-0123456789", 2, 0, 0, 2, "datastore1"});
  TRaidInfoArray arrays;
  ASSERT_TRUE(DetectVmfsRaid(&second, arrays));
  ASSERT_TRUE(DetectVmfsRaid(&first, arrays));
  ASSERT_EQ(arrays.size(), 1u);
  const TRaidInfo& r = arrays[0];
  EXPECT_EQ(r.Name, u"datastore1");
  EXPECT_EQ(r.Raid, rtSpan);
  EXPECT_EQ(r.Size_In_Sect, static_cast<int64_t>(bytes / 512));
  EXPECT_EQ(r.Disk[0].Storage, &first);
  EXPECT_EQ(r.Disk[1].Storage, &second);
  EXPECT_EQ(r.Disk[1].index, 1);
  // One segment of 268435456 bytes is 524288 sectors. The extent found first ends up second, so
  // its index and offset must be those of its segment.
  EXPECT_EQ(r.Disk[1].volume_offset, 524288);
  EXPECT_EQ(r.Disk[0].start, 34816);
  EXPECT_EQ(r.Disk[0].size, sectors - 34816);
  EXPECT_EQ(first.OpenCount(), 0);
  // Version 4 is not VMFS volume management.
  TMemoryStorage other(512, sectors);
  WriteVmfs(other, {4, bytes, "X", 2, 0, 0, 1, "x"});
  EXPECT_FALSE(DetectVmfsRaid(&other, arrays));
}

struct TDdfCase {
  bool Big;
  uint16_t MaxElements;
  // GoogleTest finds this overload through the argument's type and uses it to print the parameter
  // when a case fails.
  friend void PrintTo(const TDdfCase& C, std::ostream* Out) {
    *Out << (C.Big ? "big-endian" : "little-endian") << " elements=" << C.MaxElements;
  }
};

class RaidDetectDdf : public ::testing::TestWithParam<TDdfCase> {};

TEST_P(RaidDetectDdf, BothByteOrdersAndElementLimits) {
  const TDdfCase& c = GetParam();
  TDdf d;
  d.Big = c.Big;
  d.MaxElements = c.MaxElements;
  d.VdGuid = "VD-GUID-0123456789ABCDE";
  d.Name = "ddfvol";
  d.Level = 5;
  d.Qualifier = 3;
  d.StripeExponent = 5;
  d.Sectors = 1200;
  // Each member has a reference, a GUID, a size and a start. The second size has all upper 32 bits
  // set and counts as its lower half, 0x258 = 600. The third start, 2000, exceeds its size of 600
  // and is replaced by 0. OwnRef then tells which member the written disk is; no disk is written
  // for 0x1001, so that member stays without storage.
  d.Members = {{0x1001, "PD-GUID-AAAA", 600, 16}, {0x1002, "PD-GUID-BBBB", 0xFFFFFFFF00000258ull, 16},
               {0x1003, "PD-GUID-CCCC", 600, 2000}};
  TMemoryStorage a(512, kDisk), b(512, kDisk);
  d.OwnRef = 0x1002;
  WriteDdf(a, d);
  d.OwnRef = 0x1003;
  WriteDdf(b, d);
  TRaidInfoArray arrays;
  ASSERT_TRUE(Detect(a, arrays));
  ASSERT_TRUE(Detect(b, arrays));
  ASSERT_EQ(arrays.size(), 1u);
  const TRaidInfo& r = arrays[0];
  EXPECT_EQ(r.Name, u"ddfvol");
  EXPECT_EQ(r.Types, u"Adaptec raid");
  EXPECT_EQ(r.Raid, rtRaid5);
  EXPECT_EQ(r.Base, rbRaid5_restart);
  EXPECT_EQ(r.stripe_size, 32);
  EXPECT_EQ(r.Size_In_Sect, 1200);
  EXPECT_EQ(r.disk_count, 3);
  EXPECT_EQ(r.Disk[0].Storage, nullptr);
  EXPECT_EQ(r.Disk[1].Storage, &a);
  EXPECT_EQ(r.Disk[2].Storage, &b);
  EXPECT_EQ(r.Disk[1].size, 600);  // upper 32 bits all ones
  EXPECT_EQ(r.Disk[0].start, 16);
  EXPECT_EQ(r.Disk[2].start, 0);  // past the member's size
  EXPECT_EQ(a.OpenCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Orders, RaidDetectDdf,
                         ::testing::Values(TDdfCase{false, 0}, TDdfCase{true, 0}, TDdfCase{true, 8}, TDdfCase{false, 3}));

TEST(RaidDetectDdfRules, QualifiersRaid6AndSectionsPastTheEnd) {
  // The qualifier matters for level 5: 2 and 0 choose different bases, and the unknown 9 leaves no
  // usable type. Level 7 is unknown too, yet both cases still produce an entry in the list.
  struct TCase {
    uint8_t Level, Qualifier;
    RaidType Raid;
    RaidBase Base;
  } cases[] = {{5, 2, rtRaid5, rbDDF},      {5, 0, rtRaid5, rbRaid5_parity0}, {5, 9, rtNone, rbDDF},
               {0x11, 0, rtRaid1E, rbDDF},  {0x1F, 0, rtSpan, rbDDF},         {0x0F, 0, rtSimple, rbDDF},
               {0x01, 0, rtMirror, rbDDF},  {0x00, 0, rtStripe, rbDDF},       {0x04, 0, rtRaid4, rbDDF},
               {0x07, 0, rtNone, rbDDF}};
  for (const TCase& c : cases) {
    TDdf d;
    d.VdGuid = "G";
    d.Level = c.Level;
    d.Qualifier = c.Qualifier;
    d.Members = {{7, "P", 100, 0}};
    d.OwnRef = 7;
    TMemoryStorage a(512, kDisk);
    WriteDdf(a, d);
    TRaidInfoArray arrays;
    ASSERT_TRUE(Detect(a, arrays));
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(arrays[0].Raid, c.Raid) << int(c.Level) << "/" << int(c.Qualifier);
    EXPECT_EQ(arrays[0].Base, c.Base) << int(c.Level) << "/" << int(c.Qualifier);
    // Types without striping report a stripe size of 0, even though the metadata holds one.
    EXPECT_EQ(arrays[0].stripe_size, c.Raid == rtSpan || c.Raid == rtSimple || c.Raid == rtMirror || c.Raid == rtNone ? 0 : 16);
  }
  TDdf six;
  six.VdGuid = "G6";
  six.Level = 6;
  six.Members = {{7, "P", 100, 0}};
  TMemoryStorage a(512, kDisk);
  WriteDdf(a, six);
  TRaidInfoArray arrays;
  // Level 6 counts as detected but adds no array, so a true result does not promise a new entry.
  EXPECT_TRUE(Detect(a, arrays));
  EXPECT_TRUE(arrays.empty());

  TDdf far = six;
  // Back to a level that is listed, so that the section offset is the only reason left for finding
  // nothing.
  far.Level = 5;
  far.SectionShift = 0x7FFFFFF0;
  TMemoryStorage b(512, kDisk);
  WriteDdf(b, far);
  EXPECT_FALSE(Detect(b, arrays));
  EXPECT_TRUE(arrays.empty());
  EXPECT_EQ(b.OpenCount(), 0);
}

TEST(RaidDetect, OneDiskInTwoArraysAndNilStorage) {
  TMemoryStorage a(512, kDisk);
  TDdf d;
  d.VdGuid = "DDF-ON-THE-SAME-DISK";
  d.Members = {{3, "P", 100, 0}, {4, "Q", 100, 0}};
  d.OwnRef = 3;
  d.Level = 1;
  // DDF is written first but listed second, so the order of the list comes from the dispatcher. It
  // must also go on after the first hit, or the second array would be missed.
  WriteDdf(a, d);
  WriteIntel(a, 9, IntelDisks(), {{"Both", 100, 0, 8, 1, {0, 1}}});
  TRaidInfoArray arrays;
  ASSERT_TRUE(Detect(a, arrays, IntelDisks()[0].Serial));
  ASSERT_EQ(arrays.size(), 2u);
  EXPECT_EQ(arrays[0].Types, u"Intel Matrix Storage");
  EXPECT_EQ(arrays[1].Types, u"Adaptec raid");
  EXPECT_EQ(arrays[0].Disk[0].Storage, &a);
  EXPECT_EQ(arrays[1].Disk[0].Storage, &a);
  std::vector<uint8_t> t = Tail(a);
  // The tail still holds valid metadata for both arrays; without a storage the call must fail and
  // leave the list as it was.
  EXPECT_FALSE(DetectRaidMetadata(t.data(), t.size(), nullptr, arrays));
  EXPECT_EQ(arrays.size(), 2u);
}

TEST(RaidDetect, FindRaidInfoByIdComparesTheKeyPrefix) {
  TRaidInfoArray arrays(2);
  arrays[1].ID[0] = 'K';
  arrays[1].ID[1] = 'Y';
  const uint8_t key[] = {'K', 'Y'};
  // Only the given number of bytes is compared: one byte, K, is enough to find the entry, while K
  // and Z fail on the second byte.
  EXPECT_EQ(FindRaidInfoById(arrays, key, 2), &arrays[1]);
  EXPECT_EQ(FindRaidInfoById(arrays, key, 1), &arrays[1]);
  const uint8_t zero[3] = {};
  EXPECT_EQ(FindRaidInfoById(arrays, zero, 3), &arrays[0]);
  const uint8_t other[] = {'K', 'Z'};
  EXPECT_EQ(FindRaidInfoById(arrays, other, 2), nullptr);
}

TEST(RaidDetect, Md5MatchesRfc1321) {
  const std::pair<std::string, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"}};
  // The longer texts test the padding and the block loop: 62 bytes leave no room for the end mark
  // and the 8-byte length in one 64-byte block, and 80 bytes fill more than one.
  for (const auto& [text, want] : vectors) {
    uint8_t d[16];
    MD5Digest(text.data(), text.size(), d);
    EXPECT_EQ(Hex(d, 16), want) << text;
  }
}

TEST(RaidDetect, RandomAndFlippedTailsAreHandledSafely) {
  // Every reader's metadata, then random bytes and single-bit flips of it.
  std::mt19937 rng(12345);
  TMemoryStorage base(512, 300);
  WriteIntel(base, 3, IntelDisks(), {{"V", 100, 0, 8, 1, {0, 1}}});
  TDdf d;
  d.VdGuid = "X";
  d.Members = {{3, "P", 100, 0}};
  d.OwnRef = 3;
  WriteDdf(base, d);
  const std::vector<uint8_t> good = base.Bytes();
  for (int round = 0; round < 400; ++round) {
    TMemoryStorage s(512, 300);
    s.Bytes() = good;
    if (round % 4 == 0) {
      for (size_t i = 0; i < 8 * 512; ++i) s.Bytes()[s.Bytes().size() - 1 - i] = static_cast<uint8_t>(rng());
    } else {
      // One to seven flips, somewhere in the last 70 sectors, leave most of the metadata readable,
      // so the damage can reach the code behind the first checks. The fixed seed makes a failing
      // round repeatable.
      for (int f = 0; f < 1 + round % 7; ++f) {
        const size_t at = s.Bytes().size() - 1 - (rng() % (70 * 512));
        s.Bytes()[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
    }
    // Random nVidia / VIA / Silicon headers over the last sectors now and then.
    if (round % 5 == 1) std::memcpy(FromEnd(s, 2), "NVIDIA  ", 8);
    if (round % 5 == 2) TBytes(FromEnd(s, 1)).U16(0, 0xAA55);
    if (round % 5 == 3) TBytes(FromEnd(s, 1)).U32(0x60, 0x2F000000);
    TRaidInfoArray arrays;
    Detect(s, arrays, "XSERIAL-A000001");
    for (const TRaidInfo& r : arrays) {
      EXPECT_LE(r.disk_count, 16);
      EXPECT_EQ(r.Disk.size(), static_cast<size_t>(r.disk_count));
      // Damaged metadata may describe an array that cannot be built, so null is accepted.
      // Otherwise a read of 8 sectors, the size of the buffer, takes the description through the
      // address calculation; its result is not checked, since members may be absent.
      auto raid = TAbstractRaid::CreateAuto(r);
      if (raid) {
        std::vector<uint8_t> b(8 * 512);
        raid->ReadBlock(0, b.data(), 8);
      }
    }
  }
}
