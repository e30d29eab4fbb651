#include "core/platform/block_devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A sysfs attribute without its line end; empty when missing. Attributes are small: a cap keeps a
// strange tree from making us read a large file.
std::string ReadAttr(const fs::path& Path, size_t Limit = 4096) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) return {};
  std::string text(Limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(Limit));
  text.resize(static_cast<size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0')) text.pop_back();
  return text;
}

std::string Trim(std::string_view Text) {
  size_t a = 0, b = Text.size();
  while (a < b && static_cast<unsigned char>(Text[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(Text[b - 1]) <= ' ') --b;
  return std::string(Text.substr(a, b - a));
}

bool ReadInt64(const fs::path& Path, int64_t& Value) {
  const std::string text = Trim(ReadAttr(Path));
  if (text.empty() || text.size() > 19) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (v > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  Value = v;
  return true;
}

bool ParseMajorMinor(std::string_view Text, uint32_t& Major, uint32_t& Minor) {
  const size_t colon = Text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= Text.size()) return false;
  auto parse = [](std::string_view s, uint32_t& out) {
    if (s.empty() || s.size() > 9) return false;
    uint32_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    out = v;
    return true;
  };
  return parse(Text.substr(0, colon), Major) && parse(Text.substr(colon + 1), Minor);
}

bool StartsWith(std::string_view Text, std::string_view Prefix) { return Text.substr(0, Prefix.size()) == Prefix; }

bool AllDigits(std::string_view Text) {
  return !Text.empty() && std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// sd*, vd*, xvd*, hd*, nvme<c>n<n>, mmcblk<n>: the names of whole disks. The boot and RPMB areas of
// an eMMC and the hidden per-path nodes of multipath NVMe are not disks of their own.
bool IsDiskName(const std::string& Name) {
  if (StartsWith(Name, "sd") || StartsWith(Name, "vd") || StartsWith(Name, "xvd") || StartsWith(Name, "hd"))
    return Name.size() > (StartsWith(Name, "xvd") ? 3u : 2u);
  if (StartsWith(Name, "nvme")) {
    const size_t n = Name.find('n', 4);
    return n != std::string::npos && AllDigits(Name.substr(4, n - 4)) && AllDigits(Name.substr(n + 1));
  }
  if (StartsWith(Name, "mmcblk")) return AllDigits(Name.substr(6));
  return false;
}

bool IsVolumeName(const std::string& Name) {
  return StartsWith(Name, "dm-") || StartsWith(Name, "md") || StartsWith(Name, "loop") || StartsWith(Name, "nbd");
}

// The transport, judged from the folders the device hangs under in sysfs.
std::string BusFromPath(const std::string& Real) {
  auto has = [&](std::string_view Part) { return Real.find(Part) != std::string::npos; };
  if (has("/usb")) return "usb";
  if (has("/nvme")) return "nvme";
  if (has("/mmc")) return "mmc";
  if (has("/ata")) return "ata";
  if (has("/session") || has("iscsi")) return "iscsi";
  if (has("/end_device-") || has("/sas_") || has("/port-")) return "sas";
  if (has("/fw") || has("firewire")) return "ieee1394";
  if (has("/target")) return "scsi";
  if (has("/virtio")) return "virtio";
  return {};
}

// "E:KEY=value" lines of udev's record of block device major:minor.
std::string UdevProperty(const std::string& UdevRoot, uint32_t Major, uint32_t Minor, std::string_view Key) {
  std::ifstream in(UdevRoot + "/data/b" + std::to_string(Major) + ":" + std::to_string(Minor));
  std::string line;
  const std::string prefix = "E:" + std::string(Key) + "=";
  while (std::getline(in, line))
    if (StartsWith(line, prefix)) return line.substr(prefix.size());
  return {};
}

// The unit serial number page: a 4-byte header whose last byte is the length of the text behind it.
std::string VpdSerial(const fs::path& Path) {
  const std::string page = ReadAttr(Path, 260);
  if (page.size() < 4 || static_cast<uint8_t>(page[1]) != 0x80) return {};
  const size_t length = std::min<size_t>(static_cast<uint8_t>(page[3]), page.size() - 4);
  return page.substr(4, length);
}

void ReadIdentity(const TBlockRoots& Roots, const fs::path& Node, TBlockDevice& Device) {
  const fs::path device = Node / "device";
  std::error_code ec;
  Device.HasIdentity = fs::is_directory(device, ec);
  if (Device.HasIdentity) {
    // NVMe namespaces and SCSI disks name their model "model"; an MMC card names it "name".
    Device.Vendor = ReadAttr(device / "vendor");
    Device.Model = ReadAttr(device / "model");
    if (Device.Model.empty()) Device.Model = ReadAttr(device / "name");
    Device.Revision = ReadAttr(device / "rev");
    if (Device.Revision.empty()) Device.Revision = ReadAttr(device / "firmware_rev");
  }
  const std::string sources[] = {
      ReadAttr(device / "serial"),
      ReadAttr(Node / "serial"),
      UdevProperty(Roots.Udev, Device.Major, Device.Minor, "ID_SERIAL_SHORT"),
      VpdSerial(device / "vpd_pg80"),
  };
  for (const std::string& s : sources)
    if (!Trim(s).empty()) {
      Device.Serial = s;
      break;
    }
}

bool ReadNode(const TBlockRoots& Roots, const fs::path& Node, const std::string& Name, TBlockDevice& Device) {
  Device.Name = Name;
  Device.DevPath = Roots.Dev + "/" + Name;
  if (!ParseMajorMinor(Trim(ReadAttr(Node / "dev")), Device.Major, Device.Minor)) return false;
  int64_t sectors = 0;
  if (!ReadInt64(Node / "size", sectors) || sectors > std::numeric_limits<int64_t>::max() / 512) return false;
  Device.Size = sectors * 512;  // sysfs counts 512-byte units whatever the sector size
  int64_t logical = 0;
  if (ReadInt64(Node / "queue" / "logical_block_size", logical) && logical >= 512 && logical <= 65536 &&
      (logical & (logical - 1)) == 0)
    Device.LogicalSectorSize = static_cast<int32_t>(logical);
  int64_t removable = 0;
  Device.Removable = ReadInt64(Node / "removable", removable) && removable != 0;
  std::error_code ec;
  const fs::path real = fs::canonical(Node, ec);
  Device.Bus = ec ? std::string() : BusFromPath(real.string());
  for (const auto& slave : fs::directory_iterator(Node / "slaves", ec)) Device.Slaves.push_back(slave.path().filename());
  std::sort(Device.Slaves.begin(), Device.Slaves.end());
  return true;
}

const TBlockDevice* FindByName(const std::vector<TBlockDevice>& List, const std::string& Name) {
  for (const auto& d : List)
    if (d.Name == Name) return &d;
  return nullptr;
}

// A volume device over listed disks that shows nothing they do not: a linear map of a whole disk or
// partition (multipath, a partition mapping). An encrypted mapping is never covered: its plain
// bytes exist only through it.
bool CoveredByListedDisks(const TBlockDevice& Volume, const std::string& DmUuid, const std::vector<TBlockDevice>& Disks,
                          const std::vector<TBlockDevice>& Partitions) {
  if (Volume.Slaves.empty() || StartsWith(DmUuid, "CRYPT-")) return false;
  for (const std::string& slave : Volume.Slaves) {
    const TBlockDevice* under = FindByName(Disks, slave);
    if (!under) under = FindByName(Partitions, slave);
    if (!under || under->Size != Volume.Size) return false;
  }
  return true;
}

}  // namespace

std::string DecodeOctalEscapes(std::string_view Field) {
  std::string out;
  out.reserve(Field.size());
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (size_t i = 0; i < Field.size(); ++i) {
    if (Field[i] == '\\' && Field.size() - i > 3 && Field[i + 1] >= '0' &&
        Field[i + 1] <= '3' && octal(Field[i + 2]) && octal(Field[i + 3])) {
      out.push_back(static_cast<char>((Field[i + 1] - '0') * 64 + (Field[i + 2] - '0') * 8 + (Field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(Field[i]);
  }
  return out;
}

std::string DecodeHexEscapes(std::string_view Name) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < Name.size(); ++i) {
    if (Name[i] == '\\' && i + 3 < Name.size() && Name[i + 1] == 'x' && hex(Name[i + 2]) >= 0 && hex(Name[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex(Name[i + 2]) * 16 + hex(Name[i + 3])));
      i += 3;
      continue;
    }
    out.push_back(Name[i]);
  }
  return out;
}

std::vector<TBlockDevice> ListBlockDevices(const TBlockRoots& Roots, bool FloppySupport) {
  std::vector<TBlockDevice> disks, volumes, partitions;
  std::vector<std::pair<TBlockDevice, std::string>> candidates;  // volume devices with their dm uuid
  const fs::path classBlock = fs::path(Roots.Sys) / "class" / "block";
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(classBlock, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  const auto byId = ReadDiskLinks(Roots.Dev, "by-id");

  for (const std::string& name : names) {
    const fs::path node = classBlock / name;
    TBlockDevice device;
    if (!ReadNode(Roots, node, name, device)) continue;
    if (fs::exists(node / "partition", ec)) {
      const fs::path real = fs::canonical(node, ec);
      if (ec) continue;
      device.Kind = TBlockKind::Partition;
      device.Parent = real.parent_path().filename();
      int64_t start = 0;
      if (!ReadInt64(node / "start", start) || start > std::numeric_limits<int64_t>::max() / 512) continue;
      device.Start = start * 512;
      partitions.push_back(std::move(device));
      continue;
    }
    if (device.Size <= 0) continue;  // an empty card reader, an unset loop device
    int64_t hidden = 0;
    if (ReadInt64(node / "hidden", hidden) && hidden != 0) continue;
    if (name == "fd0") {
      if (!FloppySupport) continue;
      device.Kind = TBlockKind::Floppy;
      disks.push_back(std::move(device));
    } else if (IsDiskName(name)) {
      device.Kind = TBlockKind::Disk;
      ReadIdentity(Roots, node, device);
      if (auto it = byId.find(name); it != byId.end() && !it->second.empty()) device.StableId = it->second.front();
      disks.push_back(std::move(device));
    } else if (IsVolumeName(name)) {
      device.Kind = TBlockKind::Volume;
      std::string uuid;
      if (StartsWith(name, "dm-")) {
        device.MappedName = Trim(ReadAttr(node / "dm" / "name"));
        uuid = Trim(ReadAttr(node / "dm" / "uuid"));
      } else if (StartsWith(name, "md")) {
        device.MappedName = UdevProperty(Roots.Udev, device.Major, device.Minor, "MD_DEVNAME");
      }
      if (device.MappedName.empty()) device.MappedName = name;
      candidates.emplace_back(std::move(device), std::move(uuid));
    }
  }
  for (auto& [volume, uuid] : candidates)
    if (!CoveredByListedDisks(volume, uuid, disks, partitions)) volumes.push_back(std::move(volume));

  std::vector<TBlockDevice> result;
  std::set<std::string> listed;
  for (auto* group : {&disks, &volumes})
    for (auto& d : *group) {
      listed.insert(d.Name);
      result.push_back(std::move(d));
    }
  for (auto& p : partitions)
    if (listed.count(p.Parent)) result.push_back(std::move(p));
  return result;
}

std::vector<TMountEntry> ReadMountInfo(const std::string& ProcRoot) {
  std::vector<TMountEntry> result;
  std::ifstream in(ProcRoot + "/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, devno, root, mountPoint, options;
    if (!(fields >> id >> parent >> devno >> root >> mountPoint >> options)) continue;
    std::string word;
    bool separator = false;
    while (fields >> word)
      if (word == "-") {
        separator = true;
        break;
      }
    TMountEntry entry;
    if (!separator || !(fields >> entry.FsType)) continue;
    fields >> entry.Source;
    if (!ParseMajorMinor(devno, entry.Major, entry.Minor)) continue;
    entry.MountPoint = DecodeOctalEscapes(mountPoint);
    entry.FsType = DecodeOctalEscapes(entry.FsType);
    entry.Source = DecodeOctalEscapes(entry.Source);
    result.push_back(std::move(entry));
  }
  return result;
}

std::map<std::string, std::vector<std::string>> ReadDiskLinks(const std::string& DevRoot, const std::string& Folder) {
  std::map<std::string, std::vector<std::string>> result;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(DevRoot) / "disk" / Folder, ec)) {
    std::error_code linkError;
    const fs::path target = fs::read_symlink(entry.path(), linkError);
    if (linkError) continue;
    result[target.filename()].push_back(DecodeHexEscapes(entry.path().filename().string()));
  }
  for (auto& [name, links] : result) std::sort(links.begin(), links.end());
  return result;
}

bool SyncMountedFileSystems(const TBlockRoots& Roots, const TBlockDevice& Device) {
  // The device itself and every partition whose parent it is.
  std::set<std::pair<uint32_t, uint32_t>> numbers{{Device.Major, Device.Minor}};
  const fs::path classBlock = fs::path(Roots.Sys) / "class" / "block";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(classBlock / Device.Name, ec)) {
    if (!fs::exists(entry.path() / "partition", ec)) continue;
    uint32_t major = 0, minor = 0;
    if (ParseMajorMinor(Trim(ReadAttr(entry.path() / "dev")), major, minor)) numbers.insert({major, minor});
  }
  bool ok = true;
  std::set<std::string> done;
  for (const TMountEntry& mount : ReadMountInfo(Roots.Proc)) {
    if (!numbers.count({mount.Major, mount.Minor}) || !done.insert(mount.MountPoint).second) continue;
    // A folder opened for reading is enough to name its file system; nothing is opened for writing.
    const int fd = ::open(mount.MountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      ok = false;
      continue;
    }
    if (::syncfs(fd) != 0) ok = false;
    ::close(fd);
  }
  return ok;
}
