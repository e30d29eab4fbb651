/*
 * Builds small address-book files in memory and checks which type, size and hit position the
 * engine reports for them. The fixture registers the file types and loads them into the search
 * manager before a test body runs, and its detection helper hands over the first 512 bytes
 * together with the whole data as a stream. Expected sizes follow from the offsets the builders
 * write, so a changed builder field changes the expected numbers too. The last test leaves the
 * registry aside and searches a cached raw disk for a byte pattern, with positions relative to a
 * candidate's first sector.
 */
#include "core/engine/power_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/fs/raw_disk_stream.h"
#include "core/storage/heap_cache.h"
#include "tests/support/memory_storage.h"

namespace {

// The size cases tie each opening to its own minimum: a file starting with kSigA is raised to
// 176212 bytes, one starting with kSigB to 96212.
const uint8_t kSigA[16] = {0x9C, 0xCB, 0xCB, 0x8D, 0x13, 0x75, 0xD2, 0x11, 0x91, 0x58, 0x00, 0xC0, 0x4F, 0x79, 0x56, 0xA4};
const uint8_t kSigB[16] = {0x81, 0x32, 0x84, 0xC1, 0x85, 0x05, 0xD0, 0x11, 0xB2, 0x90, 0x00, 0xAA, 0x00, 0x3C, 0xF6, 0x76};

// Stores the low 32 bits of v with the lowest byte first and grows the buffer when needed, so 4000
// at offset 24 becomes A0 0F 00 00. Taking int64_t lets callers pass offsets and differences
// without casts.
void Put32(std::vector<uint8_t>& b, size_t at, int64_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// A type-B WAB whose only record at Offset ends at End (no length at all when Offset is 0).
std::vector<uint8_t> WabEndingAt(int64_t Offset, int64_t End) {
  std::vector<uint8_t> b(512, 0);
  std::memcpy(b.data(), kSigB, 16);
  if (Offset == 0) return b;
  b.resize(static_cast<size_t>(End), 0);
  Put32(b, 24, 4000);
  Put32(b, 28, 8);
  Put32(b, 32, 2212);
  Put32(b, 36, 1);
  Put32(b, 2212, 1);
  Put32(b, 2216, Offset);
  Put32(b, Offset + 12, 1);
  Put32(b, Offset + 16, 32);
  Put32(b, Offset + 20, 4);
  Put32(b, Offset + 24, 4);
  // The length is what remains after the record's first 36 bytes, so the record stops exactly at
  // End. For 96212 and 100000 that is 3752, and 96212 + 36 + 3752 = 100000.
  Put32(b, Offset + 28, End - Offset - 36);
  return b;
}

// A WAB whose five index areas of AreaBytes each are still empty.
std::vector<uint8_t> EmptyIndexWab(const uint8_t* Sig = kSigB, int64_t AreaBytes = 18000) {
  std::vector<uint8_t> b(120, 0);
  std::memcpy(b.data(), Sig, 16);
  Put32(b, 24, 4000);
  Put32(b, 32, 2212);
  // The areas follow each other directly from 6212, which is 2212 + 4000. With 18000 bytes each,
  // the fifth starts at 78212 and ends at 96212; with 34000 each the end is 176212. With 0 all
  // five collapse onto 6212, which is below either minimum.
  for (int n = 1; n <= 5; ++n) {
    Put32(b, 24 + 16 * n, AreaBytes);
    Put32(b, 32 + 16 * n, 6212 + (n - 1) * AreaBytes);
  }
  b.resize(512, 0);
  return b;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Utf16Le(const std::string& s) {
  std::vector<uint8_t> b;
  for (char c : s) b.insert(b.end(), {static_cast<uint8_t>(c), 0});
  return b;
}

std::string Card(int I) { return "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Person " + std::to_string(I) + "\r\nEND:VCARD\r\n"; }

class PowerSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAddressBookFileTypes();
    psm.InitTypeFiles();
  }
  // Detection on the data's first 512 bytes, with the data itself as the stream.
  bool Detect(std::vector<uint8_t> Data, TExInfo& Info, bool Occupied = false) {
    TMemoryStream s(Data);
    // The detector is told it has 512 bytes, so shorter data is padded with zeros to keep that
    // read inside the buffer.
    Data.resize(std::max<size_t>(Data.size(), 512), 0);
    return psm.DetectFile(Data.data(), 512, &s, Info, Occupied);
  }
  TPowerSearchManager psm{nullptr};
};

TEST_F(PowerSearchTest, RegistryHoldsWabThenVCard) {
  EXPECT_EQ(RegisteredPowerSearchFilesCount(), 2);
  // SetUp has registered the types already; registering again must leave two entries, not four.
  RegisterAddressBookFileTypes();
  EXPECT_EQ(BuildEnabledPowerSearchFiles(), 2);
  TPowerSearchFileInfo wab, vcf, none;
  ASSERT_TRUE(GetPowerSearchFile(0, wab));
  ASSERT_TRUE(GetPowerSearchFile(1, vcf));
  EXPECT_FALSE(GetPowerSearchFile(2, none));
  EXPECT_FALSE(GetPowerSearchFile(-1, none));

  EXPECT_EQ(PwsExtensionText(wab.Extension), "WAB");
  EXPECT_STREQ(wab.description.data(), "Windows Address Book");
  EXPECT_FALSE(wab.IsStreamBasedFile);
  // The smaller generation's minimum; the tracer raises a file to its own generation's.
  EXPECT_EQ(wab.MinFileSize, 96212);
  EXPECT_EQ(wab.MaxFileSize, 8388608);
  EXPECT_EQ(wab.DefaultFileSize, 2097152);
  EXPECT_TRUE(wab.Enabled);

  EXPECT_EQ(PwsExtensionText(vcf.Extension), "vcf");
  EXPECT_STREQ(vcf.description.data(), "V-Card (text file)");
  EXPECT_TRUE(vcf.IsStreamBasedFile);
  EXPECT_EQ(vcf.MinFileSize, 24);
  EXPECT_EQ(vcf.MaxFileSize, 30720);
  EXPECT_EQ(vcf.DefaultFileSize, 5120);
  EXPECT_EQ(vcf.MultiTheard, ps_mthSizeStream);
}

TEST_F(PowerSearchTest, DetectedSizesAreClampedOrDefaulted) {
  std::string run;
  for (int i = 0; i < 200; ++i) run += Card(i);
  const std::string card = Card(1);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    const char* ext;
    int64_t size;
  } cases[] = {
      {"WAB without a length", WabEndingAt(0, 0), "WAB", 2097152},
      {"B with empty indexes keeps its length", EmptyIndexWab(), "WAB", 96212},
      {"A with empty indexes", EmptyIndexWab(kSigA, 34000), "WAB", 176212},
      {"B traced short, raised to its minimum", EmptyIndexWab(kSigB, 0), "WAB", 96212},
      {"A traced short, raised to its minimum", EmptyIndexWab(kSigA, 0), "WAB", 176212},
      {"B traced at 100000", WabEndingAt(96212, 100000), "WAB", 100000},
      {"WAB traced at 300000", WabEndingAt(280000, 300000), "WAB", 300000},
      {"WAB traced at 9000000", WabEndingAt(8969964, 9000000), "WAB", 8388608},
      {"one card", Bytes(card + std::string(600, '\0')), "vcf", static_cast<int64_t>(card.size())},
      {"card without an end keeps its text", Bytes("BEGIN:VCARD\r\nFN:Someone\r\n" + std::string(600, 'q')), "vcf", 25},
      {"nothing but its first line", Bytes("BEGIN:VCARD\r\n" + std::string(600, '\x01')), "vcf", 5120},
      {"lower case in UTF-16", Utf16Le("begin:vcard\r\nfn:x\r\nend:vcard\r\n"), "vcf", 60},
      {"200 cards in a row", Bytes(run), "vcf", static_cast<int64_t>(run.size())},
  };
  // The unfinished card counts 13 + 12 = 25 bytes and stops before the filler. The UTF-16 card has
  // 30 characters, hence 60 bytes. The 200 cards together stay below the 30720 maximum and are
  // taken as one file.
  for (const auto& c : cases) {
    TExInfo info;
    ASSERT_TRUE(Detect(c.data, info)) << c.what;
    EXPECT_EQ(PwsExtensionText(info.Extension), c.ext) << c.what;
    EXPECT_EQ(info.FileSize, c.size) << c.what;
    EXPECT_EQ(info.IsStreamBasedFile, std::string(c.ext) == "vcf") << c.what;
  }
  TExInfo info;
  EXPECT_FALSE(Detect(Bytes(std::string(512, 'A')), info));
  EXPECT_EQ(info.FileSize, 0);
}

TEST_F(PowerSearchTest, OccupiedSectorsHideOnlyStreamBasedTypes) {
  TExInfo info;
  EXPECT_FALSE(Detect(Bytes(Card(1) + std::string(500, ' ')), info, true));
  EXPECT_TRUE(Detect(WabEndingAt(0, 0), info, true));
  EXPECT_EQ(PwsExtensionText(info.Extension), "WAB");
}

// Counts the bytes asked of the stream.
class TCountingStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  // Adds up what is requested, not what is delivered, so a 100-byte or empty stream still shows
  // the full 514 bytes.
  int64_t Read(void* Buffer, int64_t Count) override {
    Asked += Count;
    return TMemoryStream::Read(Buffer, Count);
  }
  int64_t Asked = 0;
};

TEST_F(PowerSearchTest, TypeByContent) {
  struct Case {
    std::vector<uint8_t> data;
    const char* ext;
    int64_t asked;
  } cases[] = {
      {Bytes(Card(1)), "vcf", 514},
      {WabEndingAt(0, 0), "WAB", 1026},
      {Bytes(std::string(100, 'x')), "", 514},
      {Bytes(std::string(5000, 'x')), "", 2050},
      {{}, "", 514},
  };
  // The totals pin how far typing reads before it decides: 1026 is 514 + 512, and 2050 is 514 + 3
  // * 512 for data that matches nothing.
  for (const auto& c : cases) {
    TCountingStream s(c.data);
    EXPECT_EQ(GetFileTypeByContent(s, true), c.ext);
    EXPECT_EQ(s.Asked, c.asked);
  }
  EXPECT_EQ(PowerSearchSectorSize, 512);
}

TEST(SignatureInStream, WindowAnswersAtAnyOffsetFromTheCandidate) {
  TMemoryStorage storage(512, 400);
  const std::string end = "END:VCAR";
  // From sector 10 on: one at the start, one across the boundary of sectors 14 and 15, one
  // far behind.
  for (int64_t at : {int64_t{10 * 512}, int64_t{15 * 512 - 3}, int64_t{300 * 512 + 100}})
    std::memcpy(storage.Bytes().data() + at, end.data(), end.size());
  storage.Open(true, false, false);
  storage.EnableHeapCache(true);
  // The searches below expect hits across the whole disk, so the window has to be filled first;
  // the next check confirms all 400 sectors.
  storage.HeapCache()->WaitForWindow();
  ASSERT_EQ(storage.HeapCache()->WindowValidSectors(), 400u);
  auto raw = TRawDiskStream::CreateFromStorage(&storage);
  // From here offsets count from sector 10, so the pattern at 15 * 512 - 3 on the disk is expected
  // at 5 * 512 - 3.
  raw->Reset(10);
  struct Case {
    int32_t start, stop, expected;
  } cases[] = {
      {0, 30720, 0},
      {1, 30720, 5 * 512 - 3},
      {5 * 512 - 3, 5 * 512 + 5, 5 * 512 - 3},
      {5 * 512 - 3, 5 * 512 + 4, -1},  // must lie wholly before the stop
      {5 * 512 - 2, 200 * 512, -1},
      {290 * 512 + 100, 290 * 512 + 108, 290 * 512 + 100},
      {290 * 512 + 101, 400 * 512, -1},
  };
  // A hit may begin at start itself, and its 8 bytes must end no later than stop: from 2557 a stop
  // of 2565 finds it, 2564 does not. The last row's stop lies beyond the 390 sectors that remain
  // after sector 10 and must simply give -1.
  for (const auto& c : cases)
    EXPECT_EQ(FindSignatureInStream(*raw, c.start, c.stop, 8, end.data()), c.expected) << c.start << " " << c.stop;
  storage.EnableHeapCache(false);
  storage.Close(false);
}

}  // namespace
