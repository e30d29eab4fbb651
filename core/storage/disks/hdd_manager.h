// The bus manager of disks, volume devices, the floppy drive and connected image files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/platform/block_devices.h"
#include "core/storage/disks/hard_drive.h"
#include "core/storage/storage.h"

class THddManager : public TBusManager {
 public:
  // Roots name the host's /sys, /dev, /proc and udev folders; tests give a fake tree.
  explicit THddManager(TBlockRoots Roots = {});
  ~THddManager() override;

  bool Scan() override;
  bool Refresh() override;
  int32_t GetCount() override;
  TDevice* GetDevice(int32_t I) override;
  // The device already connected for the same file, else a new one; nil when it cannot be read.
  TStorage* ConnectImage(const std::u16string& imFileName) override;
  bool AddDevice(const TDeviceRecord& DevRecord, std::unique_ptr<TDevice> Device) override;

  const TBlockRoots& Roots() const { return fRoots; }

  bool EnableFloppySupport = false;

 private:
  // A disk keeps its number across refreshes: keyed by its by-id name, else its kernel name.
  uint32_t OrdinalOf(const TBlockDevice& Disk);
  // The floppy drive and the volume devices: added only when valid.
  bool AddPathDevice(const TBlockDevice& Info, uint32_t addr2, uint32_t addr3);

  TBlockRoots fRoots;
  std::map<std::string, uint32_t> fOrdinals;
};
