// Sector-by-sector reading of a large sparse image through the read-ahead cache, the way the
// signature scan reads, against a plain loop of 1 MiB positioned reads over the same file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "core/platform/device.h"
#include "core/storage/storage.h"
#include "tests/support/memory_storage.h"

namespace {

constexpr int64_t kImageBytes = int64_t{8} << 30;

const std::string& Image() {
  static const std::string path = [] {
    std::string p = bench::ScratchImagePath("rl-scan-bench");
    if (!MakeSparseFile(p, kImageBytes)) {
      std::fprintf(stderr, "cannot make %s\n", p.c_str());
      std::exit(1);
    }
    bench::ReadOnceUntimed(p);
    return p;
  }();
  return path;
}

void PlainPreadLoop(benchmark::State& state) { bench::PlainPreadLoop(state, Image()); }

// The scan's reads: the cache is told the position, then range(0) sectors are read through it
// (1: one sector at a time; 128: the 64 KiB chunks of the sector scan).
void CachedSectorScan(benchmark::State& state) {
  TImageFileStorage st(Image());
  if (!st.Open(true, false, false)) {
    state.SkipWithError("open failed");
    return;
  }
  const int32_t per = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> chunk(static_cast<size_t>(st.SectorSize()) * static_cast<size_t>(per));
  for (auto _ : state) {
    bench::DropCachedPages(state, Image());
    st.EnableHeapCache(true);
    for (int64_t s = 0; s < st.SizeInSectors(); s += per) {
      st.HeapCacheNewCurrentSector(s);
      int32_t t = 0;
      if (!st.ReadWithLargeBuffer1(s, chunk.data(), per, t)) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(chunk.data());
    }
    st.EnableHeapCache(false);
  }
  state.SetBytesProcessed(state.iterations() * st.Size_in_bytes());
  st.Close(false);
}

BENCHMARK(PlainPreadLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CachedSectorScan)->Arg(1)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::filesystem::remove(Image());
  const double plain = reporter.rates["PlainPreadLoop/"];
  std::printf("plain 1 MiB pread loop:            %8.1f MiB/s\n", plain / (1 << 20));
  for (const char* arg : {"1", "128"}) {
    const double cached = reporter.rates[std::string("CachedSectorScan/") + arg];
    std::printf("cached scan, %3s sector(s) a read: %8.1f MiB/s", arg, cached / (1 << 20));
    if (plain > 0) std::printf("   ratio to plain %.3f", cached / plain);
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
