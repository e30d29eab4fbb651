#include "core/platform/nls.h"

#include <gtest/gtest.h>

TEST(Nls, FoldingKeepsLengthAndComparesWithoutCase) {
  EXPECT_EQ(FoldCaseW(u"ABC\u00C4\u0416"), u"abc\u00E4\u0436");
  EXPECT_EQ(UpperCaseW(u"stra\u00DFe"), u"STRA\u00DFE");  // no length change: sharp s stays
  std::u16string lone = u"a\xD800" u"B";
  EXPECT_EQ(FoldCaseW(lone), u"a\xD800" u"b");
  EXPECT_TRUE(SameTextW(u"Readme.TXT", u"README.txt"));
  EXPECT_FALSE(SameTextW(u"a", u"ab"));
  EXPECT_LT(CompareTextW(u"apple", u"BANANA"), 0);
  EXPECT_EQ(CompareTextW(u"\U00010400", u"\U00010428"), 0);  // Deseret capital/small pair
}
