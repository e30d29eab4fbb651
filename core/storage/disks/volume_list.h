// The process-wide list of the host's volumes with their mount folders, labels and serial numbers,
// rebuilt at every scan of the disk manager; partitions find their mount folder in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TBlockDevice;
struct TBlockRoots;

constexpr int kMaxVolumeLinks = 16;

struct TDriveRec {
  char16_t letter = 0;  // no drive letters on this host: always 0
  int8_t Links_Count = 0;
  std::u16string Links[kMaxVolumeLinks];  // mount folders in text order
  std::u16string NT_Volume_Name;          // the device node
  uint32_t sn = 0;                        // FAT or NTFS volume serial, 0 when the file system has none
  std::u16string FileSystem;
  std::u16string VolumeLabel;
  bool supp_Links = true;  // a folder of any volume can hold a mount
  // Where the volume lies.
  std::string Device;  // kernel name
  std::string Parent;  // the disk of a partition; empty for a whole device
  int64_t Start = 0;   // first byte on Parent
  int64_t Size = 0;
};

// Replaces the list with the mounted or labelled devices of Devices.
void BuildVolumeList(const TBlockRoots& Roots, const std::vector<TBlockDevice>& Devices);
void ClearVolumeList();
std::vector<TDriveRec> VolumeList();
// The 32-bit volume serial a FAT ("ABCD-1234") or NTFS (16 hex digits) UUID stands for; 0 for others.
uint32_t VolumeSerialFromUuid(const std::string& Uuid);
// The first mount folder of the volume at (ParentDevice, StartBytes, SizeBytes), where a file
// system over the whole of ParentDevice counts as lying at its start; failing that, of the first
// volume with serial Serial (neither 0 nor 0xFFFFFFFF). Empty when none is mounted.
std::u16string FindMountFolder(const std::string& ParentDevice, int64_t StartBytes, int64_t SizeBytes, uint32_t Serial);
