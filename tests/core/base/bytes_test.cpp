#include "core/base/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

int64_t Find(const std::string& Buffer, int64_t Start, int64_t End, const std::string& Pattern) {
  return FindBytes(Buffer.data(), Start, End, Pattern.data(), static_cast<int64_t>(Pattern.size()));
}

}  // namespace

TEST(Bytes, FindBytesTable) {
  struct Row {
    const char* buffer;
    int64_t start, end;
    const char* pattern;
    int64_t expected;
  } rows[] = {
      {"xxABCABD", 0, 8, "ABD", 5},
      {"xxABCABD", 0, 8, "ABCABD", 2},
      {"xxABCABD", 0, 7, "ABCABD", -1},  // would reach past End
      {"xxABCABD", 3, 8, "ABCABD", -1},  // starts before Start
      {"xxABCABD", 0, 8, "x", 0},
      {"xxABCABD", 1, 8, "x", 1},
      {"xxABCABD", 0, 8, "D", 7},
      {"xxABCABD", 0, 7, "D", -1},
      {"aaaab", 0, 5, "aab", 2},        // repeated byte right at the start of the pattern
      {"abababac", 0, 8, "ababac", 2},  // partial matches overlap
      {"abc", 0, 3, "abcd", -1},        // pattern longer than the range
      {"abc", 2, 1, "a", -1},           // empty range
  };
  for (const Row& r : rows)
    EXPECT_EQ(Find(r.buffer, r.start, r.end, r.pattern), r.expected) << r.buffer << " / " << r.pattern;
}

TEST(Bytes, FindBytesAgreesWithStdSearch) {
  std::mt19937 rng(20261221);
  for (int round = 0; round < 3000; ++round) {
    // Small alphabets make repeats, partial matches and patterns with repeated bytes common.
    const int alphabet = 1 + static_cast<int>(rng() % 4);
    std::vector<uint8_t> buf(rng() % 64), pat(1 + rng() % 6);
    for (auto& b : buf) b = static_cast<uint8_t>('a' + rng() % alphabet);
    for (auto& b : pat) b = static_cast<uint8_t>('a' + rng() % alphabet);
    const int64_t size = static_cast<int64_t>(buf.size());
    const int64_t start = size ? static_cast<int64_t>(rng() % (buf.size() + 1)) : 0;
    const int64_t end = start + (size - start ? static_cast<int64_t>(rng() % (size - start + 1)) : 0);
    // Only [start, end) is readable: copy it into an exactly sized buffer so ASan sees overreads.
    std::vector<uint8_t> exact(buf.begin(), buf.begin() + end);
    auto it = std::search(exact.begin() + start, exact.end(), pat.begin(), pat.end());
    const int64_t expected = it == exact.end() ? -1 : it - exact.begin();
    ASSERT_EQ(FindBytes(exact.data(), start, end, pat.data(), static_cast<int64_t>(pat.size())), expected)
        << "round " << round;
  }
}

TEST(Bytes, BitMaps) {
  uint8_t map[2] = {0xFF, 0x01};
  EXPECT_EQ(CountSetBits(map, 2), 9);
  EXPECT_EQ(CountSetBits(nullptr, 2), 0);
  struct Row {
    int64_t n;
    bool expected;
  } rows[] = {{0, true}, {7, true}, {8, true}, {9, false}, {15, false}, {16, false}, {-1, false}};
  for (const Row& r : rows) EXPECT_EQ(GetBit(map, 2, r.n), r.expected) << r.n;
  EXPECT_FALSE(GetBit(nullptr, 2, 0));

  SetBit(map, 2, false, 3);
  SetBit(map, 2, true, 9);
  SetBit(map, 2, true, 16);  // beyond the map: ignored
  EXPECT_EQ(map[0], 0xF7);
  EXPECT_EQ(map[1], 0x03);
  SetBit(nullptr, 2, true, 0);

  std::vector<uint8_t> big(37, 0xA5);  // word-sized and leftover bytes
  EXPECT_EQ(CountSetBits(big.data(), 37), 37 * 4);
}

TEST(Bytes, OrderAndBuffers) {
  EXPECT_EQ(SwapWord(0x11223344u), 0x11224433u);
  EXPECT_EQ(SwapLong(0x11223344u), 0x44332211u);
  const uint8_t src[4] = {1, 2, 3, 4};
  uint8_t dst[4] = {};
  CopyReversed(src, dst, 4);
  EXPECT_EQ(std::memcmp(dst, "\x04\x03\x02\x01", 4), 0);
  uint16_t units[2] = {0x1234, 0xABCD};
  SwapWords(units, 2);
  EXPECT_EQ(units[0], 0x3412);
  EXPECT_EQ(units[1], 0xCDAB);

  const uint8_t hex[3] = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(BytesToHex(hex, 3), "00AB7F");
  EXPECT_EQ(BytesToHex(hex, 3, true), "7FAB00");
  EXPECT_EQ(BytesToHex(hex, 0), "");
  EXPECT_EQ(BytesToHex(nullptr, 3), "");

  char fill[7];
  FillPattern(fill, 7, "abc", 3);
  EXPECT_EQ(std::string(fill, 7), "abcabca");

  EXPECT_EQ(FindEitherByte("hello", 'l', 'o', 5), 2);
  EXPECT_EQ(FindEitherByte("hello", 'x', 'o', 4), -1);
  EXPECT_EQ(FindEitherByte(nullptr, 'x', 'o', 4), -1);
  EXPECT_TRUE(IsFilledWith("\0\0\0", 3, 0));
  EXPECT_FALSE(IsFilledWith("\0\1\0", 3, 0));
  EXPECT_TRUE(IsFilledWith(nullptr, 0, 7));
}

TEST(Bytes, BlockInside) {
  struct Row {
    int64_t innerStart, outerStart, outerLength, innerLength;
    bool expected;
  } rows[] = {
      {10, 10, 100, 100, true},
      {10, 10, 100, 101, false},
      {9, 10, 100, 1, false},
      {110, 10, 100, 0, true},
      {50, 10, 100, -1, false},
      {50, 10, -1, 1, false},
      {INT64_MAX - 5, INT64_MAX - 10, 20, 1, false},  // outer end overflows
      {INT64_MAX - 5, 0, INT64_MAX, INT64_MAX, false},  // inner end would overflow
  };
  for (const Row& r : rows)
    EXPECT_EQ(IsBlockInside(r.innerStart, r.outerStart, r.outerLength, r.innerLength), r.expected)
        << r.innerStart << " " << r.outerStart << " " << r.outerLength << " " << r.innerLength;
  uint8_t entry[128] = {};
  uint8_t guid[16];
  for (int i = 0; i < 16; ++i) guid[i] = entry[i] = static_cast<uint8_t>(i * 7);
  EXPECT_TRUE(IsPartitionTypeGuid(entry, guid));
  entry[15] ^= 1;
  EXPECT_FALSE(IsPartitionTypeGuid(entry, guid));
}
