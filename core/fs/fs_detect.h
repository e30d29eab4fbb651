// File-system detection and volume labels: which kind a volume holds, judged by the signatures
// each file system leaves at fixed places, and the label (and for some kinds a mount path or
// group name) the disk list shows. Every probe reads the volume directly, bounded by its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/types.h"

class TStorage;
class TVolume;

// The kind the volume holds, judged from its first sector (read by the caller) and the places
// each kind keeps its signature; fsNone when nothing matched. A free-space region is judged by
// its boot sector only.
TFileSystem DetectVolumeFileSystem(TVolume& Volume, const uint8_t* BootSector, size_t BootSectorLength);
// Both outputs cleared, then filled by the reader of Partition.FileSystem (the stored kind).
// The LVM group name goes to MountPath; ext and UFS report their last mount path there.
void ReadVolumeLabel(TVolume& Partition, std::u16string& MountPath, std::u16string& Label);
// A BitLocker boot sector: "-FVE-FS-" at offset 3, or the BitLocker identifier at offset 160 or
// 424. Buffer holds SectorSize bytes (at least 512).
bool IsBitLockerBootSector(const uint8_t* Buffer, int32_t SectorSize);
// The volume carries a valid md 0.90 superblock (64 KiB-aligned, 64 KiB before its end).
bool IsLinuxRaidMember(TVolume& Volume);
// The label of an NTFS volume read from the $Volume record, without mounting a reader.
// Any storage will do: the NTFS reader and its tests ask it of images as well as volumes.
std::u16string GetNtfsVolumeLabel(TStorage& Partition);
