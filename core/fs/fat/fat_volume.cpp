/*
 * Mounts a FAT volume from a byte source and turns cluster numbers into sector reads. Mount must
 * succeed first: it parses the boot record, then loads the part of the FAT that matters, and the
 * other methods rely on that geometry and table. File and folder reads choose their clusters from
 * the table and pass through ReadSectors, which zero-fills and logs failures. The source is
 * borrowed, so it must outlive the volume's use.
 */
#include "core/fs/fat/fat_volume.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/base/log.h"
#include "core/platform/decimal_text.h"
#include "core/platform/last_error.h"

namespace {

constexpr uint64_t kMaxFolderBytes = 0x200000;  // 65536 entries of 32 bytes

}  // namespace

bool TFatMemorySource::Read(uint64_t Offset, void* Buffer, size_t Size) {
  // Subtracting after the offset check avoids the overflow that Offset + Size could have.
  if (Offset > fBytes.size() || Size > fBytes.size() - Offset) return false;
  if (Size != 0) std::memcpy(Buffer, fBytes.data() + Offset, Size);
  return true;
}

bool TFatVolume::Mount(TFatSource* Source) {
  // Old state is cleared before anything can fail, so a failed remount does not keep the previous
  // volume's table.
  fSource = Source;
  fMounted = false;
  fFat.Clear();
  fGeo = TFatGeometry{};
  if (Source == nullptr) return false;

  std::vector<uint8_t> boot(std::max<uint32_t>(512, Source->SectorSize()), 0);
  Source->AllowSkipBadSectors(false);
  // If a full large sector cannot be read, the first 512 bytes alone are tried.
  bool read = Source->Read(0, boot.data(), boot.size()) ||
              (boot.size() > 512 && Source->Read(0, boot.data(), 512));
  Source->AllowSkipBadSectors(true);
  if (!read) {
    LogEvent(lcFAT, 2, int32_t(GetLastError()), erCritical, u"Boot sector");
    return false;
  }
  if (!ParseFatBootRecord(boot.data(), boot.size(), fGeo)) {
    LogEvent(lcFAT, 0, 0, erNotify, u"FAT boot record is not valid");
    return false;
  }
  Source->SetSectorSize(fGeo.BytsPerSec);

  // Only the part of the FAT that describes existing clusters and lies on the source is read,
  // so a boot record that claims a huge FAT cannot make us allocate more than the volume holds.
  uint64_t bps = fGeo.BytsPerSec;
  uint64_t fatStart = uint64_t(fGeo.RsvdSecCnt) * bps;
  // Bits are rounded up to bytes, then to whole sectors below. FAT12 with 340 clusters needs 342
  // entries, or 513 bytes, so two 512-byte sectors are read.
  uint64_t needed = ((fGeo.CountofClusters + 2) * fGeo.FatBits() + 7) / 8;
  uint64_t bytes = std::min(fGeo.FatSize, (needed + bps - 1) / bps * bps);
  uint64_t onSource = Source->Size() > fatStart ? Source->Size() - fatStart : 0;
  // Rounded down, so a truncated source yields only whole sectors. Entries past them count as
  // unreadable, and the mount still succeeds.
  bytes = std::min(bytes, onSource / bps * bps);
  LogEvent(lcFAT, 0, 0, erDebug, u"Fat size: " + DecimalW(fGeo.FatSize) + u" bytes");
  std::vector<uint8_t> fat;
  try {
    fat.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    LogEvent(lcFAT, 0, 0, erCritical, u"Not enough memory for the FAT");
    return false;
  }
  if (bytes != 0 && !Source->Read(fatStart, fat.data(), fat.size())) {
    // What could be read stays; unreadable sectors are zeros.
    LogEvent(lcFAT, 2, int32_t(GetLastError()), erCritical, u"FAT");
    // A failed read may leave anything in the buffer, so every sector is read again on its own.
    // Entries in a zeroed sector then look free.
    for (uint64_t off = 0; off < bytes; off += bps)
      if (!Source->Read(fatStart + off, fat.data() + off, bps)) std::memset(fat.data() + off, 0, bps);
  }
  fFat.Assign(fGeo.Kind, std::move(fat), fGeo.CountofClusters);
  fMounted = true;
  return true;
}

uint64_t TFatVolume::ClusterToAbsSector(uint64_t C) const {
  if (C < 2) return 0;
  // Cluster numbers start at 2. With data from sector 100 and 8 sectors per cluster, cluster 5
  // starts at sector 124.
  return fGeo.FirstDataSector + (C - 2) * fGeo.SecPerClus;
}

int64_t TFatVolume::AbsSectorToCluster(int64_t S) const {
  if (!fMounted) return -1;
  // The inverse of ClusterToAbsSector: in that same layout, sectors 124 to 131 give cluster 5.
  return (S - int64_t(fGeo.FirstDataSector)) / int64_t(fGeo.SecPerClus) + 2;
}

TSectorStatus TFatVolume::SectorStatus(int64_t Sector) const {
  // Sectors ahead of the data area belong to no cluster, so they are reported used without a table
  // lookup.
  if (!fMounted || Sector < int64_t(fGeo.FirstDataSector)) return ssUsed;
  int64_t c = AbsSectorToCluster(Sector);
  // A sector past the last cluster gets kNoEntry, which is not 0, and so counts as used.
  return fFat.Entry(uint64_t(c)) == 0 ? ssFree : ssUsed;
}

bool TFatVolume::ReadSectors(uint64_t Sector, uint64_t Count, uint8_t* Buffer, uint64_t FirstCluster) const {
  uint64_t bps = fGeo.BytsPerSec;
  if (fSource == nullptr || Count == 0) return Count == 0;
  // The division test keeps the byte offset from wrapping round to a wrong but readable place.
  bool ok = Sector <= UINT64_MAX / bps && fSource->Read(Sector * bps, Buffer, Count * bps);
  if (!ok) {
    std::memset(Buffer, 0, Count * bps);
    LogEvent(lcFAT, 2, int32_t(GetLastError()), erCritical,
             u"Cluster: " + DecimalW(FirstCluster) + u"; Sector:  " +
                 DecimalW(Sector));
  }
  return ok;
}

// Buffer must have room for Count clusters. Count is also what ends a chain that loops back on
// itself.
uint64_t TFatVolume::ReadClusterChain(uint8_t* Buffer, uint64_t Count, uint64_t& Next, uint64_t Start) const {
  Next = Start;
  if (!fMounted || Buffer == nullptr) return 0;
  const uint64_t cs = fGeo.ClusterSize;
  uint64_t done = 0;
  uint64_t cur = Start;
  while (done < Count && fFat.IsDataCluster(cur)) {
    // Gather a run of clusters that follow one another.
    uint64_t runStart = cur, runLen = 0;
    uint64_t next = cur;
    bool stop = false;
    while (done + runLen < Count) {
      ++runLen;
      uint32_t v = fFat.Entry(cur);
      if (v == 0) {
        next = cur + 1;  // a cleared chain reads on contiguously
      } else if (fFat.EndsChain(v)) {
        // Next receives the end value itself, so the caller can tell a finished chain from one cut
        // short by Count.
        next = v;
        stop = true;
        break;
      } else {
        next = v;
      }
      // A jump or the end of the data area closes the run. For 5, 6, 9 the first read covers 5 and
      // 6, and the next run starts at 9.
      if (next != cur + 1 || !fFat.IsDataCluster(next)) break;
      cur = next;
    }
    if (!ReadSectors(ClusterToAbsSector(runStart), runLen * fGeo.SecPerClus, Buffer + done * cs, runStart)) {
      // The whole failed run is left out of the count, even if part of it was readable, and Next
      // ends the chain.
      Next = fFat.kNoEntry;
      return done;
    }
    done += runLen;
    cur = next;
    Next = next;
    if (stop) break;
  }
  return done;
}

uint64_t TFatVolume::ReadClusterChainEx(uint8_t* Buffer, uint64_t Count, int32_t Mode, uint64_t& Next,
                                        uint64_t Start) const {
  Next = Start;
  if (!fMounted || Buffer == nullptr) return 0;
  const uint64_t cs = fGeo.ClusterSize;
  if (Mode == kContiguous) {
    if (!fFat.IsDataCluster(Start)) return 0;
    // Clamped at the last data cluster: with 100 clusters and a start of 95, at most 7 are read,
    // 95 to 101.
    uint64_t n = std::min(Count, fGeo.CountofClusters + 2 - Start);
    if (n == 0) return 0;
    // One request covers the whole range, so a single bad sector makes the answer 0.
    if (!ReadSectors(ClusterToAbsSector(Start), n * fGeo.SecPerClus, Buffer, Start)) return 0;
    Next = Start + n;
    return n;
  }
  if (Mode == kFreeOnly) {
    if (!fFat.IsDataCluster(Start)) return 0;
    // A start cluster now in use is passed over, and reading begins at the next free one.
    uint64_t cur = fFat.IsFree(Start) && fFat.IsDataCluster(Start) ? Start : fFat.NextFree(Start);
    uint64_t done = 0;
    while (done < Count && cur != TFatTable::kNone && fFat.IsDataCluster(cur)) {
      // On failure cur stays on the bad cluster, so Next names it and the clusters before it still
      // count.
      if (!ReadSectors(ClusterToAbsSector(cur), fGeo.SecPerClus, Buffer + done * cs, cur)) break;
      ++done;
      cur = fFat.NextFree(cur);
    }
    // The table's 64-bit "none" becomes the 32-bit end value that chain reads also give.
    Next = cur == TFatTable::kNone ? fFat.kNoEntry : cur;
    return done;
  }
  return 0;
}

bool TFatVolume::IsValidDir(uint64_t Cluster) const {
  if (!fMounted || !fFat.IsDataCluster(Cluster)) return false;
  std::vector<uint8_t> sector(fGeo.BytsPerSec);
  uint64_t bps = fGeo.BytsPerSec;
  // Reads the source directly, so a failed probe of a candidate logs no read error.
  if (!fSource->Read(ClusterToAbsSector(Cluster) * bps, sector.data(), sector.size())) return false;
  // Entries are 32 bytes long, so these are the first name bytes of the first two.
  return sector[0] == '.' && sector[32] == '.';
}

uint64_t TFatVolume::MaxFolderClusters() const {
  if (!fMounted) return 0;
  // Clusters of 4 KiB give 512. The lower bound matters once a cluster is larger than the limit.
  return std::max<uint64_t>(1, kMaxFolderBytes / fGeo.ClusterSize);
}
