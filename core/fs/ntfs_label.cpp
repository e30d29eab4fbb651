// The NTFS volume label read straight from the $Volume record, without mounting a reader.
#include <algorithm>
#include <cstring>

#include "core/base/bytes.h"
#include "core/fs/fs_detect.h"
#include "core/fs/fs_probe.h"
#include "core/storage/storage.h"

namespace {

constexpr uint32_t kVolumeNameAttr = 0x60;
constexpr uint32_t kEndOfAttributes = 0xFFFFFFFF;
constexpr uint32_t kMinVolumeNameAttr = 26;  // a resident header and at least one character
constexpr uint64_t kVolumeRecord = 3;
// The update sequence protects the last two bytes of every 512 bytes of a record.
constexpr size_t kFixupStride = 512;

// Where the records lie and how large one is, from the boot sector. A boot sector whose values
// make no sense leaves the storage's sectors and the usual 1024-byte record.
struct TMftGeometry {
  uint64_t ClusterBytes = 0;
  uint64_t RecordBytes = 0;
};

TMftGeometry ReadGeometry(const std::vector<uint8_t>& Boot, uint64_t StorageSectorSize) {
  TMftGeometry g;
  uint64_t bps = LoadU16LE(Boot.data() + 11);
  if (bps < 256 || bps > 4096 || (bps & (bps - 1)) != 0) bps = StorageSectorSize;
  // Above 0x80 the byte is a negative power of two (clusters of more than 128 sectors).
  const uint8_t spcByte = Boot[13];
  const uint64_t spc = spcByte <= 0x80 ? spcByte : uint64_t(1) << std::min(256 - spcByte, 31);
  g.ClusterBytes = spc * bps;
  const int8_t perRecord = int8_t(Boot[64]);
  uint64_t record = 0;
  if (perRecord < 0 && perRecord >= -31) record = uint64_t(1) << -perRecord;
  else if (perRecord > 0) record = uint64_t(perRecord) * g.ClusterBytes;
  if (record < 512 || record > 65536 || (record & (record - 1)) != 0)
    record = StorageSectorSize == 512 ? 1024 : StorageSectorSize;
  g.RecordBytes = record;
  return g;
}

// Puts back the bytes the update sequence kept aside; a stride whose check value does not match
// stays as read.
void ApplyFixups(std::vector<uint8_t>& Rec) {
  const size_t usa = LoadU16LE(Rec.data() + 4), count = LoadU16LE(Rec.data() + 6);
  if (count < 2 || usa + 2 * count > Rec.size()) return;
  for (size_t i = 1; i < count && i * kFixupStride <= Rec.size(); ++i) {
    uint8_t* end = Rec.data() + i * kFixupStride - 2;
    if (std::memcmp(end, Rec.data() + usa, 2) == 0) std::memcpy(end, Rec.data() + usa + 2 * i, 2);
  }
}

// The label in the $Volume record of an MFT that starts at byte MftAt; empty when it cannot be
// read.
std::u16string ReadVolumeNameAt(TStorage& V, uint64_t MftAt, const TMftGeometry& G) {
  uint64_t at = 0;
  if (!fs_probe::MulU64(kVolumeRecord, G.RecordBytes, at) || MftAt > UINT64_MAX - at) return {};
  std::vector<uint8_t> rec;
  if (!fs_probe::ReadBytes(V, MftAt + at, size_t(G.RecordBytes), rec)) return {};
  ApplyFixups(rec);

  const uint64_t size = rec.size();
  uint64_t pos = LoadU16LE(rec.data() + 20);
  while (pos + 8 <= size) {
    const uint8_t* a = rec.data() + pos;
    const uint32_t type = LoadU32LE(a), length = LoadU32LE(a + 4);
    if (type == kEndOfAttributes || length == 0 || length > size - pos) break;
    if (type == kVolumeNameAttr && length >= kMinVolumeNameAttr) {
      if (a[8] != 0) return {};  // a non-resident name is no label
      const uint64_t valueLength = LoadU32LE(a + 16), valueOffset = LoadU16LE(a + 20);
      const uint64_t value = pos + valueOffset;
      if (value > size || valueLength > size - value) return {};
      return fs_probe::Utf16Text(rec.data() + value, size_t(valueLength / 2));
    }
    pos += length;
  }
  return {};
}

}  // namespace

std::u16string GetNtfsVolumeLabel(TStorage& Partition) {
  fs_probe::TReadOpen open(Partition);
  std::vector<uint8_t> boot;
  if (Partition.SectorSize() <= 0 || !fs_probe::ReadBytes(Partition, 0, 512, boot)) return {};
  // Positions count in the volume's own clusters, so an image of a 4096-byte-sector volume read
  // in 512-byte sectors finds its records all the same.
  const TMftGeometry g = ReadGeometry(boot, uint64_t(Partition.SectorSize()));
  uint64_t mft = 0, mirror = 0;
  std::u16string label;
  if (fs_probe::MulU64(LoadU64LE(boot.data() + 48), g.ClusterBytes, mft)) label = ReadVolumeNameAt(Partition, mft, g);
  if (label.empty() && fs_probe::MulU64(LoadU64LE(boot.data() + 56), g.ClusterBytes, mirror))
    label = ReadVolumeNameAt(Partition, mirror, g);
  return label;
}
