// One run of the NTFS fuzz target: the bytes are a volume (or its first part) to mount and read.
#pragma once

#include <cstddef>
#include <cstdint>

// Mounts the bytes as an NTFS volume, opens the data of its first records and reads them, reads
// its label, and decodes the bytes as one compression unit. Never fails; the sanitizers judge.
void RunNtfsFuzzInput(const uint8_t* Data, size_t Size);
