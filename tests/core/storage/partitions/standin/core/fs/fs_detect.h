// Test-only stand-in for file-system detection, used while the real one is not in the tree:
// NTFS and FAT by their boot sectors, FAT labels from the boot sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/types.h"

class TVolume;

TFileSystem DetectVolumeFileSystem(TVolume& Volume, const uint8_t* BootSector, size_t BootSectorLength);
void ReadVolumeLabel(TVolume& Partition, std::u16string& MountPath, std::u16string& Label);
