#include "core/platform/scsi_passthrough.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

namespace {

namespace fs = std::filesystem;

bool ParseNumber(std::string_view Text, uint32_t& Value) {
  if (Text.empty() || Text.size() > 9) return false;
  auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return ec == std::errc() && end == Text.data() + Text.size();
}

// "sr<digits>": the number, or -1.
int64_t DriveNumber(const std::string& Name) {
  uint32_t n = 0;
  if (Name.size() < 3 || Name.compare(0, 2, "sr") != 0 || !ParseNumber(std::string_view(Name).substr(2), n)) return -1;
  return n;
}

// The first line of a small sysfs attribute; false when it cannot be read.
bool ReadAttribute(const fs::path& Path, std::string& Value) {
  std::ifstream in(Path);
  if (!in) return false;
  char buf[64] = {};
  in.read(buf, sizeof buf - 1);
  if (in.bad()) return false;
  Value.assign(buf, static_cast<size_t>(in.gcount()));
  Value.erase(std::find_if(Value.begin(), Value.end(), [](char c) { return c == '\n' || c == '\r'; }), Value.end());
  return true;
}

class TSgIoPassThrough : public TScsiPassThrough {
 public:
  explicit TSgIoPassThrough(std::string Path) : fPath(std::move(Path)) {}
  ~TSgIoPassThrough() override { Close(); }

  bool Open() override {
    std::lock_guard<std::mutex> lock(fLock);
    if (fFd >= 0) return true;
    int fd = ::open(fPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      fOpenErrno = errno;
      return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
      ::close(fd);
      fOpenErrno = ENOTBLK;
      return false;
    }
    fFd = fd;
    fOpenErrno = 0;
    return true;
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(fLock);
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
  }

  bool IsOpen() const override {
    std::lock_guard<std::mutex> lock(fLock);
    return fFd >= 0;
  }
  int LastOpenErrno() const override { return fOpenErrno; }

  TScsiOutcome Execute(const TScsiCommand& Command) override {
    TScsiOutcome out;
    std::lock_guard<std::mutex> lock(fLock);
    if (fFd < 0) {
      out.Errno = EBADF;
      return out;
    }
    if (Command.CdbLength < 6 || Command.CdbLength > 16) {
      out.Errno = EINVAL;
      return out;
    }
    if (!IsReadOnlyScsiCommand(Command.Cdb, Command.CdbLength, Command.Direction)) {
      out.Errno = EPERM;
      return out;
    }
    uint8_t cdb[16];
    std::memcpy(cdb, Command.Cdb, sizeof cdb);
    uint8_t sense[kScsiMaxSense] = {};
    const uint8_t senseRoom = static_cast<uint8_t>(std::min<uint32_t>(Command.SenseLength, kScsiMaxSense));
    sg_io_hdr_t io {};
    io.interface_id = 'S';
    io.cmdp = cdb;
    io.cmd_len = Command.CdbLength;
    io.sbp = sense;
    io.mx_sb_len = senseRoom;
    io.timeout = Command.TimeoutMs;
    if (Command.Direction == sdNone || !Command.Data || Command.DataLength == 0) {
      io.dxfer_direction = SG_DXFER_NONE;
    } else {
      io.dxfer_direction = Command.Direction == sdFromDevice ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
      io.dxferp = Command.Data;
      io.dxfer_len = Command.DataLength;
    }
    int rc;
    do {
      rc = ::ioctl(fFd, SG_IO, &io);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      out.Errno = errno;
      return out;
    }
    out.Sent = true;
    out.ScsiStatus = io.status;
    out.HostStatus = io.host_status;
    out.DriverStatus = io.driver_status;
    out.Residual = io.resid;
    out.Ok = (io.info & SG_INFO_OK_MASK) == SG_INFO_OK && io.status == 0 && io.host_status == 0 &&
             (io.driver_status & 0x0F) == 0;
    out.SenseWritten = std::min<uint8_t>(io.sb_len_wr, senseRoom);
    if (Command.Sense && out.SenseWritten) std::memcpy(Command.Sense, sense, out.SenseWritten);
    return out;
  }

  bool LoadMediumFallback(bool Eject) override {
    std::lock_guard<std::mutex> lock(fLock);
    if (fFd < 0) return false;
    return ::ioctl(fFd, Eject ? CDROMEJECT : CDROMCLOSETRAY, 0) == 0;
  }

 private:
  std::string fPath;
  mutable std::mutex fLock;
  int fFd = -1;
  int fOpenErrno = 0;
};

class THostScsiDriveSource : public TScsiDriveSource {
 public:
  THostScsiDriveSource(std::string SysRoot, std::string DevRoot)
      : fSysRoot(std::move(SysRoot)), fDevRoot(std::move(DevRoot)) {}
  std::vector<TScsiDriveEntry> Enumerate() override { return EnumerateScsiCdDrives(fSysRoot, fDevRoot); }
  std::unique_ptr<TScsiPassThrough> Connect(const TScsiDriveEntry& Drive) override {
    return MakeSgIoPassThrough(Drive.DevicePath);
  }

 private:
  std::string fSysRoot, fDevRoot;
};

}  // namespace

bool IsReadOnlyScsiCommand(const uint8_t* Cdb, uint8_t CdbLength, TScsiDataDirection Direction) {
  if (!Cdb || CdbLength == 0 || Direction == sdToDevice) return false;
  switch (Cdb[0]) {
    case 0x00:  // TEST UNIT READY
    case 0x03:  // REQUEST SENSE
    case 0x12:  // INQUIRY
    case 0x1B:  // START STOP UNIT
    case 0x23:  // READ FORMAT CAPACITIES
    case 0x25:  // READ CAPACITY
    case 0x28:  // READ(10)
    case 0x43:  // READ TOC/PMA/ATIP
    case 0x46:  // GET CONFIGURATION
    case 0x51:  // READ DISC INFORMATION
    case 0x52:  // READ TRACK INFORMATION
    case 0x5A:  // MODE SENSE(10)
    case 0xBE:  // READ CD
      return true;
    default:
      return false;
  }
}

bool ParseScsiAddress(const std::string& Text, uint32_t& Host, uint32_t& Channel, uint32_t& Target, uint32_t& Lun) {
  uint32_t parts[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t end = i < 3 ? Text.find(':', start) : Text.size();
    if (end == std::string::npos) return false;
    if (!ParseNumber(std::string_view(Text).substr(start, end - start), parts[i])) return false;
    start = end + 1;
  }
  Host = parts[0];
  Channel = parts[1];
  Target = parts[2];
  Lun = parts[3];
  return true;
}

std::vector<TScsiDriveEntry> EnumerateScsiCdDrives(const std::string& SysRoot, const std::string& DevRoot) {
  std::vector<std::pair<int64_t, TScsiDriveEntry>> found;
  std::error_code ec;
  const fs::path blockDir = fs::path(SysRoot) / "class" / "block";
  for (fs::directory_iterator it(blockDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const int64_t number = DriveNumber(name);
    if (number < 0) continue;
    const fs::path device = it->path() / "device";
    std::string type;
    uint32_t typeValue = 0;
    if (!ReadAttribute(device / "type", type) || !ParseNumber(type, typeValue) || typeValue != 5) continue;
    TScsiDriveEntry entry;
    entry.Name = name;
    entry.DevicePath = (fs::path(DevRoot) / name).string();
    std::error_code linkError;
    const fs::path target = fs::canonical(device, linkError);
    if (!linkError)
      entry.HasAddress = ParseScsiAddress(target.filename().string(), entry.Host, entry.Channel, entry.Target, entry.Lun);
    found.emplace_back(number, std::move(entry));
  }
  std::sort(found.begin(), found.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  std::vector<TScsiDriveEntry> drives;
  for (auto& [number, entry] : found) drives.push_back(std::move(entry));
  return drives;
}

std::unique_ptr<TScsiPassThrough> MakeSgIoPassThrough(const std::string& DevicePath) {
  return std::make_unique<TSgIoPassThrough>(DevicePath);
}

std::unique_ptr<TScsiDriveSource> MakeHostScsiDriveSource(const std::string& SysRoot, const std::string& DevRoot) {
  return std::make_unique<THostScsiDriveSource>(SysRoot, DevRoot);
}
