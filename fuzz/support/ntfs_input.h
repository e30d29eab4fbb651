// One run of the NTFS fuzz target (fuzz/ntfs_fuzz.cpp): the bytes are a volume, or its first
// part, to mount and read. The NTFS damage tests run it over mutated fixture volumes too.
#pragma once

#include <cstddef>
#include <cstdint>

class TNTFS;

// Mounts the bytes as an NTFS volume, opens the data of its first records and reads them, lists
// its folders with both readers, reads its label, and decodes the bytes as one compression
// unit. Never fails; the sanitizers judge.
void RunNtfsFuzzInput(const uint8_t* Data, size_t Size);

// Builds the reader's tree (EnableUnerase), lists its folders (a bounded number), and asks each
// entry met for its streams, first sector and sector status, and each folder's path.
void ExerciseNtfsFolders(TNTFS& Reader);
