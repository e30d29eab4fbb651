#include "core/base/types.h"

#include <gtest/gtest.h>

TEST(FindData, InitFindDataSetsReferencesAndZeroesTheRest) {
  TNTFS_FIND_DATA d;
  d.SysIconIndex = -1;
  d.FileSize = 99;
  d.wFileName[0] = u'x';
  const int64_t ref = (int64_t{1} << 32) | 5;
  InitFindData(d, ref, -1);
  EXPECT_EQ(d.Node_Index, 5u);
  EXPECT_EQ(d.MFT_Reference, ref);
  EXPECT_EQ(d.MFT_Parent_Reference, -1);
  EXPECT_EQ(d.FileSize, 0);
  EXPECT_EQ(d.wFileName[0], u'\0');
  EXPECT_EQ(d.SysIconIndex, 0);
  EXPECT_EQ(d.ThumbNailIconIndex, 0);
  EXPECT_EQ(d.dwFileAttributes, 0u);
}

TEST(FindData, EmptyFindDataDescribesNothing) {
  EXPECT_EQ(EmptyFindData.MFT_Reference, -1);
  EXPECT_EQ(EmptyFindData.MFT_Parent_Reference, -1);
  EXPECT_EQ(EmptyFindData.Node_Index, 0u);
  EXPECT_EQ(FindDataName(EmptyFindData), u"");
}

TEST(FindData, NameIsCutToStayTerminated) {
  TNTFS_FIND_DATA d;
  SetFindDataName(d, std::u16string(300, u'a'));
  EXPECT_EQ(FindDataName(d).size(), 259u);
  SetFindDataName(d, u"b");
  EXPECT_EQ(FindDataName(d), u"b");
}

TEST(FileSystemKinds, DisplayNames) {
  struct Row { TFileSystem kind; const char16_t* name; } rows[] = {
      {fsUndetected, u""}, {fsNone, u""}, {fsLVM, u""}, {fsBTR, u"Btrfs"}, {fsExt2, u"Linux Ext"},
      {fsHFS, u"HFS+"}, {fISO9660, u"Iso9660"}, {fUDF, u"UDF"}, {fsNILFS2, u"NILFS2"}, {fsFAT32, u"FAT32"},
      {static_cast<TFileSystem>(27), u""}, {static_cast<TFileSystem>(-1), u""},
  };
  for (const auto& r : rows) EXPECT_EQ(FileSystemName(r.kind), r.name) << static_cast<int>(r.kind);
  EXPECT_EQ(static_cast<int>(fsNILFS2), 26);
}

TEST(DotNames, OnlyDotAndDotDot) {
  struct Row { const char16_t* name; bool dot; } rows[] = {
      {u".", true}, {u"..", true}, {u"...", false}, {u".a", false}, {u"", false}, {u"a.", false},
  };
  for (const auto& r : rows) {
    TNTFS_FIND_DATA d;
    SetFindDataName(d, r.name);
    EXPECT_EQ(IsDotEntry(d), r.dot) << std::string(r.name, r.name + std::char_traits<char16_t>::length(r.name));
  }
}

TEST(StreamList, ItemExistsComparesTypeAndExactName) {
  TUSER_ADS_List list;
  TUSER_ADS_List_Item item;
  item.aType = 0x80;
  item.Name = u"abc";
  list.AddItem(item);
  EXPECT_TRUE(list.ItemExists(0x80, u"abc"));
  EXPECT_FALSE(list.ItemExists(0x100, u"abc"));
  EXPECT_FALSE(list.ItemExists(0x80, u"ABC"));
  EXPECT_EQ(list.GetItem(0).Name, u"abc");
  EXPECT_EQ(list.GetItem(1).aType, 0u);
}
