/*
 * Holds one FAT copy in memory and answers questions about it without further disk reads. Lookups
 * go through Entry, which hides the three entry widths and turns an index outside the loaded bytes
 * into a value that ends a chain. The free-cluster search and the chain measurement are built on
 * it, so damaged tables cannot lead them out of the buffer.
 */
#include "core/fs/fat/fat_table.h"

#include <algorithm>

#include "core/base/bytes.h"

void TFatTable::Assign(TFileSystem Kind, std::vector<uint8_t> Bytes, uint64_t CountofClusters) {
  fKind = Kind;
  fBytes = std::move(Bytes);
  fClusters = CountofClusters;
  uint32_t bits = Kind == fsFAT12 ? 12 : Kind == fsFAT16 ? 16 : 32;
  // Rounds down to whole entries: 512 bytes of FAT12 hold 341. The smaller of this and the
  // volume's own count then bounds lookups.
  uint64_t inFat = uint64_t(fBytes.size()) * 8 / bits;
  fEntryCount = std::min(inFat, CountofClusters + 2);
}

void TFatTable::Clear() {
  fBytes.clear();
  fBytes.shrink_to_fit();
  fEntryCount = 0;
  fClusters = 0;
}

uint32_t TFatTable::Entry(uint64_t N) const {
  if (N >= fEntryCount) return kNoEntry;
  const uint8_t* p = fBytes.data();
  switch (fKind) {
    case fsFAT12: {
      // FAT12 packs two entries into three bytes. Entry 2 starts at byte 3 and takes the low 12
      // bits; entry 3 starts at byte 4 and takes the high 12.
      uint64_t at = N + N / 2;
      if (at + 2 > fBytes.size()) return kNoEntry;
      uint32_t w = LoadU16LE(p + at);
      return (N & 1) ? w >> 4 : w & 0xFFF;
    }
    case fsFAT16: {
      uint64_t at = N * 2;
      if (at + 2 > fBytes.size()) return kNoEntry;
      return LoadU16LE(p + at);
    }
    default: {
      uint64_t at = N * 4;
      if (at + 4 > fBytes.size()) return kNoEntry;
      return LoadU32LE(p + at) & 0x0FFFFFFF;
    }
  }
}

bool TFatTable::IsEOF(uint32_t V) const {
  if (V == kNoEntry) return true;
  switch (fKind) {
    case fsFAT12: return V > 0xFF7;
    case fsFAT16: return V > 0xFFF7;
    default: return V > 0x0FFFFFF7;
  }
}

uint64_t TFatTable::NextFree(uint64_t N) const {
  for (uint64_t c = std::max<uint64_t>(N + 1, 2); c < fEntryCount; ++c)
    if (Entry(c) == 0) return c;
  return kNone;
}

uint64_t TFatTable::ChainLength(uint64_t C) const {
  if (!IsDataCluster(C)) return 0;
  // Distinct clusters of the chain. A chain that loops back is measured with Brent's cycle
  // search, so no cluster is counted twice and no memory is needed beside the FAT.
  auto step = [this](uint64_t c) -> uint64_t {
    uint32_t v = Entry(c);
    return v == 0 || EndsChain(v) ? kNone : v;
  };
  uint64_t count = 1, power = 1, lambda = 1;
  uint64_t tortoise = C, hare = step(C);
  while (hare != kNone) {
    if (tortoise == hare) break;
    ++count;
    // The tortoise jumps to the hare at each doubling, so the distance eventually covers any loop
    // and lambda becomes its exact length.
    if (power == lambda) {
      tortoise = hare;
      power <<= 1;
      lambda = 0;
    }
    hare = step(hare);
    ++lambda;
  }
  if (hare == kNone) return count;
  // A loop of length lambda: the clusters before it plus the loop itself.
  tortoise = hare = C;
  for (uint64_t i = 0; i < lambda; ++i) hare = step(hare);
  uint64_t mu = 0;
  while (tortoise != hare) {
    tortoise = step(tortoise);
    hare = step(hare);
    ++mu;
  }
  // For 2, 3, 4 and back to 3, mu is 1 and lambda is 2, which gives 3 clusters.
  return mu + lambda;
}
