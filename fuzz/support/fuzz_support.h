// What the fuzz targets share: a storage made from the input, and a bounded walk of a reader's
// tree that also reads some of the files it lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/fs/filesystem.h"
#include "tests/support/memory_storage.h"

// The input as a volume of 512-byte sectors (the last one zero-padded), open for reading.
std::unique_ptr<TMemoryStorage> StorageFromInput(const uint8_t* Data, size_t Size);

// Lists at most MaxFolders folders of R from its root, descending into every folder entry, and
// reads the first blocks of at most MaxFiles files with the handle calls every caller uses.
void WalkAndRead(FileSystem& R, int MaxFolders, int MaxFiles);
