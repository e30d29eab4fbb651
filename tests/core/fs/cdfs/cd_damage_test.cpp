// Damaged discs: broken volume descriptors, directory records and path tables, folders that
// point back at their ancestors and paths too long to name. Each reads what is sound, refuses
// the rest and stays clean under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>

#include "core/base/bytes.h"
#include "core/base/lng.h"
#include "core/fs/cdfs/cdfs.h"
#include "core/fs/cdfs/iso9660.h"
#include "core/platform/codepage.h"
#include "fuzz/support/cd_input.h"
#include "tests/support/iso_fixtures.h"

namespace {

// Every offset in these tests is a sector number times this, so the images, grow.bin included,
// must hold plain 2048-byte sectors without raw headers.
constexpr size_t kSector = 2048;

// A copy of joliet.iso to damage, with the places of its Joliet records.
class TDiscBytes {
 public:
  // The whole image is held in memory, so damage touches this copy and the shared fixture stays as
  // it was for the next case.
  explicit TDiscBytes(const std::string& Image) : Bytes(ReadHostFile(Image)) {}
  uint32_t U32(size_t At) const { return LoadU32LE(Bytes.data() + At); }
  // Low byte first: 0x2000000 is stored as 00 00 00 02. ISO 9660 keeps the fields changed here
  // twice, little-endian and then big-endian, and only the little-endian half is rewritten.
  void SetU32(size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) Bytes[At + size_t(i)] = uint8_t(V >> (8 * i));
  }
  // The Joliet descriptor is sector 17 of these discs.
  static constexpr size_t kSvd = 17 * kSector;
  // The root's directory record starts at byte 156 of a descriptor and its extent 2 bytes further,
  // hence 158.
  uint32_t JolietRoot() const { return U32(kSvd + 158); }
  // The byte offset of the record named Name (Joliet) in the folder at Sector; 0 when none.
  size_t Record(uint32_t Sector, std::u16string_view Name) const {
    // A folder begins with its own "." record, whose data length at byte 10 is the size of the
    // folder. A test that changes that field also changes how far this search goes.
    const size_t start = size_t(Sector) * kSector, size = U32(start + 10);
    for (size_t at = start; at < start + size;) {
      const uint8_t len = Bytes[at];
      // Records do not cross sectors, so a zero length means padding up to the next one: from
      // offset 2100 the search goes on at 4096.
      if (len == 0) {
        at = (at / kSector + 1) * kSector;
        continue;
      }
      std::u16string n;
      // Byte 32 is the name's length in bytes and the name is big-endian UCS-2. The "." and ".."
      // records have one-byte names, which fail i + 1 < 1 and come out empty.
      for (size_t i = 0; i + 1 < Bytes[at + 32]; i += 2) n.push_back(char16_t(Bytes[at + 33 + i] << 8 | Bytes[at + 34 + i]));
      // The version suffix is cut, so "README;1" matches "README"; with no semicolon find gives
      // npos and the whole name is compared.
      if (n.substr(0, n.find(u';')) == Name) return at;
      at += len;
    }
    return 0;
  }
  uint32_t Extent(size_t Record) const { return U32(Record + 2); }
  std::string Write(const std::string& Name) const {
    const std::string path = std::string(RL_TEST_TMP) + "/damaged_" + Name + ".iso";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the caller mounts it.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
    return path;
  }
  std::vector<uint8_t> Bytes;
};

// What both passes of Mount found: UseJoliet and Folders come from the reader of track 1 alone,
// Paths from the reader of the whole disc.
struct TSeen {
  std::vector<std::u16string> Paths;  // merged tree
  bool UseJoliet = false;
  int32_t Folders = 0;
  bool Has(std::u16string_view P) const { return std::find(Paths.begin(), Paths.end(), P) != Paths.end(); }
};

// Walks the image twice, first as a single ISO 9660 track with all file data read, then as a
// merged disc whose paths are collected. An image that gives no drive returns the empty TSeen.
TSeen Mount(const std::string& Image) {
  TSeen seen;
  TEmulatedDisc disc(Image);
  if (disc.Drive() == nullptr) return seen;
  {
    TISO9660 iso(disc.Drive(), 1);
    iso.EnableUnerase();
    seen.UseJoliet = iso.UseJoliet();
    seen.Folders = iso.GetFoldersCount();
    // Nothing is checked here: reading the contents is what makes damaged extents and sizes reach
    // the read code under the sanitizers.
    for (const TWalkedEntry& e : WalkReader(iso, iso.Root_Inode, 12)) ReadThrough(iso, e.Data);
  }
  // Track -1 is the value that the track choice list gives to "All".
  Tcdfs whole(disc.Drive(), -1, true);
  whole.InitVolume();
  whole.EnableUnerase();
  for (const TWalkedEntry& e : WalkReader(whole, whole.Root_Inode, 40)) seen.Paths.push_back(e.Path);
  return seen;
}

class CdDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    FillMessageTable();
    dir = IsoFixtures();
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on dir.
    ASSERT_FALSE(dir.empty()) << "the ISO fixtures could not be made";
  }
  std::string dir;
};

TEST_F(CdDamage, BrokenStructuresTable) {
  // One kind of damage: Damage changes a fresh copy of joliet.iso and Expect judges what Mount
  // still found in it.
  struct TCase {
    const char* Name;
    std::function<void(TDiscBytes&)> Damage;
    std::function<void(const TSeen&)> Expect;
  };
  const std::vector<TCase> cases = {
      {"sound",
       [](TDiscBytes&) {},
       [](const TSeen& S) {
         EXPECT_TRUE(S.UseJoliet);
         EXPECT_TRUE(S.Has(u"\\BOOKS\\contacts.wab"));
         EXPECT_TRUE(S.Has(u"\\Deep\\Er\\Nested\\leaf.txt"));
       }},
      {"record shorter than 34 bytes",
       [](TDiscBytes& D) { D.Bytes[D.Record(D.JolietRoot(), u"README")] = 20; },
       [](const TSeen& S) {
         // The rest of the root's only sector is skipped; what came before it stays.
         EXPECT_TRUE(S.Has(u"\\BOOKS"));
         EXPECT_FALSE(S.Has(u"\\README"));
         EXPECT_FALSE(S.Has(u"\\empty.txt"));
       }},
      {"record running past its folder",
       [](TDiscBytes& D) {
         // The root's size, as its "." record gives it, ends inside the last record.
         const size_t root = size_t(D.JolietRoot()) * kSector;
         // The folder now ends 10 bytes into the last record: if that record lies 600 bytes into
         // the root, the size becomes 610.
         D.SetU32(root + 10, uint32_t(D.Record(D.JolietRoot(), u"empty.txt") - root + 10));
       },
       [](const TSeen& S) {
         EXPECT_TRUE(S.Has(u"\\README"));
         EXPECT_FALSE(S.Has(u"\\empty.txt"));
       }},
      {"identifier longer than its record",
       [](TDiscBytes& D) { D.Bytes[D.Record(D.JolietRoot(), u"README") + 32] = 200; },
       [](const TSeen& S) {
         EXPECT_TRUE(S.Has(u"\\MANY"));
         EXPECT_FALSE(S.Has(u"\\README"));
       }},
      {"folder whose '.' gives size 0",
       [](TDiscBytes& D) { D.SetU32(size_t(D.Extent(D.Record(D.JolietRoot(), u"BOOKS"))) * kSector + 10, 0); },
       [](const TSeen& S) {
         // The record in the root is untouched, so BOOKS is still listed; only the size inside its
         // own folder is 0, and that empties it.
         EXPECT_TRUE(S.Has(u"\\BOOKS"));
         EXPECT_FALSE(S.Has(u"\\BOOKS\\ada.vcf"));
         EXPECT_TRUE(S.Has(u"\\README"));
       }},
      {"folder above 20 MiB",
       [](TDiscBytes& D) { D.SetU32(size_t(D.Extent(D.Record(D.JolietRoot(), u"MANY"))) * kSector + 10, 0x2000000); },
       [](const TSeen& S) {
         // 0x2000000 is 32 MiB, over the limit in the case's name. The folder keeps its entry in
         // the root but its contents are refused.
         EXPECT_TRUE(S.Has(u"\\MANY"));
         EXPECT_FALSE(S.Has(u"\\MANY\\entry_number_01_with_a_long_name.txt"));
         EXPECT_TRUE(S.Has(u"\\BOOKS\\ada.vcf"));
       }},
      {"path table of 2 GiB",
       [](TDiscBytes& D) { D.SetU32(TDiscBytes::kSvd + 132, 0x7FFFFFFF); },
       [](const TSeen& S) {
         // The folder count depends on the path table, while the walk follows directory records
         // and so still reaches ada.vcf.
         EXPECT_EQ(S.Folders, 0);
         EXPECT_TRUE(S.Has(u"\\BOOKS\\ada.vcf"));
       }},
      {"path table larger than the track",
       [](TDiscBytes& D) { D.SetU32(TDiscBytes::kSvd + 132, uint32_t(D.Bytes.size() + kSector)); },
       [](const TSeen& S) { EXPECT_EQ(S.Folders, 0); }},
      {"terminator before the Joliet descriptor",
       [](TDiscBytes& D) { D.Bytes[TDiscBytes::kSvd] = 255; },
       [](const TSeen& S) {
         // Type 255 ends the descriptor set, so the search stops ahead of the Joliet one and the
         // primary tree's upper-case names are used.
         EXPECT_FALSE(S.UseJoliet);
         EXPECT_TRUE(S.Has(u"\\BOOKS\\CONTACTS.WAB"));
       }},
      {"root beyond the disc",
       [](TDiscBytes& D) {
         // Both the Joliet root and the primary one in sector 16 are moved. Sector 0x00FFFFFF lies
         // at about 32 GiB, far past the end of the image.
         D.SetU32(TDiscBytes::kSvd + 158, 0x00FFFFFF);
         D.SetU32(16 * kSector + 158, 0x00FFFFF0);
       },
       [](const TSeen& S) { EXPECT_TRUE(S.Paths.empty()); }},
      {"root at a sector beyond 32 bits of bytes",
       [](TDiscBytes& D) { D.SetU32(TDiscBytes::kSvd + 158, 0xFFFFFFFF); },
       [](const TSeen& S) { EXPECT_TRUE(S.Paths.empty()); }},
      {"folder pointing at the root",
       [](TDiscBytes& D) {
         const uint32_t deep = D.Extent(D.Record(D.JolietRoot(), u"Deep"));
         // Only the extent in Deep's record for Er changes, so Er remains listed while opening it
         // leads back to the root.
         D.SetU32(D.Record(deep, u"Er") + 2, D.JolietRoot());
       },
       [](const TSeen& S) {
         // The walk stops where the folder would list the root again.
         EXPECT_TRUE(S.Has(u"\\Deep\\Er"));
         EXPECT_FALSE(S.Has(u"\\Deep\\Er\\BOOKS"));
         EXPECT_TRUE(S.Has(u"\\BOOKS\\ada.vcf"));
       }},
      {"folder pointing at itself",
       [](TDiscBytes& D) {
         const uint32_t deep = D.Extent(D.Record(D.JolietRoot(), u"Deep"));
         D.SetU32(D.Record(deep, u"Er") + 2, deep);
       },
       [](const TSeen& S) {
         EXPECT_TRUE(S.Has(u"\\Deep\\Er"));
         // Er now leads to Deep, the folder that holds it; without a check on ancestors the walk
         // would go on to Er\\Er\\Er and so forth.
         EXPECT_FALSE(S.Has(u"\\Deep\\Er\\Er"));
       }},
      {"file sized 4 GiB at the disc's end",
       [](TDiscBytes& D) {
         const size_t r = D.Record(D.JolietRoot(), u"README");
         D.SetU32(r + 10, 0xFFFFFFFF);
         // The file starts in the last sector, so nearly all of its claimed 4 GiB lies past the
         // end. Mount's first pass tries to read it; the check is only that it stays listed.
         D.SetU32(r + 2, uint32_t(D.Bytes.size() / kSector - 1));
       },
       [](const TSeen& S) { EXPECT_TRUE(S.Has(u"\\README")); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDiscBytes disc(dir + "/joliet.iso");
    // Proves that sector 17 holds the supplementary descriptor (type 2) before any case writes to
    // offsets within it.
    ASSERT_EQ(disc.Bytes[TDiscBytes::kSvd], 2);
    c.Damage(disc);
    std::string file = c.Name;
    // Case names become file names: "folder above 20 MiB" gives "folder_above_20_MiB". The cast is
    // needed because isalnum is undefined for negative char values.
    std::replace_if(file.begin(), file.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    c.Expect(Mount(disc.Write(file)));
  }
}

TEST_F(CdDamage, RecordTimesTakeTheirZoneIntoAccount) {
  auto readmeTime = [](const std::string& Image) {
    TEmulatedDisc disc(Image);
    TISO9660 iso(disc.Drive(), 1);
    iso.EnableUnerase();
    TNTFS_FIND_DATA fd;
    EXPECT_TRUE(iso.FileNameToInode(u"\\README", fd, nullptr, true));
    // File times count 100 ns ticks in two 32-bit halves. The high half is widened before the
    // shift, or its bits would be lost, and the signed result suits the subtraction below.
    return int64_t(uint64_t(fd.ftLastWriteTime.dwHighDateTime) << 32 | fd.ftLastWriteTime.dwLowDateTime);
  };
  TDiscBytes disc(dir + "/joliet.iso");
  const size_t record = disc.Record(disc.JolietRoot(), u"README");
  // The recording date starts at byte 18 of a record and its seventh byte is the zone, in quarter
  // hours east of UTC.
  ASSERT_EQ(disc.Bytes[record + 24], 0) << "made in UTC";
  const int64_t utc = readmeTime(disc.Write("zone_utc"));
  disc.Bytes[record + 24] = 8;  // recorded at UTC+2
  // 8 quarter hours are 2 hours: 12:00 recorded at UTC+2 is 10:00 UTC, so the time drops by 7200
  // s, or 72,000,000,000 ticks.
  EXPECT_EQ(readmeTime(disc.Write("zone_plus2")), utc - 2 * 3600 * 10000000ll);
  // -20 quarter hours are -5 hours; the byte stored is 236.
  disc.Bytes[record + 24] = uint8_t(int8_t(-20));  // UTC-5
  EXPECT_EQ(readmeTime(disc.Write("zone_minus5")), utc + 5 * 3600 * 10000000ll);
  // 100 quarter hours would be 25 hours, more than any zone is off UTC.
  disc.Bytes[record + 24] = 100;  // no such zone: taken as recorded
  EXPECT_EQ(readmeTime(disc.Write("zone_bad")), utc);
}

TEST_F(CdDamage, ALaterTrackThatDoesNotMountLeavesEarlierFilesLive) {
  // The second session's descriptors are there but name an empty root: only track 1 mounts.
  TDiscBytes disc(dir + "/grow.bin");
  auto text = [](const std::string& Path) {
    const std::vector<uint8_t> b = ReadHostFile(Path);
    return std::string(b.begin(), b.end());
  };
  // The sidecar gives, as decimal text, the sector where the second session starts; its
  // descriptors follow 16 and 17 sectors later.
  const size_t nwa = std::stoul(text(dir + "/grow.nwa"));
  for (size_t d : {nwa + 16, nwa + 17}) {
    ASSERT_EQ(disc.Bytes[d * kSector + 1], 'C');
    // Offset 166 is the root record's data length (156 + 10). The descriptors stay readable, and
    // only the root they name is empty.
    disc.SetU32(d * kSector + 166, 0);
  }
  const std::string bin = disc.Write("grow_second_unmounted");
  const std::string cue = bin + ".cue";
  std::string sheet = text(dir + "/grow.cue");
  // The sheet must name the damaged copy. The bare file name is enough because the sheet is
  // written beside it.
  sheet.replace(sheet.find("grow.bin"), 8, bin.substr(bin.rfind('/') + 1));
  std::ofstream(cue) << sheet;
  TEmulatedDisc emulated(cue);
  ASSERT_NE(emulated.Drive(), nullptr);
  Tcdfs whole(emulated.Drive(), -1, true);
  whole.InitVolume();
  whole.EnableUnerase();
  EXPECT_EQ(whole.Tree()->LastFileSystemTrack(), 1);
  const std::vector<TWalkedEntry> walked = WalkReader(whole, whole.Root_Inode);
  EXPECT_EQ(walked.size(), 4u);  // BOOKS, kept.vcf, changed.txt, removed.vcf of the first session
  // Had the failed session counted as the newest state of the disc, the first session's files
  // could show up as deleted.
  for (const TWalkedEntry& e : walked) EXPECT_EQ(e.Data.dwFileAttributes & faDeleted, 0u) << WideToUtf8(e.Path);
}

TEST_F(CdDamage, PathsPastTwoHundredSixtyCharactersAreNotWalked) {
  const TSeen seen = Mount(dir + "/deep.iso");
  const std::u16string a(90, u'a'), b(90, u'b'), c(90, u'c');
  // This path has 182 characters. Adding the third folder makes 273, which is past the limit but
  // still listed; leaf.txt would make 282 and needs that folder to be opened.
  EXPECT_TRUE(seen.Has(u"\\" + a + u"\\" + b));
  EXPECT_TRUE(seen.Has(u"\\" + a + u"\\" + b + u"\\" + c));  // listed by its parent
  EXPECT_FALSE(seen.Has(u"\\" + a + u"\\" + b + u"\\" + c + u"\\leaf.txt"));
}

TEST_F(CdDamage, FuzzTargetOverSeedsFromTheFixtures) {
  // A fixed seed and plain remainders instead of library distributions give the same inputs on
  // each run, so a failure can be repeated.
  std::mt19937_64 rng(26);
  for (const char* image : {"joliet.iso", "level1.iso", "joliet-long.iso"}) {
    std::vector<uint8_t> seed = ReadHostFile(dir + "/" + image);
    // At most 64 sectors are kept to make the rounds quick. The damage below writes up to sector
    // 47, so an image must have at least 96 KiB.
    seed.resize(std::min<size_t>(seed.size(), 128 * 1024));
    RunCdFuzzInput(seed.data(), seed.size());
    for (int round = 0; round < 60; ++round) {
      std::vector<uint8_t> input = seed;
      // Descriptors, path tables and folders lie in the first 48 sectors.
      for (int i = 0, n = 1 + int(rng() % 24); i < n; ++i)
        input[16 * kSector + rng() % (32 * kSector)] = uint8_t(rng());
      // About one input in eight is also cut short, possibly to nothing, to cover structures that
      // end in the middle.
      if (rng() % 8 == 0) input.resize(rng() % input.size());
      RunCdFuzzInput(input.data(), input.size());
    }
  }
}

}  // namespace
