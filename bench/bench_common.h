// Pieces every read benchmark shares: a scratch image path, the untimed first pass, dropping the
// image's pages before each timed pass, the plain 1 MiB pread loop the other paths are measured
// against, and a reporter that keeps each benchmark's throughput for the ratios printed at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/device.h"

namespace bench {

// A fresh path for a scratch image in $RL_BENCH_TMP (else the system's temporary folder).
inline std::string ScratchImagePath(const std::string& Stem) {
  const char* dir = std::getenv("RL_BENCH_TMP");
  std::string folder = dir && *dir ? dir : std::filesystem::temp_directory_path().string();
  return folder + "/" + Stem + "-" + std::to_string(::getpid()) + ".img";
}

// One untimed pass: the file system's first look-up of a sparse file's holes costs more than later
// ones, and the first benchmark should not pay for it alone.
inline void ReadOnceUntimed(const std::string& Path) {
  TReadOnlyDevice dev;
  std::vector<uint8_t> buf(1 << 20);
  if (dev.Open(Path))
    for (int64_t pos = 0; pos < dev.Size(); pos += static_cast<int64_t>(buf.size()))
      dev.ReadAt(pos, buf.data(), static_cast<int64_t>(buf.size()));
}

// Each pass starts cold, so no path profits from what another read.
inline void DropCachedPages(benchmark::State& State, const std::string& Path) {
  State.PauseTiming();
  int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  State.ResumeTiming();
}

inline void PlainPreadLoop(benchmark::State& State, const std::string& Path) {
  TReadOnlyDevice dev;
  if (!dev.Open(Path)) {
    State.SkipWithError("open failed");
    return;
  }
  std::vector<uint8_t> buf(1 << 20);
  for (auto _ : State) {
    DropCachedPages(State, Path);
    for (int64_t pos = 0; pos < dev.Size(); pos += static_cast<int64_t>(buf.size())) {
      if (dev.ReadAt(pos, buf.data(), static_cast<int64_t>(buf.size())) <= 0) State.SkipWithError("read failed");
      benchmark::DoNotOptimize(buf.data());
    }
  }
  State.SetBytesProcessed(State.iterations() * dev.Size());
}

// Plain reads of byte ranges (offset, length) of the image, Piece bytes at a time: what a file's
// own reads are measured against.
inline void PlainReadOfExtents(benchmark::State& State, const std::string& Path,
                               const std::vector<std::pair<int64_t, int64_t>>& Extents, int64_t Piece,
                               const char* Missing) {
  TReadOnlyDevice dev;
  if (Extents.empty() || !dev.Open(Path)) {
    State.SkipWithError(Missing);
    return;
  }
  std::vector<uint8_t> buf(static_cast<size_t>(Piece));
  int64_t bytes = 0;
  for (auto _ : State) {
    DropCachedPages(State, Path);
    for (const auto& [at, size] : Extents)
      for (int64_t pos = 0; pos < size; pos += Piece) {
        const int64_t n = std::min<int64_t>(Piece, size - pos);
        if (dev.ReadAt(at + pos, buf.data(), n) != n) State.SkipWithError("read failed");
        benchmark::DoNotOptimize(buf.data());
        bytes += n;
      }
  }
  State.SetBytesProcessed(bytes);
}

// Prints as the console does and keeps each run's throughput under "function/args".
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Reports) override {
    ConsoleReporter::ReportRuns(Reports);
    for (const auto& run : Reports) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates[run.run_name.function_name + "/" + run.run_name.args] = it->second;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace bench
