// A physical disk, a volume device, the floppy drive or a raw disk-image file, read through the
// platform's read-only positioned reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/block_devices.h"
#include "core/platform/device.h"
#include "core/storage/disks/drive_identification.h"
#include "core/storage/partitions/partition_table.h"

// Address word 1 of everything opened by path (images, volume devices, the floppy drive).
constexpr uint32_t kImageAddr = static_cast<uint32_t>(-256);
// Address word 3 of a volume device and of the floppy drive.
constexpr uint32_t kVolumeAddr = static_cast<uint32_t>(-255);
constexpr uint32_t kFloppyAddr = static_cast<uint32_t>(-254);

class THddManager;

class THardDrive : public TStorageWithPartitions {
 public:
  // Info describes a disk, volume or floppy found on the host; an image file has none. Afterwards
  // IsValidDevice says whether it opened and has a non-zero size.
  THardDrive(TBusManager* BusManager, uint32_t addr1, uint32_t addr2, uint32_t addr3, uint32_t addr4,
             const std::u16string& DriveImage, std::optional<TBlockDevice> Info = std::nullopt,
             TBlockRoots Roots = {});
  ~THardDrive() override;

  // Counted: the first call opens the device read-only whatever is asked, later ones reuse it.
  bool Open(bool Read, bool Write, bool Exclusive) override;
  void Close(bool CloseFileSystem) override;
  std::u16string Name(bool ShortName) override;
  bool ReadBlock(int64_t Sector, void* Buffer, int32_t Count) override;
  // Writes back what the host holds for the device without opening anything for writing.
  bool Flush() override;
  bool UnmountStorage(TStorage* Storage) override;
  // A floppy drive gets one partition over its medium, any other device its partition table.
  void AnalyzeDiskAfterDeviceAdded() override;

  bool GetDeviceProperties();
  int32_t DriveAddress() const { return DriveAddr; }
  // The host's description of the device; empty for an image.
  const std::optional<TBlockDevice>& BlockInfo() const { return fInfo; }
  // The host path opened.
  std::string HostPath() const;

  int32_t OpenCloseCounter = 0;
  uint32_t GetFileType_Handle = 0;
  int32_t DriveAddr = 0;
  std::string sSerial, sVendor, sRevision;
  std::u16string sProduct;
  int32_t BusType = BusTypeUnknown;
  std::string sBusType;
  bool WIN_NT = true;
  // The open was refused for lack of rights.
  bool Unreadable = false;

 private:
  void FindSize();

  std::optional<TBlockDevice> fInfo;
  TBlockRoots fRoots;
  TReadOnlyDevice fDevice;
  int64_t fImageBytes = -1;  // an image file's own length, for its partial last sector
};
