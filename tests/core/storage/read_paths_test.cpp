#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/platform/last_error.h"
#include "core/storage/storage.h"
#include "tests/support/memory_storage.h"

namespace {

constexpr int32_t kSS = 512;

std::vector<uint8_t> Marked(size_t Bytes) { return std::vector<uint8_t>(Bytes, 0xA5); }

bool AllAre(const uint8_t* p, size_t n, uint8_t v) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != v) return false;
  return true;
}

struct RangeCase {
  const char* name;
  int64_t sector;
  int32_t count;
};

TEST(ReadSector, RejectsRangesOutsideTheStorageWithError27AndUntouchedBuffer) {
  TMemoryStorage st(kSS, 100);
  st.FillSectorNumbers();
  const RangeCase cases[] = {
      {"two at the last sector", 99, 2},
      {"zero sectors", 0, 0},
      {"negative count", 0, -3},
      {"sector -1", -1, 1},
      {"at the end", 100, 1},
      {"sector + count overflows", std::numeric_limits<int64_t>::max() - 1, 4},
      {"most negative sector", std::numeric_limits<int64_t>::min(), 1},
  };
  for (const auto& c : cases) {
    auto buf = Marked(4 * kSS);
    SetLastError(0);
    EXPECT_FALSE(st.ReadSector(c.sector, buf.data(), c.count)) << c.name;
    EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND) << c.name;
    EXPECT_TRUE(AllAre(buf.data(), buf.size(), 0xA5)) << c.name;
  }
  EXPECT_TRUE(st.Reads().empty());
  std::vector<uint8_t> last(kSS);
  EXPECT_TRUE(st.ReadSector(99, last.data(), 1));
  EXPECT_EQ(0, std::memcmp(last.data(), st.SectorData(99), kSS));
}

TEST(ReadSector, ANewSectorSizeKeepsTheStorageBoundedByItsBytes) {
  TMemoryStorage st(kSS, 80);  // 40960 bytes
  st.FillSectorNumbers();
  st.SetParams(4096);
  EXPECT_EQ(st.SectorSize(), 4096);
  EXPECT_EQ(st.SizeInSectors(), 10);
  EXPECT_EQ(st.Size_in_bytes(), 80 * kSS);
  std::vector<uint8_t> buf(2 * 4096);
  EXPECT_TRUE(st.ReadSector(9, buf.data(), 1));
  EXPECT_EQ(0, std::memcmp(buf.data(), st.Bytes().data() + 9 * 4096, 4096));
  SetLastError(0);
  EXPECT_FALSE(st.ReadSector(9, buf.data(), 2));
  EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND);
}

// Only the sectors that cannot be read are zeros, in every read path.
TEST(ReadSector, OnlyUnreadableSectorsReadAsZeros) {
  enum Path { Direct, Buffered, BufferedDirect, Cached };
  for (Path path : {Direct, Buffered, BufferedDirect, Cached}) {
    TMemoryStorage st(kSS, 100);
    st.FillSectorNumbers();
    st.AddBadSector(6);
    st.AddBadSector(9);
    st.SetJunkOnFailure(true);
    if (path == Buffered || path == BufferedDirect) st.SetBufferedRead(true);
    if (path == Cached) st.EnableHeapCache(true);
    auto buf = Marked(8 * kSS);
    int32_t t = 0;
    bool ok = path == BufferedDirect ? st.ReadWithLargeBuffer1(4, buf.data(), 8, t) : st.ReadSector(4, buf.data(), 8);
    EXPECT_FALSE(ok) << path;
    for (int64_t s = 4; s < 12; ++s) {
      const uint8_t* got = buf.data() + (s - 4) * kSS;
      if (s == 6 || s == 9)
        EXPECT_TRUE(AllAre(got, kSS, 0)) << path << " sector " << s;
      else
        EXPECT_EQ(0, std::memcmp(got, st.SectorData(s), kSS)) << path << " sector " << s;
    }
    // One bad sector alone: what the device left before it failed is not handed on.
    std::memset(buf.data(), 0xA5, kSS);
    ok = path == BufferedDirect ? st.ReadWithLargeBuffer1(9, buf.data(), 1, t) : st.ReadSector(9, buf.data(), 1);
    EXPECT_FALSE(ok) << path;
    EXPECT_TRUE(AllAre(buf.data(), kSS, 0)) << path;
  }
}

TEST(ReadWithLargeBuffer1, CutsARequestThatCrossesTheEnd) {
  TMemoryStorage st(kSS, 100);
  st.FillSectorNumbers();
  auto buf = Marked(10 * kSS);
  int32_t transfered = -1;
  EXPECT_TRUE(st.ReadWithLargeBuffer1(96, buf.data(), 10, transfered));
  EXPECT_EQ(transfered, 4);
  EXPECT_EQ(0, std::memcmp(buf.data(), st.SectorData(96), 4 * kSS));
  EXPECT_TRUE(AllAre(buf.data() + 4 * kSS, 6 * kSS, 0xA5));

  const RangeCase refused[] = {{"at the end", 100, 1}, {"negative", -1, 1}, {"zero count", 5, 0}};
  for (const auto& c : refused) {
    SetLastError(0);
    EXPECT_FALSE(st.ReadWithLargeBuffer1(c.sector, buf.data(), c.count, transfered)) << c.name;
    EXPECT_EQ(transfered, 0) << c.name;
    EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND) << c.name;
  }
}

// The buffer holds 40960 sectors; these steps follow one storage through misses and hits.
TEST(ReadWithLargeBuffer1, ServesFromTheBufferAndCountsMisses) {
  TMemoryStorage st(kSS, 50000);
  st.FillSectorNumbers();
  st.SetBufferedRead(true);
  std::vector<uint8_t> buf(900 * kSS);
  int32_t t = 0;
  ASSERT_TRUE(st.ReadWithLargeBuffer1(1000, buf.data(), 1, t));
  ASSERT_EQ(st.LargeBufferFirstSector(), 1000);
  ASSERT_EQ(st.LargeBufferSectors(), 40960u);
  ASSERT_EQ(st.LargeBufferValidSectors(), 40960u);

  struct Step {
    const char* name;
    int64_t sector;
    int32_t count;
    int64_t deviceSectors;  // read from the device by this step
    int32_t misses;         // the miss count afterwards
  };
  const Step steps[] = {
      {"before the buffer: from the device", 500, 1, 1, 1},
      {"inside: copied, count reset", 2000, 1, 0, 0},
      {"crossing the buffer's start", 990, 20, 10, 0},  // the copied part resets the count
      {"last buffered sector", 41959, 1, 0, 0},
  };
  for (const auto& s : steps) {
    st.ClearReads();
    ASSERT_TRUE(st.ReadWithLargeBuffer1(s.sector, buf.data(), s.count, t)) << s.name;
    EXPECT_EQ(st.SectorsRead(), s.deviceSectors) << s.name;
    EXPECT_EQ(st.LargeBufferMisses(), s.misses) << s.name;
    EXPECT_EQ(0, std::memcmp(buf.data(), st.SectorData(s.sector), static_cast<size_t>(s.count) * kSS)) << s.name;
    EXPECT_EQ(st.LargeBufferFirstSector(), 1000) << s.name;
  }

  // Misses of more than twice the buffer: the next read frees it and refills at its own sector.
  int64_t missed = 0;
  while (missed <= 81920) {
    ASSERT_TRUE(st.ReadWithLargeBuffer1(0, buf.data(), 900, t));
    missed += 900;
    EXPECT_EQ(st.LargeBufferFirstSector(), 1000);
  }
  EXPECT_EQ(st.LargeBufferMisses(), missed);
  ASSERT_TRUE(st.ReadWithLargeBuffer1(300, buf.data(), 1, t));
  EXPECT_EQ(st.LargeBufferFirstSector(), 300);
  EXPECT_EQ(st.LargeBufferMisses(), 0);

  // Behind the buffer: refilled at the request, the refill counted as misses.
  ASSERT_TRUE(st.ReadWithLargeBuffer1(45000, buf.data(), 2, t));
  EXPECT_EQ(st.LargeBufferFirstSector(), 45000);
  EXPECT_EQ(st.LargeBufferValidSectors(), 5000u);
  EXPECT_EQ(st.LargeBufferMisses(), 5000);
  EXPECT_EQ(0, std::memcmp(buf.data(), st.SectorData(45000), 2 * kSS));

  st.SetBufferedRead(false);
  EXPECT_EQ(st.LargeBufferSectors(), 0u);
}

TEST(ReadWithLargeBuffer1, AFailedFillIsNeverServed) {
  TMemoryStorage st(kSS, 50000);
  st.FillSectorNumbers();
  st.SetBuffSizeInSectors(8192);  // filled in pieces of 2048 sectors
  st.SetBufferedRead(true);
  st.AddBadSector(3000);
  std::vector<uint8_t> buf(kSS);
  int32_t t = 0;
  ASSERT_TRUE(st.ReadWithLargeBuffer1(0, buf.data(), 1, t));
  EXPECT_EQ(st.LargeBufferValidSectors(), 2048u);  // the piece holding 3000 failed

  struct Probe {
    int64_t sector;
    bool ok;
    bool fromDevice;
  };
  const Probe probes[] = {
      {2047, true, false},  // in the good piece
      {2048, true, true},   // a good sector of the failed piece: read again from the device
      {3000, false, true},  // the bad one: zeros and false
      {3001, true, true},
      {4095, true, true},
      {4096, true, true},  // past the failed piece: refilled here
      {4097, true, false},
  };
  for (const auto& p : probes) {
    std::memset(buf.data(), 0xA5, kSS);
    st.ClearReads();
    EXPECT_EQ(st.ReadWithLargeBuffer1(p.sector, buf.data(), 1, t), p.ok) << p.sector;
    EXPECT_EQ(!st.Reads().empty(), p.fromDevice) << p.sector;
    if (p.ok)
      EXPECT_EQ(0, std::memcmp(buf.data(), st.SectorData(p.sector), kSS)) << p.sector;
    else
      EXPECT_TRUE(AllAre(buf.data(), kSS, 0)) << p.sector;
  }
  EXPECT_EQ(st.LargeBufferFirstSector(), 4096);
}

TEST(ReadSector, UsesTheLargeBufferWhenBufferedReadIsOn) {
  TMemoryStorage st(kSS, 50000);
  st.FillSectorNumbers();
  st.SetBufferedRead(true);
  std::vector<uint8_t> buf(kSS);
  ASSERT_TRUE(st.ReadSector(10, buf.data(), 1));
  st.ClearReads();
  ASSERT_TRUE(st.ReadSector(11, buf.data(), 1));
  EXPECT_TRUE(st.Reads().empty());
  EXPECT_EQ(0, std::memcmp(buf.data(), st.SectorData(11), kSS));
  EXPECT_TRUE(st.BufferedRead());
}

struct ByteCase {
  const char* name;
  int64_t position;
  int32_t size;
  bool ok;
  std::vector<TReadCall> reads;
};

TEST(ReadDataEx, ReadsAnyByteRangeThroughWholeSectors) {
  TMemoryStorage st(kSS, 8);
  st.FillSectorNumbers();
  const int64_t end = 8 * kSS;
  const ByteCase cases[] = {
      {"600 at 1000", 1000, 600, true, {{1, 1, true}, {2, 1, true}, {3, 1, true}}},
      {"aligned whole sectors", 1024, 1024, true, {{2, 2, true}}},
      {"aligned start, partial end", 512, 700, true, {{1, 1, true}, {2, 1, true}}},
      {"inside one sector", 10, 20, true, {{0, 1, true}}},
      {"last byte", end - 1, 1, true, {{7, 1, true}}},
      {"one past the end", end - 1, 2, false, {}},
      {"at the end", end, 1, false, {}},
      {"negative position", -1, 4, false, {}},
      {"zero bytes", 0, 0, false, {}},
      {"huge position", std::numeric_limits<int64_t>::max(), 1, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buf(2048, 0xA5);
    st.ClearReads();
    SetLastError(0);
    EXPECT_EQ(st.ReadDataEx(c.position, buf.data(), c.size), c.ok) << c.name;
    auto reads = st.Reads();
    ASSERT_EQ(reads.size(), c.reads.size()) << c.name;
    for (size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(reads[i].Sector, c.reads[i].Sector) << c.name;
      EXPECT_EQ(reads[i].Count, c.reads[i].Count) << c.name;
    }
    if (c.ok) {
      EXPECT_EQ(0, std::memcmp(buf.data(), st.Bytes().data() + c.position, static_cast<size_t>(c.size))) << c.name;
      EXPECT_TRUE(AllAre(buf.data() + c.size, buf.size() - static_cast<size_t>(c.size), 0xA5)) << c.name;
    } else {
      EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND) << c.name;
      EXPECT_TRUE(AllAre(buf.data(), buf.size(), 0xA5)) << c.name;
    }
  }
}

TEST(ReadData, ReadsWholeSectorsThenTheRemainder) {
  TMemoryStorage st(kSS, 8);
  st.FillSectorNumbers();
  std::vector<uint8_t> buf(2048, 0xA5);
  EXPECT_TRUE(st.ReadData(6, buf.data(), 700));
  EXPECT_EQ(0, std::memcmp(buf.data(), st.SectorData(6), 700));
  EXPECT_TRUE(AllAre(buf.data() + 700, buf.size() - 700, 0xA5));
  // The remainder's sector lies past the end: nothing is read, nothing written.
  std::memset(buf.data(), 0xA5, buf.size());
  st.ClearReads();
  EXPECT_FALSE(st.ReadData(7, buf.data(), 700));
  EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND);
  EXPECT_TRUE(st.Reads().empty());
  EXPECT_TRUE(AllAre(buf.data(), buf.size(), 0xA5));
  // A bad remainder sector reads as zeros and false.
  st.AddBadSector(7);
  std::memset(buf.data(), 0xA5, buf.size());
  EXPECT_FALSE(st.ReadData(6, buf.data(), 700));
  EXPECT_EQ(0, std::memcmp(buf.data(), st.SectorData(6), kSS));
  EXPECT_TRUE(AllAre(buf.data() + kSS, 700 - kSS, 0));
}

TEST(StorageStream, ReadsAndSeeksWithinTheStorage) {
  TMemoryStorage st(kSS, 4);
  st.FillSectorNumbers();
  TStream* s = st.OpenStreamInterface();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(st.OpenCount(), 1);
  EXPECT_EQ(s, st.OpenStreamInterface());
  EXPECT_EQ(s->GetSize(), 4 * kSS);
  EXPECT_EQ(s->Seek(-10, soEnd), 4 * kSS - 10);
  std::vector<uint8_t> buf(64, 0xA5);
  EXPECT_EQ(s->Read(buf.data(), 64), 10);  // cut at the end
  EXPECT_EQ(0, std::memcmp(buf.data(), st.Bytes().data() + 4 * kSS - 10, 10));
  EXPECT_EQ(s->Read(buf.data(), 64), 0);
  EXPECT_EQ(s->Seek(-100000, soCurrent), 0);
  EXPECT_EQ(s->Seek(100000, soBeginning), 4 * kSS);
  st.CloseStreamInterface();
  EXPECT_EQ(st.OpenCount(), 0);
}

}  // namespace
