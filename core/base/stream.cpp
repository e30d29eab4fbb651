#include "core/base/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/platform/host_files.h"
#include "core/platform/last_error.h"

int64_t TStream::Write(const void*, int64_t) { return 0; }

int64_t TStream::GetSize() {
  int64_t pos = Seek(0, soCurrent);
  if (pos < 0) return -1;
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

bool TStream::SetSize(int64_t) { return false; }

bool TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count < 0) return false;
  auto* p = static_cast<uint8_t*>(Buffer);
  while (Count > 0) {
    int64_t n = Read(p, Count);
    if (n <= 0) return false;
    p += n;
    Count -= n;
  }
  return true;
}

bool TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count < 0) return false;
  auto* p = static_cast<const uint8_t*>(Buffer);
  while (Count > 0) {
    int64_t n = Write(p, Count);
    if (n <= 0) return false;
    p += n;
    Count -= n;
  }
  return true;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  int64_t size = GetSize();
  if (Count <= 0 || fPos >= size) return 0;
  int64_t n = std::min(Count, size - fPos);
  std::memcpy(Buffer, fData.data() + fPos, static_cast<size_t>(n));
  fPos += n;
  return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (fPos > std::numeric_limits<int64_t>::max() - Count) return 0;
  int64_t end = fPos + Count;
  if (end > GetSize()) {
    try {
      fData.resize(static_cast<size_t>(end));
    } catch (const std::exception&) {
      return 0;
    }
  }
  std::memcpy(fData.data() + fPos, Buffer, static_cast<size_t>(Count));
  fPos = end;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? fPos : GetSize();
  if ((Offset > 0 && base > std::numeric_limits<int64_t>::max() - Offset) || base + Offset < 0) return -1;
  fPos = base + Offset;
  return fPos;
}

bool TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) return false;
  try {
    fData.resize(static_cast<size_t>(NewSize));
  } catch (const std::exception&) {
    return false;
  }
  fPos = std::min(fPos, NewSize);
  return true;
}

TFileStream::~TFileStream() { Close(); }

std::unique_ptr<TFileStream> TFileStream::Open(const std::string& Path) {
  // Opening a named pipe for reading waits for a writer; a stream is over a file or a device.
  struct stat before{};
  if (::stat(Path.c_str(), &before) == 0 && !S_ISREG(before.st_mode) && !S_ISBLK(before.st_mode)) return nullptr;
  int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  return std::unique_ptr<TFileStream>(new TFileStream(fd, false));
}

std::unique_ptr<TFileStream> TFileStream::CreateNew(const std::string& Path) {
  int err = 0;
  const int fd = HostCreateNewFile(Path, &err);
  if (fd < 0) {
    errno = err;
    return nullptr;
  }
  return std::unique_ptr<TFileStream>(new TFileStream(fd, true));
}

std::unique_ptr<TFileStream> TFileStream::FromDescriptor(int Fd, bool Writable) {
  if (Fd < 0) return nullptr;
  return std::unique_ptr<TFileStream>(new TFileStream(Fd, Writable));
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  if (fFd < 0 || Count <= 0) return 0;
  const int64_t done = HostReadAt(fFd, Buffer, Count, fPos);
  fPos += done;
  return done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  if (fFd < 0 || !fWritable || Count <= 0) return 0;
  const int64_t done = HostWriteAt(fFd, Buffer, Count, fPos);
  fPos += done;
  return done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (fFd < 0) return -1;
  int64_t base = 0;
  if (Origin == soCurrent) base = fPos;
  if (Origin == soEnd) {
    base = GetSize();
    if (base < 0) return -1;
  }
  if ((Offset > 0 && base > std::numeric_limits<int64_t>::max() - Offset) || base + Offset < 0) return -1;
  fPos = base + Offset;
  return fPos;
}

int64_t TFileStream::GetSize() {
  struct stat st{};
  if (fFd < 0 || ::fstat(fFd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool TFileStream::SetSize(int64_t NewSize) {
  if (fFd < 0 || !fWritable || NewSize < 0) return false;
  return ::ftruncate(fFd, NewSize) == 0;
}

bool TFileStream::Sync() { return fFd >= 0 && (!fWritable || ::fdatasync(fFd) == 0); }

bool TFileStream::Close() {
  if (fFd < 0) return true;
  int rc = ::close(fFd);
  fFd = -1;
  return rc == 0;
}
