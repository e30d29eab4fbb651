#include "core/fs/fat/fat_boot.h"

#include <algorithm>
#include <cstring>

#include "core/base/bytes.h"

bool ParseFatBootRecord(const uint8_t* Boot, size_t Size, TFatGeometry& G) {
  using namespace fat_boot;
  G = TFatGeometry{};
  if (Boot == nullptr || Size < kMinSize) return false;

  uint32_t bps = LoadU16LE(Boot + kBytsPerSec);
  if (bps < 512 || bps > 4096 || (bps & (bps - 1)) != 0) bps = 512;
  G.BytsPerSec = bps;
  G.SecPerClus = Boot[kSecPerClus];
  G.RsvdSecCnt = LoadU16LE(Boot + kRsvdSecCnt);
  G.NumFATs = Boot[kNumFATs];
  G.RootEntCnt = LoadU16LE(Boot + kRootEntCnt);
  G.FATsz16 = LoadU16LE(Boot + kFATsz16);
  uint32_t fatSz32 = LoadU32LE(Boot + kFATSz32);
  G.SectorsPerFat = G.FATsz16 != 0 ? G.FATsz16 : fatSz32;
  uint32_t tot16 = LoadU16LE(Boot + kTotSec16);
  G.TotSec = tot16 != 0 ? tot16 : LoadU32LE(Boot + kTotSec32);
  G.RootClus = LoadU32LE(Boot + kRootClus);

  if (G.SecPerClus == 0 || G.NumFATs == 0 || G.SectorsPerFat == 0 || G.TotSec == 0) return false;

  G.RootDirSectors = (uint64_t(G.RootEntCnt) * 32 + bps - 1) / bps;
  G.FirstDataSector = G.RsvdSecCnt + G.SectorsPerFat * G.NumFATs + G.RootDirSectors;
  if (G.FirstDataSector >= G.TotSec) return false;
  G.DataSec = G.TotSec - G.FirstDataSector;
  G.CountofClusters = G.DataSec / G.SecPerClus;
  if (G.CountofClusters == 0) return false;

  if (std::memcmp(Boot + kFileSysType32, "FAT32   ", 8) == 0) {
    G.Kind = fsFAT32;
  } else if (G.CountofClusters <= 4084) {
    G.Kind = fsFAT12;
  } else if (G.CountofClusters <= 65524) {
    G.Kind = fsFAT16;
  } else {
    G.Kind = fsFAT32;
  }
  // FAT32 entries carry 28 bits and the values from 0x0FFFFFF7 up are marks, so no cluster
  // beyond 0x0FFFFFF6 can be named: a larger count comes from a damaged boot record and would
  // only make us hold (and read) a FAT of up to 16 GiB.
  if (G.Kind == fsFAT32) G.CountofClusters = std::min<uint64_t>(G.CountofClusters, kMaxFat32Clusters);
  // FAT12/16 keep their FAT size only in the 16-bit field.
  uint64_t fatSectors = G.Kind == fsFAT32 ? G.SectorsPerFat : G.FATsz16;
  if (fatSectors == 0) return false;
  G.FatSize = fatSectors * bps;
  G.ClusterSize = bps * G.SecPerClus;
  if (G.Kind != fsFAT32) G.RootClus = 0;
  return true;
}
