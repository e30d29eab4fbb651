// A small LZNT1 encoder for the tests: greedy matches over a hash chain, a stored chunk where
// compression does not pay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lznt1_test {

// One compression unit's bytes as LZNT1 chunks (no end marker).
std::vector<uint8_t> CompressUnit(const uint8_t* Data, uint32_t Size);
// The whole length (header included) of the chunk whose header is at At.
size_t ChunkLength(const std::vector<uint8_t>& Packed, size_t At);

}  // namespace lznt1_test
