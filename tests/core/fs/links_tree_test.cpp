/*
 * Checks how the link table rewrites paths. Each test builds its own tree, adds links with Add and
 * compares the texts that GetRealPathWithoutLink or ExpandFileName return. Together they fix the
 * rules for relative targets, letter case, loops, long chains and overlong results.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/fs/file_tree.h"
#include "core/platform/decimal_text.h"

namespace {

TEST(LinkTable, PathsResolveThroughLinks) {
  TLinksTree links(u"\\");
  ASSERT_NE(links.Add(u"\\data\\mail", u"\\Users\\ann\\Mail"), nullptr);  // mount point: absolute
  ASSERT_NE(links.Add(u"/data/rel", u"other/place"), nullptr);            // relative: beside the link
  ASSERT_NE(links.Add(u"\\top\\here", u"."), nullptr);                  // the folder that holds it
  ASSERT_NE(links.Add(u"\\top\\root", u".."), nullptr);                 // a folder above it
  ASSERT_NE(links.Add(u"\\top\\self", u"self"), nullptr);                // itself
  ASSERT_NE(links.Add(u"\\loop\\a", u"\\loop\\b"), nullptr);
  ASSERT_NE(links.Add(u"\\loop\\b", u"\\loop\\a"), nullptr);

  struct Case {
    std::u16string path, expected;
  };
  // A rewritten path ends in a backslash, an untouched one comes back as given. For
  // \top\here\below the target "." stands for \top, which gives \top\below\. Paths that end up at
  // the root or never leave a loop give an empty text.
  const Case cases[] = {
      {u"\\data\\mail", u"\\Users\\ann\\Mail\\"},
      {u"\\DATA\\MAIL\\box\\x.wab", u"\\Users\\ann\\Mail\\box\\x.wab\\"},
      {u"\\data\\rel\\f", u"\\data\\other\\place\\f\\"},
      {u"\\data\\plain\\f", u"\\data\\plain\\f"},  // no link on the path: unchanged
      {u"\\nothing", u"\\nothing"},
      {u"\\top\\here", u""},
      {u"\\top\\here\\below", u"\\top\\below\\"},
      {u"\\top\\root", u""},
      {u"\\top\\root\\x", u"\\x\\"},
      {u"\\top\\self", u""},
      {u"\\loop\\a\\x", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(links.GetRealPathWithoutLink(c.path), c.expected) << std::string(c.path.begin(), c.path.end());
}

TEST(LinkTable, ExpandFileNameTable) {
  TLinksTree links(u"C:\\");
  struct Case {
    std::u16string link, from, expected;
  };
  const Case cases[] = {
      {u"c:\\Users\\x", u"\\a\\l", u"\\Users\\x"},  // mount point in any letter case
      {u"C:\\", u"\\a\\l", u"\\"},
      {u"\\abs/olute", u"\\a\\l", u"\\abs\\olute"},
      {u"sib", u"\\a\\l", u"\\a\\sib"},
      {u"..\\..\\..\\up", u"\\a\\b\\l", u"\\up"},
      {u".\\x\\.\\y", u"\\a\\l", u"\\a\\x\\y"},
      {u"", u"\\a\\l", u"\\a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(links.ExpandFileName(c.link, c.from), c.expected) << std::string(c.link.begin(), c.link.end());
}

TEST(LinkTable, AddKeepsTheFirstTargetAndRefusesEmptyTexts) {
  TLinksTree links(u"\\");
  PTreeNode first = links.Add(u"\\a\\l", u"\\one");
  // Paths match in any letter case, so this finds the existing node and its target stays \one.
  EXPECT_EQ(links.Add(u"\\A\\L", u"\\two"), first);
  EXPECT_EQ(links.GetRealPathWithoutLink(u"\\a\\l"), u"\\one\\");
  EXPECT_EQ(links.Add(u"", u"\\x"), nullptr);
  EXPECT_EQ(links.Add(u"\\x", u""), nullptr);
  EXPECT_EQ(links.Add(u"\\", u"\\x"), nullptr);
  // The folder on the way is a path folder, not a link.
  EXPECT_EQ(links.GetRealPathWithoutLink(u"\\a\\other"), u"\\a\\other");
}

TEST(LinkTable, ALongChainEndsAfter256Rounds) {
  TLinksTree links(u"\\");
  for (int i = 0; i < 300; ++i) links.Add(u"\\l" + DecimalW(i), u"\\l" + DecimalW(i + 1));
  // After 256 hops the walk stops at \l256, although that is itself a link. From \l290 ten hops
  // reach \l300, which has no link.
  EXPECT_EQ(links.GetRealPathWithoutLink(u"\\l0"), u"\\l256\\");
  EXPECT_EQ(links.GetRealPathWithoutLink(u"\\l290"), u"\\l300\\");
}

TEST(LinkTable, TargetsTooLongForAPathGiveNothing) {
  TLinksTree links(u"\\");
  links.Add(u"\\a\\l", std::u16string(300, u'x'));
  EXPECT_EQ(links.GetRealPathWithoutLink(u"\\a\\l\\f"), u"");
}

}  // namespace
