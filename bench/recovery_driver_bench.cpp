// The recovery driver's whole scan (attach, walk, validation, signature scan with every carved
// book previewed) of a large image holding address books at far offsets, next to `cat` of the
// same file warm in the page cache, in the same run. Two images: one sparse, one filled with
// random bytes (RL_BENCH_GIB GiB each, 2 unless set). Prints each round's throughputs and the
// median ratio driver/cat (goal 0.8 or more), and the process's peak resident memory (goal under
// 64 MiB above what it held before the first scan).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "core/base/lng.h"
#include "core/engine/address_book_preview.h"
#include "core/engine/recovery_core.h"
#include "core/platform/window_hooks.h"
#include "core/platform/codepage.h"
#include "core/platform/device.h"
#include "tests/support/memory_storage.h"
#include "tests/support/wab_writer.h"

namespace {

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
    r.Properties.push_back(WabText16(0x3001, u"Contact " + Utf8ToWide(std::to_string(i))));
    f.Records.push_back(r);
  }
  return BuildWabFile(f);
}

std::vector<int64_t> BookOffsets(int64_t Size) {
  return {Size / 4, Size / 2 + 4096, Size * 3 / 4, Size - (int64_t{1} << 20)};
}

std::string MakeImage(const std::string& Stem, int64_t Size, bool Random) {
  const std::string path = bench::ScratchImagePath(Stem);
  if (!MakeSparseFile(path, Size)) {
    std::fprintf(stderr, "cannot make %s\n", path.c_str());
    std::exit(1);
  }
  if (Random) {
    std::mt19937_64 random(20261227);
    std::vector<uint64_t> block((1 << 20) / 8);
    for (int64_t pos = 0; pos < Size; pos += static_cast<int64_t>(block.size() * 8)) {
      for (uint64_t& v : block) v = random();
      WriteFileAt(path, pos, block.data(), static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size() * 8), Size - pos)));
    }
  }
  const std::string cards = Cards(200);
  const std::vector<uint8_t> wab = Wab(50);
  const auto offsets = BookOffsets(Size);
  for (size_t i = 0; i < offsets.size(); ++i) {
    const bool card = i % 2 == 0;
    WriteFileAt(path, offsets[i], card ? static_cast<const void*>(cards.data()) : wab.data(),
                card ? cards.size() : wab.size());
  }
  return path;
}

double Seconds(const std::function<void()>& Job) {
  const auto start = std::chrono::steady_clock::now();
  Job();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long PeakKiB() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// One whole scan; the number of books found.
int32_t DriverScan(const std::string& Image) {
  TRecoveryCore core;
  core.fSearchMask = u"*.wab;*.vcf;";
  core.OnGetFilePreview = [&](TNTFS_FIND_DATA& F, std::shared_ptr<void>&) {
    return PreviewAddressBook(F, core.DeviceManager(), core.Tags());
  };
  TStorage* s = core.DeviceManager().ConnectImage(Utf8ToWide(Image));
  if (s == nullptr) return -1;
  core.SearchFiles(s);
  return core.FoundFiles().Count();
}

}  // namespace

int main() {
  FillMessageTable();
  const char* gib_text = std::getenv("RL_BENCH_GIB");
  const int64_t size = int64_t{std::max(1, gib_text != nullptr ? std::atoi(gib_text) : 2)} << 30;
  const char* rounds_text = std::getenv("RL_BENCH_ROUNDS");
  const int rounds = std::max(1, rounds_text != nullptr ? std::atoi(rounds_text) : 3);
  const long before = PeakKiB();
  int status = 0;
  for (bool random : {false, true}) {
    const std::string image = MakeImage(random ? "rl-driver-random" : "rl-driver-sparse", size, random);
    const std::string cat = "cat '" + image + "' > /dev/null";
    if (std::system(cat.c_str()) != 0) status = 1;  // warm the page cache
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
      int32_t found = 0;
      const double tCat = Seconds([&] { status |= std::system(cat.c_str()) != 0; });
      const double tScan = Seconds([&] { found = DriverScan(image); });
      if (found < 4) {
        std::printf("%s: only %d books found\n", random ? "random" : "sparse", found);
        status = 1;
      }
      const double mib = static_cast<double>(size) / (1 << 20);
      ratios.push_back(tCat / tScan);
      std::printf("%s round %d: cat %.1f MiB/s, driver %.1f MiB/s, ratio %.3f, books %d\n",
                  random ? "random" : "sparse", round + 1, mib / tCat, mib / tScan, tCat / tScan, found);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s: median ratio driver/cat over %zu rounds: %.3f (goal 0.8)\n", random ? "random" : "sparse",
                ratios.size(), ratios[ratios.size() / 2]);
    std::filesystem::remove(image);
  }
  std::printf("peak resident memory: %.1f MiB above the start (goal under 64 MiB)\n",
              static_cast<double>(PeakKiB() - before) / 1024);
  return status;
}
