/*
 * Feeds the partition search hand-made sectors and checks what it makes of them. NtfsBoot and
 * FatBoot build a valid boot sector, the table cases change a few bytes of it, and the static
 * checks of TPartitionRecovery must accept or refuse the result. The search tests write such
 * sectors and file records into a TMemoryStorage, then Search opens it, runs the scan and gathers
 * the reports made through the callback. The last tests nest found ranges in a TPartitionTree and
 * watch, through a recording view, the order in which it shows them.
 */
#include "core/storage/partitions/partition_recovery.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "core/base/numbers.h"
#include "core/platform/codepage.h"
#include "put_bytes.h"
#include "tests/support/memory_storage.h"

namespace {

using TBoot = std::array<uint8_t, 512>;

// An NTFS boot sector: Size sectors, 8 sectors per cluster, $MFT at cluster 4, $MFTMirr at 2.
TBoot NtfsBoot(int64_t Size) {
  // Cluster numbers turn into sectors by the factor at byte 13: $MFT is at 4 * 8 = 32 and the
  // mirror at 2 * 8 = 16, counted from the volume start. The search tests place their file records
  // by these two offsets, so a change here moves them too.
  TBoot b = {};
  b[0] = 0xEB, b[1] = 0x52, b[2] = 0x90;
  std::memcpy(&b[3], "NTFS    ", 8);
  Put16(&b[11], 512);
  b[13] = 8;
  Put32(&b[36], 0x00800080);
  Put64(&b[40], static_cast<uint64_t>(Size));
  Put64(&b[48], 4);
  Put64(&b[56], 2);
  b[510] = 0x55, b[511] = 0xAA;
  return b;
}

// A FAT16 boot sector: 40000 sectors, 4 per cluster, 1 reserved, two FATs of 40, 512 root entries.
TBoot FatBoot() {
  // The root folder follows the reserved sector and both FATs, at 1 + 2 * 40 = 81, and the second
  // FAT starts at 1 + 40 = 41. With 32 sectors of root entries, 39887 data sectors remain, or 9971
  // clusters, which lies in the FAT16 range.
  TBoot b = {};
  b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
  Put16(&b[11], 512);
  b[13] = 4;
  Put16(&b[14], 1);
  b[16] = 2;
  Put16(&b[17], 512);
  Put32(&b[32], 40000);
  Put16(&b[22], 40);
  b[510] = 0x55, b[511] = 0xAA;
  return b;
}

// One change to a valid boot sector and the outcome it must have. Change gets the whole 512-byte
// sector. The fields after Accepted have meaning for accepted cases alone, so refused cases leave
// them at their defaults.
struct TBootCase {
  const char* Name;
  std::function<void(uint8_t*)> Change;
  bool Accepted = false;
  TFileSystem Kind = fsNone;
  int64_t Size = 0, Root = 0, RootMirr = 0;
  int32_t Fat1 = 0, Fat2 = 0;
};

TEST(LostPartitionChecks, NtfsBootSectors) {
  // The cluster byte is read in two ways: 0x80 is a plain count of 128 sectors, while 0xF4 is -12
  // as a signed byte and stands for 2^12 = 4096 sectors. $MFT at cluster 4 therefore lands on
  // sector 512 in one case and 16384 in the other.
  const TBootCase cases[] = {
      {"as written", [](uint8_t*) {}, true, fsNTFS, 20000, 32, 16, 0, 0},
      {"lower-case id", [](uint8_t* b) { std::memcpy(b + 3, "ntfs    ", 8); }, true, fsNTFS, 20000, 32, 16, 0, 0},
      // Clusters above 64 KiB: the byte is a negative power of two.
      {"cluster byte 0xF4", [](uint8_t* b) { b[13] = 0xF4; }, true, fsNTFS, 20000, 4 * 4096, 2 * 4096, 0, 0},
      {"cluster byte 0x80", [](uint8_t* b) { b[13] = 0x80; }, true, fsNTFS, 20000, 4 * 128, 2 * 128, 0, 0},
      {"size 0", [](uint8_t* b) { Put64(b + 40, 0); }, false},
      {"negative size", [](uint8_t* b) { Put64(b + 40, uint64_t{1} << 63); }, false},
      {"largest size", [](uint8_t* b) { Put64(b + 40, std::numeric_limits<int64_t>::max()); }, false},
      {"no clusters", [](uint8_t* b) { b[13] = 0; }, false},
      {"other marker", [](uint8_t* b) { Put32(b + 36, 0x00800000); }, false},
      {"other id", [](uint8_t* b) { std::memcpy(b + 3, "MSDOS5.0", 8); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBoot b = NtfsBoot(20000);
    c.Change(b.data());
    TPartitionRec r;
    ASSERT_EQ(TPartitionRecovery::CheckNtfsBootSector(b.data(), r), c.Accepted);
    // After a refusal the contents of r are not part of the contract, so they are not looked at.
    if (!c.Accepted) continue;
    EXPECT_EQ(r.fs, c.Kind);
    EXPECT_EQ(r.VolumeSize, c.Size);
    EXPECT_EQ(r.VolumeRoot, c.Root);
    EXPECT_EQ(r.VolumeRootMirr, c.RootMirr);
  }
}

TEST(LostPartitionChecks, FatBootSectors) {
  // A small volume keeps its total in the 16-bit field at 19 and leaves the 32-bit one at zero.
  // With two FATs of 3 sectors the root is at 1 + 6 = 7, and about 990 clusters remain, few enough
  // for FAT12.
  auto fat12 = [](uint8_t* b) {
    Put32(b + 32, 0);
    Put16(b + 19, 4000);
    Put16(b + 22, 3);
  };
  // FAT32 has no fixed root area: the root entry count and the 16-bit FAT size are zero, the FAT
  // size moves to offset 36 and the root cluster to 44. Clusters are numbered from 2, so cluster 3
  // is one sector behind the data start 32 + 2 * 600 = 1232.
  auto fat32 = [](uint8_t* b) {
    b[13] = 1;
    Put16(b + 14, 32);
    Put16(b + 17, 0);
    Put16(b + 22, 0);
    Put32(b + 36, 600);
    Put32(b + 32, 81920);
    Put32(b + 44, 3);
  };
  const TBootCase cases[] = {
      {"FAT16", [](uint8_t*) {}, true, fsFAT16, 40000, 81, 81, 1, 41},
      {"FAT12", fat12, true, fsFAT12, 4000, 7, 7, 1, 4},
      // The root folder in cluster 3, behind the two FATs.
      {"FAT32", fat32, true, fsFAT32, 81920, 32 + 1200 + 1, 32 + 1200 + 1, 32, 632},
      {"near jump", [](uint8_t* b) { b[0] = 0xE9, b[2] = 0; }, true, fsFAT16, 40000, 81, 81, 1, 41},
      {"no jump", [](uint8_t* b) { b[0] = 0; }, false},
      {"no total", [](uint8_t* b) { Put32(b + 32, 0); }, false},
      {"no FAT size", [](uint8_t* b) { Put16(b + 22, 0); }, false},
      {"no FATs", [](uint8_t* b) { b[16] = 0; }, false},
      {"3 sectors per cluster", [](uint8_t* b) { b[13] = 3; }, false},
      {"no sectors per cluster", [](uint8_t* b) { b[13] = 0; }, false},
      {"sector of 768 bytes", [](uint8_t* b) { Put16(b + 11, 768); }, false},
      {"sector of 0 bytes", [](uint8_t* b) { Put16(b + 11, 0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBoot b = FatBoot();
    c.Change(b.data());
    TPartitionRec r;
    ASSERT_EQ(TPartitionRecovery::CheckFatBootSector(b.data(), r), c.Accepted);
    if (!c.Accepted) continue;
    EXPECT_EQ(r.fs, c.Kind);
    EXPECT_EQ(r.VolumeSize, c.Size);
    EXPECT_EQ(r.VolumeRoot, c.Root);
    EXPECT_EQ(r.VolumeRootMirr, c.RootMirr);
    EXPECT_EQ(r.FAT1, c.Fat1);
    EXPECT_EQ(r.FAT2, c.Fat2);
  }
}

TEST(LostPartitionChecks, FatSignaturesTakeAnyMediaByte) {
  // The kind already stored in the record decides how many bytes must match. FAT12 needs three, so
  // the zero fourth byte of disk12 is fine there but fails as FAT16. FAT32 entries have 0x0F in
  // their top byte, which disk16 lacks.
  TPartitionRec fat12, fat16, fat32;
  fat12.fs = fsFAT12, fat16.fs = fsFAT16, fat32.fs = fsFAT32;
  const uint8_t floppy12[] = {0xF0, 0xFF, 0xFF, 0, 0, 0, 0, 0};
  const uint8_t disk12[] = {0xF8, 0xFF, 0xFF, 0, 0, 0, 0, 0};  // a FAT12 partition of a hard disk
  const uint8_t disk16[] = {0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  const uint8_t disk32[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
  const uint8_t none[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(TPartitionRecovery::CheckFatSignature(floppy12, fat12));
  EXPECT_TRUE(TPartitionRecovery::CheckFatSignature(disk12, fat12));
  EXPECT_TRUE(TPartitionRecovery::CheckFatSignature(disk16, fat16));
  EXPECT_FALSE(TPartitionRecovery::CheckFatSignature(disk12, fat16));
  EXPECT_TRUE(TPartitionRecovery::CheckFatSignature(disk32, fat32));
  EXPECT_FALSE(TPartitionRecovery::CheckFatSignature(disk16, fat32));
  EXPECT_FALSE(TPartitionRecovery::CheckFatSignature(none, fat12));
}

// The part of a report that the search tests compare; the callback's two remaining arguments are
// dropped.
struct TFound {
  int64_t Start, Size;
  TFileSystem Kind;
};

// Runs the search over the bytes of M and answers what it reported.
std::vector<TFound> Search(TMemoryStorage& M) {
  // The callback writes into this vector by reference, so it is declared before the search object
  // and outlives it. The callback has to be set before the scan starts, and the storage stays open
  // for as long as the scan runs.
  std::vector<TFound> found;
  TPartitionRecovery search(&M);
  search.SetCustomAddPartitionToIndex(
      [&](int64_t Start, int64_t Size, TFileSystem Kind, int32_t, uint16_t) { found.push_back({Start, Size, Kind}); });
  M.Open(true, false, false);
  search.ImideatlyScan();
  M.Close(false);
  return found;
}

// Writes Length bytes at the start of a sector and leaves the rest of that sector alone. Sector is
// scaled by the storage's own sector size, so the same call works for 512 and 4096 bytes. There is
// no bounds check: the sector must exist.
void PutSector(TMemoryStorage& M, int64_t Sector, const void* Data, size_t Length) {
  std::memcpy(M.Bytes().data() + Sector * M.SectorSize(), Data, Length);
}

TEST(LostPartitionSearch, AnNtfsWhoseMftIsFoundBothAheadAndBehindIsNotReported) {
  // A 40-sector NTFS at 63: its $MFT (63 + 32) and mirror (63 + 16) are there, and read as a
  // backup boot sector the records would be 40 sectors earlier (55 and 39).
  for (const bool alsoBehind : {false, true}) {
    SCOPED_TRACE(alsoBehind ? "both" : "ahead only");
    TMemoryStorage m(512, 4096);
    const TBoot boot = NtfsBoot(40);
    PutSector(m, 63, boot.data(), boot.size());
    // The five leading bytes are enough for the search to take a sector as a file record, so no
    // full record is built.
    for (int64_t s : {95, 79}) PutSector(m, s, "FILE0", 5);
    if (alsoBehind)
      for (int64_t s : {55, 39}) PutSector(m, s, "FILE0", 5);
    const auto found = Search(m);
    if (alsoBehind) {
      // The sector at 63 could be the start of a volume or the backup at the end of one starting
      // at 23. With records found for both readings the search cannot choose, and it must report
      // neither.
      EXPECT_TRUE(found.empty());
    } else {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].Start, 63);
      // The boot sector states 40 sectors, and the backup boot sector behind them belongs to the
      // partition as well, which makes 41.
      EXPECT_EQ(found[0].Size, 41);
      EXPECT_EQ(found[0].Kind, fsNTFS);
    }
  }
}

TEST(LostPartitionSearch, TheFirstPartitionIsLookedForAtOneMebibyte) {
  for (const int32_t sectorSize : {512, 4096}) {
    SCOPED_TRACE(sectorSize);
    // One mebibyte is sector 2048 with 512-byte sectors and sector 256 with 4096-byte ones. A
    // search with a fixed sector number would miss one of the two.
    const int64_t start = (1 << 20) / sectorSize;
    TMemoryStorage m(sectorSize, 8192);
    TBoot boot = NtfsBoot(1000);
    Put16(&boot[11], static_cast<uint16_t>(sectorSize));
    PutSector(m, start, boot.data(), boot.size());
    for (int64_t s : {start + 32, start + 16}) PutSector(m, s, "FILE0", 5);
    const auto found = Search(m);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Start, start);
  }
}

TEST(LostPartitionSearch, TheLastNtfsIsFoundBackwardByItsBackupBootSector) {
  // No boot sector at 63 or 2048; the disk's last sector is the backup of a 1000-sector NTFS.
  TMemoryStorage m(512, 20000);
  // The backup sits right behind the sectors it describes, so the volume starts at 19999 - 1000 =
  // 18999. Nothing is written at 18999 itself: the file records at 19031 and 19015 are what
  // confirm the start.
  const int64_t start = 20000 - 1 - 1000;
  const TBoot boot = NtfsBoot(1000);
  PutSector(m, 19999, boot.data(), boot.size());
  for (int64_t s : {start + 32, start + 16}) PutSector(m, s, "FILE0", 5);
  const auto found = Search(m);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Start, start);
  EXPECT_EQ(found[0].Size, 1001);
}

TEST(LostPartitionSearch, ReportsOfOneRangeMergeAndDisagreeingKindsBecomeNone) {
  TMemoryStorage m(512, 100);
  TPartitionRecovery search(&m);
  int reported = 0;
  search.SetCustomAddPartitionToIndex([&](int64_t, int64_t, TFileSystem, int32_t, uint16_t) { ++reported; });
  // Start and size together identify a partition. The second report has the same range, so it adds
  // its backup sector and its verified state to the first without a new callback. The third is one
  // sector longer and becomes an entry of its own.
  search.AddFoundPartition({100, 50, 100, -1, false, fsFAT16});
  search.AddFoundPartition({100, 50, -1, 106, true, fsFAT32});
  search.AddFoundPartition({100, 51, 100, -1, true, fsFAT16});
  EXPECT_EQ(reported, 2);
  ASSERT_EQ(search.PartList().size(), 2u);
  const TFoundPartition& p = search.PartList()[0];
  EXPECT_EQ(p.PrimaryBootSector, 100);
  EXPECT_EQ(p.BackupBootSector, 106);
  EXPECT_TRUE(p.Verified);
  // FAT16 and FAT32 were both claimed for this range, and neither report wins over the other.
  EXPECT_EQ(p.FileSystem, fsNone);
}

TEST(PartitionTree, EachElementSitsUnderTheSmallestThatHoldsIt) {
  TPartitionTree tree;
  tree.AddElement(0, 1000, fsNTFS, 0, 512);
  tree.AddElement(100, 200, fsFAT32, 1, 512);
  tree.AddElement(150, 50, fsFAT16, 2, 512);
  tree.AddElement(2000, 100, fsNTFS, 3, 512);
  tree.AddElement(100, 200, fsFAT32, 4, 512);  // again: counted, not added
  // Without a view the nesting is built on request, so this comes before the roots are asked for.
  // Sectors 150..199 fit in both 0..999 and 100..299 and must go under the smaller one.
  tree.MakeTree();
  ASSERT_EQ(tree.Count(), 4);
  ASSERT_EQ(tree.GetRootCount(), 2);
  EXPECT_EQ(tree.GetRootElement(1).StartSector, 2000);
  const TTreeOfPartition* root = tree.pStartOfTree();
  ASSERT_TRUE(root && root->pChild && root->pChild->pChild);
  EXPECT_EQ(root->pChild->pItem->StartSector, 100);
  EXPECT_EQ(root->pChild->pItem->Count, 2);
  EXPECT_EQ(root->pChild->pNext, nullptr);
  EXPECT_EQ(root->pChild->pChild->pItem->StartSector, 150);
  // An index behind the last root gives an empty element, so callers can recognise the end by a
  // total of zero.
  EXPECT_EQ(tree.GetRootElement(2).SectorsTotal, 0);
}

// A view that writes down what it is given: "depth text image" per item.
class TRecordingView : public TTreeView {
 public:
  // The three lists go together: item handles are positions in fDepth, so clearing just one would
  // give new items the depths of old ones.
  void Clear() override { Lines.clear(), Starts.clear(), fDepth.clear(); }
  TItem AddChild(TItem Parent, const std::u16string& Text, int32_t ImageIndex, int32_t SelectedIndex,
                 const void* Data) override {
    // A handle is the item's position counted from 1, which keeps zero free for "no parent". The
    // first root gets handle 1; its child passes 1 back, reads fDepth[0] = 0 and gets depth 1.
    const int depth = Parent ? fDepth[size_t(Parent) - 1] + 1 : 0;
    fDepth.push_back(depth);
    Lines.push_back(std::to_string(depth) + " " + WideToUtf8(Text) + " " + std::to_string(ImageIndex) +
                    std::to_string(SelectedIndex));
    // Data has to point to a TElementInfo. The start is copied out at once, so the view holds no
    // pointer into the tree.
    Starts.push_back(static_cast<const TElementInfo*>(Data)->StartSector);
    return TItem(fDepth.size());
  }
  std::vector<std::string> Lines;
  std::vector<int64_t> Starts;

 private:
  std::vector<int> fDepth;
};

TEST(PartitionTree, ASetViewShowsTheTreeDepthFirstAsElementsArrive) {
  TPartitionTree tree;
  TRecordingView view;
  tree.SetTree(&view);
  tree.AddElement(0, 4096, fsNTFS, 0, 512);
  tree.AddElement(100, 200, fsFAT32, 1, 512);
  tree.AddElement(150, 50, fsFAT16, 2, 512);
  // Unlike a range behind the root, this one lies inside 0..4095, so it is shown at depth 1, after
  // the whole branch of sector 100.
  tree.AddElement(2000, 100, fsNTFS, 3, 512);
  // The expected text uses the same name and size functions as the product. The comparison is
  // therefore about order, depth and images, where the top row has image 0 and nested rows have 1,
  // and not about wording.
  auto row = [](int Depth, TFileSystem Kind, int64_t Sectors, const char* Images) {
    return std::to_string(Depth) + " " + WideToUtf8(FileSystemName(Kind)) + " partition " +
           WideToUtf8(SizeToStr(Sectors * 512)) + " " + Images;
  };
  const std::vector<std::string> want = {row(0, fsNTFS, 4096, "00"), row(1, fsFAT32, 200, "11"),
                                         row(2, fsFAT16, 50, "11"), row(1, fsNTFS, 100, "11")};
  EXPECT_EQ(view.Lines, want);
  EXPECT_EQ(view.Starts, (std::vector<int64_t>{0, 100, 150, 2000}));
  tree.Clear();
  EXPECT_TRUE(view.Lines.empty());
}

}  // namespace
