// Member storages and array descriptions for the layout tests.
#pragma once

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/storage/raid/raid_storage.h"
#include "tests/support/memory_storage.h"

namespace raid_test {

struct TMembers {
  std::vector<std::unique_ptr<TMemoryStorage>> Disks;
  TMemoryStorage& operator[](size_t I) { return *Disks[I]; }
};

// Every sector of member k tells where it is: (k, sector) in its first 16 bytes.
inline TMembers StampedMembers(int32_t N, int64_t Sectors, int32_t SectorSize = 512) {
  TMembers m;
  for (int32_t k = 0; k < N; ++k) {
    auto d = std::make_unique<TMemoryStorage>(SectorSize, Sectors);
    for (int64_t s = 0; s < Sectors; ++s) {
      const uint64_t words[2] = {static_cast<uint64_t>(k), static_cast<uint64_t>(s)};
      std::memcpy(d->Bytes().data() + s * SectorSize, words, sizeof words);
    }
    m.Disks.push_back(std::move(d));
  }
  return m;
}

// Random members whose bytes XOR to zero at every member sector: whatever the parity rotation,
// every row is consistent, so a rebuilt piece must equal the one read directly.
inline TMembers ParityMembers(int32_t N, int64_t Sectors, uint32_t Seed = 7) {
  TMembers m;
  std::mt19937 rng(Seed);
  for (int32_t k = 0; k < N; ++k) m.Disks.push_back(std::make_unique<TMemoryStorage>(512, Sectors));
  const size_t bytes = m[0].Bytes().size();
  for (size_t i = 0; i < bytes; ++i) {
    uint8_t x = 0;
    for (int32_t k = 0; k + 1 < N; ++k) {
      const uint8_t v = static_cast<uint8_t>(rng());
      m[static_cast<size_t>(k)].Bytes()[i] = v;
      x ^= v;
    }
    m[static_cast<size_t>(N - 1)].Bytes()[i] = x;
  }
  return m;
}

inline TRaidInfo Info(RaidType Level, RaidBase Base, TMembers& M, int32_t Stripe, int64_t Size) {
  TRaidInfo r;
  r.Name = u"Array";
  r.Raid = Level;
  r.Base = Base;
  r.disk_count = static_cast<int32_t>(M.Disks.size());
  r.Size_In_Sect = Size;
  r.sector_size = 512;
  r.stripe_size = Stripe;
  for (size_t k = 0; k < M.Disks.size(); ++k) {
    TDiskInfo d;
    d.Storage = M.Disks[k].get();
    d.size = M[k].SizeInSectors();
    d.index = static_cast<uint8_t>(k);
    r.Disk.push_back(d);
  }
  return r;
}

// (member, member sector) stamped into a sector read from the array.
inline std::pair<int64_t, int64_t> Stamp(const uint8_t* Sector) {
  uint64_t words[2];
  std::memcpy(words, Sector, sizeof words);
  return {static_cast<int64_t>(words[0]), static_cast<int64_t>(words[1])};
}

}  // namespace raid_test

namespace raid_test {

// The log lines written while it lives (one at a time: it owns the log callback).
class TLogCapture {
 public:
  TLogCapture() {
    Lines().clear();
    SetLogCallback(&Capture);
  }
  ~TLogCapture() { SetLogCallback(nullptr); }
  bool Has(const std::u16string& Part) const {
    for (const auto& l : Lines())
      if (l.find(Part) != std::u16string::npos) return true;
    return false;
  }
  size_t Count(const std::u16string& Part) const {
    size_t n = 0;
    for (const auto& l : Lines())
      if (l.find(Part) != std::u16string::npos) ++n;
    return n;
  }
  static std::vector<std::u16string>& Lines() {
    static std::vector<std::u16string> lines;
    return lines;
  }

 private:
  static void Capture(const std::u16string& Line, TErrorType) { Lines().push_back(Line); }
};

}  // namespace raid_test
