// The Linux md 0.90 superblock: 4096 bytes in the last 64 KiB-aligned 64 KiB of a member.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kMdSuperblockMagic = 0xA92B4EFC;
constexpr size_t kMdSuperblockBytes = 4096;

// The magic matches and the stored checksum agrees with the sum of the 1024 words (summed with
// and without the carries added back, a difference of up to 4 allowed). With Log an invalid
// superblock is described in the debug log.
bool CheckLinuxMdSuperblock(const uint8_t* Buffer, size_t Length, bool Log);
// The byte at which a member of Size bytes keeps its superblock; false when it is too small.
bool LinuxMdSuperblockOffset(int64_t Size, uint64_t& Offset);
