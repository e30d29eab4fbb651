// Boot records, FAT entries and directory entries of the FAT layer, built byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include "core/fs/fat/fat_boot.h"
#include "core/fs/fat/fat_folder.h"
#include "core/fs/fat/fat_table.h"
#include "core/fs/fat/fat_volume.h"
#include "core/platform/codepage.h"

namespace {

void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v); Put16(p + 2, v >> 16); }

struct TBootFields {
  uint32_t bps = 512, spc = 1, rsvd = 1, fats = 2, rootEnt = 512, tot16 = 0, fat16 = 20, tot32 = 0, fat32 = 0;
  const char* label32 = nullptr;
};

std::vector<uint8_t> MakeBoot(const TBootFields& f) {
  std::vector<uint8_t> b(512, 0);
  Put16(&b[11], f.bps);
  b[13] = uint8_t(f.spc);
  Put16(&b[14], f.rsvd);
  b[16] = uint8_t(f.fats);
  Put16(&b[17], f.rootEnt);
  Put16(&b[19], f.tot16);
  Put16(&b[22], f.fat16);
  Put32(&b[32], f.tot32);
  Put32(&b[36], f.fat32);
  if (f.label32) std::memcpy(&b[82], f.label32, 8);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// 1 reserved + 2 x 20 FAT + 32 root sectors come before the data area.
constexpr uint32_t kBeforeData = 73;

TEST(FatBootRecord, KindFollowsTheClusterCountAndTheFat32Label) {
  struct Case {
    uint32_t clusters;
    const char* label;
    TFileSystem kind;
  } cases[] = {
      {4084, nullptr, fsFAT12}, {4085, nullptr, fsFAT16}, {65524, nullptr, fsFAT16},
      {65525, nullptr, fsFAT32}, {100, "FAT32   ", fsFAT32}, {100, "FAT16   ", fsFAT12},
  };
  for (const Case& c : cases) {
    TBootFields f;
    f.tot32 = kBeforeData + c.clusters;
    f.label32 = c.label;
    TFatGeometry g;
    std::vector<uint8_t> b = MakeBoot(f);
    ASSERT_TRUE(ParseFatBootRecord(b.data(), b.size(), g)) << c.clusters;
    EXPECT_EQ(g.CountofClusters, c.clusters);
    EXPECT_EQ(g.Kind, c.kind) << c.clusters;
    EXPECT_EQ(g.FirstDataSector, kBeforeData);
  }
}

TEST(FatBootRecord, Fat32CountsNoMoreClustersThanItsEntriesCanName) {
  // A damaged record claiming 2^32 sectors of one sector each: entries of 28 bits name at most
  // cluster 0x0FFFFFF6, and the FAT we hold is sized by the count.
  TBootFields f;
  f.rootEnt = 0;
  f.fat16 = 0;
  f.fat32 = 0x08000000;
  f.tot32 = 0xFFFFFFFF;
  f.label32 = "FAT32   ";
  TFatGeometry g;
  std::vector<uint8_t> b = MakeBoot(f);
  ASSERT_TRUE(ParseFatBootRecord(b.data(), b.size(), g));
  EXPECT_EQ(g.Kind, fsFAT32);
  EXPECT_EQ(g.CountofClusters, 0x0FFFFFF5u);
  TFatTable t;
  t.Assign(fsFAT32, std::vector<uint8_t>(64, 0), g.CountofClusters);
  EXPECT_TRUE(t.IsDataCluster(0x0FFFFFF6));
  EXPECT_FALSE(t.IsDataCluster(0x0FFFFFF7));  // the bad-cluster mark
}

TEST(FatBootRecord, UnusualSectorSizesAreTakenAs512) {
  for (uint32_t bps : {0u, 1000u, 8192u, 256u, 1u}) {
    TBootFields f;
    f.bps = bps;
    f.tot16 = 5000;
    TFatGeometry g;
    std::vector<uint8_t> b = MakeBoot(f);
    ASSERT_TRUE(ParseFatBootRecord(b.data(), b.size(), g)) << bps;
    EXPECT_EQ(g.BytsPerSec, 512u);
    EXPECT_EQ(g.ClusterSize, 512u);
  }
  TBootFields f;
  f.bps = 4096;
  f.tot16 = 5000;
  TFatGeometry g;
  std::vector<uint8_t> b = MakeBoot(f);
  ASSERT_TRUE(ParseFatBootRecord(b.data(), b.size(), g));
  EXPECT_EQ(g.BytsPerSec, 4096u);
  EXPECT_EQ(g.RootDirSectors, 4u);
}

TEST(FatBootRecord, UnusableGeometryFailsTheMount) {
  struct Case {
    const char* what;
    TBootFields f;
  };
  auto with = [](auto change) {
    TBootFields f;
    f.tot16 = 5000;
    change(f);
    return f;
  };
  Case cases[] = {
      {"no sectors per cluster", with([](TBootFields& f) { f.spc = 0; })},
      {"no FAT copies", with([](TBootFields& f) { f.fats = 0; })},
      {"FAT of no size", with([](TBootFields& f) { f.fat16 = 0; })},
      {"no sectors", with([](TBootFields& f) { f.tot16 = 0; })},
      {"no data area", with([](TBootFields& f) { f.tot16 = kBeforeData; })},
      {"less than one cluster", with([](TBootFields& f) { f.tot16 = kBeforeData + 3; f.spc = 4; })},
      {"FAT12/16 sized only in the FAT32 field", with([](TBootFields& f) { f.fat16 = 0; f.fat32 = 20; })},
      {"FAT copies past the 32-bit range", with([](TBootFields& f) {
         f.fat16 = 0; f.fat32 = 0xFFFFFFFF; f.fats = 255; f.tot16 = 0; f.tot32 = 0xFFFFFFFF; f.label32 = "FAT32   ";
       })},
  };
  for (const Case& c : cases) {
    TFatGeometry g;
    std::vector<uint8_t> b = MakeBoot(c.f);
    EXPECT_FALSE(ParseFatBootRecord(b.data(), b.size(), g)) << c.what;
  }
  TFatGeometry g;
  EXPECT_FALSE(ParseFatBootRecord(nullptr, 0, g));
  std::vector<uint8_t> shortBoot(60, 0);
  EXPECT_FALSE(ParseFatBootRecord(shortBoot.data(), shortBoot.size(), g));
}

TEST(FatBootRecord, AFailedMountAnswersNothingAfterwards) {
  TBootFields f;
  f.spc = 0;
  f.tot16 = 5000;
  std::vector<uint8_t> img = MakeBoot(f);
  img.resize(5000 * 512);
  TFatMemorySource src(img);
  TFatVolume v;
  EXPECT_FALSE(v.Mount(&src));
  EXPECT_EQ(v.ClusterSize(), 0u);
  EXPECT_EQ(v.SectorStatus(100), ssUsed);
  TFatListing l;
  EXPECT_FALSE(l.Open(v, 0, -1, 512));
  uint8_t buf[512];
  uint64_t next = 0;
  EXPECT_EQ(v.ReadClusterChain(buf, 1, next, 2), 0u);
}

TEST(FatTable, EntriesOfEachKind) {
  // FAT12 packs two entries in three bytes: entry 2 = 0x003, entry 3 = 0xFFF.
  TFatTable t12;
  t12.Assign(fsFAT12, {0xF8, 0xFF, 0xFF, 0x03, 0xF0, 0xFF, 0, 0, 0}, 100);
  EXPECT_EQ(t12.Entry(2), 0x003u);
  EXPECT_EQ(t12.Entry(3), 0xFFFu);
  EXPECT_TRUE(t12.IsEOF(0xFF8));
  EXPECT_FALSE(t12.IsEOF(0xFF7));  // a bad cluster is no end mark
  EXPECT_EQ(t12.EntryCount(), 6u);

  // FAT32 entries lose their top four bits.
  std::vector<uint8_t> b(4 * 8, 0);
  Put32(&b[8], 0xF0000005);
  Put32(&b[12], 0x0FFFFFF7);
  Put32(&b[16], 0xFFFFFFFF);
  TFatTable t32;
  t32.Assign(fsFAT32, b, 100);
  EXPECT_EQ(t32.Entry(2), 5u);
  EXPECT_FALSE(t32.IsEOF(t32.Entry(3)));
  EXPECT_TRUE(t32.IsEOF(t32.Entry(4)));
  EXPECT_EQ(t32.Entry(8), TFatTable::kNoEntry);  // outside the FAT

  // No more entries than the volume has clusters, whatever the FAT's size.
  TFatTable capped;
  capped.Assign(fsFAT16, std::vector<uint8_t>(2 * 1000, 0), 10);
  EXPECT_EQ(capped.EntryCount(), 12u);
  EXPECT_EQ(capped.Entry(12), TFatTable::kNoEntry);
  EXPECT_EQ(capped.NextFree(5), 6u);
  EXPECT_EQ(capped.NextFree(11), TFatTable::kNone);
}

TEST(FatTable, ChainLengthEndsAtEndMarksFreeEntriesForeignValuesAndLoops) {
  auto fat16 = [](std::vector<uint16_t> e, uint64_t clusters) {
    std::vector<uint8_t> b;
    for (uint16_t v : e) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
    TFatTable t;
    t.Assign(fsFAT16, b, clusters);
    return t;
  };
  struct Case {
    const char* what;
    std::vector<uint16_t> fat;
    uint64_t start, length;
  } cases[] = {
      {"end mark", {0xFFF8, 0xFFFF, 3, 4, 0xFFFF, 0}, 2, 3},
      {"free entry", {0xFFF8, 0xFFFF, 3, 0, 0, 0}, 2, 2},
      {"value outside the data area", {0xFFF8, 0xFFFF, 3, 0x7000, 0, 0}, 2, 2},
      {"value 1", {0xFFF8, 0xFFFF, 1, 0, 0, 0}, 2, 1},
      {"loop onto itself", {0xFFF8, 0xFFFF, 2, 0, 0, 0}, 2, 1},
      {"loop back into the chain", {0xFFF8, 0xFFFF, 3, 4, 5, 3}, 2, 4},
      {"start outside the data area", {0xFFF8, 0xFFFF, 3, 0, 0, 0}, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(fat16(c.fat, 4).ChainLength(c.start), c.length) << c.what;
}

std::vector<uint8_t> ShortEntry(const char name11[12], uint8_t attr, uint32_t cluster, uint32_t size) {
  std::vector<uint8_t> e(32, 0);
  std::memcpy(e.data(), name11, 11);
  e[11] = attr;
  Put16(&e[20], cluster >> 16);
  Put16(&e[26], cluster & 0xFFFF);
  Put32(&e[28], size);
  // 2026-12-21 14:30:16
  Put16(&e[14], 14 << 11 | 30 << 5 | 8);
  Put16(&e[16], 46 << 9 | 12 << 5 | 21);
  Put16(&e[22], 14 << 11 | 30 << 5 | 8);
  Put16(&e[24], 46 << 9 | 12 << 5 | 21);
  return e;
}

// The checksum a long name of the short name Name11 carries (its original first byte).
uint8_t Sum(const char Name11[12]) { return FatShortNameChecksum(reinterpret_cast<const uint8_t*>(Name11)); }

std::vector<uint8_t> LongPart(uint8_t seq, std::u16string text13, uint8_t sum) {
  std::vector<uint8_t> e(32, 0xFF);
  e[0] = seq;
  e[11] = 0x0F;
  e[12] = 0;
  e[13] = sum;
  Put16(&e[26], 0);
  static const int offs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (size_t i = 0; i < 13; ++i) {
    if (i < text13.size()) Put16(&e[offs[i]], text13[i]);
    else if (i == text13.size()) Put16(&e[offs[i]], 0);
  }
  return e;
}

std::vector<TFatEntry> List(std::vector<std::vector<uint8_t>> entries, bool fat32 = false) {
  static TFatVolume unmounted;  // FAT12/16 rules
  static TFatVolume* fat32Volume = [] {
    TBootFields f;
    f.tot32 = kBeforeData + 70000;
    f.fat16 = 0;
    f.fat32 = 600;
    f.rootEnt = 0;
    std::vector<uint8_t> img = MakeBoot(f);
    img.resize(2 * 1024 * 1024);
    static TFatMemorySource src(img);
    auto* v = new TFatVolume;
    v->Mount(&src);
    return v;
  }();
  std::vector<uint8_t> raw;
  for (auto& e : entries) raw.insert(raw.end(), e.begin(), e.end());
  TFatListing l;
  l.Assign(fat32 ? *fat32Volume : unmounted, raw, 7, 0, false);
  std::vector<TFatEntry> out;
  TFatEntry e;
  while (l.Next(e)) out.push_back(e);
  return out;
}

TEST(FatFolderEntries, NamesOfShortLongAndDeletedEntries) {
  SetSystemCodePages(1252, 850);
  auto l = List({
      ShortEntry("README  TXT", 0x20, 5, 10),
      ShortEntry("\xE5" "ONE    VCF", 0x20, 6, 20),
      ShortEntry("\x05" "NGEL   WAB", 0x20, 7, 30),
      LongPart(0x42, u"b\u00FF.wab", Sum("ADDRES~1WAB")),
      LongPart(0x01, u"Address Book ", Sum("ADDRES~1WAB")),
      ShortEntry("ADDRES~1WAB", 0x20, 8, 40),
      LongPart(0xE5, u"Old.vcf", Sum("OLD     VCF")),
      ShortEntry("\xE5" "LD     VCF", 0x20, 9, 50),
      ShortEntry("NOEXT      ", 0x10, 10, 0),
  });
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[0].Name, u"README.TXT");
  EXPECT_EQ(l[0].Attributes, 0x20u);
  EXPECT_EQ(l[1].Name, u"xONE.VCF");
  EXPECT_EQ(l[1].Attributes, 0x20u | faDeleted);
  EXPECT_EQ(l[2].Name, u"\u00E5NGEL.WAB");  // 0x05 stands for a leading 0xE5
  EXPECT_EQ(l[2].Attributes, 0x20u);
  EXPECT_EQ(l[3].Name, u"Address Book b\u00FF.wab");  // U+00FF is a real character
  EXPECT_EQ(l[4].Name, u"Old.vcf");
  EXPECT_EQ(l[4].Attributes, 0x20u | faDeleted);
  EXPECT_EQ(l[5].Name, u"NOEXT");
  EXPECT_EQ(l[5].Cluster, 10);
  EXPECT_EQ(l[5].ParentCluster, 7);
  SetSystemCodePages(0, 0);
}

TEST(FatFolderEntries, LongNamePartsThatDoNotBelongToTheirShortEntryAreDropped) {
  const uint8_t a = Sum("A       TXT"), b = Sum("B       TXT");
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> entries;
    std::u16string name;
  } cases[] = {
      {"orphan part in front of a short-only entry", {LongPart(0x41, u"Secret.vcf", b), ShortEntry("A       TXT", 0x20, 5, 1)}, u"A.TXT"},
      {"whole name, checksum of another entry", {LongPart(0x42, u"f", b), LongPart(0x01, u"Secret.vcf an", b), ShortEntry("A       TXT", 0x20, 5, 1)}, u"A.TXT"},
      {"a part missing from the sequence", {LongPart(0x43, u"x", a), LongPart(0x01, u"Secret.vcf an", a), ShortEntry("A       TXT", 0x20, 5, 1)}, u"A.TXT"},
      {"sequence not ended by part 1", {LongPart(0x42, u"Secret.vcf", a), ShortEntry("A       TXT", 0x20, 5, 1)}, u"A.TXT"},
      {"part numbers out of order", {LongPart(0x42, u"x", a), LongPart(0x02, u"y", a), LongPart(0x01, u"z", a), ShortEntry("A       TXT", 0x20, 5, 1)}, u"A.TXT"},
      {"checksum changes inside the name", {LongPart(0x42, u"x", b), LongPart(0x01, u"Secret.vcf an", a), ShortEntry("A       TXT", 0x20, 5, 1)}, u"A.TXT"},
      {"part number 0", {LongPart(0x40, u"Secret.vcf", a), ShortEntry("A       TXT", 0x20, 5, 1)}, u"A.TXT"},
      {"orphan in front of a whole name", {LongPart(0x41, u"Secret.vcf", b), LongPart(0x41, u"Apple.txt", a), ShortEntry("A       TXT", 0x20, 5, 1)}, u"Apple.txt"},
      // The checksum fixes a deleted entry's lost first byte; here it would be 'a', which no
      // short name starts with.
      {"deleted: parts of another entry", {LongPart(0xE5, u"Secret.vcf", Sum("a       TXT")), ShortEntry("\xE5" "       TXT", 0x20, 5, 1)}, u"x.TXT"},
      {"deleted: parts disagree, the last run counts", {LongPart(0xE5, u"X", b), LongPart(0xE5, u"Apple.txt", a), ShortEntry("\xE5" "       TXT", 0x20, 5, 1)}, u"Apple.txt"},
      {"deleted entry, live whole name", {LongPart(0x41, u"Apple.txt", a), ShortEntry("\xE5" "       TXT", 0x20, 5, 1)}, u"Apple.txt"},
      {"live entry, parts of a deleted name", {LongPart(0xE5, u"Apple.txt", a), ShortEntry("A       TXT", 0x20, 5, 1)}, u"A.TXT"},
  };
  for (const Case& c : cases) {
    auto l = List(c.entries);
    ASSERT_EQ(l.size(), 1u) << c.what;
    EXPECT_EQ(l[0].Name, c.name) << c.what;
  }
}

TEST(FatFolderEntries, AFolderFullOfLongNamePartsNamesItsEntryByTheFirstOnes) {
  // 2 MiB of deleted long-name parts with one checksum (damage, or data read as a folder)
  // before one short entry: the name keeps its first 260 characters, and gathering them stays
  // linear in the folder size.
  const uint8_t sum = Sum("ADDRES~1WAB");
  std::vector<std::vector<uint8_t>> raw(65535, LongPart(0xE5, u"abcdefghijklm", sum));
  raw.front() = LongPart(0xE5, u"FIRST-PIECE-Z", sum);  // read first, so it ends up last
  raw.back() = LongPart(0xE5, u"Address Book ", sum);
  raw.push_back(ShortEntry("\xE5" "DDRES~1WAB", 0x20, 8, 40));
  auto l = List(std::move(raw));
  ASSERT_EQ(l.size(), 1u);
  ASSERT_EQ(l[0].Name.size(), size_t(kMaxPath));
  EXPECT_EQ(l[0].Name.substr(0, 26), u"Address Book abcdefghijklm");
  EXPECT_EQ(l[0].Name.find(u"FIRST"), std::u16string::npos);
}

TEST(FatFolderEntries, EndMarkersAndRecoveredFolders) {
  auto l = List({
      ShortEntry("LIVE    TXT", 0x20, 5, 10),
      std::vector<uint8_t>(32, 0),                       // end marker
      ShortEntry("STALE   TXT", 0x20, 6, 10),            // past it: deleted
      ShortEntry("\0       \0\0\0", 0x10, 0x1234, 0),  // first byte 0, cluster set
  });
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].Attributes & faDeleted, 0u);
  EXPECT_EQ(l[1].Name, u"STALE.TXT");
  EXPECT_NE(l[1].Attributes & faDeleted, 0u);
  EXPECT_EQ(l[2].Name, u"RECOVERED_FOLDER_4660");
}

TEST(FatFolderEntries, HighClusterWordOnlyOnFat32) {
  auto e = ShortEntry("FILE    TXT", 0x20, 0x00030005, 10);
  EXPECT_EQ(List({e})[0].Cluster, 5);
  EXPECT_EQ(List({e}, true)[0].Cluster, 0x30005);
  // Any 32-bit cluster value stays positive.
  auto big = ShortEntry("BIG     TXT", 0x20, 0xFFFFFFFF, 10);
  EXPECT_EQ(List({big}, true)[0].Cluster, int64_t(0xFFFFFFFF));
}

TEST(FatFolderEntries, DatesAndTimes) {
  auto l = List({ShortEntry("A       TXT", 0x20, 5, 1)});
  // 2026-12-21 14:30:16 as 100 ns since 1601.
  uint64_t want = (uint64_t(13442284800) + 14 * 3600 + 30 * 60 + 16) * 10000000ULL;
  FILETIME ft;
  ASSERT_TRUE(FatDateTimeToFileTime(46 << 9 | 12 << 5 | 21, 14 << 11 | 30 << 5 | 8, ft));
  EXPECT_EQ((uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime), want);
  EXPECT_EQ(l[0].LastWriteTime.dwLowDateTime, ft.dwLowDateTime);
  EXPECT_EQ(l[0].LastAccessTime.dwHighDateTime, ft.dwHighDateTime);
  struct Case {
    uint16_t date, time;
  } bad[] = {{0, 0}, {1 << 5 | 0, 0}, {13 << 5 | 1, 0}, {2 << 5 | 30, 0}, {1 << 5 | 1, 24 << 11}, {1 << 5 | 1, 30}};
  for (const Case& c : bad) {
    EXPECT_FALSE(FatDateTimeToFileTime(c.date, c.time, ft));
    EXPECT_EQ(ft.dwLowDateTime | ft.dwHighDateTime, 0u);
  }
  // 29 February of a leap year converts.
  EXPECT_TRUE(FatDateTimeToFileTime(uint16_t((2024 - 1980) << 9 | 2 << 5 | 29), 0, ft));
}

}  // namespace
