#include "core/fs/block_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "core/base/log.h"
#include "core/platform/decimal_text.h"
#include "core/storage/storage.h"

namespace {

constexpr int32_t kDefaultBlockSize = 65536;
// Large requests are served in pieces of at most this many bytes of whole blocks, so a huge
// count never asks for a work buffer of its own size.
constexpr int64_t kMaxChunkBytes = 8 * 1024 * 1024;

}  // namespace

int32_t UsableBlockSize(int64_t BlockSize) {
  if (BlockSize >= 512 && BlockSize <= 2 * 1024 * 1024 && (BlockSize & (BlockSize - 1)) == 0)
    return static_cast<int32_t>(BlockSize);
  return kDefaultBlockSize;
}

TBlockFileStreamStorage::TBlockFileStreamStorage(const TNTFS_FIND_DATA& F, TDeferOpen) : FileData(F) {}

TBlockFileStreamStorage::TBlockFileStreamStorage(const TNTFS_FIND_DATA& F, int32_t Params) : FileData(F) {
  FileSystem* reader = F.FileSystem;
  if (reader == nullptr && F.Storage != nullptr) reader = F.Storage->StorageFileSystem();
  BindReader(reader);
  OpenFile(Params);
}

std::unique_ptr<TBlockFileStreamStorage> TBlockFileStreamStorage::CreateForADS(const TNTFS_FIND_DATA& F,
                                                                               int32_t ADSType,
                                                                               const std::u16string& ADSName,
                                                                               int32_t InternalIndex) {
  std::unique_ptr<TBlockFileStreamStorage> s(new TBlockFileStreamStorage(F, TDeferOpen{}));
  FileSystem* reader = F.FileSystem;
  if (reader == nullptr && F.Storage != nullptr) reader = F.Storage->StorageFileSystem();
  s->BindReader(reader);
  s->OpenADS(ADSType, InternalIndex, ADSName);
  return s;
}

std::unique_ptr<TBlockFileStreamStorage> TBlockFileStreamStorage::CreateForADS_Force_Dont_Decrypt(
    const TNTFS_FIND_DATA& F, int32_t ADSType, const std::u16string& ADSName, int32_t InternalIndex) {
  TNTFS_FIND_DATA raw = F;
  raw.dwFileAttributes |= faRawEncrypted;
  return CreateForADS(raw, ADSType, ADSName, InternalIndex);
}

std::unique_ptr<TBlockFileStreamStorage> TBlockFileStreamStorage::CreateForEncryptedADS(const TNTFS_FIND_DATA& F,
                                                                                        int32_t ADSType,
                                                                                        const std::u16string& ADSName,
                                                                                        int32_t InternalIndex) {
  auto s = CreateForADS_Force_Dont_Decrypt(F, ADSType, ADSName, InternalIndex);
  if (s->fSectorSize > 0 && s->fSize % s->fSectorSize != 0) {
    const int64_t rest = s->fSectorSize - s->fSize % s->fSectorSize;
    if (s->fSize <= INT64_MAX - rest) s->fSize += rest;
  }
  s->fStreamSizeRoundingSectorSize = true;
  return s;
}

TBlockFileStreamStorage::~TBlockFileStreamStorage() { CloseHandle(); }

void TBlockFileStreamStorage::BindReader(FileSystem* Reader) {
  FS = Reader;
  fBlockSize = kDefaultBlockSize;
  fSectorSize = 512;
  if (Reader == nullptr) return;
  fBlockSize = UsableBlockSize(Reader->GetBlockSize());
  if (Reader->Storage != nullptr && Reader->Storage->SectorSize() > 0) fSectorSize = Reader->Storage->SectorSize();
}

bool TBlockFileStreamStorage::OpenFile(int32_t Params) { return FinishOpen(DoResetFile(FileData, Params)); }

bool TBlockFileStreamStorage::OpenADS(int32_t ADSType, int32_t InternalIndex, const std::u16string& ADSName) {
  return FinishOpen(DoResetFileADS(FileData, ADSType, InternalIndex, ADSName));
}

bool TBlockFileStreamStorage::FinishOpen(THandle H) {
  fBuffer.reset();
  fSeek = 0;
  fLastBlockPosition = -1;
  HiddenRead = false;
  valid = false;
  fSize = 0;
  if (IsNoHandle(H)) {
    fHandle = kNoHandle;
    return false;
  }
  fHandle = H;
  fSize = std::max<int64_t>(DoGetFileSize(fHandle), 0);
  valid = true;
  TStorage* storage = FileData.Storage != nullptr ? FileData.Storage : (FS != nullptr ? FS->Storage : nullptr);
  if (storage != nullptr) storage->SetBufferedRead(false);
  DoSeek(fHandle, 0, kSeekFromBeginning);
  fStreamSizeRoundingSectorSize = false;
  return true;
}

void TBlockFileStreamStorage::CloseHandle() {
  if (!IsNoHandle(fHandle)) DoCloseFile(fHandle);
  fHandle = kNoHandle;
  fBuffer.reset();
  fLastBlockPosition = -1;
}

THandle TBlockFileStreamStorage::DoResetFile(const TNTFS_FIND_DATA& F, int32_t Params) {
  return FS != nullptr ? FS->ResetFileEx(F, Params) : kNoHandle;
}

THandle TBlockFileStreamStorage::DoResetFileADS(const TNTFS_FIND_DATA& F, int32_t ADSType, int32_t InternalIndex,
                                                const std::u16string& ADSName) {
  return FS != nullptr ? FS->ResetFileADS(F, ADSType, ADSName, InternalIndex) : kNoHandle;
}

int64_t TBlockFileStreamStorage::DoBlockRead(THandle H, void* Buffer, uint32_t Size) {
  if (FS == nullptr) return 0;
  int64_t position = 0;
  if (fDectyptedFunc) position = FS->Seek(H, 0, kSeekFromCurrent);
  const int64_t n = FS->BlockRead(H, Buffer, Size);
  if (fDectyptedFunc && n > 0) fDectyptedFunc(Buffer, static_cast<int32_t>(Size), position);
  return n;
}

int64_t TBlockFileStreamStorage::DoSeek(THandle H, int64_t Offset, uint16_t Origin) {
  return FS != nullptr ? FS->Seek(H, Offset, Origin) : 0;
}

bool TBlockFileStreamStorage::DoCloseFile(THandle& H) { return FS != nullptr && FS->CloseFile(H); }

int64_t TBlockFileStreamStorage::DoGetFileSize(THandle H) { return FS != nullptr ? FS->GetFileSize(H) : 0; }

void TBlockFileStreamStorage::NoteMissing(int64_t Bytes) {
  if (Bytes <= 0) return;
  if (fMissing == 0) {  // once per stream
    std::u16string text = u"Incomplete read of \"";
    text += FindDataName(FileData);
    text += u"\" at byte ";
    text += DecimalW(fSeek);
    text += u": the missing bytes are saved as zeros";
    LogEvent(lcGeneral, 0, 0, erNotify, text);
  }
  fMissing += Bytes;
}

int64_t TBlockFileStreamStorage::Read(void* Buffer, int64_t Count) {
  if (Buffer == nullptr || Count <= 0 || fSeek >= fSize) return 0;
  int64_t done = 0;
  try {
    Count = std::min(Count, fSize - fSeek);
    auto* out = static_cast<uint8_t*>(Buffer);
    const int64_t bs = fBlockSize;
    const int64_t offset = fSeek % bs;
    // A kept block the reader stopped short in (it had delivered what was asked) holds only
    // its leading bytes; the rest of it is asked for again.
    const int64_t usable = fBufferWhole ? bs : fBufferValid;
    if (fBuffer && fLastBlockPosition != -1 && fLastBlockPosition == fSeek - offset && offset < usable) {
      const int64_t n = std::min(usable - offset, Count);
      std::memcpy(out, fBuffer.get() + offset, static_cast<size_t>(n));
      NoteMissing(n - std::clamp<int64_t>(fBufferValid - offset, 0, n));
      fSeek += n;
      done = n;
    }
    if (done < Count) {
      ReadBlocks(out + done, Count - done);
      fSeek += Count - done;
      done = Count;
    }
    // The cache holds the block of the last byte read.
    fLastBlockPosition = (fSeek - 1) / bs * bs;
    if (FreeBlockBufferAtEnd && fSeek >= fSize) {
      fBuffer.reset();
      fLastBlockPosition = -1;
    }
  } catch (const std::exception& e) {
    fLastBlockPosition = -1;
    std::string what = e.what();
    std::u16string text = u"Exception TBlockFileStreamStorage.Read: ";
    text.append(what.begin(), what.end());
    WriteDebugLog(text);
  }
  return done;
}

void TBlockFileStreamStorage::ReadBlocks(uint8_t* Out, int64_t Want) {
  const int64_t bs = fBlockSize;
  int64_t skip = fSeek % bs;
  DoSeek(fHandle, fSeek - skip, kSeekFromBeginning);
  const int64_t chunkBlocks = std::max<int64_t>(1, kMaxChunkBytes / bs);
  int64_t need = skip + Want;  // bytes from the start of the first block
  int64_t copied = 0;
  bool readerEnded = false;
  std::vector<uint8_t> work;
  while (need > 0) {
    const int64_t blocks = std::min(need / bs + (need % bs != 0 ? 1 : 0), chunkBlocks);
    const int64_t room = blocks * bs;
    const int64_t wanted = std::min(need, room);
    work.assign(static_cast<size_t>(room), 0);  // zeros where the reader delivers nothing
    int64_t got = 0;
    while (!readerEnded && got < wanted) {
      int64_t n = DoBlockRead(fHandle, work.data() + got, static_cast<uint32_t>(room - got));
      if (n <= 0) {
        readerEnded = true;
        break;
      }
      if (fStreamSizeRoundingSectorSize && n % fSectorSize != 0) n += fSectorSize - n % fSectorSize;
      got += std::min(n, room - got);
    }
    const int64_t useful = wanted - skip;
    std::memcpy(Out + copied, work.data() + skip, static_cast<size_t>(useful));
    if (got < wanted) NoteMissing(wanted - std::max(got, skip));
    if (!fBuffer) fBuffer = std::make_unique<uint8_t[]>(static_cast<size_t>(bs));
    const int64_t last = (wanted - 1) / bs * bs;
    std::memcpy(fBuffer.get(), work.data() + last, static_cast<size_t>(bs));
    fBufferValid = std::clamp<int64_t>(got - last, 0, bs);
    fBufferWhole = readerEnded || fBufferValid == bs;
    copied += useful;
    need -= wanted;
    skip = 0;
  }
}

int64_t TBlockFileStreamStorage::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t target;
  switch (Origin) {
    case soBeginning:
      target = Offset;
      break;
    case soCurrent:
      if (__builtin_add_overflow(fSeek, Offset, &target)) target = fSize;
      break;
    case soEnd:
    default:
      target = Offset == INT64_MIN ? -1 : fSize - (Offset < 0 ? -Offset : Offset);
      break;
  }
  if (target < 0 || target > fSize) target = fSize;
  fSeek = target;
  return fSeek;
}
