// A mounted FAT volume: boot geometry, the first FAT in memory, and cluster reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/types.h"
#include "core/fs/fat/fat_boot.h"
#include "core/fs/fat/fat_table.h"

// What the FAT layer reads from: bytes of the volume by byte offset. The reader binds it to a
// storage; tests bind it to an image in memory or a file.
class TFatSource {
 public:
  virtual ~TFatSource() = default;
  // Size bytes at byte Offset; false when any of them could not be read (the buffer may then
  // hold anything).
  virtual bool Read(uint64_t Offset, void* Buffer, size_t Size) = 0;
  // Bytes the source holds.
  virtual uint64_t Size() const = 0;
  // Switches the source's skipping of unreadable sectors (the boot record is read without it).
  virtual void AllowSkipBadSectors(bool) {}
  // The source's sector size, and the sector size the volume's boot record gives.
  virtual uint32_t SectorSize() const { return 512; }
  virtual void SetSectorSize(uint32_t) {}
};

// A source over bytes in memory (tests, fixtures).
class TFatMemorySource : public TFatSource {
 public:
  explicit TFatMemorySource(std::vector<uint8_t> Bytes) : fBytes(std::move(Bytes)) {}
  bool Read(uint64_t Offset, void* Buffer, size_t Size) override;
  uint64_t Size() const override { return fBytes.size(); }
  std::vector<uint8_t>& Bytes() { return fBytes; }

 private:
  std::vector<uint8_t> fBytes;
};

class TFatVolume {
 public:
  // Read modes of a file: follow the chain, contiguous clusters, free clusters only.
  static constexpr int32_t kFollowChain = -1;
  static constexpr int32_t kContiguous = -5;
  static constexpr int32_t kFreeOnly = -6;

  TFatVolume() = default;
  TFatVolume(const TFatVolume&) = delete;
  TFatVolume& operator=(const TFatVolume&) = delete;

  // Reads the boot record and the first FAT. False when the boot record cannot be read or its
  // geometry is unusable; the volume then stays unmounted and every read answers nothing.
  bool Mount(TFatSource* Source);
  bool Mounted() const { return fMounted; }

  const TFatGeometry& Geometry() const { return fGeo; }
  const TFatTable& Table() const { return fFat; }
  TFileSystem Kind() const { return fGeo.Kind; }
  uint32_t ClusterSize() const { return fMounted ? fGeo.ClusterSize : 0; }
  uint32_t BytesPerSector() const { return fGeo.BytsPerSec; }
  TFatSource* Source() const { return fSource; }

  // The first sector of cluster C (0 for C < 2).
  uint64_t ClusterToAbsSector(uint64_t C) const;
  // The cluster that holds sector S (negative before the data area).
  int64_t AbsSectorToCluster(int64_t S) const;
  TSectorStatus SectorStatus(int64_t Sector) const;

  // Reads Count sectors at Sector; on failure zero-fills, logs a read error and answers false.
  bool ReadSectors(uint64_t Sector, uint64_t Count, uint8_t* Buffer, uint64_t FirstCluster = 0) const;
  // Follows the chain from Start for at most Count clusters (a free entry steps to the next
  // cluster, so a cleared chain reads as contiguous clusters); runs of contiguous clusters are
  // read at once. Next: the cluster after the last one read, or the end mark. Answers the
  // clusters read.
  uint64_t ReadClusterChain(uint8_t* Buffer, uint64_t Count, uint64_t& Next, uint64_t Start) const;
  // Mode kContiguous or kFreeOnly; any other mode reads nothing.
  uint64_t ReadClusterChainEx(uint8_t* Buffer, uint64_t Count, int32_t Mode, uint64_t& Next,
                              uint64_t Start) const;

  // A folder's first cluster: its first sector begins with the "." and ".." entries.
  bool IsValidDir(uint64_t Cluster) const;
  // Clusters a live folder may hold: FAT's own limit of 2 MiB, at least one cluster.
  uint64_t MaxFolderClusters() const;

 private:
  TFatSource* fSource = nullptr;
  bool fMounted = false;
  TFatGeometry fGeo;
  TFatTable fFat;
};
