#include "tests/support/memory_storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/platform/codepage.h"
#include "core/platform/host_files.h"
#include "core/platform/last_error.h"

TMemoryStorage::TMemoryStorage(int32_t SectorSize, int64_t Sectors, TBusManager* Owner)
    : TDevice(Owner, 0, 0, 0, 0, u"") {
  SetGeometry(SectorSize, Sectors);
  fBytes.assign(static_cast<size_t>(SectorSize) * static_cast<size_t>(Sectors), 0);
  IsValidDevice = Sectors > 0;
}

TMemoryStorage::~TMemoryStorage() {
  EndBackgroundReads();
  FreeStorageFileSystem();
}

void TMemoryStorage::FillSectorNumbers() {
  const size_t ss = static_cast<size_t>(fSector_Size);
  for (int64_t s = 0; s < fDevice_Size_In_Sect; ++s) {
    uint8_t* p = fBytes.data() + static_cast<size_t>(s) * ss;
    for (size_t off = 0; off + 8 <= ss; off += 8) {
      uint32_t words[2] = {static_cast<uint32_t>(s), static_cast<uint32_t>(off / 8)};
      std::memcpy(p + off, words, 8);
    }
  }
}

void TMemoryStorage::AddBadSector(int64_t Sector) {
  std::lock_guard<std::mutex> lock(fLock);
  fBad.insert(Sector);
}

void TMemoryStorage::ClearBadSectors() {
  std::lock_guard<std::mutex> lock(fLock);
  fBad.clear();
}

void TMemoryStorage::Resize(int64_t Sectors) {
  SetGeometry(fSector_Size, Sectors);
  fBytes.resize(static_cast<size_t>(fSector_Size) * static_cast<size_t>(Sectors), 0);
}

std::vector<TReadCall> TMemoryStorage::Reads() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fReads;
}

void TMemoryStorage::ClearReads() {
  std::lock_guard<std::mutex> lock(fLock);
  fReads.clear();
}

int64_t TMemoryStorage::SectorsRead() const {
  std::lock_guard<std::mutex> lock(fLock);
  int64_t total = 0;
  for (const auto& r : fReads) total += r.Count;
  return total;
}

bool TMemoryStorage::ReadBlock(int64_t Sector, void* Buffer, int32_t Count) {
  if (fHook) fHook(Sector, Count);
  std::lock_guard<std::mutex> lock(fLock);
  bool ok = Sector >= 0 && Count > 0 && Sector <= fDevice_Size_In_Sect - Count;
  int64_t good = ok ? Count : 0;
  if (ok) {
    auto bad = fBad.lower_bound(Sector);
    if (bad != fBad.end() && *bad < Sector + Count) {
      good = *bad - Sector;
      ok = false;
    }
    const size_t ss = static_cast<size_t>(fSector_Size);
    std::memcpy(Buffer, fBytes.data() + static_cast<size_t>(Sector) * ss, static_cast<size_t>(good) * ss);
    if (!ok && fJunkOnFailure)
      std::memset(static_cast<uint8_t*>(Buffer) + static_cast<size_t>(good) * ss, 0xEE,
                  static_cast<size_t>(Count - good) * ss);
  }
  fReads.push_back({Sector, Count, ok});
  if (!ok) SetLastError(ERROR_CRC);
  return ok;
}

bool TMemoryStorage::Open(bool, bool, bool) {
  ++fOpenCount;
  return true;
}

void TMemoryStorage::Close(bool CloseFileSystem) {
  TStorage::Close(CloseFileSystem);
  if (fOpenCount > 0) --fOpenCount;
}

std::u16string TMemoryStorage::Name(bool) { return fName; }

bool MakeSparseFile(const std::string& Path, int64_t Size) {
  int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, Size) == 0;
  return ::close(fd) == 0 && ok;
}

bool WriteFileAt(const std::string& Path, int64_t Offset, const void* Data, size_t Count) {
  int fd = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = HostWriteAt(fd, Data, static_cast<int64_t>(Count), Offset) == static_cast<int64_t>(Count);
  return ::close(fd) == 0 && ok;
}
