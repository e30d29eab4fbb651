#include "core/base/bytes.h"

#include <bit>
#include <cstring>

uint32_t SwapWord(uint32_t Value) { return (Value & 0xFFFF0000u) | ((Value & 0xFF) << 8) | ((Value >> 8) & 0xFF); }

uint32_t SwapLong(uint32_t Value) {
  return (Value >> 24) | ((Value >> 8) & 0xFF00u) | ((Value << 8) & 0xFF0000u) | (Value << 24);
}

void CopyReversed(const void* Source, void* Dest, int64_t Count) {
  if (!Source || !Dest) return;
  const auto* s = static_cast<const uint8_t*>(Source);
  auto* d = static_cast<uint8_t*>(Dest);
  for (int64_t i = 0; i < Count; ++i) d[i] = s[Count - 1 - i];
}

uint16_t* SwapWords(uint16_t* Units, int64_t Count) {
  if (!Units) return Units;
  for (int64_t i = 0; i < Count; ++i) Units[i] = static_cast<uint16_t>((Units[i] << 8) | (Units[i] >> 8));
  return Units;
}

std::string BytesToHex(const void* Buffer, int64_t Length, bool Reverse) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  if (!Buffer || Length <= 0) return out;
  const auto* b = static_cast<const uint8_t*>(Buffer);
  out.reserve(static_cast<size_t>(Length) * 2);
  for (int64_t i = 0; i < Length; ++i) {
    uint8_t v = b[Reverse ? Length - 1 - i : i];
    out.push_back(kDigits[v >> 4]);
    out.push_back(kDigits[v & 15]);
  }
  return out;
}

void FillPattern(void* Buffer, int64_t Size, const void* Pattern, int64_t PatternSize) {
  if (!Buffer || !Pattern || Size <= 0 || PatternSize <= 0) return;
  auto* b = static_cast<uint8_t*>(Buffer);
  for (int64_t pos = 0; pos < Size; pos += PatternSize)
    std::memcpy(b + pos, Pattern, static_cast<size_t>(std::min(PatternSize, Size - pos)));
}

int64_t FindEitherByte(const void* Buffer, uint8_t A, uint8_t B, int64_t Count) {
  if (!Buffer) return -1;
  const auto* b = static_cast<const uint8_t*>(Buffer);
  for (int64_t i = 0; i < Count; ++i)
    if (b[i] == A || b[i] == B) return i;
  return -1;
}

bool IsFilledWith(const void* Buffer, int64_t Count, uint8_t Value) {
  if (Count <= 0) return true;
  if (!Buffer) return false;
  const auto* b = static_cast<const uint8_t*>(Buffer);
  for (int64_t i = 0; i < Count; ++i)
    if (b[i] != Value) return false;
  return true;
}

bool IsPartitionTypeGuid(const void* Entry, const void* Guid) {
  return Entry && Guid && std::memcmp(Entry, Guid, 16) == 0;
}

bool IsBlockInside(int64_t InnerStart, int64_t OuterStart, int64_t OuterLength, int64_t InnerLength) {
  if (OuterLength < 0 || InnerLength < 0) return false;
  if (OuterStart > INT64_MAX - OuterLength) return false;
  const int64_t outerEnd = OuterStart + OuterLength;
  if (InnerStart < OuterStart || InnerStart > outerEnd) return false;
  return InnerLength <= outerEnd - InnerStart;
}

bool GetBit(const void* Map, int64_t Size, int64_t N) {
  if (!Map || N < 0 || N / 8 >= Size) return false;
  return (static_cast<const uint8_t*>(Map)[N / 8] >> (N % 8)) & 1;
}

void SetBit(void* Map, int64_t Size, bool Value, int64_t N) {
  if (!Map || N < 0 || N / 8 >= Size) return;
  uint8_t& b = static_cast<uint8_t*>(Map)[N / 8];
  const auto mask = static_cast<uint8_t>(1u << (N % 8));
  b = Value ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
}

int64_t CountSetBits(const void* Map, int64_t Size) {
  if (!Map || Size <= 0) return 0;
  const auto* b = static_cast<const uint8_t*>(Map);
  int64_t n = 0, i = 0;
  for (; i + 8 <= Size; i += 8) {
    uint64_t w;
    std::memcpy(&w, b + i, 8);
    n += std::popcount(w);
  }
  for (; i < Size; ++i) n += std::popcount(b[i]);
  return n;
}

int64_t FindBytes(const void* Buffer, int64_t Start, int64_t End, const void* Pattern, int64_t Length) {
  if (!Buffer || !Pattern || Length < 1 || Start < 0 || End - Start < Length) return -1;
  const auto* buf = static_cast<const uint8_t*>(Buffer);
  const auto* pat = static_cast<const uint8_t*>(Pattern);
  // Skip table over the longest prefix of pairwise different bytes: a byte's entry is its index
  // in that prefix, so a check position that holds it names the only candidate start near it.
  int64_t entry[256];
  for (int64_t& e : entry) e = Length;
  bool seen[256] = {};
  int64_t prefix = 0;
  while (prefix < Length && !seen[pat[prefix]]) {
    seen[pat[prefix]] = true;
    entry[pat[prefix]] = prefix;
    ++prefix;
  }
  if (prefix < Length)
    for (int64_t& e : entry)
      if (e == Length) e = prefix;
  int64_t p = Start + prefix - 1;
  while (p < End) {
    const int64_t r = entry[buf[p]];
    if (r >= prefix) {
      p += prefix;
      continue;
    }
    const int64_t c = p - r;
    if (c > End - Length) return -1;
    if (std::memcmp(buf + c, pat, static_cast<size_t>(prefix)) == 0) {
      if (std::memcmp(buf + c, pat, static_cast<size_t>(Length)) == 0) return c;
      p = c + prefix;
    } else {
      p += prefix;
    }
  }
  return -1;
}
