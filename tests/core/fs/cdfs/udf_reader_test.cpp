// The UDF reader over discs made by genisoimage -udf and mkudffs (udfinfo and 7-Zip are the
// oracles), over patched copies of them, and the lost-entry scan behind "Deleted Files".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/lng.h"
#include "core/base/numbers.h"
#include "core/engine/power_search.h"
#include "core/fs/cdfs/cdfs.h"
#include "core/fs/cdfs/udf.h"
#include "core/platform/codepage.h"
#include "fuzz/support/cd_input.h"
#include "tests/support/iso_fixtures.h"

namespace {

std::string HostText(const std::string& Path) {
  const std::vector<uint8_t> b = ReadHostFile(Path);
  return std::string(b.begin(), b.end());
}

// The number after Key= on the line that ends with Suffix (udfinfo's "start=257, ... type=PSPACE").
int64_t UdfinfoNumber(const std::string& Text, const std::string& Key, const std::string& Suffix) {
  std::istringstream in(Text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(Key + "=", 0) != 0) continue;
    // With an empty Suffix the first line that starts with Key= is taken.
    if (!Suffix.empty() && (line.size() < Suffix.size() || line.compare(line.size() - Suffix.size(), Suffix.size(), Suffix) != 0))
      continue;
    // stoll stops at the comma, so "start=257, ..." gives 257.
    return std::stoll(line.substr(Key.size() + 1));
  }
  // A missing key gives -1, which a caller testing for a positive number reads as absent.
  return -1;
}

// A UDF reader on track 1 of an emulated drive playing Image.
class TUdfRig {
 public:
  // Leaves Udf null when there is no drive, and does not check that the volume mounted, because
  // some tests need a disc that does not mount. The progress callback is handed over before
  // InitVolume, so it is in place before any scan.
  explicit TUdfRig(const std::string& Image, TExternalProgress Progress = nullptr) : Disc(Image) {
    if (Disc.Drive() == nullptr) return;
    Udf = std::make_unique<TUDF>(Disc.Drive(), 1);
    Udf->SetVolumeParams(0, std::move(Progress));
    Udf->InitVolume();
    Udf->EnableUnerase();
  }
  // The reader goes before the disc and its drive; the order of the members below gives the same
  // result.
  ~TUdfRig() { Udf.reset(); }
  // Names of a folder's entries in listing order (the first is "..").
  std::vector<std::u16string> Names(std::u16string_view Path) {
    std::vector<std::u16string> out;
    TNTFS_FIND_DATA fd;
    const THandle h = Udf->FindFirst(Path, fd);
    if (IsNoHandle(h)) return out;
    // FindFirst has already filled fd with the first entry, so it is stored before FindNext is
    // asked.
    do out.push_back(FindDataName(fd));
    while (Udf->FindNext(h, fd));
    Udf->FindClose(h);
    return out;
  }
  std::vector<TNTFS_FIND_DATA> Entries(std::u16string_view Path) {
    std::vector<TNTFS_FIND_DATA> out;
    TNTFS_FIND_DATA fd;
    const THandle h = Udf->FindFirst(Path, fd);
    if (IsNoHandle(h)) return out;
    // Starting with FindNext drops the entry that FindFirst returned, which is "..".
    while (Udf->FindNext(h, fd))
      if (!IsDotEntry(fd)) out.push_back(fd);
    Udf->FindClose(h);
    return out;
  }
  // Looks the name up by exact, case-sensitive comparison. A missing name is recorded as a failure
  // and a blank entry is returned, so the test runs on.
  TNTFS_FIND_DATA Entry(std::u16string_view Folder, std::u16string_view Name) {
    for (const TNTFS_FIND_DATA& e : Entries(Folder))
      if (FindDataName(e) == Name) return e;
    ADD_FAILURE() << "no " << WideToUtf8(Name);
    return TNTFS_FIND_DATA{};
  }

  TEmulatedDisc Disc;
  std::unique_ptr<TUDF> Udf;
};

// Unlike the ISO tests, which fail without their fixtures, these are skipped when the images could
// not be made.
class UdfReader : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = UdfFixtures();
    if (dir.empty()) GTEST_SKIP() << "the UDF fixtures were not made (genisoimage, mkudffs, 7zz)";
    RegisterAddressBookFileTypes();
    FillMessageTable();  // the scan's progress texts
  }
  std::string dir;
};

// Covers the UDF helpers that need no disc: tag check, CRC, name decoding and time conversion.
TEST(UdfSupport, TagChecksumCrcNamesAndTimes) {
  const char* check = "123456789";
  // 0x31C3 is the well-known check value of this CRC (polynomial 0x1021, start value 0) over the
  // digits 1 to 9.
  EXPECT_EQ(CrcCcittUpdate(0, reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);

  uint8_t tag[32] = {0x01, 0x01, 0x02, 0x00};
  for (int i = 0; i < 16; ++i) tag[i + 16] = uint8_t(i * 7);
  EXPECT_FALSE(UdfTagCrcValid(tag, 32));  // CRC and its length both 0
  const uint16_t crc = CrcCcittUpdate(0, tag + 16, 16);
  // The CRC covers the 16 bytes after the tag and is stored with its length in bytes 8 to 10. The
  // checksum has to be worked out afterwards, because it adds up those bytes too.
  tag[8] = uint8_t(crc), tag[9] = uint8_t(crc >> 8), tag[10] = 16;
  uint8_t sum = 0;
  // Byte 4 holds the checksum itself and counts as 0 in the sum.
  for (int i = 0; i < 16; ++i) sum = uint8_t(sum + (i == 4 ? 0 : tag[i]));
  tag[4] = sum;
  EXPECT_TRUE(UdfTagChecksumValid(tag));
  EXPECT_TRUE(UdfTagCrcValid(tag, 32));
  EXPECT_FALSE(UdfTagCrcValid(tag, 24));  // a shorter buffer is checked over what it holds
  // One flipped bit in the covered bytes has to break the CRC. The two calls after it give a
  // buffer shorter than the 16-byte tag and no buffer at all.
  tag[20] ^= 1;
  EXPECT_FALSE(UdfTagCrcValid(tag, 32));
  EXPECT_FALSE(UdfTagCrcValid(tag, 15));
  EXPECT_FALSE(UdfTagCrcValid(nullptr, 32));

  struct TName {
    std::vector<uint8_t> Bytes;
    int32_t Count;
    std::u16string Name;
  };
  // The first byte gives the width of a character: 8 for one byte, 16 for two with the high byte
  // first. A zero byte ends the name, so 'a', 0, 'b' gives one character. An unknown width gives
  // -1, while empty input gives 0; both leave the name empty.
  const std::vector<TName> names = {
      {{16, 0x00, 0x41, 0x00, 0x42}, 2, u"AB"},
      {{8, 'a', '.', 'v', 'c', 'f'}, 5, u"a.vcf"},
      {{8, 'a', 0, 'b'}, 1, u"a"},
      {{16, 0x04, 0x10, 0x41}, 2, u"\u0410\u4100"},  // a lone last byte is a high half
      {{9, 'a', 'b'}, -1, u""},
      {{}, 0, u""},
  };
  for (const TName& n : names) {
    std::u16string out;
    EXPECT_EQ(DecodeOstaCs0(n.Bytes.size(), n.Bytes.data(), out), n.Count);
    EXPECT_EQ(out, n.Name);
  }

  // 2024-05-06 07:08:09.123 (12 centiseconds, 3 hundreds of microseconds, 7 microseconds).
  const uint8_t t[12] = {0x00, 0x10, 0xE8, 0x07, 5, 6, 7, 8, 9, 12, 34, 7};
  FILETIME expected;
  // The arguments run from milliseconds through day, year since 1900 (124 for 2024) and month to
  // the time of day. 12 centiseconds are 120 ms and 34 hundreds of microseconds are 3.4 ms, which
  // makes 123 whole milliseconds; the rest is dropped.
  ASSERT_TRUE(EncodeFileTime(123, 6, 124, 5, 7, 8, 9, expected));
  const FILETIME got = UdfTimeToFileTime(t);
  EXPECT_EQ(got.dwLowDateTime, expected.dwLowDateTime);
  EXPECT_EQ(got.dwHighDateTime, expected.dwHighDateTime);
  // Month 13 and day 40 do not make a date, so the result is a zero time.
  const uint8_t bad[12] = {0, 0, 0xE8, 0x07, 13, 40};
  EXPECT_EQ(UdfTimeToFileTime(bad).dwHighDateTime, 0u);
}

// Checks the order of the two mappings: the VAT first, then the metadata map on its result. No
// drive is needed, since both tables are filled in by hand.
TEST(UdfSupport, TranslateBlockThroughTheVatAndTheMetadataMap) {
  TUDF udf(nullptr, 1);
  udf.VAT = {1, 5, 500};
  // Each pair is a length and a start: blocks 0 to 3 lie at 1000 to 1003, and blocks 4 and 5 at
  // 2000 and 2001. VAT entry 1 holds 5, which becomes 2000 + (5 - 4) = 2001.
  udf.MetadataPartition = {{4, 1000}, {2, 2000}};
  struct TCase {
    bool UseVat;
    int64_t In, Out;
  };
  const std::vector<TCase> cases = {
      {true, 0, 1001},   // 1: inside the first extent (4 blocks)
      {true, 1, 2001},   // 5: inside the second, which starts at 4
      {true, 2, 500},    // 500: past both extents, unchanged
      {true, 3, 1003},   // at or beyond VAT_count: used unchanged, then mapped
      {false, 1, 1001},  // the metadata map only
      {false, 6, 6},
      {true, 7, 7},
  };
  for (const TCase& c : cases) EXPECT_EQ(udf.TranslateBlock(c.UseVat, c.In), c.Out) << c.In;
}

TEST_F(UdfReader, EachDiscMountsWithThePartitionStartUdfinfoGives) {
  for (const char* name : {"hybrid", "vat", "bdr250", "spar"}) {
    SCOPED_TRACE(name);
    const std::string info = HostText(dir + "/" + name + ".udfinfo");
    const std::string image = dir + "/" + name + (std::string(name) == "hybrid" ? ".iso" : ".img");
    TUdfRig rig(image);
    ASSERT_TRUE(rig.Udf);
    EXPECT_TRUE(rig.Udf->ValidDrive);
    EXPECT_EQ(rig.Udf->PartitionLBA, UdfinfoNumber(info, "start", "type=PSPACE"));
    // A VAT is loaded exactly when udfinfo reports a positive vatblock; without that line the
    // number is -1 and the reader's VAT has to be empty.
    EXPECT_EQ(!rig.Udf->VAT.empty(), UdfinfoNumber(info, "vatblock", "") > 0);
    const std::vector<std::u16string> root = rig.Names(u"\\");
    // Fatal, because the next checks index the first two names.
    ASSERT_GE(root.size(), 2u);
    EXPECT_EQ(root[0], u"..");
    EXPECT_EQ(root[1], u"Deleted Files");
    // A disc without orphans: "Deleted Files" lists only "..".
    EXPECT_EQ(rig.Names(u"\\Deleted Files"), std::vector<std::u16string>{u".."});
    EXPECT_EQ(rig.Udf->OpenListings(), 0u);
  }
}

// "Path = ", "Folder = " and "Size = " of every item of 7zz l -slt after the archive's own block.
std::map<std::string, std::pair<bool, int64_t>> SevenZipListing(const std::string& Slt) {
  std::map<std::string, std::pair<bool, int64_t>> out;
  // The text before the dashes describes the archive itself, and its own "Path = " line would
  // otherwise become an entry.
  std::istringstream in(Slt.substr(Slt.find("----------")));
  std::string line, path;
  while (std::getline(in, line)) {
    // 7-Zip prints the path before the other properties, so Folder and Size lines belong to the
    // path read last.
    if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
    if (line.rfind("Folder = ", 0) == 0) out[path].first = line.substr(9) == "+";
    // "Size = " is 7 characters long; a line without a value, which stoll could not convert,
    // leaves the size at 0.
    if (line.rfind("Size = ", 0) == 0 && line.size() > 7) out[path].second = std::stoll(line.substr(7));
  }
  return out;
}

TEST_F(UdfReader, ListingAndBytesEqualSevenZip) {
  TUdfRig rig(dir + "/hybrid.iso");
  ASSERT_TRUE(rig.Udf && rig.Udf->ValidDrive);
  std::map<std::string, std::pair<bool, int64_t>> ours;
  for (const TWalkedEntry& e : WalkReader(*rig.Udf, rig.Udf->Root_Inode, 8)) {
    std::string path = WideToUtf8(e.Path.substr(1));
    // "Deleted Files" is a folder the reader adds, so 7-Zip does not list it.
    if (path.rfind("Deleted Files", 0) == 0) continue;
    std::replace(path.begin(), path.end(), '\\', '/');
    // Folder sizes are set to 0 to match the parsed listing, leaving only file sizes to compare.
    ours[path] = {e.Folder(), e.Folder() ? 0 : e.Data.FileSize};
    if (!e.Folder()) {
      // 2048 is exactly one sector and 5000 is no multiple of it; both runs have to give the same
      // bytes.
      EXPECT_EQ(ReadThrough(*rig.Udf, e.Data, 2048), ReadHostFile(dir + "/hybrid.x/" + path)) << path;
      EXPECT_EQ(ReadThrough(*rig.Udf, e.Data, 5000), ReadHostFile(dir + "/hybrid.x/" + path)) << path;
    }
  }
  EXPECT_EQ(ours, SevenZipListing(HostText(dir + "/hybrid.7z.slt")));
  EXPECT_EQ(rig.Udf->OpenFileCount(), 0u);
}

// Unlike the ISO reader, this one serves reads of any length from any position.
TEST_F(UdfReader, SeeksAndUnalignedReads) {
  TUdfRig rig(dir + "/hybrid.iso");
  const TNTFS_FIND_DATA wab = rig.Entry(u"\\BOOKS", u"contacts.wab");
  const std::vector<uint8_t> bytes = ReadHostFile(dir + "/src/BOOKS/contacts.wab");
  THandle h = rig.Udf->ResetFileEx(wab, 0);
  ASSERT_FALSE(IsNoHandle(h));
  EXPECT_EQ(rig.Udf->GetFileSize(h), 9000);
  EXPECT_EQ(rig.Udf->Seek(h, -10, kSeekFromEnd), 8990);
  EXPECT_EQ(rig.Udf->Seek(h, 3000, kSeekFromBeginning), 3000);
  std::vector<uint8_t> buf(1500);
  // Bytes 3000 to 4499 lie on both sides of the sector boundary at 4096.
  ASSERT_EQ(rig.Udf->BlockRead(h, buf.data(), 1500), 1500);  // crosses a sector boundary
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes.begin() + 3000));
  // Moving by 0 from the current position reports it: 3000 + 1500 = 4500.
  EXPECT_EQ(rig.Udf->Seek(h, 0, kSeekFromCurrent), 4500);
  // Seeking beyond the 9000 bytes is allowed and keeps the position; Eof is then true and a read
  // gives 0 bytes.
  EXPECT_EQ(rig.Udf->Seek(h, 100, kSeekFromEnd), 9100);
  EXPECT_TRUE(rig.Udf->Eof(h));
  EXPECT_EQ(rig.Udf->BlockRead(h, buf.data(), 1500), 0);
  // 3 is not one of the three origins, so the seek is refused with -1.
  EXPECT_EQ(rig.Udf->Seek(h, 0, 3), -1);
  EXPECT_TRUE(rig.Udf->CloseFile(h));
  // Closing the same handle variable again reports false.
  EXPECT_FALSE(rig.Udf->CloseFile(h));
}

// The file's bytes lie inside its File Entry and not in blocks of their own, yet size, seek, read
// and Eof have to behave as for any other file.
TEST_F(UdfReader, DataEmbeddedInTheFileEntry) {
  TUdfRig rig(dir + "/embedded.iso");
  const TNTFS_FIND_DATA card = rig.Entry(u"\\", u"card.vcf");
  const std::vector<uint8_t> bytes = ReadHostFile(dir + "/src/card.vcf");
  EXPECT_EQ(card.FileSize, int64_t(bytes.size()));
  EXPECT_EQ(ReadThrough(*rig.Udf, card, 2048), bytes);
  THandle h = rig.Udf->ResetFileEx(card, 0);
  ASSERT_FALSE(IsNoHandle(h));
  EXPECT_FALSE(rig.Udf->Eof(h));
  EXPECT_EQ(rig.Udf->Seek(h, -10, kSeekFromEnd), int64_t(bytes.size()) - 10);
  char tail[16] = {};
  // The buffer takes 16 bytes, but only the 10 left after the seek are returned.
  ASSERT_EQ(rig.Udf->BlockRead(h, tail, sizeof tail), 10);  // from the pointer, not the start
  EXPECT_EQ(std::memcmp(tail, bytes.data() + bytes.size() - 10, 10), 0);
  EXPECT_TRUE(rig.Udf->Eof(h));
  EXPECT_TRUE(rig.Udf->CloseFile(h));
}

// Goes through the reader of the whole disc instead of TUDF directly: recovered and ordinary files
// have to resolve by path in the same tree.
TEST_F(UdfReader, TheWholeDiscTreeShowsTheOrphan) {
  TEmulatedDisc disc(dir + "/orphan.iso");
  ASSERT_NE(disc.Drive(), nullptr);
  Tcdfs whole(disc.Drive(), -1, true);
  ASSERT_TRUE(whole.InitVolume());
  whole.SetVolumeParams(0, nullptr);
  whole.EnableUnerase();
  TNTFS_FIND_DATA lost;
  // No listing of "Deleted Files" comes first, so the path has to resolve without one.
  ASSERT_TRUE(whole.FileNameToInode(u"\\Deleted Files\\File_0-.vcf", lost, nullptr, true));
  EXPECT_EQ(ReadThrough(whole, lost), ReadHostFile(dir + "/src/card.vcf"));
  TNTFS_FIND_DATA wab;
  ASSERT_TRUE(whole.FileNameToInode(u"\\BOOKS\\contacts.wab", wab, nullptr, true));
  EXPECT_EQ(ReadThrough(whole, wab), ReadHostFile(dir + "/src/BOOKS/contacts.wab"));
}

TEST_F(UdfReader, TheOrphanIsListedInDeletedFilesWithTheCardsBytes) {
  TUdfRig rig(dir + "/orphan.iso");
  ASSERT_TRUE(rig.Udf && rig.Udf->ValidDrive);
  const std::vector<std::u16string> root = rig.Names(u"\\");
  EXPECT_EQ(std::count(root.begin(), root.end(), u"card.vcf"), 0);
  const std::vector<TNTFS_FIND_DATA> lost = rig.Entries(u"\\Deleted Files");
  // Exactly one entry: files still reachable from the root must not turn up as lost.
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(FindDataName(lost[0]), u"File_0-.vcf");
  EXPECT_EQ(lost[0].dwFileAttributes & faDeleted, faDeleted);
  const std::vector<uint8_t> card = ReadHostFile(dir + "/src/card.vcf");
  EXPECT_EQ(lost[0].FileSize, int64_t(card.size()));
  EXPECT_EQ(ReadThrough(*rig.Udf, lost[0]), card);
  // The unerase reader hands its files to the UDF reader.
  EXPECT_EQ(ReadThrough(*rig.Udf->Unerase(), lost[0]), card);
}

// The folder is lost together with its files, so only the folder appears in "Deleted Files" and
// the files are reached through it.
TEST_F(UdfReader, ALostFolderHidesItsOwnTwoFiles) {
  TUdfRig rig(dir + "/lostdir.iso");
  const std::vector<TNTFS_FIND_DATA> lost = rig.Entries(u"\\Deleted Files");
  ASSERT_EQ(lost.size(), 1u);
  // rfind with position 0 is a prefix test; the rest of the generated name is left open.
  EXPECT_EQ(FindDataName(lost[0]).rfind(u"Recovered Folder_", 0), 0u);
  EXPECT_EQ(lost[0].dwFileAttributes & (faDeleted | FILE_ATTRIBUTE_DIRECTORY), faDeleted | FILE_ATTRIBUTE_DIRECTORY);
  std::map<std::u16string, std::vector<uint8_t>> files;
  // The walk starts at the recovered folder, so the paths are relative to it, as in "\a.txt".
  for (const TWalkedEntry& e : WalkReader(*rig.Udf, lost[0], 2)) files[e.Path] = ReadThrough(*rig.Udf, e.Data);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[u"\\a.txt"], ReadHostFile(dir + "/src/LOST/a.txt"));
  EXPECT_EQ(files[u"\\b.txt"], ReadHostFile(dir + "/src/LOST/b.txt"));
}

// A callback that answers false stops the scan. Stopped at "Found 0" the list stays empty; stopped
// at "Found 1" it keeps the one orphan.
TEST_F(UdfReader, ACancelledScanKeepsWhatItFound) {
  struct TCase {
    const char* StopAt;  // the progress text that answers False
    size_t Listed;
  };
  for (const TCase& c : {TCase{"Found 0", 0}, TCase{"Found 1", 1}}) {
    SCOPED_TRACE(c.StopAt);
    int calls = 0;
    bool stopped = false;
    TUdfRig rig(dir + "/orphan.iso", [&](int32_t, const char16_t* Text) {
      ++calls;
      // The stopped flag makes the callback refuse only once, so any later scan would be free to
      // run to its end.
      if (Text != nullptr && WideToUtf8(Text).find(c.StopAt) != std::string::npos && !stopped) {
        stopped = true;
        return false;
      }
      return true;
    });
    EXPECT_EQ(rig.Entries(u"\\Deleted Files").size(), c.Listed);
    EXPECT_TRUE(stopped);
    // The list serves later listings without a new scan.
    const int before = calls;
    EXPECT_EQ(rig.Entries(u"\\Deleted Files").size(), c.Listed);
    // An unchanged call count shows that the second listing did not report progress again.
    EXPECT_EQ(calls, before);
  }
}

// Each row opens its own damaged or altered image with a fresh rig and runs its own checks; the
// handle counts after them apply to every row.
TEST_F(UdfReader, PatchedDiscsTable) {
  struct TCase {
    const char* Image;
    std::function<void(TUdfRig&)> Check;
  };
  const std::vector<TCase> cases = {
      {"aed-self.iso",
       [](TUdfRig& R) {
         const TNTFS_FIND_DATA wab = R.Entry(u"\\BOOKS", u"contacts.wab");
         // The entry is still listed, since Entry would record a failure otherwise, but opening
         // the file is refused.
         EXPECT_TRUE(IsNoHandle(R.Udf->ResetFileEx(wab, 0)));
       }},
      {"compression9.iso",
       [](TUdfRig& R) {
         // The undecodable name is passed over; the entries after it are still listed.
         const std::vector<std::u16string> root = R.Names(u"\\");
         EXPECT_EQ(std::count(root.begin(), root.end(), u"card.vcf"), 0);
         EXPECT_EQ(std::count(root.begin(), root.end(), u"BOOKS"), 1);
         EXPECT_EQ(std::count(root.begin(), root.end(), u"LOST"), 1);
       }},
      {"huge-lad.iso",
       [](TUdfRig& R) {
         const TNTFS_FIND_DATA wab = R.Entry(u"\\BOOKS", u"contacts.wab");
         // The size is shown as 0, and the file cannot be opened either.
         EXPECT_EQ(wab.FileSize, 0);
         EXPECT_TRUE(IsNoHandle(R.Udf->ResetFileEx(wab, 0)));
       }},
      {"parent-loop.iso",
       [](TUdfRig& R) {
         // BOOKS leads back to the root: the walks end, and the folder's own File Entry is
         // lost now, with contacts.wab inside it.
         const std::vector<std::u16string> lost = R.Names(u"\\Deleted Files");
         // The first name is "..", the second the recovered folder. A failed ASSERT leaves only
         // this lambda, and the loop goes on to its own checks.
         ASSERT_EQ(lost.size(), 2u);
         EXPECT_EQ(lost[1].rfind(u"Recovered Folder_", 0), 0u);
         EXPECT_EQ(WalkReader(*R.Udf, R.Udf->Root_Inode, 6).size() > 0, true);
       }},
      {"deleted-fid.iso",
       [](TUdfRig& R) {
         // A FID marked deleted whose File Entry is still there is listed, deleted, with its size.
         const TNTFS_FIND_DATA card = R.Entry(u"\\", u"card.vcf");
         EXPECT_EQ(card.dwFileAttributes & faDeleted, faDeleted);
         EXPECT_EQ(card.FileSize, 86);  // the card's bytes
         // The entry is still named in its folder, so it is shown there and not a second time as
         // an orphan.
         EXPECT_EQ(R.Names(u"\\Deleted Files"), std::vector<std::u16string>{u".."});
       }},
      {"zero256.iso",
       [](TUdfRig& R) {
         // A volume that did not mount has to answer a listing with no handle.
         EXPECT_FALSE(R.Udf->ValidDrive);
         TNTFS_FIND_DATA fd;
         EXPECT_EQ(R.Udf->FindFirst(u"\\", fd), kNoHandle);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Image);
    TUdfRig rig(dir + "/" + c.Image);
    ASSERT_TRUE(rig.Udf);
    c.Check(rig);
    // Refused opens and listings must not leave anything open either.
    EXPECT_EQ(rig.Udf->OpenListings(), 0u);
    EXPECT_EQ(rig.Udf->OpenFileCount(), 0u);
  }
}

// Selects the UDF side of track 1 on a disc that has one and on a disc whose UDF side does not
// mount.
TEST_F(UdfReader, TheWholeDiscReaderMountsTheUdfTrack) {
  for (const char* image : {"hybrid.iso", "zero256.iso"}) {
    SCOPED_TRACE(image);
    TEmulatedDisc disc(dir + "/" + image);
    ASSERT_NE(disc.Drive(), nullptr);
    Tcdfs whole(disc.Drive(), 1, true);
    whole.InitVolume();
    whole.SetNewTrack(1, true, Tcdfs::kUdfFs);
    const bool udf = std::string(image) == "hybrid.iso";
    EXPECT_EQ(whole.IsValidUDF(), udf);
    TCDFileSystem* reader = whole.TrackId2Fs(1, Tcdfs::kUdfFs);
    // No reader and a reader that is not mounted both count as the absence of UDF.
    EXPECT_EQ(reader != nullptr && reader->Mounted(), udf);
    // The ISO 9660 side of the hybrid is there either way.
    EXPECT_NE(whole.TrackId2Fs(1, Tcdfs::kIsoFs), nullptr);
  }
}

// There are no value checks: the test passes when every run returns. Each of the four images is
// run once unchanged and 40 times altered, 164 runs in all.
TEST_F(UdfReader, FuzzTargetOverMutatedDiscs) {
  // The fixed seed gives the same alterations on every run, so a failure can be repeated.
  std::mt19937_64 rng(27);
  for (const char* image : {"hybrid.iso", "orphan.iso", "lostdir.iso", "vat.img"}) {
    std::vector<uint8_t> seed = ReadHostFile(dir + "/" + image);
    // Keeps at most the first 300 sectors, 614400 bytes, of each image.
    seed.resize(std::min<size_t>(seed.size(), 300 * 2048));
    RunUdfFuzzInput(seed.data(), seed.size());
    for (int round = 0; round < 40; ++round) {
      std::vector<uint8_t> input = seed;
      // The anchor, the descriptor sequences and the partition's first blocks, or the VAT.
      for (int i = 0, n = 1 + int(rng() % 16); i < n; ++i) {
        // About half of the changes fall in sectors 32 to 299, within the 300 kept, and the others
        // in the last 4096 bytes of the input.
        const size_t at = rng() % 2 == 0 ? (32 + rng() % 268) * 2048 + rng() % 2048 : input.size() - 1 - rng() % 4096;
        // The remainder keeps the index inside inputs shorter than 300 sectors.
        input[at % input.size()] = uint8_t(rng());
      }
      // About one round in eight also cuts the input to a random shorter length, which may be 0.
      if (rng() % 8 == 0) input.resize(rng() % input.size());
      RunUdfFuzzInput(input.data(), input.size());
    }
  }
}

}  // namespace
