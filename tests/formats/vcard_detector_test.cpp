#include "formats/vcard_detector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Card(const std::string& Name, const char* Eol = "\r\n", size_t Pad = 0) {
  std::string s = std::string("BEGIN:VCARD") + Eol + "VERSION:2.1" + Eol + "FN:" + Name + Eol;
  if (Pad) s += "NOTE:" + std::string(Pad, 'x') + Eol;
  return s + "END:VCARD" + Eol;
}

int64_t Trace(const std::string& Text) {
  TMemoryStream s(std::vector<uint8_t>(Text.begin(), Text.end()));
  return VCard_TraceLength(s);
}

int32_t HeaderLength(const std::string& Text) {
  return VCard_HeaderLength(reinterpret_cast<const uint8_t*>(Text.data()), static_cast<int64_t>(Text.size()));
}

TEST(VCardDetector, HeaderLine) {
  const std::string sector = "BEGIN:VCARD\r\n" + std::string(499, 'A');
  struct Case {
    std::string text;
    int32_t expected;
  } cases[] = {
      {sector, 13},
      {"BEGIN:VCARD\r\n", 0},  // nothing after the line
      {"BEGIN:VCARD\r\nV", 13},
      {"BEGIN:VCARD\nVERSION:3.0\n", 12},
      {"\xEF\xBB\xBF" "BEGIN:VCARD\r\nVERSION:3.0", 16},
      {"\xEF\xBB\xBF" "BEGIN:VCARD\nV", 15},
      {"begin:vcard\r\nV", 0},
      {"BEGIN:VCARDX\r\n", 0},
      {"BEGIN:VCARD\rV", 0},
      {" BEGIN:VCARD\r\nV", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(HeaderLength(c.text), c.expected) << c.text;
  EXPECT_EQ(VCard_HeaderLength(nullptr, 100), 0);
}

TEST(VCardDetector, SingleCards) {
  const std::string card300 = Card("Ann", "\r\n", 300 - Card("Ann").size() - 7);
  ASSERT_EQ(card300.size(), 300u);
  const std::string lf = Card("Bo", "\n");
  const std::string bom = "\xEF\xBB\xBF" + Card("Cy");
  struct Case {
    const char* what;
    std::string text;
    int64_t expected;
  } cases[] = {
      {"card of 300 bytes", card300 + std::string(100, '\0'), 300},
      {"line feeds only", lf + "garbage", static_cast<int64_t>(lf.size())},
      {"after a byte-order mark", bom, static_cast<int64_t>(bom.size())},
      {"another card begins before the end line",
       "BEGIN:VCARD\r\nFN:A\r\nBEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n", -1},
      {"end line without its line break", "BEGIN:VCARD\r\nFN:A\r\nEND:VCARDxyzw", -1},
      {"no end line", "BEGIN:VCARD\r\nFN:A\r\n" + std::string(1000, 'x'), -1},
      {"end line beyond the largest card", Card("D", "\r\n", kVCardMaxCardSize), -1},
      {"end line cut by the end of the data", "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD", 19},
  };
  for (const auto& c : cases) EXPECT_EQ(Trace(c.text), c.expected) << c.what;
}

TEST(VCardDetector, RunsOfCardsAreFollowedToTheLastCompleteCard) {
  std::string run;
  for (int i = 0; i < 200; ++i) run += (i % 3 == 1 ? "\r\n" : "") + Card("Person " + std::to_string(i));
  EXPECT_EQ(Trace(run + std::string(600, '\0')), static_cast<int64_t>(run.size()));

  const std::string two = Card("A") + "\n\r\n" + Card("B", "\n");
  EXPECT_EQ(Trace(two + "BEGIN:VCARD\r\nFN:broken\r\n" + std::string(40000, 'z')), static_cast<int64_t>(two.size()));
  // Text that is not a card ends the run.
  EXPECT_EQ(Trace(Card("A") + "Hello" + Card("B")), static_cast<int64_t>(Card("A").size()));
}

TEST(VCardDetector, RunsStopAtTheirSizeLimit) {
  const std::string one = Card("Z", "\r\n", 20000);
  std::string run;
  while (run.size() + one.size() <= static_cast<size_t>(kVCardMaxRunSize)) run += one;
  const int64_t fit = static_cast<int64_t>(run.size());
  run += one + one;
  EXPECT_EQ(Trace(run), fit);
}

TEST(VCardDetector, SearchThroughStreamUsesOnlyBytesRead) {
  const std::string text = "abcEND:VCARDdef";
  TMemoryStream s(std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_EQ(FindSignatureThroughStream(s, 0, 30720, "END:VCAR"), 3);
  EXPECT_EQ(FindSignatureThroughStream(s, 4, 30720, "END:VCAR"), -1);
  EXPECT_EQ(FindSignatureThroughStream(s, 0, 10, "END:VCAR"), -1);  // must lie wholly before Stop
  EXPECT_EQ(FindSignatureThroughStream(s, 0, 11, "END:VCAR"), 3);
  EXPECT_EQ(FindSignatureThroughStream(s, 0, 15, std::string_view("\0\0", 2)), -1);
}

}  // namespace
