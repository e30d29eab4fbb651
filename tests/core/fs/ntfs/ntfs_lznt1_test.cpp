// LZNT1 decoding: the edge cases of the format, damaged chunks, and a round trip through a small
// encoder over mixed data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/fs/ntfs/ntfs_lznt1.h"
#include "tests/core/fs/ntfs/lznt1_encoder.h"

namespace {

constexpr uint32_t kUnit = 65536;

std::vector<uint8_t> Decode(const std::vector<uint8_t>& In, uint32_t OutSize = kUnit) {
  TNTFS_Unpack u(4096, kUnit);
  std::vector<uint8_t> out(OutSize, 0xCC);
  u.DecompressUnit(In.data(), uint32_t(In.size()), out.data(), OutSize);
  return out;
}

std::vector<uint8_t> Header(uint16_t H) { return {uint8_t(H), uint8_t(H >> 8)}; }

void Append(std::vector<uint8_t>& A, const std::vector<uint8_t>& B) { A.insert(A.end(), B.begin(), B.end()); }

// A compressed chunk with the given body.
std::vector<uint8_t> Chunk(const std::vector<uint8_t>& Body) {
  std::vector<uint8_t> c = Header(uint16_t(0xB000 | (Body.size() + 2 - 3)));
  Append(c, Body);
  return c;
}

TEST(NtfsLznt1, TokenSplitFollowsPosition) {
  struct Case {
    uint16_t Token;
    uint32_t P;
    uint32_t Length, Displacement;
  } cases[] = {
      {0xFFFF, 16, 0xFFF + 3, 0xF + 1},  {0xFFFF, 17, 0x7FF + 3, 0x1F + 1}, {0xFFFF, 32, 0x7FF + 3, 0x1F + 1},
      {0xFFFF, 33, 0x3FF + 3, 0x3F + 1}, {0x0007, 1, 10, 1},                {0xFFFF, 4095, 0xF + 3, 0xFFF + 1},
      {0x0000, 0, 3, 1},
  };
  for (const Case& c : cases) {
    uint32_t len = 0, disp = 0;
    TNTFS_Unpack::SplitLznt1Token(c.Token, c.P, len, disp);
    EXPECT_EQ(len, c.Length) << c.Token << " at " << c.P;
    EXPECT_EQ(disp, c.Displacement) << c.Token << " at " << c.P;
  }
}

TEST(NtfsLznt1, EdgeCases) {
  std::vector<uint8_t> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(uint8_t('A' + i));
  std::vector<uint8_t> stored(4096);
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = uint8_t(i * 7);

  struct Case {
    const char* Name;
    std::vector<uint8_t> In;
    std::vector<uint8_t> Expect;  // the unit's first bytes; the rest of the unit is zero
  };
  std::vector<Case> cases;
  {  // a stored chunk (bit 15 clear) is copied as it stands
    std::vector<uint8_t> in = Header(0x3FFF);
    Append(in, stored);
    cases.push_back({"stored 0x3FFF", in, stored});
  }
  {  // a flag byte 0 and 8 literals
    cases.push_back({"flag 0", Chunk({0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}), {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}});
  }
  {  // displacement 1, length 10 after "a": eleven "a"
    cases.push_back({"run of one byte", Chunk({0x02, 'a', 0x07, 0x00}), std::vector<uint8_t>(11, 'a')});
  }
  {  // at position 16 the token 0xFFFF repeats the 16 bytes to the end of the chunk
    std::vector<uint8_t> body = {0, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0, 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
                                 0x01, 0xFF, 0xFF};
    std::vector<uint8_t> expect;
    while (expect.size() < 4096) Append(expect, sixteen);
    expect.resize(4096);
    cases.push_back({"token at 16", Chunk(body), expect});
  }
  {  // at position 17 the same token reaches before the chunk: nothing copied, decoding goes on
    std::vector<uint8_t> body = {0, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0, 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
                                 0x02, 'Q', 0xFF, 0xFF, 'R'};
    std::vector<uint8_t> expect(sixteen);
    expect.push_back('Q');
    expect.push_back('R');
    cases.push_back({"token at 17 skipped", Chunk(body), expect});
  }
  {  // a zero header ends the unit
    std::vector<uint8_t> in = Chunk({0, '1', '2', '3', '4', '5', '6', '7', '8'});
    Append(in, Header(0));
    Append(in, Chunk({0, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'}));
    cases.push_back({"zero header", in, {'1', '2', '3', '4', '5', '6', '7', '8'}});
  }
  {  // the second chunk starts at 4096 even though the first made only 8 bytes
    std::vector<uint8_t> in = Chunk({0, '1', '2', '3', '4', '5', '6', '7', '8'});
    Append(in, Chunk({0, 'x', 'y', 'x', 'y', 'x', 'y', 'x', 'y'}));
    std::vector<uint8_t> expect(4096 + 8, 0);
    std::memcpy(expect.data(), "12345678", 8);
    std::memcpy(expect.data() + 4096, "xyxyxyxy", 8);
    cases.push_back({"chunk i at i*4096", in, expect});
  }
  {  // a chunk claiming more bytes than the input holds is left zero
    std::vector<uint8_t> in = Header(0xB000 | 100);
    Append(in, {0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    cases.push_back({"chunk past the input", in, {}});
  }
  {  // a token when one data byte is left ends the chunk
    cases.push_back({"half token", Chunk({0x02, 'z', 0x07}), {'z'}});
  }
  {  // a long match is clipped at the chunk end: the next chunk's bytes are its own
    std::vector<uint8_t> in = Chunk({0x02, 'q', 0xFF, 0x0F});  // length 4098 at p=1
    Append(in, Chunk({0, 'n', 'e', 'x', 't', 'n', 'e', 'x', 't'}));
    std::vector<uint8_t> expect(4096, 'q');
    Append(expect, {'n', 'e', 'x', 't', 'n', 'e', 'x', 't'});
    cases.push_back({"match clipped at chunk end", in, expect});
  }
  for (const Case& c : cases) {
    std::vector<uint8_t> out = Decode(c.In);
    std::vector<uint8_t> expect = c.Expect;
    expect.resize(kUnit, 0);
    EXPECT_EQ(out, expect) << c.Name;
  }
}

TEST(NtfsLznt1, DamagedChunkLeavesZerosAndKeepsTheRest) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(kUnit);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 200 < 100 ? 'a' + i % 7 : rng());
  std::vector<uint8_t> packed = lznt1_test::CompressUnit(data.data(), uint32_t(data.size()));
  ASSERT_EQ(Decode(packed), data);
  // The third chunk's body is overwritten with bytes that decode to nothing (every token reaches
  // before the chunk's start): that chunk reads as zeros, and every later chunk keeps its place.
  size_t at = 0;
  for (int i = 0; i < 2; ++i) at += lznt1_test::ChunkLength(packed, at);
  ASSERT_NE(packed[at + 1] & 0x80, 0) << "the third chunk must be a compressed one";
  std::fill(packed.begin() + long(at) + 2, packed.begin() + long(at + lznt1_test::ChunkLength(packed, at)), 0xFF);
  std::vector<uint8_t> out = Decode(packed);
  std::vector<uint8_t> expect = data;
  std::fill(expect.begin() + 8192, expect.begin() + 12288, 0);
  EXPECT_EQ(out, expect);
}

TEST(NtfsLznt1, RoundTripOverMixedData) {
  // 1 MB of text-like, repeating, zero and random stretches.
  std::mt19937 rng(20261226);
  std::vector<uint8_t> data;
  const char* words[] = {"vCard ", "BEGIN:VCARD\r\n", "EMAIL;TYPE=INTERNET:", "address ", "book "};
  while (data.size() < (1u << 20)) {
    switch (rng() % 4) {
      case 0:
        for (int i = 0; i < 300; ++i) {
          const char* w = words[rng() % 5];
          data.insert(data.end(), w, w + std::strlen(w));
        }
        break;
      case 1: data.insert(data.end(), 5000 + rng() % 9000, 0); break;
      case 2:
        for (int i = 0; i < 7000; ++i) data.push_back(uint8_t(rng()));
        break;
      default:
        for (int i = 0; i < 9000; ++i) data.push_back(uint8_t("ab"[i % 2] + (i / 4000)));
    }
  }
  data.resize(1u << 20);
  TNTFS_Unpack u(4096, kUnit);
  std::vector<uint8_t> out(kUnit);
  for (size_t unit = 0; unit < data.size(); unit += kUnit) {
    std::vector<uint8_t> packed = lznt1_test::CompressUnit(data.data() + unit, kUnit);
    u.DecompressUnit(packed.data(), uint32_t(packed.size()), out.data(), kUnit);
    ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin() + long(unit))) << "unit at " << unit;
  }
}

TEST(NtfsLznt1, RandomUnitsNeverCrash) {
  std::mt19937 rng(99);
  TNTFS_Unpack u(4096, kUnit);
  std::vector<uint8_t> out(kUnit);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> in(rng() % (kUnit + 100));
    for (auto& b : in) b = uint8_t(rng());
    // Every few rounds the headers look real, so decoding goes deep into the chunks.
    if (round % 3 == 0 && in.size() > 2) {
      in[0] = uint8_t(rng());
      in[1] = uint8_t(0xB0 | (rng() & 0x0F));
    }
    u.DecompressUnit(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size()));
    u.DecompressUnit(in.data(), uint32_t(in.size()), out.data(), 1 + rng() % 5000);
  }
}

}  // namespace
