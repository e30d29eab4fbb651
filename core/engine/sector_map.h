// One bit per sector of a volume: set = a known or found file occupies it.
#pragma once

#include <cstdint>
#include <vector>

class TSectorMap {
 public:
  // (Sectors div 8) + 8 bytes, all clear; a map of the same size is cleared and reused.
  // False when Sectors is negative or the map cannot be had.
  bool Allocate(int64_t Sectors);
  void Free();
  bool Allocated() const { return !fBits.empty(); }
  int64_t SizeInBytes() const { return static_cast<int64_t>(fBits.size()); }

  // Sectors outside the map (negative ones included) are never set and read as clear.
  bool IsSet(int64_t Sector) const;
  void Set(int64_t Sector);
  // Sets Count sectors from First on, as far as the map reaches.
  void SetRange(int64_t First, int64_t Count);

 private:
  bool Inside(int64_t Sector) const { return Sector >= 0 && Sector < SizeInBytes() * 8; }
  std::vector<uint8_t> fBits;
};
