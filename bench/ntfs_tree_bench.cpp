// The whole-MFT pass that builds the NTFS tree, over a volume of about 100 000 records, against
// a plain read of the same $MFT bytes; and the heap the finished tree holds per record.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "core/fs/ntfs/ntfs_reader.h"
#include "core/platform/device.h"
#include "tests/support/memory_storage.h"

namespace {

constexpr int kFiles = 100000;
constexpr uint32_t kPiece = 1 << 19;

// A volume made by mkntfs with 100 000 empty files in folders of 1000, made through
// libntfs-3g by the fixture builder.
const std::string& Image() {
  static const std::string path = [] {
    const std::string img = bench::ScratchImagePath("rl-ntfs-tree-bench");
    const std::filesystem::path source =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/fixtures/ntfs/ntfs_tree_builder.c";
    const std::string builder = img + ".builder";
    const std::string cmd = "cc -O1 -o '" + builder + "' '" + source.string() + "' -lntfs-3g && truncate -s 1G '" + img +
                            "' && mkntfs -F -f -q '" + img + "' >/dev/null 2>&1 && '" + builder + "' '" + img +
                            "' many " + std::to_string(kFiles);
    const bool ok = std::system(cmd.c_str()) == 0;
    std::filesystem::remove(builder);
    if (!ok) {
      std::fprintf(stderr, "cannot make %s (cc, libntfs-3g and mkntfs are needed)\n", img.c_str());
      std::exit(1);
    }
    bench::ReadOnceUntimed(img);
    return img;
  }();
  return path;
}

double gBytesPerRecord = 0;
int64_t gRecords = 0;

void PlainReadOfTheMft(benchmark::State& state) {
  std::vector<std::pair<int64_t, int64_t>> extents;
  {
    TImageFileStorage st(Image());
    st.Open(true, false, false);
    TNTFS_Reader reader(&st);
    reader.InitVolume();
    for (const TLCN& r : reader.RecoveredMFT.LCN)
      if (r.IsReal()) extents.push_back({r.Cluster * reader.fClusterSize, r.EndSize - r.StartSize});
  }
  bench::PlainReadOfExtents(state, Image(), extents, kPiece, "no $MFT");
}

void MftPassTree(benchmark::State& state) {
  for (auto _ : state) {
    bench::DropCachedPages(state, Image());
    TImageFileStorage st(Image());
    st.Open(true, false, false);
    TNTFS_Grivlet reader(&st);
    reader.InitVolume();
    const size_t before = mallinfo2().uordblks;
    reader.EnableUnerase();
    const size_t after = mallinfo2().uordblks;
    gRecords = reader.FilesTree()->fMax;
    if (gRecords > 0) gBytesPerRecord = double(after - before) / double(gRecords);
    state.counters["records"] = double(gRecords);
  }
}

BENCHMARK(PlainReadOfTheMft)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(MftPassTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove(Image());
  std::printf("tree heap per record: %.0f bytes over %lld records (5 million records: %.0f MiB)\n", gBytesPerRecord,
              static_cast<long long>(gRecords), gBytesPerRecord * 5e6 / (1 << 20));
  benchmark::Shutdown();
  return 0;
}
