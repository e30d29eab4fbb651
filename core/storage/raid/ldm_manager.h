// Windows dynamic disks: the LDM database in the 1 MiB area at a disk's end (or in the GPT
// LDM-metadata partition), its VBLK records parsed into a tree of volumes, components,
// partitions and disks, and each volume listed as a single-volume device over its member disks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/storage/raid/raid_manager.h"

class TStorageWithPartitions;

struct TVBLK {
  uint32_t Sequence_Number = 0;
  uint32_t Group_Number = 0;
  uint16_t Record_Number = 0;
  uint16_t NumberOfRecords = 0;
  uint16_t Update_Status = 0;
  uint8_t Record_Flag = 0;
  uint8_t Record_Type = 0;
  uint32_t Data_length = 0;
  uint64_t Object_id = 0;
  std::string Name;

  struct {
    std::string Volume_Type;
    uint8_t Volume_Type1 = 0;
    uint8_t Flags = 0;
    uint64_t Number_of_Children = 0;
    uint64_t Size = 0;
    uint8_t Partition_Type = 0;
    std::string Drive_Hint;
  } Volume;
  struct {
    std::string Volume_State;
    uint8_t Component_type = 0;
    uint64_t Child_Number = 0;
    uint64_t Parent_id = 0;
    uint64_t Stripe_Size = 0;
    uint64_t Column_Number = 0;
  } Component;
  struct {
    uint64_t Start = 0;
    uint64_t Volume_offset = 0;
    uint64_t Size = 0;
    uint64_t Parent_obj_id = 0;
    uint64_t Disk_obj_id = 0;
    uint64_t Component_part_index = 0;
  } Partition;
  struct {
    std::string Disk_id;  // 0x34: the disk GUID as text
    std::string Alternate_Name;
    uint8_t Disk_id1[16] = {};  // 0x44: the disk GUID as bytes
  } Disk;
};

struct TNode {
  uint64_t ID = 0;
  TVBLK Data;
  int32_t Next = -1;   // index of the next sibling in its array
  int32_t Child = -1;  // the first child (a partition's: its disk, in the disk array)
};

class TLdmTree {
 public:
  // Walks Length bytes of VBLK blocks, assembling records that span several blocks.
  void ParseRaw(const uint8_t* Raw, size_t Length);
  void BuildTree();
  // Appends one array per volume (members unbound), then orders members and drops repeats.
  void GetRaidArray(TRaidInfoArray& Arrays) const;

  std::vector<TNode> Volumes, Components, Partitions, Disks;

 private:
  struct TInProgress {
    uint32_t Group = 0;
    uint16_t Count = 0;
    uint32_t Received = 0;  // bit k: block k arrived
    std::vector<uint8_t> Block;
  };
  void ParseVblk(const uint8_t* Record, size_t Length);
  std::vector<TInProgress> fInProgress;
};

// Member order and repeats of a list of arrays made from dynamic-disk volumes.
void NormalizeRaidArray(TRaidInfoArray& Arrays);

class TLdmManager : public TRaidManager {
 public:
  TLdmManager(TBusManager* HddManager, TBusManager* RaidManager);

  bool Scan() override;
  bool EndRefresh() override;
  void SetRaidManager(TBusManager* RaidManager);

  // Finds and parses the database of Device; true when every read it needed succeeded.
  bool DetectLdm(TDevice* Device);
  void ParseLdmArea(TDevice* Device, const uint8_t* Buffer, int64_t BufferStart, int64_t BufferSectors);
  bool AttachLdmDisk(TDevice* Device, const std::string& DiskGuid, const std::string& GroupName,
                     int64_t LogicalDiskStart);

 protected:
  void AddArrayDevices() override;
  std::vector<TBusManager*> MemberManagers() const override { return {fHddManager, fRaidManager}; }

 private:
  TBusManager* fRaidManager = nullptr;  // not owned
};
