#include "core/base/fast_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

void* Tag(uint64_t n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n)); }
uint64_t Untag(void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

bool AcceptMultiplesOf3(void* Data, void* User) {
  EXPECT_EQ(User, Tag(0xABC));
  return Untag(Data) % 3 == 0;
}

// The newest data of Key, or the newest the chooser accepts, as the index should answer.
void* Expected(const std::multimap<uint32_t, uint64_t>& oracle, uint32_t key, bool choose) {
  auto [b, e] = oracle.equal_range(key);
  // multimap keeps equal keys in insertion order: the newest is last.
  for (auto it = e; it != b;) {
    --it;
    if (!choose || it->second % 3 == 0) return Tag(it->second);
  }
  return nullptr;
}

void CheckAgainstOracle(const tFastIndex_Config& config, size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  TFastIndex index(config);
  std::multimap<uint32_t, uint64_t> oracle;
  std::vector<uint32_t> keys;
  // Dense record numbers (with many repeats), keys either side of leaf and node boundaries, the
  // ends of the range, and scattered keys.
  const uint32_t edges[] = {0, 1, 254, 255, 256, 257, 511, 512, 65535, 65536, 16777215, 16777216,
                            268435455, 268435456, 4294967040u, 4294967295u};
  for (uint32_t k : edges) keys.push_back(k);
  std::uniform_int_distribution<uint32_t> dense(0, 200000), any(0, 0xFFFFFFFFu), kind(0, 9);
  while (keys.size() < count) {
    uint32_t k = kind(rng) < 8 ? dense(rng) : any(rng);
    keys.push_back(k);
    if (kind(rng) == 0) keys.push_back(k);  // a duplicate right after
  }
  uint64_t serial = 1;
  for (uint32_t k : keys) {
    ASSERT_TRUE(index.Add(k, Tag(serial)));
    oracle.emplace(k, serial);
    ++serial;
  }
  EXPECT_EQ(index.Count(), static_cast<int64_t>(keys.size()));

  std::vector<uint32_t> probes(keys.begin(), keys.end());
  for (int i = 0; i < 20000; ++i) probes.push_back(any(rng));
  for (uint32_t k : edges) probes.push_back(k + 1), probes.push_back(k - 1);
  for (uint32_t k : probes) ASSERT_EQ(index.Get(k), Expected(oracle, k, false)) << "key " << k;

  index.OnCompareNodeData = AcceptMultiplesOf3;
  for (uint32_t k : probes) ASSERT_EQ(index.Get(k, Tag(0xABC)), Expected(oracle, k, true)) << "key " << k;

  index.EndUpdate();
  std::vector<void*> all;
  for (auto& [k, v] : oracle) all.push_back(Tag(v));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(index.List(), all);
}

TEST(FastIndex, EmptyIndexFindsNothing) {
  TFastIndex index;
  for (uint32_t k : {0u, 1u, 255u, 256u, 4294967295u}) EXPECT_EQ(index.Get(k), nullptr);
}

TEST(FastIndex, NewestOfEqualKeysUnlessTheChooserPicks) {
  TFastIndex index;
  int a = 0, b = 0;
  index.Add(7, &a);
  index.Add(7, &b);
  EXPECT_EQ(index.Get(7), &b);
  index.OnCompareNodeData = [&](void* data, void*) { return data == &a; };
  EXPECT_EQ(index.Get(7), &a);
  index.OnCompareNodeData = [](void*, void*) { return false; };
  EXPECT_EQ(index.Get(7), nullptr);
  EXPECT_EQ(index.Get(6), nullptr);
}

TEST(FastIndex, MatchesMultimapOverALargeSeededKeySet) {
  CheckAgainstOracle(kFastIndexDefaultConfig, 300000, 20261221);
}

TEST(FastIndex, MatchesMultimapWithOtherShapes) {
  // Fan-outs that do not divide the key range evenly, leaves that grow by more than one entry
  // and pool blocks smaller than one node.
  CheckAgainstOracle({3, 5, 7, 4, 100}, 40000, 7);
  CheckAgainstOracle({16, 16, 256, 16, 4096}, 40000, 11);
  CheckAgainstOracle({1, 2, 1, 1, 1}, 5000, 13);
}

}  // namespace
