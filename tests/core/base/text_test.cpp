#include <gtest/gtest.h>

#include <string>

#include "core/base/mask.h"
#include "core/base/widestr.h"
#include "core/platform/codepage.h"

TEST(Masks, MatchWildcardAndMaskLists) {
  struct Row {
    const char16_t* name;
    const char16_t* masks;
    bool expected;
  } rows[] = {
      {u"report.vcf", u"*.wab;*.vcf;", true},
      {u"report.vcf", u"*.wab", false},
      {u"REPORT.VCF", u"*.vcf", true},
      {u"", u"*", true},
      {u"a", u"?*", true},  // "?" takes one character, "*" the empty rest
      {u"", u"?*", false},
      {u"abc", u"a?c", true},
      {u"abc", u"abc*", true},  // "*" also matches nothing
      {u"abc", u"abc**?", false},
      {u"x.wab", u"*.WAB", true},
      {u"x.wabx", u"*.wab", false},
      {u"aXbXc.wab", u"*x*.wab", true},
      {u"mississippi", u"m*iss*ppi", true},
      {u"mississippi", u"m*iss*pi?", false},
      {u"", u"a;;b", true},   // an empty mask between two ";" matches the empty name
      {u"", u"a;", false},    // a trailing ";" adds no mask
      {u"", u"", false},
      {u"b", u"a;;b", true},
      {u"\u00E4rger.vcf", u"\u00C4*.VCF", true},  // case-insensitive beyond ASCII
  };
  for (const Row& r : rows) {
    const std::u16string name(r.name), masks(r.masks);
    EXPECT_EQ(MatchesMaskList(name, masks), r.expected)
        << WideToUtf8(name) << " / " << WideToUtf8(masks);
  }
  EXPECT_TRUE(MatchWildcard(u"ABC", u"A*"));
  EXPECT_FALSE(MatchWildcard(u"abc", u"A*"));  // MatchWildcard itself compares as given
  // A hostile name does not make the match blow up.
  EXPECT_FALSE(MatchWildcard(std::u16string(5000, u'A'), u"*A*A*A*A*A*B"));
}

TEST(Text, FindTextNoCase) {
  SetSystemCodePages(1252, 850);
  struct Row {
    std::string buffer, pattern;
    int64_t expected;
  } rows[] = {
      {"Hello World", "world", 6},
      {"hello world", "WORLD", 6},  // an upper-case pattern finds lower-case text
      {"hello world", "wOrLd", 6},
      {"hello world", "worlds", -1},
      {"abc", "abcd", -1},
      {"xxABC", "abc", 2},
      {"xxAB", "abc", -1},          // fewer bytes left than the pattern is long
      {"Gr\xFC\xDF" "e", "GR\xDC\xDF", 0},  // Latin-1 letters fold in code page 1252
      {"", "a", -1},
  };
  for (const Row& r : rows) {
    const char* at = FindTextNoCase(r.buffer.data(), static_cast<int64_t>(r.buffer.size()), r.pattern.data(),
                                    static_cast<int64_t>(r.pattern.size()));
    EXPECT_EQ(at ? at - r.buffer.data() : -1, r.expected) << r.buffer << " / " << r.pattern;
  }
  SetSystemCodePages(0, 0);
}

TEST(Text, BoundedCopiesStayTerminated) {
  char16_t buf[6];
  WideStrCopy(buf, 6, u"abcdefgh");
  EXPECT_EQ(std::u16string(buf), u"abcde");
  WideStrLCopy(buf, u"xyz", 2);
  EXPECT_EQ(std::u16string(buf), u"xy");
  StrPLCopyW(buf, u"0123456789", 5);
  EXPECT_EQ(std::u16string(buf), u"01234");
  WideStrCopy(buf, 6, u"ab");
  WideStrCat(buf, 6, u"cdefg");
  EXPECT_EQ(std::u16string(buf), u"abcde");
  WideStrCatStr(buf, 6, u"more");  // full: nothing appended
  EXPECT_EQ(std::u16string(buf), u"abcde");
  char16_t unterminated[3] = {u'a', u'b', u'c'};
  WideStrCat(unterminated, 3, u"x");
  EXPECT_EQ(std::u16string(unterminated), u"ab");

  EXPECT_EQ(WideStrLen(u"abc"), 3);
  EXPECT_EQ(WideStrLen(nullptr), 0);
  const char16_t* s = u"hello";
  EXPECT_EQ(WideStrScan(s, u'l'), s + 2);
  EXPECT_EQ(WideStrScan(s, u'z'), nullptr);
  EXPECT_EQ(WideStrPos(s, u"llo"), s + 2);
  EXPECT_EQ(WideStrPos(s, u"lx"), nullptr);
}

TEST(Text, ReplaceLowerTrim) {
  EXPECT_EQ(WideReplace(u"a-b-c", u"-", u"+", 0), u"a+b-c");
  EXPECT_EQ(WideReplace(u"a-b-c", u"-", u"+", rfReplaceAll), u"a+b+c");
  EXPECT_EQ(WideReplace(u"aXbxc", u"x", u"", rfReplaceAll | rfIgnoreCase), u"abc");
  EXPECT_EQ(WideReplace(u"abc", u"", u"z", rfReplaceAll), u"abc");
  EXPECT_EQ(WideLowerCaseW(u"ABC\u0416"), u"abc\u0436");
  EXPECT_EQ(TrimAnsi(" \t\r\nabc d \x01"), "abc d");
  EXPECT_EQ(TrimAnsi("   "), "");
}
