/*
 * Gives every storage the same checked reads on top of its own ReadBlock. ReadSector takes whole
 * sectors, ReadData adds a partial last sector and ReadDataEx takes any byte range; the stream
 * class reads through ReadDataEx. A sector read tries the read-ahead cache if there is one,
 * otherwise the large buffer if buffering is on, and falls back to ReadDirect, which isolates bad
 * sectors. The cache and the buffer hold data laid out for one geometry, so both are dropped when
 * the sector size or the sector count changes.
 */
#include "core/storage/storage.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/base/log.h"
#include "core/platform/large_memory.h"
#include "core/platform/last_error.h"
#include "core/storage/heap_cache.h"

// The large read buffer: sectors [First, First + Valid) hold what the device returned; the fill
// failed for [First + Valid, FailedEnd), which is served from the device directly.
struct TStorage::TLargeBuffer {
  TLargeMemory Data;
  int64_t First = 0;
  uint32_t Size = 0;
  uint32_t Valid = 0;
  // Equal to First + Valid when the whole fill succeeded, which leaves the failed range empty.
  int64_t FailedEnd = 0;
};

namespace {

bool RangeError() {
  SetLastError(ERROR_SECTOR_NOT_FOUND);
  return false;
}

// Sectors read per device call when filling a buffer: a bad sector costs one piece, not the fill.
uint32_t FillPiece(int32_t SectorSize) {
  // 1 MiB per call: 2048 sectors of 512 bytes or 256 of 4096. The lower bound of 1 keeps a fill
  // advancing when a sector is larger than that.
  return std::max<uint32_t>(1, static_cast<uint32_t>((1u << 20) / static_cast<uint32_t>(std::max(SectorSize, 1))));
}

}  // namespace

TStorage::TStorage(TBusManager* ParentBM) : ParentBM(ParentBM) {}

TStorage::~TStorage() {
  EnableHeapCache(false);
  FreeStorageFileSystem();
}

void TStorage::SetFileNameCharset(uint32_t Value) {
  fFileNameCharset = Value;
  if (fStorageFileSystem && fFileSystemCharset) fFileSystemCharset(fStorageFileSystem.get(), Value);
}

void TStorage::Close(bool CloseFileSystem) {
  if (CloseFileSystem) FreeStorageFileSystem();
}

bool TStorage::Flush() { return false; }

bool TStorage::UnmountStorage(TStorage*) { return false; }

void TStorage::SetMetadataStorageForChild(bool Metadata) {
  // The flag reaches this storage and its direct container, no further.
  IsMetadataStorage = Metadata;
  if (StorageContainer) StorageContainer->IsMetadataStorage = Metadata;
}

void TStorage::SetGeometry(int32_t SectorSize, int64_t SizeInSectors) {
  // The sector size goes first, because SetSectorSize may recompute the sector count from the old
  // byte size. The comparison below then sees that count, and the value passed in replaces it.
  SetSectorSize(SectorSize);
  if (SizeInSectors != fDevice_Size_In_Sect) {
    // What the cache and the buffer hold belongs to the old geometry.
    EnableHeapCache(false);
    pBuffer.reset();
  }
  fDevice_Size_In_Sect = SizeInSectors < 0 ? 0 : SizeInSectors;
  // Tested by division, since the product could overflow; in that case the byte size is 0 although
  // the sector count is kept.
  fDevice_Size = SectorSize > 0 && fDevice_Size_In_Sect <= std::numeric_limits<int64_t>::max() / SectorSize
                     ? fDevice_Size_In_Sect * SectorSize
                     : 0;
}

void TStorage::FreeStorageFileSystem() {
  // Cleared before the reader goes, so nothing it does while it is freed finds it still attached.
  TOwnedReader reader = std::move(fStorageFileSystem);
  fStorageFileSystem = TOwnedReader(nullptr, nullptr);
  // The old reader is freed when the local variable leaves scope, after both fields have been
  // reset.
  fFileSystemCharset = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reading

bool TStorage::ReadDirect(int64_t Sector, uint8_t* Buffer, int32_t Count, std::vector<int64_t>* Unreadable) {
  // The callers check the range and the buffer first. On false, the buffer still holds every
  // sector that could be read, with zeros for the others, and Unreadable, if given, has the bad
  // ones appended.
  const size_t ss = static_cast<size_t>(fSector_Size);
  std::memset(Buffer, 0, static_cast<size_t>(Count) * ss);
  if (ReadBlock(Sector, Buffer, Count)) return true;
  if (Count == 1) {
    // A device may deliver part of a sector before it fails: that part is not the sector.
    std::memset(Buffer, 0, ss);
    if (Unreadable) Unreadable->push_back(Sector);
    return false;
  }
  // Sector by sector, so that one bad sector does not take its readable neighbours with it.
  bool ok = true;
  // If sector 3 of 8 is bad, this makes eight more calls and recovers the other seven. If every
  // single read succeeds, the result is true despite the failed block read.
  for (int32_t i = 0; i < Count; ++i) {
    uint8_t* dst = Buffer + static_cast<size_t>(i) * ss;
    std::memset(dst, 0, ss);
    if (!ReadBlock(Sector + i, dst, 1)) {
      std::memset(dst, 0, ss);
      ok = false;
      if (Unreadable) Unreadable->push_back(Sector + i);
    }
  }
  return ok;
}

bool TStorage::ReadSector(int64_t Sector, void* pBuff, int32_t Count) {
  // Written as a subtraction so that a huge Sector cannot overflow a sum. A request that runs past
  // the end is refused whole, not cut.
  if (Sector < 0 || Count <= 0 || fSector_Size <= 0 || Sector > fDevice_Size_In_Sect - Count) return RangeError();
  if (!pBuff) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto* dst = static_cast<uint8_t*>(pBuff);
  // A short answer from the cache is not completed; the whole request is read again directly. The
  // large buffer is skipped while a cache exists.
  if (hc && hc->ReadBlock(Sector, dst, Count) == Count) return true;
  if (!hc && fBufferedRead) {
    std::memset(dst, 0, static_cast<size_t>(Count) * static_cast<size_t>(fSector_Size));
    int32_t transfered = 0;
    return ReadWithLargeBuffer1(Sector, dst, Count, transfered);
  }
  return ReadDirect(Sector, dst, Count);
}

bool TStorage::ReadWithLargeBuffer1(int64_t SectorNo, void* Buffer, int32_t Count, int32_t& Transfered) {
  Transfered = 0;
  if (dwLargeBufferSize == 0) SetBuffSizeInSectors(kLargeBufferSectors);
  if (SectorNo < 0 || Count <= 0 || fSector_Size <= 0 || SectorNo >= fDevice_Size_In_Sect) return RangeError();
  if (!Buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Unlike ReadSector, a read across the end is cut: on 1000 sectors, 20 from sector 990 become
  // 10. Transfered reports that length even when the result is false, so check the result as well.
  Count = static_cast<int32_t>(std::min<int64_t>(Count, fDevice_Size_In_Sect - SectorNo));
  Transfered = Count;
  auto* dst = static_cast<uint8_t*>(Buffer);

  if (hc) {
    if (hc->ReadBlock(SectorNo, dst, Count) == Count) return true;
    return ReadDirect(SectorNo, dst, Count);
  }

  return ReadThroughLargeBuffer(SectorNo, dst, Count);
}

bool TStorage::ReadThroughLargeBuffer(int64_t SectorNo, uint8_t* Buffer, int32_t Count) {
  const size_t ss = static_cast<size_t>(fSector_Size);
  const uint32_t bufferSectors = std::max<uint32_t>(1, dwLargeBufferSize / static_cast<uint32_t>(fSector_Size));

  // iBufferErr counts sectors read directly or by refills since the last buffer hit. Reads before
  // the buffer never move it, so past twice its size it is dropped and built again at the
  // requested sector. With 1024 buffered sectors that takes more than 2048.
  if (iBufferErr > 2 * static_cast<int64_t>(bufferSectors)) {
    iBufferErr = 0;
    pBuffer.reset();
  }

  // Fills the buffer at Sector and notes how much of it the device really delivered.
  auto refill = [&](int64_t Sector) {
    TLargeBuffer& b = *pBuffer;
    b.First = Sector;
    b.Valid = 0;
    uint32_t want = static_cast<uint32_t>(std::min<int64_t>(b.Size, fDevice_Size_In_Sect - Sector));
    const uint32_t piece = FillPiece(fSector_Size);
    // Filling stops at the first failed piece. With 2048-sector pieces from sector 0 and a failing
    // third call, Valid is 4096 and FailedEnd is 6144; sectors beyond that count as not yet tried.
    while (b.Valid < want) {
      uint32_t n = std::min(piece, want - b.Valid);
      if (!ReadBlock(Sector + b.Valid, b.Data.get() + b.Valid * ss, static_cast<int32_t>(n))) {
        b.FailedEnd = Sector + b.Valid + n;
        return want;
      }
      b.Valid += n;
    }
    b.FailedEnd = Sector + b.Valid;
    return want;
  };

  if (!pBuffer) {
    auto buffer = std::make_unique<TLargeBuffer>();
    buffer->Data = AllocateLargeMemory(static_cast<size_t>(bufferSectors) * ss);
    if (!buffer->Data) return ReadDirect(SectorNo, Buffer, Count);  // no memory: read unbuffered
    buffer->Size = bufferSectors;
    pBuffer = std::move(buffer);
    refill(SectorNo);
  }

  bool ok = true;
  int64_t pos = SectorNo;
  int64_t rest = Count;
  uint8_t* dst = Buffer;
  auto direct = [&](int64_t n) {
    if (!ReadDirect(pos, dst, static_cast<int32_t>(n))) ok = false;
    // Saturates at the int32_t maximum, since a wrapped, negative count would never reach the
    // limit.
    iBufferErr = static_cast<int32_t>(std::min<int64_t>(std::numeric_limits<int32_t>::max(), iBufferErr + n));
  };
  auto advance = [&](int64_t n) {
    pos += n;
    rest -= n;
    dst += static_cast<size_t>(n) * ss;
  };

  // Each pass handles one range: before the buffer, in its valid part, in its failed part or
  // beyond it. A refill that delivers nothing leaves pos in the failed part, so the next pass
  // reads directly and the loop always ends.
  while (rest > 0) {
    TLargeBuffer& b = *pBuffer;
    const int64_t validEnd = b.First + b.Valid;
    if (pos < b.First) {
      int64_t n = std::min(b.First - pos, rest);
      direct(n);
      advance(n);
    } else if (pos < validEnd) {
      int64_t n = std::min(validEnd - pos, rest);
      std::memcpy(dst, b.Data.get() + static_cast<size_t>(pos - b.First) * ss, static_cast<size_t>(n) * ss);
      iBufferErr = 0;
      advance(n);
    } else if (pos < b.FailedEnd) {
      // The fill could not read these: never serve them from the buffer.
      int64_t n = std::min(b.FailedEnd - pos, rest);
      direct(n);
      advance(n);
    } else {
      // The refill changes the buffer in place, so b now describes data that start at pos, and the
      // copy below begins at offset 0.
      uint32_t read = refill(pos);
      iBufferErr = static_cast<int32_t>(std::min<int64_t>(std::numeric_limits<int32_t>::max(), int64_t{iBufferErr} + read));
      int64_t n = std::min<int64_t>(b.Valid, rest);
      if (n > 0) {
        std::memcpy(dst, b.Data.get(), static_cast<size_t>(n) * ss);
        advance(n);
      }
      // What remains of a short fill lies in the failed part and goes to the device next pass.
    }
  }
  return ok;
}

uint8_t* TStorage::BounceBuffer() {
  // One buffer serves both ReadData and ReadDataEx, so its contents last only until the next use.
  // It is replaced when the sector size has changed, and needs a positive size.
  if (!buff_for_ReadData_1sector || fBounceSize != fSector_Size) {
    buff_for_ReadData_1sector = std::make_unique<uint8_t[]>(static_cast<size_t>(fSector_Size));
    fBounceSize = fSector_Size;
  }
  return buff_for_ReadData_1sector.get();
}

bool TStorage::ReadData(int64_t SectorNo, void* Buf, uint32_t BufSize) {
  if (fSector_Size <= 0 || SectorNo < 0 || BufSize == 0) return RangeError();
  const uint32_t ss = static_cast<uint32_t>(fSector_Size);
  // With 512-byte sectors, 1300 bytes are 2 whole sectors and 276 bytes of a third, so 3 sectors
  // must lie inside the device.
  const int64_t whole = BufSize / ss;
  const uint32_t r = BufSize % ss;
  const int64_t sectors = whole + (r ? 1 : 0);
  if (SectorNo > fDevice_Size_In_Sect - sectors) return RangeError();
  if (!Buf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto* dst = static_cast<uint8_t*>(Buf);
  // When this fails, the partial last sector is not read and its part of Buf stays untouched.
  if (whole > 0 && !ReadSector(SectorNo, dst, static_cast<int32_t>(whole))) return false;
  if (r == 0) return true;
  uint8_t* bounce = BounceBuffer();
  bool ok = ReadSector(SectorNo + whole, bounce, 1);
  // A failed device read left zeros in the bounce buffer, which is what the caller gets.
  std::memcpy(dst + static_cast<size_t>(whole) * ss, bounce, r);
  return ok;
}

bool TStorage::ReadDataEx(int64_t PositionInBytes, void* Buff, int32_t BuffSize) {
  if (fSector_Size <= 0 || PositionInBytes < 0 || BuffSize <= 0) return RangeError();
  const int64_t ss = fSector_Size;
  // Capped at the int64_t maximum, so a device too large for a byte count still gets a usable end.
  const int64_t end = fDevice_Size_In_Sect <= std::numeric_limits<int64_t>::max() / ss
                          ? fDevice_Size_In_Sect * ss
                          : std::numeric_limits<int64_t>::max();
  if (PositionInBytes > end - BuffSize) return RangeError();
  if (!Buff) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const int64_t sector = PositionInBytes / ss;
  const int64_t offset = PositionInBytes % ss;
  if (offset == 0 && BuffSize % ss == 0)
    return ReadSector(sector, Buff, static_cast<int32_t>(BuffSize / ss));
  if (offset == 0) return ReadData(sector, Buff, static_cast<uint32_t>(BuffSize));
  uint8_t* bounce = BounceBuffer();
  if (!ReadSector(sector, bounce, 1)) return false;
  // With 512-byte sectors, 1000 bytes from position 700 start in sector 1 at offset 188. This part
  // is 324 bytes, and ReadData takes the other 676 from sector 2.
  const int32_t first = static_cast<int32_t>(std::min<int64_t>(ss - offset, BuffSize));
  auto* dst = static_cast<uint8_t*>(Buff);
  // Must happen before ReadData, which may load its own last sector into the same bounce buffer.
  std::memcpy(dst, bounce + offset, static_cast<size_t>(first));
  if (first == BuffSize) return true;
  return ReadData(sector + 1, dst + first, static_cast<uint32_t>(BuffSize - first));
}

void TStorage::SetBufferedRead(bool Value) {
  fBufferedRead = Value;
  if (dwLargeBufferSize == 0) SetBuffSizeInSectors(kLargeBufferSectors);
  if (!Value) pBuffer.reset();
}

void TStorage::SetBuffSizeInSectors(uint32_t SectCount) {
  // The product is formed in 64 bits and capped at 1 GiB to fit the 32-bit field. A buffer that
  // already exists keeps its size; the new one applies at the next allocation.
  uint64_t bytes = static_cast<uint64_t>(SectCount) * static_cast<uint64_t>(std::max(fSector_Size, 0));
  dwLargeBufferSize = static_cast<uint32_t>(std::min<uint64_t>(bytes, 1u << 30));
}

void TStorage::SetParams(int32_t SectorSize) { SetSectorSize(SectorSize); }

void TStorage::SetSectorSize(int32_t Value) {
  if (Value == fSector_Size) return;
  // The cache thread reads with the current sector size, so it must stop before that size changes.
  // An unchanged value returns above and keeps both the cache and the buffer.
  EnableHeapCache(false);
  pBuffer.reset();
  // The count follows from the byte size and rounds down: 10240 bytes are 20 sectors of 512 but 2
  // of 4096. The byte size itself is kept, so going back to 512 gives 20 again.
  fSector_Size = Value;
  // The storage keeps its size in bytes: a reader that reads in larger sectors than the device
  // (a FAT volume with 4096-byte sectors in a 512-byte image) must still be bounded by its end.
  if (Value > 0 && fDevice_Size > 0) fDevice_Size_In_Sect = fDevice_Size / Value;
}

int64_t TStorage::LargeBufferFirstSector() const { return pBuffer ? pBuffer->First : 0; }
uint32_t TStorage::LargeBufferSectors() const { return pBuffer ? pBuffer->Size : 0; }
uint32_t TStorage::LargeBufferValidSectors() const { return pBuffer ? pBuffer->Valid : 0; }

// ---------------------------------------------------------------------------------------------
// Read-ahead cache

void TStorage::EnableHeapCache(bool Enabled) {
  // An existing cache is stopped and destroyed in either case, so enabling twice starts afresh.
  // Stop comes first because the thread works on the object being freed.
  if (hc) {
    hc->Stop();
    hc.reset();
  }
  if (!Enabled) return;
  try {
    hc = std::make_unique<THeapCache>(this);
    // The position is set before the thread starts, so the thread has it from the beginning.
    hc->SetCurrentSector(0);
    hc->Start();
  } catch (const std::exception&) {
    // Failing to start the cache is not an error for the caller: hc stays null and reads take the
    // uncached path.
    hc.reset();
    LogEvent(lcStorage, 29, 0, erCritical, u"THeapCache");
  }
}

void TStorage::HeapCacheNewCurrentSector(int64_t Sector) {
  if (hc) hc->SetCurrentSector(Sector);
}

int32_t TStorage::FindSignature(int64_t SectorNo, int32_t Start, int32_t Stop, const void* SubMem, int32_t SubSize) {
  // The search runs in the cache, so without one the answer is -1 and nothing is read.
  if (!hc) return -1;
  return hc->FindSignature(SectorNo, Start, Stop, SubMem, SubSize);
}

// ---------------------------------------------------------------------------------------------
// Stream interface

TStream* TStorage::OpenStreamInterface() {
  // Created on first use and shared by later callers. The storage owns it, so the pointer is valid
  // until CloseStreamInterface, which also closes the storage through the stream's destructor.
  if (!fStreamInterface) fStreamInterface = std::make_unique<TStorageStream>(this);
  return fStreamInterface.get();
}

void TStorage::CloseStreamInterface() { fStreamInterface.reset(); }

TStorageStream::TStorageStream(TStorage* Storage) : fstorage(Storage) { fstorage->Open(true, false, false); }

// Passing false keeps the attached file system reader.
TStorageStream::~TStorageStream() { fstorage->Close(false); }

int64_t TStorageStream::Read(void* Buffer, int64_t Count) {
  const int64_t size = fstorage->Size_in_bytes();
  // At or past the end the result is 0, with no error set here.
  if (Count <= 0 || StreamPosition >= size) return 0;
  // A read that reaches the end is cut there, as any stream's is.
  Count = std::min<int64_t>({Count, size - StreamPosition, std::numeric_limits<int32_t>::max()});
  // A failed read also returns 0 and leaves the position alone, so only comparing the position
  // with GetSize tells it from the end. One call returns at most 2147483647 bytes, so large reads
  // need a loop.
  if (!fstorage->ReadDataEx(StreamPosition, Buffer, static_cast<int32_t>(Count))) return 0;
  StreamPosition += Count;
  return Count;
}

int64_t TStorageStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t size = fstorage->Size_in_bytes();
  // Any origin other than current or end counts from the start.
  int64_t base = Origin == soCurrent ? StreamPosition : Origin == soEnd ? size : 0;
  int64_t target;
  // Both tests guard the addition against overflow before it happens. The result is then held
  // inside the stream: with size 1000, soEnd with -10 gives 990 and with +50 gives 1000.
  if (Offset > 0 && base > std::numeric_limits<int64_t>::max() - Offset)
    target = size;
  else if (Offset < 0 && base < std::numeric_limits<int64_t>::min() - Offset)
    target = 0;
  else
    target = base + Offset;
  StreamPosition = std::clamp<int64_t>(target, 0, size);
  return StreamPosition;
}

int64_t TStorageStream::GetSize() { return fstorage->Size_in_bytes(); }
