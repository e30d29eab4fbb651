#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "core/base/format.h"
#include "core/base/log.h"
#include "core/base/numbers.h"
#include "core/platform/codepage.h"
#include "core/platform/nls.h"
#include "tests/support/scoped_switch.h"
#include "tests/support/scratch_dir.h"

namespace {

class Numbers : public ::testing::Test {
 protected:
  void SetUp() override { SetDecimalSeparator(u'.'); }
  void TearDown() override { SetDecimalSeparator(0); }
};

std::string U8(const std::u16string& S) { return WideToUtf8(S); }

}  // namespace

TEST_F(Numbers, FormatStrTable) {
  const char16_t* text = u"caf\u00E9";
  const int32_t minusOne = -1;
  struct Row {
    std::u16string got;
    const char* expected;
  } rows[] = {
      {FormatStr(u"%s_%d", {u"cbMode", 2}), "cbMode_2"},
      {FormatStr(u"%s[%d]%s", {u"card", 1, u".vcf"}), "card[1].vcf"},
      {FormatStr(u"%d - %s", {1251, u"windows-1251 Cyrillic (Windows)"}), "1251 - windows-1251 Cyrillic (Windows)"},
      {FormatStr(u"%8.8d", {1234}), "00001234"},
      {FormatStr(u"%8.8d", {-5}), "-00000005"},
      {FormatStr(u"%5.5d", {123456}), "123456"},
      {FormatStr(u"%2d|%-4d|%4d", {7, 7, -7}), " 7|7   |  -7"},
      {FormatStr(u"%d", {INT64_MIN}), "-9223372036854775808"},
      {FormatStr(u"%u", {uint64_t{18446744073709551615u}}), "18446744073709551615"},
      {FormatStr(u"%u", {minusOne}), "4294967295"},  // two's complement at the argument's width
      {FormatStr(u"%x", {255}), "FF"},
      {FormatStr(u"%x", {minusOne}), "FFFFFFFF"},
      {FormatStr(u"%8.8x", {0xBEEFu}), "0000BEEF"},
      {FormatStr(u"Magic: %x", {int64_t{0x1234567890}}), "Magic: 1234567890"},
      {FormatStr(u"%0.2f Kb", {1.005e3}), "1005.00 Kb"},
      {FormatStr(u"%0.5s", {u"abcdefgh"}), "abcde"},
      {FormatStr(u"%10s|%-6s|", {u"right", u"left"}), "     right|left  |"},
      {FormatStr(u"%s", {text}), "caf\xC3\xA9"},
      {FormatStr(u"%s", {"utf8 \xC3\xA9"}), "utf8 \xC3\xA9"},
      {FormatStr(u"%s %s", {std::u16string(u"a"), std::string("b")}), "a b"},
      {FormatStr(u"100%%", {}), "100%"},
      {FormatStr(u"%1:s %0:s", {u"world", u"hello"}), "hello world"},
      {FormatStr(u"%*d", {5, 42}), "   42"},
      {FormatStr(u"%c%c", {u'o', u"k"}), "ok"},
      {FormatStr(u"%d and %d", {1}), "1 and "},  // a missing argument formats as nothing
      {FormatStr(u"%s", {42}), "42"},            // a number where text is asked for
      {FormatStr(u"%d", {u"x"}), "0"},
      {FormatStr(u"50%", {}), "50%"},  // a lone "%" at the end stays
      {FormatStr(u"%#$S!", {1}), "%#$S!"},  // an unknown type is copied as written
      {FormatStr(u"%e", {1500.0}), "1.50000000000000E+003"},
      {FormatStr(u"%g", {0.5}), "0.5"},
      {FormatStr(u"%n", {1234567.891}), "1,234,567.89"},
  };
  for (const Row& r : rows) EXPECT_EQ(U8(r.got), r.expected);
  SetDecimalSeparator(u',');
  EXPECT_EQ(U8(FormatStr(u"%0.2f", {2.5})), "2,50");
}

// The window toolkit sets the C library's locale from the user's environment; the numbers must
// still carry our separator and nothing of that locale.
TEST_F(Numbers, FloatingPointIgnoresTheCLibraryLocale) {
  TScratchDir dir;
  const std::string made = dir / "de_DE.UTF-8";
  if (std::system(("localedef -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "localedef or the locale sources (Debian package locales) are missing";
  const TScopedEnv locales("LOCPATH", dir.Folder());
  const TOnScopeExit plainNumbers([] { std::setlocale(LC_NUMERIC, "C"); });
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  struct Row {
    std::u16string got;
    const char* expected;
  } rows[] = {
      {FormatStr(u"%0.2f", {2.5}), "2.50"},
      {SizeToStr(1536), "1.50 Kb"},
      {FormatStr(u"%n", {1234567.891}), "1,234,567.89"},
      {FormatStr(u"%e", {1500.0}), "1.50000000000000E+003"},
      {FormatStr(u"%g", {0.5}), "0.5"},
  };
  for (const Row& r : rows) EXPECT_EQ(U8(r.got), r.expected);
}

TEST_F(Numbers, SizeToStr) {
  struct Row {
    int64_t bytes;
    const char* expected;
  } rows[] = {
      {0, "0.00 Kb"},
      {-1, ""},
      {1024, "1.00 Kb"},
      {1024000, "1000.00 Kb"},     // not above 1000 Kb yet
      {1025024, "0.98 Mb"},        // 1001 Kb is past 1000 Kb
      {1048576, "1.00 Mb"},
      {1048576000, "1000.00 Mb"},
      {1073741824, "1.00 Gb"},
      {int64_t{5} << 40, "5120.00 Gb"},
      {512, "0.50 Kb"},
  };
  for (const Row& r : rows) EXPECT_EQ(U8(SizeToStr(r.bytes)), r.expected) << r.bytes;
  SetDecimalSeparator(u',');
  EXPECT_EQ(U8(SizeToStr(1536)), "1,50 Kb");
}

TEST_F(Numbers, IntToStrGrouped) {
  struct Row {
    int64_t value;
    const char* expected;
  } rows[] = {
      {1234567, "1 234 567 "}, {123, "123 "},     {-1234, "-1 234 "}, {0, "0 "},
      {-123, "- 123 "},         {1000, "1 000 "}, {INT64_MIN, "-9 223 372 036 854 775 808 "},
  };
  for (const Row& r : rows) EXPECT_EQ(U8(IntToStrGrouped(r.value)), r.expected) << r.value;
}

TEST_F(Numbers, EncodeFileTimeAtKnownDates) {
  struct Row {
    int ms, day, year, month, hour, minute, second;
    bool ok;
    uint64_t ticks;
  } rows[] = {
      {0, 1, 1601 - 1900, 1, 0, 0, 0, true, 0},
      {0, 1, 70, 1, 0, 0, 0, true, 116444736000000000ull},         // the Unix epoch
      {0, 1, 100, 1, 0, 0, 0, true, 125911584000000000ull},        // 2000-01-01
      {0, 29, 100, 2, 0, 0, 0, true, 125911584000000000ull + 59ull * 864000000000ull},
      {500, 31, 126, 12, 23, 59, 59, true, 134432351995000000ull},  // 2026-12-31 23:59:59.5
      {0, 29, 0, 2, 0, 0, 0, false, 0},                           // 1900 is no leap year
      {0, 29, 101, 2, 0, 0, 0, false, 0},
      {0, 31, 100, 4, 0, 0, 0, false, 0},
      {0, 1, 100, 13, 0, 0, 0, false, 0},
      {0, 0, 100, 1, 0, 0, 0, false, 0},
      {0, 1, 100, 1, 24, 0, 0, false, 0},
      {1000, 1, 100, 1, 0, 0, 0, false, 0},
      {0, 31, 1600 - 1900, 12, 0, 0, 0, false, 0},  // before FILETIME begins
  };
  for (const Row& r : rows) {
    FILETIME ft{7, 7};
    const bool ok = EncodeFileTime(r.ms, r.day, r.year, r.month, r.hour, r.minute, r.second, ft);
    EXPECT_EQ(ok, r.ok) << r.year + 1900 << "-" << r.month << "-" << r.day;
    if (!r.ok) {
      EXPECT_EQ(ft.dwLowDateTime, 7u);
      continue;
    }
    EXPECT_EQ((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime, r.ticks) << r.year + 1900;
  }
}

namespace {
std::u16string gLastLine;
void Capture(const std::u16string& Line, TErrorType) { gLastLine = Line; }
}  // namespace

TEST_F(Numbers, LogFmtLogsTheFormattedText) {
  {
    SetLogCallback(Capture);
    const TOnScopeExit quiet([] { SetLogCallback(nullptr); });
    LogFmt(u"File %d of %d", {3, 7});
  }
  EXPECT_NE(gLastLine.find(u"File 3 of 7"), std::u16string::npos) << U8(gLastLine);
}
