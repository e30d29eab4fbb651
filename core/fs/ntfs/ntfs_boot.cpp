/*
 * Copies the boot sector's fields into a record and derives the volume's geometry from them. The
 * three size functions build on each other: the sector size is needed to check the sectors per
 * cluster, and both give the cluster size for the MFT record size. Each returns 0 for a value it
 * does not accept, so callers must test for 0 before going on.
 */
#include "core/fs/ntfs/ntfs_boot.h"

#include <cstring>

#include "core/base/bytes.h"

namespace {

bool IsPowerOfTwo(uint64_t V) { return V != 0 && (V & (V - 1)) == 0; }

}  // namespace

NTFS_BOOT_RECORD ParseNtfsBootRecord(const uint8_t* B, uint64_t Size) {
  NTFS_BOOT_RECORD r;
  if (B == nullptr || Size < kNtfsBootRecordBytes) return r;
  std::memcpy(r.JBLR, B, 3);
  std::memcpy(r.SystemId, B + 3, 8);
  r.Bytes_Per_Sector = LoadU16LE(B + 11);
  r.Sectors_Per_Cluster = B[13];
  r.Media_descriptor = B[21];
  r.Sectors_Per_Track = LoadU16LE(B + 24);
  r.Number_Of_Heads = LoadU16LE(B + 26);
  r.Magic = LoadU32LE(B + 36);
  r.Sectors_In_volume = LoadU64LE(B + 40);
  r._MFT = LoadU64LE(B + 48);
  r._MFTMirr = LoadU64LE(B + 56);
  r.Clusters_Per_MFT = int32_t(LoadU32LE(B + 64));
  r.Clusters_Per_Index = int32_t(LoadU32LE(B + 68));
  r.Volume_Serial_Number = LoadU64LE(B + 72);
  return r;
}

bool IsNtfsSystemId(const NTFS_BOOT_RECORD& Boot) { return std::memcmp(Boot.SystemId, "NTFS    ", 8) == 0; }

uint32_t NtfsBootSectorSize(const NTFS_BOOT_RECORD& Boot) {
  uint32_t b = Boot.Bytes_Per_Sector;
  return b >= 512 && b <= 4096 && IsPowerOfTwo(b) ? b : 0;
}

uint32_t NtfsBootSectorsPerCluster(const NTFS_BOOT_RECORD& Boot, uint32_t SectorSize) {
  const uint8_t b = Boot.Sectors_Per_Cluster;
  uint64_t spc = 0;
  if (b >= 1 && b <= 0x80) {
    if (IsPowerOfTwo(b)) spc = b;
  } else if (b > 0x80 && 256 - b <= 12) {
    // Byte 0xF7 is 247, so the cluster has 2^9 = 512 sectors, or 256 KiB with 512-byte sectors.
    spc = uint64_t(1) << (256 - b);
  }
  if (spc == 0 || SectorSize == 0 || spc * SectorSize > (uint64_t(2) << 20)) return 0;
  return uint32_t(spc);
}

uint32_t NtfsBootRecordSize(const NTFS_BOOT_RECORD& Boot, uint32_t ClusterSize) {
  // Only the low byte carries the value; a negative one is an exponent.
  const int8_t v = int8_t(Boot.Clusters_Per_MFT & 0xFF);
  // 0xF6 reads as -10 and gives 2^10 = 1024 bytes; 1 with 4096-byte clusters gives 4096. Zero, or
  // an exponent of 32 and more, leaves size 0 and is refused below.
  uint64_t size = 0;
  if (v > 0)
    size = uint64_t(v) * ClusterSize;
  else if (v < 0 && -v < 32)
    size = uint64_t(1) << -v;
  return size >= 512 && size <= 65536 && IsPowerOfTwo(size) ? uint32_t(size) : 0;
}
