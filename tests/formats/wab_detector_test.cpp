#include "formats/wab_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace {

const uint8_t kSigA[16] = {0x9C, 0xCB, 0xCB, 0x8D, 0x13, 0x75, 0xD2, 0x11, 0x91, 0x58, 0x00, 0xC0, 0x4F, 0x79, 0x56, 0xA4};
const uint8_t kSigB[16] = {0x81, 0x32, 0x84, 0xC1, 0x85, 0x05, 0xD0, 0x11, 0xB2, 0x90, 0x00, 0xAA, 0x00, 0x3C, 0xF6, 0x76};

void Put32(std::vector<uint8_t>& b, size_t at, int64_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(u >> (8 * i));
}

// A stream of a given size that reads zeros except where pieces were placed; it records the
// largest single read, so a test can see how much a length from disk made the reader take.
class TSparseStream : public TStream {
 public:
  explicit TSparseStream(int64_t Size) : fSize(Size) {}
  void Place(int64_t At, const std::vector<uint8_t>& Bytes) { fPieces[At] = Bytes; }
  int64_t Read(void* Buffer, int64_t Count) override {
    if (Count <= 0 || fPos >= fSize) return 0;
    const int64_t n = std::min(Count, fSize - fPos);
    fLargestRead = std::max(fLargestRead, n);
    auto* out = static_cast<uint8_t*>(Buffer);
    std::memset(out, 0, static_cast<size_t>(n));
    for (const auto& [at, bytes] : fPieces) {
      const int64_t lo = std::max(at, fPos);
      const int64_t hi = std::min(at + static_cast<int64_t>(bytes.size()), fPos + n);
      if (lo < hi) std::memcpy(out + (lo - fPos), bytes.data() + (lo - at), static_cast<size_t>(hi - lo));
    }
    fPos += n;
    return n;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? fPos : fSize;
    if (base + Offset < 0) return -1;
    return fPos = base + Offset;
  }
  int64_t GetSize() override { return fSize; }
  int64_t fLargestRead = 0;

 private:
  int64_t fSize;
  int64_t fPos = 0;
  std::map<int64_t, std::vector<uint8_t>> fPieces;
};

struct TIndex {
  int64_t Capacity, Used, Offset, Count;
};

std::vector<uint8_t> Header(const uint8_t* Sig, const std::vector<TIndex>& Idx) {
  std::vector<uint8_t> h(120, 0);
  std::memcpy(h.data(), Sig, 16);
  for (size_t n = 0; n < Idx.size(); ++n) {
    Put32(h, 24 + 16 * n, Idx[n].Capacity);
    Put32(h, 28 + 16 * n, Idx[n].Used);
    Put32(h, 32 + 16 * n, Idx[n].Offset);
    Put32(h, 36 + 16 * n, Idx[n].Count);
  }
  return h;
}

std::vector<uint8_t> RecordIndex(const std::vector<int64_t>& Offsets) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i < Offsets.size(); ++i) {
    Put32(b, 8 * i, static_cast<int64_t>(i + 1));
    Put32(b, 8 * i + 4, Offsets[i]);
  }
  return b;
}

std::vector<uint8_t> RecordHeader(int64_t OpCount, int64_t DataLen) {
  std::vector<uint8_t> b(32, 0);
  Put32(b, 4, 1);
  Put32(b, 12, OpCount);
  Put32(b, 16, 32);
  Put32(b, 20, 4 * OpCount);
  Put32(b, 24, 4 * OpCount);
  Put32(b, 28, DataLen);
  return b;
}

// A type-A file whose record index at 2212 lists the records at Offsets.
int64_t TraceWithRecords(const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& Records, int64_t Size = 10000000) {
  std::vector<int64_t> offsets;
  for (const auto& r : Records) offsets.push_back(r.first);
  const int64_t n = static_cast<int64_t>(offsets.size());
  TSparseStream s(Size);
  s.Place(0, Header(kSigA, {{4000, 8 * n, 2212, n}}));
  s.Place(2212, RecordIndex(offsets));
  for (const auto& r : Records) s.Place(r.first, r.second);
  return WAB_TraceLength(s);
}

TEST(WabDetector, EmptyIndexesGiveTheEndOfTheLastArea) {
  // Record index at 2212 with 4000 bytes, five areas of 18000 bytes behind each other.
  std::vector<TIndex> idx = {{4000, 0, 2212, 0}};
  for (int n = 1; n <= 5; ++n) idx.push_back({18000, 0, 6212 + (n - 1) * 18000, 0});
  TSparseStream s(200000);
  s.Place(0, Header(kSigB, idx));
  EXPECT_EQ(WAB_TraceLength(s), 96212);
  // Each generation's own smallest file.
  EXPECT_EQ(WAB_MinFileLength(kSigB), 96212);
  EXPECT_EQ(WAB_MinFileLength(kSigA), 176212);
}

TEST(WabDetector, RecordsDecideTheLength) {
  const int64_t minOffset = 6212 + 5 * 34000;
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> records;
    int64_t expected;
  } cases[] = {
      {"farthest record ends the file",
       {{200000, RecordHeader(3, 100)}, {300000, RecordHeader(10, 1000)}, {250000, RecordHeader(2, 50)}},
       300000 + 32 + 40 + 1000},
      {"record below the index areas", {{minOffset - 4, RecordHeader(10, 1000)}}, -1},
      {"record at the lowest offset", {{minOffset, RecordHeader(10, 1000)}}, minOffset + 1072},
      {"value block of 30720 ending inside 8 MiB", {{300000, RecordHeader(10, 30720)}}, 300000 + 72 + 30720},
      {"value block of 30719", {{300000, RecordHeader(10, 30719)}}, 300000 + 72 + 30719},
      {"large last record behind small ones",
       {{200000, RecordHeader(3, 100)}, {300000, RecordHeader(4, 65536 + 200)}}, 300000 + 48 + 65536 + 200},
      {"large value block ending exactly at 8 MiB",
       {{300000, RecordHeader(10, static_cast<int64_t>(kWabMaxFileSize) - 300072)}}, kWabMaxFileSize},
      {"large value block ending past 8 MiB",
       {{300000, RecordHeader(10, static_cast<int64_t>(kWabMaxFileSize) - 300071)}}, -1},
      {"small value block far beyond 8 MiB", {{9000000, RecordHeader(10, 1000)}}, 9001072},
      {"too many properties", {{300000, RecordHeader(501, 10000)}}, -1},
      {"value block not larger than 9 per property", {{300000, RecordHeader(10, 90)}}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(TraceWithRecords(c.records), c.expected) << c.what;
}

TEST(WabDetector, FarRecordOffsetsDoNotCount) {
  // A stream long enough to hold the far record, so only the offset limit keeps it out.
  const int64_t far = kWabRecordOffsetLimit;
  EXPECT_EQ(TraceWithRecords({{far, RecordHeader(10, 1000)}}, far + 4096), -1);
  EXPECT_EQ(TraceWithRecords({{far - 4096, RecordHeader(10, 1000)}}, far + 4096), far - 4096 + 1072);
}

TEST(WabDetector, HugeIndexCapacityIsCappedBeforeReading) {
  // An index capacity from disk of almost 2 GiB: only the largest real index is read, and
  // an entry inside that much still counts.
  const int64_t capacity = 536870 * 4000;
  TSparseStream s(int64_t(1) << 31);
  s.Place(0, Header(kSigA, {{capacity, 0, 2212, 0}}));
  std::vector<int64_t> offsets(15999, 0);
  offsets[15998] = 300000;
  s.Place(2212, RecordIndex(offsets));
  s.Place(300000, RecordHeader(10, 1000));
  EXPECT_EQ(WAB_TraceLength(s), 301072);
  EXPECT_LE(s.fLargestRead, kWabMaxRecordIndexBytes);
}

TEST(WabDetector, IndexAreasExtendTheLength) {
  // No believable record; areas 1..5 of one unit each, in use, directly behind each other.
  auto trace = [](const std::vector<TIndex>& Idx) {
    TSparseStream s(400000);
    s.Place(0, Header(kSigA, Idx));
    s.Place(2212, RecordIndex({100}));
    return WAB_TraceLength(s);
  };
  std::vector<TIndex> idx = {{4000, 8, 2212, 1}};
  int64_t off = 6212;
  for (int n = 1; n <= 5; ++n, off += 34000) idx.push_back({34000, 68 * 2, off, 2});
  EXPECT_EQ(trace(idx), 6212 + 5 * 34000);

  auto gap = idx;
  gap[5].Offset += 4;  // the last area does not follow the one before
  EXPECT_EQ(trace(gap), 6212 + 4 * 34000);

  auto badUse = idx;
  badUse[5].Used = 1;  // not counted itself, but it starts where the length ended: added whole
  EXPECT_EQ(trace(badUse), 6212 + 5 * 34000);
}

TEST(WabDetector, ShortStreamsAndNegativeFields) {
  TMemoryStream tiny(std::vector<uint8_t>(kSigA, kSigA + 16));
  EXPECT_EQ(WAB_TraceLength(tiny), -1);
  // Negative capacities and offsets never turn into a length or a huge read.
  TSparseStream s(100000);
  s.Place(0, Header(kSigA, {{-4000, -8, -1, -1}, {-34000, 0, -5, 0}}));
  EXPECT_EQ(WAB_TraceLength(s), -1);
}

}  // namespace
