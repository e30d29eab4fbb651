// The full signature scan of a large sparse image with address books at far offsets, against a
// plain loop of 1 MiB positioned reads over the same file, in the same run.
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
#include "core/engine/null_reader.h"
#include "core/engine/sector_scan.h"
#include "core/platform/device.h"
#include "tests/support/memory_storage.h"
#include "tests/support/wab_writer.h"

namespace {

constexpr int64_t kImageBytes = int64_t{4} << 30;

std::string Cards(int Count) {
  std::string s;
  for (int i = 0; i < Count; ++i)
    s += "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Person " + std::to_string(i) + "\r\nEMAIL;INTERNET:p" + std::to_string(i) +
         "@example.org\r\nEND:VCARD\r\n";
  return s;
}

std::vector<uint8_t> Wab(int Count) {
  TWabFixtureFile f;
  for (int i = 0; i < Count; ++i) {
    TWabFixtureRecord r;
    r.Properties.push_back(WabText16(0x3001, u"Contact"));
    f.Records.push_back(r);
  }
  return BuildWabFile(f);
}

// Books at far offsets: two of each kind, the last close to the end.
const std::vector<int64_t> kBookOffsets = {int64_t{1} << 30, (int64_t{5} << 29) + 4096, int64_t{3} << 30,
                                           kImageBytes - (int64_t{1} << 20)};
// A run of cards of about 2 MiB that crosses a multiple of the read-ahead window's 81920
// sectors (where its ring wraps), written as one file.
const int64_t kLongRunOffset = int64_t{81920} * 512 * 30 - (int64_t{1} << 20);

const std::string& Image() {
  static const std::string path = [] {
    std::string p = bench::ScratchImagePath("rl-sigsearch-bench");
    if (!MakeSparseFile(p, kImageBytes)) {
      std::fprintf(stderr, "cannot make %s\n", p.c_str());
      std::exit(1);
    }
    const std::string cards = Cards(200);
    const std::vector<uint8_t> wab = Wab(50);
    for (size_t i = 0; i < kBookOffsets.size(); ++i) {
      const bool card = i % 2 == 0;
      WriteFileAt(p, kBookOffsets[i], card ? static_cast<const void*>(cards.data()) : wab.data(),
                  card ? cards.size() : wab.size());
    }
    const std::string run = Cards(18000);
    WriteFileAt(p, kLongRunOffset, run.data(), run.size());
    bench::ReadOnceUntimed(p);
    return p;
  }();
  return path;
}

void PlainPreadLoop(benchmark::State& state) { bench::PlainPreadLoop(state, Image()); }

void FullSignatureScan(benchmark::State& state) {
  int64_t found = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    bench::DropCachedPages(state, Image());
    TImageFileStorage storage(Image());
    storage.Open(true, false, false);
    TUnknowFS reader(&storage);
    TVFS vfs(&reader);
    vfs.fProgressProc = [](int32_t, const char16_t*) { return true; };
    TNTFS_FIND_DATA folder;
    found = 0;
    if (vfs.FileNameToInode(u"\\Recovered files", folder, nullptr, false)) found = vfs.Files().FoundFiles();
    bytes = storage.Size_in_bytes();
  }
  if (found != static_cast<int64_t>(kBookOffsets.size()) + 1) state.SkipWithError("books missed");
  state.counters["found"] = static_cast<double>(found);
  state.SetBytesProcessed(state.iterations() * bytes);
}

BENCHMARK(PlainPreadLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(FullSignatureScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::filesystem::remove(Image());
  const double plain = reporter.rates["PlainPreadLoop/"];
  const double scan = reporter.rates["FullSignatureScan/"];
  std::printf("plain 1 MiB pread loop: %.1f MiB/s\n", plain / (1 << 20));
  std::printf("full signature scan:    %.1f MiB/s\n", scan / (1 << 20));
  if (plain > 0) std::printf("ratio scan/plain:       %.3f\n", scan / plain);
  benchmark::Shutdown();
  return 0;
}
