#include "core/platform/device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/platform/host_files.h"
#include "core/platform/last_error.h"

namespace {

void FillInfo(const struct stat& st, THostFileInfo& Info) {
  Info.Exists = true;
  Info.IsRegular = S_ISREG(st.st_mode);
  Info.IsDirectory = S_ISDIR(st.st_mode);
  Info.IsBlockDevice = S_ISBLK(st.st_mode);
  Info.IsLink = S_ISLNK(st.st_mode);
  Info.Dev = st.st_dev;
  Info.Ino = st.st_ino;
  Info.RDev = st.st_rdev;
  Info.Size = static_cast<int64_t>(st.st_size);
}

// The canonical sysfs folder of a block device, empty when there is none.
std::string SysBlockPath(const std::string& SysRoot, uint64_t Dev) {
  std::string link = SysRoot + "/dev/block/" + std::to_string(major(Dev)) + ":" + std::to_string(minor(Dev));
  char* real = ::realpath(link.c_str(), nullptr);
  if (!real) return {};
  std::string result(real);
  std::free(real);
  return result;
}

}  // namespace

bool GetHostFileInfo(const std::string& Path, THostFileInfo& Info, bool FollowLinks) {
  Info = THostFileInfo{};
  struct stat st{};
  int rc = FollowLinks ? ::stat(Path.c_str(), &st) : ::lstat(Path.c_str(), &st);
  if (rc == 0) {
    FillInfo(st, Info);
    return true;
  }
  if (errno == ENOENT) return true;
  SetLastErrorFromErrno(errno);
  return false;
}

TReadOnlyDevice::~TReadOnlyDevice() { Close(); }

bool TReadOnlyDevice::Open(const std::string& Path) {
  Close();
  // Opening a named pipe for reading waits for a writer: refuse anything else before the open.
  struct stat before{};
  if (::stat(Path.c_str(), &before) == 0 && !S_ISREG(before.st_mode) && !S_ISBLK(before.st_mode)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    ::close(fd);
    return false;
  }
  THostFileInfo info;
  FillInfo(st, info);
  int64_t size = 0;
  int32_t sectorSize = 512;
  if (info.IsBlockDevice) {
    uint64_t bytes = 0;
    int logical = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0 || bytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      SetLastErrorFromErrno(errno ? errno : EINVAL);
      ::close(fd);
      return false;
    }
    size = static_cast<int64_t>(bytes);
    if (::ioctl(fd, BLKSSZGET, &logical) == 0 && logical >= 512 && logical <= 65536 && (logical & (logical - 1)) == 0)
      sectorSize = logical;
  } else if (info.IsRegular) {
    size = info.Size;
  } else {
    SetLastError(ERROR_NOT_SUPPORTED);
    ::close(fd);
    return false;
  }
  fFd = fd;
  fSize = size;
  fSectorSize = sectorSize;
  fBlockDevice = info.IsBlockDevice;
  fInfo = info;
  return true;
}

void TReadOnlyDevice::Close() {
  if (fFd >= 0) ::close(fFd);
  fFd = -1;
  fSize = 0;
  fSectorSize = 512;
  fBlockDevice = false;
  fInfo = THostFileInfo{};
}

int64_t TReadOnlyDevice::ReadAt(int64_t Offset, void* Buffer, int64_t Count) const {
  if (fFd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  if (Offset < 0 || Count < 0 || (Count > 0 && !Buffer) || Offset > std::numeric_limits<int64_t>::max() - Count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  int error = 0;
  const int64_t done = HostReadAt(fFd, Buffer, Count, Offset, &error);
  return error != 0 ? -1 : done;
}

bool TReadOnlyDevice::FlushCaches() const {
  if (fFd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (::fsync(fFd) != 0 && errno != EINVAL && errno != EROFS) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  const int advice = ::posix_fadvise(fFd, 0, 0, POSIX_FADV_DONTNEED);
  if (advice != 0) {
    SetLastErrorFromErrno(advice);
    return false;
  }
  return true;
}

std::string TReadOnlyDevice::AtaIdentifySerial() const {
  if (fFd < 0 || !fBlockDevice) return {};
  struct hd_driveid id{};
  if (::ioctl(fFd, HDIO_GET_IDENTITY, &id) != 0) return {};
  // The kernel has already put the words' bytes in text order.
  const auto* serial = reinterpret_cast<const char*>(id.serial_no);
  size_t n = 0;
  while (n < sizeof(id.serial_no) && serial[n]) ++n;
  return std::string(serial, n);
}

bool MakeHostDirectories(const std::string& Path) {
  if (Path.empty()) return false;
  THostFileInfo info;
  if (GetHostFileInfo(Path, info, true) && info.Exists) {
    if (info.IsDirectory) return true;
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  std::string parent = HostFolderOf(Path);
  if (parent != Path && parent != "." && parent != "/" && !MakeHostDirectories(parent)) return false;
  if (::mkdir(Path.c_str(), 0755) == 0 || errno == EEXIST) {
    THostFileInfo after;
    if (GetHostFileInfo(Path, after, true) && after.IsDirectory) return true;
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  SetLastErrorFromErrno(errno);
  return false;
}

int64_t HostFreeBytes(const std::string& Folder) {
  struct statvfs vfs{};
  if (::statvfs(Folder.c_str(), &vfs) != 0) return -1;
  unsigned __int128 bytes = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
  if (bytes > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(bytes);
}

bool RenameHostFile(const std::string& From, const std::string& To) {
  if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return true;
  int error = errno;
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
    // A file system without the no-replace rename: a hard link fails just as surely on a name
    // that exists.
    if (::link(From.c_str(), To.c_str()) == 0) {
      ::unlink(From.c_str());
      return true;
    }
    error = errno;
  }
  if (error == EEXIST)
    SetLastError(ERROR_FILE_EXISTS);
  else
    SetLastErrorFromErrno(error);
  return false;
}

void SyncHostFolder(const std::string& Folder) {
  int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string HostFolderOf(const std::string& Path) {
  size_t end = Path.size();
  while (end > 1 && Path[end - 1] == '/') --end;  // "a/b/" names folder b
  size_t slash = Path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  while (slash > 0 && Path[slash - 1] == '/') --slash;
  return slash == 0 ? "/" : Path.substr(0, slash);
}

bool BlockDeviceWithin(const std::string& SysRoot, uint64_t Outer, uint64_t Inner) {
  if (Outer == Inner) return true;
  std::string outer = SysBlockPath(SysRoot, Outer);
  std::string inner = SysBlockPath(SysRoot, Inner);
  if (outer.empty() || inner.empty()) return false;
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}
