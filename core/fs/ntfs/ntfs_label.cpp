/*
 * Reads an NTFS volume's label straight from its MFT, without mounting the volume.
 * GetNtfsVolumeLabel takes the geometry from the boot sector and turns the two MFT cluster numbers
 * into byte positions; ReadVolumeNameAt checks the record there and walks its attributes to the
 * name. An empty string stands for a missing label as well as for a failed read.
 */
#include "core/fs/ntfs/ntfs_label.h"

#include <algorithm>
#include <vector>

#include "core/base/bytes.h"
#include "core/fs/ntfs/ntfs_attributes.h"
#include "core/fs/ntfs/ntfs_boot.h"
#include "core/fs/ntfs/ntfs_record.h"
#include "core/storage/storage.h"

namespace {

constexpr int64_t kVolumeRecord = 3;

// The label in the $Volume record at volume byte MftStart (a record of RecordSize bytes).
std::u16string ReadVolumeNameAt(TStorage& S, uint64_t MftStart, uint32_t RecordSize) {
  // With 1024-byte records the record lies 3072 bytes in. The test below catches a sum that
  // wrapped and subtracts rather than adds, so it cannot overflow itself.
  const uint64_t at = MftStart + kVolumeRecord * RecordSize;
  if (at < MftStart || S.Size_in_bytes() <= 0 || at > uint64_t(S.Size_in_bytes()) ||
      RecordSize > uint64_t(S.Size_in_bytes()) - at)
    return u"";
  // The label lies in the first 1024 bytes whatever the record size.
  const uint32_t size = std::min<uint32_t>(RecordSize, 1024);
  std::vector<uint8_t> rec(size);
  if (!S.ReadDataEx(int64_t(at), rec.data(), int32_t(size))) return u"";
  const TMftRecordHeader head = ReadMftRecordHeader(rec.data(), size);
  if (head.Magic != kFileRecordMagic) return u"";
  uint32_t o = head.FirstAttribute;
  TAttrHeader h;
  while (ReadAttrHeader(rec.data(), size, o, h) && h.Attr_Type != kAttrEnd && h.Length != 0 && h.Length <= size - o) {
    // A resident attribute header takes 24 bytes, so a length above 25 leaves room for one
    // character.
    if (h.Attr_Type == kAttrVolumeName && h.Length > 25) {
      if (h.Resident_flag != 0) return u"";
      const uint64_t len = LoadU32LE(rec.data() + o + 16);
      const uint64_t start = uint64_t(o) + LoadU16LE(rec.data() + o + 20);
      if (start > size || len > size - start) return u"";
      std::u16string label;
      for (uint64_t i = 0; i + 1 < len; i += 2) {
        const char16_t c = char16_t(LoadU16LE(rec.data() + start + i));
        if (c == 0) break;
        label.push_back(c);
      }
      return label;
    }
    o += h.Length;
  }
  return u"";
}

}  // namespace

std::u16string GetNtfsVolumeLabel(TStorage& Partition) {
  const int32_t ss = Partition.SectorSize();
  if (ss <= 0) return u"";
  std::vector<uint8_t> boot(size_t(std::max(ss, 512)));
  if (!Partition.ReadSector(0, boot.data(), 1)) return u"";
  const NTFS_BOOT_RECORD b = ParseNtfsBootRecord(boot.data(), boot.size());
  // The volume's own sector size when its boot sector gives one, so a 4096-byte-sector volume
  // read as 512 is addressed alike.
  const uint32_t sectorSize = NtfsBootSectorSize(b) != 0 ? NtfsBootSectorSize(b) : uint32_t(ss);
  const uint32_t spc = NtfsBootSectorsPerCluster(b, sectorSize);
  if (spc == 0) return u"";
  const uint64_t cluster = uint64_t(spc) * sectorSize;
  uint32_t recordSize = NtfsBootRecordSize(b, uint32_t(cluster));
  if (recordSize == 0) recordSize = sectorSize == 512 ? 1024 : sectorSize;
  // The mirror repeats the first MFT records, $Volume among them, and is tried when the main copy
  // yields no label.
  for (uint64_t mft : {b._MFT, b._MFTMirr}) {
    // The division keeps mft * cluster within 64 bits.
    if (mft == 0 || mft > UINT64_MAX / cluster) continue;
    std::u16string label = ReadVolumeNameAt(Partition, mft * cluster, recordSize);
    if (!label.empty()) return label;
  }
  return u"";
}
