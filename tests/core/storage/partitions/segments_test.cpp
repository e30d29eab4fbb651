/*
 * Checks that TSegments turns the used ranges of a device into the exact list of free gaps. Ranges
 * go in with Add, which refuses impossible ones, and GetRange then gives the gaps in ascending
 * order, each marked by where it lies. Fixed cases cover the edges, and random layouts are
 * compared with a plain sector-by-sector count.
 */
#include "core/storage/partitions/segments.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// A device range, the ranges used on it and the gaps that must remain. Ranges are half open, so
// {63, 963} covers sectors 63 to 962 and touching ranges share a number without overlapping.
struct TGapCase {
  const char* Name;
  int64_t From, To;
  std::vector<std::pair<int64_t, int64_t>> Used;
  std::vector<TRange> Gaps;
};

TEST(Segments, GapsAreTheExactComplementOfTheUsedRanges) {
  const std::vector<TGapCase> cases = {
      // A partition on sectors 63..962 of a 1000-sector device leaves 0..62 and 963..999.
      {"one partition", 0, 1000, {{63, 963}}, {{0, 63, rtBegin}, {963, 1000, rtEnd}}},
      {"two touching partitions", 0, 1000, {{63, 963}, {963, 1000}}, {{0, 63, rtBegin}}},
      {"overlapping, out of order", 0, 100, {{50, 70}, {10, 60}, {80, 90}},
       {{0, 10, rtBegin}, {70, 80, rtBetween}, {90, 100, rtEnd}}},
      {"one range inside another", 0, 100, {{10, 90}, {20, 30}}, {{0, 10, rtBegin}, {90, 100, rtEnd}}},
      {"no partitions", 0, 100, {}, {{0, 100, rtEnd}}},
      {"the whole device", 0, 100, {{0, 100}}, {}},
      {"empty ranges use nothing", 0, 10, {{5, 5}}, {{0, 10, rtEnd}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSegments s(c.From, c.To);
    // Overlapping, unordered and even empty ranges are valid input: {5, 5} is accepted and takes
    // nothing from the gap around it.
    for (auto [a, b] : c.Used) EXPECT_TRUE(s.Add(a, b));
    const auto gaps = s.GetRange();
    ASSERT_EQ(gaps.size(), c.Gaps.size());
    for (size_t i = 0; i < gaps.size(); ++i) {
      EXPECT_EQ(gaps[i].i_From, c.Gaps[i].i_From);
      EXPECT_EQ(gaps[i].i_To, c.Gaps[i].i_To);
      EXPECT_EQ(gaps[i]._Type, c.Gaps[i]._Type);
    }
  }
}

TEST(Segments, AddRefusesReversedRangesAndRangesOutsideTheDevice) {
  TSegments s(0, 1000);
  EXPECT_FALSE(s.Add(10, 9));
  EXPECT_FALSE(s.Add(-1, 10));
  EXPECT_FALSE(s.Add(990, 1001));
  EXPECT_TRUE(s.Add(0, 1000));
  // Refused ranges must leave no trace; just the last one is stored.
  EXPECT_EQ(s.Range.size(), 1u);
}

// Every sector either in a gap or in a used range, never both, checked one sector at a time.
TEST(Segments, GapsMatchAPerSectorReferenceOverRandomLayouts) {
  // A fixed seed gives the same layouts on every run, so the round number in a failure message is
  // enough to find the case again.
  std::mt19937_64 random(20261226);
  for (int round = 0; round < 300; ++round) {
    const int64_t size = 1 + static_cast<int64_t>(random() % 400);
    TSegments s(0, size);
    std::vector<bool> used(static_cast<size_t>(size), false);
    const int n = static_cast<int>(random() % 8);
    for (int i = 0; i < n; ++i) {
      // The start may equal the size, and then the end does too, which brings empty ranges at the
      // very end into play. The divisor for the end is at least 1, so the remainder is always
      // defined.
      const int64_t a = static_cast<int64_t>(random() % static_cast<uint64_t>(size + 1));
      const int64_t b = a + static_cast<int64_t>(random() % static_cast<uint64_t>(size - a + 1));
      ASSERT_TRUE(s.Add(a, b));
      for (int64_t x = a; x < b; ++x) used[static_cast<size_t>(x)] = true;
    }
    std::vector<TRange> expected;
    for (int64_t x = 0; x < size; ++x) {
      if (used[static_cast<size_t>(x)]) continue;
      // Neighbouring free sectors extend the last gap while they touch its end; the first one
      // behind a used sector opens a new gap. The type stored here is never compared.
      if (!expected.empty() && expected.back().i_To == x) ++expected.back().i_To;
      else expected.push_back({x, x + 1, rtBetween});
    }
    const auto gaps = s.GetRange();
    ASSERT_EQ(gaps.size(), expected.size()) << "round " << round;
    for (size_t i = 0; i < gaps.size(); ++i) {
      EXPECT_EQ(gaps[i].i_From, expected[i].i_From);
      EXPECT_EQ(gaps[i].i_To, expected[i].i_To);
      // The end is tested first because a gap over the whole device touches both sides and counts
      // as rtEnd, as in the case without partitions.
      const TRangeType type = gaps[i].i_To == size ? rtEnd : gaps[i].i_From == 0 ? rtBegin : rtBetween;
      EXPECT_EQ(gaps[i]._Type, type);
    }
  }
}

}  // namespace
