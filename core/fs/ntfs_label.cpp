// The NTFS volume label read straight from the $Volume record, without mounting a reader.
#include <cstring>

#include "core/base/bytes.h"
#include "core/fs/fs_detect.h"
#include "core/fs/fs_probe.h"
#include "core/storage/storage.h"

namespace {

constexpr size_t kRecordBytes = 1024;
constexpr uint32_t kVolumeNameAttr = 0x60;
constexpr uint32_t kEndOfAttributes = 0xFFFFFFFF;
constexpr uint32_t kMinVolumeNameAttr = 26;  // a resident header and at least one character

// The label in MFT record 3 of an MFT that starts at MftSector; empty when it cannot be read.
std::u16string ReadVolumeNameAt(TVolume& V, uint64_t MftSector) {
  const uint64_t ss = uint64_t(V.SectorSize());
  // Record 3 of 1024-byte records on 512-byte sectors; on larger sectors a record fills a sector.
  const uint64_t recordSector = ss == 512 ? 6 : 3;
  uint64_t at = 0;
  if (MftSector > UINT64_MAX - recordSector || !fs_probe::MulU64(MftSector + recordSector, ss, at)) return {};
  std::vector<uint8_t> rec;
  if (!fs_probe::ReadBytes(V, at, kRecordBytes, rec)) return {};

  uint64_t pos = LoadU16LE(rec.data() + 20);
  while (pos + 8 <= kRecordBytes) {
    const uint8_t* a = rec.data() + pos;
    const uint32_t type = LoadU32LE(a), length = LoadU32LE(a + 4);
    if (type == kEndOfAttributes || length == 0 || length > kRecordBytes - pos) break;
    if (type == kVolumeNameAttr && length >= kMinVolumeNameAttr) {
      if (a[8] != 0) return {};  // a non-resident name is no label
      const uint64_t valueLength = LoadU32LE(a + 16), valueOffset = LoadU16LE(a + 20);
      const uint64_t value = pos + valueOffset;
      if (value > kRecordBytes || valueLength > kRecordBytes - value) return {};
      return fs_probe::Utf16Text(rec.data() + value, size_t(valueLength / 2));
    }
    pos += length;
  }
  return {};
}

}  // namespace

std::u16string GetNtfsVolumeLabel(TVolume& Partition) {
  fs_probe::TReadOpen open(Partition);
  std::vector<uint8_t> boot;
  if (!fs_probe::ReadBytes(Partition, 0, 512, boot)) return {};
  const uint64_t spc = boot[13];
  uint64_t mft = 0, mirror = 0;
  std::u16string label;
  if (fs_probe::MulU64(LoadU64LE(boot.data() + 48), spc, mft)) label = ReadVolumeNameAt(Partition, mft);
  if (label.empty() && fs_probe::MulU64(LoadU64LE(boot.data() + 56), spc, mirror))
    label = ReadVolumeNameAt(Partition, mirror);
  return label;
}
