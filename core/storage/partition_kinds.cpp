/*
 * Maps an MBR type byte to its display text with one switch, and tests a TFileSystem value against
 * two groups with plain comparisons. No state is kept between calls, and the wider group is built
 * on the narrower one.
 */
#include "core/storage/partition_kinds.h"

#include "core/base/format.h"

std::u16string PartitionTypeName(uint8_t Type) {
  // The labels are decimal, while type bytes are usually written in hex: 131 is 0x83.
  switch (Type) {
    case 0: return u"empty";
    case 1: return u"FAT 12";
    case 2: return u"Xenix root";
    case 3: return u"Xenix /usr";
    case 4: return u"FAT 16";
    case 6: return u"PARTITION_HUGE";
    case 7: return u"NTFS";
    case 11:
    case 12: return u"FAT 32";
    case 14: return u"FAT 16 lba";
    case 17: return u"Hidden FAT 12";
    case 20: return u"Hidden FAT 16 (<32)";
    case 22: return u"Hidden FAT 16";
    case 23: return u"Hidden NTFS, HPFS";
    case 27: return u"Hidden FAT32";
    case 28: return u"Hidden FAT32 LBA";
    case 30: return u"Hidden FAT16 LBA";
    case 66: return u"Dynamic Disk";
    case 99: return u"Unix File System";
    case 130: return u"Linux Swap";
    case 131: return u"Linux native";
    case 134: return u"FAT16 volume set";
    case 135: return u"NTFS volume set";
    case 137: return u"ReiserFS";
    case 139: return u"FAT32 volume set";
    case 140: return u"FAT32 LBA volume set";
    case 165: return u"UFS";
    case 168: return u"Mac X UFS";
    case 171: return u"Mac X Boot";
    case 175: return u"Mac X HFS";
    case 194: return u"Hidden Linux swap";
    case 195: return u"Hidden Linux native";
    case 238:
    case 239: return u"EFI";
    case 247: return u"VMFS";
    case 248: return u"Physical drive";
    case 249: return u"BitLocker";
    case 250: return u"exFAT";
    case 252: return u"";
    case 253: return u"Linux raid";
    case 254:
    case 255: return u"CDFS";
    // Byte 5 has no case, so it comes out as "FS: 5". The number is decimal, like the labels.
    default: return FormatStr(u"FS: %d", {static_cast<int32_t>(Type)});
  }
}

bool IsFatFileSystem(TFileSystem Kind) {
  return Kind == fsFAT || Kind == fsFAT12 || Kind == fsFAT16 || Kind == fsFAT32;
}

// A kind added to IsFatFileSystem counts here too.
bool IsFatNtfsCdfs(TFileSystem Kind) { return IsFatFileSystem(Kind) || Kind == fsNTFS || Kind == fsCDFS; }
