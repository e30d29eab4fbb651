// The NTFS reader on damaged input: seeded byte flips over the fixture volumes, and the fuzz
// target run over seeds cut from them. Nothing here checks values; the sanitizers and the bounds
// on every read judge.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "core/base/bytes.h"
#include "core/fs/fs_detect.h"
#include "fuzz/support/ntfs_input.h"
#include "tests/core/fs/ntfs/ntfs_test_util.h"

namespace {

using namespace ntfs_test;

std::vector<uint8_t> ReadPrefix(const std::string& Path, size_t Size) {
  std::ifstream f(Path, std::ios::binary);
  std::vector<uint8_t> out(Size);
  f.read(reinterpret_cast<char*>(out.data()), std::streamsize(Size));
  out.resize(size_t(f.gcount()));
  return out;
}

// Volume bytes worth damaging: the boot sector and the first records of $MFT.
struct TRegion {
  uint64_t Start, Size;
};
std::vector<TRegion> MetadataRegions(const std::string& Volume, uint32_t RecordSize) {
  const std::vector<uint8_t> boot = ReadPrefix(ImagePath(Volume), 512);
  const uint64_t cluster = uint64_t(LoadU16LE(boot.data() + 11)) * boot[13];
  return {{0, 512}, {LoadU64LE(boot.data() + 48) * cluster, 128ull * RecordSize}};
}

TEST(NtfsDamage, SeededByteFlipsStayClean) {
  ASSERT_FALSE(FixtureDir().empty());
  std::mt19937_64 rng(20261226);
  for (const char* volume : {"ntfs512", "ntfs4k", "comp"}) {
    SCOPED_TRACE(volume);
    uint32_t recordSize = 0;
    {
      TNtfsImageStorage clean(ImagePath(volume));
      TNTFS_Grivlet reader(&clean);
      reader.InitVolume();
      ASSERT_TRUE(reader.Mounted());
      recordSize = reader.RecordSize();
    }
    const std::vector<TRegion> regions = MetadataRegions(volume, recordSize);
    const auto lines = ReadManifest(volume);
    for (int round = 0; round < 30; ++round) {
      TNtfsImageStorage storage(ImagePath(volume));
      const int flips = 1 + int(rng() % 12);
      for (int i = 0; i < flips; ++i) {
        // Most flips hit the records; some the boot sector.
        const TRegion& r = regions[rng() % 4 == 0 ? 0 : 1];
        storage.Flips[r.Start + rng() % r.Size] ^= uint8_t(1u << (rng() % 8));
      }
      TNTFS_Grivlet reader(&storage);
      reader.InitVolume();
      for (const TManifestLine& l : lines) {
        THandle h = OpenStream(reader, l);
        if (IsNoHandle(h)) continue;
        const int64_t size = reader.GetFileSize(h);
        const TReadBack r = ReadToEnd(reader, h, 65536, 1 << 20);
        if (size < (1 << 20)) {
          EXPECT_LE(r.Size, size);
        }
        EXPECT_TRUE(reader.CloseFile(h));
      }
      ExerciseNtfsFolders(reader);
      TNTFS_Reader index(&storage);
      index.InitVolume();
      ExerciseNtfsFolders(index);
      GetNtfsVolumeLabel(storage);
    }
  }
}

TEST(NtfsDamage, FuzzTargetOverSeedsFromTheFixtures) {
  ASSERT_FALSE(FixtureDir().empty());
  std::mt19937_64 rng(7);
  // The first 128 KiB hold the boot sector and the whole $MFT of these small volumes.
  for (const char* volume : {"ntfs512", "ntfs4k", "comp"}) {
    const std::vector<uint8_t> seed = ReadPrefix(ImagePath(volume), 128 << 10);
    ASSERT_EQ(seed.size(), size_t(128 << 10));
    RunNtfsFuzzInput(seed.data(), seed.size());
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> input = seed;
      for (int i = 0, n = 1 + int(rng() % 16); i < n; ++i) input[rng() % input.size()] = uint8_t(rng());
      if (rng() % 8 == 0) input.resize(rng() % input.size());
      RunNtfsFuzzInput(input.data(), input.size());
    }
  }
}

}  // namespace
