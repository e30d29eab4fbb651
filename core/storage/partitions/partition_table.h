// Devices that hold partitions, their tables (MBR with its extended chain, GPT, Apple partition
// map, BSD disklabel, or a file system over the whole medium) and the partitions made from them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/storage/storage.h"

class TPartition;

// Kind of a table entry.
enum TPartitionAttributes : uint8_t {
  paPhysical = 0,            // an MBR entry, or a partition found by the boot-sector search
  paNoPartitionTable = 1,    // the whole medium
  paFloppy = 2,
  paVirtual = 3,             // made on request
  paRecoveredPartition = 4,  // made on request with a known file system
  paNTVolume = 5,            // a volume opened by its name, whole
  paGPT = 6,
  paFreeSpace = 7,  // a gap
  paDynamicDisk = 8,
  paLinuxRaidDisk = 9,
  paBitLocker = 10,
  paApplePartitionTable = 11,
  paBSDPartitionTable = 12,
  paLvm = 13,
};

using TGuidBytes = std::array<uint8_t, 16>;

// A GPT partition entry (128 bytes on disk).
struct TGUID_Partition_Entry {
  TGuidBytes PartitionTypeGUID = {};
  TGuidBytes UniquePartitionGUID = {};
  uint64_t StartingLBA = 0;
  uint64_t EndingLBA = 0;  // inclusive
  uint64_t Attributes = 0;
  char16_t Partition_Name[36] = {};

  static constexpr size_t kSize = 128;
  // From the first 128 bytes of Entry.
  static TGUID_Partition_Entry Load(const uint8_t* Entry);
  // The name up to its first zero unit.
  std::u16string Name() const;
};

// A GUID in its braced text form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (on-disk byte order:
// the first three groups little-endian).
std::u16string GuidToString(const TGuidBytes& Guid);

// One row of the GPT type table.
struct TGPT_Part_Def {
  int32_t OldFsId;  // the matching MBR type byte, 0 when none
  const char16_t* System;
  const char16_t* Name;
  const char16_t* caption;
  TGuidBytes Guid;
};
// The 48 rows, in table order.
const std::vector<TGPT_Part_Def>& GptPartitionTypes();
// The first row whose GUID equals Type, or nullptr.
const TGPT_Part_Def* FindGptPartitionType(const TGuidBytes& Type);

// One entry of a device's table, copied by value.
struct TPartitionInformation {
  TPartitionAttributes Attr = paPhysical;
  bool Bootable = false;
  int64_t StartSector = 0;   // in the parent's sectors
  int64_t TotalSectors = 0;  // as the table says; the partition object is clamped to the device
  std::u16string PartVolumeName;
  std::u16string ExternalVolumeLabel;
  TFileSystem CustomFileSystem = fsUndetected;
  char ConnectedByDiskLetter = 0;
  int32_t PartitionAbsoluteIndex = 0;
  TPartition* PartitionClass = nullptr;  // owned by the device
  uint8_t FileSystemFromClassicPartTable = 0;
  bool IsMetadaPartition = false;
  TGUID_Partition_Entry GPT;
};

// The owner's way to find where the host mounted a partition: by where it lies on the device, or
// by its serial number (0 when it has none; the disk layer compares both with the host's volume
// list). Empty when unknown.
using TMountPointResolver = std::function<std::u16string(TPartition& Partition, int64_t SerialNumber)>;

// A device that holds partitions. Concrete devices supply the raw read, open and close; the table
// reader works over whatever they read. Partitions read through their device, so a concrete
// device calls FreePartitionTable() first in its destructor.
class TStorageWithPartitions : public TDevice {
 public:
  using TDevice::TDevice;
  ~TStorageWithPartitions() override;

  // Fills the table from the device, which must be open. Always true.
  bool ReadPartitionTable();
  // Appends a copy of PI and makes its partition; answers its index.
  int32_t AddPartition(const TPartitionInformation& PI);
  // Adds PI unless an entry with the same start and a matching size exists (that one takes the
  // larger size); true when added.
  bool AddPartitionIfNew(const TPartitionInformation& PI);
  // An entry over the given range, made while the device is open; 0 when it cannot be opened.
  int32_t CreateVirtualPartition(int64_t iFirstSector, int64_t iSectorsCount, const std::u16string& sVirtualDiskName,
                                 TFileSystem FileSystem, bool Recovered);
  void AddFloppyPartition(char Letter);
  void FreePartitionTable();

  int32_t GetVolumesCount() override { return static_cast<int32_t>(fPartitions.size()); }
  TVolume* GetVolume(int32_t I) override;
  bool RefreshVolumesInformation() override { return true; }
  void FreeVolumesInformation() override {}

  const std::vector<TPartitionInformation>& Partitions() const { return fPartitions; }

  bool IsRemovable = false;
  bool IsVolumeFile = false;
  std::string sLdmGuid;
  // Set by the owner before the table is read; unset, partitions take names of their own.
  TMountPointResolver MountPointResolver;

 protected:
  // The steps of ReadPartitionTable, one per table kind.
  void ReadMbrChain();
  void ReadGptPartitions();
  void ReadApplePartitionMap();
  void ReadBsdDisklabel(const std::vector<uint8_t>& Sector0);
  void ScanForLostPartitions();
  void AddFreeSpacePartitions();

  // False (and a log line) when an entry of the named table starts at or past the device's end
  // or has no sectors.
  bool EntryInsideDevice(const TPartitionInformation& PI, const char16_t* Table);

 private:
  void ReadGptArray(int64_t HeaderSector, bool Primary);
  void ReadMbrTable(int64_t Sector, int64_t& ExtendedBase, int32_t& Tables, int32_t& PartitionNumber);

  std::vector<TPartitionInformation> fPartitions;
  std::vector<std::unique_ptr<TPartition>> fPartitionObjects;  // parallel to fPartitions
};

// Judges the four entries of an MBR sector (at least 512 bytes): valid when every pair of
// neighbouring used entries follows on from each other; AllEmpty when every entry is empty.
bool IsValidMbrTable(const uint8_t* Sector, bool& AllEmpty);

// Sector 1 of a disk begins an Apple partition map ("PM", or the map's own type or name).
bool IsAppleMapSector(const uint8_t* Sector);

// A volume inside its parent device: reads through the parent, detects its file system, reads
// its label and takes its name.
class TPartition : public TVolume {
 public:
  TPartition(TStorageWithPartitions* ParentHardDrive, const TPartitionInformation& PI);
  ~TPartition() override;

  bool ReadBlock(int64_t I, void* Buffer, int32_t Count) override;
  bool Open(bool Read, bool Write, bool Exclusive) override;
  void Close(bool CloseFileSystem) override;
  bool Flush() override;
  bool UnmountStorage(TStorage* Storage) override;
  std::u16string Name(bool ShortName) override;

  int64_t FirstSector() const { return StartVolumeSector; }
  const uint8_t* BootRecord() const { return fBootRecord.data(); }
  TStorageWithPartitions* ParentHDD() const { return fParentHDD; }

  static constexpr size_t kBootRecordSize = 4096;

  TGUID_Partition_Entry GPT;
  int64_t PartitionSerialNumber = 0;
  TPartitionAttributes PartitionAttr = paPhysical;

 private:
  void ReadBootSector();
  void GetRealFileSystem();
  void GetRealVolumeName();
  int64_t GetSerialFromBootSector() const;
  void ParseGptPartition();
  void CheckHiddenIpodVolume();
  void AssignWindowsDiskLettersAndMountPoints();

  int64_t StartVolumeSector = 0;
  std::array<uint8_t, kBootRecordSize> fBootRecord = {};
  TStorageWithPartitions* fParentHDD = nullptr;  // not owned
};

// A volume name made fit to be one path component: '/', '\', ':' and control characters become
// '_'; "." and ".." give an empty text.
std::u16string SafeVolumeName(std::u16string_view Name);
