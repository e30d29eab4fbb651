// The Apple partition map: one 512-byte entry per block from sector 1 on.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/base/format.h"
#include "core/base/log.h"
#include "core/storage/partitions/partition_table.h"

namespace {

constexpr int64_t kEntrySize = 512;

uint32_t LoadU32BE(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) << 24 | static_cast<uint32_t>(P[1]) << 16 | static_cast<uint32_t>(P[2]) << 8 | P[3];
}

// A 32-byte text field up to its first zero byte.
std::string_view Text32(const uint8_t* P) {
  const char* c = reinterpret_cast<const char*>(P);
  size_t n = 0;
  while (n < 32 && c[n]) ++n;
  return {c, n};
}

bool HasSignature(const uint8_t* Entry) { return Entry[0] == 'P' && Entry[1] == 'M'; }

}  // namespace

bool IsAppleMapSector(const uint8_t* Sector) {
  return HasSignature(Sector) || Text32(Sector + 48) == "Apple_partition_map" || Text32(Sector + 16) == "Apple";
}

void TStorageWithPartitions::ReadApplePartitionMap() {
  const int32_t ss = SectorSize();
  std::vector<uint8_t> entry(static_cast<size_t>(std::max<int64_t>(ss, kEntrySize)));
  if (!ReadSector(1, entry.data(), 1) || !IsAppleMapSector(entry.data())) return;

  auto add = [this](const uint8_t* E) {
    TPartitionInformation pi;
    pi.Attr = paApplePartitionTable;
    pi.StartSector = LoadU32BE(E + 8);
    pi.TotalSectors = LoadU32BE(E + 12);
    // The names are 8-bit; the bytes above 127 are taken as Latin-1.
    for (char c : Text32(E + 16)) pi.PartVolumeName += static_cast<char16_t>(static_cast<uint8_t>(c));
    pi.IsMetadaPartition = Text32(E + 48) == "Apple_partition_map";
    if (EntryInsideDevice(pi, u"Apple partition map")) AddPartitionIfNew(pi);
  };
  add(entry.data());

  const uint32_t blocks = LoadU32BE(entry.data() + 4);
  if (blocks <= 1) return;
  // The map cannot hold more entries than the device has room for behind sector 1.
  const int64_t room = (Size_in_bytes() - 2 * int64_t{ss}) / kEntrySize;
  int64_t further = int64_t{blocks} - 1;
  if (further > room) {
    LogEvent(lcStorage, 0, 0, erDebug,
             FormatStr(u"Apple partition map: %d entries cut to %d the device holds", {further, room}));
    further = std::max<int64_t>(room, 0);
  }
  for (int64_t k = 0; k < further; ++k) {
    if (!ReadDataEx(2 * int64_t{ss} + k * kEntrySize, entry.data(), static_cast<int32_t>(kEntrySize))) break;
    // Every entry of a map carries the signature; without it the map has ended.
    if (!HasSignature(entry.data())) break;
    add(entry.data());
  }
}
