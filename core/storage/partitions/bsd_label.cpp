// A BSD disklabel in the first sector (the label starts at byte 64).
#include <algorithm>

#include "core/base/bytes.h"
#include "core/storage/partitions/partition_table.h"

void TStorageWithPartitions::ReadBsdDisklabel(const std::vector<uint8_t>& Sector0) {
  constexpr size_t kCount = 202, kEntries = 212, kEntrySize = 16, kMaxEntries = 18;
  // Asks for room for all 18 entries at once, 212 + 18 * 16 = 500 bytes, so the loop needs no
  // bounds check of its own.
  if (Sector0.size() < kEntries + kMaxEntries * kEntrySize) return;
  // A stored count of 65535 is cut to 18, the number the size check covers.
  const size_t count = std::min<size_t>(LoadU16LE(&Sector0[kCount]), kMaxEntries);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = &Sector0[kEntries + i * kEntrySize];
    const uint32_t size = LoadU32LE(e);
    if (size == 0) continue;
    TPartitionInformation pi;
    pi.Attr = paBSDPartitionTable;
    pi.StartSector = LoadU32LE(e + 4);
    pi.TotalSectors = size;
    if (EntryInsideDevice(pi, u"BSD disklabel")) AddPartitionIfNew(pi);
  }
}
