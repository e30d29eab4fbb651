/*
 * Decides whether a volume is a Linux md 0.90 RAID member. IsLinuxRaidMember derives the
 * superblock's place from the volume's byte size, reads 4096 bytes there and hands them to
 * CheckLinuxMdSuperblock, which tests the magic before the checksum.
 */
#include "core/fs/md_superblock.h"

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/fs/fs_detect.h"
#include "core/fs/fs_probe.h"
#include "core/storage/storage.h"

namespace {
constexpr size_t kChecksumAt = 152;
constexpr int kWords = 1024;
}  // namespace

bool CheckLinuxMdSuperblock(const uint8_t* Buffer, size_t Length, bool Log) {
  if (Buffer == nullptr || Length < kMdSuperblockBytes) return false;
  if (LoadU32LE(Buffer) != kMdSuperblockMagic) return false;
  // c drops the carries and folded adds them back: the words 0xFFFFFFFF and 2 give c = 1 but
  // folded = 2.
  uint32_t c = 0;
  uint64_t folded = 0;
  for (int i = 0; i < kWords; ++i) {
    uint32_t w = LoadU32LE(Buffer + 4 * size_t(i));
    c += w;
    folded += w;
    folded = (folded & 0xFFFFFFFFu) + (folded >> 32);
  }
  const uint32_t b = uint32_t(folded);
  // The stored checksum is itself one of the summed words, so a total that agrees with it is twice
  // its value.
  const uint32_t twice = LoadU32LE(Buffer + kChecksumAt) * 2u;
  const int32_t diffB = int32_t(twice - b), diffC = int32_t(twice - c);
  auto near = [](int32_t d) { return d >= -4 && d <= 4; };
  bool valid = b != 0 && c != 0 && (near(diffB) || near(diffC));
  if (!valid && Log) {
    LogText(u"Linux detect. CheckSum Error");
    LogFmt(u"Linux.Detect.CheckSum linux: %u, diff: %2d", {b, diffB});
    LogFmt(u"Linux.Detect.CheckSum default: %u, diff: %2d", {c, diffC});
  }
  return valid;
}

bool LinuxMdSuperblockOffset(int64_t Size, uint64_t& Offset) {
  if (Size < 65536) return false;
  // For Size 1000000 this rounds down to 983040 and steps back 65536, giving 917504.
  Offset = (uint64_t(Size) & ~uint64_t(0xFFFF)) - 65536;
  return true;
}

bool IsLinuxRaidMember(TVolume& Volume) {
  if (Volume.SizeInSectors() <= 0) return false;
  fs_probe::TReadOpen open(Volume);
  // Counted in bytes, so 4096-byte sectors find the superblock where md put it.
  uint64_t at = 0;
  if (!LinuxMdSuperblockOffset(Volume.Size_in_bytes(), at)) at = 0;
  std::vector<uint8_t> sb;
  if (!fs_probe::ReadBytes(Volume, at, kMdSuperblockBytes, sb)) return false;
  return CheckLinuxMdSuperblock(sb.data(), sb.size(), false);
}
