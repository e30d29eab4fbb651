// A read-only stream over raw sectors of a storage from a given first sector; the signature
// search reads its candidates through it.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/stream.h"
#include "core/base/types.h"

class FileSystem;

// Both modes read the same way.
enum TReadMode : uint8_t { rmSolid = 0, rmFreeOnly = 1 };

class TRawDiskStream : public TStream {
 public:
  // Position 0 lies at sector F.MFT_Reference of FS's storage, which stays open for reading
  // while the stream lives.
  TRawDiskStream(FileSystem* FS, const TNTFS_FIND_DATA& F, TReadMode ReadMode);
  // From sector 0 of S with plain sector reads.
  static std::unique_ptr<TRawDiskStream> CreateFromStorage(TStorage* S);
  ~TRawDiskStream() override;
  TRawDiskStream(const TRawDiskStream&) = delete;
  TRawDiskStream& operator=(const TRawDiskStream&) = delete;

  // New first sector, position 0.
  void Reset(int64_t NewFirstSector);
  // Count bytes (zeros beyond the storage's end) or 0: nothing left before the end, or the
  // read failed (the buffer then holds zeros).
  int64_t Read(void* Buffer, int64_t Count) override;
  // A target below 0 becomes 0; there is no upper bound.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // The storage's whole size, not reduced by the first sector.
  int64_t GetSize() override;
  int64_t Position() const { return fCurrentByte; }

  int32_t fRawDisk_sector_size = 0;
  int64_t fCurrentByte = 0;
  TStorage* fStorage = nullptr;  // not owned
  int64_t fFirstSector = 0;
  bool DisableBlockRead = false;

 private:
  explicit TRawDiskStream(TStorage* S);
  void Attach(TStorage* S);
};
