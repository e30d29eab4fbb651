#include "formats/vcard_detector.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string Card(const std::string& Name, const char* Eol = "\r\n", size_t Pad = 0) {
  std::string s = std::string("BEGIN:VCARD") + Eol + "VERSION:2.1" + Eol + "FN:" + Name + Eol;
  if (Pad) s += "NOTE:" + std::string(Pad, 'x') + Eol;
  return s + "END:VCARD" + Eol;
}

// ASCII text as UTF-16 bytes behind Mark.
std::string Utf16(std::string_view Mark, bool Little, std::string_view Ascii) {
  std::string b(Mark);
  for (char c : Ascii) {
    b.push_back(Little ? c : '\0');
    b.push_back(Little ? '\0' : c);
  }
  return b;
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
      {"begin:vcard\r\nV", 13},
      {"Begin:VCard\nV", 12},
      {"BEGIN:VCARD\rV", 12},  // CR-only line ends
      {"BEGIN:VCARD  \r\nV", 15},
      {"\r\n\r\nBEGIN:VCARD\r\nV", 17},
      {"\xEF\xBB\xBF\r\nBEGIN:VCARD\r\nV", 18},
      {" BEGIN:VCARD\r\nV", 14},
      {"BEGIN:VCARDX\r\n", 0},
      {"BEGIN:VCARD", 0},
      {"BEGIN:VCAR\r\nV", 0},
      {"xBEGIN:VCARD\r\nV", 0},
      {std::string("\0\0BEGIN:VCARD\r\nV", 16), 0},
      {std::string(512, '\0'), 0},
      {Utf16("\xFF\xFE", true, "BEGIN:VCARD\r\nV"), 28},
      {Utf16("\xFE\xFF", false, "begin:vcard\nV"), 26},
      {Utf16("", true, "\r\nBEGIN:VCARD\r\nV"), 30},
      {Utf16("", false, "BEGIN:VCARD\rV"), 24},
      {Utf16("\xFF\xFE", false, "BEGIN:VCARD\r\nV"), 0},  // the mark says the other byte order
  };
  for (const auto& c : cases) EXPECT_EQ(HeaderLength(c.text), c.expected) << c.text;
  EXPECT_EQ(VCard_HeaderLength(nullptr, 100), 0);
}

TEST(VCardDetector, SingleCards) {
  const std::string card300 = Card("Ann", "\r\n", 300 - Card("Ann").size() - 7);
  ASSERT_EQ(card300.size(), 300u);
  const std::string lf = Card("Bo", "\n");
  const std::string bom = "\xEF\xBB\xBF" + Card("Cy");
  const std::string interrupted = "BEGIN:VCARD\r\nFN:A\r\nBEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n";
  const std::string lower = "begin:vcard\r\nversion:3.0\r\nfn:ann\r\nend:vcard\r\n";
  const std::string mixed = "Begin:VCard\nFN:Ann\nEnd:VCard\n";
  const std::string cr = Card("Cr", "\r");
  const std::string crcrlf = Card("Text mode", "\r\r\n");
  const std::string blankFirst = "\r\n\r\n" + Card("Dee");
  const std::string photo = Card("Photo", "\r\n", 200000);
  const std::string utf16le = Utf16("\xFF\xFE", true, Card("Ed"));
  const std::string utf16be = Utf16("", false, "\r\n" + Card("Flo", "\n"));
  const std::string qp =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nNOTE;ENCODING=QUOTED-PRINTABLE:line one=0D=0A=\r\nline two=\r\nEND:VCARD\r\n";
  const std::string base64 =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nPHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/4AAQSkZJRgABAQ\r\n  AAAQABAAD/2wBD\r\n"
      "AAECAwQF\r\n\r\nFN:Gus\r\nEND:VCARD\r\n";
  const std::string agent =
      "BEGIN:VCARD\r\nFN:Boss\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Helper\r\nEND:VCARD\r\nTEL:1\r\nEND:VCARD\r\n";
  struct Case {
    const char* what;
    std::string text;
    int64_t expected;
  } cases[] = {
      {"card of 300 bytes", card300 + std::string(100, '\0'), 300},
      {"line feeds only", lf + "garbage", static_cast<int64_t>(lf.size())},
      {"after a byte-order mark", bom, static_cast<int64_t>(bom.size())},
      {"lower case", lower, static_cast<int64_t>(lower.size())},
      {"mixed case", mixed + "Hello\n", static_cast<int64_t>(mixed.size())},
      {"CR-only line ends", cr + std::string(3, '\0'), static_cast<int64_t>(cr.size())},
      {"CR CR LF line ends", crcrlf, static_cast<int64_t>(crcrlf.size())},
      {"blank lines first", blankFirst, static_cast<int64_t>(blankFirst.size())},
      {"photo far beyond the registered card size", photo + std::string(512, '\0'), static_cast<int64_t>(photo.size())},
      {"UTF-16 LE with its mark", utf16le + std::string(64, '\0'), static_cast<int64_t>(utf16le.size())},
      {"UTF-16 BE without a mark", utf16be + std::string(64, '\0'), static_cast<int64_t>(utf16be.size())},
      {"soft break before the end line", qp, static_cast<int64_t>(qp.size())},
      {"2.1 base64 value", base64, static_cast<int64_t>(base64.size())},
      {"an agent's card inside its owner", agent, static_cast<int64_t>(agent.size())},
      {"a card that loses its end line keeps its text, the next goes on", interrupted,
       static_cast<int64_t>(interrupted.size())},
      {"end line without its line break at the end", "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD", 28},
      {"end line without its line break before zeros", std::string("BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\0\0", 30), 28},
      {"end line run into other text", "BEGIN:VCARD\r\nFN:A\r\nEND:VCARDxyzw", 19},
      {"only its first line", "BEGIN:VCARD\r\n" + std::string(1000, '\0'), -1},
      {"no card at all", "Hello", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(Trace(c.text), c.expected) << c.what;
}

// A card whose end line is gone ends at its last line of vCard text, never inside what
// overwrote it; one whose end line is there keeps its length whatever follows.
TEST(VCardDetector, CutAndOverwrittenCards) {
  std::mt19937 random(11);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string card = Card("Ann", "\r\n", 3000);
  const std::string head = card.substr(0, card.size() - 11);  // without "END:VCARD\r\n"
  std::string photo = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Photo\r\nPHOTO;ENCODING=b;TYPE=JPEG:";
  for (int i = 0; i < 2000; ++i) photo += (i ? "\r\n " : "") + std::string(74, "ABCDEFGH"[i % 8]);
  photo += "\r\nEND:VCARD\r\n";
  const size_t cut = photo.size() / 2;
  const size_t lastLine = photo.rfind("\r\n", cut) + 2;
  const std::string letter = "Dear Ann,\r\nthank you for the photos.\r\n";
  const std::string run = Card("One") + Card("Two");
  struct Case {
    const char* what;
    std::string text;
    int64_t expected;
  } cases[] = {
      {"end line overwritten by random bytes", head + noise, static_cast<int64_t>(head.size())},
      {"photo cut in the middle of its base64", photo.substr(0, cut) + std::string(512, '\0'),
       static_cast<int64_t>(lastLine)},
      {"photo cut by random bytes", photo.substr(0, cut) + noise, static_cast<int64_t>(lastLine)},
      {"followed directly by a zero-filled sector", card + std::string(512, '\0'), static_cast<int64_t>(card.size())},
      {"followed by another text file", card + letter, static_cast<int64_t>(card.size())},
      {"end line gone, another text file next", head + letter, static_cast<int64_t>(head.size())},
      {"third card of a run overwritten", run + head + noise, static_cast<int64_t>(run.size() + head.size())},
  };
  for (const auto& c : cases) EXPECT_EQ(Trace(c.text), c.expected) << c.what;
}

TEST(VCardDetector, RunsOfCardsAreFollowedToTheLastCompleteCard) {
  std::string run;
  for (int i = 0; i < 200; ++i) run += (i % 3 == 1 ? "\r\n" : "") + Card("Person " + std::to_string(i));
  EXPECT_EQ(Trace(run + std::string(600, '\0')), static_cast<int64_t>(run.size()));

  const std::string two = Card("A") + "\n\r\n" + Card("B", "\n");
  const std::string broken = "BEGIN:VCARD\r\nFN:broken\r\n";
  EXPECT_EQ(Trace(two + broken + std::string(40000, '\x01')), static_cast<int64_t>(two.size() + broken.size()));
  // Text that is not a card ends the run.
  EXPECT_EQ(Trace(Card("A") + "Hello" + Card("B")), static_cast<int64_t>(Card("A").size()));
  // A long photo card does not end the run.
  const std::string photoRun = Card("A") + Card("Photo", "\r\n", 100000) + Card("C");
  EXPECT_EQ(Trace(photoRun + std::string(10, '\0')), static_cast<int64_t>(photoRun.size()));
}

TEST(VCardDetector, RunsStopAtTheirSizeLimit) {
  const std::string one = Card("Z", "\r\n", 20000);
  std::string run;
  while (run.size() + one.size() <= static_cast<size_t>(kVCardMaxRunSize)) run += one;
  // The card the limit cuts keeps the lines that end before it.
  int64_t expected = static_cast<int64_t>(run.size());
  for (size_t at = 0, next; (next = one.find("\r\n", at)) != std::string::npos; at = next + 2) {
    if (expected + static_cast<int64_t>(next - at + 2) > kVCardMaxRunSize) break;
    expected += static_cast<int64_t>(next - at + 2);
  }
  run += one + one;
  EXPECT_EQ(Trace(run), expected);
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
