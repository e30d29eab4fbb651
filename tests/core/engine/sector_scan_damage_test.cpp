// The walk of a volume's existing files on a volume damaged on purpose: folders cross-linked
// into 2^24 paths (mkfs.fat + mtools and a byte patch).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/base/lng.h"
#include "core/engine/sector_scan.h"
#include "core/fs/fat/fat_reader.h"
#include "tests/support/fixture_once.h"
#include "tests/support/memory_storage.h"

namespace {

// Counts the listings the walk asks for, by folder.
class TCountingFat : public TFAT_Unerase {
 public:
  using TFAT_Unerase::TFAT_Unerase;
  THandle FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData, const std::u16string* Path) override {
    ++Listings[Inode.MFT_Reference];
    return TFAT_Unerase::FindFirstEx(Inode, FindData, Path);
  }
  std::map<int64_t, int> Listings;
};

}  // namespace

TEST(SectorScanDamage, CrossLinkedFoldersAreWalkedOnceEach) {
  FillMessageTable();
  const std::string dir = MakeFixtureOnce("hostile_fat", std::string(RL_FIXTURE_DIR) + "/fat/make_hostile_fat.sh");
  ASSERT_FALSE(dir.empty());
  TImageFileStorage storage(dir + "/crosslinked.img");
  storage.Open(true, false, false);
  TCountingFat reader(&storage);
  ASSERT_TRUE(reader.InitVolume());
  reader.SetVolumeParams(0, nullptr);
  reader.EnableUnerase();
  TVFS vfs(&reader);
  vfs.fProgressProc = [](int32_t, const char16_t*) { return true; };
  TNTFS_FIND_DATA folder;
  ASSERT_TRUE(vfs.FileNameToInode(u"\\Recovered files", folder, nullptr, false));
  ASSERT_TRUE(vfs.Scanned);
  // The root, D01..D24 and the E<n> that name the same clusters: 25 folders, each entered once.
  EXPECT_EQ(reader.Listings.size(), 25u);
  EXPECT_EQ(reader.Listings.count(0), 1u);
  for (const auto& [cluster, times] : reader.Listings) EXPECT_EQ(times, 1) << "cluster " << cluster;
  // BOOK.VCF, 24 folders down, was found by the walk, so the scan does not carve it again.
  EXPECT_EQ(vfs.Files().RecoveredFilesFolder()->Child, nullptr);
}
