// Speed of the FAT layer on a large FAT32 volume: the lost-folder search and sector status.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/fs/fat/fat_lost.h"
#include "core/fs/fat/fat_volume.h"

namespace {

// A FAT32 volume of 2^24 clusters of 4 KiB (64 GiB) whose FAT is all free; one cluster far up
// holds a folder's first entries.
class TLargeFat32 : public TFatSource {
 public:
  static constexpr uint64_t kClusters = uint64_t(1) << 24;
  static constexpr uint64_t kFolder = 5 + 0x10000 * 200;
  TLargeFat32() {
    std::memset(fBoot, 0, sizeof fBoot);
    auto put16 = [&](size_t o, uint32_t v) { fBoot[o] = uint8_t(v); fBoot[o + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t o, uint32_t v) { put16(o, v); put16(o + 2, v >> 16); };
    put16(11, 512);
    fBoot[13] = 8;
    put16(14, 32);
    fBoot[16] = 1;
    fatSectors = (kClusters + 2) * 4 / 512 + 1;
    put32(36, uint32_t(fatSectors));
    put32(32, uint32_t(32 + fatSectors + kClusters * 8));
    put32(44, 2);
    std::memcpy(fBoot + 82, "FAT32   ", 8);
  }
  bool Read(uint64_t Offset, void* Buffer, size_t Size) override {
    std::memset(Buffer, 0, Size);
    if (Offset < 512) std::memcpy(Buffer, fBoot + Offset, std::min<size_t>(Size, 512 - Offset));
    uint64_t folder = (32 + fatSectors + (kFolder - 2) * 8) * 512;
    if (Offset <= folder && folder + 64 <= Offset + Size) {
      auto* b = static_cast<uint8_t*>(Buffer) + (folder - Offset);
      b[0] = '.';
      b[32] = '.';
      b[33] = '.';
    }
    return true;
  }
  uint64_t Size() const override { return (32 + fatSectors + kClusters * 8) * 512; }

 private:
  uint8_t fBoot[512];
  uint64_t fatSectors = 0;
};

TLargeFat32& Source() {
  static TLargeFat32 s;
  return s;
}

TFatVolume& Volume() {
  static TFatVolume v;
  static bool mounted = v.Mount(&Source());
  (void)mounted;
  return v;
}

void BM_LostFolderSearch(benchmark::State& State) {
  TFatVolume& v = Volume();
  for (auto _ : State) benchmark::DoNotOptimize(FatFindLostFolder(v, 5, 512));
}
BENCHMARK(BM_LostFolderSearch);

void BM_SectorStatus(benchmark::State& State) {
  TFatVolume& v = Volume();
  int64_t s = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(v.SectorStatus(s));
    s = (s + 7919) % int64_t(TLargeFat32::kClusters * 8);
  }
}
BENCHMARK(BM_SectorStatus);

}  // namespace

BENCHMARK_MAIN();
