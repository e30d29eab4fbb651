#include "core/fs/fs_detect.h"

#include <algorithm>
#include <cstring>

#include "core/base/bytes.h"
#include "core/fs/fs_probe.h"
#include "core/fs/lvm2_label.h"
#include "core/storage/storage.h"

using fs_probe::ReadBytes;
using fs_probe::TextAt;

namespace {

// The boot-sector tests need this much of the first sector (BitLocker's identifier lies at 424).
constexpr size_t kBootSectorBytes = 512;

// {4967D63B-2E29-4AD8-8399-F6A339E3D001} as it is stored on disk.
constexpr uint8_t kBitLockerGuid[16] = {0x3B, 0xD6, 0x67, 0x49, 0x29, 0x2E, 0xD8, 0x4A,
                                        0x83, 0x99, 0xF6, 0xA3, 0x39, 0xE3, 0xD0, 0x01};

using TBoot = std::vector<uint8_t>;

TFileSystem DetectNtfs(const TBoot& Boot) {
  if (TextAt(Boot, 3, 8, "NTFS    ")) return fsNTFS;
  if (TextAt(Boot, 3, 4, "ReFS")) return fsReFS;
  return fsNone;
}

TFileSystem DetectExFat(const TBoot& Boot) { return TextAt(Boot, 3, 8, "EXFAT   ") ? fsEXFAT : fsNone; }

TFileSystem DetectXfs(const TBoot& Boot) { return TextAt(Boot, 0, 4, "XFSB") ? fsXFS : fsNone; }

TFileSystem DetectFat(const TBoot& Boot) {
  fs_probe::TFatBootCounts c;
  if (!fs_probe::ReadFatBootCounts(Boot.data(), c) || c.SectorsPerCluster == 0) return fsNone;
  if (TextAt(Boot, 82, 8, "FAT32   ")) return fsFAT32;
  if (c.Clusters < 4085) return fsFAT12;
  if (c.Clusters < 65525) return fsFAT16;
  return fsFAT32;
}

TFileSystem DetectExtHfsNilfs(TVolume& Volume) {
  std::vector<uint8_t> sb;
  if (!ReadBytes(Volume, 1024, 8192, sb)) return fsNone;
  if (sb[56] == 0x53 && sb[57] == 0xEF && !IsLinuxRaidMember(Volume)) return fsExt2;
  if ((sb[0] == 'H' && (sb[1] == '+' || sb[1] == 'X')) || (sb[0] == 'B' && sb[1] == 'D')) return fsHFS;
  if (LoadU16LE(&sb[6]) != 0x3434 || LoadU16LE(&sb[8]) != 280) return fsNone;
  const uint64_t devSize = LoadU64LE(&sb[32]);
  if (devSize < 1024 || devSize > uint64_t(std::max<int64_t>(Volume.Size_in_bytes(), 0))) return fsNone;
  if (int16_t(LoadU16LE(&sb[114])) <= 0) return fsNone;
  // The segments lie within the device (the tail that holds the second superblock is no segment).
  const uint32_t logBlock = LoadU32LE(&sb[20]);
  if (logBlock > 20) return fsNone;
  const uint64_t blockSize = uint64_t(1024) << logBlock;
  uint64_t segmentBytes = 0, used = 0;
  if (!fs_probe::MulU64(LoadU32LE(&sb[48]), blockSize, segmentBytes) || segmentBytes == 0) return fsNone;
  if (!fs_probe::MulU64(LoadU64LE(&sb[24]), segmentBytes, used)) return fsNone;
  if (used == 0 || used > devSize) return fsNone;
  return fsNILFS2;
}

TFileSystem DetectVmfs(TVolume& Volume) {
  std::vector<uint8_t> b;
  if (!ReadBytes(Volume, 2097152, 4, b)) return fsNone;
  return LoadU32LE(b.data()) == 0x2FABF15E ? fsVMFS : fsNone;
}

TFileSystem DetectReiser(TVolume& Volume) {
  std::vector<uint8_t> b;
  if (!ReadBytes(Volume, 65536, 64, b)) return fsNone;
  if (TextAt(b, 52, 12, "ReIsErFs") || TextAt(b, 52, 12, "ReIsEr2Fs") || TextAt(b, 52, 12, "ReIsEr3Fs"))
    return fsReiserFS;
  return TextAt(b, 0, 7, "ReIsEr4") ? fsReiser4 : fsNone;
}

// The swap signature ends the first 4 KiB page, whatever the sector size.
TFileSystem DetectLinuxSwap(TVolume& Volume) {
  std::vector<uint8_t> b;
  if (!ReadBytes(Volume, 4086, 10, b)) return fsNone;
  return TextAt(b, 0, 10, "SWAPSPACE2") || TextAt(b, 0, 10, "SWAP_SPACE") ? fsLinuxSwap : fsNone;
}

TFileSystem DetectJfs(TVolume& Volume) {
  std::vector<uint8_t> b;
  if (!ReadBytes(Volume, 32768, 4, b)) return fsNone;
  return TextAt(b, 0, 4, "JFS1") ? fsJFS : fsNone;
}

TFileSystem DetectBtrfs(TVolume& Volume) {
  std::vector<uint8_t> b;
  if (!ReadBytes(Volume, 65536 + 64, 8, b)) return fsNone;
  return TextAt(b, 0, 8, "_BHRfS_M") ? fsBTR : fsNone;
}

// The UFS2 superblock lies at 64 KiB, the UFS1 one at 8 KiB, whatever the sector size.
TFileSystem DetectUfs(TVolume& Volume) {
  for (uint64_t at : {uint64_t(65536), uint64_t(8192)}) {
    std::vector<uint8_t> b;
    if (!ReadBytes(Volume, at + 1372, 4, b)) continue;
    uint32_t magic = LoadU32LE(b.data());
    if (magic == 0x19540119) return fsUFS2;
    if (magic == 0x00011954) return fsUFS;
  }
  return fsNone;
}

TFileSystem DetectLvm2(TVolume& Volume, const TBoot& Boot) {
  if (IsLvm2LabelHeader(Boot.data(), int32_t(kLvm2LabelPiece))) return fsLVM;
  std::vector<uint8_t> head;
  if (!ReadBytes(Volume, 0, kLvm2LabelScanBytes, head)) return fsNone;
  for (size_t at = kLvm2LabelPiece; at < kLvm2LabelScanBytes; at += kLvm2LabelPiece)
    if (IsLvm2LabelHeader(head.data() + at, int32_t(kLvm2LabelPiece))) return fsLVM;
  return fsNone;
}

}  // namespace

bool IsBitLockerBootSector(const uint8_t* Buffer, int32_t SectorSize) {
  if (Buffer == nullptr || SectorSize < 512) return false;
  return std::memcmp(Buffer + 3, "-FVE-FS-", 8) == 0 || std::memcmp(Buffer + 160, kBitLockerGuid, 16) == 0 ||
         std::memcmp(Buffer + 424, kBitLockerGuid, 16) == 0;
}

TFileSystem DetectVolumeFileSystem(TVolume& Volume, const uint8_t* BootSector, size_t BootSectorLength) {
  if (BootSector == nullptr || BootSectorLength < kBootSectorBytes) return fsNone;
  const TBoot boot(BootSector, BootSector + kBootSectorBytes);
  fs_probe::TReadOpen open(Volume);

  TFileSystem kind = DetectNtfs(boot);
  if (kind == fsNone) kind = DetectExFat(boot);
  if (kind == fsNone) kind = IsBitLockerBootSector(boot.data(), std::min<int32_t>(Volume.SectorSize(), int32_t(boot.size()))) ? fsBitLocker : fsNone;
  // XFS first: the big-endian block count of a large XFS volume reads as a FAT geometry.
  if (kind == fsNone) kind = DetectXfs(boot);
  if (kind == fsNone) kind = DetectFat(boot);
  if (kind != fsNone || Volume.StorageAttr.Has(saUnallocatedFreeSpace)) return kind;

  for (auto test : {DetectExtHfsNilfs, DetectVmfs, DetectReiser, DetectLinuxSwap, DetectJfs, DetectBtrfs, DetectUfs}) {
    kind = test(Volume);
    if (kind != fsNone) return kind;
  }
  return DetectLvm2(Volume, boot);
}
