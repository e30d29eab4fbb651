// Byte order, byte buffers, bit maps and the byte-pattern search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Little-endian loads from a byte buffer (no alignment needed); the caller checks the bounds.
inline uint16_t LoadU16LE(const uint8_t* P) { return static_cast<uint16_t>(P[0] | P[1] << 8); }
inline uint32_t LoadU32LE(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 | static_cast<uint32_t>(P[2]) << 16 |
         static_cast<uint32_t>(P[3]) << 24;
}
inline uint64_t LoadU64LE(const uint8_t* P) { return LoadU32LE(P) | static_cast<uint64_t>(LoadU32LE(P + 4)) << 32; }
// Big-endian loads and stores (SCSI and other wire formats); the caller checks the bounds.
inline uint16_t LoadU16BE(const uint8_t* P) { return static_cast<uint16_t>(P[0] << 8 | P[1]); }
inline uint32_t LoadU32BE(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) << 24 | static_cast<uint32_t>(P[1]) << 16 | static_cast<uint32_t>(P[2]) << 8 |
         static_cast<uint32_t>(P[3]);
}
inline void StoreU16BE(uint8_t* P, uint16_t V) {
  P[0] = static_cast<uint8_t>(V >> 8);
  P[1] = static_cast<uint8_t>(V);
}
inline void StoreU32BE(uint8_t* P, uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = static_cast<uint8_t>(V >> (24 - 8 * i));
}

uint32_t SwapWord(uint32_t Value);  // exchanges the two low bytes; the high 16 bits stay
uint32_t SwapLong(uint32_t Value);
// Dest receives Count bytes of Source in reverse order (the buffers must not overlap).
void CopyReversed(const void* Source, void* Dest, int64_t Count);
// Exchanges the bytes of every unit in place; returns Units.
uint16_t* SwapWords(uint16_t* Units, int64_t Count);

// Two upper-case hexadecimal digits per byte; with Reverse from the last byte to the first.
std::string BytesToHex(const void* Buffer, int64_t Length, bool Reverse = false);
// Fills Size bytes with copies of Pattern; the last copy is cut to what is left.
void FillPattern(void* Buffer, int64_t Size, const void* Pattern, int64_t PatternSize);
// Index of the first of Count bytes that equals A or B; -1 when none does or Buffer is null.
int64_t FindEitherByte(const void* Buffer, uint8_t A, uint8_t B, int64_t Count);
// True when all Count bytes equal Value (also for Count <= 0).
bool IsFilledWith(const void* Buffer, int64_t Count, uint8_t Value);

inline const void* PtrAdd(const void* P, int64_t Offset) { return static_cast<const uint8_t*>(P) + Offset; }
inline void* PtrAdd(void* P, int64_t Offset) { return static_cast<uint8_t*>(P) + Offset; }
inline int64_t PtrDiff(const void* A, const void* B) {
  return static_cast<const uint8_t*>(A) - static_cast<const uint8_t*>(B);
}

// True when the first 16 bytes of a GPT partition entry (its type GUID) equal Guid's 16 bytes.
bool IsPartitionTypeGuid(const void* Entry, const void* Guid);
// True when [InnerStart, InnerStart + InnerLength) lies within [OuterStart, OuterStart +
// OuterLength), both lengths are not negative and the outer end does not overflow.
bool IsBlockInside(int64_t InnerStart, int64_t OuterStart, int64_t OuterLength, int64_t InnerLength);

// Bit n is bit n mod 8 of byte n div 8. A null map or a bit beyond Size bytes reads False and is
// never written.
bool GetBit(const void* Map, int64_t Size, int64_t N);
void SetBit(void* Map, int64_t Size, bool Value, int64_t N);
int64_t CountSetBits(const void* Map, int64_t Size);

// Index of the first occurrence of Pattern (Length >= 1) wholly inside Buffer[Start, End), or -1.
// No byte at or beyond End is read.
int64_t FindBytes(const void* Buffer, int64_t Start, int64_t End, const void* Pattern, int64_t Length);
