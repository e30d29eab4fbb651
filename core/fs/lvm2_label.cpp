#include "core/fs/lvm2_label.h"

#include <cstring>

#include "core/base/bytes.h"
#include "core/fs/fs_probe.h"
#include "core/storage/storage.h"

namespace {

// The physical-volume header: uuid, device size, then 16-byte area descriptors (the data areas
// and the metadata areas, each list ended by a zero pair); no more than this is read of it.
constexpr size_t kPvHeaderBytes = 312;
constexpr size_t kPvDeviceSize = 32;
constexpr size_t kPvDataOffset = 40;
constexpr size_t kPvAreaBytes = 16;
// The metadata text follows the 512-byte header at the start of the metadata area.
constexpr uint64_t kMdaHeaderBytes = 512;

bool IsGroupNameChar(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '+' || C == '_' ||
         C == '.' || C == '-';
}

}  // namespace

bool IsLvm2LabelHeader(const uint8_t* Buffer, int32_t SectorSize) {
  if (Buffer == nullptr || SectorSize < 32) return false;
  if (std::memcmp(Buffer, "LABELONE", 8) != 0 || std::memcmp(Buffer + 24, "LVM2 001", 8) != 0) return false;
  return LoadU64LE(Buffer + 8) < 4;
}

bool FindLvm2Label(const uint8_t* Buffer, size_t Length, int32_t SectorSize, TLvm2Layout& Layout,
                   int64_t DeviceSectors) {
  Layout = TLvm2Layout{};
  if (Buffer == nullptr || SectorSize <= 0) return false;
  const uint8_t* label = nullptr;
  size_t labelAt = 0;
  for (size_t i = 0; i < 4 && (i + 1) * kLvm2LabelPiece <= Length; ++i) {
    if (IsLvm2LabelHeader(Buffer + i * kLvm2LabelPiece, int32_t(kLvm2LabelPiece))) {
      label = Buffer + i * kLvm2LabelPiece;
      labelAt = i * kLvm2LabelPiece;
      break;
    }
  }
  if (label == nullptr) return false;

  uint64_t headerAt = uint64_t(labelAt) + LoadU32LE(label + 20);
  if (headerAt > Length || kPvHeaderBytes > Length - headerAt) headerAt = labelAt + 32;
  if (headerAt > Length || kPvHeaderBytes > Length - headerAt) return false;
  const uint8_t* pv = Buffer + headerAt;
  const uint64_t ss = uint64_t(SectorSize);
  const uint64_t n = DeviceSectors > 0 ? uint64_t(DeviceSectors) : 0;

  uint64_t deviceSize = LoadU64LE(pv + kPvDeviceSize) / ss;
  Layout.DeviceSize = deviceSize == 0 || deviceSize > n ? -1 : int64_t(deviceSize);

  // Two lists, each ended by a zero offset: the data areas, then the metadata areas (the last
  // one wins). What follows the second list is the header's extension, no area.
  uint64_t mdaStart = 0, mdaSize = 0;
  size_t area = kPvDataOffset;
  while (area + kPvAreaBytes <= kPvHeaderBytes && LoadU64LE(pv + area) != 0) area += kPvAreaBytes;
  for (area += kPvAreaBytes; area + kPvAreaBytes <= kPvHeaderBytes; area += kPvAreaBytes) {
    const uint64_t offset = LoadU64LE(pv + area);
    if (offset == 0) break;
    mdaStart = offset / ss;
    mdaSize = LoadU64LE(pv + area + 8) / ss;
  }
  // Sector counts never exceed the device here, so the sums below stay far from overflow.
  if (mdaStart > n) mdaStart = n;
  if (mdaSize > n) mdaSize = n;
  Layout.MetadataStart = int64_t(mdaStart);
  Layout.MetadataSize = int64_t(mdaSize);

  uint64_t dataStart = LoadU64LE(pv + kPvDataOffset) / ss;
  if (dataStart < 4 || dataStart >= n) {
    dataStart = mdaStart + mdaSize;
    if (dataStart < 4 || dataStart >= n) {
      if (Layout.DeviceSize > 0) {
        dataStart = n - uint64_t(Layout.DeviceSize);
      } else {
        dataStart = 4;
        Layout.DeviceSize = int64_t(n) - 4;
      }
    }
  }
  Layout.DataStart = int64_t(dataStart);
  return Layout.DeviceSize != 0;
}

std::u16string ReadLvmName(TVolume& Partition) {
  std::u16string name;
  fs_probe::TReadOpen open(Partition);
  std::vector<uint8_t> head;
  TLvm2Layout layout;
  const int32_t ss = Partition.SectorSize();
  if (ss > 0 && fs_probe::ReadBytes(Partition, 0, kLvm2LabelScanBytes, head) &&
      FindLvm2Label(head.data(), head.size(), ss, layout, Partition.SizeInSectors())) {
    // The text lies right behind the metadata area's 512-byte header, counted in bytes so that
    // 4096-byte sectors find it too.
    std::vector<uint8_t> text;
    uint64_t at = uint64_t(layout.MetadataStart) * uint64_t(ss) + kMdaHeaderBytes;
    if (fs_probe::ReadBytes(Partition, at, size_t(ss), text)) {
      std::string_view t = fs_probe::DiskText(text.data(), text.size());
      size_t run = 0;
      while (run < t.size() && IsGroupNameChar(t[run])) ++run;
      // A run that reaches the end of the text may be cut short: no name then.
      if (run < t.size()) name = fs_probe::LinuxText(t.substr(0, run));
    }
  }
  return name.empty() ? u"Lvm" : name;
}
