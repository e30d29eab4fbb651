// Positioned reads from an image file or a block device, and the few host-folder operations needed
// to write new image files (the files themselves are written through TFileStream::CreateNew). Sources are only ever opened read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the host says about a path.
struct THostFileInfo {
  bool Exists = false;
  bool IsRegular = false;
  bool IsDirectory = false;
  bool IsBlockDevice = false;
  bool IsLink = false;
  uint64_t Dev = 0;   // device of the file system holding the path
  uint64_t Ino = 0;
  uint64_t RDev = 0;  // the device a block-device node stands for
  int64_t Size = 0;
};

// FollowLinks false describes a symbolic link itself. False (last error set) when the path
// cannot be examined; a missing path gives true with Exists false.
bool GetHostFileInfo(const std::string& Path, THostFileInfo& Info, bool FollowLinks);

// A file or block device opened O_RDONLY|O_CLOEXEC. ReadAt carries its own position, so two
// threads may read one device at once.
class TReadOnlyDevice {
 public:
  TReadOnlyDevice() = default;
  ~TReadOnlyDevice();
  TReadOnlyDevice(const TReadOnlyDevice&) = delete;
  TReadOnlyDevice& operator=(const TReadOnlyDevice&) = delete;

  // Regular files and block devices only; false with the last error set otherwise.
  bool Open(const std::string& Path);
  void Close();
  bool IsOpen() const { return fFd >= 0; }

  int64_t Size() const { return fSize; }
  // Logical sector size of a block device; 512 for a file.
  int32_t SectorSize() const { return fSectorSize; }
  bool IsBlockDevice() const { return fBlockDevice; }
  const THostFileInfo& Info() const { return fInfo; }

  // Reads Count bytes at Offset, looping over interrupted and short reads; answers the bytes read
  // (fewer than Count only at the end), or -1 with the last error set.
  int64_t ReadAt(int64_t Offset, void* Buffer, int64_t Count) const;

  // Writes back what the kernel holds for the device (fsync works on a read-only descriptor) and
  // drops its cached pages, so the next reads come from the medium. False with the last error set.
  bool FlushCaches() const;
  // The serial number of the ATA IDENTIFY data (HDIO_GET_IDENTITY, which needs no write access),
  // raw; empty when the device does not answer.
  std::string AtaIdentifySerial() const;

 private:
  int fFd = -1;
  int64_t fSize = 0;
  int32_t fSectorSize = 512;
  bool fBlockDevice = false;
  THostFileInfo fInfo;
};

// Creates the folder and its parents (mode 0755); true when it exists as a folder afterwards.
bool MakeHostDirectories(const std::string& Path);
// Bytes free for an unprivileged writer on the file system of Folder; -1 when unknown.
int64_t HostFreeBytes(const std::string& Folder);
// Moves From to To, never replacing what exists at To (false with ERROR_FILE_EXISTS then); the
// last error is set on failure.
bool RenameHostFile(const std::string& From, const std::string& To);
// Flushes a folder's entries to the device; failures are not reported.
void SyncHostFolder(const std::string& Folder);
// The folder part of a path ("." when it has none).
std::string HostFolderOf(const std::string& Path);

// True when block device Inner is Outer or lies inside it (a partition of the disk), judged from
// the sysfs tree under SysRoot ("/sys" on a live system).
bool BlockDeviceWithin(const std::string& SysRoot, uint64_t Outer, uint64_t Inner);
