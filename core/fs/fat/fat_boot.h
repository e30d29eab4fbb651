// FAT boot record: the geometry a volume is mounted with, checked before any use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/types.h"

// Byte offsets of the fields the reader uses (little-endian).
namespace fat_boot {
constexpr size_t kBytsPerSec = 11;
constexpr size_t kSecPerClus = 13;
constexpr size_t kRsvdSecCnt = 14;
constexpr size_t kNumFATs = 16;
constexpr size_t kRootEntCnt = 17;
constexpr size_t kTotSec16 = 19;
constexpr size_t kFATsz16 = 22;
constexpr size_t kTotSec32 = 32;
constexpr size_t kFATSz32 = 36;
constexpr size_t kRootClus = 44;
constexpr size_t kFileSysType32 = 82;
constexpr size_t kMinSize = 90;  // every field above lies before this
// The most clusters a FAT32 volume can have: 2 .. 0x0FFFFFF6.
constexpr uint64_t kMaxFat32Clusters = 0x0FFFFFF5;
}  // namespace fat_boot

// The geometry of one FAT volume. Sector numbers are relative to the volume's first sector
// and counted in the boot record's own sector size; all arithmetic is 64-bit.
struct TFatGeometry {
  uint32_t BytsPerSec = 512;
  uint32_t SecPerClus = 0;
  uint32_t RsvdSecCnt = 0;
  uint32_t NumFATs = 0;
  uint32_t RootEntCnt = 0;
  uint32_t FATsz16 = 0;
  uint64_t SectorsPerFat = 0;  // FATsz16, or FATSz32 when that is 0
  uint64_t TotSec = 0;
  uint64_t RootDirSectors = 0;  // the FAT12/16 fixed root folder; 0 on FAT32
  uint64_t FirstDataSector = 0;
  uint64_t DataSec = 0;
  uint64_t CountofClusters = 0;
  uint32_t RootClus = 0;  // FAT32 only
  uint32_t ClusterSize = 0;
  uint64_t FatSize = 0;  // bytes of one FAT copy as the boot record states it
  TFileSystem Kind = fsUndetected;

  // The sector of the FAT12/16 fixed root folder.
  uint64_t RootDirStart() const { return RsvdSecCnt + uint64_t(NumFATs) * FATsz16; }
  uint32_t FatBits() const { return Kind == fsFAT12 ? 12 : Kind == fsFAT16 ? 16 : 32; }
};

// Parses and checks a boot record. A bytes-per-sector value that is not a power of two from
// 512 to 4096 is taken as 512. False (and G left unusable) when the geometry cannot describe a
// volume: no sectors per cluster, no FAT copies, a FAT of no size, no sectors, or no data area.
bool ParseFatBootRecord(const uint8_t* Boot, size_t Size, TFatGeometry& G);
