// The MBR and its chain of extended boot records.
#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/platform/last_error.h"
#include "core/storage/partitions/partition_table.h"

namespace {

constexpr int kEntries = 446;
// Tables read in one chain before a link is refused: the MBR and 32 extended boot records.
constexpr int32_t kMaxTables = 32;

bool IsExtended(uint8_t Type) { return Type == 0x05 || Type == 0x0F || Type == 0x85; }

struct TMbrEntry {
  uint8_t Status, Type, ChsSector;
  uint32_t Start, Count;
};

TMbrEntry LoadEntry(const uint8_t* Sector, int I) {
  const uint8_t* e = Sector + kEntries + 16 * I;
  return {e[0], e[4], e[2], LoadU32LE(e + 8), LoadU32LE(e + 12)};
}

}  // namespace

bool IsValidMbrTable(const uint8_t* Sector, bool& AllEmpty) {
  TMbrEntry e[4];
  AllEmpty = true;
  for (int i = 0; i < 4; ++i) {
    e[i] = LoadEntry(Sector, i);
    if (e[i].Start != 0 || e[i].Count != 0) AllEmpty = false;
  }
  bool paired = false;
  for (int i = 0; i + 1 < 4; ++i) {
    const TMbrEntry& a = e[i];
    const TMbrEntry& b = e[i + 1];
    if (a.Start == 0 || a.Count == 0 || b.Start == 0 || b.Count == 0) break;
    paired = true;
    const int64_t end = int64_t{a.Start} + a.Count;
    // Right after this one, or in the track right after it.
    const bool next = end == b.Start || int64_t{b.Start} - (b.ChsSector & 0x3F) + 1 == end;
    if (!next) return false;
  }
  return paired || !AllEmpty;
}

void TStorageWithPartitions::ReadMbrChain() {
  int64_t extendedBase = 0;
  int32_t tables = 0;
  int32_t number = 0;
  ReadMbrTable(0, extendedBase, tables, number);
}

void TStorageWithPartitions::ReadMbrTable(int64_t Sector, int64_t& ExtendedBase, int32_t& Tables,
                                          int32_t& PartitionNumber) {
  ++Tables;
  std::vector<uint8_t> buffer(static_cast<size_t>(SectorSize()));
  if (!ReadSector(Sector, buffer.data(), 1)) {
    LogEvent(lcStorage, 2, static_cast<int32_t>(GetLastError()), erCritical,
             FormatStr(u"Disk: %d  Sector: %d  Size: %d bytes", {faddr1, Sector, 512}));
    return;
  }
  const uint16_t magic = LoadU16LE(&buffer[510]);
  if (magic != 0xAA55) {
    LogEvent(lcStorage, 34, 0, erDebug, FormatStr(u"Magic: %x", {magic}));
    return;
  }
  for (int i = 0; i < 4; ++i) {
    const TMbrEntry e = LoadEntry(buffer.data(), i);
    if (e.Count == 0) continue;
    if (IsExtended(e.Type)) {
      if (Tables == 1) ++PartitionNumber;
      if (Tables > kMaxTables) {
        LogEvent(lcStorage, 38, 0, erCritical, u"");
        continue;
      }
      if (Tables == 2) ExtendedBase = Sector;
      // Links of the first two tables are relative to the table itself, later ones to the
      // extended partition's start.
      const int64_t next = (Tables >= 3 ? ExtendedBase : Sector) + e.Start;
      ReadMbrTable(next, ExtendedBase, Tables, PartitionNumber);
      continue;
    }
    ++PartitionNumber;
    if (e.Type == 0xEE) continue;  // the protective entry of a GPT disk
    TPartitionInformation pi;
    pi.Attr = paPhysical;
    pi.StartSector = Sector + e.Start;
    pi.TotalSectors = e.Count;
    pi.FileSystemFromClassicPartTable = e.Type;
    pi.Bootable = e.Status == 0x80;
    pi.PartitionAbsoluteIndex = PartitionNumber;
    if (EntryInsideDevice(pi, u"MBR")) AddPartitionIfNew(pi);
  }
}
