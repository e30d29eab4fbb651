#include "core/platform/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/last_error.h"

namespace {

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
