#include "core/fs/raw_disk_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "core/fs/filesystem.h"
#include "core/storage/storage.h"

namespace {
// Sectors are read in pieces of at most this many bytes.
constexpr int64_t kMaxChunkBytes = 8 * 1024 * 1024;
}  // namespace

TRawDiskStream::TRawDiskStream(FileSystem* FS, const TNTFS_FIND_DATA& F, TReadMode /*ReadMode*/) {
  fFirstSector = F.MFT_Reference;
  Attach(FS != nullptr ? FS->Storage : nullptr);
}

TRawDiskStream::TRawDiskStream(TStorage* S) {
  DisableBlockRead = true;
  Attach(S);
}

std::unique_ptr<TRawDiskStream> TRawDiskStream::CreateFromStorage(TStorage* S) {
  return std::unique_ptr<TRawDiskStream>(new TRawDiskStream(S));
}

void TRawDiskStream::Attach(TStorage* S) {
  fStorage = S;
  if (fStorage == nullptr) return;
  fRawDisk_sector_size = fStorage->SectorSize();
  fStorage->Open(true, false, false);
}

TRawDiskStream::~TRawDiskStream() {
  if (fStorage != nullptr) fStorage->Close(false);
}

void TRawDiskStream::Reset(int64_t NewFirstSector) {
  fFirstSector = NewFirstSector;
  fCurrentByte = 0;
}

int64_t TRawDiskStream::GetSize() { return fStorage != nullptr ? fStorage->Size_in_bytes() : 0; }

int64_t TRawDiskStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || Buffer == nullptr) return 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  std::memset(out, 0, static_cast<size_t>(Count));
  const int64_t s = fRawDisk_sector_size;
  if (fStorage == nullptr || s <= 0) return 0;
  try {
    const int64_t pos = fCurrentByte;
    int64_t end, first;
    if (__builtin_add_overflow(pos, Count, &end) || __builtin_add_overflow(fFirstSector, pos / s, &first)) return 0;
    int64_t sectors = end / s - pos / s + (end % s != 0 ? 1 : 0);
    const int64_t total = fStorage->SizeInSectors();
    if (first < 0 || first >= total) return 0;  // nothing left before the end
    sectors = std::min(sectors, total - first);

    // Run bytes [skip, skip + Count) are the caller's; the run starts at sector first.
    const int64_t skip = pos % s;
    const int64_t chunkSectors = std::max<int64_t>(1, kMaxChunkBytes / s);
    std::vector<uint8_t> work;
    for (int64_t done = 0; done < sectors;) {
      const auto n = static_cast<int32_t>(std::min(chunkSectors, sectors - done));
      work.assign(static_cast<size_t>(n * s), 0);
      bool ok;
      if (DisableBlockRead) {
        ok = fStorage->ReadSector(first + done, work.data(), n);
      } else {
        int32_t transferred = 0;
        ok = fStorage->ReadWithLargeBuffer1(first + done, work.data(), n, transferred);
      }
      if (!ok) {
        std::memset(out, 0, static_cast<size_t>(Count));
        return 0;
      }
      const int64_t from = std::max(done * s, skip);
      const int64_t to = std::min((done + n) * s, skip + Count);
      if (to > from) std::memcpy(out + (from - skip), work.data() + (from - done * s), static_cast<size_t>(to - from));
      done += n;
    }
    fCurrentByte = end;
    return Count;
  } catch (const std::exception&) {
    return 0;
  }
}

int64_t TRawDiskStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t target = Offset;
  if (Origin == soCurrent && __builtin_add_overflow(fCurrentByte, Offset, &target)) target = Offset < 0 ? 0 : INT64_MAX;
  if (Origin == soEnd && __builtin_sub_overflow(GetSize(), Offset, &target)) target = Offset > 0 ? 0 : INT64_MAX;
  fCurrentByte = std::max<int64_t>(target, 0);
  return fCurrentByte;
}
