// The FAT on-disk layer against volumes made by mkfs.fat and mtools, with The Sleuth Kit's
// listing as the oracle.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/fs/fat/fat_file.h"
#include "core/fs/fat/fat_folder.h"
#include "core/fs/fat/fat_volume.h"
#include "core/platform/codepage.h"
#include "tests/core/fs/fat/fat_test_util.h"

using namespace fat_test;

namespace {

// Mounts each fixture volume straight from its image file and compares what the FAT layer finds
// with records made beside it. The parameter is the base name shared by the image, the oracle's
// listing and the manifest; set-up opens and mounts the image, and the tests then walk the whole
// volume. They check the listing, the size and hash of each file, and the kind and geometry that
// the name promises. The source is declared before the volume that reads through it, so it is
// destroyed later.
class FatFixture : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FixtureDir().empty()) << "the fixture script failed";
    base = FixtureDir() + "/" + GetParam();
    source = std::make_unique<TFatFileSource>(base + ".img");
    ASSERT_TRUE(source->IsOpen());
    ASSERT_TRUE(volume.Mount(source.get()));
  }
  std::string base;
  std::unique_ptr<TFatFileSource> source;
  TFatVolume volume;
};

TEST_P(FatFixture, ListingEqualsTheOracle) {
  std::vector<TListed> ours;
  for (const TWalked& w : WalkVolume(volume)) ours.push_back(w.Listed);
  std::sort(ours.begin(), ours.end());
  std::vector<TListed> fls = ReadFls(base + ".fls");
  // Without this, two empty listings would count as equal.
  ASSERT_FALSE(fls.empty());
  std::string a, b;
  for (auto& l : ours) a += ToString(l) + "\n";
  for (auto& l : fls) b += ToString(l) + "\n";
  EXPECT_EQ(a, b);
}

TEST_P(FatFixture, FilesReadBackEqualToTheOriginals) {
  std::vector<TWalked> all = WalkVolume(volume);
  int checked = 0;
  for (const TManifestLine& m : ReadManifest(base + ".manifest")) {
    if (m.State == "reused") continue;
    auto it = std::find_if(all.begin(), all.end(), [&](const TWalked& w) {
      // The state has to match too, so a deleted file cannot stand in for a live one with the same
      // path.
      return !w.Listed.Folder && SamePath(w.Listed.Path, m.Path) &&
             w.Listed.Deleted == (m.State == "deleted");
    });
    ASSERT_NE(it, all.end()) << m.Path;
    EXPECT_EQ(uint64_t(it->Entry.FileSize), m.Size) << m.Path;
    EXPECT_EQ(Sha256Hex(ReadFatFile(volume, it->Entry)), m.Sha256) << m.Path;
    ++checked;
  }
  // Guards against a manifest that yields next to nothing to check.
  EXPECT_GE(checked, 10);
}

TEST_P(FatFixture, KindAndGeometryAsTheToolsMadeThem) {
  std::string name = GetParam();
  TFileSystem want = name.rfind("fat12", 0) == 0 ? fsFAT12 : name.rfind("fat16", 0) == 0 ? fsFAT16 : fsFAT32;
  EXPECT_EQ(volume.Kind(), want);
  uint32_t bps = name.find("4096") != std::string::npos ? 4096 : 512;
  EXPECT_EQ(volume.BytesPerSector(), bps);
  // The fixtures have one sector per cluster, so both sizes are equal.
  EXPECT_EQ(volume.ClusterSize(), bps);
  // Sectors of the boot record and the FATs are never free; the last data cluster is.
  EXPECT_EQ(volume.SectorStatus(0), ssUsed);
  EXPECT_EQ(volume.SectorStatus(int64_t(volume.Geometry().FirstDataSector) - 1), ssUsed);
  EXPECT_EQ(volume.SectorStatus(int64_t(volume.Geometry().TotSec) - 1), ssFree);
}

// The parameter becomes part of the test name, so fixture names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Volumes, FatFixture, ::testing::ValuesIn(FixtureNames()),
                         [](const auto& info) { return info.param; });

TEST(FatFixtureLarge, AFolderOfThousandsOfEntriesIsListedWhole) {
  ASSERT_FALSE(FixtureDir().empty());
  TFatFileSource src(FixtureDir() + "/fat16_512.img");
  TFatVolume v;
  ASSERT_TRUE(v.Mount(&src));
  std::vector<TWalked> all = WalkVolume(v);
  size_t many = std::count_if(all.begin(), all.end(), [](const TWalked& w) { return w.Listed.Path.rfind("many/", 0) == 0; });
  // 3000 entries of 32 bytes span far more than 100 clusters of 512 bytes.
  EXPECT_EQ(many, 3000u);
}

}  // namespace
