#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/codepages.h"
#include "core/platform/codepage.h"

namespace {

// Characters from many scripts; each code page's sample is the part of it that the code page
// can hold.
const char16_t kPool[] =
    u"Hello, World! 0123456789 aZ~{}[]@\\^_`|"
    u"\u00E4\u00F6\u00FC\u00DF\u00E9\u00E8\u00F1\u00E7\u00E5\u00C4\u00D6\u00DC\u00A3\u00A7"
    u"\u0104\u0105\u0141\u0142\u0150\u0151\u0160\u0161\u011F\u0130\u0131"
    u"\u0410\u0411\u0416\u042F\u0430\u0431\u0436\u044F\u0404\u0454\u0407\u0457\u0490\u0491"
    u"\u0391\u0392\u03A9\u03B1\u03B2\u03C9\u05D0\u05D1\u05E9\u0627\u0628\u062C\u062F"
    u"\u0E01\u0E02\u0E04\u1EC7\u01B0\u01A1\u20AC"
    u"\u65E5\u672C\u8A9E\u6F22\u5B57\u4E2D\u6587\u7E41\u9AD4\u3072\u3089\u30AB\u30BF\uFF76"
    u"\uD55C\uAD6D\uC5B4"
    u"\u0905\u0906\u0915\u0985\u0986\u0995\u0A85\u0A86\u0A95\u0C85\u0C86\u0C95\u0D05\u0D06\u0D15"
    u"\u0B05\u0B06\u0B15\u0A05\u0A06\u0A15\u0B85\u0B86\u0B95\u0C05\u0C06\u0C15"
    u"\U0001F600";

std::u16string SampleFor(uint32_t CodePage) {
  std::u16string sample;
  std::u16string_view pool(kPool);
  for (size_t i = 0; i < pool.size(); ++i) {
    size_t len = pool[i] >= 0xD800 && pool[i] <= 0xDBFF ? 2 : 1;
    std::u16string c(pool.substr(i, len));
    i += len - 1;
    bool lossless = false;
    std::string bytes = WideToCodePage(CodePage, c, &lossless);
    if (lossless && CodePageToWide(CodePage, bytes) == c) sample += c;
  }
  return sample;
}

bool Shell(const std::string& Command) { return std::system(Command.c_str()) == 0; }

std::string ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& Path, const std::string& Data) {
  std::ofstream out(Path, std::ios::binary);
  out << Data;
}

}  // namespace

TEST(CodePages, TableHoldsItsRows) {
  std::set<uint32_t> numbers;
  for (const TCodePageRow& r : CodePages) {
    numbers.insert(r.CodePage);
    ASSERT_NE(r.Name, nullptr);
  }
  EXPECT_EQ(numbers.size(), kCodePageCount);
  EXPECT_EQ(CodePages[0].CodePage, 708u);
  EXPECT_EQ(WideToUtf8(CodePages[0].Name), "ASMO-708 Arabic (ASMO 708)");
  EXPECT_EQ(CodePages[kCodePageCount - 1].CodePage, 10017u);
  EXPECT_EQ(WideToUtf8(CodePages[kCodePageCount - 1].Name), "x-mac-ukrainian Ukrainian (Mac)");
  for (const TCodePageRow& r : CodePages) {
    if (r.CodePage == 1252) {
      EXPECT_EQ(WideToUtf8(r.Name), "Windows-1252 Western European (Windows)");
    }
    if (r.CodePage == 932) {
      EXPECT_EQ(WideToUtf8(r.Name), "shift_jis Japanese (Shift-JIS)");
    }
  }
}

// The rows ICU has no converter for: their 8-bit names read as Latin-1, byte for byte.
TEST(CodePages, RowsIcuCannotOpen) {
  std::vector<uint32_t> missing;
  for (const TCodePageRow& r : CodePages)
    if (!CodePageSupported(r.CodePage)) missing.push_back(r.CodePage);
  const std::vector<uint32_t> expected = {20423, 20880, 20905, 1361,  20000, 20002, 20001, 20003, 20004,
                                          20005, 20261, 20269, 20833, 29001, 20105, 20106, 20108, 20107,
                                          10004, 10008, 10002, 10082, 10005, 10079, 10001, 10003, 10010,
                                          10021, 10017, 20924};
  EXPECT_EQ(std::set<uint32_t>(missing.begin(), missing.end()), std::set<uint32_t>(expected.begin(), expected.end()));
  EXPECT_EQ(CodePageToWide(1361, "\xC1\x41"), u"\u00C1A");
}

TEST(CodePages, RoundTripsAgreeWithUconv) {
  ASSERT_TRUE(Shell("uconv --version >/dev/null 2>&1")) << "uconv (icu-devtools) is missing";
  const std::string dir = std::string(RL_TEST_TMP) + "/codepages-" + std::to_string(getpid());
  ASSERT_TRUE(Shell("mkdir -p '" + dir + "'"));
  const std::string utf8In = dir + "/in.txt", bytesIn = dir + "/in.bin", out = dir + "/out";
  int checked = 0;
  for (const TCodePageRow& r : CodePages) {
    if (!CodePageSupported(r.CodePage)) continue;
    const std::string icu = IcuConverterName(r.CodePage);
    ASSERT_FALSE(icu.empty()) << r.CodePage;
    const std::u16string sample = SampleFor(r.CodePage);
    EXPECT_GE(sample.size(), 10u) << r.CodePage;
    bool lossless = false;
    const std::string bytes = WideToCodePage(r.CodePage, sample, &lossless);
    EXPECT_TRUE(lossless) << r.CodePage;
    EXPECT_EQ(CodePageToWide(r.CodePage, bytes), sample) << r.CodePage << " " << icu;

    WriteAll(utf8In, WideToUtf8(sample));
    ASSERT_TRUE(Shell("uconv -f UTF-8 -t '" + icu + "' '" + utf8In + "' > '" + out + "'")) << icu;
    EXPECT_EQ(ReadAll(out), bytes) << "to " << r.CodePage << " " << icu;
    WriteAll(bytesIn, bytes);
    ASSERT_TRUE(Shell("uconv -f '" + icu + "' -t UTF-8 '" + bytesIn + "' > '" + out + "'")) << icu;
    EXPECT_EQ(ReadAll(out), WideToUtf8(sample)) << "from " << r.CodePage << " " << icu;
    ++checked;
  }
  EXPECT_GE(checked, 100);
  Shell("rm -rf '" + dir + "'");
}

TEST(CodePages, LossIsReportedAndStatefulPagesShiftOnce) {
  bool lossless = true;
  EXPECT_EQ(WideToCodePage(1252, u"a\u0416b", &lossless), "a?b");
  EXPECT_FALSE(lossless);
  EXPECT_EQ(WideToCodePage(37, u"\u0416", &lossless), "\x6F");  // EBCDIC's own "?"
  EXPECT_FALSE(lossless);
  // One shift into JIS X 0208 and one back for the whole run of kanji.
  EXPECT_EQ(WideToCodePage(50220, u"\u65E5\u672C", &lossless), "\x1B$B\x46\x7C\x4B\x5C\x1B(B");
  EXPECT_TRUE(lossless);
  EXPECT_EQ(WideToCodePage(1200, u"ab"), std::string("a\0b\0", 4));  // no byte-order mark
  EXPECT_EQ(WideToCodePage(1201, u"ab"), std::string("\0a\0b", 4));
  EXPECT_EQ(CodePageToWide(12000, std::string("a\0\0\0", 4)), u"a");
  EXPECT_EQ(WideToCodePage(1252, u"a\xD800", &lossless), "a?");  // a lone surrogate has no form
  EXPECT_FALSE(lossless);
}
