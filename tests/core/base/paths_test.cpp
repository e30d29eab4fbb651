#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/base/filepath.h"
#include "core/base/paths.h"
#include "core/platform/codepage.h"

namespace {

std::string U8(const std::u16string& S) { return WideToUtf8(S); }

std::string Scratch(const std::string& Name) {
  std::string dir = std::string(RL_TEST_TMP) + "/paths-" + Name + "-" + std::to_string(getpid());
  std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return dir;
}

}  // namespace

TEST(Paths, StringHelpers) {
  struct Row {
    std::u16string got;
    const char* expected;
  } rows[] = {
      {JoinPathW(u"C:\\a", u"\\b"), "C:\\a\\b"},
      {JoinPathW(u"C:\\a\\", u"\\b"), "C:\\a\\b"},
      {JoinPathW(u"C:\\a\\", u"b"), "C:\\a\\b"},
      {JoinPathW(u"C:\\a", u""), "C:\\a"},
      {JoinPath3W(u"C:\\a", u"b\\", u"c"), "C:\\a\\b\\c"},
      {IncludeTrailingBackslashW(u""), "\\"},
      {IncludeTrailingBackslashW(u"a\\"), "a\\"},
      {ExcludeTrailingBackslashW(u"a\\\\"), "a\\"},
      {ExcludeTrailingBackslashW(u""), ""},
      {ExtractFileExtW(u"C:\\a.b\\c"), ""},
      {ExtractFileExtW(u"C:\\a\\c.d.vcf"), ".vcf"},
      {ExtractFileExtW(u"C:x.y"), ".y"},
      {ExtractFileExtW(u"x.y:z"), ""},
      {ChangeFileExtW(u"c.d.vcf", u".txt"), "c.d.txt"},
      {ChangeFileExtW(u"c.d.vcf", u""), "c.d"},
      {ChangeFileExtW(u"dir.x\\c", u".txt"), "dir.x\\c.txt"},
      {ExtractFilePathW(u"C:\\a\\b.txt"), "C:\\a\\"},
      {ExtractFilePathW(u"C:b.txt"), "C:"},
      {ExtractFilePathW(u"b.txt"), ""},
      {ExtractFileNameW(u"C:\\a\\b.txt"), "b.txt"},
      {ExtractFileNameW(u"C:b.txt"), "b.txt"},
      {ExtractFileNameW(u"C:\\a\\"), ""},
  };
  for (const Row& r : rows) EXPECT_EQ(U8(r.got), r.expected);
  EXPECT_EQ(LastDelimiterW(u"\\:", u"C:\\a\\b"), 5u);
  EXPECT_EQ(LastDelimiterW(u"\\:", u"ab"), 0u);
}

TEST(Paths, FilePathComponentsAndLevels) {
  TFilePath lead(u"\\a\\b\\", u'\\');
  ASSERT_EQ(lead.Count(), 2);
  EXPECT_EQ(lead.Item(0), u"a");
  EXPECT_EQ(lead.Item(1), u"b");
  EXPECT_EQ(std::u16string(lead.Items(1)), u"b");
  EXPECT_EQ(lead.Items(2), nullptr);

  TFilePath twice(u"a\\\\b", u'\\');
  ASSERT_EQ(twice.Count(), 3);
  EXPECT_EQ(twice.Item(1), u"");

  TFilePath p(u"a\\b\\c", u'\\');
  ASSERT_EQ(p.Count(), 3);
  EXPECT_EQ(U8(p.ParentFolder()), "a\\b\\");
  EXPECT_EQ(U8(p.GetFolderBeforeLevel(0)), "a\\");
  EXPECT_EQ(U8(p.GetFolderBeforeLevel(1)), "a\\b\\");
  EXPECT_EQ(U8(p.GetFolderBeforeLevel(2)), "a\\b\\c");  // no delimiter after the last one
  EXPECT_EQ(U8(p.GetFolderBeforeLevel(3)), "a\\b\\c");
  EXPECT_EQ(U8(p.GetFolderBeforeLevel(4)), "");
  EXPECT_EQ(U8(p.GetFolderBeforeLevel(-1)), "");
  EXPECT_EQ(U8(p.GetFolderAfterLevel(1)), "\\b\\c");
  EXPECT_EQ(U8(p.GetFolderAfterLevel(0)), "a\\b\\c");
  EXPECT_EQ(U8(p.GetFolderAfterLevel(3)), "");

  TFilePath slash(u"/x/y", u'/');
  EXPECT_EQ(slash.Count(), 2);
  EXPECT_EQ(U8(slash.GetFolderAfterLevel(0)), "/x/y");
  EXPECT_EQ(U8(slash.ParentFolder()), "/x/");

  TFilePath one(u"a", u'\\');
  EXPECT_EQ(U8(one.ParentFolder()), "");
  TFilePath empty(u"", u'\\');
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_EQ(U8(empty.UnpackToString()), "");
  TFilePath root(u"\\", u'\\');
  EXPECT_EQ(root.Count(), 0);
}

TEST(Paths, UnpackNormalises) {
  struct Row {
    const char16_t* path;
    const char* expected;
  } rows[] = {
      {u"a\\.\\b\\..\\c", "\\a\\c"},
      {u"..\\x", "\\x"},
      {u"a\\..\\..\\b", "\\b"},
      {u"\\a\\b\\", "\\a\\b"},
      {u"a\\\\b", "\\a\\\\b"},  // an empty component is kept
      {u".hidden\\..x", "\\.hidden\\..x"},
      {u"a\\..", ""},
      {u".", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(U8(TFilePath(r.path, u'\\').UnpackToString()), r.expected) << U8(r.path);

  TFilePath p(u"abc\\def", u'\\');  // 7 units: needs more than 2 * 7 + 4 bytes
  char16_t buf[16];
  buf[0] = u'?';
  EXPECT_FALSE(p.UnpackPath(buf, 18));
  EXPECT_EQ(buf[0], 0);
  EXPECT_TRUE(p.UnpackPath(buf, 19));
  EXPECT_EQ(std::u16string(buf), u"\\abc\\def");
}

TEST(Paths, UnpackRefusesMoreComponentsThanItHolds) {
  std::u16string many;
  for (int i = 0; i < TFilePath::kMaxComponents; ++i) many += u"d\\";
  EXPECT_FALSE(TFilePath(many, u'\\').UnpackToString().empty());
  EXPECT_EQ(TFilePath(many + u"x", u'\\').UnpackToString(), u"");  // one too many: no silent drop
  EXPECT_FALSE(TFilePath(many + u"..\\x", u'\\').UnpackToString().empty());  // ".." makes room
}

TEST(Paths, HostFolders) {
  const std::string dir = Scratch("force");
  EXPECT_TRUE(ForceDirectoriesW(u"/"));
  EXPECT_THROW(ForceDirectoriesW(u""), EInOutError);
  try {
    ForceDirectoriesW(u"");
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "Unable to create directory");
    EXPECT_EQ(e.ErrorCode, 3);
  }
  const std::u16string deep = Utf8ToWide(dir + "/x/\u00E9t\u00E9/z/");
  EXPECT_FALSE(WideDirExists(deep));
  EXPECT_TRUE(ForceDirectoriesW(deep));
  EXPECT_TRUE(WideDirExists(deep));
  EXPECT_FALSE(WideFileExists(deep));
  EXPECT_TRUE(ForceDirectoriesW(deep));  // already there

  const std::string file = dir + "/x/file";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(WideFileExists(Utf8ToWide(file)));
  EXPECT_FALSE(WideDirExists(Utf8ToWide(file)));
  EXPECT_FALSE(ForceDirectoriesW(Utf8ToWide(file + "/below")));  // a file stands in the way
  ASSERT_EQ(symlink("nowhere", (dir + "/x/dangling").c_str()), 0);
  EXPECT_TRUE(WideFileExists(Utf8ToWide(dir + "/x/dangling")));

  EXPECT_EQ(GetTempDirW().back(), u'/');
  EXPECT_EQ(GetExeDir().back(), '/');
}
