// The key index under the load of a whole-MFT scan: millions of dense record numbers added,
// then looked up.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <algorithm>
#include <random>
#include <vector>

#include "core/base/fast_index.h"

namespace {

void* Tag(uint64_t n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n)); }

void BM_AddDenseKeys(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    TFastIndex index;
    for (uint32_t k = 0; k < n; ++k) index.Add(k, Tag(k + 1));
    benchmark::DoNotOptimize(index.Get(n / 2));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AddDenseKeys)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

void BM_GetShuffledKeys(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  TFastIndex index;
  std::vector<uint32_t> keys(n);
  for (uint32_t k = 0; k < n; ++k) {
    keys[k] = k;
    index.Add(k, Tag(k + 1));
  }
  std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  for (auto _ : state)
    for (uint32_t k : keys) benchmark::DoNotOptimize(index.Get(k));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_GetShuffledKeys)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
