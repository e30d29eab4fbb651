/*
 * Turns mapping pairs into a list of byte ranges with their places on the volume, then answers
 * questions about that list. ParseRunList appends to the caller's list, so a further extent can be
 * added by calling it again with that extent's FirstVcn. The size and lookup functions only read
 * the list, and FindRun relies on it being sorted by StartSize.
 */
#include "core/fs/ntfs/ntfs_runs.h"

#include <algorithm>

namespace {

// Little-endian unsigned value of N bytes (N <= 8).
uint64_t LoadBytes(const uint8_t* P, int N) {
  uint64_t v = 0;
  for (int i = N - 1; i >= 0; --i) v = v << 8 | P[i];
  return v;
}

}  // namespace

bool ParseRunList(const uint8_t* Data, int64_t Count, int64_t FirstVcn, const TRunGeometry& Geo, TrunList& Lcn,
                  bool& Valid) {
  Valid = true;
  if (Data == nullptr || Count <= 0 || Geo.ClusterSize == 0) return false;
  const int64_t cs = Geo.ClusterSize;
  int64_t p = 0;
  int64_t L = 0;
  int64_t D = 0;
  if (FirstVcn < 0 || __builtin_mul_overflow(FirstVcn, cs, &D)) {
    Valid = false;
    return false;
  }
  bool any = false;
  while (p + 1 < Count) {
    const uint8_t h = Data[p];
    const int a = h & 0xF;
    const int b = h >> 4;
    // A run counts only if another byte follows it. In 11 08 20 00 the header gives one byte each
    // to length 8 and offset 32, and the last byte is left as the end mark.
    if (a == 0 || a > 8 || h >= 0x90 || p + a + b + 1 >= Count) break;
    const uint64_t length = LoadBytes(Data + p + 1, a);
    int64_t offset = 0;
    if (b > 0) {
      uint64_t raw = LoadBytes(Data + p + 1 + a, b);
      // Offsets are signed: the single byte F0 becomes -16. With b = 8 the value already fills the
      // word, and a shift by 64 would be undefined.
      if (b < 8 && (raw >> (8 * b - 1) & 1)) raw |= ~uint64_t(0) << (8 * b);
      offset = int64_t(raw);
    }
    int64_t bytes = 0;
    int64_t end = 0;
    if (length == 0 || length > uint64_t(INT64_MAX) || __builtin_mul_overflow(int64_t(length), cs, &bytes) ||
        __builtin_add_overflow(D, bytes, &end)) {
      Valid = false;
      break;
    }
    TLCN run;
    run.StartSize = D;
    run.EndSize = end;
    run.ClusterCount = int64_t(length);
    if (b > 0) {
      int64_t next = 0, last = 0, sector = 0;
      if (__builtin_add_overflow(L, offset, &next) || next < 0 || __builtin_add_overflow(next, run.ClusterCount, &last) ||
          (Geo.TotalClusters > 0 && last > Geo.TotalClusters) ||
          __builtin_mul_overflow(next, int64_t(Geo.SectorsPerCluster), &sector)) {
        // A run outside the volume: what follows cannot be trusted either.
        Valid = false;
        break;
      }
      // Each offset counts from the previous real run, so a sparse run must leave L alone.
      L = next;
      run.Cluster = L;
      run.Sector = sector;
    } else {
      run.Cluster = TLCN::kSparse;
      run.Sector = TLCN::kSparse;
    }
    Lcn.push_back(run);
    any = true;
    D = end;
    p += a + b + 1;
  }
  return any;
}

int64_t RunListCoveredBytes(const TrunList& Lcn) {
  int64_t end = 0;
  // Takes the largest end, not a sum, so a hole in the list counts as covered.
  for (const TLCN& r : Lcn) end = std::max(end, r.EndSize);
  return end;
}

int64_t GetLCNCorrectSize(const TLCNarray& Lcn, int64_t ClusterSize, uint32_t VolumeClusterSize) {
  int64_t u = RunListCoveredBytes(Lcn.LCN);
  int64_t unitBase = VolumeClusterSize;
  if (ClusterSize > 0) {
    // Whole clusters of the list re-counted at the given size.
    int64_t clusters = 0;
    for (const TLCN& r : Lcn.LCN) clusters += r.ClusterCount;
    if (__builtin_mul_overflow(clusters, ClusterSize, &u)) u = INT64_MAX;
    unitBase = ClusterSize;
  }
  int64_t unit = unitBase;
  if ((Lcn.Attributes & kAttrCompressed) && Lcn.Packed_Unit_Size < 32) unit = unitBase << Lcn.Packed_Unit_Size;
  const int64_t diff = u - Lcn.Real_size_attr;
  // With 4096-byte clusters, runs covering 8192 bytes and a real size of 5000 give 5000 (3192
  // spare); a real size of 3000 leaves 5192 spare and gives 8192.
  if (Lcn.Real_size_attr >= 0 && diff >= 0 && diff < unit) return Lcn.Real_size_attr;
  return u;
}

int64_t FindRun(const TrunList& Lcn, int64_t Position, size_t Hint) {
  if (Hint < Lcn.size() && Lcn[Hint].StartSize <= Position) {
    for (size_t i = Hint; i < Lcn.size(); ++i) {
      if (Position < Lcn[i].StartSize) break;
      if (Position < Lcn[i].EndSize) return int64_t(i);
    }
  }
  // Runs are in data order: a binary search over their starts.
  auto it = std::upper_bound(Lcn.begin(), Lcn.end(), Position,
                             [](int64_t pos, const TLCN& r) { return pos < r.StartSize; });
  if (it == Lcn.begin()) return -1;
  --it;
  return Position < it->EndSize ? int64_t(it - Lcn.begin()) : -1;
}
