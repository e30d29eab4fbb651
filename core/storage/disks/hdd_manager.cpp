/*
 * Lists the host's disks, volume devices and, when enabled, floppy drives, and connects image
 * files on request. A scan reads the block devices, rebuilds the shared volume list and then
 * constructs a THardDrive for each device it wants; AddDevice passes it to the base class and then
 * has it read its partitions. The volume list must be built first, because partitions look up
 * their mount folders there.
 */
#include "core/storage/disks/hdd_manager.h"

#include <thread>

#include "core/base/format.h"
#include "core/base/numbers.h"
#include "core/platform/codepage.h"
#include "core/storage/disks/volume_list.h"

THddManager::THddManager(TBlockRoots Roots) : fRoots(std::move(Roots)) { Name = "Hard Disk Manager"; }

THddManager::~THddManager() {
  // The volume list is shared by the whole process, so this empties it for every other user too.
  ClearVolumeList();
  ClearDevicesList();
}

uint32_t THddManager::OrdinalOf(const TBlockDevice& Disk) {
  // The "id:" prefix keeps a stable id from colliding with a kernel name in the same map.
  const std::string key = Disk.StableId.empty() ? Disk.Name : "id:" + Disk.StableId;
  auto it = fOrdinals.find(key);
  if (it != fOrdinals.end()) return it->second;
  // Numbers are never given out twice, so a disk that went away cannot lend its number to a new one.
  const uint32_t n = static_cast<uint32_t>(fOrdinals.size());
  // Entries are not erased here, so the map's size is the next free number: with disks 0 and 1
  // known, a third gets 2.
  fOrdinals.emplace(key, n);
  return n;
}

bool THddManager::AddPathDevice(const TBlockDevice& Info, uint32_t addr2, uint32_t addr3) {
  const std::u16string path = Utf8ToWide(Info.DevPath);
  auto device = std::make_unique<THardDrive>(this, kImageAddr, addr2, addr3, 0, path, Info, fRoots);
  // A device that did not open or has no sectors is destroyed here and never reaches the list.
  if (!device->IsValidDevice) return false;
  TDeviceRecord record;
  record.addr1 = kImageAddr;
  record.addr2 = addr2;
  record.addr3 = addr3;
  record.SetFileName(path);
  record.CanBeUpdated = true;
  return AddDevice(record, std::move(device));
}

bool THddManager::Scan() {
  const std::vector<TBlockDevice> found = ListBlockDevices(fRoots, EnableFloppySupport);
  BuildVolumeList(fRoots, found);
  bool added = false;
  for (const TBlockDevice& info : found) {
    if (info.Kind != TBlockKind::Floppy || !EnableFloppySupport) continue;
    ShowUserMessages(Utf8ToWide(info.DevPath));
    AddPathDevice(info, u'A', kFloppyAddr);
  }
  for (const TBlockDevice& info : found) {
    if (info.Kind != TBlockKind::Disk) continue;
    const uint32_t n = OrdinalOf(info);
    ShowUserMessages(FormatStr(u"Disk %d, Size %s", {static_cast<int32_t>(n), SizeToStr(info.Size)}));
    // The empty image path makes this a physical disk, with its number n as address word 1.
    auto device = std::make_unique<THardDrive>(this, n, 0, 0, 0, u"", info, fRoots);
    ShowUserMessages(FormatStr(u"%s, Size %s", {device->Name(false), SizeToStr(device->Size_in_bytes())}));
    std::this_thread::yield();
    TDeviceRecord record;
    record.addr1 = n;
    record.CanBeUpdated = true;
    // Listed whether or not it could be read.
    if (AddDevice(record, std::move(device))) added = true;
  }
  for (const TBlockDevice& info : found)
    if (info.Kind == TBlockKind::Volume && AddPathDevice(info, 0, kVolumeAddr)) added = true;
  return added;
}

bool THddManager::Refresh() {
  BeginRefresh();
  Scan();
  EndRefresh();
  return true;
}

int32_t THddManager::GetCount() { return DevRecordsCount(); }

TDevice* THddManager::GetDevice(int32_t I) {
  if (I < 0 || I >= GetCount()) return nullptr;
  return Devices[static_cast<size_t>(I)].Device;
}

bool THddManager::AddDevice(const TDeviceRecord& DevRecord, std::unique_ptr<TDevice> Device) {
  // The raw pointer is taken first because Device is empty after the move; it is used only once
  // the base class has accepted the device.
  TDevice* device = Device.get();
  if (!TBusManager::AddDevice(DevRecord, std::move(Device))) return false;
  if (device) device->AnalyzeDiskAfterDeviceAdded();
  return true;
}

TStorage* THddManager::ConnectImage(const std::u16string& imFileName) {
  THostFileInfo wanted;
  const bool known = GetHostFileInfo(WideToUtf8(imFileName), wanted, true) && wanted.Exists;
  for (const TDeviceRecord& record : Devices) {
    auto* drive = dynamic_cast<THardDrive*>(record.Device);
    // Volume devices and the floppy drive share kImageAddr with images; their non-zero address
    // word 3 keeps them out of this search.
    if (!drive || record.addr1 != kImageAddr || record.addr3 != 0) continue;
    if (drive->DriveImageFileName == imFileName) return drive;
    // The same file reached by another path is recognised by its device and inode numbers, so it
    // is not opened as a second device.
    THostFileInfo have;
    if (known && GetHostFileInfo(drive->HostPath(), have, true) && have.Exists && have.Dev == wanted.Dev &&
        have.Ino == wanted.Ino)
      return drive;
  }
  auto device = std::make_unique<THardDrive>(this, kImageAddr, 0, 0, 0, imFileName);
  device->UserFlags |= kUserConnectedStorage;
  if (!device->IsValidDevice) return nullptr;
  THardDrive* result = device.get();
  TDeviceRecord record;
  record.addr1 = kImageAddr;
  record.SetFileName(imFileName);
  return AddDevice(record, std::move(device)) ? result : nullptr;
}
