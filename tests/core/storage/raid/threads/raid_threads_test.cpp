// A degraded parity array read from two threads at once: every piece is rebuilt from the other
// members with scratch space of its own call.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "raid_test_util.h"

using namespace raid_test;

TEST(RaidThreads, DegradedRaid5ReadsCleanlyFromTwoThreads) {
  TMembers m = ParityMembers(4, 512);
  TRaidInfo info = Info(rtRaid5, rbLinux, m, 16, 3 * 512);
  auto healthy = TAbstractRaid::CreateAuto(info);
  std::vector<uint8_t> want(3 * 512 * 512);
  ASSERT_TRUE(healthy->ReadBlock(0, want.data(), 3 * 512));
  info.Disk[2].Storage = nullptr;
  auto raid = TAbstractRaid::CreateAuto(info);

  auto reader = [&](uint32_t Seed, int& Bad) {
    std::mt19937 rng(Seed);
    std::vector<uint8_t> b(64 * 512);
    for (int i = 0; i < 300; ++i) {
      const int64_t at = rng() % (3 * 512 - 64);
      const int32_t n = 1 + static_cast<int32_t>(rng() % 64);
      if (!raid->ReadBlock(at, b.data(), n) || std::memcmp(b.data(), want.data() + at * 512, static_cast<size_t>(n) * 512) != 0)
        ++Bad;
    }
  };
  int bad1 = 0, bad2 = 0;
  std::thread t1(reader, 1u, std::ref(bad1));
  std::thread t2(reader, 2u, std::ref(bad2));
  t1.join();
  t2.join();
  EXPECT_EQ(bad1, 0);
  EXPECT_EQ(bad2, 0);
}
