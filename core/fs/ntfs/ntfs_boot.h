// The NTFS boot sector: the fields the reader uses and the geometry it takes from them.
#pragma once

#include <cstdint>

// The first 80 bytes of the boot sector, as read (little-endian on disk).
struct NTFS_BOOT_RECORD {
  uint8_t JBLR[3] = {};
  char SystemId[8] = {};
  uint16_t Bytes_Per_Sector = 0;
  uint8_t Sectors_Per_Cluster = 0;
  uint8_t Media_descriptor = 0;
  uint16_t Sectors_Per_Track = 0;
  uint16_t Number_Of_Heads = 0;
  uint32_t Magic = 0;
  uint64_t Sectors_In_volume = 0;
  uint64_t _MFT = 0;
  uint64_t _MFTMirr = 0;
  int32_t Clusters_Per_MFT = 0;
  int32_t Clusters_Per_Index = 0;
  uint64_t Volume_Serial_Number = 0;
};

constexpr int kNtfsBootRecordBytes = 80;

// Parses the first 80 bytes of Buffer (Size at least 80, else a zeroed record).
NTFS_BOOT_RECORD ParseNtfsBootRecord(const uint8_t* Buffer, uint64_t Size);
// The "NTFS    " system id.
bool IsNtfsSystemId(const NTFS_BOOT_RECORD& Boot);

// Bytes per sector when it is a power of two from 512 to 4096, else 0.
uint32_t NtfsBootSectorSize(const NTFS_BOOT_RECORD& Boot);
// Sectors per cluster: 1 to 128 as they stand; a byte above 0x80 is 2^(256 - b) sectors. 0 when
// the byte is none of these or the cluster would exceed 2 MiB at SectorSize bytes a sector.
uint32_t NtfsBootSectorsPerCluster(const NTFS_BOOT_RECORD& Boot, uint32_t SectorSize);
// The MFT record size the boot sector gives (a positive count of clusters, or a negative n for
// 2^-n bytes) when it is a power of two from 512 to 65536; else 0.
uint32_t NtfsBootRecordSize(const NTFS_BOOT_RECORD& Boot, uint32_t ClusterSize);
