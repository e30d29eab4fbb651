// The stream over a found file that every consumer of found files uses: the base stream whose
// file operations go through the device manager, which checks every handle and sends it to the
// reader that owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/fs/block_stream.h"

class TDeviceManager;
class TStorage;

// Read modes of a file opened through the device manager.
constexpr int32_t kReadFollowChain = -1;       // the reader's own way through the file's clusters
constexpr int32_t kReadContiguousClusters = -5;  // a deleted FAT file: consecutive clusters from its first

class TBlockFileStream : public TBlockFileStreamStorage {
 public:
  // Params -5 for a deleted entry of a FAT volume (its chain is gone), else -1.
  static std::unique_ptr<TBlockFileStream> CreateAuto(const TNTFS_FIND_DATA& F, TDeviceManager& DeviceManager);
  // The read mode CreateAuto chooses for F.
  static int32_t AutoParams(const TNTFS_FIND_DATA& F, TDeviceManager& DeviceManager);

  TBlockFileStream(const TNTFS_FIND_DATA& F, TDeviceManager& DeviceManager, int32_t Params);
  static std::unique_ptr<TBlockFileStream> CreateForADS(const TNTFS_FIND_DATA& F, TDeviceManager& DeviceManager,
                                                        int32_t ADSType, const std::u16string& ADSName,
                                                        int32_t InternalIndex);
  ~TBlockFileStream() override;

  TStorage* Storage = nullptr;
  TDeviceManager* fdm = nullptr;

 protected:
  THandle DoResetFile(const TNTFS_FIND_DATA& F, int32_t Params) override;
  THandle DoResetFileADS(const TNTFS_FIND_DATA& F, int32_t ADSType, int32_t InternalIndex,
                         const std::u16string& ADSName) override;
  int64_t DoBlockRead(THandle H, void* Buffer, uint32_t Size) override;
  int64_t DoSeek(THandle H, int64_t Offset, uint16_t Origin) override;
  bool DoCloseFile(THandle& H) override;
  int64_t DoGetFileSize(THandle H) override;

 private:
  TBlockFileStream(const TNTFS_FIND_DATA& F, TDeviceManager& DeviceManager);
  // Block and sector size from the reader the manager gave the handle to.
  void TakeReaderSizes(bool KeepReader);
};
