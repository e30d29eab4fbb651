// The search for lost NTFS and FAT partitions by their boot sectors and the backups of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/types.h"
#include "core/storage/partitions/partition_tree.h"

class TStorage;

struct TFoundPartition {
  int64_t StartSector = 0;
  int64_t SectorsCount = 0;
  int64_t PrimaryBootSector = -1;  // -1 when not seen
  int64_t BackupBootSector = -1;
  bool Verified = false;  // the file system's own structures are where the boot sector says
  TFileSystem FileSystem = fsUndetected;
};

// What one boot sector says (sector offsets from the volume's start).
struct TPartitionRec {
  int64_t VolumeSize = 0;
  int64_t VolumeRoot = 0;      // NTFS: $MFT; FAT: root folder
  int64_t VolumeRootMirr = 0;  // NTFS: $MFTMirr; FAT: as VolumeRoot
  std::u16string FileSystem;   // "NTFS", "Fat12", "Fat16" or "Fat32"
  int32_t FAT1 = 0;
  int32_t FAT2 = 0;
  TFileSystem fs = fsUndetected;
};

using TAddPartitionToIndex =
    std::function<void(int64_t Start, int64_t Size, TFileSystem FileSystem, int32_t Id, uint16_t SectorSize)>;
// Pos -1 carries a message only; false asks the search to stop.
using TP_R_callback = std::function<bool(int32_t Pos, const std::u16string& Msg)>;

class TPartitionRecovery {
 public:
  explicit TPartitionRecovery(TStorage* DiskID);
  ~TPartitionRecovery();

  // The search run for every device: forward from sector 63 and from 1 MiB, hopping over
  // each partition found, then backward from the last sector. Never throws.
  int32_t ImideatlyScan();
  // With a handler, each newly found partition goes to it instead of the tree.
  void SetCustomAddPartitionToIndex(TAddPartitionToIndex Handler) { fAddPartitionToIndex = std::move(Handler); }

  // The boot-sector tests; Sector holds at least 512 bytes.
  static bool CheckNtfsBootSector(const uint8_t* Sector, TPartitionRec& Rec);
  static bool CheckFatBootSector(const uint8_t* Sector, TPartitionRec& Rec);
  static bool CheckFatSignature(const uint8_t* Sector, const TPartitionRec& Rec);

  // A record with the start and count of one already found merges into it (boot-sector
  // positions, Verified; fsNone when the kinds differ); a new one is kept and reported.
  void AddFoundPartition(const TFoundPartition& Record);

  const std::vector<TFoundPartition>& PartList() const { return fPartList; }
  TPartitionTree& Tree() { return *tree; }
  TP_R_callback Callback;

 private:
  // Data: the sector's bytes, or null to read Sector.
  bool CheckSectorForBootRecord(TFoundPartition& Record, const uint8_t* Data, int64_t Sector);
  bool CheckNtfs(TFoundPartition& Record, const uint8_t* Boot, int64_t Sector);
  bool CheckFat(TFoundPartition& Record, const uint8_t* Boot, int64_t Sector);
  void Report(const std::u16string& Text);
  bool SectorBeginsWith(int64_t Sector, const char* Text);
  bool SectorReadable(int64_t Sector);
  bool FatSignatureAt(int64_t Sector, const TPartitionRec& Rec);
  // 1 MiB in the storage's sectors: where partitions start on disks of today.
  int64_t AlignmentSectors() const;
  // False when the whole search is to end.
  bool ForwardPass(int64_t Pos);
  void BackwardPass();

  std::vector<TFoundPartition> fPartList;
  std::vector<uint8_t> bb;       // one sector
  std::vector<uint8_t> fScratch;  // the sectors the checks look at
  TAddPartitionToIndex fAddPartitionToIndex;
  TStorage* Storage;  // not owned
  std::unique_ptr<TPartitionTree> tree;
};
