/*
 * Turns the array descriptions gathered by the metadata readers into devices that can be opened
 * and read, and keeps that list in step with the disks beneath. A scan fills fRaid from disk tails
 * and volumes, settles the names, then builds a device from each entry, which keeps its own copy
 * of the description. Reads go through a layout storage that exists only between the first Open
 * and the last Close. Member pointers are not owned, so a refresh has to drop arrays with vanished
 * members before scanning again, and afterwards flags the volumes that merely expose array
 * contents as metadata.
 */
#include "core/storage/raid/raid_manager.h"

#include <cstring>
#include <exception>

#include "core/base/format.h"
#include "core/base/lng.h"
#include "core/base/log.h"
#include "core/fs/fs_detect.h"
#include "core/storage/disks/hard_drive.h"
#include "core/storage/raid/raid_detect.h"

namespace {

constexpr uint8_t kRaidLogCategory = 11;

// Leading and trailing spaces go, runs of spaces inside become one.
std::u16string TrimSpaces(const std::u16string& Name) {
  std::u16string out;
  // A space is only remembered here and written just before the next other character, so trailing
  // spaces never reach the output: "  a   b " becomes "a b".
  bool space = false;
  for (char16_t c : Name) {
    if (c == u' ') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += u' ';
    space = false;
    out += c;
  }
  return out;
}

// Returns a separate list of pointers, so a caller can unmount members, which clears the Storage
// fields in R, while walking the result.
std::vector<TStorage*> MemberStorages(const TRaidInfo& R) {
  std::vector<TStorage*> out;
  for (const TDiskInfo& d : R.Disk)
    if (d.Storage != nullptr) out.push_back(d.Storage);
  return out;
}

// Sector 0 of Storage (opened and closed again); empty when it cannot be read.
std::vector<uint8_t> FirstSector(TStorage& Storage) {
  const int32_t size = Storage.SectorSize();
  // Close is called only after a successful Open, which keeps the open count of a counted storage
  // balanced.
  if (size <= 0 || Storage.SizeInSectors() <= 0 || !Storage.Open(true, false, false)) return {};
  std::vector<uint8_t> sector(static_cast<size_t>(size));
  const bool ok = Storage.ReadSector(0, sector.data(), 1);
  Storage.Close(false);
  if (!ok) sector.clear();
  return sector;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TRaidDevice

std::unique_ptr<TDevice> TRaidDevice::AutoCreate(TBusManager* BusManager, uint32_t addr1, uint32_t addr2,
                                                 uint32_t addr3, const std::u16string& DriveImage, const TRaidInfo& R) {
  if (R.Base == rbLinux || R.Base == rbVmWare)
    return std::make_unique<TRaidVolume>(BusManager, addr1, addr2, addr3, DriveImage, R);
  return std::make_unique<TRaidDevice>(BusManager, addr1, addr2, addr3, DriveImage, R);
}

// The constructor has already run TestRaidValid and logged its verdict; the state is overwritten
// afterwards. The cast holds because both classes AutoCreate can return derive from TRaidDevice.
std::unique_ptr<TDevice> TRaidDevice::CreateAutoRaidComplete(TBusManager* BusManager, const TRaidInfo& R) {
  auto device = AutoCreate(BusManager, 0, 0, 0, u"", R);
  static_cast<TRaidDevice*>(device.get())->fRaidState = rsComplete;
  return device;
}

// Opens the array just long enough to read the partition table, so a constructed device holds no
// layout storage. IsValidDevice records whether that open worked; the completeness verdict is
// separate and is taken even when it failed. Inside this constructor Open and Close resolve to
// this class's versions, whatever is being built.
TRaidDevice::TRaidDevice(TBusManager* BusManager, uint32_t addr1, uint32_t addr2, uint32_t addr3,
                         const std::u16string& DriveImage, const TRaidInfo& R)
    : TStorageWithPartitions(BusManager, addr1, addr2, addr3, 0, DriveImage), fRaidInfo(R) {
  ParentBM = BusManager;
  StorageSource = ssRaid;
  StorageType = stHardDrive;
  // A description without a sector size falls back to 512, and a negative array size becomes 0.
  const int32_t sectorSize = fRaidInfo.sector_size > 0 ? fRaidInfo.sector_size : 512;
  SetGeometry(sectorSize, fRaidInfo.Size_In_Sect > 0 ? fRaidInfo.Size_In_Sect : 0);
  IsValidDevice = Open(true, false, false);
  if (IsValidDevice) {
    ReadPartitionTable();
    Close(false);
  }
  TestRaidValid();
  sLdmGuid.clear();
}

TRaidDevice::~TRaidDevice() {
  // Background reads stop first, then the partitions and file system go while the layout storage
  // they may read through still exists.
  EndBackgroundReads();
  FreePartitionTable();
  FreeStorageFileSystem();
  fRaidStorage.reset();
}

bool TRaidDevice::Open(bool Read, bool Write, bool Exclusive) {
  try {
    // Later opens only raise the count; the access flags passed to the first open stay in force
    // until the last close.
    if (fRaidStorage) {
      ++CountOpenStorage;
      return true;
    }
    // Kept in a local until it has opened, so a failure leaves both fRaidStorage and the count as
    // they were.
    std::unique_ptr<TAbstractRaid> storage = TAbstractRaid::CreateAuto(fRaidInfo);
    if (!storage || !storage->Open(Read, Write, Exclusive)) return false;
    fRaidStorage = std::move(storage);
    CountOpenStorage = 1;
    return true;
  } catch (const std::exception&) {
    LogText(u"RaidDevice.Open: failed");
    fRaidStorage.reset();
    return false;
  }
}

// The base Close runs on each call, while the layout storage is closed only when the count falls
// to zero. A close without a matching open stops at the first check, so the count cannot go
// negative.
void TRaidDevice::Close(bool CloseFileSystem) {
  TStorage::Close(CloseFileSystem);
  if (CountOpenStorage <= 0) return;
  if (--CountOpenStorage > 0) return;
  try {
    if (fRaidStorage) fRaidStorage->Close(CloseFileSystem);
  } catch (const std::exception&) {
    LogText(u"RaidDevice.Close: failed");
  }
  // Reached even when closing threw, so the next Open builds a new layout storage from the current
  // fRaidInfo.
  fRaidStorage.reset();
}

// Needs an earlier successful Open. Exceptions from the layout are turned into a false result here
// and do not reach the caller.
bool TRaidDevice::ReadBlock(int64_t I, void* pBuff, int32_t Count) {
  TAbstractRaid* storage = fRaidStorage.get();
  if (storage == nullptr) {
    LogText(u"RaidDevice.Read: failed, volume not open");
    return false;
  }
  try {
    return storage->ReadSector(I, pBuff, Count);
  } catch (const std::exception&) {
    LogFmt(u"RaidDevice.Read: failed, offset: %d, count: %d", {I, Count});
    return false;
  }
}

std::u16string TRaidDevice::Name(bool ShortName) {
  if (ShortName) return fRaidInfo.Name;
  return FormatStr(u"%s (%s)", {fRaidInfo.Name, RaidTypeToText(fRaidInfo.Raid, false)});
}

// The pointer must be cleared in both places: in fRaidInfo, from which the next Open builds its
// layout, and in the layout that is in use now. The verdict in fRaidState is not taken again.
bool TRaidDevice::UnmountStorage(TStorage* Storage) {
  if (Storage == this) {
    LogText(u"raid_storage.TRaidDevice.UnmountStorage: Storage=Self");
    return false;
  }
  for (TDiskInfo& d : fRaidInfo.Disk)
    if (d.Storage == Storage) d.Storage = nullptr;
  if (fRaidStorage) fRaidStorage->UnmountStorage(Storage);
  return true;
}

// Judges the array only by which slots have a storage and by the level; no data is read. Besides
// setting fRaidState it logs the result, so each call adds a log entry.
void TRaidDevice::TestRaidValid() {
  const int32_t n = static_cast<int32_t>(fRaidInfo.Disk.size());
  const int32_t c = CountRaidDisksPresent(fRaidInfo);
  auto missing = [&](int32_t i) { return i < 0 || i >= n || fRaidInfo.Disk[static_cast<size_t>(i)].Storage == nullptr; };
  if (fRaidInfo.Raid == rtRaid1E) {
    fRaidState = c == n ? rsComplete : rsRecover;
    // Here the array fails once two neighbouring slots are missing, with the last slot next to the
    // first. Of four members, losing 0 and 2 is recoverable, but losing 3 and 0 is fatal, since (3
    // + 1) % 4 = 0.
    for (int32_t i = 0; i < n; ++i)
      if (missing(i) && missing((i + 1) % n)) fRaidState = rsFailed;
    if (n == 0) fRaidState = rsFailed;
  } else if (fRaidInfo.Raid == rtRaid01) {
    fRaidState = rsComplete;
    const int32_t h = n / 2;
    for (int32_t i = 0; i < h; ++i) {
      // The pairing depends on the metadata's origin. With four members, Intel arrays pair 0-1 and
      // 2-3, others pair 0-2 and 1-3.
      const int32_t a = fRaidInfo.Base == rbIntel ? 2 * i : i;
      const int32_t b = fRaidInfo.Base == rbIntel ? 2 * i + 1 : h + i;
      if (missing(a) && missing(b)) {
        fRaidState = rsFailed;
        // Stops at once, because a later pair with one missing member would otherwise turn the
        // verdict back to recoverable.
        break;
      }
      if (missing(a) || missing(b)) fRaidState = rsRecover;
    }
    // With no members the loop never runs and the state would remain complete.
    if (n == 0) fRaidState = rsFailed;
  } else if (c == n && n > 0) {
    fRaidState = rsComplete;
  } else if (c == n - 1 && (fRaidInfo.Raid == rtMirror || fRaidInfo.Raid == rtRaid5)) {
    // One absent member is tolerated for these two levels: a mirror has another copy and RAID 5
    // can rebuild from parity.
    fRaidState = rsRecover;
  } else {
    fRaidState = rsFailed;
  }
  if (fRaidState == rsFailed)
    LogEvent(kRaidLogCategory, 0, 0, erCritical, fRaidInfo.Name + GetLngString(848));
  else if (fRaidState == rsRecover)
    LogEvent(kRaidLogCategory, 0, 0, erCritical, fRaidInfo.Name + GetLngString(849));
  else
    LogText(fRaidInfo.Name + u": raid_storage.TRaidDevice.Open: norm!");
}

// ---------------------------------------------------------------------------------------------
// TRaidVolume

TRaidVolume::TRaidVolume(TBusManager* BusManager, uint32_t addr1, uint32_t addr2, uint32_t addr3,
                         const std::u16string& DriveImage, const TRaidInfo& R)
    : TRaidDevice(BusManager, addr1, addr2, addr3, DriveImage, R) {
  // The base constructor has already set the values for a disk-like device and read a partition
  // table; from here on they are replaced.
  StorageSource = ssLdm;
  StorageType = stEmptyHardDriveForPartition;
  // The whole array is the one volume: the table read as a disk is not used.
  FreePartitionTable();
  TPartitionInformation pi;
  pi.StartSector = 0;
  // The single partition spans the whole array, so its sector numbers equal those of the device.
  pi.TotalSectors = SizeInSectors();
  pi.Attr = fRaidInfo.Base == rbLinux ? paLinuxRaidDisk : paDynamicDisk;
  // Held until the volume goes.
  Open(true, false, false);
  Partition = std::make_unique<TPartition>(this, pi);
  UpdateVolumeMountPointAndName();
}

// The partition refers back to this device, so it goes while the device is still open. Close then
// balances the constructor's Open; if that Open failed, the count is 0 and Close has nothing to
// release. The base destructor does the rest.
TRaidVolume::~TRaidVolume() {
  EndBackgroundReads();
  Partition.reset();
  Close(false);
}

std::u16string TRaidVolume::Name(bool ShortName) { return u"Ldm_Device_" + TRaidDevice::Name(ShortName); }

void TRaidVolume::UpdateVolumeMountPointAndName() {
  if (!Partition) return;
  const std::u16string& name = fRaidInfo.Name;
  if (!name.empty()) {
    std::u16string text = name;
    // A name that is just a drive letter loses its colon: "E:" gives "E_ldm", while "Data" gives
    // "Data_ldm". Linux arrays get no mount point name here.
    if (name.size() == 2 && name[1] == u':' && fRaidInfo.Base != rbLinux) text = name.substr(0, 1);
    if (fRaidInfo.Base != rbLinux) Partition->VolumeMountPointFileName = text + u"_ldm";
  }
  Partition->VolumeNameCustom = RaidTypeToText(fRaidInfo.Raid, false);
}

// ---------------------------------------------------------------------------------------------
// TRaidManager

TRaidManager::TRaidManager(TBusManager* HddManager) : fHddManager(HddManager) { Name = "Raid Manager"; }

TRaidManager::~TRaidManager() {
  ClearDevicesList();
  fRaid.clear();
}

bool TRaidManager::Scan() { return DetectRaidArrays(fHddManager, true); }

// The order is fixed: stale arrays go before the scan creates devices, and volumes are flagged
// only once the new devices exist.
bool TRaidManager::Refresh() {
  BeginRefresh();
  const bool result = Scan();
  EndRefresh();
  return result;
}

std::vector<TBusManager*> TRaidManager::MemberManagers() const { return {fHddManager}; }

// Compares addresses only and never dereferences Member, so it may be asked about a storage that
// has already been freed. Both whole devices and their volumes count as listed.
bool TRaidManager::MemberListed(TStorage* Member) const {
  for (TBusManager* bm : MemberManagers()) {
    for (int32_t i = 0; bm && i < bm->GetCount(); ++i) {
      TDevice* device = bm->GetDevice(i);
      if (device == nullptr) continue;
      if (device == Member) return true;
      for (int32_t v = 0; v < device->GetVolumesCount(); ++v)
        if (device->GetVolume(v) == Member) return true;
    }
  }
  return false;
}

bool TRaidManager::BeginRefresh() {
  // A refresh of the disks may have freed a member: an array that still points at one would
  // read freed memory, and a device kept by the refresh keeps its members, so every array is
  // made again.
  for (int32_t i = 0; i < GetCount(); ++i) {
    auto* raid = dynamic_cast<TRaidDevice*>(GetDevice(i));
    if (raid == nullptr) continue;
    bool stale = false;
    // Forgotten before the device goes, so that closing it touches no freed member.
    for (TStorage* member : MemberStorages(raid->RaidInfo()))
      if (!MemberListed(member)) {
        raid->UnmountStorage(member);
        stale = true;
      }
    if (stale) {
      // Clearing the list destroys all arrays, not just this one, so the others must forget their
      // vanished members first too.
      for (int32_t k = 0; k < GetCount(); ++k)
        if (auto* other = dynamic_cast<TRaidDevice*>(GetDevice(k)))
          for (TStorage* member : MemberStorages(other->RaidInfo()))
            if (!MemberListed(member)) other->UnmountStorage(member);
      ClearDevicesList();
      // The list is now empty, so there is nothing left to iterate.
      break;
    }
  }
  return TBusManager::BeginRefresh();
}

void TRaidManager::SetHddManager(TBusManager* HddManager) {
  // The devices and the entries in fRaid both point at storages of the old manager, so both are
  // dropped before the pointer changes.
  ClearDevicesList();
  fRaid.clear();
  fHddManager = HddManager;
}

int32_t TRaidManager::GetCount() { return DevRecordsCount(); }

TDevice* TRaidManager::GetDevice(int32_t I) {
  if (I < 0 || I >= GetCount()) return nullptr;
  return Devices[static_cast<size_t>(I)].Device;
}

bool TRaidManager::TailDetect(TStorage* Storage, std::vector<uint8_t>& Buffer) {
  const int32_t sectorSize = Storage->SectorSize();
  if (sectorSize <= 0) return false;
  // Whole sectors only: the read covers as many as fit in kRaidTailBytes. A sector larger than
  // that gives 0 and the storage is skipped.
  const int64_t s = static_cast<int64_t>(kRaidTailBytes) / sectorSize;
  if (s <= 0 || Storage->SizeInSectors() < s) return false;
  if (!Storage->Open(true, false, false)) return false;
  // The buffer is shared by all storages of a scan; clearing it keeps the previous one's tail out
  // of any bytes this read does not fill.
  std::fill(Buffer.begin(), Buffer.end(), 0);
  const bool ok = Storage->ReadSector(Storage->SizeInSectors() - s, Buffer.data(), static_cast<int32_t>(s));
  Storage->Close(false);
  if (!ok) return false;
  // Only a hard drive supplies a serial; for partitions and other storages the readers get an
  // empty string.
  std::string serial;
  if (auto* drive = dynamic_cast<THardDrive*>(Storage)) serial = drive->sSerial;
  return DetectRaidMetadata(Buffer.data(), Buffer.size(), Storage, fRaid, serial);
}

// With Clear false, new findings join the arrays already in fRaid, so members found under
// different managers can meet in one array. Each device is tried at most one way: by md
// partitions, then by its own tail, then by its other volumes.
bool TRaidManager::CollectRaidMetadata(TBusManager* Bm, bool Clear) {
  ShowUserMessages(u"Detecting Raid Arrays...");
  if (Clear) fRaid.clear();
  if (Bm == nullptr) return false;
  std::vector<uint8_t> buffer(kRaidTailBytes);
  bool found = false;
  for (int32_t i = 0; i < Bm->GetCount(); ++i) {
    TDevice* device = Bm->GetDevice(i);
    if (device == nullptr || device->StorageType == stFloppy) continue;
    // An md superblock at the end of a partition that ends where its disk ends lies at the
    // same place for both: the partition is the member, not the disk.
    bool partitionMember = false;
    for (int32_t v = 0; v < device->GetVolumesCount(); ++v) {
      // A partition as large as the whole device is passed over here, since its tail is the
      // device's tail; it is left to the checks further down.
      auto* part = dynamic_cast<TPartition*>(device->GetVolume(v));
      if (part == nullptr || part->PartitionAttr == paNoPartitionTable || part->PartitionAttr == paFreeSpace ||
          part->SizeInSectors() == device->SizeInSectors() || !IsLinuxRaidMember(*part))
        continue;
      partitionMember = true;
      if (TailDetect(part, buffer)) found = true;
    }
    if (partitionMember) continue;
    if (TailDetect(device, buffer)) {
      found = true;
      // The whole device is a member, so its volumes show pieces of the array and are not probed
      // on their own.
      continue;
    }
    for (int32_t v = 0; v < device->GetVolumesCount(); ++v) {
      TVolume* volume = device->GetVolume(v);
      if (volume == nullptr) continue;
      const TFileSystem kind = volume->FileSystem;
      // An md member on a partition looks like ext to nothing but its own test.
      if (kind == fsExt2 || kind == fsReiserFS || IsLinuxRaidMember(*volume)) {
        if (TailDetect(volume, buffer)) found = true;
      } else if (kind == fsUndetected || kind == fsNone || kind == fsVMFS) {
        if (volume->Open(true, false, false)) {
          // DetectVmfsRaid opens and closes the volume itself; this outer pair spans that and is
          // released whatever the result.
          if (DetectVmfsRaid(volume, fRaid)) found = true;
          volume->Close(false);
        }
      }
    }
  }
  return found;
}

// Has to run before AddArrayDevices, because each device copies the name. The counter advances
// only for nameless arrays: "", "Data", "" become "Raid Array 1", "Data", "Raid Array 2".
void TRaidManager::NameArrays() {
  int32_t unnamed = 0;
  for (TRaidInfo& r : fRaid) {
    r.Name = TrimSpaces(r.Name);
    if (r.Name.empty()) r.Name = FormatStr(u"Raid Array %d", {++unnamed});
  }
}

void TRaidManager::AddArrayDevices() {
  for (size_t i = 0; i < fRaid.size(); ++i) {
    const TRaidInfo& r = fRaid[i];
    // The number of members present becomes part of the address, next to the array's index in
    // fRaid.
    const uint32_t c = static_cast<uint32_t>(CountRaidDisksPresent(r));
    TDeviceRecord record;
    record.addr1 = 0;
    record.addr2 = static_cast<uint32_t>(i);
    record.addr3 = c;
    record.addr4 = 0;
    record.SetFileName(r.Name);
    record.CanBeUpdated = true;
    auto device = TRaidDevice::AutoCreate(this, 0, static_cast<uint32_t>(i), c, u"", r);
    // Metadata can describe an array without any member having been placed in a slot; such a
    // device is listed but flagged as metadata only.
    if (c == 0) device->IsMetadataStorage = true;
    AddDevice(record, std::move(device));
  }
}

bool TRaidManager::DetectRaidArrays(TBusManager* Bm, bool Clear) {
  CollectRaidMetadata(Bm, Clear);
  NameArrays();
  AddArrayDevices();
  // The result tells whether any device is listed, not whether this pass found something, so the
  // value from CollectRaidMetadata is not used.
  return DevRecordsCount() > 0;
}

// Takes over Device once it passes the first check. When that check fails, the caller still owns
// it.
bool TRaidManager::AddRaidStorage(TRaidDevice* Device) {
  if (Device == nullptr || !Device->IsValidDevice) return false;
  TDeviceRecord record;
  record.addr1 = Device->faddr1;
  record.addr2 = Device->faddr2;
  record.addr3 = Device->faddr3;
  record.SetFileName(Device->Name(false));
  Device->UserFlags |= 2;
  for (int32_t v = 0; v < Device->GetVolumesCount(); ++v)
    if (TVolume* volume = Device->GetVolume(v)) volume->UserFlags |= 2;
  return AddDevice(record, std::unique_ptr<TDevice>(Device));
}

void TRaidManager::MarkDuplicateVolumes(TBusManager* Against) {
  if (Against == nullptr) return;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TDevice* raid = GetDevice(i);
    if (raid == nullptr) continue;
    for (int32_t v = 0; v < raid->GetVolumesCount(); ++v) {
      TVolume* mine = raid->GetVolume(v);
      if (mine == nullptr) continue;
      // Read at most once for each array volume, and only after some disk volume matches it in
      // size and sector size, which spares needless disk reads.
      std::vector<uint8_t> first;
      bool firstRead = false;
      for (int32_t k = 0; k < Against->GetCount(); ++k) {
        TDevice* disk = Against->GetDevice(k);
        if (disk == nullptr) continue;
        for (int32_t w = 0; w < disk->GetVolumesCount(); ++w) {
          TVolume* other = disk->GetVolume(w);
          if (other == nullptr || other->IsMetadataStorage || other->Size_in_bytes() != mine->Size_in_bytes() ||
              other->SectorSize() != mine->SectorSize())
            continue;
          if (!firstRead) {
            first = FirstSector(*mine);
            firstRead = true;
          }
          // An unreadable first sector matches nothing, so two failed reads are never taken for
          // equal contents.
          if (first.empty()) continue;
          const std::vector<uint8_t> theirs = FirstSector(*other);
          if (theirs.empty()) continue;
          // Volumes already flagged were skipped above, so this assignment can set the flag but
          // never clear one set earlier.
          other->IsMetadataStorage = theirs == first;
        }
      }
    }
  }
}

// Works in three passes once the base class has finished. First, free-space partitions on member
// hard disks are flagged, then volumes that repeat an array's volume, and last the members that
// are themselves volumes without a file system. The duplicate pass skips what the first one
// flagged, which saves reading those areas.
bool TRaidManager::EndRefresh() {
  TBusManager::EndRefresh();
  for (int32_t i = 0; i < GetCount(); ++i) {
    auto* raid = dynamic_cast<TRaidDevice*>(GetDevice(i));
    if (raid == nullptr) continue;
    for (TStorage* member : MemberStorages(raid->RaidInfo())) {
      auto* disk = dynamic_cast<THardDrive*>(member);
      if (disk == nullptr) continue;
      for (int32_t v = 0; v < disk->GetVolumesCount(); ++v)
        if (auto* part = dynamic_cast<TPartition*>(disk->GetVolume(v)); part && part->PartitionAttr == paFreeSpace)
          part->IsMetadataStorage = true;
    }
  }
  MarkDuplicateVolumes(fHddManager);
  for (int32_t i = 0; i < GetCount(); ++i) {
    auto* raid = dynamic_cast<TRaidDevice*>(GetDevice(i));
    if (raid == nullptr) continue;
    // Concerns arrays built on partitions: a member that is a whole disk is not a TVolume and
    // drops out at the cast.
    for (TStorage* member : MemberStorages(raid->RaidInfo()))
      if (auto* volume = dynamic_cast<TVolume*>(member); volume && volume->FileSystem == fsNone)
        volume->IsMetadataStorage = true;
  }
  return true;
}
