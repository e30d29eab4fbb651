// Sequential reads of a four-member RAID 5 held in memory, healthy and with one member missing
// (every fourth piece rebuilt by XOR), against plain reads of the same bytes from one storage.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/storage/raid/raid_storage.h"
#include "tests/support/memory_storage.h"

namespace {

constexpr int32_t kMembers = 4;
constexpr int64_t kMemberSectors = 64 * 2048;  // 64 MiB each
constexpr int32_t kRead = 256;                 // sectors per read: 128 KiB

struct TArray {
  std::vector<std::unique_ptr<TMemoryStorage>> Disks;
  std::unique_ptr<TMemoryStorage> Plain;
  TRaidInfo Info;
  TArray() {
    std::mt19937_64 rng(1);
    for (int32_t k = 0; k < kMembers; ++k) {
      Disks.push_back(std::make_unique<TMemoryStorage>(512, kMemberSectors));
      for (auto& b : Disks.back()->Bytes()) b = static_cast<uint8_t>(rng());
    }
    Plain = std::make_unique<TMemoryStorage>(512, (kMembers - 1) * kMemberSectors);
    Info.Name = u"bench";
    Info.Raid = rtRaid5;
    Info.Base = rbLinux;
    Info.disk_count = kMembers;
    Info.Size_In_Sect = (kMembers - 1) * kMemberSectors;
    Info.sector_size = 512;
    Info.stripe_size = 128;
    for (int32_t k = 0; k < kMembers; ++k) {
      TDiskInfo d;
      d.Storage = Disks[static_cast<size_t>(k)].get();
      d.size = kMemberSectors;
      d.index = static_cast<uint8_t>(k);
      Info.Disk.push_back(d);
    }
  }
};

TArray& Array() {
  static TArray a;
  return a;
}

void ReadAll(benchmark::State& State, TStorage& S) {
  std::vector<uint8_t> buf(kRead * 512);
  for (auto _ : State) {
    for (int64_t s = 0; s + kRead <= S.SizeInSectors(); s += kRead)
      if (!S.ReadBlock(s, buf.data(), kRead)) State.SkipWithError("read failed");
    benchmark::DoNotOptimize(buf.data());
  }
  State.SetBytesProcessed(State.iterations() * S.Size_in_bytes());
}

void BM_PlainReads(benchmark::State& State) { ReadAll(State, *Array().Plain); }

void BM_Raid5Healthy(benchmark::State& State) {
  auto raid = TAbstractRaid::CreateAuto(Array().Info);
  ReadAll(State, *raid);
}

void BM_Raid5Degraded(benchmark::State& State) {
  TRaidInfo info = Array().Info;
  info.Disk[1].Storage = nullptr;
  auto raid = TAbstractRaid::CreateAuto(info);
  ReadAll(State, *raid);
}

}  // namespace

BENCHMARK(BM_PlainReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raid5Healthy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raid5Degraded)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
