// The file allocation table held in memory: entries, chain ends, free clusters.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/types.h"

class TFatTable {
 public:
  // An entry that cannot be read answers this (it ends every chain).
  static constexpr uint32_t kNoEntry = 0xFFFFFFFF;
  // NextFree's answer when no free cluster follows.
  static constexpr uint64_t kNone = UINT64_MAX;

  TFatTable() = default;
  // Bytes: the first FAT copy as read. Entries past CountofClusters + 1 do not exist on the
  // volume, so they are never counted whatever size the boot record gives the FAT.
  void Assign(TFileSystem Kind, std::vector<uint8_t> Bytes, uint64_t CountofClusters);
  void Clear();

  TFileSystem Kind() const { return fKind; }
  uint64_t CountofClusters() const { return fClusters; }
  size_t SizeInBytes() const { return fBytes.size(); }

  // The entry of cluster N; FAT32 entries lose their top four bits. kNoEntry outside the FAT.
  uint32_t Entry(uint64_t N) const;
  // Entries that exist: those wholly inside the loaded FAT, at most CountofClusters + 2.
  uint64_t EntryCount() const { return fEntryCount; }
  // Clusters 2 .. CountofClusters + 1 hold data.
  bool IsDataCluster(uint64_t C) const { return C >= 2 && C < fClusters + 2; }
  // An end-of-chain mark (the bad-cluster mark itself is not one).
  bool IsEOF(uint32_t V) const;
  // A chain stops at an end mark and at any value that names no data cluster.
  bool EndsChain(uint32_t V) const { return IsEOF(V) || !IsDataCluster(V); }
  bool IsFree(uint64_t C) const { return Entry(C) == 0; }
  // The first cluster above N whose entry is 0, or kNone.
  uint64_t NextFree(uint64_t N) const;
  // Distinct clusters in the chain from C, a free entry ending it; a chain that loops back
  // counts each of its clusters once.
  // 0 when C is no data cluster.
  uint64_t ChainLength(uint64_t C) const;

 private:
  TFileSystem fKind = fsUndetected;
  std::vector<uint8_t> fBytes;
  uint64_t fClusters = 0;
  uint64_t fEntryCount = 0;
};
