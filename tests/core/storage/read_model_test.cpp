// Random reads through every read path, with and without the large buffer and the read-ahead
// cache, checked against the bytes the storage really holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/storage/heap_cache.h"
#include "core/storage/storage.h"
#include "tests/support/memory_storage.h"

namespace {

const uint8_t kPattern[] = {'Q', 'R', 'S', 'T'};

class ReadModel {
 public:
  ReadModel(uint32_t Seed, int64_t Sectors) : rng(Seed), st(512, Sectors) {
    st.FillSectorNumbers();
    for (int i = 0; i < 200; ++i) {
      int64_t at = Below(static_cast<int64_t>(st.Bytes().size()) - 4);
      std::memcpy(st.Bytes().data() + at, kPattern, 4);
    }
    st.SetJunkOnFailure(true);
    NewBadSectors();
  }

  // One step of a scan-like reader: mostly forward near a cursor, sometimes a jump or a read
  // anywhere, sometimes a switch of mode.
  void Step() {
    const int64_t sectors = st.SizeInSectors();
    const int op = static_cast<int>(Below(1000));
    if (op < 3) {
      ToggleCache();
    } else if (op < 10) {
      ToggleBuffer();
    } else if (op < 15 && !st.HeapCache() && st.LargeBufferSectors() == 0) {
      NewBadSectors();
    } else if (op < 20) {
      st.SetBuffSizeInSectors(static_cast<uint32_t>(1 + Below(20000)));
    } else if (op < 23) {
      static const int32_t sizes[] = {512, 1024, 4096, 512, 2048};
      st.SetParams(sizes[Below(5)]);
      cursor = 0;
    } else if (op < 60) {
      cursor = Below(sectors + 1);  // a jump, forward or back
      st.HeapCacheNewCurrentSector(cursor);
    } else if (op < 80) {
      CheckFind(Below(sectors + 2) - 1);
    } else {
      // Forward near the cursor, as the scan reads.
      cursor += Below(op < 500 ? 64 : 3000);
      if (cursor >= sectors) cursor = Below(std::max<int64_t>(sectors, 1));
      st.HeapCacheNewCurrentSector(cursor);
      const int64_t sector = op < 950 ? cursor : Below(sectors + 4) - 2;
      switch (op % 4) {
        case 0:
          CheckReadSector(sector, Count());
          break;
        case 1:
          CheckLargeBuffer(sector, Count());
          break;
        case 2:
          CheckReadDataEx(sector * st.SectorSize() + Below(2 * st.SectorSize()) - st.SectorSize() / 2,
                          static_cast<int32_t>(Below(3 * st.SectorSize() + 1)));
          break;
        default:
          CheckReadData(sector, static_cast<uint32_t>(Below(3 * st.SectorSize() + 1)));
          break;
      }
      if (op % 8 == 1) CheckFind(sector);
    }
  }

  std::string Failure() const { return failure; }
  TMemoryStorage& Storage() { return st; }

 private:
  int64_t Below(int64_t N) { return N <= 0 ? 0 : static_cast<int64_t>(rng() % static_cast<uint64_t>(N)); }
  int32_t Count() {
    const int64_t r = Below(100);
    return static_cast<int32_t>(r < 70 ? 1 + Below(8) : r < 95 ? 1 + Below(300) : Below(5000) - 2);
  }
  void Fail(const std::string& What) {
    if (failure.empty()) failure = What;
  }
  void NewBadSectors() {
    badBytes.clear();
    const int64_t bytes = static_cast<int64_t>(st.Bytes().size());
    for (int i = static_cast<int>(Below(60)); i > 0; --i) {
      // Bad in 512-byte units of the memory: whatever the sector size, the sector holding it fails.
      int64_t unit = Below(bytes / 512);
      badBytes.insert(unit);
    }
    RecountBad();
  }
  void RecountBad() {
    st.ClearBadSectors();
    bad.clear();
    for (int64_t unit : badBytes) {
      int64_t s = unit * 512 / st.SectorSize();
      bad.insert(s);
      st.AddBadSector(s);
    }
  }
  void ToggleCache() {
    if (st.HeapCache()) {
      st.EnableHeapCache(false);
    } else {
      st.EnableHeapCache(true);
      st.HeapCacheNewCurrentSector(cursor);
    }
  }
  void ToggleBuffer() { st.SetBufferedRead(!st.BufferedRead()); }

  // The bytes a correct read of [Sector, Sector + Count) returns, and whether it succeeds.
  bool Expected(int64_t Sector, int64_t Count, std::vector<uint8_t>& Out) const {
    const size_t ss = static_cast<size_t>(st.SectorSize());
    Out.assign(static_cast<size_t>(Count) * ss, 0);
    bool ok = true;
    for (int64_t i = 0; i < Count; ++i) {
      if (bad.count(Sector + i)) {
        ok = false;
        continue;
      }
      std::memcpy(Out.data() + static_cast<size_t>(i) * ss, st.Bytes().data() + static_cast<size_t>(Sector + i) * ss, ss);
    }
    return ok;
  }
  std::string Where(const char* Op, int64_t A, int64_t B) const {
    return std::string(Op) + "(" + std::to_string(A) + ", " + std::to_string(B) + ") ss " +
           std::to_string(st.SectorSize()) + (st.HeapCache() ? " cache" : "") + (st.BufferedRead() ? " buffered" : "");
  }

  void CheckReadSector(int64_t Sector, int32_t Count) {
    const size_t ss = static_cast<size_t>(st.SectorSize());
    const size_t n = static_cast<size_t>(std::max(Count, 1));
    std::vector<uint8_t> buf(n * ss, 0xA5);
    const bool ok = st.ReadSector(Sector, buf.data(), Count);
    if (Sector < 0 || Count <= 0 || Sector + Count > st.SizeInSectors()) {
      if (ok || std::any_of(buf.begin(), buf.end(), [](uint8_t b) { return b != 0xA5; }))
        Fail(Where("ReadSector out of range", Sector, Count));
      return;
    }
    std::vector<uint8_t> want;
    const bool wantOk = Expected(Sector, Count, want);
    if (ok != wantOk) Fail(Where("ReadSector result", Sector, Count));
    if (buf != want) Fail(Where("ReadSector bytes", Sector, Count));
  }

  void CheckLargeBuffer(int64_t Sector, int32_t Count) {
    const size_t ss = static_cast<size_t>(st.SectorSize());
    const size_t n = static_cast<size_t>(std::max(Count, 1));
    std::vector<uint8_t> buf(n * ss, 0xA5);
    int32_t t = -7;
    const bool ok = st.ReadWithLargeBuffer1(Sector, buf.data(), Count, t);
    if (Sector < 0 || Count <= 0 || Sector >= st.SizeInSectors()) {
      if (ok || t != 0) Fail(Where("ReadWithLargeBuffer1 out of range", Sector, Count));
      return;
    }
    const int64_t covered = std::min<int64_t>(Count, st.SizeInSectors() - Sector);
    if (t != covered) Fail(Where("ReadWithLargeBuffer1 transfered", Sector, Count));
    std::vector<uint8_t> want;
    const bool wantOk = Expected(Sector, covered, want);
    if (ok != wantOk) Fail(Where("ReadWithLargeBuffer1 result", Sector, Count));
    if (!std::equal(want.begin(), want.end(), buf.begin())) Fail(Where("ReadWithLargeBuffer1 bytes", Sector, Count));
    if (std::any_of(buf.begin() + static_cast<std::ptrdiff_t>(want.size()), buf.end(), [](uint8_t b) { return b != 0xA5; }))
      Fail(Where("ReadWithLargeBuffer1 wrote past the end", Sector, Count));
  }

  // Byte reads: a success gives the true bytes; the result is false exactly when a bad sector is
  // touched; failed reads give true bytes or zeros, never anything else.
  void CheckBytes(const char* Op, int64_t Position, int64_t Size, bool Ok, const std::vector<uint8_t>& Buf) {
    const int64_t ss = st.SectorSize();
    const int64_t first = Position / ss;
    const int64_t last = (Position + Size - 1) / ss;
    std::vector<uint8_t> want;
    const bool wantOk = Expected(first, last - first + 1, want);
    if (Ok != wantOk) Fail(Where(Op, Position, Size));
    const uint8_t* expected = want.data() + (Position - first * ss);
    for (int64_t i = 0; i < Size; ++i) {
      const uint8_t b = Buf[static_cast<size_t>(i)];
      if (b != expected[i] && !(!Ok && (b == 0 || b == 0xA5))) {
        Fail(Where(Op, Position, Size) + " byte " + std::to_string(i));
        return;
      }
    }
    if (std::any_of(Buf.begin() + Size, Buf.end(), [](uint8_t b) { return b != 0xA5; }))
      Fail(Where(Op, Position, Size) + " wrote past its size");
  }

  void CheckReadDataEx(int64_t Position, int32_t Size) {
    std::vector<uint8_t> buf(static_cast<size_t>(Size) + 16, 0xA5);
    const bool ok = st.ReadDataEx(Position, buf.data(), Size);
    if (Position < 0 || Size <= 0 || Position + Size > st.SizeInSectors() * st.SectorSize()) {
      if (ok || std::any_of(buf.begin(), buf.end(), [](uint8_t b) { return b != 0xA5; }))
        Fail(Where("ReadDataEx out of range", Position, Size));
      return;
    }
    CheckBytes("ReadDataEx", Position, Size, ok, buf);
  }

  void CheckReadData(int64_t Sector, uint32_t Size) {
    std::vector<uint8_t> buf(static_cast<size_t>(Size) + 16, 0xA5);
    const bool ok = st.ReadData(Sector, buf.data(), Size);
    const int64_t ss = st.SectorSize();
    const int64_t sectors = (static_cast<int64_t>(Size) + ss - 1) / ss;
    if (Sector < 0 || Size == 0 || Sector + sectors > st.SizeInSectors()) {
      if (ok || std::any_of(buf.begin(), buf.end(), [](uint8_t b) { return b != 0xA5; }))
        Fail(Where("ReadData out of range", Sector, Size));
      return;
    }
    CheckBytes("ReadData", Sector * ss, Size, ok, buf);
  }

  // A hit is the first place of the pattern in the true bytes; a miss is always allowed.
  void CheckFind(int64_t Sector) {
    const int32_t start = static_cast<int32_t>(Below(4096));
    const int32_t stop = static_cast<int32_t>(Below(100) < 50 ? Below(1 << 22) : 1 << 30);
    const int32_t at = st.FindSignature(Sector, start, stop, kPattern, 4);
    if (at == -1) return;
    if (Sector < 0 || Sector >= st.SizeInSectors()) return Fail(Where("FindSignature outside", Sector, at));
    const uint8_t* base = st.Bytes().data() + Sector * st.SectorSize();
    const int64_t limit = std::min<int64_t>(stop, (st.SizeInSectors() - Sector) * st.SectorSize());
    const auto* hit = std::search(base + start, base + limit, kPattern, kPattern + 4);
    if (hit == base + limit || hit - base != at) Fail(Where("FindSignature", Sector, at));
  }

  std::mt19937_64 rng;
  TMemoryStorage st;
  std::set<int64_t> badBytes;
  std::set<int64_t> bad;
  int64_t cursor = 0;
  std::string failure;

 public:
  void AfterSectorSizeChange() { RecountBad(); }
};

TEST(ReadModel, EveryReadPathServesTheStoragesBytes) {
  // RL_READ_MODEL_SEEDS widens the run when looking for a fault; the default stays quick.
  const char* env = std::getenv("RL_READ_MODEL_SEEDS");
  const int seeds = env ? std::max(1, std::atoi(env)) : 3;
  for (int seed = 1; seed <= seeds; ++seed) {
    ReadModel model(static_cast<uint32_t>(seed), 150000 + seed * 1237);
    int32_t lastSize = model.Storage().SectorSize();
    for (int step = 0; step < 4000 && model.Failure().empty(); ++step) {
      model.Step();
      if (model.Storage().SectorSize() != lastSize) {
        lastSize = model.Storage().SectorSize();
        model.AfterSectorSizeChange();
      }
    }
    EXPECT_EQ(model.Failure(), "") << "seed " << seed;
  }
}

}  // namespace
