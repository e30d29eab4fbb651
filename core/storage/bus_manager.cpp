#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/base/format.h"
#include "core/base/log.h"
#include "core/storage/partition_kinds.h"
#include "core/storage/storage.h"

namespace {

std::u16string ReplaceAll(std::u16string Text, std::u16string_view From, std::u16string_view To) {
  size_t at = 0;
  while ((at = Text.find(From, at)) != std::u16string::npos) {
    Text.replace(at, From.size(), To);
    at += To.size();
  }
  return Text;
}

// Identity of a device inside its manager: exact, so that two different paths never match.
bool SameIdentity(const TDeviceRecord& A, const TDeviceRecord& B) {
  return A.addr1 == B.addr1 && A.addr2 == B.addr2 && A.addr3 == B.addr3 && A.addr4 == B.addr4 &&
         A.FileName() == B.FileName();
}

bool SameDevice(TDevice& A, TDevice& B) {
  return A.Name(false) == B.Name(false) && A.StorageType == B.StorageType && A.StorageSource == B.StorageSource &&
         A.SizeInSectors() == B.SizeInSectors();
}

struct TMountPointCount {
  std::u16string Name;
  int32_t Count = 0;
};

std::mutex gMountPointsLock;
std::vector<TMountPointCount>& MountPoints() {
  static std::vector<TMountPointCount> list;
  return list;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TVolume

std::u16string TVolume::GetMountPoint() { return VolumeMountPoint(); }

std::u16string TVolume::VolumeMountPoint() const {
  std::u16string name = ReplaceAll(VolumeMountPointFileName, u":\\", u"_");
  name = ReplaceAll(name, u"\\\\", u"");
  return ReplaceAll(name, u"\\", u"/");
}

std::u16string TVolume::VolumeLetter() const {
  if (VolumeMountPointFileName.size() == 2 && VolumeMountPointFileName[1] == u':')
    return VolumeMountPointFileName.substr(0, 1);
  return {};
}

std::u16string TVolume::FileSystemName() const {
  if ((FileSystem == fsUndetected || FileSystem == fsNone) && FileSystemFromPartitionTable != 0)
    return PartitionTypeName(FileSystemFromPartitionTable);
  return ::FileSystemName(FileSystem);
}

// ---------------------------------------------------------------------------------------------
// TDevice

TDevice::TDevice(TBusManager* BusManager, uint32_t addr1, uint32_t addr2, uint32_t addr3, uint32_t addr4,
                 const std::u16string& DriveImage)
    : TVolume(BusManager), faddr1(addr1), faddr2(addr2), faddr3(addr3), faddr4(addr4) {
  DriveImageFileName = DriveImage;
  if (BusManager) fProgressProc = BusManager->fProgressProc;
}

bool TDevice::UnmountStorage(TStorage* Storage) { return TStorage::UnmountStorage(Storage); }

void TDevice::SetMetadataStorageForChild(bool Metadata) {
  TStorage::SetMetadataStorageForChild(Metadata);
  for (int32_t i = 0; i < GetVolumesCount(); ++i)
    if (TVolume* volume = GetVolume(i)) volume->IsMetadataStorage = Metadata;
  if (auto* container = dynamic_cast<TDevice*>(StorageContainer))
    for (int32_t i = 0; i < container->GetVolumesCount(); ++i)
      if (TVolume* volume = container->GetVolume(i)) volume->IsMetadataStorage = Metadata;
}

// ---------------------------------------------------------------------------------------------
// TDeviceRecord

void TDeviceRecord::SetFileName(std::u16string_view Name) {
  size_t n = std::min<size_t>(Name.size(), kMaxPath - 1);
  std::copy_n(Name.begin(), n, FileNameW);
  std::fill(FileNameW + n, FileNameW + kMaxPath, u'\0');
}

std::u16string TDeviceRecord::FileName() const {
  size_t n = 0;
  while (n < static_cast<size_t>(kMaxPath) && FileNameW[n]) ++n;
  return std::u16string(FileNameW, n);
}

// ---------------------------------------------------------------------------------------------
// TBusManager

TBusManager::~TBusManager() { ClearDevicesList(); }

bool TBusManager::AddDevice(const TDeviceRecord& DevRecord, std::unique_ptr<TDevice> Device) {
  if (Updating) {
    for (auto& old : Devices) {
      if (!SameIdentity(old, DevRecord)) continue;
      if (old.Device && Device && !SameDevice(*old.Device, *Device)) {
        old.UpdateFlag = true;
        break;  // appended below as a device of its own
      }
      old.UpdateFlag = false;
      return false;  // the new device goes
    }
  }
  TDeviceRecord added = DevRecord;
  added.UpdateFlag = false;
  added.Device = Device.get();
  if (Device) fDevices.emplace(added.Device, std::move(Device));
  Devices.push_back(added);
  return true;
}

void TBusManager::RemoveRecord(size_t I) {
  TDevice* device = Devices[I].Device;
  Devices[I] = Devices.back();
  Devices.pop_back();
  if (device != nullptr) fDevices.erase(device);
}

bool TBusManager::BeginRefresh() {
  Updating = true;
  for (auto& record : Devices)
    if (record.CanBeUpdated) record.UpdateFlag = true;
  return true;
}

bool TBusManager::EndRefresh() {
  Updating = false;
  for (auto& record : Devices)
    if (record.Device && record.Device->UnmountWithRefresh) record.UpdateFlag = true;
  size_t i = 0;
  while (i < Devices.size()) {
    if (!Devices[i].UpdateFlag) {
      ++i;
      continue;
    }
    const TDeviceRecord& record = Devices[i];
    if (record.Device) {
      const std::u16string name = record.Device->Name(false);
      LogFmt(u"Device %s with size %d deleted", {name, record.Device->Size_in_bytes()});
    } else {
      LogFmt(u"Device NULL deleted. Addr %d %d %d %d",
             {static_cast<int32_t>(record.addr1), static_cast<int32_t>(record.addr2), static_cast<int32_t>(record.addr3),
              static_cast<int32_t>(record.addr4)});
    }
    // The last record takes the freed place and is examined in its turn.
    RemoveRecord(i);
  }
  return true;
}

std::u16string TBusManager::UniqueVolumeMountPoint(TVolume* Volume) {
  const int32_t kind = Volume ? static_cast<int32_t>(Volume->FileSystem) : -1;
  if (kind < 0 || kind >= kFileSystemKinds) return u"none";
  int32_t n;
  if (Volume->IsMetadataStorage) {
    n = 1000 + fUniqueMetdataIndex[kind]++;
  } else {
    n = ++fUniqueIndex[kind];
  }
  const std::u16string kindName = ::FileSystemName(static_cast<TFileSystem>(kind));
  std::u16string name = FormatStr(u"%s Volume %d", {kindName, n});
  if (kind == fsBitLocker && !Volume->StorageAttr.Has(saBitlocker)) name = u"Raw " + name;
  return name;
}

bool TBusManager::UnMountStorage(TStorage* Storage) {
  for (size_t i = 0; i < Devices.size(); ++i)
    if (Devices[i].Device) Devices[i].Device->UnmountStorage(Storage);
  return true;
}

bool TBusManager::DevRecord(int32_t I, TDeviceRecord& Result) const {
  if (I < 0 || I >= DevRecordsCount()) return false;
  Result = Devices[static_cast<size_t>(I)];
  return true;
}

void TBusManager::ClearDevicesList() {
  Devices.clear();
  // Moved out first: a device's destruction may look at the list, which is empty by then.
  auto devices = std::move(fDevices);
  fDevices.clear();
}

bool TBusManager::ShowUserMessages(const std::u16string& Text) {
  return FOnShowUserMessages ? FOnShowUserMessages(Text) : true;
}

int32_t TBusManager::StoreImageFileName(const std::u16string& FileName) {
  ImgFileNames.push_back({FileName, 0});
  return static_cast<int32_t>(ImgFileNames.size()) - 1;
}

void TBusManager::UpdateImage(int32_t Index, uint32_t Handle) {
  if (Index >= 0 && Index < ImageFileNamesCount()) ImgFileNames[static_cast<size_t>(Index)].Handle = Handle;
}

uint32_t TBusManager::GetImageHandle(int32_t Index) const {
  return Index >= 0 && Index < ImageFileNamesCount() ? ImgFileNames[static_cast<size_t>(Index)].Handle : 0;
}

// ---------------------------------------------------------------------------------------------
// Mount-point names

std::u16string VerifyAndRenameExistingVolumeMountPoint(const std::u16string& MountPoint) {
  if (MountPoint.empty()) return MountPoint;
  std::lock_guard<std::mutex> lock(gMountPointsLock);
  for (auto& entry : MountPoints()) {
    if (entry.Name == MountPoint) {
      ++entry.Count;
      return FormatStr(u"%s %d", {MountPoint, entry.Count});
    }
  }
  MountPoints().push_back({MountPoint, 0});
  return MountPoint;
}

void ClearVerifiedMountPoints() {
  std::lock_guard<std::mutex> lock(gMountPointsLock);
  MountPoints().clear();
}
