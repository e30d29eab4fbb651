/*
 * Recovers a folder that its FAT chain no longer leads to. The search walks the in-memory FAT for
 * free clusters sharing the low 16 bits of a damaged start cluster, then probes each on the volume
 * until one begins like a folder. The separate read takes clusters in plain sequence and judges
 * from the entries themselves where the folder ends.
 */
#include "core/fs/fat/fat_lost.h"

#include <string>

#include "core/base/bytes.h"
#include "core/base/log.h"
#include "core/fs/fat/fat_volume.h"
#include "core/platform/decimal_text.h"

std::vector<uint64_t> FatLostFolderCandidates(const TFatVolume& Volume, uint64_t Cluster, size_t Max) {
  std::vector<uint64_t> out;
  const TFatTable& fat = Volume.Table();
  uint64_t end = fat.EntryCount();
  if (!Volume.Mounted() || Max == 0 || Cluster >= end) return out;
  // Only clusters that share the low word can have lost the high word, so step by 65536.
  for (uint64_t c = Cluster + 0x10000; c < end && c > Cluster; c += 0x10000) {
    // A deleted folder's clusters are free, so one in use is no candidate. Cluster 5 leads to
    // 65541, then 131077.
    if (fat.Entry(c) == 0) {
      out.push_back(c);
      if (out.size() >= Max) break;
    }
  }
  return out;
}

uint64_t FatFindLostFolder(const TFatVolume& Volume, uint64_t Cluster, size_t MaxCandidates) {
  for (uint64_t c : FatLostFolderCandidates(Volume, Cluster, MaxCandidates))
    if (Volume.IsValidDir(c)) return c;
  // Candidates start at 65536 or above, so 0 cannot be mistaken for a found cluster.
  return 0;
}

std::vector<uint8_t> FatReadLostFolder(const TFatVolume& Volume, uint64_t First, uint64_t MaxClusters) {
  std::vector<uint8_t> buf;
  const TFatTable& fat = Volume.Table();
  const uint64_t cs = Volume.ClusterSize();
  if (!Volume.Mounted() || !fat.IsDataCluster(First)) return buf;
  LogEvent(lcFAT, 0, 0, erDebug,
           u"Length:" + DecimalW(fat.ChainLength(First)));
  const bool fat32 = Volume.Kind() == fsFAT32;
  for (uint64_t i = 0; i < MaxClusters && fat.IsDataCluster(First + i); ++i) {
    size_t at = buf.size();
    buf.resize(at + cs);
    uint64_t c = First + i;
    if (!Volume.ReadSectors(Volume.ClusterToAbsSector(c), Volume.Geometry().SecPerClus, buf.data() + at, c)) {
      // Drops the failed cluster's zero fill, so the result holds whole clusters that were really
      // read.
      buf.resize(at);
      break;
    }
    bool last = false;
    for (uint64_t e = at; e + 32 <= buf.size(); e += 32) {
      const uint8_t* d = buf.data() + e;
      uint64_t lo = LoadU16LE(d + 26);
      uint64_t hi = fat32 ? LoadU16LE(d + 20) : 0;
      uint64_t start = hi << 16 | lo;
      uint32_t size = LoadU32LE(d + 28);
      // Long-name parts, dot entries (".." of a folder in the root names cluster 0) and empty
      // files carry no cluster of their own.
      bool noCluster = (d[11] == 0x0F && d[12] == 0) || d[0] == '.' ||
                       (start == 0 && size == 0 && (d[11] & FILE_ATTRIBUTE_DIRECTORY) == 0);
      // Either sign ends the read after this cluster, which stays in the result together with
      // whatever follows the entry.
      if (d[0] == 0 || (!noCluster && !fat.IsDataCluster(start))) {
        last = true;
        break;
      }
    }
    if (last) break;
  }
  return buf;
}
