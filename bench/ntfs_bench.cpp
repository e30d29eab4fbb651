// Reading a 1 GB file through the NTFS reader's file handle, against a plain loop of 1 MiB
// positioned reads over the same bytes of the image (the file's runs, in order).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "core/fs/ntfs/ntfs_reader.h"
#include "core/platform/device.h"
#include "tests/support/memory_storage.h"

namespace {

constexpr int64_t kFileBytes = int64_t{1} << 30;
constexpr int64_t kImageBytes = kFileBytes + (int64_t{256} << 20);
constexpr uint32_t kPiece = 1 << 20;

// The record of the one file put on the volume: the first one after the system files.
constexpr int64_t kFileRecord = 64;

// A volume made by mkntfs holding one 1 GB file written by ntfscp.
const std::string& Image() {
  static const std::string path = [] {
    const std::string img = bench::ScratchImagePath("rl-ntfs-bench");
    const std::string src = img + ".src";
    {
      std::ofstream f(src, std::ios::binary);
      std::mt19937_64 rng(1);
      std::vector<uint64_t> block(1 << 17);
      for (int64_t done = 0; done < kFileBytes; done += int64_t(block.size() * 8)) {
        for (uint64_t& v : block) v = rng();
        f.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
      }
    }
    const std::string cmd = "truncate -s " + std::to_string(kImageBytes) + " '" + img + "' && mkntfs -F -f -q '" + img +
                            "' >/dev/null 2>&1 && ntfscp '" + img + "' '" + src + "' big.bin >/dev/null 2>&1";
    const bool ok = std::system(cmd.c_str()) == 0;
    std::filesystem::remove(src);
    if (!ok) {
      std::fprintf(stderr, "cannot make %s (mkntfs and ntfscp are needed)\n", img.c_str());
      std::exit(1);
    }
    bench::ReadOnceUntimed(img);
    return img;
  }();
  return path;
}

// The file's runs as byte ranges of the image.
std::vector<std::pair<int64_t, int64_t>> FileExtents() {
  TImageFileStorage st(Image());
  st.Open(true, false, false);
  TNTFS_Reader reader(&st);
  reader.InitVolume();
  std::vector<std::pair<int64_t, int64_t>> out;
  THandle h = reader.ResetFileInode(-1, kFileRecord);
  if (TNTFSfile* f = reader.FileOf(h))
    for (const TLCN& r : f->Lcn.LCN)
      if (r.IsReal()) out.push_back({r.Cluster * reader.fClusterSize, r.EndSize - r.StartSize});
  reader.CloseFile(h);
  return out;
}

void PlainPreadOfTheFile(benchmark::State& state) {
  bench::PlainReadOfExtents(state, Image(), FileExtents(), kPiece, "no file");
}

void NtfsFileRead(benchmark::State& state) {
  TImageFileStorage st(Image());
  st.Open(true, false, false);
  TNTFS_Reader reader(&st);
  reader.InitVolume();
  std::vector<uint8_t> buf(kPiece);
  int64_t bytes = 0;
  for (auto _ : state) {
    bench::DropCachedPages(state, Image());
    THandle h = reader.ResetFileInode(-1, kFileRecord);
    if (IsNoHandle(h)) {
      state.SkipWithError("open failed");
      break;
    }
    for (int64_t n; (n = reader.BlockRead(h, buf.data(), kPiece)) > 0;) {
      benchmark::DoNotOptimize(buf.data());
      bytes += n;
    }
    reader.CloseFile(h);
  }
  state.SetBytesProcessed(bytes);
}

BENCHMARK(PlainPreadOfTheFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(NtfsFileRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::filesystem::remove(Image());
  const double plain = reporter.rates["PlainPreadOfTheFile/"];
  const double ntfs = reporter.rates["NtfsFileRead/"];
  std::printf("plain 1 MiB pread of the file's runs: %8.1f MiB/s\n", plain / (1 << 20));
  std::printf("NTFS file handle, 1 MiB reads:        %8.1f MiB/s", ntfs / (1 << 20));
  if (plain > 0) std::printf("   ratio to plain %.3f (goal 0.8 or more)", ntfs / plain);
  std::printf("\n");
  benchmark::Shutdown();
  return 0;
}
