// Reading a device's partition tables: which tables there are, the deduplicating add, the
// lost-partition search and the free gaps.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/lng.h"
#include "core/base/log.h"
#include "core/fs/fs_detect.h"
#include "core/storage/partitions/partition_recovery.h"
#include "core/storage/partitions/partition_table.h"
#include "core/storage/partitions/segments.h"

namespace {

// A disklabel carries this number twice, 132 bytes apart; sector 0 counts as BSD only when both
// copies are there.
constexpr uint32_t kBsdDisklabelMagic = 0x82564557;

// start + count, saturating at the largest sector number.
int64_t SaturatingEnd(int64_t Start, int64_t Count) {
  // The Count > 0 test comes first because max() - Count would itself overflow for a negative
  // count.
  if (Count > 0 && Start > std::numeric_limits<int64_t>::max() - Count) return std::numeric_limits<int64_t>::max();
  return Start + Count;
}

}  // namespace

// Calling it again after a concrete device's destructor did is harmless: both lists are then
// already empty.
TStorageWithPartitions::~TStorageWithPartitions() { FreePartitionTable(); }

// Probes sectors 0 and 1, and the last one if needed, to decide which readers run. Rows are
// appended without clearing earlier ones, so FreePartitionTable() must come before a repeated
// read.
bool TStorageWithPartitions::ReadPartitionTable() {
  LogWideText(u"Enumerating volumes: " + Name(false));
  const int32_t ss = SectorSize();
  // The probes below index up to byte 511 of a sector, so smaller sectors are turned away.
  if (ss < 512 || SizeInSectors() <= 0) {
    LogEvent(lcStorage, 0, 0, erDebug, FormatStr(u"No partition table read: sector size %d", {ss}));
    return true;
  }
  try {
    std::vector<uint8_t> sector0(static_cast<size_t>(ss)), sector1(static_cast<size_t>(ss));
    const bool read0 = ReadSector(0, sector0.data(), 1);
    bool suspicious = false, bsd = false;
    if (read0) {
      // Bytes 446 and 462 are the boot flags of the first two MBR entries, where only 0 and 0x80
      // are regular. A value such as 0x33 suggests boot code running through that area, as in a
      // volume without a table.
      suspicious = (sector0[446] != 0 && sector0[446] != 0x80) || (sector0[462] != 0 && sector0[462] != 0x80) ||
                   IsFilledWith(sector0.data(), ss, 0);
      bsd = LoadU32LE(&sector0[64]) == kBsdDisklabelMagic && LoadU32LE(&sector0[196]) == kBsdDisklabelMagic;
    }
    const bool read1 = SizeInSectors() > 1 && ReadSector(1, sector1.data(), 1);
    bool gpt = read1 && std::memcmp(sector1.data(), "EFI PART", 8) == 0;
    const bool apple = read1 && IsAppleMapSector(sector1.data());
    // GPT keeps a backup header in the last sector, so a disk whose sector 1 was overwritten still
    // counts as GPT.
    if (!gpt) {
      std::vector<uint8_t> last(static_cast<size_t>(ss));
      gpt = SizeInSectors() > 1 && ReadSector(SizeInSectors() - 1, last.data(), 1) &&
            std::memcmp(last.data(), "EFI PART", 8) == 0;
    }

    // A file system starting at sector 0 makes the whole medium one partition, unless the sector
    // also passes as an MBR. The early return skips the lost-partition search and the gaps, as
    // this entry already covers everything.
    if (!bsd && !apple && !gpt && read0 && (IsRemovable || IsDiskImage || suspicious)) {
      const TFileSystem kind = DetectVolumeFileSystem(*this, sector0.data(), sector0.size());
      bool allEmpty = false;
      if (kind != fsUndetected && kind != fsNone && !IsValidMbrTable(sector0.data(), allEmpty)) {
        LogEvent(lcStorage, 0, 0, erDebug, u"Removeable disk without MBR: " + Name(false));
        TPartitionInformation pi;
        pi.Attr = paNoPartitionTable;
        if (IsVolumeFile) {
          pi.Attr = paNTVolume;
          if (faddr2 > 0 && faddr2 < 128) pi.ConnectedByDiskLetter = static_cast<char>(faddr2);
        }
        pi.StartSector = 0;
        pi.TotalSectors = SizeInSectors();
        pi.CustomFileSystem = kind;
        if (IsDiskImage) StorageType = stEmptyHardDriveForPartition;
        AddPartition(pi);
        return true;
      }
    }

    // Each step stands on its own: a table that cannot be read leaves the others.
    auto step = [](auto&& Run) {
      try {
        Run();
      } catch (const std::exception& e) {
        LogEvent(lcStorage, 29, 0, erCritical, FormatStr(u"%s", {std::string_view(e.what())}));
      }
    };
    if (gpt) step([&] { ReadGptPartitions(); });
    if (apple) step([&] { ReadApplePartitionMap(); });
    if (bsd) step([&] { ReadBsdDisklabel(sector0); });
    // Runs for GPT, Apple and BSD disks too, not just when no other table was seen.
    step([&] { ReadMbrChain(); });
    // After the tables, so that a volume they already list keeps its row and Attr.
    step([&] { ScanForLostPartitions(); });
    // Last, because the gaps are what all the rows added before leave uncovered.
    step([&] { AddFreeSpacePartitions(); });
  } catch (const std::exception& e) {
    LogEvent(lcStorage, 29, 0, erCritical, FormatStr(u"%s", {std::string_view(e.what())}));
  }
  return true;
}

int32_t TStorageWithPartitions::AddPartition(const TPartitionInformation& PI) {
  fPartitions.push_back(PI);
  const size_t index = fPartitions.size() - 1;
  try {
    // The constructor gets a reference into fPartitions, valid only until that vector grows. If
    // construction fails, the row is removed again to keep both vectors parallel.
    fPartitionObjects.push_back(std::make_unique<TPartition>(this, fPartitions[index]));
  } catch (...) {
    fPartitions.pop_back();
    throw;
  }
  // The object lives on the heap, so this pointer survives reallocation of either vector.
  fPartitions[index].PartitionClass = fPartitionObjects.back().get();
  return static_cast<int32_t>(index);
}

bool TStorageWithPartitions::AddPartitionIfNew(const TPartitionInformation& PI) {
  for (TPartitionInformation& entry : fPartitions) {
    if (entry.StartSector != PI.StartSector) continue;
    const int64_t larger = std::max(entry.TotalSectors, PI.TotalSectors);
    const int64_t smaller = std::min(entry.TotalSectors, PI.TotalSectors);
    // Up to 204800 sectors the sizes must be equal; above that they may differ by up to 4095. With
    // the same start, 1000000 and 1004095 sectors are one partition, 1000000 and 1004096 are two.
    const bool same = larger <= 204800 ? larger == smaller : larger - smaller < 4096;
    if (!same) continue;
    // Only the size is taken over; attributes, label and file system stay those of the first
    // entry.
    entry.TotalSectors = larger;
    return false;
  }
  AddPartition(PI);
  return true;
}

bool TStorageWithPartitions::EntryInsideDevice(const TPartitionInformation& PI, const char16_t* Table) {
  // Only the start is held against the device size; an entry running past the end is accepted.
  if (PI.StartSector >= 0 && PI.StartSector < SizeInSectors() && PI.TotalSectors > 0) return true;
  LogEvent(lcStorage, 0, 0, erDebug,
           FormatStr(u"%s entry skipped: start %d, %d sectors, device %d sectors",
                     {Table, PI.StartSector, PI.TotalSectors, SizeInSectors()}));
  return false;
}

int32_t TStorageWithPartitions::CreateVirtualPartition(int64_t iFirstSector, int64_t iSectorsCount,
                                                       const std::u16string& sVirtualDiskName, TFileSystem FileSystem,
                                                       bool Recovered) {
  if (!Open(true, false, false)) return 0;
  TPartitionInformation pi;
  pi.StartSector = iFirstSector;
  pi.TotalSectors = iSectorsCount;
  pi.ExternalVolumeLabel = sVirtualDiskName;
  pi.Attr = Recovered ? paRecoveredPartition : paVirtual;
  if (Recovered) pi.CustomFileSystem = FileSystem;
  int32_t index = 0;
  // Caught here so that Close still follows the successful Open; index then stays 0.
  try {
    index = AddPartition(pi);
  } catch (const std::exception& e) {
    LogEvent(lcStorage, 29, 0, erCritical, FormatStr(u"%s", {std::string_view(e.what())}));
  }
  Close(false);
  return index;
}

void TStorageWithPartitions::AddFloppyPartition(char Letter) {
  TPartitionInformation pi;
  pi.Attr = paFloppy;
  pi.StartSector = 0;
  pi.TotalSectors = SizeInSectors();
  pi.ConnectedByDiskLetter = Letter;
  AddPartition(pi);
}

// Destroys the partitions from last to first, then drops the rows pointing at them. Pointers
// obtained from GetVolume are dangling afterwards.
void TStorageWithPartitions::FreePartitionTable() {
  while (!fPartitionObjects.empty()) fPartitionObjects.pop_back();
  fPartitions.clear();
}

TVolume* TStorageWithPartitions::GetVolume(int32_t I) {
  if (I < 0 || I >= GetVolumesCount()) return nullptr;
  return fPartitions[static_cast<size_t>(I)].PartitionClass;
}

void TStorageWithPartitions::ScanForLostPartitions() {
  TPartitionRecovery search(this);
  // Called once for each distinct start and size. An exception thrown in here ends the search,
  // since ImideatlyScan swallows it, but rows already added stay.
  search.SetCustomAddPartitionToIndex([this](int64_t Start, int64_t Size, TFileSystem Kind, int32_t, uint16_t) {
    TPartitionInformation pi;
    pi.Attr = paPhysical;
    pi.StartSector = Start;
    pi.TotalSectors = Size;
    pi.CustomFileSystem = Kind;
    // A start computed from a backup boot sector can be negative: found at sector 1000 for an NTFS
    // size of 4999, it gives -3999 and is dropped.
    if (EntryInsideDevice(pi, u"Lost partition")) AddPartitionIfNew(pi);
  });
  search.ImideatlyScan();
}

void TStorageWithPartitions::AddFreeSpacePartitions() {
  const int64_t size = SizeInSectors();
  TSegments segments(0, size);
  for (const TPartitionInformation& entry : fPartitions) {
    const int64_t from = std::max<int64_t>(entry.StartSector, 0);
    // Ranges are half-open and cut to the device. On 1000 sectors, an entry at 100 with 300
    // sectors occupies 100 to 400, leaving gaps of 100 and 600 sectors.
    const int64_t to = std::min(SaturatingEnd(entry.StartSector, entry.TotalSectors), size);
    if (from < to) segments.Add(from, to);
  }
  for (const TRange& gap : segments.GetRange()) {
    if (gap.i_To <= gap.i_From) continue;
    TPartitionInformation pi;
    pi.Attr = paFreeSpace;
    pi.StartSector = gap.i_From;
    pi.TotalSectors = gap.i_To - gap.i_From;
    pi.ExternalVolumeLabel = GetLngString(gap._Type == rtBegin ? 851 : gap._Type == rtBetween ? 852 : 853);
    // Appending is fine here, as the loop walks the computed gaps and not fPartitions.
    AddPartition(pi);
  }
}
