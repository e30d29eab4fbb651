#include "core/fs/file_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/memory_reader.h"

namespace {

std::vector<std::u16string> ListNames(FileSystem& Reader, std::u16string_view Path) {
  std::vector<std::u16string> names;
  TNTFS_FIND_DATA fd;
  THandle h = Reader.FindFirst(Path, fd);
  if (IsNoHandle(h)) return names;
  do names.push_back(FindDataName(fd));
  while (Reader.FindNext(h, fd));
  Reader.FindClose(h);
  return names;
}

// A bare tree whose name conversions are counted.
class TCountingTree : public TFileSystem_Tree {
 public:
  TCountingTree() : TFileSystem_Tree(nullptr) {}
  int32_t GetNodeSize() override { return static_cast<int32_t>(sizeof(TTreeNode)); }
  bool NodeName(PTreeNode N, std::u16string& Name) override {
    ++NameCalls;
    return TFileSystem_Tree::NodeName(N, Name);
  }
  PTreeNode Add(PTreeNode Parent, std::u16string_view Name) {
    PTreeNode n = NewNode();
    StoreFileName(n, Name);
    return AddNode(Parent, n);
  }
  int NameCalls = 0;
};

// Names its entries by the running position of the listing, as the found-files folder does.
class TNumberingTree : public TCountingTree {
 public:
  bool NodeDataToFindData(PTreeNode N, TNTFS_FIND_DATA& FindData) override {
    TFileSystem_Tree::NodeDataToFindData(N, FindData);
    char text[16];
    std::snprintf(text, sizeof text, "%8.8d", FindNextItemIndex);
    std::u16string name(text, text + std::char_traits<char>::length(text));
    SetFindDataName(FindData, name);
    return true;
  }
};

class FolderTree : public ::testing::Test {
 protected:
  // \docs\{old.txt, new.txt, sub\deep.wab}, \empty, \Zeta.vcf
  void SetUp() override {
    docs = r.AddFolder(nullptr, u"docs");
    r.AddFile(docs, u"old.txt", {1, 2, 3});
    r.AddFile(docs, u"new.txt", {4, 5});
    sub = r.AddFolder(docs, u"sub");
    deep = r.AddFile(sub, u"deep.wab", std::vector<uint8_t>(10, 7));
    empty = r.AddFolder(nullptr, u"empty");
    zeta = r.AddFile(nullptr, u"Zeta.vcf", {9});
  }
  TMemoryReader r;
  PTreeNode docs, sub, deep, empty, zeta;
};

TEST_F(FolderTree, ListingsStartWithDotDotAndListChildrenNewestFirst) {
  EXPECT_EQ(ListNames(r, u"\\docs"), (std::vector<std::u16string>{u"..", u"sub", u"new.txt", u"old.txt"}));
  EXPECT_EQ(ListNames(r, u"\\"), (std::vector<std::u16string>{u"..", u"Zeta.vcf", u"empty", u"docs"}));
  EXPECT_EQ(ListNames(r, u"\\empty"), (std::vector<std::u16string>{u".."}));

  TNTFS_FIND_DATA fd;
  THandle h = r.FindFirst(u"\\docs\\sub", fd);
  ASSERT_FALSE(IsNoHandle(h));
  EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(fd.Pointer_to_node, sub);
  EXPECT_EQ(fd.Pointer_to_Node_Owner, sub);
  EXPECT_EQ(fd.FileSystem, &r);
  EXPECT_EQ(FindHandleOwner(h), &r);
  ASSERT_TRUE(r.FindNext(h, fd));
  EXPECT_EQ(fd.FileSize, 10);
  EXPECT_FALSE(r.FindNext(h, fd));
  EXPECT_FALSE(r.FindNext(h, fd));
  EXPECT_EQ(r.FindClose(h), 0);
}

TEST_F(FolderTree, NoHandleValuesAreNeverTouched) {
  TNTFS_FIND_DATA fd;
  EXPECT_EQ(r.FindFirst(u"\\missing", fd), kNoHandle);
  EXPECT_EQ(r.FindFirst(u"", fd), kNoHandle);
  for (THandle h : {THandle{0}, THandle{-1}, THandle{18}}) {
    EXPECT_FALSE(r.Tree().FindNext(h, fd));
    EXPECT_EQ(r.Tree().FindClose(h), 0);
    EXPECT_EQ(FindHandleOwner(h), nullptr);
  }
}

TEST_F(FolderTree, PathsResolveToNodes) {
  struct Case {
    std::u16string path;
    PTreeNode* expected;  // nullptr: no node
  };
  PTreeNode root = r.Tree().Root();
  const Case cases[] = {
      {u"\\", &root},
      {u"", nullptr},
      {u"\\docs", &docs},
      {u"\\docs\\sub\\deep.wab", &deep},
      {u"docs\\sub\\", &sub},
      {u"\\DOCS\\SUB\\DEEP.WAB", &deep},
      {u"\\zeta.VCF", &zeta},
      {u"\\docs\\nothing\\deep.wab", nullptr},
      {u"\\sub\\deep.wab", nullptr},
      {u"\\docs\\sub\\deep.wab\\more", nullptr},
  };
  for (const Case& c : cases) {
    PTreeNode got = r.Tree().FileNameToNode(c.path);
    EXPECT_EQ(got, c.expected ? *c.expected : nullptr) << std::string(c.path.begin(), c.path.end());
  }
  r.Tree().Clear();
  EXPECT_EQ(r.Tree().FileNameToNode(u"\\"), root);
  EXPECT_EQ(r.Tree().FileNameToNode(u"\\docs"), nullptr);
}

TEST_F(FolderTree, AVirtualRootStandsInForTheRoot) {
  r.Tree().VirtualRoot = docs;
  EXPECT_EQ(ListNames(r, u"\\"), (std::vector<std::u16string>{u"..", u"sub", u"new.txt", u"old.txt"}));
  EXPECT_EQ(r.Tree().FileNameToNode(u"\\sub\\deep.wab"), deep);
  EXPECT_EQ(r.Tree().FileNameToNode(u"\\docs"), nullptr);
  EXPECT_EQ(r.Tree().GetFullPath(deep), u"\\sub\\deep.wab");
  TNTFS_FIND_DATA fd;
  bool myComp = false, fsRoot = false;
  EXPECT_TRUE(r.Tree().GetParentFolder(docs, fd, myComp, fsRoot));
  EXPECT_TRUE(myComp);
  EXPECT_TRUE(r.Tree().GetParentFolder(sub, fd, myComp, fsRoot));
  EXPECT_TRUE(fsRoot);
  EXPECT_EQ(FindDataName(fd), u"docs");
  EXPECT_EQ(r.Tree().Count, 7);
}

TEST(FolderTreeLookup, ComparesOnlyNamesOfTheSameLength) {
  TCountingTree t;
  t.Add(nullptr, u"abcdef");
  t.Add(nullptr, u"xyz");
  PTreeNode abc = t.Add(nullptr, u"ABC");
  t.Add(nullptr, u"abcd");
  t.NameCalls = 0;
  EXPECT_EQ(t.LookUpFileName(t.Root(), u"abc"), abc);
  EXPECT_EQ(t.NameCalls, 1);  // "ABC" only: "abcd" and "abcdef" differ in length, "xyz" comes later
  t.NameCalls = 0;
  EXPECT_EQ(t.LookUpFileName(t.Root(), u"ab"), nullptr);
  EXPECT_EQ(t.NameCalls, 0);
  EXPECT_EQ(t.LookUpFileName(nullptr, u"abc"), nullptr);
}

TEST_F(FolderTree, FullPathsAndParents) {
  EXPECT_EQ(r.Tree().GetFullPath(r.Tree().Root()), u"");
  EXPECT_EQ(r.Tree().GetFullPath(docs), u"\\docs");
  EXPECT_EQ(r.Tree().GetFullPath(deep), u"\\docs\\sub\\deep.wab");
  EXPECT_EQ(r.GetFullPath(r.Entry(sub)), u"\\docs\\sub");

  struct Case {
    PTreeNode node;
    bool result, myComp, fsRoot;
    std::u16string parentName;
  };
  const Case cases[] = {
      {r.Tree().Root(), true, true, false, u""},
      {docs, true, false, true, u"\\"},
      {deep, true, false, false, u"sub"},
      {nullptr, false, false, false, u""},
  };
  for (const Case& c : cases) {
    TNTFS_FIND_DATA fd;
    bool myComp = true, fsRoot = true;
    EXPECT_EQ(r.GetParentFolder(c.node, fd, myComp, fsRoot), c.result);
    EXPECT_EQ(myComp, c.myComp);
    EXPECT_EQ(fsRoot, c.fsRoot);
    EXPECT_EQ(FindDataName(fd), c.parentName);
  }
}

TEST_F(FolderTree, SearchBySubstringOrWildcards) {
  r.AddFile(empty, u"Address BOOK.wab", {1});
  auto names = [&](PTreeNode in, std::u16string_view mask, uint32_t max) {
    std::vector<std::u16string> out;
    auto found = r.Search(in, mask, max);
    for (PTreeNode n : *found) out.push_back(r.Tree().NodeNameAsString(n));
    return out;
  };
  using V = std::vector<std::u16string>;
  EXPECT_EQ(names(nullptr, u"book", 0xFFFFFFFF), (V{u"Address BOOK.wab"}));
  EXPECT_EQ(names(nullptr, u"EW.T", 0xFFFFFFFF), (V{u"new.txt"}));
  // Depth first in list order: the root lists Zeta.vcf, empty, docs.
  EXPECT_EQ(names(nullptr, u"*.wab;*.vcf", 0xFFFFFFFF), (V{u"Zeta.vcf", u"Address BOOK.wab", u"deep.wab"}));
  EXPECT_EQ(names(nullptr, u"*.wab;*.vcf", 2), (V{u"Zeta.vcf", u"Address BOOK.wab"}));
  EXPECT_EQ(names(nullptr, u"*.wab;*.vcf", 0), (V{u"Zeta.vcf"}));
  EXPECT_EQ(names(docs, u"?ld.*", 0xFFFFFFFF), (V{u"old.txt"}));
  EXPECT_EQ(names(sub, u"*.txt", 0xFFFFFFFF), V{});
  EXPECT_EQ(names(nullptr, u"nothing", 0xFFFFFFFF), V{});
}

TEST(FolderTreeSizes, RollUpFollowsTheFlags) {
  // \live.bin 100, \gone.bin 10 (deleted), \dir\{a 1, b 2 deleted},
  // \lostdir (deleted, with child c 4), \emptydeleted (deleted folder without children)
  TMemoryReader r;
  r.AddFile(nullptr, u"live.bin", std::vector<uint8_t>(100));
  r.AddFile(nullptr, u"gone.bin", std::vector<uint8_t>(10), faDeleted);
  PTreeNode dir = r.AddFolder(nullptr, u"dir");
  r.AddFile(dir, u"a", std::vector<uint8_t>(1));
  r.AddFile(dir, u"b", std::vector<uint8_t>(2), faDeleted);
  PTreeNode lost = r.AddFolder(nullptr, u"lostdir", faDeleted);
  r.AddFile(lost, u"c", std::vector<uint8_t>(4), faDeleted);
  r.AddFolder(nullptr, u"emptydeleted", faDeleted);

  struct Case {
    bool existing, deleted;
    int64_t root, dir, lost;
  };
  const Case cases[] = {
      {true, true, 117, 3, 4},
      {true, false, 101, 1, 0},  // the deleted folder with children still counts (with 0)
      {false, true, 16, 2, 4},
      {false, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(r.UpdateFolderSize(c.existing, c.deleted));
    EXPECT_EQ(r.Tree().NodeSize64(r.Tree().Root()), c.root) << c.existing << c.deleted;
    EXPECT_EQ(r.Tree().NodeSize64(dir), c.dir);
    EXPECT_EQ(r.Tree().NodeSize64(lost), c.lost);
  }
  EXPECT_TRUE(r.GetIsFolderSizeSupported());
}

TEST(FolderTreeSizes, TreeWithoutSizesChangesNothing) {
  TCountingTree t;
  t.Add(nullptr, u"a");
  EXPECT_FALSE(t.UpdateFolderSize(true, true));
}

TEST(FolderTreeNames, StoredNamesComeBackExactly) {
  TCountingTree t;
  const std::u16string lone_high = {u'a', char16_t(0xD83D), u'b'};
  const std::u16string lone_low = {char16_t(0xDC00), u'.', u'v', u'c', u'f'};
  const std::u16string reversed = {char16_t(0xDE00), char16_t(0xD83D)};
  const std::u16string pair = {u'x', char16_t(0xD83D), char16_t(0xDE00)};
  const std::u16string with_nul = {u'a', u'\0', u'b'};
  const std::u16string long_name(1000, u'\u00e9');
  for (const std::u16string& name : {lone_high, lone_low, reversed, pair, with_nul, long_name}) {
    PTreeNode n = t.Add(nullptr, name);
    EXPECT_EQ(t.NodeNameAsString(n), name);
    EXPECT_EQ(n->NameIndex, name.size());
    EXPECT_EQ(t.LookUpFileName(t.Root(), name), n);
    TNTFS_FIND_DATA fd;
    t.NodeDataToFindData(n, fd);
    EXPECT_EQ(FindDataName(fd), name.substr(0, std::min(name.find(u'\0'), size_t{259})));
  }
  PTreeNode n = t.Add(nullptr, u"");
  EXPECT_EQ(n->Name, nullptr);
  std::u16string none = u"x";
  EXPECT_FALSE(t.NodeName(n, none));
  EXPECT_EQ(none, u"");
}

TEST(FolderTreeListings, NestedListingsKeepTheirNumbering) {
  TNumberingTree t;
  for (int i = 0; i < 4; ++i) t.Add(nullptr, u"f");
  TNTFS_FIND_DATA fd;
  THandle outer = t.FindFirst(u"\\", fd);
  ASSERT_TRUE(t.FindNext(outer, fd));
  ASSERT_TRUE(t.FindNext(outer, fd));
  EXPECT_EQ(FindDataName(fd), u"00000002");

  std::vector<std::u16string> inner;
  THandle h = t.FindFirst(u"\\", fd);
  while (t.FindNext(h, fd)) inner.push_back(FindDataName(fd));
  t.FindClose(h);
  EXPECT_EQ(inner, (std::vector<std::u16string>{u"00000001", u"00000002", u"00000003", u"00000004"}));

  ASSERT_TRUE(t.FindNext(outer, fd));
  EXPECT_EQ(FindDataName(fd), u"00000003");
  ASSERT_TRUE(t.FindNext(outer, fd));
  EXPECT_EQ(FindDataName(fd), u"00000004");
  t.FindClose(outer);
}

TEST(FolderTreeDepth, MillionLevelChainIsWalkedWithoutRecursion) {
  constexpr int kDepth = 1000000;
  TMemoryReader r;
  PTreeNode n = nullptr;
  for (int i = 0; i < kDepth; ++i) n = r.AddFolder(n, u"d");
  PTreeNode bottom = r.AddFile(n, u"bottom.wab", std::vector<uint8_t>(5));

  auto found = r.Search(nullptr, u"*.wab", 0xFFFFFFFF);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0], bottom);
  ASSERT_TRUE(r.UpdateFolderSize(true, true));
  EXPECT_EQ(r.Tree().NodeSize64(r.Tree().Root()), 5);
  EXPECT_EQ(r.Tree().GetFullPath(bottom).size(), 2u * kDepth + 11);

  std::u16string path;
  for (int i = 0; i < kDepth; ++i) path += u"\\D";
  path += u"\\BOTTOM.WAB";
  EXPECT_EQ(r.Tree().FileNameToNode(path), bottom);

  // The reader frees the whole chain when it goes.
}

}  // namespace
