// RAID devices and the bus manager that lists them: arrays found in the metadata on the disks'
// tails become disk-like devices (with a partition table) or single-volume devices, each with a
// verdict on how complete it is, read through a layout storage made while they are open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/storage/partitions/partition_table.h"
#include "core/storage/raid/raid_info.h"
#include "core/storage/raid/raid_storage.h"

class TRaidDevice : public TStorageWithPartitions {
 public:
  // A TRaidVolume for md and VMFS arrays (they hold one volume), else a TRaidDevice.
  static std::unique_ptr<TDevice> AutoCreate(TBusManager* BusManager, uint32_t addr1, uint32_t addr2, uint32_t addr3,
                                             const std::u16string& DriveImage, const TRaidInfo& R);
  // A device for R judged complete without a test.
  static std::unique_ptr<TDevice> CreateAutoRaidComplete(TBusManager* BusManager, const TRaidInfo& R);

  TRaidDevice(TBusManager* BusManager, uint32_t addr1, uint32_t addr2, uint32_t addr3,
              const std::u16string& DriveImage, const TRaidInfo& R);
  ~TRaidDevice() override;

  bool ReadBlock(int64_t I, void* pBuff, int32_t Count) override;
  // Counted; the first open makes the layout storage. A failed first open keeps nothing and
  // does not count.
  bool Open(bool Read, bool Write, bool Exclusive) override;
  void Close(bool CloseFileSystem) override;
  std::u16string Name(bool ShortName) override;
  bool UnmountStorage(TStorage* Storage) override;

  void TestRaidValid();

  const TRaidInfo& RaidInfo() const { return fRaidInfo; }
  TRaidState RaidState() const { return fRaidState; }
  int32_t OpenCount() const { return CountOpenStorage; }

 protected:
  TRaidInfo fRaidInfo;
  std::unique_ptr<TAbstractRaid> fRaidStorage;
  int32_t CountOpenStorage = 0;
  TRaidState fRaidState = rsUnknown;
};

// A device holding exactly one volume over the whole array (md arrays, VMFS, dynamic volumes).
class TRaidVolume : public TRaidDevice {
 public:
  TRaidVolume(TBusManager* BusManager, uint32_t addr1, uint32_t addr2, uint32_t addr3,
              const std::u16string& DriveImage, const TRaidInfo& R);
  ~TRaidVolume() override;

  std::u16string Name(bool ShortName) override;
  int32_t GetVolumesCount() override { return 1; }
  TVolume* GetVolume(int32_t) override { return Partition.get(); }

  void UpdateVolumeMountPointAndName();

  std::unique_ptr<TPartition> Partition;
};

class TRaidManager : public TBusManager {
 public:
  // Disks is the bus manager whose devices carry the metadata (the hard-disk manager).
  explicit TRaidManager(TBusManager* HddManager);
  ~TRaidManager() override;

  bool Scan() override;
  bool Refresh() override;
  bool BeginRefresh() override;
  bool EndRefresh() override;
  int32_t GetCount() override;
  TDevice* GetDevice(int32_t I) override;
  TStorage* ConnectImage(const std::u16string&) override { return nullptr; }

  // The scan body: the metadata on Bm's devices (and their volumes), then names and devices.
  bool DetectRaidArrays(TBusManager* Bm, bool Clear);
  bool AddRaidStorage(TRaidDevice* Device);

  const TRaidInfoArray& Arrays() const { return fRaid; }
  // The disks' manager is replaced: the arrays over its devices go first (set before it goes).
  void SetHddManager(TBusManager* HddManager);

 protected:
  // Steps of the scan body: the metadata of Bm's devices into fRaid; true when any was found.
  bool CollectRaidMetadata(TBusManager* Bm, bool Clear);
  // Trims every name and names the unnamed "Raid Array %d".
  void NameArrays();
  // One device record per array.
  virtual void AddArrayDevices();
  // Marks the volumes of Against's devices that repeat a volume of one of this manager's
  // devices (same size, same first sector) as metadata.
  void MarkDuplicateVolumes(TBusManager* Against);

  // The managers whose devices and volumes members may be.
  virtual std::vector<TBusManager*> MemberManagers() const;
  bool MemberListed(TStorage* Member) const;

  TBusManager* fHddManager = nullptr;  // not owned
  TRaidInfoArray fRaid;

 private:
  bool TailDetect(TStorage* Storage, std::vector<uint8_t>& Buffer);
};
