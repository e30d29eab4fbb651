#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/storage/heap_cache.h"
#include "core/storage/storage.h"
#include "tests/support/memory_storage.h"

namespace {

constexpr int64_t kImageBytes = int64_t{1} << 30;
constexpr int64_t kStampEvery = 3 * 8192 + 77;  // sectors; lands at many places in the ring
const char kSignature[] = "BEGIN:VCARD";

std::vector<uint8_t> Stamp(int64_t Sector) {
  std::vector<uint8_t> s(512, 0);
  std::memcpy(s.data(), &Sector, sizeof Sector);
  std::memcpy(s.data() + 100, kSignature, sizeof kSignature - 1);
  std::memcpy(s.data() + 504, &Sector, sizeof Sector);
  return s;
}

// Reads every sector of a 1 GiB image the way the signature scan does, while the read-ahead
// thread moves its window: every sector holds exactly what the file holds.
TEST(CacheScan, EverySectorOfAGigabyteImageReadsRight) {
  const std::string path = std::string(RL_TEST_TMP) + "/cache-scan-" + std::to_string(::getpid()) + ".img";
  ASSERT_TRUE(MakeSparseFile(path, kImageBytes));
  const int64_t sectors = kImageBytes / 512;
  for (int64_t s = 0; s < sectors; s += kStampEvery) {
    auto stamp = Stamp(s);
    ASSERT_TRUE(WriteFileAt(path, s * 512, stamp.data(), stamp.size()));
  }
  {
    TImageFileStorage st(path);
    ASSERT_EQ(st.SizeInSectors(), sectors);
    ASSERT_TRUE(st.Open(true, false, false));
    st.EnableHeapCache(true);
    std::vector<uint8_t> buf(512);
    const std::vector<uint8_t> zeros(512, 0);
    int64_t wrong = 0, failed = 0, found = 0, hits = 0;
    for (int64_t s = 0; s < sectors; ++s) {
      st.HeapCacheNewCurrentSector(s);
      int32_t t = 0;
      std::memset(buf.data(), 0xA5, buf.size());
      if (!st.ReadWithLargeBuffer1(s, buf.data(), 1, t)) ++failed;
      if (s % kStampEvery == 0) {
        if (buf != Stamp(s)) ++wrong;
        int32_t at = st.FindSignature(s, 0, 512, kSignature, sizeof kSignature - 1);
        if (at == 100) ++found;
        if (at >= 0) ++hits;
      } else if (buf != zeros) {
        ++wrong;
      }
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(wrong, 0);
    // The signature is found wherever the stamp's sector is in the window.
    EXPECT_EQ(found, hits);
    EXPECT_GT(found, sectors / kStampEvery / 2);
    st.EnableHeapCache(false);
    st.Close(false);
  }
  std::filesystem::remove(path);
}

// A second reader beside the scan (as the storage's own reads are) while the window moves and
// jumps; then the storage is freed with its cache still running.
TEST(CacheScan, JumpsAndConcurrentReadsOnAMemoryStorage) {
  auto st = std::make_unique<TMemoryStorage>(512, 300000);
  st->FillSectorNumbers();
  st->EnableHeapCache(true);
  std::vector<uint8_t> buf(8 * 512);
  int64_t wrong = 0;
  for (int64_t s = 0; s < 300000 - 8; s += (s % 7 == 0 ? 4001 : 3)) {
    st->HeapCacheNewCurrentSector(s);
    ASSERT_TRUE(st->ReadSector(s, buf.data(), 8));
    if (std::memcmp(buf.data(), st->SectorData(s), buf.size()) != 0) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  st.reset();
}

}  // namespace
