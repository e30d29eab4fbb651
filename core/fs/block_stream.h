// A read-only stream over one file (or one attribute stream) of a volume, read from its reader
// in whole blocks with the last block kept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/base/stream.h"
#include "core/base/types.h"
#include "core/fs/filesystem.h"

// Called after each block read with the buffer, the size asked for and the file position the
// block came from.
using TDecryptedFunc = std::function<bool(void* pBuff, int32_t Buff_Size, int64_t Position)>;

class TBlockFileStreamStorage : public TStream {
 public:
  // Stream over F's data from F's reader (or the reader attached to F's storage); Params as
  // for the reader's ResetFileEx. Test valid before reading.
  TBlockFileStreamStorage(const TNTFS_FIND_DATA& F, int32_t Params);
  // Stream over one attribute stream of F.
  static std::unique_ptr<TBlockFileStreamStorage> CreateForADS(const TNTFS_FIND_DATA& F, int32_t ADSType,
                                                               const std::u16string& ADSName, int32_t InternalIndex);
  // The same on a copy of F marked to be read raw (faRawEncrypted).
  static std::unique_ptr<TBlockFileStreamStorage> CreateForADS_Force_Dont_Decrypt(const TNTFS_FIND_DATA& F,
                                                                                  int32_t ADSType,
                                                                                  const std::u16string& ADSName,
                                                                                  int32_t InternalIndex);
  // Raw as above, with the size and every read counted in whole sectors.
  static std::unique_ptr<TBlockFileStreamStorage> CreateForEncryptedADS(const TNTFS_FIND_DATA& F, int32_t ADSType,
                                                                        const std::u16string& ADSName,
                                                                        int32_t InternalIndex);
  ~TBlockFileStreamStorage() override;

  // Within the stream's size a read reports the full count asked for, so a copy writes every
  // file to its full size; bytes the reader did not deliver are zeros (see MissingBytes).
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* /*Buffer*/, int64_t /*Count*/) override { return 0; }
  // From the end the offset's sign is ignored; a target below 0 or beyond the size gives the size.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return fSize; }
  bool SetSize(int64_t /*NewSize*/) override { return false; }

  // Bytes handed out as zeros so far in place of what the reader failed to deliver; a save
  // reports such a file as incomplete.
  int64_t MissingBytes() const { return fMissing; }
  bool Incomplete() const { return fMissing > 0; }

  THandle fHandle = kNoHandle;
  FileSystem* FS = nullptr;  // the reader asked for data
  int32_t fBlockSize = 65536;
  int64_t fLastBlockPosition = -1;
  int64_t fSeek = 0;
  int64_t fSize = 0;
  int32_t fSectorSize = 512;
  bool fStreamSizeRoundingSectorSize = false;
  bool HiddenRead = false;
  bool valid = false;
  TNTFS_FIND_DATA FileData;
  TDecryptedFunc fDectyptedFunc;

 protected:
  struct TDeferOpen {};
  // Fields only: a descendant that answers the file operations itself opens the file from its
  // own constructor (OpenFile or OpenADS) and closes it from its destructor (CloseHandle).
  TBlockFileStreamStorage(const TNTFS_FIND_DATA& F, TDeferOpen);

  // Block size and sector size from Reader (its zeros and unusable block sizes fall back).
  void BindReader(FileSystem* Reader);
  bool OpenFile(int32_t Params);
  bool OpenADS(int32_t ADSType, int32_t InternalIndex, const std::u16string& ADSName);
  void CloseHandle();

  virtual THandle DoResetFile(const TNTFS_FIND_DATA& F, int32_t Params);
  virtual THandle DoResetFileADS(const TNTFS_FIND_DATA& F, int32_t ADSType, int32_t InternalIndex,
                                 const std::u16string& ADSName);
  virtual int64_t DoBlockRead(THandle H, void* Buffer, uint32_t Size);
  virtual int64_t DoSeek(THandle H, int64_t Offset, uint16_t Origin);
  virtual bool DoCloseFile(THandle& H);
  virtual int64_t DoGetFileSize(THandle H);

 private:
  bool FinishOpen(THandle H);
  void ReadBlocks(uint8_t* Out, int64_t Want);
  void NoteMissing(int64_t Bytes);
  std::unique_ptr<uint8_t[]> fBuffer;
  int64_t fBufferValid = 0;  // leading bytes of the kept block that the reader delivered
  bool fBufferWhole = false;  // the reader gave all of the kept block it could
  int64_t fMissing = 0;
};

// A block size a reader reports is used only as a power of two from 512 bytes to 2 MiB.
int32_t UsableBlockSize(int64_t BlockSize);
