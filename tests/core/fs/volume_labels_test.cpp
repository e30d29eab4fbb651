// Volume labels on made-up and changed volumes: the FAT root-folder rules, the exFAT character
// count, code pages, the LVM group name and layout, and reads that fail.
#include <gtest/gtest.h>

#include <cstring>

#include "core/base/bytes.h"
#include "core/fs/fs_detect.h"
#include "core/fs/lvm2_label.h"
#include "core/platform/codepage.h"
#include "tests/core/fs/fs_detect_test_util.h"

using namespace detect_test;

namespace {

// A FAT16 volume: 1 reserved sector, 2 FATs of 16 sectors, RootEntries root entries, 5000
// clusters of SectorsPerCluster sectors; "BOOTLBL" in the boot sector.
constexpr size_t kRoot = (1 + 2 * 16) * 512;

std::unique_ptr<TMemoryStorage> Fat16(uint16_t RootEntries = 512, uint8_t SectorsPerCluster = 1) {
  const int64_t rootSectors = (RootEntries * 32 + 511) / 512;
  const int64_t total = 1 + 32 + rootSectors + 5000 * SectorsPerCluster;
  auto v = std::make_unique<TMemoryStorage>(512, total);
  auto& b = v->Bytes();
  PutText(b, 3, "MSDOS5.0");
  Put16(b, 11, 512);
  b[13] = SectorsPerCluster;
  Put16(b, 14, 1);
  b[16] = 2;
  Put16(b, 17, RootEntries);
  Put16(b, 19, uint16_t(total));
  Put16(b, 22, 16);
  PutText(b, 43, "BOOTLBL    ");
  PutText(b, 54, "FAT16   ");
  return v;
}

void Entry(TMemoryStorage& V, size_t Index, const std::string& Name11, uint8_t Attr, size_t Root = kRoot) {
  PutText(V.Bytes(), Root + 32 * Index, Name11);
  V.Bytes()[Root + 32 * Index + 11] = Attr;
}

std::u16string FatLabel(TMemoryStorage& V) { return ReadLabel(V, fsFAT16).Label; }

}  // namespace

TEST(FatLabel, RootFolderEntryRules) {
  auto v = Fat16();
  EXPECT_EQ(FatLabel(*v), u"BOOTLBL");

  // The label entry replaces the boot sector's; deleted entries and long-name pieces are passed.
  Entry(*v, 0, "\xE5OLDLABEL  ", 0x08);
  Entry(*v, 1, "AFILE   TXT", 0x20);
  Entry(*v, 2, std::string("A\0b\0c\0\0\0\0\0", 11), 0x0F);
  Entry(*v, 3, "ROOTLBL    ", 0x08);
  EXPECT_EQ(FatLabel(*v), u"ROOTLBL");

  // The end marker ends the folder: what lies behind it is stale.
  auto ended = Fat16();
  Entry(*ended, 1, "STALE      ", 0x08);
  EXPECT_EQ(FatLabel(*ended), u"BOOTLBL");

  // Only an attribute of exactly 0x08 marks a label; a blank name leaves the boot sector's.
  auto notLabel = Fat16();
  Entry(*notLabel, 0, "HIDDENVOL  ", 0x08 | 0x02);
  Entry(*notLabel, 1, "           ", 0x08);
  Entry(*notLabel, 2, "LATER      ", 0x08);
  EXPECT_EQ(FatLabel(*notLabel), u"BOOTLBL");

  // A fixed root of 16 entries (one sector) inside a 4-sector cluster: the cluster's next sector
  // is data, not folder.
  auto small = Fat16(16, 4);
  for (size_t i = 0; i < 16; ++i) Entry(*small, i, "FILE" + std::to_string(100 + i) + "    TXT", 0x20);
  Entry(*small, 16, "BEYONDROOT ", 0x08);
  EXPECT_EQ(FatLabel(*small), u"BOOTLBL");

  // Neither NTFS nor a sector size outside 512..4096 has a FAT label.
  auto ntfs = Fat16();
  PutText(ntfs->Bytes(), 3, "NTFS    ");
  EXPECT_EQ(FatLabel(*ntfs), u"");
  auto odd = Fat16();
  Put16(odd->Bytes(), 11, 768);
  EXPECT_EQ(FatLabel(*odd), u"");
}

TEST(FatLabel, Fat32RootClusterAndCodePages) {
  SetSystemCodePages(1252, 850);
  // FAT32: 32 reserved sectors, 2 FATs of 600 sectors, root folder in cluster 5 of 2 sectors.
  auto v = std::make_unique<TMemoryStorage>(512, 32 + 1200 + 140000);
  auto& b = v->Bytes();
  Put16(b, 11, 512);
  b[13] = 2;
  Put16(b, 14, 32);
  b[16] = 2;
  Put32(b, 32, uint32_t(v->SizeInSectors()));
  Put32(b, 36, 600);
  Put32(b, 44, 5);
  PutText(b, 71, "CAF\xC9 BOOT ");  // É in code page 1252
  PutText(b, 82, "FAT32   ");
  EXPECT_EQ(ReadLabel(*v, fsFAT32).Label, u"CAF\u00C9 BOOT");
  const size_t root = (32 + 1200 + (5 - 2) * 2) * 512;
  Entry(*v, 0, "CAF\x90 ROOT  ", 0x08, root);  // É in code page 850
  EXPECT_EQ(ReadLabel(*v, fsFAT32).Label, u"CAF\u00C9 ROOT");
  // A root cluster below 2 names no folder: the boot sector's label stands.
  Put32(b, 44, 1);
  EXPECT_EQ(ReadLabel(*v, fsFAT32).Label, u"CAF\u00C9 BOOT");
  SetSystemCodePages(0, 0);
}

TEST(ExFatLabel, StoredCharacterCountAndBackupBootSector) {
  ASSERT_FALSE(FixtureDir().empty());
  auto v = LoadImage("exfat", 512);
  ASSERT_EQ(ReadLabel(*v, fsEXFAT).Label, u"exFAT label");
  // Find the label entry where the boot sector says the root folder is.
  auto& b = v->Bytes();
  const uint64_t spc = 1ull << b[109];
  const uint64_t rootSector = LoadU32LE(&b[88]) + (LoadU32LE(&b[96]) - 2) * spc;
  size_t entry = 0;
  for (size_t e = rootSector * 512; e < rootSector * 512 + 512; e += 32)
    if (b[e] == 0x83) entry = e;
  ASSERT_NE(entry, 0u);
  b[entry + 1] = 5;
  EXPECT_EQ(ReadLabel(*v, fsEXFAT).Label, u"exFAT");
  b[entry + 1] = 15;  // more than the entry can hold
  EXPECT_EQ(ReadLabel(*v, fsEXFAT).Label, u"exFAT label");
  b[entry + 1] = 11;
  {
    // The same volume described in 4096-byte sectors (every sector number an eighth, clusters
    // of an eighth as many sectors), read in 512-byte ones.
    auto v4 = LoadImage("exfat", 512);
    auto& b4 = v4->Bytes();
    ASSERT_GE(b4[109], 3);
    ASSERT_EQ(LoadU32LE(&b4[80]) % 8, 0u);
    ASSERT_EQ(LoadU32LE(&b4[88]) % 8, 0u);
    Put64(b4, 72, LoadU64LE(&b4[72]) / 8);
    for (size_t at : {80, 84, 88}) Put32(b4, at, LoadU32LE(&b4[at]) / 8);
    b4[108] = 12;
    b4[109] = uint8_t(b4[109] - 3);
    EXPECT_EQ(ReadLabel(*v4, fsEXFAT).Label, u"exFAT label");
  }
  // The main boot sector gone: the backup at sector 12 leads to the same folder.
  std::memset(b.data(), 0, 512);
  EXPECT_EQ(ReadLabel(*v, fsEXFAT).Label, u"exFAT label");
  std::memset(b.data() + 12 * 512, 0, 512);
  EXPECT_EQ(ReadLabel(*v, fsEXFAT).Label, u"");
}

TEST(LinuxLabels, Utf8FirstThenTheSystemCodePage) {
  SetSystemCodePages(1252, 850);
  TMemoryStorage v(512, 64);
  PutText(v.Bytes(), 1024 + 120, "caf\xC3\xA9");  // UTF-8
  PutText(v.Bytes(), 1024 + 136, "/mnt/\xE9t\xE9");  // not UTF-8: code page 1252
  TLabel l = ReadLabel(v, fsExt2);
  EXPECT_EQ(l.Label, u"caf\u00E9");
  EXPECT_EQ(l.MountPath, u"/mnt/\u00E9t\u00E9");
  // A 16-byte label without a zero ends at its field's end.
  PutText(v.Bytes(), 1024 + 120, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(ReadLabel(v, fsExt2).Label, u"ABCDEFGHIJKLMNOP");
  SetSystemCodePages(0, 0);
}

TEST(VolumeLabel, VmfsAndKindsWithoutALabel) {
  auto v = std::make_unique<TMemoryStorage>(512, (3 << 20) / 512);
  Put32(v->Bytes(), 2097152, 0x2FABF15E);
  PutText(v->Bytes(), 2097152 + 29, "datastore1");
  EXPECT_EQ(Detect(*v), fsVMFS);
  EXPECT_EQ(ReadLabel(*v, fsVMFS).Label, u"datastore1");
  // Kinds without a label reader clear both outputs.
  for (TFileSystem k : {fsHFS, fsLinuxSwap, fsNone, fsUndetected, fsCDFS, fsBitLocker}) {
    TLabel l = ReadLabel(*v, k);
    EXPECT_EQ(l.Label, u"") << k;
    EXPECT_EQ(l.MountPath, u"") << k;
  }
}

TEST(VolumeLabel, UnreadableSectorsGiveNoLabel) {
  ASSERT_FALSE(FixtureDir().empty());
  for (const auto& [name, kind] : std::vector<std::pair<std::string, TFileSystem>>{
           {"ntfs", fsNTFS}, {"exfat", fsEXFAT}, {"fat16", fsFAT16}, {"ext4", fsExt2}, {"jfs", fsJFS}}) {
    auto v = LoadImage(name, 512);
    for (int64_t s = 0; s < 4096; ++s) v->AddBadSector(s);
    TLabel l = ReadLabel(*v, kind);
    EXPECT_EQ(l.Label, u"") << name;
    EXPECT_EQ(Detect(*v), fsNone) << name;
  }
}

// ---- LVM2 ----

namespace {

// A physical volume as pvcreate and vgcreate lay it out: the label in the second 512 bytes, the
// header behind it with its extension, one metadata area at 4 KiB with its text 512 bytes in,
// data at 1 MiB.
std::unique_ptr<TMemoryStorage> Lvm2Volume(int32_t SectorSize, const std::string& Text, int64_t Bytes = 8 << 20) {
  auto v = std::make_unique<TMemoryStorage>(SectorSize, Bytes / SectorSize);
  auto& b = v->Bytes();
  PutText(b, 512, "LABELONE");
  Put64(b, 512 + 8, 1);
  Put32(b, 512 + 20, 32);
  PutText(b, 512 + 24, "LVM2 001");
  const size_t pv = 512 + 32;
  PutText(b, pv, "0123456789abcdef0123456789abcdef");
  Put64(b, pv + 32, uint64_t(Bytes));
  Put64(b, pv + 40, 1 << 20);  // data area
  Put64(b, pv + 72, 4096);     // metadata area
  Put64(b, pv + 80, (1 << 20) - 4096);
  Put32(b, pv + 104, 2);       // the header's extension behind the lists: version 2, in use
  Put32(b, pv + 108, 1);
  PutText(b, 4096, " LVM2 x[5A%r0N*>");
  PutText(b, 4096 + 512, Text);
  return v;
}

TLvm2Layout Layout(TMemoryStorage& V) {
  TLvm2Layout l;
  EXPECT_TRUE(FindLvm2Label(V.Bytes().data(), 2048, V.SectorSize(), l, V.SizeInSectors()));
  return l;
}

}  // namespace

TEST(Lvm2, GroupNameKeepsEveryNameCharacter) {
  struct {
    const char* Text;
    const char16_t* Name;
  } rows[] = {
      {"vg_data-01.x+y {\nid = \"abc\"\n", u"vg_data-01.x+y"},
      {"vg0 {", u"vg0"},
      {"{ no name", u"Lvm"},
      {"", u"Lvm"},
  };
  for (int32_t ss : {512, 4096}) {
    for (const auto& r : rows) {
      auto v = Lvm2Volume(ss, r.Text);
      EXPECT_EQ(Detect(*v), fsLVM) << ss;
      TLabel l = ReadLabel(*v, fsLVM);
      EXPECT_EQ(l.MountPath, r.Name) << r.Text << " on " << ss;
      EXPECT_EQ(l.Label, u"");
    }
    // A name that runs to the end of what was read may be cut: no name.
    auto v = Lvm2Volume(ss, std::string(size_t(ss), 'a'));
    EXPECT_EQ(ReadLabel(*v, fsLVM).MountPath, u"Lvm");
  }
}

TEST(Lvm2, LayoutFromThePhysicalVolumeHeader) {
  auto v = Lvm2Volume(512, "vg {");
  TLvm2Layout l = Layout(*v);
  EXPECT_EQ(l.DeviceSize, 16384);
  EXPECT_EQ(l.DataStart, 2048);
  EXPECT_EQ(l.MetadataStart, 8);
  EXPECT_EQ(l.MetadataSize, 2040);
  auto v4 = Lvm2Volume(4096, "vg {");
  l = Layout(*v4);
  EXPECT_EQ(l.DeviceSize, 2048);
  EXPECT_EQ(l.DataStart, 256);
  EXPECT_EQ(l.MetadataStart, 1);

  auto& b = v->Bytes();
  const size_t pv = 512 + 32;
  // A header offset that points outside the bytes: the header is taken right behind the label.
  Put32(b, 512 + 20, 0xFFFFFF00);
  EXPECT_EQ(Layout(*v).DataStart, 2048);
  // A device size of 0 or beyond the device is unknown; the data start then follows the
  // metadata area, and without that the device's end.
  Put64(b, pv + 32, 0);
  EXPECT_EQ(Layout(*v).DeviceSize, -1);
  Put64(b, pv + 40, 512);  // a data start below sector 4
  EXPECT_EQ(Layout(*v).DataStart, 8 + 2040);
  Put64(b, pv + 80, 0);
  Put64(b, pv + 72, 0);    // no metadata area
  l = Layout(*v);
  EXPECT_EQ(l.DataStart, 4);
  EXPECT_EQ(l.DeviceSize, 16384 - 4);
  Put64(b, pv + 32, 8 << 20);
  l = Layout(*v);
  EXPECT_EQ(l.DataStart, 0);  // the device size known: the data runs to the device's end
  // Huge values stay in range and find nothing to read.
  Put64(b, pv + 72, ~0ull);
  Put64(b, pv + 80, ~0ull);
  Put64(b, pv + 40, ~0ull);
  l = Layout(*v);
  EXPECT_LE(l.MetadataStart, v->SizeInSectors());
  EXPECT_EQ(ReadLabel(*v, fsLVM).MountPath, u"Lvm");

  TLvm2Layout none;
  std::vector<uint8_t> empty(2048, 0);
  EXPECT_FALSE(FindLvm2Label(empty.data(), empty.size(), 512, none, 16384));
  EXPECT_FALSE(FindLvm2Label(nullptr, 2048, 512, none, 16384));
  EXPECT_FALSE(IsLvm2LabelHeader(b.data() + 512, 31));
}
