#include "core/engine/block_file_stream.h"

#include "core/engine/device_manager.h"
#include "core/storage/partition_kinds.h"

int32_t TBlockFileStream::AutoParams(const TNTFS_FIND_DATA& F, TDeviceManager& DeviceManager) {
  // The storage is looked at only once the manager knows it: a listed entry may outlive it.
  const bool fat = DeviceManager.IsValidStorage(F.Storage) && IsFatFileSystem(F.Storage->FileSystem);
  return fat && (F.dwFileAttributes & faDeleted) != 0 ? kReadContiguousClusters : kReadFollowChain;
}

std::unique_ptr<TBlockFileStream> TBlockFileStream::CreateAuto(const TNTFS_FIND_DATA& F,
                                                               TDeviceManager& DeviceManager) {
  auto s = std::make_unique<TBlockFileStream>(F, DeviceManager, AutoParams(F, DeviceManager));
  s->fStreamSizeRoundingSectorSize = false;
  return s;
}

TBlockFileStream::TBlockFileStream(const TNTFS_FIND_DATA& F, TDeviceManager& DeviceManager)
    : TBlockFileStreamStorage(F, TDeferOpen{}), Storage(F.Storage), fdm(&DeviceManager) {}

TBlockFileStream::TBlockFileStream(const TNTFS_FIND_DATA& F, TDeviceManager& DeviceManager, int32_t Params)
    : TBlockFileStream(F, DeviceManager) {
  if (OpenFile(Params)) TakeReaderSizes(false);
}

std::unique_ptr<TBlockFileStream> TBlockFileStream::CreateForADS(const TNTFS_FIND_DATA& F,
                                                                 TDeviceManager& DeviceManager, int32_t ADSType,
                                                                 const std::u16string& ADSName,
                                                                 int32_t InternalIndex) {
  std::unique_ptr<TBlockFileStream> s(new TBlockFileStream(F, DeviceManager));
  if (s->OpenADS(ADSType, InternalIndex, ADSName)) s->TakeReaderSizes(true);
  return s;
}

TBlockFileStream::~TBlockFileStream() { CloseHandle(); }

void TBlockFileStream::TakeReaderSizes(bool KeepReader) {
  BindReader(fdm->GetFileDiskId(fHandle));
  // Plain files are read through the manager only; an attribute stream names its reader.
  if (!KeepReader) FS = nullptr;
}

THandle TBlockFileStream::DoResetFile(const TNTFS_FIND_DATA& F, int32_t Params) { return fdm->ResetFileEx(F, Params); }

THandle TBlockFileStream::DoResetFileADS(const TNTFS_FIND_DATA& F, int32_t ADSType, int32_t InternalIndex,
                                         const std::u16string& ADSName) {
  return fdm->ResetFile_ADS(F, ADSType, ADSName, InternalIndex);
}

int64_t TBlockFileStream::DoBlockRead(THandle H, void* Buffer, uint32_t Size) {
  int64_t position = 0;
  if (fDectyptedFunc) position = fdm->Seek(H, 0, kSeekFromCurrent);
  const int64_t n = fdm->BlockRead(H, Buffer, Size);
  if (fDectyptedFunc && n > 0) fDectyptedFunc(Buffer, static_cast<int32_t>(Size), position);
  return n;
}

int64_t TBlockFileStream::DoSeek(THandle H, int64_t Offset, uint16_t Origin) { return fdm->Seek(H, Offset, Origin); }

bool TBlockFileStream::DoCloseFile(THandle& H) {
  const bool ok = fdm->CloseFile(H);
  H = 0;
  return ok;
}

int64_t TBlockFileStream::DoGetFileSize(THandle H) { return fdm->GetFileSize(H); }
