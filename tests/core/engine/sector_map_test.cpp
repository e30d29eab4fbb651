#include "core/engine/sector_map.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(SectorMap, SizeBitsAndBounds) {
  TSectorMap m;
  EXPECT_FALSE(m.Allocated());
  EXPECT_FALSE(m.IsSet(0));
  EXPECT_FALSE(m.Allocate(-1));
  ASSERT_TRUE(m.Allocate(1000));
  EXPECT_EQ(m.SizeInBytes(), 133);

  m.Set(-1);
  m.Set(INT64_MIN);
  m.Set(int64_t(133) * 8);
  EXPECT_FALSE(m.IsSet(-1));
  EXPECT_FALSE(m.IsSet(int64_t(133) * 8));
  m.Set(999);
  EXPECT_TRUE(m.IsSet(999));
  EXPECT_FALSE(m.IsSet(998));

  // A range is cut at both ends of the map, also for counts near the 64-bit limit.
  m.SetRange(5, 10);
  for (int64_t s = 0; s < 20; ++s) EXPECT_EQ(m.IsSet(s), s >= 5 && s < 15) << s;
  m.SetRange(-4, 6);
  EXPECT_TRUE(m.IsSet(0));
  EXPECT_TRUE(m.IsSet(1));
  EXPECT_FALSE(m.IsSet(2));
  m.SetRange(1060, INT64_MAX);
  EXPECT_TRUE(m.IsSet(1063));
  EXPECT_FALSE(m.IsSet(1059));

  // Same size again: cleared and kept.
  ASSERT_TRUE(m.Allocate(1007));
  EXPECT_EQ(m.SizeInBytes(), 133);
  EXPECT_FALSE(m.IsSet(999));
  m.Free();
  EXPECT_FALSE(m.Allocated());
}
