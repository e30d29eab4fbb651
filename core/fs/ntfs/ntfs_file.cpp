// Reading an open attribute: resident values, runs with holes, and compressed units.
#include "core/fs/ntfs/ntfs_file.h"

#include <algorithm>
#include <cstring>

#include "core/base/format.h"
#include "core/base/log.h"
#include "core/fs/ntfs/ntfs_reader.h"

namespace {

// Windows compresses in units of 16 clusters; other units are not LZNT1 data it wrote.
constexpr uint32_t kCompressionExponent = 4;

}  // namespace

// Serves a value held in the MFT record itself from the copy in ResidentData. A read across the
// end is cut: at 90 of 100 bytes, a request for 50 returns 10.
int64_t TNTFS::ReadResidentData(TNTFSfile& F, uint8_t* Buffer, uint32_t Size) {
  const int64_t size = int64_t(F.Lcn.ResidentData.size());
  if (F.FilePointer >= size) return 0;
  const int64_t n = std::min<int64_t>(Size, size - F.FilePointer);
  std::memcpy(Buffer, F.Lcn.ResidentData.data() + F.FilePointer, size_t(n));
  F.FilePointer += n;
  return n;
}

// Fills all Size bytes from Position, run by run, and leaves FilePointer to the caller. A false
// result still means a complete buffer, with zeros where reading failed. The caller keeps the
// range inside the attribute.
bool TNTFS::ReadPlainRange(TNTFSfile& F, int64_t Position, uint8_t* Buffer, uint64_t Size) {
  const TrunList& runs = F.Lcn.LCN;
  const int64_t end = Position + int64_t(Size);
  bool ok = true;
  int64_t pos = Position;
  while (pos < end) {
    const int64_t i = FindRun(runs, pos, F.Curnode);
    uint8_t* dst = Buffer + (pos - Position);
    if (i < 0) {
      // No run covers it: zeros up to the next run or the end.
      auto next = std::upper_bound(runs.begin(), runs.end(), pos, [](int64_t p, const TLCN& r) { return p < r.StartSize; });
      // The search needs runs sorted by StartSize. The run found starts after pos, so each pass
      // moves forward.
      const int64_t stop = next == runs.end() ? end : std::min(end, next->StartSize);
      std::memset(dst, 0, size_t(stop - pos));
      pos = stop;
      continue;
    }
    F.Curnode = size_t(i);
    const TLCN& r = runs[size_t(i)];
    const int64_t take = std::min(end, r.EndSize) - pos;
    if (r.IsReal()) {
      int64_t vol = 0;
      // Cluster 100 of 4096 bytes, 512 bytes into the run, is volume byte 409600 + 512 = 410112.
      // Run lists come from disk, so an overflow in either step is treated as a failed read.
      if (__builtin_mul_overflow(r.Cluster, int64_t(fClusterSize), &vol) ||
          __builtin_add_overflow(vol, pos - r.StartSize, &vol) || !ReadVolumeBytes(vol, dst, uint64_t(take))) {
        // What cannot be read stays zero; the rest of the file is still delivered.
        std::memset(dst, 0, size_t(take));
        ok = false;
      }
    } else {
      std::memset(dst, 0, size_t(take));
    }
    pos += take;
  }
  return ok;
}

// Decodes one unit into UnitData; UnitStart must be a multiple of the unit size. The runs tell how
// the unit is stored: only real clusters mean plain data, real ones with a hole mean LZNT1, and
// only a hole means zeros.
bool TNTFS::ReadCompressionUnit(TNTFSfile& F, int64_t UnitStart) {
  const uint32_t unitBytes = fClusterSize << kCompressionExponent;
  std::vector<uint8_t> window(unitBytes, 0);
  bool real = false, sparse = false;
  int64_t realEnd = 0;
  const TrunList& runs = F.Lcn.LCN;
  int64_t pos = UnitStart;
  const int64_t end = UnitStart + unitBytes;
  while (pos < end) {
    const int64_t i = FindRun(runs, pos, F.Curnode);
    if (i < 0) {
      auto next = std::upper_bound(runs.begin(), runs.end(), pos, [](int64_t p, const TLCN& r) { return p < r.StartSize; });
      sparse = true;
      pos = next == runs.end() ? end : std::min(end, next->StartSize);
      continue;
    }
    F.Curnode = size_t(i);
    const TLCN& r = runs[size_t(i)];
    const int64_t take = std::min(end, r.EndSize) - pos;
    if (r.IsReal()) {
      ReadPlainRange(F, pos, window.data() + (pos - UnitStart), uint64_t(take));
      real = true;
      // The compressed input ends with the last real run: 5 real clusters of 4096 bytes followed
      // by 11 sparse ones give 20480.
      realEnd = pos + take - UnitStart;
    } else {
      sparse = true;
    }
    pos += take;
  }
  // Set for all three kinds of unit, so further reads inside it are served from UnitData without
  // decoding again.
  F.UnitStart = UnitStart;
  F.UnitData.assign(unitBytes, 0);
  if (real && !sparse) {
    // A unit that did not compress is stored as it stands.
    F.UnitData = std::move(window);
  } else if (real) {
    if (!F.Unpacker) F.Unpacker = std::make_unique<TNTFS_Unpack>(fClusterSize, unitBytes);
    F.Unpacker->DecompressUnit(window.data(), uint32_t(realEnd), F.UnitData.data(), unitBytes);
  }
  return true;
}

// Cuts the request at the attribute's real size, then reads plain ranges directly or copies out of
// decoded units. FilePointer moves once the bytes are in Buffer.
int64_t TNTFS::ReadNonResidentData(TNTFSfile& F, uint8_t* Buffer, uint32_t Size) {
  const int64_t real = F.Lcn.Real_size_attr;
  if (F.FilePointer < 0 || F.FilePointer >= real) return 0;
  const int64_t n = std::min<int64_t>(Size, real - F.FilePointer);
  if ((F.Attributes & kAttrCompressed) == 0) {
    // Data that is not compressed needs no windows: real runs are read, holes are zeros.
    if (!ReadPlainRange(F, F.FilePointer, Buffer, uint64_t(n)))
      LogEvent(lcNTFS, 2, 0, erCritical, FormatStr(u"File: %d", {F.FileInode}));
    F.FilePointer += n;
    return n;
  }
  // The cluster limit also keeps a unit at 1 MiB or less, so the 32-bit shift in
  // ReadCompressionUnit cannot overflow.
  if (F.Packed_Unit_Size != kCompressionExponent || fClusterSize == 0 || fClusterSize > 0x10000) {
    LogEvent(lcNTFS, 0, 0, erNotify, FormatStr(u"Compression unit 2^%d is not supported. File: %d",
                                               {int64_t(F.Packed_Unit_Size), F.FileInode}));
    return 0;
  }
  const int64_t unitBytes = int64_t(fClusterSize) << kCompressionExponent;
  int64_t done = 0;
  while (done < n) {
    const int64_t pos = F.FilePointer + done;
    // With 65536-byte units, position 70000 falls in the unit at 65536; copying starts 4464 bytes
    // into it and can take up to 61072 bytes.
    const int64_t unit = pos / unitBytes * unitBytes;
    if (F.UnitStart != unit) ReadCompressionUnit(F, unit);
    const int64_t take = std::min(n - done, unit + unitBytes - pos);
    std::memcpy(Buffer + done, F.UnitData.data() + (pos - unit), size_t(take));
    done += take;
  }
  F.FilePointer += n;
  return n;
}
