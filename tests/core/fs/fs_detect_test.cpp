// Detection and labels over images made by the file systems' own tools, checked against blkid,
// dumpe2fs, fatlabel and ntfslabel; then the rules the tools cannot show, on made-up sectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <iostream>

#include "core/base/bytes.h"
#include "core/fs/fs_detect.h"
#include "core/fs/md_superblock.h"
#include "tests/core/fs/fs_detect_test_util.h"

using namespace detect_test;

namespace {

TFileSystem BlkidKind(const std::map<std::string, std::string>& B) {
  auto get = [&](const char* k) { auto i = B.find(k); return i == B.end() ? std::string() : i->second; };
  const std::string type = get("ID_FS_TYPE"), version = get("ID_FS_VERSION");
  if (type == "vfat") return version == "FAT12" ? fsFAT12 : version == "FAT16" ? fsFAT16 : fsFAT32;
  static const std::map<std::string, TFileSystem> kinds = {
      {"ntfs", fsNTFS},     {"exfat", fsEXFAT},       {"ext2", fsExt2},     {"ext3", fsExt2},
      {"ext4", fsExt2},     {"xfs", fsXFS},           {"btrfs", fsBTR},     {"jfs", fsJFS},
      {"reiserfs", fsReiserFS}, {"reiser4", fsReiser4}, {"nilfs2", fsNILFS2}, {"swap", fsLinuxSwap},
      {"hfs", fsHFS},       {"hfsplus", fsHFS}};
  if (type == "ufs") return version == "2" ? fsUFS2 : fsUFS;
  auto i = kinds.find(type);
  return i == kinds.end() ? fsNone : i->second;
}

struct TRealImage {
  const char* Name;
  int32_t SectorSize;  // 512: read from the file; 4096: the file's bytes on 4096-byte sectors
  TFileSystem Kind;
  const char* Label;
  const char* MountPath;
  // Why our label is not blkid's, when it is not.
  const char* Differs;
};

const TRealImage kRealImages[] = {
    {"fat12", 512, fsFAT12, "FATTWELVE", "", nullptr},
    {"fat16", 512, fsFAT16, "ROOTLABEL", "", nullptr},  // the boot sector says BOOTLABEL
    {"fat32", 512, fsFAT32, "FAT32LABEL", "", nullptr},
    {"fat32small", 512, fsFAT32, "SMALLFAT32", "", nullptr},
    // The label entry deleted and "NO NAME" in the boot sector: no label.
    {"fatdel", 512, fsFAT16, "", "", nullptr},
    {"fat4k", 4096, fsFAT16, "FOURKFAT", "", nullptr},
    {"fat4k", 512, fsFAT16, "FOURKFAT", "", nullptr},
    {"ntfs", 512, fsNTFS, "NTFS volume label", "", nullptr},
    {"ntfs4k", 4096, fsNTFS, "Four K NTFS", "", nullptr},
    {"ntfs4k", 512, fsNTFS, "Four K NTFS", "", nullptr},
    {"exfat", 512, fsEXFAT, "exFAT label", "", nullptr},
    {"ext4", 512, fsExt2, "données", "/srv/last/mount", nullptr},
    {"xfs", 512, fsXFS, "xfslabel", "", nullptr},
    {"xfs130g", 512, fsXFS, "big130", "", nullptr},
    {"btrfs", 512, fsBTR, "btrfs label", "", nullptr},
    {"jfs", 512, fsJFS, "jfslabel", "", nullptr},
    {"reiser", 512, fsReiserFS, "reiserlabel", "", nullptr},
    {"reiser4", 512, fsReiser4, "r4label", "", nullptr},
    {"nilfs", 512, fsNILFS2, "nilfslabel", "", nullptr},
    {"swap", 512, fsLinuxSwap, "", "", "no label is read for swap"},
    {"swap", 4096, fsLinuxSwap, "", "", "no label is read for swap"},
    {"ufs1", 512, fsUFS, "", "/usr/ufs1", nullptr},
    {"ufs1", 4096, fsUFS, "", "/usr/ufs1", nullptr},
    {"ufs2", 512, fsUFS2, "ufs2label", "/mnt/ufs2", nullptr},
    {"ufs2", 4096, fsUFS2, "ufs2label", "/mnt/ufs2", nullptr},
    {"hfs", 512, fsHFS, "", "", "no label is read for HFS"},
};

}  // namespace

TEST(FsDetectRealImages, KindAndLabelMatchTheToolsThatMadeThem) {
  ASSERT_FALSE(FixtureDir().empty()) << "the image tools failed; see " << RL_TEST_TMP << "/detect_fixtures.log";
  std::cout << std::left << std::setw(9) << "image" << std::setw(6) << "sect" << std::setw(12) << "ours"
            << std::setw(20) << "our label" << std::setw(18) << "our mount path" << std::setw(10) << "blkid"
            << "blkid label\n";
  for (const auto& row : kRealImages) {
    SCOPED_TRACE(std::string(row.Name) + " on " + std::to_string(row.SectorSize) + "-byte sectors");
    std::unique_ptr<TDevice> v;
    // 512: the image file as it is; a volume of larger sectors read from it so keeps them.
    if (row.SectorSize == 512)
      v = std::make_unique<TImageFileStorage>(ImagePath(row.Name));
    else
      v = LoadImage(row.Name, row.SectorSize);
    ASSERT_GT(v->SizeInSectors(), 0);

    const TFileSystem kind = Detect(*v);
    const TLabel l = ReadLabel(*v, kind);
    const auto blkid = ReadBlkid(row.Name);
    const std::string blkidLabel = blkid.count("ID_FS_LABEL") ? blkid.at("ID_FS_LABEL") : "";
    std::cout << std::setw(9) << row.Name << std::setw(6) << row.SectorSize << std::setw(12)
              << Utf8(FileSystemName(kind)) << std::setw(20) << Utf8(l.Label) << std::setw(18) << Utf8(l.MountPath)
              << std::setw(10) << blkid.at("ID_FS_TYPE") << blkidLabel
              << (row.Differs ? std::string("   (") + row.Differs + ")" : "") << "\n";

    EXPECT_EQ(kind, row.Kind);
    EXPECT_EQ(kind, BlkidKind(blkid));
    EXPECT_EQ(Utf8(l.Label), row.Label);
    EXPECT_EQ(Utf8(l.MountPath), row.MountPath);
    if (!row.Differs) {
      EXPECT_EQ(row.Label, blkidLabel);
    }
  }
  // The other tools agree with blkid where they speak.
  for (const char* fat : {"fat12", "fat16", "fat32", "fat32small", "fat4k"}) EXPECT_EQ(FirstLine(std::string(fat) + ".fatlabel"), ReadBlkid(fat).at("ID_FS_LABEL"));
  EXPECT_EQ(FirstLine("ntfs.ntfslabel"), "NTFS volume label");
  EXPECT_EQ(FirstLine("ntfs4k.ntfslabel"), "Four K NTFS");
  EXPECT_EQ(ToolField("ext4.dumpe2fs", "Filesystem volume name"), "données");
  EXPECT_EQ(ToolField("ext4.dumpe2fs", "Last mounted on"), "/srv/last/mount");
}

// Every probe opens the volume it reads and closes it again.
TEST(FsDetectRealImages, OpensAndClosesInBalance) {
  ASSERT_FALSE(FixtureDir().empty());
  for (const char* name : {"ext4", "exfat", "ntfs", "fat16"}) {
    auto v = LoadImage(name, 512);
    const int32_t before = v->OpenCount();
    TFileSystem kind = Detect(*v);
    ReadLabel(*v, kind);
    EXPECT_EQ(v->OpenCount(), before) << name;
  }
}

// A label whose characters cross the end of the record's first 512 bytes reads through the
// update sequence, which keeps the real bytes aside.
TEST(NtfsVolumeLabel, ReadsThroughTheUpdateSequence) {
  ASSERT_FALSE(FixtureDir().empty());
  auto v = LoadImage("ntfs", 512);
  auto& b = v->Bytes();
  const size_t rec = size_t(LoadU64LE(b.data() + 48) * b[13] * 512 + 3 * 1024);
  std::fill(b.begin() + std::ptrdiff_t(rec), b.begin() + std::ptrdiff_t(rec + 1024), 0);
  PutText(b, rec, "FILE");
  Put16(b, rec + 4, 48);  // update sequence: check value and one saved pair per 512 bytes
  Put16(b, rec + 6, 3);
  Put16(b, rec + 20, 56);
  Put32(b, rec + 56, 0x10);  // a filler attribute up to 480
  Put32(b, rec + 60, 424);
  Put32(b, rec + 480, 0x60);  // the name's value starts at 504 and runs over 510
  Put32(b, rec + 484, 56);
  const std::u16string name = u"Crossing label";
  Put32(b, rec + 480 + 16, uint32_t(2 * name.size()));
  Put16(b, rec + 480 + 20, 24);
  for (size_t i = 0; i < name.size(); ++i) Put16(b, rec + 504 + 2 * i, name[i]);
  Put32(b, rec + 536, 0xFFFFFFFF);
  for (size_t i = 1; i <= 2; ++i) {
    std::copy_n(b.begin() + std::ptrdiff_t(rec + 512 * i - 2), 2, b.begin() + std::ptrdiff_t(rec + 48 + 2 * i));
    Put16(b, rec + 512 * i - 2, 0x0777);
  }
  Put16(b, rec + 48, 0x0777);
  EXPECT_EQ(GetNtfsVolumeLabel(*v), name);
}

// The NTFS label is found in the $MFTMirr copy of the $Volume record when the $MFT's is gone.
TEST(NtfsVolumeLabel, FallsBackToTheMirror) {
  ASSERT_FALSE(FixtureDir().empty());
  auto v = LoadImage("ntfs", 512);
  auto& b = v->Bytes();
  const uint64_t spc = b[13];
  const uint64_t mft = LoadU64LE(b.data() + 48) * spc * 512;
  std::memset(b.data() + mft + 3 * 1024, 0, 1024);
  EXPECT_EQ(GetNtfsVolumeLabel(*v), u"NTFS volume label");
  // Both copies gone: no label.
  const uint64_t mirror = LoadU64LE(b.data() + 56) * spc * 512;
  std::memset(b.data() + mirror + 3 * 1024, 0, 1024);
  EXPECT_EQ(GetNtfsVolumeLabel(*v), u"");
  // MFT positions far beyond the volume, and one whose sector number overflows, read nothing.
  Put64(b, 48, 0x7FFFFFFFFFFFFFFFull);
  Put64(b, 56, 1ull << 60);
  EXPECT_EQ(GetNtfsVolumeLabel(*v), u"");
}

// ---- made-up sectors ----

namespace {

// A FAT boot sector whose areas leave exactly Clusters clusters of 1 sector.
std::vector<uint8_t> FatBoot(uint32_t Clusters, uint16_t BytesPerSector = 512, uint8_t SectorsPerCluster = 1,
                             const char* Type32 = nullptr) {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x3C;
  b[2] = 0x90;
  PutText(b, 3, "MSDOS5.0");
  Put16(b, 11, BytesPerSector);
  b[13] = SectorsPerCluster;
  Put16(b, 14, 1);   // reserved
  b[16] = 2;         // FATs
  Put16(b, 17, 512); // root entries: 32 sectors of 512 bytes
  Put16(b, 22, 16);  // sectors per FAT
  const uint32_t rootSectors = (512 * 32 + BytesPerSector - 1) / BytesPerSector;
  const uint32_t total = 1 + 2 * 16 + rootSectors + Clusters * (SectorsPerCluster ? SectorsPerCluster : 1);
  if (total < 65536) Put16(b, 19, uint16_t(total));
  else Put32(b, 32, total);
  if (Type32) PutText(b, 82, Type32);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

TFileSystem DetectBoot(const std::vector<uint8_t>& Boot, int32_t SectorSize = 512, int64_t Sectors = 8192) {
  TMemoryStorage v(SectorSize, Sectors);
  std::copy(Boot.begin(), Boot.end(), v.Bytes().begin());
  return Detect(v);
}

constexpr uint8_t kBitLockerGuid[16] = {0x3B, 0xD6, 0x67, 0x49, 0x29, 0x2E, 0xD8, 0x4A,
                                        0x83, 0x99, 0xF6, 0xA3, 0x39, 0xE3, 0xD0, 0x01};

}  // namespace

TEST(FsDetectBootSector, SignaturesInOrder) {
  std::vector<uint8_t> fat = FatBoot(5000);
  auto with = [&](size_t At, const std::string& Text) {
    auto b = fat;
    PutText(b, At, Text);
    return b;
  };
  auto withGuid = [&](size_t At) {
    auto b = fat;
    std::memcpy(b.data() + At, kBitLockerGuid, 16);
    return b;
  };
  std::vector<uint8_t> xfs130 = ReadWholeFile(ImagePath("xfs130g"), 512);
  std::vector<uint8_t> wrongGuid = withGuid(160);
  wrongGuid[175] ^= 1;

  struct {
    const char* Case;
    std::vector<uint8_t> Boot;
    TFileSystem Kind;
  } rows[] = {
      {"NTFS before FAT", with(3, "NTFS    "), fsNTFS},
      {"ReFS", with(3, "ReFS"), fsReFS},
      {"exFAT", with(3, "EXFAT   "), fsEXFAT},
      {"BitLocker by -FVE-FS-", with(3, "-FVE-FS-"), fsBitLocker},
      {"BitLocker by its identifier at 160", withGuid(160), fsBitLocker},
      {"BitLocker by its identifier at 424", withGuid(424), fsBitLocker},
      {"an identifier one bit off is FAT", wrongGuid, fsFAT16},
      {"XFS of 130 GiB is not FAT", xfs130, fsXFS},
      {"FAT12 at 4084 clusters", FatBoot(4084), fsFAT12},
      {"FAT16 at 4085 clusters", FatBoot(4085), fsFAT16},
      {"FAT16 at 65524 clusters", FatBoot(65524), fsFAT16},
      {"FAT32 at 65525 clusters", FatBoot(65525), fsFAT32},
      {"FAT32 by its type text whatever the count", FatBoot(100, 512, 1, "FAT32   "), fsFAT32},
      {"FAT16 on 4096-byte sectors", FatBoot(5000, 4096), fsFAT16},
      {"areas larger than the volume count as FAT32", FatBoot(0), fsFAT32},
      {"1024 bytes per sector and no sectors per cluster", FatBoot(5000, 1024, 0), fsNone},
      {"bytes per sector not a power of two", FatBoot(5000, 768), fsNone},
      {"bytes per sector above 4096", FatBoot(5000, 8192), fsNone},
      {"nothing", std::vector<uint8_t>(512, 0), fsNone},
  };
  rows[14].Boot[19] = 1;  // total sectors 1: the areas exceed it
  rows[14].Boot[20] = 0;
  for (const auto& r : rows) EXPECT_EQ(DetectBoot(r.Boot), r.Kind) << r.Case;

  // No boot sector, or less than a sector of it, detects nothing.
  TMemoryStorage v(512, 64);
  EXPECT_EQ(DetectVolumeFileSystem(v, nullptr, 512), fsNone);
  EXPECT_EQ(DetectVolumeFileSystem(v, rows[0].Boot.data(), 100), fsNone);
}

TEST(FsDetectBootSector, BitLockerNeedsAWholeSector) {
  std::vector<uint8_t> b(512, 0);
  PutText(b, 3, "-FVE-FS-");
  EXPECT_TRUE(IsBitLockerBootSector(b.data(), 512));
  EXPECT_TRUE(IsBitLockerBootSector(b.data(), 4096));
  EXPECT_FALSE(IsBitLockerBootSector(b.data(), 256));
  EXPECT_FALSE(IsBitLockerBootSector(nullptr, 512));
}

namespace {

// The ext4 image's bytes on a storage of 64 KiB more, with room for an md superblock at its end.
std::unique_ptr<TMemoryStorage> ExtWithTail(int32_t SectorSize) {
  std::vector<uint8_t> ext = ReadWholeFile(ImagePath("ext4"));
  const int64_t bytes = int64_t(ext.size()) + 65536;
  auto v = std::make_unique<TMemoryStorage>(SectorSize, bytes / SectorSize);
  std::copy(ext.begin(), ext.end(), v->Bytes().begin());
  return v;
}

// A valid md 0.90 superblock at Offset of the storage.
void PutMdSuperblock(TMemoryStorage& V, uint64_t Offset, bool GoodSum = true) {
  std::vector<uint8_t> sb(4096, 0);
  Put32(sb, 0, kMdSuperblockMagic);
  Put32(sb, 4, 0);   // major version
  Put32(sb, 8, 90);  // minor version
  Put32(sb, 20, 0x11223344);
  Put32(sb, 28, 1);  // level
  Put32(sb, 40, 2);  // members
  uint64_t sum = 0;
  for (size_t i = 0; i < 4096; i += 4) sum += LoadU32LE(sb.data() + i);
  sum = (sum & 0xFFFFFFFF) + (sum >> 32);
  Put32(sb, 152, uint32_t(sum) + (GoodSum ? 0 : 100));
  std::copy(sb.begin(), sb.end(), V.Bytes().begin() + std::ptrdiff_t(Offset));
}

}  // namespace

TEST(FsDetectVolume, ExtOnAnMdMemberAndInFreeSpace) {
  ASSERT_FALSE(FixtureDir().empty());
  for (int32_t ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    auto v = ExtWithTail(ss);
    EXPECT_EQ(Detect(*v), fsExt2);
    EXPECT_FALSE(IsLinuxRaidMember(*v));
    uint64_t at = 0;
    ASSERT_TRUE(LinuxMdSuperblockOffset(v->Size_in_bytes(), at));
    // A superblock whose sum is off by more than the carries allow is no md member.
    PutMdSuperblock(*v, at, false);
    EXPECT_FALSE(IsLinuxRaidMember(*v));
    EXPECT_EQ(Detect(*v), fsExt2);
    PutMdSuperblock(*v, at);
    EXPECT_TRUE(IsLinuxRaidMember(*v));
    EXPECT_NE(Detect(*v), fsExt2);
  }
  // An old ext superblock in unallocated space stays unrecognised.
  auto gap = LoadImage("ext4", 512);
  gap->StorageAttr.Include(saUnallocatedFreeSpace);
  EXPECT_EQ(Detect(*gap), fsNone);
  // A FAT boot sector there still counts: the stop comes after the boot-sector tests.
  std::vector<uint8_t> fat = FatBoot(5000);
  std::copy(fat.begin(), fat.end(), gap->Bytes().begin());
  EXPECT_EQ(Detect(*gap), fsFAT16);
}

TEST(FsDetectVolume, MdSuperblockChecksum) {
  TMemoryStorage v(512, 256);
  PutMdSuperblock(v, 0);
  const uint8_t* sb = v.Bytes().data();
  EXPECT_TRUE(CheckLinuxMdSuperblock(sb, 4096, false));
  EXPECT_FALSE(CheckLinuxMdSuperblock(sb, 4095, false));
  EXPECT_FALSE(CheckLinuxMdSuperblock(nullptr, 4096, false));
  {
    TLogCapture log;
    PutMdSuperblock(v, 0, false);
    EXPECT_FALSE(CheckLinuxMdSuperblock(sb, 4096, true));
    EXPECT_TRUE(log.Has(u"Linux detect. CheckSum Error"));
    EXPECT_TRUE(log.Has(u"Linux.Detect.CheckSum linux: "));
    EXPECT_TRUE(log.Has(u"Linux.Detect.CheckSum default: "));
  }
  // The wrong magic is refused before any sum.
  Put32(v.Bytes(), 0, 0xA92B4EFD);
  EXPECT_FALSE(CheckLinuxMdSuperblock(sb, 4096, false));
  // A volume smaller than 64 KiB keeps its superblock at its start.
  TMemoryStorage small(512, 16);
  PutMdSuperblock(small, 0);
  EXPECT_TRUE(IsLinuxRaidMember(small));
  TMemoryStorage empty(512, 0);
  EXPECT_FALSE(IsLinuxRaidMember(empty));
}

namespace {

// A volume of Sectors sectors whose bytes at At hold Text.
std::unique_ptr<TMemoryStorage> VolumeWith(int32_t SectorSize, int64_t Bytes,
                                           std::initializer_list<std::pair<size_t, std::string>> Texts) {
  auto v = std::make_unique<TMemoryStorage>(SectorSize, Bytes / SectorSize);
  for (const auto& [at, text] : Texts) PutText(v->Bytes(), at, text);
  return v;
}

std::string Le32(uint32_t V) { return std::string{char(V), char(V >> 8), char(V >> 16), char(V >> 24)}; }

}  // namespace

TEST(FsDetectVolume, SignaturesAtTheirByteOffsetsWhateverTheSectorSize) {
  struct {
    const char* Case;
    int64_t Bytes;
    std::initializer_list<std::pair<size_t, std::string>> Texts;
    TFileSystem Kind;
  } rows[] = {
      {"HFS+", 65536, {{1024, "H+"}}, fsHFS},
      {"HFSX", 65536, {{1024, "HX"}}, fsHFS},
      {"HFS", 65536, {{1024, "BD"}}, fsHFS},
      {"VMFS", 3 << 20, {{2097152, Le32(0x2FABF15E)}}, fsVMFS},
      {"ReiserFS 3.6", 1 << 20, {{65536 + 52, "ReIsEr2Fs"}}, fsReiserFS},
      {"ReiserFS 3.5", 1 << 20, {{65536 + 52, "ReIsErFs"}}, fsReiserFS},
      {"ReiserFS text longer than its field", 1 << 20, {{65536 + 52, "ReIsErFsXXXXY"}}, fsNone},
      {"Reiser4", 1 << 20, {{65536, "ReIsEr4"}}, fsReiser4},
      {"swap", 65536, {{4086, "SWAPSPACE2"}}, fsLinuxSwap},
      {"old swap", 65536, {{4086, "SWAP_SPACE"}}, fsLinuxSwap},
      {"JFS", 65536, {{32768, "JFS1"}}, fsJFS},
      {"Btrfs", 1 << 20, {{65536 + 64, "_BHRfS_M"}}, fsBTR},
      {"UFS2 at 64 KiB", 1 << 20, {{65536 + 1372, Le32(0x19540119)}}, fsUFS2},
      {"UFS1 at 8 KiB", 1 << 20, {{8192 + 1372, Le32(0x00011954)}}, fsUFS},
      {"LVM2 label in the second 512 bytes", 65536,
       {{512, "LABELONE"}, {512 + 8, std::string("\1\0\0\0\0\0\0\0", 8)}, {512 + 24, "LVM2 001"}}, fsLVM},
      {"LVM2 label in the fourth 512 bytes", 65536, {{1536, "LABELONE"}, {1536 + 24, "LVM2 001"}}, fsLVM},
      {"LVM2 label claiming sector 4", 65536,
       {{512, "LABELONE"}, {512 + 8, std::string("\4\0\0\0\0\0\0\0", 8)}, {512 + 24, "LVM2 001"}}, fsNone},
      {"LVM2 label at 2048 is too far", 65536, {{2048, "LABELONE"}, {2048 + 24, "LVM2 001"}}, fsNone},
      {"a volume too small for the probes", 4096, {}, fsNone},
  };
  for (int32_t ss : {512, 4096}) {
    for (const auto& r : rows) {
      auto v = VolumeWith(ss, r.Bytes, r.Texts);
      EXPECT_EQ(Detect(*v), r.Kind) << r.Case << " on " << ss << "-byte sectors";
    }
  }
}

TEST(FsDetectVolume, Nilfs2Geometry) {
  ASSERT_FALSE(FixtureDir().empty());
  auto v = LoadImage("nilfs16m", 512);
  ASSERT_EQ(Detect(*v), fsNILFS2);
  auto& b = v->Bytes();
  const std::vector<uint8_t> sb(b.begin() + 1024, b.begin() + 2048);
  auto restore = [&] { std::copy(sb.begin(), sb.end(), b.begin() + 1024); };
  struct {
    const char* Case;
    size_t At;
    uint64_t Value;
    int Width;
  } rows[] = {
      {"a device larger than the volume", 1024 + 32, uint64_t(v->Size_in_bytes()) + 512, 64},
      {"a device under 1024 bytes", 1024 + 32, 1000, 64},
      {"segments beyond the device", 1024 + 24, 1000, 64},
      {"segments whose bytes overflow", 1024 + 24, 1ull << 62, 64},
      {"no segments", 1024 + 24, 0, 64},
      {"a block size beyond reason", 1024 + 20, 40, 32},
      {"a mount count of 0", 1024 + 114, 0, 16},
      {"a superblock size not 280", 1024 + 8, 1024, 16},
  };
  for (const auto& r : rows) {
    restore();
    if (r.Width == 64) Put64(b, r.At, r.Value);
    else if (r.Width == 32) Put32(b, r.At, uint32_t(r.Value));
    else Put16(b, r.At, uint16_t(r.Value));
    EXPECT_NE(Detect(*v), fsNILFS2) << r.Case;
  }
}
