// The ISO 9660 reader of one track over discs made by genisoimage, through the emulated drive:
// listings equal isoinfo's, extents equal xorriso's, bytes equal the source files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/base/lng.h"
#include "core/fs/cdfs/iso9660.h"
#include "core/platform/codepage.h"
#include "tests/core/fs/cdfs/iso_oracles.h"
#include "tests/support/iso_fixtures.h"
#include "tests/support/sha256.h"

namespace {

// Lets file contents be matched by value where the disc's names differ from the source names.
std::string Digest(const std::vector<uint8_t>& Bytes) {
  test_support::TSha256 h;
  h.Update(Bytes.data(), Bytes.size());
  return h.Hex();
}

// The digests of every source file, with their sizes.
std::multiset<std::pair<std::string, int64_t>> SourceDigests(const std::string& Folder) {
  std::multiset<std::pair<std::string, int64_t>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Folder))
    if (e.is_regular_file()) {
      const std::vector<uint8_t> bytes = ReadHostFile(e.path().string());
      out.insert({Digest(bytes), int64_t(bytes.size())});
    }
  return out;
}

// One disc image and what the reader is expected to make of its names.
struct TIsoRow {
  const char* Image;
  bool Joliet;        // the reader lists the Joliet names
  bool SourceNames;   // the listed names are the source files' names
};

class IsoFixture : public ::testing::TestWithParam<TIsoRow> {
 protected:
  void SetUp() override {
    FillMessageTable();
    dir = IsoFixtures();
    // A fatal failure in SetUp keeps the test body from running, so missing fixtures fail the test
    // here instead of leading to confusing errors later.
    ASSERT_FALSE(dir.empty()) << "the ISO fixtures could not be made";
  }
  std::string dir;
};

// Walks the whole disc once and holds that one walk against three independent sources: isoinfo for
// names, sizes and extents, xorriso for file extents, and the source files for the bytes.
TEST_P(IsoFixture, ListingExtentsAndBytesEqualTheOracles) {
  const TIsoRow& row = GetParam();
  const std::string name = row.Image;
  TEmulatedDisc disc(dir + "/" + name + ".iso");
  ASSERT_NE(disc.Drive(), nullptr);
  TISO9660 iso(disc.Drive(), 1);
  ASSERT_TRUE(iso.InitVolume());
  iso.EnableUnerase();
  EXPECT_EQ(iso.UseJoliet(), row.Joliet);
  const std::vector<TWalkedEntry> walked = WalkReader(iso, iso.Root_Inode);

  // Listing: every entry isoinfo prints, nothing more, with its size and extent.
  const auto oracle = ParseIsoinfo(dir + "/" + name + ".isoinfo");
  // An empty oracle would let an empty listing pass, so it is refused first.
  ASSERT_FALSE(oracle.empty());
  std::map<std::u16string, TOracleEntry> listed;
  for (const TWalkedEntry& e : walked) {
    SCOPED_TRACE(WideToUtf8(e.Path));
    // emplace keeps the first entry for a path, so a second one with the same path shows up as a
    // failed insertion.
    EXPECT_TRUE(listed.emplace(e.Path, TOracleEntry{e.Folder(), e.Data.FileSize, e.Data.MFT_Reference}).second)
        << "listed twice";
    EXPECT_NE(e.Data.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
    // On these discs the node index, the reference and the first file sector are the same number,
    // the extent.
    EXPECT_EQ(e.Data.Node_Index, uint32_t(e.Data.MFT_Reference));
    EXPECT_EQ(iso.GetFirstFileSector(e.Data), e.Data.MFT_Reference);
  }
  // Equal counts, together with every oracle path being found below, prove that the two sets of
  // paths are the same.
  ASSERT_EQ(listed.size(), oracle.size());
  for (const auto& [path, want] : oracle) {
    SCOPED_TRACE(WideToUtf8(path));
    auto it = listed.find(path);
    ASSERT_NE(it, listed.end()) << "not listed";
    EXPECT_EQ(it->second.Folder, want.Folder);
    EXPECT_EQ(it->second.Extent, want.Extent);
    // Only files have their sizes compared; a folder's size may differ from isoinfo's.
    if (!want.Folder) {
      EXPECT_EQ(it->second.Size, want.Size);
    }
  }
  // The path table names every folder, the root included.
  EXPECT_EQ(iso.GetFoldersCount(),
            1 + std::count_if(walked.begin(), walked.end(), [](const TWalkedEntry& e) { return e.Folder(); }));

  // Extents: xorriso's report of every file's first block.
  const auto lba = ParseReportLba(dir + "/" + name + ".lba");
  ASSERT_FALSE(lba.empty());
  std::multiset<std::pair<int64_t, int64_t>> ours, theirs;
  // Paths are left out of the comparison, so the two sides need not agree on naming. Empty files
  // are dropped on both sides, as they have no data to locate. A multiset keeps files apart that
  // share both extent and size.
  for (const TWalkedEntry& e : walked)
    if (!e.Folder() && e.Data.FileSize > 0) ours.insert({e.Data.MFT_Reference, e.Data.FileSize});
  for (const auto& [path, e] : lba)
    if (e.Size > 0) theirs.insert({e.Extent, e.Size});
  EXPECT_EQ(ours, theirs);

  // Bytes: every file reads back as one of the source files; with source names, as that one.
  const auto sources = SourceDigests(dir + "/src");
  for (const TWalkedEntry& e : walked) {
    if (e.Folder()) continue;
    SCOPED_TRACE(WideToUtf8(e.Path));
    const std::vector<uint8_t> bytes = ReadThrough(iso, e.Data);
    ASSERT_EQ(int64_t(bytes.size()), e.Data.FileSize);
    EXPECT_TRUE(sources.count({Digest(bytes), e.Data.FileSize}) > 0) << "bytes of no source file";
    if (row.SourceNames) {
      std::string host = WideToUtf8(e.Path);
      std::replace(host.begin(), host.end(), '\\', '/');
      // A listed path with no counterpart under src rests on the digest check alone.
      if (std::filesystem::exists(dir + "/src" + host)) {
        EXPECT_EQ(bytes, ReadHostFile(dir + "/src" + host));
      }
    }
  }
  EXPECT_EQ(iso.OpenListings(), 0u);
  EXPECT_EQ(iso.OpenFileCount(), 0u);
}

// The Rock Ridge disc expects no Joliet and, like level1, makes no claim that the listed names
// equal the source names.
INSTANTIATE_TEST_SUITE_P(Discs, IsoFixture,
                         ::testing::Values(TIsoRow{"level1", false, false}, TIsoRow{"joliet", true, true},
                                           TIsoRow{"joliet-long", true, true}, TIsoRow{"rockridge", false, false}),
                         [](const ::testing::TestParamInfo<TIsoRow>& Info) {
                           // GoogleTest allows no hyphens in parameter names, so "joliet-long"
                           // becomes "jolietlong".
                           std::string n = Info.param.Image;
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });

// Gives each test its own emulated Joliet disc, so injected errors and the command log do not
// carry over.
class IsoJoliet : public ::testing::Test {
 protected:
  void SetUp() override {
    FillMessageTable();
    const std::string dir = IsoFixtures();
    ASSERT_FALSE(dir.empty());
    disc = std::make_unique<TEmulatedDisc>(dir + "/joliet.iso");
    ASSERT_NE(disc->Drive(), nullptr);
    iso = std::make_unique<TISO9660>(disc->Drive(), 1);
    iso->EnableUnerase();
  }
  TNTFS_FIND_DATA Entry(std::u16string_view Path) {
    TNTFS_FIND_DATA fd;
    // ASSERT macros need a void function, so a path that is not found is reported and the caller
    // still goes on with the entry.
    EXPECT_TRUE(iso->FileNameToInode(Path, fd, nullptr, true)) << WideToUtf8(Path);
    return fd;
  }
  std::unique_ptr<TEmulatedDisc> disc;
  // Declared after the disc, the reader is destroyed before the drive it reads from.
  std::unique_ptr<TISO9660> iso;
};

TEST_F(IsoJoliet, NamesAndPathsResolve) {
  // Joliet names win over the primary descriptor's 8-bit ones; paths compare without case.
  EXPECT_EQ(Entry(u"\\Mixed Case Notes.txt").FileSize, 12);
  EXPECT_EQ(Entry(u"\\books\\CONTACTS.WAB").FileSize, 9000);
  EXPECT_EQ(Entry(u"\\Deep\\Er\\Nested\\leaf.txt").FileSize, 6);
  TNTFS_FIND_DATA dir;
  // A positive answer means found; a trailing backslash after the folder is accepted.
  EXPECT_GT(iso->PathToInode(u"\\Deep\\Er\\", dir), 0);
  struct TCase {
    const char16_t* Path;
    bool Found;
  };
  // "\Deep\Nested" leaves out the "Er" level, and "BOOKS" lacks the leading backslash; neither may
  // resolve. PathToInode and FindFirst have to agree on every row.
  for (const TCase& c : {TCase{u"\\", true}, TCase{u"\\MANY", true}, TCase{u"\\Deep\\Nested", false},
                         TCase{u"BOOKS", false}, TCase{u"\\nothing", false}}) {
    SCOPED_TRACE(WideToUtf8(c.Path));
    TNTFS_FIND_DATA fd;
    EXPECT_EQ(iso->PathToInode(c.Path, fd) > 0, c.Found);
    TNTFS_FIND_DATA listed;
    const THandle h = iso->FindFirst(c.Path, listed);
    EXPECT_EQ(!IsNoHandle(h), c.Found);
    if (!IsNoHandle(h)) {
      // Even the root's listing starts with "..".
      EXPECT_EQ(FindDataName(listed), u"..");
      EXPECT_EQ(FindHandleOwner(h), iso.get());
    }
    iso->FindClose(h);
  }
  const std::u16string tooLong = u"\\" + std::u16string(300, u'a');
  TNTFS_FIND_DATA fd;
  // A 300-character name gives exactly -1, whereas the misses above only need to give no positive
  // number.
  EXPECT_EQ(iso->PathToInode(tooLong, fd), -1);
}

TEST_F(IsoJoliet, ReadsStopAtTheFileAndTakeWholeSectors) {
  const TNTFS_FIND_DATA readme = Entry(u"\\README");  // 5000 bytes
  const std::vector<uint8_t> source = ReadHostFile(IsoFixtures() + "/src/README");
  struct TCase {
    uint32_t Buffer;
    std::vector<int64_t> Reads;  // answers of successive reads
  };
  // README's 5000 bytes are two full sectors and 904 bytes. A 3000-byte buffer holds one whole
  // sector, so it reads like a 2048-byte one.
  const std::vector<TCase> cases = {
      {65536, {5000, 0}},
      {2048, {2048, 2048, 904, 0}},
      {3000, {2048, 2048, 904, 0}},  // whole sectors only
      {2047, {0, 0}},                // a buffer below one sector reads nothing
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Buffer);
    THandle h = iso->ResetFileEx(readme, 0);
    ASSERT_FALSE(IsNoHandle(h));
    std::vector<uint8_t> buf(c.Buffer), got;
    for (int64_t want : c.Reads) {
      const int64_t n = iso->BlockRead(h, buf.data(), c.Buffer);
      EXPECT_EQ(n, want);
      // A negative answer is taken as 0, so the iterator range stays valid.
      got.insert(got.end(), buf.begin(), buf.begin() + std::max<int64_t>(n, 0));
    }
    if (c.Buffer >= 2048) {
      EXPECT_EQ(got, source);
      EXPECT_TRUE(iso->Eof(h));
    } else {
      // The 0 from a buffer that is too small does not mean the end: the position has not moved,
      // so Eof stays false.
      EXPECT_FALSE(iso->Eof(h));
    }
    EXPECT_TRUE(iso->CloseFile(h));
    // CloseFile clears the caller's handle.
    EXPECT_EQ(h, 0);
  }
  // The drive is never asked for a sector past the file's last.
  disc->Emulator().ClearCommands();
  THandle h = iso->ResetFileEx(readme, 0);
  std::vector<uint8_t> big(1 << 20);
  EXPECT_EQ(iso->BlockRead(h, big.data(), uint32_t(big.size())), 5000);
  uint32_t blocks = 0;
  for (const TEmulatedCommand& c : disc->Emulator().Commands())
    if (c.OpCode == 0x28) blocks += c.Blocks;
  // 5000 bytes need three sectors, though the 1 MiB buffer has room for 512.
  EXPECT_EQ(blocks, 3u);
  iso->CloseFile(h);
}

// An unreadable sector must not end the read or shift what follows: it comes back as zeros at its
// own place.
TEST_F(IsoJoliet, ReadErrorsInsideAFileGiveZeros) {
  const TNTFS_FIND_DATA wab = Entry(u"\\BOOKS\\contacts.wab");
  std::vector<uint8_t> want = ReadHostFile(IsoFixtures() + "/src/BOOKS/contacts.wab");
  // The extent plus 2 is the file's third sector, which holds bytes 4096 to 6143 of the 9000.
  const uint32_t bad = wab.Node_Index + 2;
  disc->Emulator().Inject(TInjectedCheck{0x28, bad, bad, 3, 0x11, 0, -1});
  std::fill(want.begin() + 2 * 2048, want.begin() + 3 * 2048, uint8_t{0});
  EXPECT_EQ(ReadThrough(*iso, wab), want);
  disc->Emulator().ClearInjected();
}

TEST(IsoRecords, VolumeDescriptorTests) {
  std::vector<uint8_t> s(2048, 0);
  // Builds a bare descriptor: the identifier in bytes 1 to 5 and the root folder's extent,
  // little-endian, in bytes 158 to 161. Root 20 gives 14 00 00 00 in hex.
  auto put = [&s](const char* Id, uint32_t Root) {
    std::fill(s.begin(), s.end(), uint8_t{0});
    std::copy(Id, Id + 5, s.begin() + 1);
    for (int i = 0; i < 4; ++i) s[size_t(158 + i)] = uint8_t(Root >> (8 * i));
  };
  struct TCase {
    const char* Id;
    uint32_t Root;
    bool Accepted;
  };
  // A known identifier is not enough, since root extent 0 is refused, and the identifier's case
  // matters. Byte 0 stays 0 in the accepted rows too.
  for (const TCase& c : {TCase{"CD001", 20, true}, TCase{"NSR02", 1, true}, TCase{"CD001", 0, false},
                         TCase{"CD002", 20, false}, TCase{"cd001", 20, false}}) {
    SCOPED_TRACE(c.Id);
    put(c.Id, c.Root);
    EXPECT_EQ(IsAcceptedVolumeDescriptor(s.data()), c.Accepted);
  }
  // These are the three escape sequences of Joliet's UCS-2 levels. The sector still carries
  // "cd001" from the last row above, so the test has to go by the escape bytes and not by the
  // identifier.
  for (const char* esc : {"%/@", "%/C", "%/E"}) {
    std::copy(esc, esc + 3, s.begin() + 88);
    EXPECT_TRUE(IsJolietDescriptor(s.data())) << esc;
  }
  std::copy("%/F", "%/F" + 3, s.begin() + 88);
  EXPECT_FALSE(IsJolietDescriptor(s.data()));
}

}  // namespace
