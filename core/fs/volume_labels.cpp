// The volume-label readers, one per file-system kind, behind ReadVolumeLabel.
#include <algorithm>
#include <cstring>
#include <exception>

#include "core/base/bytes.h"
#include "core/base/widestr.h"
#include "core/fs/fs_detect.h"
#include "core/fs/fs_probe.h"
#include "core/fs/lvm2_label.h"
#include "core/fs/refs_label.h"
#include "core/platform/codepage.h"
#include "core/storage/storage.h"

using fs_probe::AnsiText;
using fs_probe::DiskText;
using fs_probe::LinuxText;
using fs_probe::ReadBytes;

namespace {

constexpr size_t kDirEntry = 32;
constexpr uint8_t kFatVolumeLabelAttr = 0x08;
constexpr uint8_t kFatDeletedEntry = 0xE5;
constexpr std::string_view kFatNoLabel = "NO NAME";
constexpr uint8_t kExFatLabelEntry = 0x83;
constexpr size_t kExFatLabelMaxUnits = 11;

// A fixed-place label of a Linux file system: Max bytes at Offset of the Length bytes at Position.
std::u16string LinuxLabelAt(TVolume& V, uint64_t Position, size_t Length, size_t Offset, size_t Max) {
  std::vector<uint8_t> b;
  if (!ReadBytes(V, Position, Length, b)) return {};
  return LinuxText(DiskText(b.data() + Offset, Max));
}

std::u16string ReadFatLabel(TVolume& V) {
  std::vector<uint8_t> boot;
  if (!ReadBytes(V, 0, 512, boot)) return {};
  const uint8_t* b = boot.data();
  if (std::memcmp(b + 3, "NTFS    ", 8) == 0) return {};
  fs_probe::TFatBootCounts c;
  if (!fs_probe::ReadFatBootCounts(b, c)) return {};
  const uint32_t bps = c.BytesPerSector, spc = c.SectorsPerCluster;

  // "NO NAME" is what format tools write into the boot sector of a volume given no label.
  auto trimmed = [&](size_t Offset) {
    std::string text = TrimAnsi(std::string_view(reinterpret_cast<const char*>(b + Offset), 11));
    return text == kFatNoLabel ? std::string() : text;
  };
  const bool fat32Text = std::memcmp(b + 82, "FAT32   ", 8) == 0;
  std::string label;
  if (fat32Text) label = trimmed(71);
  if (spc == 0) return AnsiText(label);

  // The root folder's first sector (in the boot sector's own sectors) and how many bytes of it
  // are read: one cluster, and on FAT12/16 no more than the fixed root area. A volume that names
  // itself FAT32 is one whatever its cluster count, as detection and the FAT reader take it.
  uint64_t rootStart = 0, rootBytes = uint64_t(spc) * bps;
  if (fat32Text || c.Clusters > 65524) {
    label = trimmed(71);
    const uint64_t perFat = c.SectorsPerFat16 != 0 ? c.SectorsPerFat16 : LoadU32LE(b + 36);
    const uint32_t rootCluster = LoadU32LE(b + 44);
    if (rootCluster < 2) return AnsiText(label);
    rootStart = uint64_t(c.Fats) * perFat + c.ReservedSectors + uint64_t(rootCluster - 2) * spc;
  } else {
    label = trimmed(43);
    rootStart = uint64_t(c.Fats) * c.SectorsPerFat16 + c.ReservedSectors;
    rootBytes = std::min<uint64_t>(rootBytes, uint64_t(c.RootSectors) * bps);
  }
  std::u16string result = AnsiText(label);

  std::vector<uint8_t> root;
  if (rootBytes == 0 || !ReadBytes(V, rootStart * bps, size_t(rootBytes), root)) return result;
  for (size_t at = 0; at + kDirEntry <= root.size(); at += kDirEntry) {
    const uint8_t* e = root.data() + at;
    if (e[0] == 0) break;  // the end of the folder
    if (e[0] == kFatDeletedEntry || e[11] != kFatVolumeLabelAttr) continue;
    std::string name = TrimAnsi(std::string_view(reinterpret_cast<const char*>(e), 11));
    if (name.empty()) break;
    result = CodePageToWide(CP_OEMCP, name);
    break;
  }
  return result;
}

std::u16string ReadExFatLabel(TVolume& V) {
  std::vector<uint8_t> s0, s12;
  const uint64_t ss = uint64_t(V.SectorSize());
  bool ok0 = ReadBytes(V, 0, 512, s0) && std::memcmp(s0.data() + 3, "EXFAT   ", 8) == 0;
  bool ok12 = ReadBytes(V, 12 * ss, 512, s12) && std::memcmp(s12.data() + 3, "EXFAT   ", 8) == 0;
  if (!ok0 && !ok12) return {};
  const uint8_t* first = ok0 ? s0.data() : s12.data();
  const uint8_t* second = ok12 ? s12.data() : s0.data();

  uint32_t shift = first[109];
  if (shift > 16) shift = second[109];
  if (shift > 16) return {};
  const int64_t spc = int64_t(1) << shift;
  int64_t base = int64_t(LoadU32LE(first + 88)) - 2 * spc;
  if (base < 0) base = int64_t(LoadU32LE(second + 88)) - 2 * spc;
  if (base < 0) return {};
  const uint64_t rootSector = uint64_t(base) + uint64_t(LoadU32LE(first + 96)) * uint64_t(spc);

  // The volume's own sectors (its boot sector says how large), so an exFAT of 4096-byte sectors
  // read in 512-byte ones finds its root folder all the same.
  const uint32_t sectorShift = first[108];
  const uint64_t exSector = sectorShift >= 9 && sectorShift <= 12 ? uint64_t(1) << sectorShift : ss;
  std::vector<uint8_t> root;
  uint64_t at = 0;
  if (!fs_probe::MulU64(rootSector, exSector, at) || !ReadBytes(V, at, size_t(exSector), root)) return {};
  for (size_t e = 0; e + kDirEntry <= root.size(); e += kDirEntry) {
    if (root[e] != kExFatLabelEntry) continue;
    // The entry keeps its character count; the eleven units after it are the label's room.
    return fs_probe::Utf16Text(root.data() + e + 2, std::min<size_t>(root[e + 1], kExFatLabelMaxUnits));
  }
  return {};
}

// The names a UFS superblock keeps: UFS2 a label and the last mount path, UFS1 the path only.
bool ParseUfsSuperblockNames(const std::vector<uint8_t>& Sb, std::u16string& MountPath, std::u16string& Label) {
  const uint32_t magic = LoadU32LE(Sb.data() + 1372);
  if (magic == 0x19540119) {
    Label = AnsiText(DiskText(Sb.data() + 680, 32));
    MountPath = AnsiText(DiskText(Sb.data() + 212, 468));
  } else if (magic == 0x00011954) {
    Label.clear();
    MountPath = AnsiText(DiskText(Sb.data() + 212, 512));
  } else {
    return false;
  }
  return !Label.empty() || !MountPath.empty();
}

void ReadUfsLabel(TVolume& V, std::u16string& MountPath, std::u16string& Label) {
  // UFS2 keeps its superblock at 64 KiB, UFS1 at 8 KiB, whatever the sector size.
  std::vector<uint8_t> sb;
  if (ReadBytes(V, 65536, 1536, sb) && ParseUfsSuperblockNames(sb, MountPath, Label)) return;
  MountPath.clear();
  Label.clear();
  if (ReadBytes(V, 8192, 1536, sb)) ParseUfsSuperblockNames(sb, MountPath, Label);
}

void ReadExtLabel(TVolume& V, std::u16string& MountPath, std::u16string& Label) {
  std::vector<uint8_t> sb;
  if (!ReadBytes(V, 1024, 1024, sb)) return;
  Label = LinuxText(DiskText(sb.data() + 120, 16));
  MountPath = LinuxText(DiskText(sb.data() + 136, 64));
}

std::u16string ReadReiserLabel(TVolume& V, bool Reiser4) {
  return LinuxLabelAt(V, 65536, 116, Reiser4 ? 36 : 100, 16);
}

std::u16string ReadVmfsLabel(TVolume& V) {
  std::vector<uint8_t> b;
  if (!ReadBytes(V, 2097152, 221, b)) return {};
  return AnsiText(DiskText(b.data() + 29, 128));
}

}  // namespace

void ReadVolumeLabel(TVolume& Partition, std::u16string& MountPath, std::u16string& Label) {
  MountPath.clear();
  Label.clear();
  try {
    fs_probe::TReadOpen open(Partition);
    switch (Partition.FileSystem) {
      case fsFAT:
      case fsFAT12:
      case fsFAT16:
      case fsFAT32: Label = ReadFatLabel(Partition); break;
      case fsNTFS: Label = GetNtfsVolumeLabel(Partition); break;
      case fsReFS: ReadRefsVolumeLabel(Partition, Label); break;
      case fsExt2: ReadExtLabel(Partition, MountPath, Label); break;
      case fsEXFAT: Label = ReadExFatLabel(Partition); break;
      case fsVMFS: Label = ReadVmfsLabel(Partition); break;
      case fsReiserFS: Label = ReadReiserLabel(Partition, false); break;
      case fsReiser4: Label = ReadReiserLabel(Partition, true); break;
      case fsXFS: Label = LinuxLabelAt(Partition, 0, 193, 108, 12); break;
      case fsJFS: Label = LinuxLabelAt(Partition, 32768, 160, 101, 11); break;
      case fsUFS:
      case fsUFS2: ReadUfsLabel(Partition, MountPath, Label); break;
      case fsBTR: Label = LinuxLabelAt(Partition, 65536, 512, 299, 212); break;
      case fsLVM: MountPath = ReadLvmName(Partition); break;
      case fsNILFS2: Label = LinuxLabelAt(Partition, 1024, 466, 168, 80); break;
      default: break;
    }
  } catch (const std::exception&) {
    MountPath.clear();
    Label.clear();
  }
}
