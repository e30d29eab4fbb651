// A device with partitions over any storage (an image file, bytes in memory), so the table reader
// runs without the disk layer.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/storage/partitions/partition_table.h"

class TTestDisk : public TStorageWithPartitions {
 public:
  explicit TTestDisk(std::unique_ptr<TStorage> Inner, TBusManager* Owner = nullptr)
      : TStorageWithPartitions(Owner, static_cast<uint32_t>(-256), 0, 0, 0, u""), fInner(std::move(Inner)) {
    IsDiskImage = true;
    StorageSource = ssImageFile;
    StorageType = stHardDrive;
    SetGeometry(fInner->SectorSize(), fInner->SizeInSectors());
    IsValidDevice = SizeInSectors() > 0;
  }
  ~TTestDisk() override {
    FreePartitionTable();
    EndBackgroundReads();
  }
  bool ReadBlock(int64_t Sector, void* Buffer, int32_t Count) override {
    return fInner->ReadSector(Sector, Buffer, Count);
  }
  bool Open(bool Read, bool Write, bool Exclusive) override {
    ++OpenCount;
    return fInner->Open(Read, Write, Exclusive);
  }
  void Close(bool CloseFileSystem) override {
    TStorage::Close(CloseFileSystem);
    --OpenCount;
    fInner->Close(false);
  }
  std::u16string Name(bool) override { return u"Test disk"; }
  TStorage& Inner() { return *fInner; }

  // Reads the table with the device open, as the disk layer does after adding it.
  void Read() {
    Open(true, false, false);
    ReadPartitionTable();
    Close(false);
  }

  int32_t OpenCount = 0;

 private:
  std::unique_ptr<TStorage> fInner;
};
