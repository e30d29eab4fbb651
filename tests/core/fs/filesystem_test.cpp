/*
 * Tests the base reader class from two sides. An in-memory reader holds a small tree, through
 * which the tests resolve paths, follow links, search and rebuild full paths. A bare subclass
 * overrides nothing, so it shows what each default answers and whether it logs a refusal. The last
 * test attaches a reader to a storage and follows settings, callback and open count between them.
 * Listings and opens are counted, so a lookup that forgets to close fails here.
 */
#include "core/fs/filesystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/fs/dir_list.h"
#include "core/fs/file_tree.h"
#include "tests/support/memory_reader.h"
#include "tests/support/memory_storage.h"
#include "tests/support/scoped_switch.h"

namespace {

// Shared by the whole test program, so a test that installs CollectLine has to clear it first.
std::vector<std::u16string> gLines;
void CollectLine(const std::u16string& Line, TErrorType) { gLines.push_back(Line); }

// Keeps only the low byte of each UTF-16 unit, which is enough for the ASCII text in failure
// messages.
std::string Narrow(std::u16string_view S) { return std::string(S.begin(), S.end()); }

class ReaderPaths : public ::testing::Test {
 protected:
  // \docs\{old.txt, sub\deep.wab}, \same (folder) and \SAME (deleted file, listed first)
  void SetUp() override {
    docs = r.AddFolder(nullptr, u"docs");
    r.AddFile(docs, u"old.txt", {1});
    PTreeNode sub = r.AddFolder(docs, u"sub");
    r.AddFile(sub, u"deep.wab", {2});
    r.AddFolder(nullptr, u"same");
    // Differs from the folder only in case, so a case-insensitive lookup of \same has two
    // candidates and the searchFile flag decides between them.
    r.AddFile(nullptr, u"SAME", {3}, faDeleted);
  }
  TMemoryReader r;
  PTreeNode docs;
};

// An empty path fails and leaves FD alone, while "\" names the starting point itself: the root, or
// docs when its entry is passed in. The last row shows that ".." does not climb: the root has no
// sub, so finding it means the lookup was still inside docs.
TEST_F(ReaderPaths, FileNameToInodeTable) {
  const TNTFS_FIND_DATA docsEntry = r.Entry(docs);
  struct Case {
    std::u16string path;
    bool fromDocs, searchFile, result;
    std::u16string name;  // expected entry; "untouched" when FD must stay as it was
    uint32_t attributes;
  };
  const Case cases[] = {
      {u"", false, true, false, u"untouched", 0},
      {u"\\", false, false, true, u"\\", 0x10},
      {u"\\", true, false, true, u"docs", 0x10},
      {u"\\docs\\sub", false, false, true, u"sub", 0x10},
      {u"docs\\sub\\", false, false, true, u"sub", 0x10},
      {u"\\docs\\old.txt", false, false, false, u"", 0},
      {u"\\docs\\old.txt", false, true, true, u"old.txt", 0x20},
      {u"\\DOCS\\SUB\\DEEP.WAB", false, true, true, u"deep.wab", 0x20},
      {u"\\docs\\missing\\old.txt", false, true, false, u"", 0},
      {u"sub\\deep.wab", true, true, true, u"deep.wab", 0x20},
      {u"\\same", false, false, true, u"same", 0x10},
      {u"\\same", false, true, true, u"SAME", 0x20 | faDeleted},
      {u"\\docs\\..\\sub", false, false, true, u"sub", 0x10},  // ".." is an entry like any other
  };
  for (const Case& c : cases) {
    TNTFS_FIND_DATA fd;
    SetFindDataName(fd, u"untouched");
    const bool ok = r.FileNameToInode(c.path, fd, c.fromDocs ? &docsEntry : nullptr, c.searchFile);
    EXPECT_EQ(ok, c.result) << Narrow(c.path) << " " << c.searchFile;
    // After a failed lookup the name is compared only where FD must be unchanged. In the other
    // failing rows the empty name is a placeholder and FD may hold anything.
    if (ok || c.name == u"untouched") {
      EXPECT_EQ(FindDataName(fd), c.name) << Narrow(c.path);
    }
    if (ok) {
      EXPECT_EQ(fd.dwFileAttributes, c.attributes) << Narrow(c.path);
      EXPECT_EQ(fd.FileSystem, &r);
    }
  }
  EXPECT_EQ(r.OpenListings, 0);  // every lookup closed its listing
}

TEST_F(ReaderPaths, FindDataThroughTheLinkTable) {
  // \shortcut\deep.wab is found as \docs\sub\deep.wab, so a link may stand for the leading part of
  // a path. \loop points at itself, and its lookup has to end in failure instead of following the
  // link forever.
  r.LinkTable = std::make_unique<TLinksTree>(u"\\");
  r.LinkTable->Add(u"\\shortcut", u"\\docs\\sub");
  r.LinkTable->Add(u"\\loop", u"\\loop");
  TNTFS_FIND_DATA fd;
  ASSERT_TRUE(r.FileNameToFindData(u"\\shortcut\\deep.wab", fd));
  EXPECT_EQ(FindDataName(fd), u"deep.wab");
  EXPECT_EQ(fd.FileSystem, &r);
  EXPECT_TRUE(r.FileNameToFindData(u"\\docs", fd));
  EXPECT_FALSE(r.FileNameToFindData(u"\\loop\\x", fd));
  EXPECT_FALSE(r.FileNameToFindData(u"\\docs\\none", fd));
  EXPECT_EQ(r.GetLinkTable(), r.LinkTable.get());
}

TEST_F(ReaderPaths, ForceOpenListsTheLastFolderOnce) {
  r.ListingsStarted = 0;
  EXPECT_TRUE(r.ForceOpenAllFoldersInPath(u"\\docs\\sub"));
  EXPECT_EQ(r.LastListedPath, u"\\docs\\sub");
  EXPECT_EQ(r.ListingsStarted, 3);  // one lookup per component, then the folder itself
  EXPECT_EQ(r.OpenListings, 0);
  // The path must end in a folder; old.txt exists but is a file.
  EXPECT_FALSE(r.ForceOpenAllFoldersInPath(u"\\docs\\old.txt"));
}

TEST_F(ReaderPaths, TreeAnswersThroughTheReader) {
  r.SetFileNameCharset(1251);
  EXPECT_EQ(r.FileNameCharset(), 1251u);
  EXPECT_EQ(r.Tree().FileNameCharset, 1251u);
  auto found = r.Search(nullptr, u"*.wab", 0xFFFFFFFF);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->size(), 1u);
  TNTFS_FIND_DATA deep;
  ASSERT_TRUE(r.FileNameToInode(u"\\docs\\sub\\deep.wab", deep, nullptr, true));
  EXPECT_EQ(r.GetFullPath(deep), u"\\docs\\sub\\deep.wab");
  TMemoryReader other;
  deep.FileSystem = &other;  // a node of another reader's tree is never followed
  EXPECT_EQ(r.GetFullPath(deep), u"");
}

// A reader that supplies nothing and keeps no tree.
class TBareReader : public FileSystem {
 public:
  TBareReader() : FileSystem(nullptr) {}
};

// Reports its own destruction through the caller's flag, which must therefore outlive it.
class TCompanion : public TBareReader {
 public:
  explicit TCompanion(bool& Freed) : fFreed(Freed) {}
  ~TCompanion() override { fFreed = true; }

 private:
  bool& fFreed;
};

TEST(ReaderDefaults, AReaderWithoutATree) {
  TBareReader r;
  TNTFS_FIND_DATA fd;
  // Starts as true so that the false seen after the call must have been written by it.
  bool myComp = true, fsRoot = true;
  EXPECT_EQ(r.GetFullPath(fd), u"");
  EXPECT_FALSE(r.GetParentFolder(nullptr, fd, myComp, fsRoot));
  EXPECT_FALSE(myComp);
  EXPECT_EQ(r.Search(nullptr, u"*", 10), nullptr);
  EXPECT_FALSE(r.UpdateFolderSize(true, true));
  EXPECT_FALSE(r.GetIsFolderSizeSupported());
  EXPECT_FALSE(r.FileNameToFindData(u"\\", fd));
  EXPECT_EQ(r.GetLinkTable(), nullptr);
}

TEST(ReaderDefaults, OperationsNotSuppliedAnswerTheirFailureValues) {
  gLines.clear();
  SetLogCallback(CollectLine);
  const TOnScopeExit quiet([] { SetLogCallback(nullptr); });
  TBareReader r;
  TNTFS_FIND_DATA fd;
  THandle h = 0x1234;  // never dereferenced by the defaults
  TUSER_ADS_List ads;
  TDirListEx list;
  // Nonzero beforehand, so the 0 checked below proves that a failing GetFreeSpace still sets its
  // output.
  int64_t free = 7;
  uint8_t buf[4];
  EXPECT_EQ(r.FS(), fsUndetected);
  EXPECT_FALSE(r.InitVolume());
  r.EnableUnerase();
  EXPECT_EQ(r.SectorStatus(0), ssUnknow);
  EXPECT_EQ(r.GetFirstFileSector(fd), -1);
  EXPECT_EQ(r.FindFirst(u"\\", fd), kNoHandle);
  EXPECT_EQ(r.FindFirstEx(fd, fd, nullptr), kNoHandle);
  EXPECT_FALSE(r.FindNext(h, fd));
  EXPECT_EQ(r.FindClose(h), -1);
  EXPECT_EQ(r.ResetFileEx(fd, -1), 0);
  EXPECT_EQ(r.ResetFileADS(fd, 0x80, u"", 0), 0);
  EXPECT_EQ(r.BlockRead(h, buf, 4), 0);
  EXPECT_FALSE(r.CloseFile(h));
  EXPECT_EQ(r.Seek(h, 0, 0), -1);
  EXPECT_TRUE(r.Eof(h));
  EXPECT_EQ(r.GetFileSize(h), -1);
  EXPECT_FALSE(r.SaveFreeSpaceToFile("x"));
  EXPECT_EQ(r.GetFileSectors(fd), "");
  EXPECT_EQ(r.GenerateReport(), "");
  // Snapshot after the calls that must log. The 19 calls above leave 19 lines; the answers below
  // must add none, which the second size check confirms.
  const size_t notSupported = gLines.size();
  // Defaults that are answers, not gaps.
  EXPECT_EQ(r.GetBlockSize(), 0);
  EXPECT_FALSE(r.Get_ADS_List(fd, ads));
  EXPECT_FALSE(r.ADS_Is_Supported());
  EXPECT_FALSE(r.GetFreeSpace(free));
  EXPECT_EQ(free, 0);
  EXPECT_EQ(r.GetUserData(fd), nullptr);
  r.SetUserData(fd, &free);
  EXPECT_EQ(r.BuildListOfEncryptedFiles(list), 0);
  // Gives the failing GetFindData a name to clear.
  SetFindDataName(fd, u"x");
  EXPECT_FALSE(r.GetFindData(nullptr, fd));
  EXPECT_EQ(FindDataName(fd), u"");
  EXPECT_EQ(r.TotalEncryptedFiles(), 0);
  // Stops collecting before gLines is examined; the scope guard repeats this harmlessly.
  SetLogCallback(nullptr);
  EXPECT_EQ(notSupported, 19u);
  EXPECT_EQ(gLines.size(), notSupported);
  for (const auto& line : gLines) EXPECT_NE(line.find(u"not supported"), std::u16string::npos) << Narrow(line);
}

TEST(ReaderDefaults, VolumeParamsAndTheCompanion) {
  bool freed = false;
  {
    TBareReader r;
    int calls = 0;
    EXPECT_TRUE(r.SetVolumeParams(0, [&](int32_t, const char16_t*) { return ++calls > 0; }));
    ASSERT_TRUE(r.fProgressProc);
    r.fProgressProc(50, nullptr);
    EXPECT_EQ(calls, 1);
    // The reader owns its companion, so leaving this scope must destroy it and set the flag.
    r.VFS = std::make_unique<TCompanion>(freed);
  }
  EXPECT_TRUE(freed);
}

}  // namespace

namespace {

TEST(ReaderStorage, ReaderTakesItsSettingsFromTheStorageAndLeavesItAllocated) {
  TMemoryStorage storage(2048, 64);
  storage.SetFileNameCharset(866);
  int calls = 0;
  storage.fProgressProc = [&](int32_t, const char16_t*) { return ++calls > 0; };
  bool companionFreed = false;
  // This is the one open the reader gives back. Attaching adds none, so the count is still 1 after
  // the listing closes and falls to 0 when the reader is destroyed.
  storage.Open(true, false, false);  // the device manager opens it before it attaches a reader
  {
    TMemoryReader r(&storage);
    EXPECT_EQ(r.Storage, &storage);
    EXPECT_EQ(r.fSectorSize, 2048);
    EXPECT_EQ(r.FileNameCharset(), 866u);
    ASSERT_TRUE(r.fProgressProc);
    r.fProgressProc(1, nullptr);
    EXPECT_EQ(calls, 1);
    int mine = 0;
    EXPECT_TRUE(r.SetVolumeParams(0, [&](int32_t, const char16_t*) { return ++mine > 0; }));
    // Setting the callback on the reader also replaced the storage's, so this call raises mine and
    // not calls.
    storage.fProgressProc(2, nullptr);  // the storage's callback is the reader's now
    EXPECT_EQ(mine, 1);
    TNTFS_FIND_DATA dotdot;
    THandle h = r.FindFirst(u"\\", dotdot);
    EXPECT_EQ(dotdot.Storage, &storage);
    r.FindClose(h);
    r.VFS = std::make_unique<TCompanion>(companionFreed);
    EXPECT_EQ(storage.OpenCount(), 1);
  }
  EXPECT_TRUE(companionFreed);
  EXPECT_EQ(storage.OpenCount(), 0);  // closed, not freed
  // The storage is a local object and still answers after the reader is gone; a reader that freed
  // it would destroy it twice.
  EXPECT_EQ(storage.SizeInSectors(), 64);
}

}  // namespace
