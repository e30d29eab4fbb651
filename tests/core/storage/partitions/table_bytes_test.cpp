// Tables made byte by byte: the cases real tools do not write.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/lng.h"
#include "core/storage/partitions/partition_table.h"
#include "probe.h"
#include "put_bytes.h"
#include "test_disk.h"
#include "tests/support/memory_storage.h"
#include "tests/support/scratch_dir.h"

namespace {

// A disk in memory whose sectors a test fills by hand before reading it. Disk owns the storage;
// Memory is a plain pointer into it, for access to the bytes and the read log, and is valid as
// long as Disk lives.
struct TMemoryDisk {
  explicit TMemoryDisk(int64_t Sectors, int32_t SectorSize = 512) {
    auto inner = std::make_unique<TMemoryStorage>(SectorSize, Sectors);
    // Taken before the move, since inner is null afterwards.
    Memory = inner.get();
    Disk = std::make_unique<TTestDisk>(std::move(inner));
  }
  uint8_t* Sector(int64_t S) { return Memory->Bytes().data() + S * Memory->SectorSize(); }
  // Fills entry I, 0 to 3, of the table in sector At and signs that sector, so the same helper
  // makes the MBR and the boot records of an extended chain. Start is stored as given; what it is
  // relative to depends on the entry's type and place.
  void MbrEntry(int I, uint8_t Type, uint32_t Start, uint32_t Count, int64_t At = 0) {
    uint8_t* e = Sector(At) + 446 + 16 * I;
    e[4] = Type;
    Put32(e + 8, Start);
    Put32(e + 12, Count);
    Sector(At)[510] = 0x55;
    Sector(At)[511] = 0xAA;
  }
  std::vector<std::string> Read() {
    FillMessageTable();
    Disk->Read();
    return Probe(*Disk);
  }
  TMemoryStorage* Memory;
  std::unique_ptr<TTestDisk> Disk;
};

// Keeps the lines that begin with Prefix, in their order. The search is tied to position 0, so the
// word elsewhere in a line does not count.
std::vector<std::string> Kind(const std::vector<std::string>& Lines, const std::string& Prefix) {
  std::vector<std::string> out;
  for (const auto& l : Lines)
    if (l.rfind(Prefix, 0) == 0) out.push_back(l);
  return out;
}

TEST(MbrTable, EntriesPastTheDeviceAreSkippedAndLongOnesKeepTheirTableSize) {
  TMemoryDisk m(1000);
  m.MbrEntry(0, 0x07, 100, 200);
  m.MbrEntry(1, 0x83, 900, 500);        // runs past the end: kept, read only up to the end
  m.MbrEntry(2, 0x0C, 1000, 10);        // starts at the end
  m.MbrEntry(3, 0x0B, 0xFFFFFFF0, 0xFFFFFFFF);  // far outside
  const auto lines = m.Read();
  EXPECT_EQ(Kind(lines, "physical"),
            (std::vector<std::string>{"physical 100 200 07 - - | -", "physical 900 500 83 - - | -"}));
  EXPECT_EQ(Kind(lines, "free"),
            (std::vector<std::string>{"free 0 100 - - at start | -", "free 300 600 - - in the middle | -"}));
  // The listed size stays 500 as the table has it, but the volume stops at the end of the device:
  // 1000 - 900 = 100 sectors, so 99 is the last one that can be read.
  auto* p = static_cast<TPartition*>(m.Disk->GetVolume(1));
  EXPECT_EQ(p->SizeInSectors(), 100);
  std::vector<uint8_t> buffer(512);
  EXPECT_TRUE(p->ReadSector(99, buffer.data(), 1));
  EXPECT_FALSE(p->ReadSector(100, buffer.data(), 1));
}

TEST(MbrTable, TypeNamesNameAVolumeWithoutAFileSystem) {
  TMemoryDisk m(1000);
  m.MbrEntry(0, 0x83, 10, 20);
  m.MbrEntry(1, 0xEE, 30, 20);  // a protective entry is no partition
  m.MbrEntry(2, 0x99, 60, 20);
  m.Read();
  // The 0xEE entry takes no volume index either, so volume 1 is the fourth-byte type 0x99, decimal
  // 153, which has no name in the table and falls back to its number.
  ASSERT_EQ(Kind(Probe(*m.Disk), "physical").size(), 2u);
  EXPECT_EQ(m.Disk->GetVolume(0)->FileSystemName(), u"Linux native");
  EXPECT_EQ(m.Disk->GetVolume(1)->FileSystemName(), u"FS: 153");
}

TEST(MbrTable, AnExtendedChainThatLinksBackEndsAtTheTableLimitAndListsEachLogicalOnce) {
  TMemoryDisk m(2000);
  m.MbrEntry(0, 0x05, 100, 800);
  // Two boot records linking to each other: 100 -> 400 -> 100 -> ...
  m.MbrEntry(0, 0x83, 10, 20, 100);
  // Links count from the start of the whole extended partition: 100 + 300 = 400, and the 0 in the
  // other record leads back to 100. Logical partitions count from their own boot record, which
  // gives 110 and 410.
  m.MbrEntry(1, 0x05, 300, 100, 100);
  m.MbrEntry(0, 0x0B, 10, 20, 400);
  m.MbrEntry(1, 0x05, 0, 100, 400);
  const auto lines = m.Read();
  EXPECT_EQ(Kind(lines, "physical"),
            (std::vector<std::string>{"physical 110 20 83 - - | -", "physical 410 20 0b - - | -"}));
  // Behind the MBR 32 boot records are read, not one more.
  int chained = 0;
  // Adds 1 for each single-sector read of either boot record. The loop passes both records many
  // times, yet each logical partition was listed once above.
  for (const TReadCall& r : m.Memory->Reads()) chained += (r.Sector == 100 || r.Sector == 400) && r.Count == 1;
  EXPECT_GE(chained, 32);
  EXPECT_LE(chained, 32 + 4);  // the partitions' own first sectors and the search
}

TEST(PartitionTypeNames, TableRowsAndTheFallback) {
  // A code without a row gets "FS: " and its decimal number, as 5 does, while 252 has a row with
  // an empty name and must not fall back.
  const std::pair<uint8_t, const char16_t*> rows[] = {
      {0, u"empty"},  {7, u"NTFS"},      {11, u"FAT 32"}, {12, u"FAT 32"}, {66, u"Dynamic Disk"},
      {238, u"EFI"},  {239, u"EFI"},     {252, u""},      {254, u"CDFS"},  {255, u"CDFS"},
      {5, u"FS: 5"}, {131, u"Linux native"}, {250, u"exFAT"}};
  for (auto [type, name] : rows) EXPECT_EQ(PartitionTypeName(type), name) << int(type);
  EXPECT_TRUE(IsFatFileSystem(fsFAT));
  EXPECT_FALSE(IsFatFileSystem(fsNTFS));
  EXPECT_TRUE(IsFatNtfsCdfs(fsCDFS));
  EXPECT_FALSE(IsFatNtfsCdfs(fsEXFAT));
}

TEST(MbrTable, ValidTableJudgesNeighbouringEntries) {
  // S and C hold the starts and counts of the four entries, and ChsSector1 is the CHS sector byte
  // of the second. An empty table is reported through Empty and is not valid at the same time.
  struct TCase {
    const char* Name;
    uint32_t S[4], C[4];
    uint8_t ChsSector1;
    bool Valid, Empty;
  };
  const TCase cases[] = {
      {"all empty", {0, 0, 0, 0}, {0, 0, 0, 0}, 0, false, true},
      {"one entry", {63, 0, 0, 0}, {100, 0, 0, 0}, 0, true, false},
      {"second right behind the first", {63, 163, 0, 0}, {100, 50, 0, 0}, 0, true, false},
      {"second in the next track", {63, 225, 0, 0}, {100, 50, 0, 0}, 63, true, false},
      {"second elsewhere", {63, 5000, 0, 0}, {100, 50, 0, 0}, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    uint8_t sector[512] = {};
    for (int i = 0; i < 4; ++i) {
      Put32(sector + 446 + 16 * i + 8, c.S[i]);
      Put32(sector + 446 + 16 * i + 12, c.C[i]);
    }
    // The third byte of the second entry. The first partition ends before 163, so a second start
    // at 225 leaves a hole of 62 sectors, which is accepted with 63 in this byte.
    sector[446 + 16 + 2] = c.ChsSector1;
    bool empty = false;
    EXPECT_EQ(IsValidMbrTable(sector, empty), c.Valid);
    EXPECT_EQ(empty, c.Empty);
  }
}

TEST(AddPartitionIfNew, SmallSizesMustBeEqualLargeOnesClose) {
  TScratchDir dir;
  ASSERT_TRUE(MakeSparseFile(dir / "big.img", int64_t{4000000} * 512));
  FillMessageTable();
  TTestDisk disk(std::make_unique<TImageFileStorage>(dir / "big.img"));
  // The calls build on each other. At one start, 99 and 100 sectors are two partitions, but 998000
  // and 1000000 are close enough to be one, and 2000000 is far enough away to be new again.
  auto add = [&](int64_t start, int64_t count) {
    TPartitionInformation pi;
    pi.StartSector = start;
    pi.TotalSectors = count;
    return disk.AddPartitionIfNew(pi);
  };
  EXPECT_TRUE(add(2048, 100));
  EXPECT_TRUE(add(2048, 99));
  EXPECT_TRUE(add(1000000, 998000));
  EXPECT_FALSE(add(1000000, 1000000));
  EXPECT_TRUE(add(1000000, 2000000));
  ASSERT_EQ(disk.Partitions().size(), 4u);
  // The refused call was not without effect: the stored 998000 was raised to the larger size.
  EXPECT_EQ(disk.Partitions()[2].TotalSectors, 1000000);
}

// A GPT header at sector 1 and an entry array of Count entries of 128 bytes from sector 2.
void MakeGpt(TMemoryDisk& M, uint32_t Count, uint32_t EntrySize = 128) {
  // Sets the signature, the array's first sector, the entry count and the entry size. No checksum
  // is written, and the tests still expect the entries to be read.
  uint8_t* h = M.Sector(1);
  std::memcpy(h, "EFI PART", 8);
  Put64(h + 72, 2);
  Put32(h + 80, Count);
  Put32(h + 84, EntrySize);
}

void GptEntry(TMemoryDisk& M, uint32_t Index, uint64_t Start, uint64_t End, const char16_t* Name,
              uint8_t TypeByte = 0xA2, uint32_t EntrySize = 128) {
  // EntrySize sets the distance between entries, so it has to match the size the reader will use,
  // not necessarily the one in the header.
  uint8_t* e = M.Sector(2) + size_t{Index} * EntrySize;
  // The basic-data type GUID.
  const uint8_t basic[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                             0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
  std::memcpy(e, basic, 16);
  // Any other value turns the basic-data GUID into a different type; a caller that wants a real
  // one must then write all 16 bytes.
  e[0] = TypeByte;
  e[16] = uint8_t(Index + 1);  // unique GUID
  Put64(e + 32, Start);
  // The end is the last sector of the partition, not the one behind it: 2048 to 4095 makes 2048
  // sectors.
  Put64(e + 40, End);
  // Stops at the terminator without storing it. An entry of 128 bytes has room for 36 characters
  // behind offset 56.
  for (int i = 0; Name[i]; ++i) Put16(e + 56 + 2 * i, Name[i]);
}

TEST(GptTable, ACountThatDoesNotFillItsLastSectorIsReadWhole) {
  // 129 entries: 33 sectors, the last entry alone in the last one.
  TMemoryDisk m(100000);
  // 129 * 128 = 16512 bytes, which is 32 sectors and a quarter. Rounding down would lose entry
  // 128, alone in sector 34.
  MakeGpt(m, 129);
  GptEntry(m, 0, 2048, 4095, u"first");
  GptEntry(m, 128, 8192, 9215, u"last");
  const auto lines = Kind(m.Read(), "gpt");
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "gpt 8192 1024 {EBD0A0A2-B9E5-4433-87C0-68B6B72699C7} - last | -"),
            lines.end());
}

TEST(GptTable, SmallCountsReadTheStandardArrayAndBadEntriesAreSkipped) {
  TMemoryDisk m(100000);
  MakeGpt(m, 4, 100);  // both replaced by 128
  GptEntry(m, 0, 2048, 4095, u"a");
  GptEntry(m, 100, 8192, 9215, u"b");       // beyond the 4 the header claims
  GptEntry(m, 5, 5000, 5000, u"one sector");  // start = end
  GptEntry(m, 6, 200000, 300000, u"outside");
  GptEntry(m, 7, 99000, 120000, u"past the end");
  const auto lines = Kind(m.Read(), "gpt");
  // Entries come in array order, so index 7 stands before index 100 although it starts later. The
  // one that runs past the end keeps its table size, 120000 - 99000 + 1 = 21001.
  EXPECT_EQ(lines, (std::vector<std::string>{"gpt 2048 2048 {EBD0A0A2-B9E5-4433-87C0-68B6B72699C7} - a | -",
                                             "gpt 99000 21001 {EBD0A0A2-B9E5-4433-87C0-68B6B72699C7} - past the end | -",
                                             "gpt 8192 1024 {EBD0A0A2-B9E5-4433-87C0-68B6B72699C7} - b | -"}));
  EXPECT_EQ(m.Disk->GetVolume(1)->SizeInSectors(), 1000);
}

TEST(GptTable, TableNamesComeFromTheFirstMatchingTypeRow) {
  TMemoryDisk m(100000);
  MakeGpt(m, 128);
  GptEntry(m, 0, 2048, 4095, u"");
  GptEntry(m, 1, 4096, 8191, u"Data");
  GptEntry(m, 2, 8192, 9215, u"", 0x16);  // first byte of the Microsoft reserved GUID
  // Entry 2 has just its first byte right so far. The other bytes of the type are written here,
  // and the range set by GptEntry stays.
  uint8_t* reserved = m.Sector(2) + 2 * 128;
  const uint8_t msr[16] = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                           0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};
  std::memcpy(reserved, msr, 16);
  m.Read();
  // An entry without a name takes the name of its type; one with a name keeps it and adds a short
  // form of the type.
  EXPECT_EQ(m.Disk->GetVolume(0)->VolumeNamePartTable, u"Windows Basic Data Partition");
  EXPECT_EQ(m.Disk->GetVolume(1)->VolumeNamePartTable, u"Data, Windows");
  EXPECT_TRUE(m.Disk->GetVolume(2)->IsMetadataStorage);
  EXPECT_FALSE(m.Disk->GetVolume(0)->IsMetadataStorage);
}

TEST(GptTypes, EveryRowIsAPublishedTypeGuid) {
  ASSERT_EQ(GptPartitionTypes().size(), 48u);
  // The published list comes from the sfdisk tool, so the test needs it installed. Its error
  // output is dropped, and a missing tool shows up as an empty listing.
  FILE* p = popen("sfdisk --label gpt -T 2>/dev/null", "r");
  ASSERT_NE(p, nullptr);
  std::string listing;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) listing.append(buffer, n);
  pclose(p);
  ASSERT_FALSE(listing.empty());
  for (const auto& row : GptPartitionTypes()) {
    std::u16string text = GuidToString(row.Guid);
    // Cuts off the braces, because the tool prints the 36 characters of a GUID without them.
    const std::string guid = WideToUtf8(text.substr(1, 36));
    EXPECT_NE(listing.find(guid), std::string::npos) << WideToUtf8(row.Name);
  }
  EXPECT_EQ(GptPartitionTypes()[10].Guid, GptPartitionTypes()[4].Guid);
  // Rows 4 and 10 share one GUID. The addresses are compared, since equal contents could not show
  // that the lookup returned the first row.
  EXPECT_EQ(FindGptPartitionType(GptPartitionTypes()[10].Guid), &GptPartitionTypes()[4]);
}

// Map entries store their numbers big-endian. strncpy fills each 32-byte text field with zeros,
// and a text of full length would have no terminator, as the field allows.
void AppleEntry(uint8_t* E, uint32_t Blocks, uint32_t Start, uint32_t Count, const char* Name, const char* Type) {
  E[0] = 'P', E[1] = 'M';
  Put32BE(E + 4, Blocks);
  Put32BE(E + 8, Start);
  Put32BE(E + 12, Count);
  std::strncpy(reinterpret_cast<char*>(E + 16), Name, 32);
  std::strncpy(reinterpret_cast<char*>(E + 48), Type, 32);
}

TEST(AppleMap, AHugeBlockCountIsCappedAndTheMapEndsAtTheFirstEntryWithoutSignature) {
  TMemoryDisk m(4096);
  // The count of map entries, repeated in each entry, has its top bit set: a reader must neither
  // follow it nor take it as a negative number. Sector 4 has no signature and ends the map after
  // three entries.
  AppleEntry(m.Sector(1), 0x80000001u, 1, 3, "Apple", "Apple_partition_map");
  AppleEntry(m.Sector(2), 0x80000001u, 64, 1000, "data", "Apple_HFS");
  AppleEntry(m.Sector(3), 0x80000001u, 4000, 500, "past the end", "Apple_HFS");
  const auto lines = Kind(m.Read(), "apple");
  EXPECT_EQ(lines, (std::vector<std::string>{"apple 1 3 - - Apple | -", "apple 64 1000 - - data | -",
                                             "apple 4000 500 - - past the end | -"}));
  EXPECT_TRUE(m.Disk->GetVolume(0)->IsMetadataStorage);
  // Sectors 1..3 and the first sector behind the map, nothing more.
  EXPECT_LT(m.Memory->SectorsRead(), 100);
}

// Writes a label at byte 64 of the first sector with its magic number in both places. All 18 slots
// are filled whatever Count says, so a reader that ignores Count would list too many. The last
// slot ends at 212 + 18 * 16 = 500, within the sector.
void BsdLabel(TMemoryDisk& M, uint16_t Count) {
  uint8_t* s = M.Sector(0);
  Put32(s + 64, 0x82564557);
  Put32(s + 196, 0x82564557);
  Put16(s + 202, Count);
  for (int i = 0; i < 18; ++i) {
    Put32(s + 212 + 16 * i, i == 2 ? 0 : 10);  // the third entry is unused
    Put32(s + 212 + 16 * i + 4, 100 + 20 * i);
  }
}

TEST(BsdLabel, AtMostEighteenEntriesAndNoneForACountOfZero) {
  TMemoryDisk none(2000);
  BsdLabel(none, 0);
  EXPECT_TRUE(Kind(none.Read(), "bsd").empty());
  TMemoryDisk five(2000);
  BsdLabel(five, 5);
  // Slot i starts at 100 + 20 * i. Five slots are counted, and the empty one at 140 drops out,
  // which leaves four.
  EXPECT_EQ(Kind(five.Read(), "bsd"),
            (std::vector<std::string>{"bsd 100 10 - - - | -", "bsd 120 10 - - - | -", "bsd 160 10 - - - | -",
                                      "bsd 180 10 - - - | -"}));
  TMemoryDisk many(2000);
  BsdLabel(many, 30);
  // 30 is capped at 18 slots, less the unused one.
  EXPECT_EQ(Kind(many.Read(), "bsd").size(), 17u);
}

TEST(Partition, TheBootRecordTakesAtMostItsSizeFromLargeSectors) {
  TMemoryDisk m(64, 8192);
  m.MbrEntry(0, 0x83, 8, 16);
  // 7 is odd, so 256 bytes in a row all differ and a copy shifted by a few bytes would not match.
  // The sector is larger than what is compared below.
  for (int i = 0; i < 8192; ++i) m.Sector(8)[i] = uint8_t(i * 7);
  m.Read();
  auto* p = static_cast<TPartition*>(m.Disk->GetVolume(0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p->BootRecord(), m.Sector(8), TPartition::kBootRecordSize), 0);
  EXPECT_EQ(p->SectorSize(), 8192);
}

TEST(Partition, NamesThatBecomePathComponentsAreMadeSafe) {
  // Path separators, colons and control characters become underscores. The names "." and ".."
  // would point to folders, so they become empty, while a longer name that merely starts with dots
  // is kept.
  EXPECT_EQ(SafeVolumeName(u"a/b\\c:d\x01"), u"a_b_c_d_");
  EXPECT_EQ(SafeVolumeName(u"."), u"");
  EXPECT_EQ(SafeVolumeName(u".."), u"");
  EXPECT_EQ(SafeVolumeName(u"...x"), u"...x");
  TMemoryDisk m(1000);
  m.MbrEntry(0, 0x83, 10, 20);
  m.Read();
  const int32_t index = m.Disk->CreateVirtualPartition(100, 50, u"../up:here", fsNone, false);
  auto* p = static_cast<TPartition*>(m.Disk->GetVolume(index));
  EXPECT_EQ(p->VolumeMountPointFileName, u".._up_here");
  // Creating the virtual partition must leave no open behind.
  EXPECT_EQ(m.Disk->OpenCount, 0);
}

// A FAT32 boot sector with serial 0x12345678.
void Fat32Boot(uint8_t* B) {
  // At 100 sectors the volume is far too small to be FAT32 by its cluster count, so the name at
  // offset 82 is what marks it. The serial number is at 67.
  B[0] = 0xEB, B[2] = 0x90;
  Put16(B + 11, 512);
  B[13] = 1;
  Put16(B + 14, 32);
  B[16] = 2;
  Put32(B + 32, 100);
  Put32(B + 36, 1);
  std::memcpy(B + 82, "FAT32   ", 8);
  Put32(B + 67, 0x12345678);
  B[510] = 0x55, B[511] = 0xAA;
}

TEST(Partition, TheOwnersResolverGivesTheMountPointByPlaceOrSerialNumber) {
  TMemoryDisk m(200);
  m.MbrEntry(0, 0x0C, 10, 100);
  Fat32Boot(m.Sector(10));
  // Asked for every partition, the gaps too: by place, and by serial where there is one.
  std::vector<std::pair<int64_t, int64_t>> asked;
  m.Disk->MountPointResolver = [&](TPartition& Partition, int64_t Serial) {
    asked.emplace_back(Partition.FirstSector(), Serial);
    return Partition.FirstSector() == 10 ? std::u16string(u"/media/stick") : std::u16string();
  };
  m.Read();
  // The real partition is asked about first, with its serial, and then the gaps 0..9 and 110..199
  // with serial 0.
  EXPECT_EQ(asked, (std::vector<std::pair<int64_t, int64_t>>{{10, 0x12345678}, {0, 0}, {110, 0}}));
  auto* p = static_cast<TPartition*>(m.Disk->GetVolume(0));
  EXPECT_EQ(p->FileSystem, fsFAT32);
  EXPECT_EQ(p->PartitionSerialNumber, 0x12345678);
  // Only the beginning is compared, as the resolver decides that part and not what may follow it.
  EXPECT_EQ(p->VolumeMountPointFileName.substr(0, 12), u"/media/stick");

  // A volume device has no letter here: its mount is asked for the same way.
  TMemoryDisk volume(200);
  Fat32Boot(volume.Sector(0));
  // Has to be set before Read: the sectors are then taken as one volume of their own kind, and no
  // partition table is expected.
  volume.Disk->IsVolumeFile = true;
  volume.Disk->MountPointResolver = [](TPartition&, int64_t) { return std::u16string(u"/home"); };
  volume.Read();
  ASSERT_EQ(volume.Disk->GetVolumesCount(), 1);
  EXPECT_EQ(volume.Disk->Partitions()[0].Attr, paNTVolume);
  EXPECT_EQ(volume.Disk->GetVolume(0)->VolumeMountPointFileName.substr(0, 5), u"/home");
}

}  // namespace
