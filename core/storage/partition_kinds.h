// Names of MBR partition-type bytes and the two file-system groups other layers ask about.
// Pure functions: the volume model names a partition by its type byte when no file system was
// detected, and the partition tables use the same table.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/types.h"

// The display name of an MBR partition-type byte; "FS: n" for a byte without a name.
std::u16string PartitionTypeName(uint8_t Type);

// fsFAT, fsFAT12, fsFAT16 or fsFAT32.
bool IsFatFileSystem(TFileSystem Kind);
// A FAT kind, fsNTFS or fsCDFS.
bool IsFatNtfsCdfs(TFileSystem Kind);
