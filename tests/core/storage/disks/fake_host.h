// A fake host tree (sysfs, /dev with its disk link folders, the mount table, udev's records) in a
// scratch folder. Device nodes are sparse regular files, so the disk manager reads them like disks
// and the host's own disks are never opened.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/platform/block_devices.h"

struct TFakeBlock {
  TFakeBlock() = default;
  TFakeBlock(std::string name, std::string sysPath, std::string devNo, int64_t sectors, int logical = 512,
             bool removable = false, std::map<std::string, std::string> deviceFiles = {})
      : Name(std::move(name)), SysPath(std::move(sysPath)), DevNo(std::move(devNo)), Sectors(sectors),
        LogicalSectorSize(logical), Removable(removable), DeviceFiles(std::move(deviceFiles)) {}
  std::string Name;
  std::string SysPath;  // under sys/devices, without the trailing /block/<name>
  std::string DevNo;    // "8:0"
  int64_t Sectors = 0;  // 512-byte units
  int LogicalSectorSize = 512;
  bool Removable = false;
  // Files of the device folder (vendor, model, rev, serial, ...); no folder when empty.
  std::map<std::string, std::string> DeviceFiles;
  std::map<std::string, std::string> NodeFiles;  // extra files of the block folder itself
  bool NoDeviceFolder = false;
};

class TFakeHost {
 public:
  explicit TFakeHost(const std::string& Root) : fRoot(Root) {
    Roots.Sys = Root + "/sys";
    Roots.Dev = Root + "/dev";
    Roots.Proc = Root + "/proc";
    Roots.Udev = Root + "/run/udev";
    for (const char* d : {"/sys/class/block", "/dev/disk/by-id", "/dev/disk/by-label", "/dev/disk/by-uuid",
                          "/proc/self", "/run/udev/data"})
      std::filesystem::create_directories(Root + d);
    WriteFile(Roots.Proc + "/self/mountinfo", "");
  }

  void AddDisk(const TFakeBlock& B) {
    const std::string node = Roots.Sys + "/devices/" + B.SysPath + "/block/" + B.Name;
    FillNode(node, B);
    std::filesystem::create_directory_symlink("../../devices/" + B.SysPath + "/block/" + B.Name,
                                              Roots.Sys + "/class/block/" + B.Name);
    MakeNode(B.Name, B.Sectors * 512);
    fNodes[B.Name] = node;
    fRel[B.Name] = "../../devices/" + B.SysPath + "/block/" + B.Name;
  }

  void AddPartition(const std::string& Disk, const std::string& Name, const std::string& DevNo, int64_t Start,
                    int64_t Sectors) {
    const std::string node = fNodes.at(Disk) + "/" + Name;
    TFakeBlock b;
    b.Name = Name;
    b.DevNo = DevNo;
    b.Sectors = Sectors;
    b.NoDeviceFolder = true;
    FillNode(node, b);
    WriteFile(node + "/partition", "1\n");
    WriteFile(node + "/start", std::to_string(Start) + "\n");
    std::filesystem::create_directory_symlink(fRel.at(Disk) + "/" + Name, Roots.Sys + "/class/block/" + Name);
    MakeNode(Name, Sectors * 512);
    fNodes[Name] = node;
  }

  // A virtual block device (dm, md, loop) with its slaves.
  void AddVirtual(const TFakeBlock& B, const std::vector<std::string>& Slaves) {
    TFakeBlock b = B;
    b.SysPath = "virtual/block";
    b.NoDeviceFolder = true;
    const std::string node = Roots.Sys + "/devices/virtual/block/" + B.Name;
    FillNode(node, b);
    for (const auto& s : Slaves) std::filesystem::create_directory_symlink(fNodes.at(s), node + "/slaves/" + s);
    std::filesystem::create_directory_symlink("../../devices/virtual/block/" + B.Name, Roots.Sys + "/class/block/" + B.Name);
    MakeNode(B.Name, B.Sectors * 512);
    fNodes[B.Name] = node;
  }

  void Link(const std::string& Folder, const std::string& LinkName, const std::string& Target) {
    std::filesystem::create_symlink("../../" + Target, Roots.Dev + "/disk/" + Folder + "/" + LinkName);
  }
  void Udev(const std::string& DevNo, const std::string& Lines) { WriteFile(Roots.Udev + "/data/b" + DevNo, Lines); }
  void Mount(const std::string& DevNo, const std::string& EscapedFolder, const std::string& Type) {
    std::ofstream(Roots.Proc + "/self/mountinfo", std::ios::app)
        << ++fMountId << " 1 " << DevNo << " / " << EscapedFolder << " rw,relatime shared:1 - " << Type
        << " /dev/x rw\n";
  }
  void Remove(const std::string& Name) {
    std::filesystem::remove(Roots.Sys + "/class/block/" + Name);
    std::filesystem::remove(Roots.Dev + "/" + Name);
  }
  std::string Node(const std::string& Name) const { return Roots.Dev + "/" + Name; }

  TBlockRoots Roots;

  static void WriteFile(const std::string& Path, const std::string& Text) {
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Text;
  }

 private:
  void FillNode(const std::string& Node, const TFakeBlock& B) {
    std::filesystem::create_directories(Node + "/queue");
    std::filesystem::create_directories(Node + "/slaves");
    WriteFile(Node + "/dev", B.DevNo + "\n");
    WriteFile(Node + "/size", std::to_string(B.Sectors) + "\n");
    WriteFile(Node + "/removable", B.Removable ? "1\n" : "0\n");
    WriteFile(Node + "/queue/logical_block_size", std::to_string(B.LogicalSectorSize) + "\n");
    for (const auto& [file, text] : B.NodeFiles) WriteFile(Node + "/" + file, text);
    if (B.NoDeviceFolder) return;
    std::filesystem::create_directories(Node + "/device");
    for (const auto& [file, text] : B.DeviceFiles) WriteFile(Node + "/device/" + file, text);
  }
  void MakeNode(const std::string& Name, int64_t Bytes) {
    const std::string path = Roots.Dev + "/" + Name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::ftruncate(fd, Bytes);
      ::close(fd);
    }
  }

  std::string fRoot;
  std::map<std::string, std::string> fNodes, fRel;
  int fMountId = 20;
};
