/*
 * Packs test data as LZNT1, one chunk per 4096 bytes of input. CompressUnit cuts the input, has
 * CompressChunk pack each piece by itself, and puts a two-byte header before the result. Matches
 * never reach outside their own chunk.
 */
#include "tests/core/fs/ntfs/lznt1_encoder.h"

#include <algorithm>

namespace lznt1_test {

namespace {

void DispBits(uint32_t P, uint32_t& Disp, uint32_t& Len) {
  // The split of a token's 16 bits depends on the position in the chunk: up to 16 it is 4 for
  // displacement and 12 for length, at 17 it becomes 5 and 11.
  Disp = 4;
  for (uint32_t q = P > 0 ? P - 1 : 0; q >= 16; q >>= 1) ++Disp;
  Len = 16 - Disp;
}

std::vector<uint8_t> CompressChunk(const uint8_t* D, uint32_t N) {
  std::vector<uint8_t> out;
  std::vector<int32_t> head(1 << 12, -1), prev(N, -1);
  auto hash = [&](uint32_t p) { return ((D[p] << 8) ^ (D[p + 1] << 4) ^ D[p + 2]) & 0xFFF; };
  uint32_t p = 0;
  while (p < N) {
    // Kept as an index, since later push_backs may move the buffer.
    size_t flagAt = out.size();
    out.push_back(0);
    for (int bit = 0; bit < 8 && p < N; ++bit) {
      uint32_t dispBits, lenBits;
      DispBits(p, dispBits, lenBits);
      const uint32_t maxLen = std::min<uint32_t>((1u << lenBits) - 1 + 3, N - p);
      const uint32_t maxDisp = 1u << dispBits;
      uint32_t bestLen = 0, bestDisp = 0;
      if (p + 3 <= N && maxLen >= 3) {
        int chain = 0;
        // Candidates run from nearest to farthest, so the first one too far away ends the search.
        for (int32_t c = head[hash(p)]; c >= 0 && p - uint32_t(c) <= maxDisp && chain < 64; c = prev[size_t(c)], ++chain) {
          uint32_t l = 0;
          while (l < maxLen && D[uint32_t(c) + l] == D[p + l]) ++l;
          if (l > bestLen) {
            bestLen = l;
            bestDisp = p - uint32_t(c);
          }
        }
      }
      uint32_t step = 1;
      if (bestLen >= 3) {
        // Eleven "a" give one literal, then length 10 at displacement 1: token 0x0007.
        const uint16_t token = uint16_t((bestDisp - 1) << lenBits | (bestLen - 3));
        out[flagAt] |= uint8_t(1u << bit);
        out.push_back(uint8_t(token));
        out.push_back(uint8_t(token >> 8));
        step = bestLen;
      } else {
        out.push_back(D[p]);
      }
      for (uint32_t k = 0; k < step; ++k, ++p) {
        if (p + 3 <= N) {
          const uint32_t h = hash(p);
          prev[p] = head[h];
          head[h] = int32_t(p);
        }
      }
    }
  }
  return out;
}

}  // namespace

std::vector<uint8_t> CompressUnit(const uint8_t* Data, uint32_t Size) {
  std::vector<uint8_t> out;
  for (uint32_t at = 0; at < Size; at += 4096) {
    const uint32_t n = std::min<uint32_t>(4096, Size - at);
    std::vector<uint8_t> body = CompressChunk(Data + at, n);
    uint16_t h;
    if (body.size() >= n) {
      body.assign(Data + at, Data + at + n);
      // The low 12 bits hold the whole chunk length less 3: 4096 stored bytes give 0x3FFF.
      h = uint16_t(0x3000 | (n + 2 - 3));
    } else {
      h = uint16_t(0xB000 | (body.size() + 2 - 3));
    }
    out.push_back(uint8_t(h));
    out.push_back(uint8_t(h >> 8));
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

size_t ChunkLength(const std::vector<uint8_t>& Packed, size_t At) {
  return ((Packed[At] | Packed[At + 1] << 8) & 0xFFF) + 3;
}

}  // namespace lznt1_test
