// The GUID partition table: the header at sector 1 and its backup in the last sector.
#include <cstring>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/storage/partitions/partition_table.h"

namespace {

bool IsZeroGuid(const TGuidBytes& G) { return IsFilledWith(G.data(), 16, 0); }

}  // namespace

void TStorageWithPartitions::ReadGptPartitions() {
  // Both arrays are read even when the first one is good, so an entry found in both reaches
  // AddPartitionIfNew twice.
  ReadGptArray(1, true);
  ReadGptArray(SizeInSectors() - 1, false);
}

void TStorageWithPartitions::ReadGptArray(int64_t HeaderSector, bool Primary) {
  const int32_t ss = SectorSize();
  std::vector<uint8_t> header(static_cast<size_t>(ss));
  // The lower bound also covers a device of one sector, where the backup position works out as 0.
  if (HeaderSector < 1 || !ReadSector(HeaderSector, header.data(), 1)) return;
  if (std::memcmp(header.data(), "EFI PART", 8) != 0) return;

  const std::u16string prefix = Primary ? u"FirstGPTHeader." : u"SecondGPTHeader.";
  const uint8_t* h = header.data();
  LogTextNum(prefix + u"MyLBA", static_cast<int64_t>(LoadU64LE(h + 24)));
  LogTextNum(prefix + u"AlternateLBA", static_cast<int64_t>(LoadU64LE(h + 32)));
  LogTextNum(prefix + u"FirstUsableLBA", static_cast<int64_t>(LoadU64LE(h + 40)));
  LogTextNum(prefix + u"LastUsableLBA", static_cast<int64_t>(LoadU64LE(h + 48)));
  LogTextNum(prefix + u"PartitionEntryLBA", static_cast<int64_t>(LoadU64LE(h + 72)));
  LogTextNum(prefix + u"NumberOfPartitionEntries", LoadU32LE(h + 80));
  LogTextNum(prefix + u"SizeOfPartitionEntry", LoadU32LE(h + 84));

  uint32_t entrySize = LoadU32LE(h + 84);
  // TGUID_Partition_Entry::Load reads 128 bytes, so a smaller entry size cannot be used. A stored
  // 132 is not a multiple of 8 and becomes 128 as well.
  if (entrySize < 128 || entrySize % 8 != 0 || entrySize > 512) entrySize = 128;
  LogTextNum(u"PartitionEntry_Size ", entrySize);
  uint32_t entryCount = LoadU32LE(h + 80);
  // With both limits the array is at most 4048 * 512 = 2072576 bytes before rounding.
  if (entryCount < 128 || entryCount > 4048) entryCount = 128;
  LogTextNum(u"PartitionEntry_Count ", entryCount);

  // Rounded up, so that a count that does not fill its last sector is still read whole.
  const int64_t bytes = int64_t{entryCount} * entrySize;
  const int64_t sectors = (bytes + ss - 1) / ss;
  // With 512-byte sectors, 128 entries of 128 bytes fill 32 sectors. The primary array is then
  // read from sectors 2 to 33; on a device of 1000 sectors the backup header is at 999 and its
  // array at 967 to 998.
  const int64_t first = Primary ? 2 : SizeInSectors() - 1 - sectors;
  if (first < 1 || first + sectors > SizeInSectors()) {
    LogEvent(lcStorage, 0, 0, erDebug,
             FormatStr(u"GPT entry array at sector %d (%d sectors) lies outside the device", {first, sectors}));
    return;
  }
  std::vector<uint8_t> array(static_cast<size_t>(sectors * ss));
  if (!ReadSector(first, array.data(), static_cast<int32_t>(sectors))) return;

  int32_t added = 0;
  for (uint32_t i = 0; i < entryCount; ++i) {
    const size_t offset = size_t{i} * entrySize;
    if (offset + entrySize > array.size()) break;
    const TGUID_Partition_Entry entry = TGUID_Partition_Entry::Load(array.data() + offset);
    // An LBA above the signed 64-bit range turns negative here and is dropped by the checks below.
    const auto start = static_cast<int64_t>(entry.StartingLBA);
    const auto end = static_cast<int64_t>(entry.EndingLBA);
    if (IsZeroGuid(entry.PartitionTypeGUID) || IsZeroGuid(entry.UniquePartitionGUID)) continue;
    if (start <= 0 || end <= 0 || start >= end) continue;
    TPartitionInformation pi;
    pi.Attr = paGPT;
    pi.StartSector = start;
    pi.TotalSectors = end - start + 1;
    const std::u16string typeText = GuidToString(entry.PartitionTypeGUID);
    // TPartition::ParseGptPartition can later clear or replace this text; where it does not, the
    // type GUID stays in the name.
    pi.PartVolumeName = entry.Name() + typeText;
    pi.GPT = entry;
    LogFmt(u"Partition %d  %s. Start: %d  Size %d. Name %s", {i, typeText, start, end - start, entry.Name()});
    if (!EntryInsideDevice(pi, u"GPT")) continue;
    // Counts accepted entries, not slots: with slot 0 empty, slot 1 can still become number 1.
    // Each of the two passes starts again from 1.
    pi.PartitionAbsoluteIndex = ++added;
    AddPartitionIfNew(pi);
  }
}
