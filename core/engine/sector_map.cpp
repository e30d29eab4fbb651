#include "core/engine/sector_map.h"

#include <algorithm>
#include <new>

bool TSectorMap::Allocate(int64_t Sectors) {
  if (Sectors < 0) return false;
  const int64_t bytes = Sectors / 8 + 8;
  if (bytes == SizeInBytes()) {
    std::fill(fBits.begin(), fBits.end(), 0);
    return true;
  }
  Free();
  try {
    fBits.assign(static_cast<size_t>(bytes), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void TSectorMap::Free() { std::vector<uint8_t>().swap(fBits); }

bool TSectorMap::IsSet(int64_t Sector) const {
  return Inside(Sector) && (fBits[static_cast<size_t>(Sector >> 3)] & (1u << (Sector & 7))) != 0;
}

void TSectorMap::Set(int64_t Sector) {
  if (Inside(Sector)) fBits[static_cast<size_t>(Sector >> 3)] |= static_cast<uint8_t>(1u << (Sector & 7));
}

void TSectorMap::SetRange(int64_t First, int64_t Count) {
  if (Count <= 0) return;
  const int64_t limit = SizeInBytes() * 8;
  int64_t lo = std::max<int64_t>(First, 0);
  const int64_t hi = First > limit - Count ? limit : First + Count;  // no overflow for huge counts
  for (; lo < hi && (lo & 7) != 0; ++lo) Set(lo);
  for (; lo + 8 <= hi; lo += 8) fBits[static_cast<size_t>(lo >> 3)] = 0xFF;
  for (; lo < hi; ++lo) Set(lo);
}
