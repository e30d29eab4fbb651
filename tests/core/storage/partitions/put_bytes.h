// Little- and big-endian stores for the hand-made sectors of the tests.
#pragma once

#include <cstdint>

inline void Put16(uint8_t* P, uint16_t V) { P[0] = uint8_t(V), P[1] = uint8_t(V >> 8); }
inline void Put32(uint8_t* P, uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = uint8_t(V >> (8 * i));
}
inline void Put64(uint8_t* P, uint64_t V) {
  for (int i = 0; i < 8; ++i) P[i] = uint8_t(V >> (8 * i));
}
inline void Put32BE(uint8_t* P, uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = uint8_t(V >> (24 - 8 * i));
}
