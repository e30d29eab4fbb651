// The full signature scan of a large sparse image with address books at far offsets, against a
// plain loop of 1 MiB positioned reads over the same file, in the same run. The two alternate for
// a few rounds (RL_BENCH_ROUNDS, 5 unless set) and the median of the rounds' ratios is printed, so
// a busy machine's drift weighs on both sides alike.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <map>
#include <random>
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

// A 25-card export whose cards 2 and 11 carry base64 photos of 50 KB and 2 MB, as phone and
// mail-client exports embed them.
std::string PhotoExport() {
  std::mt19937 random(7);
  auto photo = [&](size_t Bytes) {
    static const char k64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string line = "PHOTO;ENCODING=b;TYPE=JPEG:";
    std::string s;
    for (size_t i = 0; i < Bytes * 4 / 3; ++i) {
      line += k64[random() % 64];
      if (line.size() == 75) {
        s += line + "\r\n";
        line = " ";
      }
    }
    return s + line + "\r\n";
  };
  std::string s;
  for (int i = 1; i <= 25; ++i) {
    s += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person " + std::to_string(i) + "\r\nEMAIL:p" + std::to_string(i) +
         "@example.org\r\n";
    if (i == 2) s += photo(50 * 1024);
    if (i == 11) s += photo(2 * 1024 * 1024);
    s += "END:VCARD\r\n";
  }
  return s;
}

// Books at far offsets: two of each kind, the last close to the end.
const std::vector<int64_t> kBookOffsets = {int64_t{1} << 30, (int64_t{5} << 29) + 4096, int64_t{3} << 30,
                                           kImageBytes - (int64_t{1} << 20)};
// A run of cards of about 2 MiB that crosses a multiple of the read-ahead window's 81920
// sectors (where its ring wraps), written as one file.
const int64_t kLongRunOffset = int64_t{81920} * 512 * 30 - (int64_t{1} << 20);
const int64_t kPhotoExportOffset = int64_t{7} << 28;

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
    const std::string photos = PhotoExport();
    WriteFileAt(p, kPhotoExportOffset, photos.data(), photos.size());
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
  // A scan that cuts the photo export short finds the rest of it as further files.
  if (found < static_cast<int64_t>(kBookOffsets.size()) + 2) state.SkipWithError("books missed");
  state.counters["found"] = static_cast<double>(found);
  state.SetBytesProcessed(state.iterations() * bytes);
}

BENCHMARK(PlainPreadLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(FullSignatureScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* rounds_text = std::getenv("RL_BENCH_ROUNDS");
  const int rounds = std::max(1, rounds_text != nullptr ? std::atoi(rounds_text) : 5);
  std::vector<double> ratios;
  double plain = 0;
  double scan = 0;
  for (int round = 0; round < rounds; ++round) {
    bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    plain = reporter.rates["PlainPreadLoop/"];
    scan = reporter.rates["FullSignatureScan/"];
    if (plain > 0) ratios.push_back(scan / plain);
    std::printf("round %d: plain %.1f MiB/s, scan %.1f MiB/s, ratio %.3f\n", round + 1, plain / (1 << 20),
                scan / (1 << 20), plain > 0 ? scan / plain : 0.0);
  }
  std::filesystem::remove(Image());
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    std::printf("median ratio scan/plain over %zu rounds: %.3f\n", ratios.size(), ratios[ratios.size() / 2]);
  }
  benchmark::Shutdown();
  return 0;
}
