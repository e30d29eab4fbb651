// Layout storages: where each logical sector lives, how missing and failing members are served,
// and which descriptions are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

#include "tests/core/storage/raid/raid_test_util.h"

using namespace raid_test;

namespace {

// For descriptions that must be accepted: a null result is recorded as a failure here. Tests of
// refusals call CreateAuto directly.
std::unique_ptr<TAbstractRaid> Make(const TRaidInfo& Info) {
  auto r = TAbstractRaid::CreateAuto(Info);
  EXPECT_NE(r, nullptr);
  return r;
}

// (member, member sector) of logical sector I.
std::pair<int64_t, int64_t> Where(TAbstractRaid& Raid, int64_t I) {
  // Each sector of the stamped members carries its own member number and sector, so reading one
  // logical sector reveals where the layout placed it. This needs members made by StampedMembers.
  std::vector<uint8_t> b(512);
  EXPECT_TRUE(Raid.ReadBlock(I, b.data(), 1)) << "sector " << I;
  return Stamp(b.data());
}

std::vector<uint8_t> ReadAll(TAbstractRaid& Raid, int32_t Chunk, bool& Ok) {
  // The buffer starts as zeros, and a failed piece does not stop the loop; the caller learns of it
  // through Ok.
  std::vector<uint8_t> out(static_cast<size_t>(Raid.SizeInSectors()) * 512);
  Ok = true;
  for (int64_t s = 0; s < Raid.SizeInSectors(); s += Chunk) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(Chunk, Raid.SizeInSectors() - s));
    // ReadBlock stands first in the condition so that later pieces are still read after one has
    // failed.
    Ok = Raid.ReadBlock(s, out.data() + s * 512, n) && Ok;
  }
  return out;
}

}  // namespace

TEST(RaidLayout, StripeMapsAndSplitsIntoPieces) {
  TMembers m = StampedMembers(3, 1024);
  auto raid = Make(Info(rtStripe, rbNone, m, 128, 3 * 1024));
  // 300 / 128 is stripe 2 with 44 left over, and with three members stripe 2 is the first stripe
  // of member 2.
  EXPECT_EQ(Where(*raid, 300), std::make_pair(int64_t{2}, int64_t{44}));

  // The lookup above was recorded as a read too, and would otherwise be counted among the pieces.
  for (auto& d : m.Disks) d->ClearReads();
  std::vector<uint8_t> b(200 * 512);
  ASSERT_TRUE(raid->ReadBlock(100, b.data(), 200));
  // The pieces are gathered member by member, not in the order of the calls, so the check does not
  // depend on which member is read first.
  std::vector<int32_t> pieces;
  for (size_t k = 0; k < 3; ++k)
    for (const TReadCall& c : m[k].Reads()) pieces.push_back(c.Count);
  // Sector 100..127 on member 0, 128..255 on member 1, 256..299 on member 2.
  EXPECT_EQ(pieces, (std::vector<int32_t>{28, 128, 44}));
  EXPECT_EQ(Stamp(b.data()), std::make_pair(int64_t{0}, int64_t{100}));
  // The pieces lie back to back in the caller's buffer: member 1's begins after 28 sectors and
  // member 2's after 28 + 128 = 156.
  EXPECT_EQ(Stamp(b.data() + 28 * 512), std::make_pair(int64_t{1}, int64_t{0}));
  EXPECT_EQ(Stamp(b.data() + 156 * 512), std::make_pair(int64_t{2}, int64_t{0}));
}

struct TParityCase {
  const char* Layout;
  RaidType Raid;
  RaidBase Base;
  int32_t Members;
  int64_t Stripe;  // stripe number S
  // The member and row where stripe S is expected. A row is one stripe-sized chunk on every
  // member, of which one holds parity.
  int64_t Member;
  int64_t Row;
  friend void PrintTo(const TParityCase& C, std::ostream* Out) { *Out << C.Layout << " n=" << C.Members << " S=" << C.Stripe; }
};

class RaidParityLayout : public ::testing::TestWithParam<TParityCase> {};

TEST_P(RaidParityLayout, StripeLandsOnItsMember) {
  const TParityCase& c = GetParam();
  // 256 sectors per member in stripes of 8 make 32 rows. One member's worth of space goes to
  // parity, hence the array size of (Members - 1) * 256.
  TMembers m = StampedMembers(c.Members, 256);
  auto raid = Make(Info(c.Raid, c.Base, m, 8, (c.Members - 1) * 256));
  // The third sector of the stripe: member sector is row * 8 + 2.
  EXPECT_EQ(Where(*raid, c.Stripe * 8 + 2), std::make_pair(c.Member, c.Row * 8 + 2)) << c.Layout;
}

// The row is S / (n - 1) and the remainder is the place among the row's data chunks. Take row 1 of
// four members with S = 5, so place 2. Left layouts keep parity on member 2 there. The symmetric
// one counts on from the parity and wraps, (2 + 1 + 2) % 4 = 1; the asymmetric one counts from
// member 0 and steps over the parity, giving 3. Right layouts start with parity on member 0 and
// move it up by one member per row.
INSTANTIATE_TEST_SUITE_P(
    Rotations, RaidParityLayout,
    ::testing::Values(
        // Four members, row 1 holds stripes 3, 4, 5.
        TParityCase{"left symmetric", rtRaid5, rbLinux, 4, 3, 3, 1}, TParityCase{"left symmetric", rtRaid5, rbLinux, 4, 4, 0, 1},
        TParityCase{"left symmetric", rtRaid5, rbLinux, 4, 5, 1, 1}, TParityCase{"left symmetric", rtRaid5, rbLinux, 4, 6, 2, 2},
        TParityCase{"left asymmetric", rtRaid5, rbRaid5_parityN, 4, 3, 0, 1},
        TParityCase{"left asymmetric", rtRaid5, rbRaid5_parityN, 4, 4, 1, 1},
        TParityCase{"left asymmetric", rtRaid5, rbRaid5_parityN, 4, 5, 3, 1},
        TParityCase{"left asymmetric (DDF)", rtRaid5, rbDDF, 4, 5, 3, 1},
        TParityCase{"left asymmetric (Intel)", rtRaid5, rbIntel, 4, 2, 2, 0},
        TParityCase{"right asymmetric", rtRaid5, rbRaid5_parity0, 4, 0, 1, 0},
        TParityCase{"right asymmetric", rtRaid5, rbRaid5_parity0, 4, 3, 0, 1},
        TParityCase{"right asymmetric", rtRaid5, rbRaid5_parity0, 4, 4, 2, 1},
        TParityCase{"right symmetric", rtRaid5, rbRaid5_parity0_restart, 4, 3, 2, 1},
        TParityCase{"right symmetric", rtRaid5, rbRaid5_parity0_restart, 4, 5, 0, 1},
        TParityCase{"right symmetric", rtRaid5, rbRaid5_parity0_restart, 4, 9, 0, 3},
        TParityCase{"raid 4 parity last", rtRaid4, rbLinux, 4, 5, 2, 1},
        TParityCase{"raid 4 parity first", rtRaid4, rbRaid4_parity0, 4, 5, 3, 1},
        // Three members: left symmetric row 1 puts its data on members 2, 0.
        TParityCase{"left symmetric n=3", rtRaid5, rbNVidia, 3, 2, 2, 1},
        TParityCase{"left symmetric n=3", rtRaid5, rbVia, 3, 3, 0, 1}));

TEST(RaidLayout, ParityRebuildsAnyOneMissingOrFailingMember) {
  for (const RaidBase base : {rbLinux, rbRaid5_parityN, rbRaid5_parity0, rbRaid5_parity0_restart}) {
    // A lost RAID 5 chunk is the XOR of the others in its row, whichever of them is the parity, so
    // the same kind of member data serves all four rotations. The members are made anew for each
    // base, which keeps the bad sector added below out of the next round.
    TMembers m = ParityMembers(4, 96);
    TRaidInfo info = Info(rtRaid5, base, m, 8, 3 * 96);
    auto healthy = Make(info);
    bool ok = false;
    // The healthy array's content is the reference for the degraded ones. Reads of 13 sectors
    // cross the 8-sector stripes, so one call mixes rebuilt and directly read pieces.
    const std::vector<uint8_t> want = ReadAll(*healthy, 13, ok);
    ASSERT_TRUE(ok);
    for (size_t gone = 0; gone < 4; ++gone) {
      TRaidInfo degraded = info;
      degraded.Disk[gone].Storage = nullptr;
      auto raid = Make(degraded);
      EXPECT_EQ(ReadAll(*raid, 13, ok), want) << "base " << int(base) << " without member " << gone;
      EXPECT_TRUE(ok);
    }
    // A bad sector on a present member is rebuilt too.
    m[1].AddBadSector(17);
    // Sector 17 is the second sector of row 2. With rbRaid5_parity0 the parity of that row is on
    // member 2, so member 1 holds data there (logical sector 57), and it has to be computed from
    // the other three.
    auto bad = Make(info);
    EXPECT_EQ(ReadAll(*bad, 5, ok), want);
    EXPECT_TRUE(ok);
  }
}

TEST(RaidLayout, ParityWithTwoMembersGoneFailsTheirPiecesOnly) {
  TMembers m = ParityMembers(4, 64);
  TRaidInfo info = Info(rtRaid5, rbLinux, m, 8, 3 * 64);
  info.Disk[0].Storage = nullptr;
  info.Disk[2].Storage = nullptr;
  auto raid = Make(info);
  auto* xor45 = dynamic_cast<TRaidStorage_RaidXor_4_5*>(raid.get());
  ASSERT_NE(xor45, nullptr);
  // Rebuilding needs all the other members, so with two missing the array does not count as
  // recovering.
  EXPECT_FALSE(xor45->Recovering());
  std::vector<uint8_t> b(8 * 512);
  // Stripe 0 is on member 0: no zeros as success.
  EXPECT_FALSE(raid->ReadBlock(0, b.data(), 8));
  // Stripe 1 is on member 1.
  EXPECT_TRUE(raid->ReadBlock(8, b.data(), 8));
  // With rbLinux, row 0 has its parity on member 3 and stripes 0, 1, 2 on members 0, 1, 2. Stripe
  // 1 therefore equals the first eight sectors of member 1.
  EXPECT_EQ(std::memcmp(b.data(), m[1].SectorData(0), 8 * 512), 0);

  // One member missing, then a second one unmounted: rebuilding stops.
  TRaidInfo one = Info(rtRaid5, rbLinux, m, 8, 3 * 64);
  one.Disk[0].Storage = nullptr;
  auto r1 = Make(one);
  // This read succeeds only by combining members 1, 2 and 3. Once member 2 is unmounted, the same
  // read has to fail.
  EXPECT_TRUE(r1->ReadBlock(0, b.data(), 8));
  EXPECT_TRUE(r1->UnmountStorage(&m[2]));
  EXPECT_FALSE(r1->ReadBlock(0, b.data(), 8));
}

TEST(RaidLayout, ParityRebuildsWithMoreThanSixteenMembers) {
  // With 16 sectors per member and stripes of 8 there are two rows of 19 data chunks. Rebuilding a
  // chunk of member 7 has to combine 19 other members.
  TMembers m = ParityMembers(20, 16);
  TRaidInfo info = Info(rtRaid5, rbLdm, m, 8, 19 * 16);
  auto healthy = Make(info);
  bool ok = false;
  const std::vector<uint8_t> want = ReadAll(*healthy, 64, ok);
  info.Disk[7].Storage = nullptr;
  auto raid = Make(info);
  EXPECT_EQ(ReadAll(*raid, 64, ok), want);
  EXPECT_TRUE(ok);
}

TEST(RaidLayout, StripeWithMissingMemberReadsZerosAndLogsOnce) {
  TMembers m = StampedMembers(2, 64);
  TRaidInfo info = Info(rtStripe, rbNone, m, 8, 128);
  info.Disk[1].Storage = nullptr;
  TLogCapture log;
  auto raid = Make(info);
  // Filling the buffer with 0xCC shows that the zeros are written by the read and were not there
  // before.
  std::vector<uint8_t> b(32 * 512, 0xCC);
  EXPECT_TRUE(raid->ReadBlock(0, b.data(), 32));
  EXPECT_EQ(Stamp(b.data()), std::make_pair(int64_t{0}, int64_t{0}));
  EXPECT_TRUE(std::all_of(b.begin() + 8 * 512, b.begin() + 16 * 512, [](uint8_t v) { return v == 0; }));
  // This meets the missing member again, after stripes 1 and 3 of the first read, and the message
  // must still appear only once.
  EXPECT_TRUE(raid->ReadBlock(8, b.data(), 8));
  EXPECT_EQ(log.Count(u"a member is missing"), 1u);
  // A member that is present but fails is a failed read.
  m[0].AddBadSector(3);
  // Only an absent member is replaced by zeros; an error on a present one must reach the caller,
  // because a stripe set has no second copy.
  EXPECT_FALSE(raid->ReadBlock(0, b.data(), 8));
}

struct TMirrorCase {
  const char* Layout;
  RaidBase Base;
  int64_t Stripe;
  // Rows count stripe-sized chunks on the member, so row 2 starts at member sector 16 when the
  // stripe is 8.
  int64_t Copy1Member, Copy1Row, Copy2Member, Copy2Row;
  friend void PrintTo(const TMirrorCase& C, std::ostream* Out) { *Out << C.Layout << " S=" << C.Stripe; }
};

class RaidRaid1E : public ::testing::TestWithParam<TMirrorCase> {};

TEST_P(RaidRaid1E, ReadsTheSecondCopyWhenTheFirstIsMissing) {
  const TMirrorCase& c = GetParam();
  TMembers m = StampedMembers(3, 96);
  // Every stripe is stored twice, so three members of 96 sectors hold 144 logical sectors.
  TRaidInfo info = Info(rtRaid1E, c.Base, m, 8, 3 * 96 / 2);
  auto raid = Make(info);
  EXPECT_EQ(Where(*raid, c.Stripe * 8 + 1), std::make_pair(c.Copy1Member, c.Copy1Row * 8 + 1)) << c.Layout;
  // The members are removed one after the other from the same description, so the last array lacks
  // both copies of this stripe and has nothing to read it from.
  info.Disk[static_cast<size_t>(c.Copy1Member)].Storage = nullptr;
  auto degraded = Make(info);
  EXPECT_EQ(Where(*degraded, c.Stripe * 8 + 1), std::make_pair(c.Copy2Member, c.Copy2Row * 8 + 1)) << c.Layout;
  info.Disk[static_cast<size_t>(c.Copy2Member)].Storage = nullptr;
  auto broken = Make(info);
  std::vector<uint8_t> b(512);
  EXPECT_FALSE(broken->ReadBlock(c.Stripe * 8 + 1, b.data(), 1));
}

// In the "continue" cases the copies of stripe S take positions 2S and 2S + 1, counted across the
// members row by row: S = 4 gives 8 and 9, which are member 2 row 2 and member 0 row 3. In the
// "restart" cases a row of three stripes is followed by a row with the same stripes moved on by
// one member: S = 3 is on member 0 row 2 and again on member 1 row 3.
INSTANTIATE_TEST_SUITE_P(Copies, RaidRaid1E,
                         ::testing::Values(TMirrorCase{"continue", rbRaid1E_continue, 0, 0, 0, 1, 0},
                                           TMirrorCase{"continue", rbRaid1E_continue, 1, 2, 0, 0, 1},
                                           TMirrorCase{"continue", rbRaid1E_continue, 4, 2, 2, 0, 3},
                                           TMirrorCase{"restart", rbRaid1E_restart, 1, 1, 0, 2, 1},
                                           TMirrorCase{"restart", rbRaid1E_restart, 3, 0, 2, 1, 3},
                                           TMirrorCase{"restart (other base)", rbNone, 5, 2, 2, 0, 3}));

TEST(RaidLayout, SpanGetsConsecutiveOffsetsAndCrossesMembers) {
  TMembers m = StampedMembers(3, 40);
  TRaidInfo info = Info(rtSpan, rbNone, m, 0, 100);
  info.Disk[0].size = 30;
  info.Disk[1].size = 40;
  info.Disk[2].size = 30;
  auto raid = Make(info);
  // No offsets were given, so they are summed from the sizes: 0, 30 and 30 + 40 = 70.
  EXPECT_EQ(raid->Raid().Disk[1].volume_offset, 30);
  EXPECT_EQ(raid->Raid().Disk[2].volume_offset, 70);
  std::vector<uint8_t> b(20 * 512);
  // Sectors 25 to 29 come from the end of member 0 and the other 15 from the start of member 1.
  ASSERT_TRUE(raid->ReadBlock(25, b.data(), 20));
  EXPECT_EQ(Stamp(b.data()), std::make_pair(int64_t{0}, int64_t{25}));
  EXPECT_EQ(Stamp(b.data() + 5 * 512), std::make_pair(int64_t{1}, int64_t{0}));
  // Given offsets stay; the gap between them fails instead of looping.
  info.Disk[0].volume_offset = 0;
  info.Disk[1].volume_offset = 50;
  info.Disk[2].volume_offset = 90;
  auto gappy = Make(info);
  EXPECT_EQ(gappy->Raid().Disk[1].volume_offset, 50);
  // Member 0 ends at sector 30 and member 1 begins at 50, so this read enters the gap after five
  // sectors and no member can continue it.
  EXPECT_FALSE(gappy->ReadBlock(25, b.data(), 10));
  EXPECT_TRUE(gappy->ReadBlock(50, b.data(), 10));
  TLogCapture log;
  m[1].AddBadSector(2);
  // Logical sector 30 is sector 0 of member 1, and the four sectors read include the bad sector 2.
  EXPECT_FALSE(raid->ReadBlock(30, b.data(), 4));
  EXPECT_TRUE(log.Has(u"SPAN: not Read i=30 count=4, disk=1"));
}

TEST(RaidLayout, MirrorSimpleAndMemberOffsets) {
  TMembers m = StampedMembers(2, 64);
  TRaidInfo info = Info(rtMirror, rbNone, m, 0, 60);
  info.Disk[0].start = 2;
  info.Disk[1].Logical_Disk_Start = 1;
  info.Disk[1].start = 3;
  auto raid = Make(info);
  // Logical_Disk_Start and start are both added to the sector: 10 + 2 = 12 on member 0, and 10 + 1
  // + 3 = 14 on member 1. The first member answers while it can be read.
  EXPECT_EQ(Where(*raid, 10), std::make_pair(int64_t{0}, int64_t{12}));
  m[0].AddBadSector(12);
  EXPECT_EQ(Where(*raid, 10), std::make_pair(int64_t{1}, int64_t{14}));
  m[1].AddBadSector(14);
  std::vector<uint8_t> b(512);
  EXPECT_FALSE(raid->ReadBlock(10, b.data(), 1));
  // Reads past a member's end fail rather than wrap.
  EXPECT_FALSE(raid->ReadBlock(62, b.data(), 1));

  TRaidInfo simple = Info(rtSimple, rbNone, m, 0, 64);
  // The description comes with two members; the list and disk_count are cut together so that they
  // still agree.
  simple.Disk.resize(1);
  simple.disk_count = 1;
  auto s = Make(simple);
  // The description gave a stripe of 0, and the built storage reports 128.
  EXPECT_EQ(s->Raid().stripe_size, 128);
}

TEST(RaidLayout, Raid01ReadsEachPieceFromSetBElseSetA) {
  TMembers m = StampedMembers(4, 64);
  TRaidInfo info = Info(rtRaid01, rbNone, m, 8, 128);
  auto raid = Make(info);
  // Set A is members 0, 1 and set B members 2, 3; set B answers first.
  EXPECT_EQ(Where(*raid, 9), std::make_pair(int64_t{3}, int64_t{1}));
  info.Disk[3].Storage = nullptr;
  auto degraded = Make(info);
  // The choice is made for each piece, not for the whole array: stripe 1 falls back to member 1 of
  // set A, while stripe 0 still comes from member 2 of set B.
  EXPECT_EQ(Where(*degraded, 9), std::make_pair(int64_t{1}, int64_t{1}));
  EXPECT_EQ(Where(*degraded, 1), std::make_pair(int64_t{2}, int64_t{1}));
  // Intel interleaves the sets: A = 0, 2 and B = 1, 3.
  TRaidInfo intel = Info(rtRaid01, rbIntel, m, 8, 128);
  auto r = Make(intel);
  EXPECT_EQ(Where(*r, 9), std::make_pair(int64_t{3}, int64_t{1}));
  intel.Disk[3].Storage = nullptr;
  auto ri = Make(intel);
  // Stripe 1 is now on member 3 in set B and on member 2 in set A. With 3 gone, the copy on member
  // 2 answers, and stripe 0 is still served by member 1.
  EXPECT_EQ(Where(*ri, 9), std::make_pair(int64_t{2}, int64_t{1}));
  EXPECT_EQ(Where(*ri, 1), std::make_pair(int64_t{1}, int64_t{1}));
}

TEST(RaidLayout, Raid10StripesOverMirroredPairs) {
  TMembers m = StampedMembers(4, 64);
  TRaidInfo info = Info(rtRaid10, rbLinux, m, 8, 128);
  auto raid = Make(info);
  // The outer array is a stripe set whose members are the mirrored pairs, so it counts two disks,
  // not four.
  EXPECT_EQ(raid->Raid().disk_count, 2);
  EXPECT_EQ(Where(*raid, 9), std::make_pair(int64_t{2}, int64_t{1}));
  // Sector 17 is in stripe 2, which returns to the first pair in row 1: 8 + 1 = 9 on member 0.
  EXPECT_EQ(Where(*raid, 17), std::make_pair(int64_t{0}, int64_t{9}));
  info.Disk[2].Storage = nullptr;
  auto degraded = Make(info);
  EXPECT_EQ(Where(*degraded, 9), std::make_pair(int64_t{3}, int64_t{1}));
  // A member unmounted from the outer array leaves its pair.
  EXPECT_TRUE(raid->UnmountStorage(&m[2]));
  // The unmounting has to reach the pair inside the outer array, after which member 3, the other
  // half, answers for the same sector.
  EXPECT_EQ(Where(*raid, 9), std::make_pair(int64_t{3}, int64_t{1}));
}

TEST(RaidLayout, CreateAutoRefusesWhatItCannotMap) {
  TMembers m = StampedMembers(2, 64);
  TLogCapture log;
  TRaidInfo unnamed = Info(rtStripe, rbNone, m, 8, 128);
  unnamed.Name.clear();
  EXPECT_EQ(TAbstractRaid::CreateAuto(unnamed), nullptr);
  TRaidInfo empty = Info(rtStripe, rbNone, m, 8, 128);
  empty.disk_count = 0;
  empty.Disk.clear();
  EXPECT_EQ(TAbstractRaid::CreateAuto(empty), nullptr);
  // A missing name or an empty member list is refused without a message, unlike the cases below.
  EXPECT_TRUE(log.Lines().empty());

  EXPECT_EQ(TAbstractRaid::CreateAuto(Info(RaidType(rtRaid6 + 128), rbNone, m, 8, 128)), nullptr);
  // The message shows the type without the added 128.
  EXPECT_TRUE(log.Has(u"AbstractRaid: Unknown Raid Type=10 Base=0 DiskCount=2"));
  for (const RaidType level : {rtNone, rtRaid5R, rtRaid5EE}) EXPECT_EQ(TAbstractRaid::CreateAuto(Info(level, rbNone, m, 8, 128)), nullptr);

  // No division by zero: stripe 0 on a striped level, parity or composed arrays too small.
  for (const RaidType level : {rtStripe, rtRaid1E, rtRaid4, rtRaid5, rtRaid01, rtRaid10})
    EXPECT_EQ(TAbstractRaid::CreateAuto(Info(level, rbNone, m, 0, 128)), nullptr) << int(level);
  // Parity and composed levels need more than one member even when the stripe size is valid.
  TMembers one = StampedMembers(1, 64);
  for (const RaidType level : {rtRaid4, rtRaid5, rtRaid01, rtRaid10})
    EXPECT_EQ(TAbstractRaid::CreateAuto(Info(level, rbNone, one, 8, 64)), nullptr) << int(level);
  EXPECT_TRUE(log.Has(u"AbstractRaid: Refused"));
}

TEST(RaidLayout, MemberOfAnotherSectorSizeIsLeftOut) {
  TMembers m = StampedMembers(2, 64);
  // The replacement has 4096-byte sectors, while the rest of the array has 512-byte ones.
  m.Disks[1] = std::make_unique<TMemoryStorage>(4096, 8);
  TLogCapture log;
  auto raid = Make(Info(rtMirror, rbNone, m, 0, 64));
  EXPECT_EQ(raid->Raid().Disk[1].Storage, nullptr);
  EXPECT_TRUE(log.Has(u"member 1 left out: sector size 4096"));
  // Leaving out the odd member does not refuse the array: the mirror goes on with member 0.
  EXPECT_EQ(Where(*raid, 5), std::make_pair(int64_t{0}, int64_t{5}));
}

TEST(RaidLayout, OpenCloseAndUnmount) {
  TMembers m = StampedMembers(2, 64);
  TRaidInfo info = Info(rtMirror, rbNone, m, 0, 64);
  info.Disk[0].Storage = nullptr;
  auto raid = Make(info);
  // One present member is enough to open the mirror, and opening and closing it is passed on to
  // that member.
  EXPECT_TRUE(raid->Open(true, false, false));
  EXPECT_EQ(m[1].OpenCount(), 1);
  raid->Close(false);
  EXPECT_EQ(m[1].OpenCount(), 0);
  TLogCapture log;
  // A storage cannot be removed from itself, so the call is turned down with a message.
  EXPECT_FALSE(raid->UnmountStorage(raid.get()));
  EXPECT_TRUE(log.Has(u"raid_storage.TAbstractRaid.UnmountStorage: Storage=Self"));
  EXPECT_TRUE(raid->UnmountStorage(&m[1]));
  // With its last member unmounted, the array has nothing left to open.
  EXPECT_FALSE(raid->Open(true, false, false));
}

TEST(RaidInfoTexts, TypesStatesAndComparison) {
  EXPECT_EQ(RaidTypeToText(rtSpan, true), u"JBod (Span)");
  EXPECT_EQ(RaidTypeToText(rtRaid01, false), u"Raid 0+1");
  // 128 added to a type does not change its text, and numbers without a known type give an empty
  // text.
  EXPECT_EQ(RaidTypeToText(128 + rtRaid4, false), u"Raid4");
  EXPECT_EQ(RaidTypeToText(rtNone, false), u"");
  EXPECT_EQ(RaidTypeToText(13, true), u"");
  EXPECT_EQ(RaidStateToText(rsRecover), u"Recoverable");
  EXPECT_EQ(RaidStateToText(rsUnknown), u"");

  TMembers m = StampedMembers(2, 8);
  TRaidInfo a = Info(rtMirror, rbNone, m, 0, 8);
  TRaidInfo b = a;
  b.Name = u"Other";
  b.Disk[1].Storage = nullptr;
  // Without the strict flag, a different array name and an absent member storage do not make two
  // descriptions different; with it, these same two descriptions no longer match.
  EXPECT_TRUE(SameRaidInfo(a, b, false));
  EXPECT_FALSE(SameRaidInfo(a, b, true));
  // Byte 63 lies far into the member's ID, so a comparison of only its first bytes would miss the
  // change.
  b.Disk[1].ID[63] = 1;
  EXPECT_FALSE(SameRaidInfo(a, b, false));
  EXPECT_EQ(CountRaidDisksPresent(b), 1);
}
