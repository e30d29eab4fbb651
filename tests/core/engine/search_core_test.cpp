/*
 * Runs the file search against a disk and a file system that exist only in memory, and checks
 * which entries it reports and under which paths. The fixture puts a fake bus with a 64-sector
 * disk into the device manager; a test then describes a folder tree, attaches a reader holding
 * that tree and starts a search whose callback collects full path and entry name. The reader is
 * created inside the manager, so tests pass its contents through globals that must be set before
 * attaching. Several tests also require that no handles remain open after the search.
 */
#include "core/engine/search_core.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/engine/sector_scan.h"
#include "core/fs/dir_list.h"
#include "core/platform/codepage.h"
#include "device_test_util.h"
#include "tests/support/scoped_switch.h"
#include "tests/support/memory_reader.h"

namespace {

// Splits a 64-bit time into its two halves. 0x100000000 becomes low 0 and high 1, which looks
// smaller than 0xFFFFFFFF if only the low halves are compared; one table row depends on this.
FILETIME Ft(uint64_t V) {
  FILETIME t;
  t.dwLowDateTime = static_cast<uint32_t>(V);
  t.dwHighDateTime = static_cast<uint32_t>(V >> 32);
  return t;
}

// The reader the tests build before attaching: the manager makes readers by class, so the
// class takes its volume from here.
TMemoryReader* gBuilt = nullptr;
// Set by Attach just before the manager creates the reader, and called from inside that creation.
std::function<void(TMemoryReader&)> gBuild;
std::unique_ptr<FileSystem> MakeBuiltReader(TStorage* Storage) {
  auto r = std::make_unique<TMemoryReader>(Storage);
  if (gBuild) gBuild(*r);
  // A borrowed pointer: ownership goes to the caller with the return, so it is valid only while
  // that reader stays attached.
  gBuilt = r.get();
  return r;
}

class SearchCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = std::make_unique<TFakeBus>();
    // The raw pointer is taken before the bus is moved into the manager, because tests add further
    // disks through it later.
    fBus = bus.get();
    t.Dm.SetBusManager(TDeviceManager::kSlotDisks, std::move(bus));
    fDisk = fBus->Add(std::make_unique<TMemoryDisk>(fBus, std::vector<uint8_t>(64 * 512, 0)));
  }
  void TearDown() override {
    // The stored function may refer to locals of the finished test, so it is dropped here before
    // another test could run it.
    gBuild = nullptr;
    SetSystemCodePages(fAnsi, fOem);
  }
  TMemoryReader& Attach(std::function<void(TMemoryReader&)> Build) {
    gBuild = std::move(Build);
    EXPECT_TRUE(t.Dm.InitializateStorageFileSystem(fDisk, true, MakeBuiltReader));
    // gBuilt was filled in by MakeBuiltReader during the call above, so this is the reader now
    // attached to fDisk.
    return *gBuilt;
  }
  // Full path -> entry name of every match.
  std::map<std::u16string, std::u16string> Run(const TSearchParams& SP, const std::u16string& Dir = u"\\") {
    TSearchCore core(SP, nullptr, t.Dm);
    std::map<std::u16string, std::u16string> found;
    core.fOnSearchAdd = [&](TNTFS_FIND_DATA& F, const std::u16string& Full) { found[Full] = FindDataName(F); };
    const int32_t n = core.Search(fDisk, Dir, EmptyFindData);
    // The map is keyed by full path, so a path reported twice, or a match counted without a
    // callback, makes the two numbers differ.
    EXPECT_EQ(n, static_cast<int32_t>(found.size()));
    return found;
  }

  // Holds Quick_Scan at true for the length of one test. A test may change the variable directly,
  // since the old value is put back when the fixture goes.
  TScopedValue<bool> fQuick{Quick_Scan, true};
  // Read when the fixture is constructed, before a test body can change the code pages, so
  // TearDown restores the real earlier values.
  uint32_t fAnsi = SystemAnsiCodePage(), fOem = SystemOemCodePage();
  TDeviceHost t;
  TFakeBus* fBus = nullptr;
  TMemoryDisk* fDisk = nullptr;
};

TEST_F(SearchCoreTest, MatchEntryTable) {
  TSearchParams base;
  base.sFileMask = u"*.wab;*.vcf;";
  // One row is one entry plus an optional change to the base parameters. The limits are inclusive:
  // size 100 passes a minimum of 100, while 101 fails a maximum of 100. For dates one of the three
  // times inside the range is enough: with 400 to 600, a creation time of 500 matches although the
  // others are 10 and 9000.
  struct TRow {
    const char* Case;
    const char16_t* Name;
    uint32_t Attributes;
    int64_t Size;
    uint64_t Created, Accessed, Written;
    std::function<void(TSearchParams&)> Set;
    bool Match;
  } rows[] = {
      {"mask, any case", u"Book.WAB", 0, 10, 0, 0, 0, nullptr, true},
      {"second mask", u"me.vcf", 0, 10, 0, 0, 0, nullptr, true},
      {"no mask matches", u"me.txt", 0, 10, 0, 0, 0, nullptr, false},
      {"name outside ASCII", u"Müller.VCF", 0, 10, 0, 0, 0, nullptr, true},
      {"folder named like a book", u"x.wab", FILE_ATTRIBUTE_DIRECTORY, 0, 0, 0, 0, nullptr, true},
      {"existing off", u"a.wab", 0, 10, 0, 0, 0, [](TSearchParams& p) { p.IncludeExisting = false; }, false},
      {"deleted only, deleted entry", u"a.wab", faDeleted, 10, 0, 0, 0,
       [](TSearchParams& p) { p.IncludeExisting = false; }, true},
      {"deleted off", u"a.wab", faDeleted, 10, 0, 0, 0, [](TSearchParams& p) { p.IncludeDeleted = false; }, false},
      {"size below minimum", u"a.wab", 0, 99, 0, 0, 0,
       [](TSearchParams& p) { p.flags |= spMinSize; p.MinSize = 100; }, false},
      {"size at minimum", u"a.wab", 0, 100, 0, 0, 0,
       [](TSearchParams& p) { p.flags |= spMinSize; p.MinSize = 100; }, true},
      {"size above maximum", u"a.wab", 0, 101, 0, 0, 0,
       [](TSearchParams& p) { p.flags |= spMaxSize; p.MaxSize = 100; }, false},
      {"huge size is not negative", u"a.wab", 0, INT64_MAX, 0, 0, 0,
       [](TSearchParams& p) { p.flags |= spMinSize; p.MinSize = 1; }, true},
      {"only the creation time in range", u"a.wab", 0, 10, 500, 10, 9000,
       [](TSearchParams& p) { p.flags |= spMinDate | spMaxDate; p.MinDate = Ft(400); p.MaxDate = Ft(600); }, true},
      {"only the access time in range", u"a.wab", 0, 10, 10, 500, 9000,
       [](TSearchParams& p) { p.flags |= spMinDate | spMaxDate; p.MinDate = Ft(400); p.MaxDate = Ft(600); }, true},
      {"no time in range", u"a.wab", 0, 10, 10, 20, 9000,
       [](TSearchParams& p) { p.flags |= spMinDate | spMaxDate; p.MinDate = Ft(400); p.MaxDate = Ft(600); }, false},
      {"high half of the time counts", u"a.wab", 0, 10, 0, 0, 0x100000000ull,
       [](TSearchParams& p) { p.flags |= spMinDate; p.MinDate = Ft(0xFFFFFFFFull); }, true},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Case);
    // A fresh copy for each row keeps one row's limits from reaching the next.
    TSearchParams p = base;
    if (r.Set) r.Set(p);
    TSearchCore core(p, nullptr, t.Dm);
    TNTFS_FIND_DATA f;
    SetFindDataName(f, r.Name);
    f.dwFileAttributes = r.Attributes;
    f.FileSize = r.Size;
    f.ftCreationTime = Ft(r.Created);
    f.ftLastAccessTime = Ft(r.Accessed);
    f.ftLastWriteTime = Ft(r.Written);
    EXPECT_EQ(core.MatchEntry(f), r.Match);
  }
}

TEST_F(SearchCoreTest, FoldersAreWalkedAndNamesKept) {
  // The folder x.wab fits the mask by its own name and also holds a matching file, so it has to be
  // reported and still be entered. With a.wab and the deleted gone.vcf that makes four matches;
  // note.txt fits no mask.
  Attach([](TMemoryReader& r) {
    PTreeNode docs = r.AddFolder(nullptr, u"Docs");
    r.AddFile(docs, u"a.wab", {1, 2, 3});
    PTreeNode folderBook = r.AddFolder(docs, u"x.wab");
    r.AddFile(folderBook, u"inside.vcf", {4});
    r.AddFile(nullptr, u"gone.vcf", {5}, faDeleted);
    r.AddFile(nullptr, u"note.txt", {6});
  });
  TSearchParams p;
  p.sFileMask = u"*.wab;*.vcf";
  TDirListEx list;
  TSearchCore core(p, &list, t.Dm);
  std::map<std::u16string, std::u16string> found;
  core.fOnSearchAdd = [&](TNTFS_FIND_DATA& F, const std::u16string& Full) { found[Full] = FindDataName(F); };
  EXPECT_EQ(core.Search(fDisk, u"\\", EmptyFindData), 4);
  const std::map<std::u16string, std::u16string> want = {{u"\\Docs\\a.wab", u"a.wab"},
                                                         {u"\\Docs\\x.wab", u"x.wab"},
                                                         {u"\\Docs\\x.wab\\inside.vcf", u"inside.vcf"},
                                                         {u"\\gone.vcf", u"gone.vcf"}};
  EXPECT_EQ(found, want);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Get(0)->SysIconIndex, -1);
  // Without sub-folders only the root.
  p.lookSubDirs = false;
  // Run builds a new search core from the changed parameters. Only gone.vcf lies directly in the
  // root and fits the mask.
  EXPECT_EQ(Run(p), (std::map<std::u16string, std::u16string>{{u"\\gone.vcf", u"gone.vcf"}}));
  EXPECT_EQ(t.Dm.OpenHandles(), 0u);
}

TEST_F(SearchCoreTest, LongPathIsFoundWithItsOwnName) {
  std::u16string expected = u"\\";
  Attach([&](TMemoryReader& r) {
    PTreeNode at = nullptr;
    // Six folder names of 49 letters with their separators take 300 characters; with the leading
    // backslash and "deep.vcf" the path has 309, above the 300 asserted below.
    for (int i = 0; i < 6; ++i) {
      const std::u16string name = std::u16string(49, static_cast<char16_t>(u'a' + i));
      at = r.AddFolder(at, name);
      expected += name + u"\\";
    }
    r.AddFile(at, u"deep.vcf", {1});
  });
  expected += u"deep.vcf";
  ASSERT_GT(expected.size(), 300u);
  TSearchParams p;
  p.sFileMask = u"*.vcf";
  const auto found = Run(p);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.begin()->first, expected);
  EXPECT_EQ(found.begin()->second, u"deep.vcf");
}

// A damaged folder that lists itself as its own sub-folder.
class TLoopingReader : public TMemoryReader {
 public:
  using TMemoryReader::TMemoryReader;
  // Counts how often a folder is opened for listing, which is how the test measures whether the
  // walk stops.
  THandle FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData,
                      const std::u16string* CurrentPath) override {
    ++Listings;
    return TMemoryReader::FindFirstEx(Inode, FindData, CurrentPath);
  }
  bool FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) override {
    if (!TMemoryReader::FindNext(Hdl, FindData)) return false;
    // The entry keeps its name but takes over the identity of the "loop" folder. Entering "again"
    // therefore lists "loop" once more, with another "again" inside it, and only the search itself
    // can end the descent.
    if (FindDataName(FindData) == u"again") {
      // The entry names the folder being listed.
      FindData.MFT_Reference = LoopReference;
      FindData.MFT_Parent_Reference = LoopReference;
      FindData.Pointer_to_node = LoopNode;
    }
    return true;
  }
  int64_t LoopReference = 0;
  void* LoopNode = nullptr;
  int32_t Listings = 0;
};

TLoopingReader* gLooping = nullptr;
std::unique_ptr<FileSystem> MakeLoopingReader(TStorage* Storage) {
  auto r = std::make_unique<TLoopingReader>(Storage);
  PTreeNode loop = r->AddFolder(nullptr, u"loop");
  // A real sub-folder is needed so that the base class lists an entry of this name; FindNext then
  // redirects it.
  r->AddFolder(loop, u"again");
  r->AddFile(loop, u"card.vcf", {1});
  const TNTFS_FIND_DATA e = r->Entry(loop);
  r->LoopReference = e.MFT_Reference;
  r->LoopNode = e.Pointer_to_node;
  gLooping = r.get();
  return r;
}

TEST_F(SearchCoreTest, SelfLoopingFolderEnds) {
  ASSERT_TRUE(t.Dm.InitializateStorageFileSystem(fDisk, true, MakeLoopingReader));
  TSearchParams p;
  p.sFileMask = u"*.vcf";
  const auto found = Run(p);
  EXPECT_EQ(found.count(u"\\loop\\card.vcf"), 1u);
  EXPECT_LE(found.size(), 2u);  // the loop is entered once more at most
  // The three allowed listings are the root, "loop" and one repeated visit through "again".
  EXPECT_LE(gLooping->Listings, 3);
}

TEST_F(SearchCoreTest, RecoveredFilesStaysShutUntilDeep) {
  Quick_Scan = false;
  // A disk whose sectors hold one card for the signature search.
  std::vector<uint8_t> bytes(64 * 512, 0);
  const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Carved Person\r\nN:Person;Carved\r\nEND:VCARD\r\n";
  // Sector 10, byte 5120. The card belongs to no file in the attached tree, so only a scan of the
  // sectors can find it.
  std::copy(card.begin(), card.end(), bytes.begin() + 10 * 512);
  // Replaces the fixture's disk before Attach, as both Attach and Run work on whatever fDisk
  // points to.
  fDisk = fBus->Add(std::make_unique<TMemoryDisk>(fBus, bytes));
  Attach([](TMemoryReader& r) { r.AddFile(nullptr, u"a.vcf", {1}); });
  TSearchParams p;
  p.sFileMask = u"*";
  auto below = [](const std::map<std::u16string, std::u16string>& Found) {
    size_t n = 0;
    // The prefix ends in a backslash, so the folder's own entry is not counted, only what lies
    // below it. The comparison adds 1 or 0.
    for (const auto& [path, name] : Found) n += path.rfind(u"\\Recovered files\\", 0) == 0;
    return n;
  };
  // The companion is unscanned and the search not deep: its folder is listed, never entered.
  auto found = Run(p);
  EXPECT_EQ(found.count(u"\\a.vcf"), 1u);
  EXPECT_EQ(below(found), 0u);
  EXPECT_TRUE(Run(p, u"\\Recovered files").empty());
  // Deep: the second pass runs the scan and finds the card.
  p.DeepSearch = true;
  found = Run(p);
  EXPECT_EQ(found.count(u"\\a.vcf"), 1u);
  EXPECT_GE(below(found), 2u);  // the group and the card
  EXPECT_TRUE(fDisk->StorageFileSystem()->VFS->Scanned);
}

TEST_F(SearchCoreTest, ExceptionInAFolderEndsThatFolderOnly) {
  Attach([](TMemoryReader& r) {
    PTreeNode docs = r.AddFolder(nullptr, u"Docs");
    r.AddFile(docs, u"bad.vcf", {1});
    PTreeNode other = r.AddFolder(nullptr, u"Other");
    r.AddFile(other, u"c.vcf", {2});
  });
  TSearchParams p;
  p.sFileMask = u"*.vcf";
  TSearchCore core(p, nullptr, t.Dm);
  std::vector<std::u16string> found;
  core.fOnSearchAdd = [&](TNTFS_FIND_DATA& F, const std::u16string& Full) {
    // Thrown while Docs is being listed. The search must drop the rest of that folder, close its
    // handle and still go on to Other.
    if (FindDataName(F) == u"bad.vcf") throw std::runtime_error("callback failed");
    found.push_back(Full);
  };
  core.Search(fDisk, u"\\", EmptyFindData);
  EXPECT_EQ(found, std::vector<std::u16string>{u"\\Other\\c.vcf"});
  EXPECT_EQ(t.Dm.OpenHandles(), 0u);  // the failed folder's listing was closed
}

class SearchTextTest : public SearchCoreTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SearchTextTest, NeedleAcrossTheBlockBoundaryIsFound) {
  SetSystemCodePages(GetParam(), 850);
  // In UTF-8 the text takes more bytes than characters: the carry must count bytes.
  const std::u16string needle = u"MüLLERßäö";
  // The text on disk is in lower case while the needle is partly in capitals, so a match also
  // needs case folding outside ASCII.
  const std::string onDisk = WideToCodePage(GetParam(), u"Müllerßäö");
  // Nine characters, four of them outside ASCII: 9 + 4 = 13 bytes in UTF-8, but 9 in code page
  // 1252.
  ASSERT_EQ(onDisk.size(), GetParam() == 65001 ? 13u : 9u);
  // All but the needle's last byte lie in the first 512 KiB block.
  std::vector<uint8_t> content(600 * 1024, 'x');
  // In UTF-8 the text starts at 524288 - 12 = 524276, which puts its thirteenth byte at 524288,
  // the first byte of the second block. A search that looked at each block alone would miss it.
  std::copy(onDisk.begin(), onDisk.end(), content.begin() + TSearchCore::kTextBlock - (onDisk.size() - 1));
  std::vector<uint8_t> split(content);
  split[TSearchCore::kTextBlock] = '#';  // breaks the needle in the second block
  TMemoryReader& reader = Attach([&](TMemoryReader& r) {
    r.AddFile(nullptr, u"whole.vcf", content);
    r.AddFile(nullptr, u"broken.vcf", split);
  });
  TSearchParams p;
  p.sFileMask = u"*.vcf";
  p.flags = spText;
  p.sFileText = needle;
  const auto found = Run(p);
  // broken.vcf differs only in that last byte, so accepting the part found in the first block as a
  // match would add it to the result.
  EXPECT_EQ(found, (std::map<std::u16string, std::u16string>{{u"\\whole.vcf", u"whole.vcf"}}));
  EXPECT_EQ(reader.LastParams, -1);  // not the contiguous-cluster mode of deleted FAT files
  EXPECT_EQ(t.Dm.OpenHandles(), 0u);
}

// Code page 65001 is UTF-8, where bytes and characters differ in number; 1252 uses one byte per
// character.
INSTANTIATE_TEST_SUITE_P(CodePages, SearchTextTest, ::testing::Values(65001u, 1252u));

}  // namespace
