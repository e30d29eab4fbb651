#include "core/storage/disks/hard_drive.h"

#include <cstring>
#include <functional>
#include <limits>

#include "core/base/format.h"
#include "core/base/log.h"
#include "core/base/widestr.h"
#include "core/platform/codepage.h"
#include "core/platform/last_error.h"
#include "core/storage/disks/volume_list.h"

namespace {

std::u16string Wide(const std::string& Text) { return Utf8ToWide(Text); }

}  // namespace

THardDrive::THardDrive(TBusManager* BusManager, uint32_t addr1, uint32_t addr2, uint32_t addr3, uint32_t addr4,
                       const std::u16string& DriveImage, std::optional<TBlockDevice> Info, TBlockRoots Roots)
    : TStorageWithPartitions(BusManager, addr1, addr2, addr3, addr4, DriveImage),
      fInfo(std::move(Info)),
      fRoots(std::move(Roots)) {
  DriveAddr = static_cast<int32_t>(addr1);
  if (!DriveImage.empty()) {
    VolumeMountPointFileName = DriveImage;
    VolumeMountPointFileName = VerifyAndRenameExistingVolumeMountPoint(VolumeMountPoint());
  }
  IsDiskImage = addr1 == kImageAddr;
  IsVolumeFile = IsDiskImage && (addr3 == kVolumeAddr || addr3 == kFloppyAddr);

  IsValidDevice = Open(true, false, false);
  if (IsValidDevice) {
    FindSize();
    IsValidDevice = SizeInSectors() > 0;
  }
  // A disk that would not open is still listed under its own name: the host describes it without
  // the handle.
  if (IsValidDevice || (fInfo && !IsDiskImage)) {
    GetDeviceProperties();
    StorageType = stHardDrive;
    if (sBusType == BusTypeToString(BusTypeUsb)) LogFmt(u"USB DISK: %s", {Name(false)});
    if (addr3 == kFloppyAddr && IsDiskImage) {
      StorageSource = ssRemovable;
      StorageType = stFloppy;
    } else if (IsVolumeFile) {
      StorageSource = ssPhysical;
    } else if (IsDiskImage) {
      StorageSource = ssImageFile;
    } else if (IsRemovable) {
      StorageSource = ssRemovable;
    } else {
      StorageSource = ssPhysical;
    }
  }
  // Closed whatever the size turned out to be.
  if (OpenCloseCounter > 0) Close(false);
  // A partition lies on this disk where the host's volume list says a volume lies, or else is the
  // volume with its serial number.
  MountPointResolver = [this](TPartition& Partition, int64_t Serial) {
    const std::string parent = fInfo ? fInfo->Name : std::string();
    const int64_t sectorSize = SectorSize();
    return FindMountFolder(parent, Partition.FirstSector() * sectorSize, Partition.SizeInSectors() * sectorSize,
                           static_cast<uint32_t>(Serial));
  };
}

THardDrive::~THardDrive() {
  // The partitions read through this disk.
  FreePartitionTable();
  EndBackgroundReads();
  FreeStorageFileSystem();
  fDevice.Close();
}

std::string THardDrive::HostPath() const {
  if (!DriveImageFileName.empty()) return WideToUtf8(DriveImageFileName);
  return fInfo ? fInfo->DevPath : std::string();
}

bool THardDrive::Open(bool, bool, bool) {
  if (OpenCloseCounter <= 0) {
    const std::string path = HostPath();
    // Every source is read-only here, whatever rights the caller asked for.
    if (path.empty() || !fDevice.Open(path)) {
      const uint32_t error = path.empty() ? ERROR_FILE_NOT_FOUND : GetLastError();
      Unreadable = error == ERROR_ACCESS_DENIED;
      // A missing node or a drive without a medium is no news.
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NOT_READY)
        LogEvent(0, 0, static_cast<int32_t>(error), erDebug, Wide(path));
      SetLastError(error);
      return false;
    }
    Unreadable = false;
    GetFileType_Handle = fDevice.IsBlockDevice() ? 1 : 0;
    OpenCloseCounter = 0;
  }
  ++OpenCloseCounter;
  return true;
}

void THardDrive::Close(bool CloseFileSystem) {
  TStorage::Close(CloseFileSystem);
  if (OpenCloseCounter == 1) fDevice.Close();
  if (OpenCloseCounter > 0) --OpenCloseCounter;
}

std::u16string THardDrive::Name(bool) { return sProduct; }

void THardDrive::FindSize() {
  const int64_t bytes = fDevice.Size();
  if (IsDiskImage && !IsVolumeFile) {
    // An image is counted in 512-byte sectors; a partial last sector is a sector of its own.
    fImageBytes = bytes;
    SetGeometry(512, bytes / 512 + (bytes % 512 ? 1 : 0));
    return;
  }
  int32_t sectorSize = fDevice.SectorSize();
  if (!fDevice.IsBlockDevice() && fInfo) sectorSize = fInfo->LogicalSectorSize;
  SetGeometry(sectorSize, bytes / sectorSize);
}

bool THardDrive::ReadBlock(int64_t Sector, void* Buffer, int32_t Count) {
  if (Sector < 0 || Count < 0 || Sector > SizeInSectors() - Count) return false;
  if (Count == 0) return true;
  const int64_t want = int64_t{Count} * SectorSize();
  const int64_t got = fDevice.ReadAt(Sector * SectorSize(), Buffer, want);
  if (got == want) return true;
  // Only the pad of an image's partial last sector reads as zeros; a file that shrank since it was
  // opened is a failed read, not zeros.
  if (got > 0 && fImageBytes >= 0 && Sector + Count == SizeInSectors() && got == fImageBytes - Sector * SectorSize()) {
    std::memset(static_cast<uint8_t*>(Buffer) + got, 0, static_cast<size_t>(want - got));
    return true;
  }
  return false;
}

bool THardDrive::Flush() {
  if (!Open(true, false, false)) {
    LogEvent(5, 0, static_cast<int32_t>(GetLastError()), erDebug, u"");
    return false;
  }
  bool ok = true;
  if (fInfo) ok = SyncMountedFileSystems(fRoots, *fInfo);
  if (!fDevice.FlushCaches()) ok = false;
  if (ok)
    LogText(u"Flush is ok!");
  else
    LogEvent(5, 0, static_cast<int32_t>(GetLastError()), erDebug, u"");
  Close(false);
  return ok;
}

bool THardDrive::UnmountStorage(TStorage* Storage) {
  if (Storage != this) return false;
  UnmountWithRefresh = true;
  return true;
}

void THardDrive::AnalyzeDiskAfterDeviceAdded() {
  if (!Open(true, false, false)) return;
  if (faddr3 == kFloppyAddr && IsDiskImage)
    AddFloppyPartition(static_cast<char>(faddr2));
  else
    ReadPartitionTable();
  Close(false);
}

bool THardDrive::GetDeviceProperties() {
  if (IsDiskImage) {
    sProduct = faddr3 == kVolumeAddr && fInfo ? u"NT_Mapped_File " + Wide(fInfo->MappedName) : DriveImageFileName;
    return true;
  }
  bool result = false;
  if (fInfo && fInfo->HasIdentity) {
    sVendor = TrimAnsi(fInfo->Vendor);
    sProduct = Wide(TrimAnsi(fInfo->Model));
    sRevision = TrimAnsi(fInfo->Revision);
    const std::string product = WideToUtf8(sProduct);
    if (product.find("SAMSUNG") != std::string::npos) sVendor = "SAMSUNG";
    if (sVendor.empty()) {
      const size_t blank = product.find(' ');
      if (blank != std::string::npos && blank > 0) sVendor = TrimAnsi(product.substr(0, blank));
    }
    std::function<std::string()> identify;
    if (fDevice.IsOpen())
      identify = [this] { return fRoots.AtaIdentifySerial ? fRoots.AtaIdentifySerial(fDevice) : fDevice.AtaIdentifySerial(); };
    sSerial = GetDriveSerialNumber(*fInfo, identify);
    IsRemovable = fInfo->Removable;
    BusType = BusTypeFromTransport(fInfo->Bus);
    sBusType = BusTypeToString(BusType);
    LogText(u"");
    LogFmt(u"DEVICE %s: %s - %s, REVISION: %s, SERIAL: %s",
           {Wide(sBusType), Wide(sVendor), sProduct, Wide(sRevision), Wide(sSerial)});
    result = true;
  } else {
    sProduct = FormatStr(u"Physical disk %d", {DriveAddr});
  }
  // Each unnamed disk is told apart by its own number.
  if (sProduct.empty())
    sProduct = IsRemovable ? FormatStr(u"Removable %s %u", {Wide(sBusType), faddr1})
                           : FormatStr(u"%s %u", {Wide(sBusType), faddr1});
  return result;
}
