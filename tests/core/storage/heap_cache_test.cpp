#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/storage/heap_cache.h"
#include "core/storage/storage.h"
#include "tests/support/memory_storage.h"

namespace {

constexpr int32_t kSS = 512;
constexpr int64_t kSectors = 120000;
const uint8_t kPattern[] = {'W', 'X', 'Y', 'Z'};

class HeapCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { st.FillSectorNumbers(); }
  void StartCache() {
    st.EnableHeapCache(true);
    ASSERT_NE(st.HeapCache(), nullptr);
    st.HeapCache()->WaitForWindow();
    st.ClearReads();
  }
  void MoveTo(int64_t Sector) {
    st.HeapCacheNewCurrentSector(Sector);
    st.HeapCache()->WaitForWindow();
  }
  void Put(int64_t Sector, int32_t Offset, const void* Data, size_t Size) {
    std::memcpy(st.Bytes().data() + Sector * kSS + Offset, Data, Size);
  }
  // Reads through the storage; answers whether the device was asked.
  bool ReadFromDevice(int64_t Sector, int32_t Count, bool ExpectOk = true) {
    std::vector<uint8_t> buf(static_cast<size_t>(Count) * kSS, 0xA5);
    st.ClearReads();
    EXPECT_EQ(st.ReadSector(Sector, buf.data(), Count), ExpectOk) << Sector;
    if (ExpectOk) {
      EXPECT_EQ(0, std::memcmp(buf.data(), st.SectorData(Sector), buf.size())) << Sector;
    }
    return !st.Reads().empty();
  }
  TMemoryStorage st{kSS, kSectors};
};

TEST_F(HeapCacheTest, WindowFromSectorZeroServesAllButItsLastSector) {
  StartCache();
  EXPECT_EQ(st.HeapCache()->WindowFirstSector(), 0);
  EXPECT_EQ(st.HeapCache()->WindowValidSectors(), 81920u);
  EXPECT_EQ(st.HeapCache()->SlideLimit(), 16384u);
  struct Case {
    int64_t sector;
    int32_t count;
    bool fromDevice;
  };
  const Case cases[] = {
      {0, 1, false}, {81918, 1, false}, {81918, 2, true}, {81919, 1, true}, {81920, 1, true}, {40000, 64, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadFromDevice(c.sector, c.count), c.fromDevice) << c.sector << "+" << c.count;
}

TEST_F(HeapCacheTest, MovesOnlyWhenTheReaderIsMoreThanTheLimitPastTheStart) {
  StartCache();
  MoveTo(16384);
  EXPECT_EQ(st.HeapCache()->WindowFirstSector(), 0);
  EXPECT_TRUE(st.Reads().empty());

  MoveTo(16385);
  EXPECT_EQ(st.HeapCache()->WindowFirstSector(), 16385);
  EXPECT_EQ(st.HeapCache()->WindowValidSectors(), 81920u);
  EXPECT_EQ(st.SectorsRead(), 16385);  // only the sectors that entered the window
  EXPECT_GE(st.Reads().front().Sector, 81920);

  // Kept sectors, new sectors and a read across the ring's seam are all hits with the right bytes.
  EXPECT_FALSE(ReadFromDevice(16385, 1));
  EXPECT_FALSE(ReadFromDevice(81900, 40));
  EXPECT_FALSE(ReadFromDevice(98303, 1));
  EXPECT_TRUE(ReadFromDevice(16384, 1));  // dropped

  MoveTo(100);  // going back never moves the window
  EXPECT_EQ(st.HeapCache()->WindowFirstSector(), 16385);

  // A jump past the window reads a new one, cut at the storage's end.
  MoveTo(110000);
  EXPECT_EQ(st.HeapCache()->WindowFirstSector(), 110000);
  EXPECT_EQ(st.HeapCache()->WindowValidSectors(), 10000u);
  EXPECT_FALSE(ReadFromDevice(119999, 1));  // a window cut short serves up to the storage's end
}

TEST_F(HeapCacheTest, FindSignatureSearchesTheWindowFromTheSectorOn) {
  Put(16385, 0, kPattern, 4);
  Put(81919, 510, kPattern, 4);  // across the ring's seam once the window starts at 16385
  Put(119999, 500, kPattern, 4);
  EXPECT_EQ(st.FindSignature(16385, 0, 512, kPattern, 4), -1);  // no cache
  StartCache();
  MoveTo(16385);
  struct Case {
    const char* name;
    int64_t sector;
    int32_t start, stop;
    int32_t expected;
  };
  const Case cases[] = {
      {"window's first sector, first byte", 16385, 0, 100, 0},
      {"start after the hit", 16385, 1, 1 << 30, (81919 - 16385) * kSS + 510},
      {"across the seam", 81919, 0, 1024, 510},
      {"stop before the hit ends", 81919, 0, 513, -1},
      {"sector before the window", 16384, 0, 1024, -1},
      {"sector after the window", 98305, 0, 1024, -1},
      {"stop zero", 16385, 0, 0, -1},
      {"negative start", 16385, -1, 100, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(st.FindSignature(c.sector, c.start, c.stop, kPattern, 4), c.expected) << c.name;

  MoveTo(110000);
  EXPECT_EQ(st.FindSignature(119999, 0, 1 << 30, kPattern, 4), 500);  // stop cut at the storage's end
  const uint8_t absent[] = {'Q', 'Q', 'Q', 'Q'};
  EXPECT_EQ(st.FindSignature(110000, 0, 1 << 30, absent, 4), -1);
}

TEST_F(HeapCacheTest, AFailedFillIsNeverServedNorSearched) {
  st.AddBadSector(50000);
  Put(49100, 0, kPattern, 4);
  Put(49500, 0, kPattern, 4);
  StartCache();
  EXPECT_EQ(st.HeapCache()->WindowValidSectors(), 49152u);  // up to the failed piece
  EXPECT_FALSE(ReadFromDevice(49151, 1));
  EXPECT_TRUE(ReadFromDevice(49152, 1));
  EXPECT_TRUE(ReadFromDevice(50000, 1, false));
  std::vector<uint8_t> buf(kSS, 0xA5);
  EXPECT_FALSE(st.ReadSector(50000, buf.data(), 1));
  for (uint8_t b : buf) ASSERT_EQ(b, 0);
  EXPECT_EQ(st.FindSignature(49100, 1, 1 << 30, kPattern, 4), -1);  // 49500 lies in the failed part
  EXPECT_EQ(st.FindSignature(49000, 0, 1 << 30, kPattern, 4), 100 * kSS);

  // The next move tries the missing part again.
  st.ClearBadSectors();
  MoveTo(16385);
  EXPECT_EQ(st.HeapCache()->WindowValidSectors(), 81920u);
  EXPECT_FALSE(ReadFromDevice(50000, 1));
}

TEST_F(HeapCacheTest, SwitchingOffEndsTheThreadAndReadsGoToTheDevice) {
  StartCache();
  st.EnableHeapCache(true);  // a new cache replaces the running one
  ASSERT_NE(st.HeapCache(), nullptr);
  st.HeapCache()->WaitForWindow();
  st.EnableHeapCache(false);
  EXPECT_EQ(st.HeapCache(), nullptr);
  EXPECT_EQ(st.FindSignature(0, 0, 100, kPattern, 4), -1);
  EXPECT_TRUE(ReadFromDevice(5, 1));
  st.HeapCacheNewCurrentSector(50000);  // no cache: nothing happens

  // A new sector size ends a running cache and drops the large buffer: both hold whole old sectors.
  StartCache();
  st.SetBufferedRead(true);
  st.SetParams(256);
  EXPECT_EQ(st.HeapCache(), nullptr);
  EXPECT_EQ(st.LargeBufferSectors(), 0u);
  std::vector<uint8_t> small(256, 0xA5);
  EXPECT_TRUE(st.ReadSector(3, small.data(), 1));
  EXPECT_EQ(0, std::memcmp(small.data(), st.Bytes().data() + 3 * 256, 256));
}

TEST(HeapCache, AnEmptyStorageRunsNoThread) {
  TMemoryStorage st(kSS, 0);
  st.EnableHeapCache(true);
  ASSERT_NE(st.HeapCache(), nullptr);
  st.HeapCache()->WaitForWindow();
  st.HeapCacheNewCurrentSector(100000);
  uint8_t buf[kSS];
  EXPECT_FALSE(st.ReadSector(0, buf, 1));
}

// Freeing a storage whose cache thread is inside a device read: the thread has ended before the
// storage is gone.
TEST(HeapCache, FreeingTheStorageEndsTheThreadFirst) {
  auto st = std::make_unique<TMemoryStorage>(kSS, 20000);
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  st->SetReadHook([&](int64_t, int32_t) {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  st->EnableHeapCache(true);
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  std::thread freeing([&] { st.reset(); });
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  freeing.join();
  EXPECT_EQ(st, nullptr);
}

}  // namespace
