#include "core/engine/null_reader.h"

#include <gtest/gtest.h>

#include <cstdint>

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
  for (THandle h : {THandle{0}, THandle{18}, THandle{-1}}) EXPECT_EQ(r.FindClose(h), 0);
}

TEST(NullReader, EverySectorIsFree) {
  TUnknowFS r(nullptr);
  for (int64_t s : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{1} << 40, INT64_MAX}) EXPECT_EQ(r.SectorStatus(s), ssFree);
}

TEST(NullReader, OpensNoFiles) {
  TUnknowFS r(nullptr);
  TNTFS_FIND_DATA f;
  EXPECT_EQ(r.ResetFileEx(f, -1), kNoHandle);
  THandle h = 0;
  EXPECT_FALSE(r.CloseFile(h));
  EXPECT_EQ(r.GetFileTree(), nullptr);
}

}  // namespace
