/*
 * Tells NTFS and the FAT kinds apart from the first sector of a volume, and reads a FAT volume's
 * label from its boot sector. The label reader relies on the kind already stored in the volume, so
 * detection has to come first.
 */
#include <cstring>

#include "core/base/bytes.h"
#include "core/fs/fs_detect.h"
#include "core/storage/storage.h"

TFileSystem DetectVolumeFileSystem(TVolume&, const uint8_t* B, size_t Length) {
  if (!B || Length < 512) return fsNone;
  if (std::memcmp(B + 3, "NTFS    ", 8) == 0) return fsNTFS;
  const uint16_t bps = LoadU16LE(B + 11);
  // Accepts powers of two from 512 to 4096, and refuses zero sectors per cluster because that
  // value is a divisor below.
  if (bps < 512 || bps > 4096 || (bps & (bps - 1)) || B[13] == 0) return fsNone;
  const uint32_t total = LoadU16LE(B + 19) ? LoadU16LE(B + 19) : LoadU32LE(B + 32);
  const uint32_t root = (LoadU16LE(B + 17) * 32u + bps - 1) / bps;
  const uint32_t clusters = (total - B[16] * uint32_t{LoadU16LE(B + 22)} - LoadU16LE(B + 14) - root) / B[13];
  // The name goes before the cluster count: a tiny FAT32 volume with 68 clusters would otherwise
  // pass as FAT12.
  if (std::memcmp(B + 82, "FAT32   ", 8) == 0) return fsFAT32;
  return clusters < 4085 ? fsFAT12 : clusters < 65525 ? fsFAT16 : fsFAT32;
}

void ReadVolumeLabel(TVolume& Partition, std::u16string& MountPath, std::u16string& Label) {
  MountPath.clear();
  Label.clear();
  const TFileSystem kind = Partition.FileSystem;
  if (kind != fsFAT12 && kind != fsFAT16 && kind != fsFAT32) return;
  uint8_t b[4096] = {};
  if (Partition.SectorSize() > 4096 || !Partition.ReadSector(0, b, 1)) return;
  const uint8_t* l = b + (kind == fsFAT32 ? 71 : 43);
  std::string text(reinterpret_cast<const char*>(l), 11);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text == "NO NAME") return;
  // Going through uint8_t keeps bytes from 0x80 up from being sign-extended.
  for (char c : text) Label += static_cast<char16_t>(static_cast<uint8_t>(c));
}
