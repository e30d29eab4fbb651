// The host's block devices as the disk manager sees them: whole disks, the floppy drive, volume
// devices (device-mapper, md, loop, nbd) and partitions, read from sysfs, the /dev/disk link
// folders, udev's database and the mount table. Every root is a parameter, so a test can point
// the whole enumeration at a fake tree.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class TReadOnlyDevice;

struct TBlockRoots {
  std::string Sys = "/sys";
  std::string Dev = "/dev";
  std::string Proc = "/proc";
  std::string Udev = "/run/udev";
  // Asks an open disk for its ATA IDENTIFY serial; unset, the host's own query
  // (TReadOnlyDevice::AtaIdentifySerial). A fake host answers for its sparse files here.
  std::function<std::string(const TReadOnlyDevice&)> AtaIdentifySerial;
};

enum class TBlockKind : uint8_t { Disk, Floppy, Volume, Partition };

struct TBlockDevice {
  TBlockKind Kind = TBlockKind::Disk;
  std::string Name;     // kernel name: "sda", "nvme0n1", "dm-0"
  std::string DevPath;  // the node under the /dev root
  uint32_t Major = 0, Minor = 0;
  int64_t Size = 0;                 // bytes, from sysfs
  int32_t LogicalSectorSize = 512;  // queue/logical_block_size, 512 when missing
  bool Removable = false;
  bool HasIdentity = false;  // the device has a sysfs device node that describes it
  std::string Vendor, Model, Revision;
  std::string Serial;  // untrimmed and unfiltered, first source that had one
  std::string Bus;     // "usb", "ata", "nvme", "mmc", "sas", "iscsi", "ieee1394", "scsi", "virtio" or empty
  std::string StableId;    // a /dev/disk/by-id name, empty when none
  std::string MappedName;  // device-mapper name or md array name
  std::string Parent;      // a partition's disk
  int64_t Start = 0;       // a partition's first byte on its disk
  std::vector<std::string> Slaves;
};

// Whole disks (sd, nvme, vd, xvd, hd, mmcblk; zram, ram, size-0 devices and CD drives left out),
// fd0 when FloppySupport is set, then volume devices that no listed disk covers, then the
// partitions of everything listed. Sorted by kind and kernel name.
std::vector<TBlockDevice> ListBlockDevices(const TBlockRoots& Roots, bool FloppySupport);

struct TMountEntry {
  uint32_t Major = 0, Minor = 0;
  std::string MountPoint;  // octal escapes decoded
  std::string FsType;
  std::string Source;
};

// The mount table of /proc/self/mountinfo under ProcRoot; unreadable lines are skipped.
std::vector<TMountEntry> ReadMountInfo(const std::string& ProcRoot);
// Undoes the kernel's "\040" style escapes of mountinfo fields.
std::string DecodeOctalEscapes(std::string_view Field);
// Undoes udev's "\x20" style escapes of link names.
std::string DecodeHexEscapes(std::string_view Name);

// Links of a /dev/disk folder ("by-label", "by-uuid", "by-id"): kernel name -> link names, sorted,
// escapes decoded.
std::map<std::string, std::vector<std::string>> ReadDiskLinks(const std::string& DevRoot, const std::string& Folder);

// Asks the kernel to write back every file system mounted from the device or its partitions;
// true when each syncfs succeeded (also when nothing is mounted).
bool SyncMountedFileSystems(const TBlockRoots& Roots, const TBlockDevice& Device);
