// The LVM2 physical-volume label: found in the first four 512-byte pieces of a volume (LVM counts
// in 512-byte units whatever the device's sector size), with the header behind it that says
// where the metadata and the data lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TVolume;

// The bytes of the volume the label can lie in.
constexpr size_t kLvm2LabelScanBytes = 2048;
constexpr size_t kLvm2LabelPiece = 512;

// Sector numbers in the volume's own sectors; DeviceSize -1 when the header's size cannot be used.
struct TLvm2Layout {
  int64_t DeviceSize = 0;
  int64_t DataStart = 0;
  int64_t MetadataStart = 0;
  int64_t MetadataSize = 0;
};

// "LABELONE" at 0, "LVM2 001" at 24 and the label's own sector number (offset 8) below 4.
// Buffer holds SectorSize bytes (at least 32).
bool IsLvm2LabelHeader(const uint8_t* Buffer, int32_t SectorSize);
// Finds the label in the first four 512-byte pieces of Buffer (the volume's first Length bytes)
// and reads the layout from the physical-volume header behind it; byte values become sectors of
// SectorSize bytes. False without a label or when the device size comes out 0.
bool FindLvm2Label(const uint8_t* Buffer, size_t Length, int32_t SectorSize, TLvm2Layout& Layout,
                   int64_t DeviceSectors);
// The volume-group name from the metadata text, "Lvm" when none can be read.
std::u16string ReadLvmName(TVolume& Partition);
