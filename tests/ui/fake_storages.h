// Storages that hold nothing, with the names, kinds and volumes a disk list shows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/engine/wizard_driver.h"
#include "core/storage/storage.h"

// A volume with a name, type and file system but no data: opening and reading fail, so a test can
// use it only for what a list shows.
class TFakeVolume : public TVolume {
 public:
  TFakeVolume(std::u16string Name, TStorageType Type, TFileSystem Kind) : fName(std::move(Name)) {
    StorageType = Type;
    FileSystem = Kind;
  }
  bool ReadBlock(int64_t, void*, int32_t) override { return false; }
  bool Open(bool, bool, bool) override { return false; }
  std::u16string Name(bool) override { return fName; }

 private:
  std::u16string fName;
};

// The device owns its volumes. Each one is allocated separately, so the pointers returned by Add
// stay valid while the vector grows and until the device is destroyed.
class TFakeDevice : public TDevice {
 public:
  TFakeDevice(std::u16string Name, TStorageType Type, TStorageSource Source = ssPhysical)
      : TDevice(nullptr, 0, 0, 0, 0, u""), fName(std::move(Name)) {
    StorageType = Type;
    StorageSource = Source;
  }
  TFakeVolume* Add(std::u16string Name, TFileSystem Kind, TStorageType Type = stPartition) {
    fVolumes.push_back(std::make_unique<TFakeVolume>(std::move(Name), Type, Kind));
    // The volume takes over the device's source at this moment; a later change to the device does
    // not reach it.
    fVolumes.back()->StorageSource = StorageSource;
    return fVolumes.back().get();
  }
  bool ReadBlock(int64_t, void*, int32_t) override { return false; }
  bool Open(bool, bool, bool) override { return false; }
  std::u16string Name(bool) override { return fName; }
  int32_t GetVolumesCount() override { return static_cast<int32_t>(fVolumes.size()); }
  // The index is not checked and must lie between 0 and GetVolumesCount() - 1.
  TVolume* GetVolume(int32_t I) override { return fVolumes[static_cast<size_t>(I)].get(); }
  // Refreshing reports success and freeing does nothing, so the volumes a test added survive both
  // calls.
  bool RefreshVolumesInformation() override { return true; }
  void FreeVolumesInformation() override {}

 private:
  std::u16string fName;
  std::vector<std::unique_ptr<TFakeVolume>> fVolumes;
};

// Owns the devices in the order they were added, which is also their index order. Volume names
// come from the storages themselves, while the size text is the same for all.
class TFakeSource : public TDriveListSource {
 public:
  int32_t DeviceCount() override { return static_cast<int32_t>(Devices.size()); }
  TDevice* GetDevice(int32_t I) override { return Devices[static_cast<size_t>(I)].get(); }
  std::u16string VolumeName(TStorage* S, bool) override { return S->Name(false); }
  std::u16string VolumeSizeAsStr(TStorage*) override { return u"1 GB"; }
  TFakeDevice* Add(std::u16string Name, TStorageType Type, TStorageSource Source = ssPhysical) {
    Devices.push_back(std::make_unique<TFakeDevice>(std::move(Name), Type, Source));
    return Devices.back().get();
  }
  std::vector<std::unique_ptr<TFakeDevice>> Devices;
};

