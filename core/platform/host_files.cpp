#include "core/platform/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/platform/last_error.h"

namespace {

// One transfer at most this big: the kernel moves at most about 2 GiB per call anyway.
constexpr int64_t kMaxTransfer = int64_t(1) << 30;

// Fn(pointer, size, offset) is pread or pwrite.
template <class TByte, class TFn>
int64_t TransferAt(TFn Fn, int Fd, TByte* Buffer, int64_t Count, int64_t Offset, int* Errno) {
  if (Errno) *Errno = 0;
  int64_t done = 0;
  while (done < Count) {
    const size_t want = static_cast<size_t>(std::min(Count - done, kMaxTransfer));
    const ssize_t n = Fn(Fd, Buffer + done, want, static_cast<off_t>(Offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      if (Errno) *Errno = e;
      SetLastErrorFromErrno(e);
      errno = e;
      break;
    }
    if (n == 0) break;  // the end of the file or device
    done += n;
  }
  return done;
}

THostPathKind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return THostPathKind::File;
  if (S_ISDIR(st.st_mode)) return THostPathKind::Folder;
  return THostPathKind::Other;
}

}  // namespace

THostPathKind HostPathKind(const std::string& Path) {
  struct stat st;
  if (Path.empty() || lstat(Path.c_str(), &st) != 0) return THostPathKind::None;
  return KindOf(st);
}

THostPathKind HostTargetKind(const std::string& Path) {
  struct stat st;
  if (Path.empty() || stat(Path.c_str(), &st) != 0) return THostPathKind::None;
  return KindOf(st);
}

int HostCreateNewFile(const std::string& Path, int* Errno) {
  int fd;
  do {
    fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (Errno) *Errno = errno;
    SetLastErrorFromErrno(errno);
  }
  return fd;
}

void HostCloseFile(int Fd) {
  if (Fd >= 0) close(Fd);
}

bool HostCreateFolder(const std::string& Path, int* Errno) {
  if (mkdir(Path.c_str(), 0777) == 0) return true;
  if (Errno) *Errno = errno;
  SetLastErrorFromErrno(errno);
  return false;
}

int64_t HostReadAt(int Fd, void* Buffer, int64_t Count, int64_t Offset, int* Errno) {
  return TransferAt(::pread, Fd, static_cast<uint8_t*>(Buffer), Count, Offset, Errno);
}

int64_t HostWriteAt(int Fd, const void* Buffer, int64_t Count, int64_t Offset, int* Errno) {
  return TransferAt(::pwrite, Fd, static_cast<const uint8_t*>(Buffer), Count, Offset, Errno);
}

bool HostWriteAll(int Fd, const void* Buffer, size_t Count) {
  const auto* p = static_cast<const uint8_t*>(Buffer);
  size_t done = 0;
  while (done < Count) {
    const ssize_t n = ::write(Fd, p + done, Count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool HostDeleteFile(const std::string& Path, int* Errno) {
  if (unlink(Path.c_str()) == 0) return true;
  if (Errno) *Errno = errno;
  return false;
}
