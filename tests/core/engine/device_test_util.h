// Doubles for the device-manager tests: a disk held in memory that can hold partitions, a bus
// manager whose refresh drops chosen devices, scripted answers for the window hooks, and a
// device manager over an empty fake host (no host disk or drive is ever reached).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/engine/device_manager.h"
#include "core/platform/window_hooks.h"
#include "core/storage/partitions/partition_table.h"
#include "tests/core/storage/disks/fake_host.h"
#include "tests/support/cd_emulator.h"
#include "tests/support/scratch_dir.h"

// The folder of the images make_device_fixtures.sh made (empty when it failed).
std::string DeviceFixtures();
std::vector<uint8_t> ReadHostFile(const std::string& Path);

// One line of a fixture manifest.
struct TManifestLine {
  std::string State;  // live, deleted, or the NTFS record number
  std::string Sha256;
  int64_t Size = 0;
  std::u16string Path;  // volume path with "\" separators, no leading one
};
std::vector<TManifestLine> ReadManifest(const std::string& Path);

class TMemoryDisk : public TStorageWithPartitions {
 public:
  TMemoryDisk(TBusManager* Owner, std::vector<uint8_t> Bytes, std::u16string Name = u"Memory disk");
  ~TMemoryDisk() override;
  bool ReadBlock(int64_t Sector, void* Buffer, int32_t Count) override;
  bool Open(bool Read, bool Write, bool Exclusive) override;
  void Close(bool CloseFileSystem) override;
  std::u16string Name(bool) override { return fName; }

  // One partition over the whole disk with the kind given.
  TPartition* AddWholePartition(TFileSystem Kind);

  bool FailOpen = false;
  int32_t Opens = 0;  // opens minus closes

 private:
  std::vector<uint8_t> fBytes;
  std::u16string fName;
};

class TFakeBus : public TBusManager {
 public:
  TFakeBus() { Name = "Fake bus"; }
  ~TFakeBus() override { ClearDevicesList(); }
  template <class T>
  T* Add(std::unique_ptr<T> Device) {
    T* p = Device.get();
    TDeviceRecord r;
    r.addr1 = fNext++;
    AddDevice(r, std::move(Device));
    return p;
  }
  bool Scan() override { return true; }
  // Frees the devices in DropOnRefresh, keeps the others.
  bool Refresh() override;
  int32_t GetCount() override { return DevRecordsCount(); }
  TDevice* GetDevice(int32_t I) override;
  TStorage* ConnectImage(const std::u16string&) override { return nullptr; }

  std::set<TDevice*> DropOnRefresh;

 private:
  uint32_t fNext = 0;
};

// Answers the message boxes from a script (then the safe answer) and records what was shown.
class TScriptedHooks : public TWindowHooks {
 public:
  TScriptedHooks() { SetWindowHooks(this); }
  ~TScriptedHooks() override { SetWindowHooks(nullptr); }
  int32_t ShowAppMessageBox(std::u16string_view Text, std::u16string_view Caption, uint32_t Flags) override;
  bool OpenUrl(std::u16string_view Url) override {
    Urls.emplace_back(Url);
    return true;
  }

  std::vector<int32_t> Answers;
  std::vector<std::u16string> Texts, Captions, Urls;
};

// A device manager over an empty machine: the disk slot reads a fake host tree, the CD/DVD slot
// an emulated drive source with the drives given.
class TDeviceHost {
 public:
  // With DiscImage: one emulated drive holding that disc.
  explicit TDeviceHost(const std::string& DiscImage = "");
  TScratchDir Dir;
  TFakeHost Host{Dir / "host"};
  std::shared_ptr<TEmulatedDriveSource> Drives;
  TEmulatedDrivesScope Scope{Drives};
  std::vector<int32_t> Progress;
  TDeviceManager Dm;
};

// Everything below the folder through the manager, by the search core: full path (no leading
// "\") -> entry.
std::map<std::u16string, TNTFS_FIND_DATA> WalkVolume(TDeviceManager& Dm, TStorage* Storage, bool Deep);
// The whole file through TBlockFileStream::CreateAuto; false when it does not open.
bool ReadThroughManager(TDeviceManager& Dm, const TNTFS_FIND_DATA& F, std::vector<uint8_t>& Bytes);
std::string Sha256OfBytes(const std::vector<uint8_t>& Bytes);
