// Storages for tests: one held in memory with scriptable faults, one over an image file.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/platform/codepage.h"
#include "core/platform/device.h"
#include "core/storage/disks/hard_drive.h"
#include "core/storage/storage.h"

// One device read as the storage saw it.
struct TReadCall {
  int64_t Sector = 0;
  int32_t Count = 0;
  bool Ok = false;
};

// A storage over bytes in memory. Every sector's bytes can be made to tell its number
// (FillSectorNumbers), bad sectors fail every read that touches them (the sectors before the
// first bad one are delivered, as a device's short read does), and every device read is logged.
// ReadBlock is safe for two threads.
class TMemoryStorage : public TDevice {
 public:
  TMemoryStorage(int32_t SectorSize, int64_t Sectors, TBusManager* Owner = nullptr);
  ~TMemoryStorage() override;

  // Each sector is filled with the 8-byte little-endian pair (sector number, byte offset / 8).
  void FillSectorNumbers();
  std::vector<uint8_t>& Bytes() { return fBytes; }
  const std::vector<uint8_t>& Bytes() const { return fBytes; }
  // The bytes a correct read of Sector returns.
  const uint8_t* SectorData(int64_t Sector) const { return fBytes.data() + Sector * fSector_Size; }

  void AddBadSector(int64_t Sector);
  void ClearBadSectors();
  // A failed read leaves junk from the first bad sector to the end of the request, as a device
  // may that delivered part of a sector before it failed.
  void SetJunkOnFailure(bool Value) { fJunkOnFailure = Value; }
  // Called at the start of every device read, outside any lock of the storage (may block).
  void SetReadHook(std::function<void(int64_t Sector, int32_t Count)> Hook) { fHook = std::move(Hook); }
  // The name and size the refresh protocol compares.
  void SetName(std::u16string Name) { fName = std::move(Name); }
  void Resize(int64_t Sectors);

  std::vector<TReadCall> Reads() const;
  void ClearReads();
  // Device sectors read since the last ClearReads.
  int64_t SectorsRead() const;
  int32_t OpenCount() const { return fOpenCount; }

  bool ReadBlock(int64_t Sector, void* Buffer, int32_t Count) override;
  bool Open(bool Read, bool Write, bool Exclusive) override;
  void Close(bool CloseFileSystem) override;
  std::u16string Name(bool ShortName) override;
  TVolume* GetVolume(int32_t) override { return nullptr; }
  bool RefreshVolumesInformation() override { return true; }
  void FreeVolumesInformation() override {}

 private:
  std::vector<uint8_t> fBytes;
  std::set<int64_t> fBad;
  std::function<void(int64_t, int32_t)> fHook;
  std::u16string fName = u"Memory storage";
  mutable std::mutex fLock;
  std::vector<TReadCall> fReads;
  int32_t fOpenCount = 0;
  bool fJunkOnFailure = false;
};

// An image file as the program itself reads it: the disk manager's image storage, made without a
// manager (512-byte sectors, a partial last sector reads as its bytes and zeros).
class TImageFileStorage : public THardDrive {
 public:
  explicit TImageFileStorage(const std::string& Path, TBusManager* Owner = nullptr)
      : THardDrive(Owner, kImageAddr, 0, 0, 0, Utf8ToWide(Path)) {}
};

// Test files: a sparse file of Size bytes (false when it cannot be made), and bytes written at an
// offset of an existing file.
bool MakeSparseFile(const std::string& Path, int64_t Size);
bool WriteFileAt(const std::string& Path, int64_t Offset, const void* Data, size_t Count);
