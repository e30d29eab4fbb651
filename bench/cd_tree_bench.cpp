// Speed of the merged CD tree: a folder of 50 000 entries listed by two sessions merges in
// seconds (each entry finds its match by name, not by a walk of the folder).
#include <benchmark/benchmark.h>

#include <string>

#include "core/fs/cdfs/cd_tree.h"
#include "core/platform/codepage.h"

namespace {

void BM_MergeLargeFolder(benchmark::State& State) {
  const int entries = int(State.range(0));
  std::vector<TNTFS_FIND_DATA> listing(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    SetFindDataName(listing[size_t(i)], Utf8ToWide("entry_" + std::to_string(i) + ".vcf"));
    listing[size_t(i)].Node_Index = uint32_t(1000 + i);
    listing[size_t(i)].FileSize = i;
  }
  for (auto _ : State) {
    TCDFileTree tree;
    TNTFS_FIND_DATA root, folder;
    root.dwFileAttributes = folder.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    SetFindDataName(folder, u"BOOKS");
    tree.fRoot = tree.AddFileToTree(-1, root, -1);
    tree.SetLastFileSystemTrack(2);
    for (int track = 1; track <= 2; ++track) {
      const int32_t f = tree.AddFileToTree(tree.fRoot, folder, track);
      for (const TNTFS_FIND_DATA& fd : listing) tree.AddFileToTree(f, fd, track);
    }
    benchmark::DoNotOptimize(tree.NodeCount());
  }
  State.SetItemsProcessed(State.iterations() * 2 * entries);
}
BENCHMARK(BM_MergeLargeFolder)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
