// The ReFS label walk over made-up metadata pages: the path from page 30 to the volume-name row,
// each check that refuses a page or a row, and pages of hostile numbers.
#include <gtest/gtest.h>

#include <random>

#include "core/base/bytes.h"
#include "core/fs/fs_detect.h"
#include "core/fs/refs_label.h"
#include "tests/core/fs/fs_detect_test_util.h"

using namespace detect_test;

namespace {

constexpr int64_t kRootPage = 31, kObjectPage = 32, kVolumePage = 33, kSecondObjectPage = 34, kThirdObjectPage = 35;
constexpr int64_t kPages = 40;

struct TRow {
  std::vector<uint8_t> Key, Value;
};

std::vector<uint8_t> Le64(uint64_t V) {
  std::vector<uint8_t> b(8);
  for (int i = 0; i < 8; ++i) b[size_t(i)] = uint8_t(V >> (8 * i));
  return b;
}

std::vector<uint8_t> Utf16(const std::u16string& S) {
  std::vector<uint8_t> b;
  for (char16_t c : S) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  return b;
}

// An object-table row: 16-byte key with the object id in its second half, 24-byte value.
TRow ObjectRow(uint64_t Id, uint64_t Page) {
  TRow r;
  r.Key = Le64(0);
  auto id = Le64(Id);
  r.Key.insert(r.Key.end(), id.begin(), id.end());
  r.Value = Le64(Page);
  r.Value.resize(24, 0);
  return r;
}

TRow NameRow(const std::vector<uint8_t>& Value, uint64_t Key = 0x510) { return {Le64(Key), Value}; }

struct TTableShape {
  bool Descriptor = true;  // else an 8-byte empty first block
  uint8_t Resident = 2;
  std::vector<int64_t> SlotOverride;  // slot values to use in place of the real ones (-1: keep)
  uint32_t SlotsCount = 0xFFFFFFFF;   // keep the real count
};

// A metadata page: header, then a table of the rows as ReFS lays one out: descriptor, slot
// descriptor, rows, slot map.
std::vector<uint8_t> Page(int64_t Number, int64_t ObjectId, const std::vector<TRow>& Rows, TTableShape Shape = {},
                          uint64_t Version = 1) {
  std::vector<uint8_t> p(kRefsPageSize, 0);
  Put64(p, 0, uint64_t(Number));
  Put64(p, 24, uint64_t(ObjectId));
  Put64(p, 32, Version);
  const size_t t = kRefsPageHeader;
  size_t d = 0;
  if (Shape.Descriptor) {
    Put32(p, t, 40);
    Put16(p, t + 4, 40);
    Put64(p, t + 32, Rows.size());
    d = 40;
  } else {
    Put32(p, t, 8);
    Put32(p, t + 4, 0x1234);
    d = 8;
  }
  std::vector<uint32_t> offsets;
  size_t at = d + 32;
  for (const auto& r : Rows) {
    const size_t size = (16 + r.Key.size() + r.Value.size() + 7) / 8 * 8;
    Put32(p, t + at, uint32_t(size));
    Put16(p, t + at + 4, 16);
    Put16(p, t + at + 6, uint16_t(r.Key.size()));
    Put16(p, t + at + 10, uint16_t(16 + r.Key.size()));
    Put16(p, t + at + 12, uint16_t(r.Value.size()));
    std::copy(r.Key.begin(), r.Key.end(), p.begin() + std::ptrdiff_t(t + at + 16));
    std::copy(r.Value.begin(), r.Value.end(), p.begin() + std::ptrdiff_t(t + at + 16 + r.Key.size()));
    offsets.push_back(uint32_t(at - d));
    at += size;
  }
  const size_t map = at;
  Put32(p, t + d, 32);
  Put32(p, t + d + 4, 0x300);  // data size (its low half must not read as a key offset)
  p[t + d + 13] = Shape.Resident;
  Put32(p, t + d + 16, uint32_t(map - d));
  Put32(p, t + d + 20, Shape.SlotsCount != 0xFFFFFFFF ? Shape.SlotsCount : uint32_t(offsets.size()));
  for (size_t i = 0; i < offsets.size(); ++i) {
    int64_t v = i < Shape.SlotOverride.size() && Shape.SlotOverride[i] >= 0 ? Shape.SlotOverride[i] : offsets[i];
    Put32(p, t + map + 4 * i, uint32_t(v));
  }
  return p;
}

class TRefsVolume {
 public:
  TRefsVolume() : fStorage(512, kPages * kRefsPageSize / 512) {
    std::vector<uint8_t> p30(kRefsPageSize, 0);
    Put64(p30, 0, 30);
    Put64(p30, 160, kRootPage);
    SetPage(30, p30);
    SetRootTo(kObjectPage);
    SetPage(kObjectPage, Page(kObjectPage, 2, {ObjectRow(0x20, 39), ObjectRow(0x500, kVolumePage)}));
    SetPage(kVolumePage, Page(kVolumePage, 0x500, {NameRow(Utf16(u"ab"), 0x520), NameRow(Utf16(u"Volume label"))}));
  }
  void SetRootTo(int64_t ObjectTable, uint32_t SlotsCount = 1, uint32_t SlotOffset = 200) {
    std::vector<uint8_t> root(kRefsPageSize, 0);
    Put64(root, 0, kRootPage);
    Put64(root, 32, 1);
    Put32(root, 88, SlotsCount);
    Put32(root, 96, SlotOffset);
    if (SlotOffset + 8 <= kRefsPageSize) Put64(root, SlotOffset, uint64_t(ObjectTable));
    SetPage(kRootPage, root);
  }
  void SetPage(int64_t N, const std::vector<uint8_t>& P) {
    std::copy(P.begin(), P.end(), fStorage.Bytes().begin() + std::ptrdiff_t(N * kRefsPageSize));
  }
  uint8_t* PageBytes(int64_t N) { return fStorage.Bytes().data() + N * kRefsPageSize; }
  std::u16string Label() {
    std::u16string l = u"stale";
    ReadRefsVolumeLabel(fStorage, l);
    // The same through the kind's label reader.
    EXPECT_EQ(ReadLabel(fStorage, fsReFS).Label, l);
    return l;
  }
  TMemoryStorage& Storage() { return fStorage; }

 private:
  TMemoryStorage fStorage;
};

std::vector<TRow> ObjectRows() { return {ObjectRow(0x20, 39), ObjectRow(0x500, kVolumePage)}; }
TRow LinkRow(int64_t Page) { return {std::vector<uint8_t>(16, 0x11), ObjectRow(0, uint64_t(Page)).Value}; }

}  // namespace

TEST(RefsLabel, WalksFromPage30ToTheVolumeNameRow) {
  TRefsVolume v;
  EXPECT_EQ(v.Label(), u"Volume label");
  // The same on a volume of 4096-byte sectors.
  TMemoryStorage v4(4096, kPages * kRefsPageSize / 4096);
  std::copy(v.Storage().Bytes().begin(), v.Storage().Bytes().end(), v4.Bytes().begin());
  std::u16string label;
  ReadRefsVolumeLabel(v4, label);
  EXPECT_EQ(label, u"Volume label");
}

TEST(RefsLabel, EdgeCases) {
  {
    TRefsVolume v;  // page 30 that does not carry its own number
    Put64(v.Storage().Bytes(), 30 * kRefsPageSize, 29);
    EXPECT_EQ(v.Label(), u"");
  }
  {
    TRefsVolume v;  // page 30 naming no root page
    Put64(v.Storage().Bytes(), 30 * kRefsPageSize + 160, 0);
    EXPECT_EQ(v.Label(), u"");
  }
  {
    TRefsVolume v;
    TLogCapture log;
    Put64(v.Storage().Bytes(), kRootPage * kRefsPageSize + 24, 5);
    EXPECT_EQ(v.Label(), u"");
    EXPECT_TRUE(log.Has(u"ParseRootTable. Error"));
  }
  {
    TRefsVolume v;
    TLogCapture log;
    v.SetPage(kObjectPage, Page(kObjectPage, 2, ObjectRows(), {}, 2));
    EXPECT_EQ(v.Label(), u"");
    EXPECT_TRUE(log.Has(u"New Page Version Detected"));
  }
  {
    TRefsVolume v;  // an object table of the wrong object
    v.SetPage(kObjectPage, Page(kObjectPage, 3, ObjectRows()));
    EXPECT_EQ(v.Label(), u"");
  }
  {
    TRefsVolume v;  // one level of links is followed, a second is not
    TTableShape links;
    links.Resident = 1;
    v.SetPage(kObjectPage, Page(kObjectPage, 2, {LinkRow(kSecondObjectPage)}, links));
    v.SetPage(kSecondObjectPage, Page(kSecondObjectPage, 2, ObjectRows()));
    EXPECT_EQ(v.Label(), u"Volume label");
    v.SetPage(kSecondObjectPage, Page(kSecondObjectPage, 2, {LinkRow(kThirdObjectPage)}, links));
    v.SetPage(kThirdObjectPage, Page(kThirdObjectPage, 2, ObjectRows()));
    EXPECT_EQ(v.Label(), u"");
  }
  {
    TRefsVolume v;  // a links row whose value is not 24 bytes is passed over
    TLogCapture log;
    TTableShape links;
    links.Resident = 3;
    TRow shortLink = LinkRow(kThirdObjectPage);
    shortLink.Value.resize(16);
    v.SetPage(kObjectPage, Page(kObjectPage, 2, {shortLink, LinkRow(kSecondObjectPage)}, links));
    v.SetPage(kSecondObjectPage, Page(kSecondObjectPage, 2, ObjectRows()));
    EXPECT_EQ(v.Label(), u"Volume label");
    EXPECT_TRUE(log.Has(u"ParseLinksToPagesTable. Row Not Parsed"));
  }
  {
    TRefsVolume v;  // 22 bytes without a zero: 11 characters
    v.SetPage(kVolumePage, Page(kVolumePage, 0x500, {NameRow(Utf16(u"ABCDEFGHIJK"))}));
    EXPECT_EQ(v.Label(), u"ABCDEFGHIJK");
    v.SetPage(kVolumePage, Page(kVolumePage, 0x500, {NameRow(Utf16(std::u16string(u"AB\0CD", 5)))}));
    EXPECT_EQ(v.Label(), u"AB");
  }
  {
    TRefsVolume v;  // a slot of 16384 or more ends the slot map
    TLogCapture log;
    TTableShape bad;
    bad.SlotOverride = {16384};
    v.SetPage(kVolumePage, Page(kVolumePage, 0x500, {NameRow(Utf16(u"ab"), 0x520), NameRow(Utf16(u"Volume label"))}, bad));
    EXPECT_EQ(v.Label(), u"");
    EXPECT_TRUE(log.Has(u"SlotTableError 0 of 2"));
  }
  {
    TRefsVolume v;  // an unknown allocation kind is logged; the name still reads
    TLogCapture log;
    TTableShape odd;
    odd.Resident = 7;
    v.SetPage(kVolumePage, Page(kVolumePage, 0x500, {NameRow(Utf16(u"Volume label"))}, odd));
    EXPECT_EQ(v.Label(), u"Volume label");
    EXPECT_TRUE(log.Has(u"New allocation Detected 00000007"));
  }
  {
    TRefsVolume v;  // the volume table needs its descriptor
    TTableShape noDescriptor;
    noDescriptor.Descriptor = false;
    v.SetPage(kVolumePage, Page(kVolumePage, 0x500, {NameRow(Utf16(u"Volume label"))}, noDescriptor));
    EXPECT_EQ(v.Label(), u"");
    // An object table with an empty first block still lists its objects.
    v.SetPage(kVolumePage, Page(kVolumePage, 0x500, {NameRow(Utf16(u"Volume label"))}));
    v.SetPage(kObjectPage, Page(kObjectPage, 2, ObjectRows(), noDescriptor));
    EXPECT_EQ(v.Label(), u"Volume label");
  }
  {
    TRefsVolume v;  // no object 0x500, or its page of another object
    v.SetPage(kObjectPage, Page(kObjectPage, 2, {ObjectRow(0x20, 39)}));
    EXPECT_EQ(v.Label(), u"");
    v.SetPage(kObjectPage, Page(kObjectPage, 2, ObjectRows()));
    Put64(v.Storage().Bytes(), kVolumePage * kRefsPageSize + 24, 0x501);
    EXPECT_EQ(v.Label(), u"");
  }
}

TEST(RefsLabel, HostileNumbersStayInsideThePagesAndTheVolume) {
  for (uint64_t page : {uint64_t(kPages), uint64_t(kPages) + 1, uint64_t(1) << 50, ~uint64_t(0), uint64_t(1) << 63}) {
    TRefsVolume v;  // a root page beyond the volume
    Put64(v.Storage().Bytes(), 30 * kRefsPageSize + 160, page);
    EXPECT_EQ(v.Label(), u"") << page;
    TRefsVolume w;  // an object table beyond it
    w.SetRootTo(int64_t(page));
    EXPECT_EQ(w.Label(), u"") << page;
    TRefsVolume x;  // the volume page beyond it
    x.SetPage(kObjectPage, Page(kObjectPage, 2, {ObjectRow(0x500, page)}));
    EXPECT_EQ(x.Label(), u"") << page;
  }
  {
    TRefsVolume v;  // a root slot count far beyond the page: only the page's slots are read
    v.SetRootTo(kObjectPage, 0xFFFFFFFF);
    EXPECT_EQ(v.Label(), u"Volume label");
    v.SetRootTo(kObjectPage, 1, kRefsPageSize - 8);  // an entry that would cross the page's end
    EXPECT_EQ(v.Label(), u"");
  }
  {
    TRefsVolume v;  // slot counts and slot-map offsets at their limits
    TLogCapture log;
    std::vector<uint8_t> page(v.PageBytes(kVolumePage), v.PageBytes(kVolumePage) + kRefsPageSize);
    Put32(page, kRefsPageHeader + 40 + 20, 0xFFFFFFFF);
    v.SetPage(kVolumePage, page);
    EXPECT_EQ(v.Label(), u"Volume label");
    Put32(page, kRefsPageHeader + 40 + 16, 0xFFFFFFF0);
    v.SetPage(kVolumePage, page);
    EXPECT_EQ(v.Label(), u"");
    EXPECT_TRUE(log.Has(u"SlotTableError 0 of 4294967295"));
    Put32(page, kRefsPageHeader + 40 + 16, 0);  // the map would overlap the descriptors
    Put32(page, kRefsPageHeader + 40 + 20, 100);
    v.SetPage(kVolumePage, page);
    v.Label();
    EXPECT_TRUE(log.Has(u"SlotsCount>MaxSlotsCount"));
    // A first block claiming the whole table: no slot descriptor is found.
    Put32(page, kRefsPageHeader, 0xFFFFFFFF);
    v.SetPage(kVolumePage, page);
    EXPECT_EQ(v.Label(), u"");
    EXPECT_TRUE(log.Has(u"Wrong SlotTable"));
  }
  {
    TRefsVolume v;  // a row whose key or value would reach past its block
    TRow row = NameRow(Utf16(u"Volume label"));
    std::vector<uint8_t> page = Page(kVolumePage, 0x500, {row});
    const size_t rowAt = kRefsPageHeader + 40 + 32;
    Put16(page, rowAt + 12, 0xFFFF);
    v.SetPage(kVolumePage, page);
    EXPECT_EQ(v.Label(), u"");
    page = Page(kVolumePage, 0x500, {row});
    Put16(page, rowAt + 4, 0xFFF0);
    v.SetPage(kVolumePage, page);
    EXPECT_EQ(v.Label(), u"");
    page = Page(kVolumePage, 0x500, {row});
    Put32(page, rowAt, 0x7FFFFFFF);  // a row block larger than the table
    v.SetPage(kVolumePage, page);
    EXPECT_EQ(v.Label(), u"");
  }
}

// Random damage to the pages on the walk: whatever the bytes, the walk reads only inside its
// buffers (the sanitizers watch) and ends.
TEST(RefsLabel, RandomDamageStaysClean) {
  std::mt19937 rng(20261226);
  for (int round = 0; round < 600; ++round) {
    TRefsVolume v;
    const int64_t page = kRootPage + int64_t(rng() % 3);
    uint8_t* p = v.PageBytes(page);
    const int changes = 1 + int(rng() % 24);
    for (int i = 0; i < changes; ++i) {
      // Mostly the header and the table's first blocks and slot map, where the numbers are.
      size_t at = rng() % 4 == 0 ? rng() % kRefsPageSize : rng() % 512;
      p[at] = uint8_t(rng());
    }
    if (rng() % 8 == 0) Put32(v.Storage().Bytes(), size_t(page * kRefsPageSize) + 48 + rng() % 200, rng());
    std::u16string label;
    ReadRefsVolumeLabel(v.Storage(), label);
    EXPECT_LE(label.size(), 0xFFFFu / 2);
  }
}

TEST(RefsPageParser, RowsAndHeaders) {
  struct {
    std::vector<uint8_t> Block;
    TRefsRowType Kind;
  } rows[] = {
      {{1, 0, 0, 0, 0}, rrError},
      {{48, 0, 0, 0, 40, 0}, rrTableDescriptor},
      {{48, 0, 0, 0, 16, 0}, rrKeyValue},
      {std::vector<uint8_t>{32, 0, 0, 0, 0, 3}, rrEmpty},
  };
  for (const auto& r : rows) EXPECT_EQ(TRefsPageParser::GetRowType(r.Block.data(), r.Block.size()), r.Kind);
  std::vector<uint8_t> slot(32, 0);
  Put16(slot, 4, 0x300);
  EXPECT_EQ(TRefsPageParser::GetRowType(slot.data(), slot.size()), rrSlotDescriptor);

  TRefsTableRow small;
  small.Block.assign(15, 0);
  TRefsRowKeyAndValue kv;
  EXPECT_FALSE(TRefsPageParser::ParseRow(small, kv));
  TRefsTableRow row;
  row.Block.assign(40, 0);
  Put16(row.Block, 4, 16);
  Put16(row.Block, 6, 8);
  Put16(row.Block, 10, 24);
  Put16(row.Block, 12, 16);
  ASSERT_TRUE(TRefsPageParser::ParseRow(row, kv));
  EXPECT_EQ(kv.KeyGap, 0);
  EXPECT_EQ(kv.Value - kv.Key, 8);
  Put16(row.Block, 12, 17);
  EXPECT_FALSE(TRefsPageParser::ParseRow(row, kv));

  std::vector<uint8_t> header(48, 0);
  Put64(header, 24, 7);
  Put64(header, 32, 1);
  EXPECT_TRUE(TRefsPageParser::CheckPageHeader(header.data(), 48, 7));
  EXPECT_TRUE(TRefsPageParser::CheckPageHeader(header.data(), 48, -1));
  EXPECT_FALSE(TRefsPageParser::CheckPageHeader(header.data(), 48, 8));
  EXPECT_FALSE(TRefsPageParser::CheckPageHeader(header.data(), 47, 7));
  TRefsObjectToPageTable t;
  EXPECT_EQ(t.PageByObjectID(0x500), -1);
  EXPECT_EQ(TRefsPageParser::PageNumberToOffsetInBytes(30), 491520);
}
