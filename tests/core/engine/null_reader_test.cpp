/*
 * Checks the reader that reports no file system. With no storage behind it, it still initialises,
 * answers each folder lookup with a single ".." entry, calls the sectors it is asked about free
 * and opens no file. The last test puts the same reader under a TVFS over in-memory storage and
 * shows that a free-space-only scan still reads the whole storage and finds the cards planted in
 * it.
 */
#include "core/engine/null_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "core/base/lng.h"
#include "core/engine/sector_scan.h"
#include "scan_fixture.h"
#include "tests/support/memory_storage.h"
#include "tests/support/scoped_switch.h"

namespace {

TEST(NullReader, EveryFolderListsDotDotAlone) {
  TUnknowFS r(nullptr);
  EXPECT_EQ(r.FS(), fsNone);
  EXPECT_TRUE(r.InitVolume());
  r.EnableUnerase();
  TNTFS_FIND_DATA inode;
  SetFindDataName(inode, u"anything");
  for (int how = 0; how < 3; ++how) {
    TNTFS_FIND_DATA fd;
    // The stale name and size must be overwritten, which proves that the find call fills the
    // record itself.
    SetFindDataName(fd, u"stale");
    fd.FileSize = 99;
    THandle h = how == 0 ? r.FindFirst(u"\\", fd) : how == 1 ? r.FindFirst(u"\\no\\such\\folder", fd)
                                                             : r.FindFirstEx(inode, fd, nullptr);
    ASSERT_FALSE(IsNoHandle(h));
    EXPECT_EQ(FindHandleOwner(h), &r);
    EXPECT_EQ(FindDataName(fd), u"..");
    EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(fd.FileSize, 0);
    EXPECT_TRUE(IsDotEntry(fd));
    EXPECT_FALSE(r.FindNext(h, fd));
    EXPECT_EQ(r.FindClose(h), 0);
  }
  // Closing gives 0 even for values that no find call here returned, negative ones included.
  for (THandle h : {THandle{0}, THandle{18}, THandle{-1}}) EXPECT_EQ(r.FindClose(h), 0);
}

TEST(NullReader, EverySectorIsFree) {
  TUnknowFS r(nullptr);
  for (int64_t s : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{1} << 40, INT64_MAX}) EXPECT_EQ(r.SectorStatus(s), ssFree);
}

TEST(NullReader, OpensNoFiles) {
  TUnknowFS r(nullptr);
  TNTFS_FIND_DATA f;
  EXPECT_EQ(r.ResetFileEx(f, -1), 0);
  THandle h = 0;
  EXPECT_FALSE(r.CloseFile(h));
  EXPECT_EQ(r.GetFileTree(), nullptr);
}

TEST(NullReader, ScanningFreeSpaceOnlyStillReadsEverySector) {
  FillMessageTable();
  TMemoryStorage storage(512, 3000);
  const TBytes card = ToBytes(MakeTestCards(1, 1));
  // Cards start on sector boundaries, so sector 7 is byte 3584. Sector 2990 is ten short of the
  // end, so a scan that stops early would miss it.
  for (int64_t s : {7, 2990}) std::copy(card.begin(), card.end(), storage.Bytes().begin() + s * 512);
  storage.Open(true, false, false);
  TUnknowFS reader(&storage);
  TVFS vfs(&reader);
  const TScopedValue freeOnly(ScanFreeSpaceOnly);  // the scan's parameters set the switch
  TPowerSearchParams params;
  params.ScanFreeSpaceOnly = true;
  vfs.SetPowerSearchParams(params);
  vfs.fProgressProc = [](int32_t, const char16_t*) { return true; };
  // Drops earlier reads so that the final count covers only the lookup below, which sets off the
  // scan.
  storage.ClearReads();
  TNTFS_FIND_DATA folder;
  const bool listed = vfs.FileNameToInode(u"\\Recovered files", folder, nullptr, false);
  ASSERT_TRUE(listed);
  std::set<int64_t> found;
  // Recovered files sit two levels down, in groups, and Ref holds the sector where each card was
  // planted.
  for (PTreeNode g = vfs.Files().RecoveredFilesFolder()->Child; g; g = g->Next)
    for (PTreeNode f = g->Child; f; f = f->Next) found.insert(TVFS_Tree::AsVfsNode(f)->Ref);
  EXPECT_EQ(found, (std::set<int64_t>{7, 2990}));
  EXPECT_GE(storage.SectorsRead(), 3000);
}

}  // namespace
