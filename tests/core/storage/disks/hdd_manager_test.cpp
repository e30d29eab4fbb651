#include "core/storage/disks/hdd_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <tuple>
#include <vector>

#include "core/platform/codepage.h"
#include "core/storage/disks/volume_list.h"
#include "core/storage/partitions/partition_table.h"
#include "fake_host.h"
#include "tests/core/storage/partitions/put_bytes.h"
#include "tests/support/scratch_dir.h"

namespace {

const std::string kSata = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
const std::string kSata2 = "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0";
const std::string kSata3 = "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0";
const std::string kSata4 = "pci0000:00/0000:00:17.0/ata4/host3/target3:0:0/3:0:0:0";
const std::string kSata5 = "pci0000:00/0000:00:17.0/ata5/host4/target4:0:0/4:0:0:0";
const std::string kUsb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
const std::string kUsb2 = "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0";
const std::string kNvme = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";

// Writes an MBR with the given primary entries (type, start, count) into a fake disk node.
void WriteMbr(const std::string& Node, std::initializer_list<std::array<uint32_t, 3>> Entries) {
  uint8_t mbr[512] = {};
  int i = 0;
  for (const auto& [type, start, count] : Entries) {
    uint8_t* e = mbr + 446 + 16 * i++;
    e[4] = static_cast<uint8_t>(type);
    Put32(e + 8, start);
    Put32(e + 12, count);
  }
  mbr[510] = 0x55, mbr[511] = 0xAA;
  std::fstream(Node, std::ios::in | std::ios::out | std::ios::binary).write(reinterpret_cast<char*>(mbr), 512);
}

// The machine of the case table: a SATA disk with a mounted partition and an encrypted volume
// inside another, a USB stick, an NVMe disk with 4096-byte sectors, an empty card reader, a floppy,
// a disk with no model, a disk whose serial holds a slash, a disk whose serial only its unit
// serial page holds, one whose serial only the disk itself answers, and a partition mapping that
// shows nothing its disk does not.
void BuildMachine(TFakeHost& H) {
  H.AddDisk({"sda", kSata, "8:0", 8192, 512, false,
             {{"vendor", "ATA     \n"}, {"model", "WDC WD10EZEX-08W\n"}, {"rev", "1A01\n"}}});
  H.AddPartition("sda", "sda1", "8:1", 2048, 2048);
  H.AddPartition("sda", "sda2", "8:2", 4096, 2048);
  H.Udev("8:0", "S:disk/by-id/ata-WDC\nE:ID_SERIAL_SHORT=WD-WCC6Y1234567\n");
  H.Link("by-id", "ata-WDC_WD10EZEX-08W_WD-WCC6Y1234567", "sda");
  H.Link("by-uuid", "ABCD-1234", "sda1");
  H.Link("by-label", "My\\x20Data", "sda1");
  H.Mount("8:1", "/media/my\\040disk", "vfat");
  WriteMbr(H.Node("sda"), {{0x0C, 2048, 2048}, {0x83, 4096, 2048}});

  H.AddVirtual({"dm-0", "", "253:0", 2000}, {"sda2"});
  H.AddVirtual({"dm-1", "", "253:1", 2048}, {"sda2"});
  TFakeHost::WriteFile(H.Roots.Sys + "/devices/virtual/block/dm-0/dm/name", "cryptdata\n");
  TFakeHost::WriteFile(H.Roots.Sys + "/devices/virtual/block/dm-0/dm/uuid", "CRYPT-LUKS2-0123-cryptdata\n");
  TFakeHost::WriteFile(H.Roots.Sys + "/devices/virtual/block/dm-1/dm/name", "sda2map\n");
  TFakeHost::WriteFile(H.Roots.Sys + "/devices/virtual/block/dm-1/dm/uuid", "part2-sda\n");
  H.Mount("253:0", "/home", "ext4");

  H.AddDisk({"sdb", kUsb, "8:16", 4096, 512, true, {{"vendor", "SanDisk \n"}, {"model", "Cruzer Blade    \n"}}});
  H.AddPartition("sdb", "sdb1", "8:17", 64, 4000);
  H.Udev("8:16", "E:ID_SERIAL_SHORT=4C530001230819117093\n");
  H.Link("by-id", "usb-SanDisk_Cruzer_Blade_4C530001230819117093-0:0", "sdb");
  H.Mount("8:17", "/media/stick", "exfat");

  H.AddDisk({"nvme0n1", kNvme, "259:0", 16384, 4096, false,
             {{"model", "Samsung SSD 970 EVO Plus 1TB            \n"},
              {"serial", "S4EWNX0R123456      \n"},
              {"firmware_rev", "2B2QEXM7\n"}}});
  H.AddDisk({"sdc", "pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0/host8/target8:0:0/8:0:0:0", "8:32", 0, 512, true,
             {{"vendor", "Generic-\n"}, {"model", "SD/MMC\n"}}});
  H.AddDisk({"fd0", "platform/floppy.0", "2:0", 2880, 512, true, {}});
  H.AddDisk({"sdd", kSata2, "8:48", 2048, 512, false, {{"vendor", "\n"}, {"model", "   \n"}}});
  H.AddDisk({"sde", kSata3, "8:64", 2048, 512, false, {{"model", "Hitachi HDS72\n"}, {"serial", "AB/1234\n"}}});
  H.AddDisk({"sdf", kSata4, "8:80", 2048, 512, false,
             {{"vendor", "ATA     \n"}, {"model", "HD103SJ SAMSUNG\n"}, {"vpd_pg80", std::string("\0\x80\0\x0a  S246J9 \x01", 14)}}});
  H.AddDisk({"sdg", kSata5, "8:96", 2048, 512, false, {{"model", "ST1000DM010-2EP102\n"}}});
  H.AddDisk({"zram0", "virtual/zram0", "252:0", 4096, 4096, false, {}});
  // The disks' own IDENTIFY answers: only sdg's is ever needed; sda's must lose to udev's record.
  struct stat sdg{}, sda{};
  ::stat(H.Node("sdg").c_str(), &sdg);
  ::stat(H.Node("sda").c_str(), &sda);
  H.Roots.AtaIdentifySerial = [sdg = sdg.st_ino, sda = sda.st_ino](const TReadOnlyDevice& D) {
    if (D.Info().Ino == sdg) return std::string("    Z9A0BX3C");
    return std::string(D.Info().Ino == sda ? "WRONG" : "");
  };
}

THardDrive* DriveNamed(THddManager& M, const std::string& Kernel) {
  for (int32_t i = 0; i < M.GetCount(); ++i) {
    auto* d = dynamic_cast<THardDrive*>(M.GetDevice(i));
    if (d && d->BlockInfo() && d->BlockInfo()->Name == Kernel) return d;
  }
  return nullptr;
}

const TDriveRec* VolumeOf(const std::vector<TDriveRec>& List, const std::string& Kernel) {
  for (const auto& r : List)
    if (r.Device == Kernel) return &r;
  return nullptr;
}

struct TDiskCase {
  const char* Kernel;
  const char16_t* Name;  // empty: not listed
  const char* Vendor;
  const char* Serial;
  const char* Bus;
  TStorageSource Source;
  TStorageType Type;
  int32_t SectorSize;
  int64_t Sectors;
  uint32_t addr1, addr2, addr3;
};

TEST(HddManagerScan, CaseTableOfAFakeMachine) {
  TScratchDir dir;
  TFakeHost host(dir / "host");
  BuildMachine(host);
  THddManager manager(host.Roots);
  manager.EnableFloppySupport = true;
  EXPECT_TRUE(manager.Scan());
  EXPECT_EQ(manager.Name, "Hard Disk Manager");

  const std::u16string fd0 = Utf8ToWide(host.Node("fd0"));
  const TDiskCase cases[] = {
      // Ordinals follow the disks' first sighting in name order: nvme0n1, sda, sdb, sdd, sde, sdf, sdg.
      {"sda", u"WDC WD10EZEX-08W", "ATA", "WD-WCC6Y1234567", "Sata", ssPhysical, stHardDrive, 512, 8192, 1, 0, 0},
      {"sdb", u"Cruzer Blade", "SanDisk", "4C530001230819117093", "Usb", ssRemovable, stHardDrive, 512, 4096, 2, 0, 0},
      // A mixed-case "Samsung" is not the SAMSUNG rule: the vendor is the product's first word.
      {"nvme0n1", u"Samsung SSD 970 EVO Plus 1TB", "Samsung", "S4EWNX0R123456", "unknow but type", ssPhysical,
       stHardDrive, 4096, 2048, 0, 0, 0},
      // An empty model: the bus name and the disk's own number.
      {"sdd", u"Sata 3", "", "", "Sata", ssPhysical, stHardDrive, 512, 2048, 3, 0, 0},
      // A serial with a slash is dropped whole.
      {"sde", u"Hitachi HDS72", "Hitachi", "", "Sata", ssPhysical, stHardDrive, 512, 2048, 4, 0, 0},
      // SAMSUNG anywhere in the product names the vendor; the unit serial page's text, trimmed.
      {"sdf", u"HD103SJ SAMSUNG", "SAMSUNG", "S246J9", "Sata", ssPhysical, stHardDrive, 512, 2048, 5, 0, 0},
      // No serial recorded anywhere: the disk's own IDENTIFY answer.
      {"sdg", u"ST1000DM010-2EP102", "", "Z9A0BX3C", "Sata", ssPhysical, stHardDrive, 512, 2048, 6, 0, 0},
      {"dm-0", u"NT_Mapped_File cryptdata", "", "", "", ssPhysical, stHardDrive, 512, 2000, kImageAddr, 0,
       kVolumeAddr},
      {"fd0", fd0.c_str(), "", "", "", ssRemovable, stFloppy, 512, 2880, kImageAddr, u'A', kFloppyAddr},
      // Not listed: an empty card reader, a mapping its disk covers, a compressed RAM disk, partitions.
      {"sdc", u"", "", "", "", ssPhysical, stEmpty, 0, 0, 0, 0, 0},
      {"dm-1", u"", "", "", "", ssPhysical, stEmpty, 0, 0, 0, 0, 0},
      {"zram0", u"", "", "", "", ssPhysical, stEmpty, 0, 0, 0, 0, 0},
      {"sda1", u"", "", "", "", ssPhysical, stEmpty, 0, 0, 0, 0, 0},
  };
  int listed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kernel);
    THardDrive* d = DriveNamed(manager, c.Kernel);
    if (!*c.Name) {
      EXPECT_EQ(d, nullptr);
      continue;
    }
    ++listed;
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->IsValidDevice);
    EXPECT_EQ(d->Name(false), c.Name);
    EXPECT_EQ(d->sVendor, c.Vendor);
    EXPECT_EQ(d->sSerial, c.Serial);
    if (*c.Bus) {
      EXPECT_EQ(d->sBusType, c.Bus);
    }
    EXPECT_EQ(d->StorageSource, c.Source);
    EXPECT_EQ(d->StorageType, c.Type);
    EXPECT_EQ(d->SectorSize(), c.SectorSize);
    EXPECT_EQ(d->SizeInSectors(), c.Sectors);
    EXPECT_EQ(d->faddr1, c.addr1);
    EXPECT_EQ(d->faddr2, c.addr2);
    EXPECT_EQ(d->faddr3, c.addr3);
    EXPECT_EQ(d->OpenCloseCounter, 0);  // closed again after the scan
    EXPECT_TRUE(d->VolumeLetter().empty());
  }
  EXPECT_EQ(manager.GetCount(), listed);
  EXPECT_EQ(manager.GetDevice(listed), nullptr);
  EXPECT_EQ(manager.GetDevice(-1), nullptr);

  // The partition mounted at a folder with a blank, found by place and by serial.
  const auto volumes = VolumeList();
  const TDriveRec* sda1 = VolumeOf(volumes, "sda1");
  ASSERT_NE(sda1, nullptr);
  EXPECT_EQ(sda1->letter, 0);
  ASSERT_EQ(sda1->Links_Count, 1);
  EXPECT_EQ(sda1->Links[0], u"/media/my disk");
  EXPECT_EQ(sda1->VolumeLabel, u"My Data");
  EXPECT_EQ(sda1->FileSystem, u"vfat");
  EXPECT_EQ(sda1->sn, 0xABCD1234u);
  EXPECT_EQ(FindMountFolder("sda", 2048 * 512, 2048 * 512, 0), u"/media/my disk");
  EXPECT_EQ(FindMountFolder("sda", 4096 * 512, 2048 * 512, 0), u"");
  // A file system over the whole of a volume device.
  EXPECT_EQ(FindMountFolder("dm-0", 0, 2000 * 512, 0), u"/home");
  EXPECT_EQ(FindMountFolder("dm-0", 512, 1999 * 512, 0), u"");
  EXPECT_EQ(FindMountFolder("loop7", 0, 1, 0xABCD1234u), u"/media/my disk");
  EXPECT_EQ(FindMountFolder("", 0, 0, 0xFFFFFFFFu), u"");
}

TEST(HddManagerScan, DisksListTheirPartitionsWithTheHostsMountFolders) {
  // Mount-point names are unique for the process; the other tests have taken some.
  ClearVerifiedMountPoints();
  TScratchDir dir;
  TFakeHost host(dir / "host");
  BuildMachine(host);
  THddManager manager(host.Roots);
  manager.EnableFloppySupport = true;
  manager.Scan();

  // sda: its two MBR entries and the gaps before, between (none) and behind them.
  THardDrive* sda = DriveNamed(manager, "sda");
  ASSERT_NE(sda, nullptr);
  std::vector<std::tuple<TPartitionAttributes, int64_t, int64_t>> entries;
  for (const TPartitionInformation& pi : sda->Partitions()) entries.emplace_back(pi.Attr, pi.StartSector, pi.TotalSectors);
  const std::vector<std::tuple<TPartitionAttributes, int64_t, int64_t>> want = {
      {paPhysical, 2048, 2048}, {paPhysical, 4096, 2048}, {paFreeSpace, 0, 2048}, {paFreeSpace, 6144, 2048}};
  EXPECT_EQ(entries, want);
  ASSERT_EQ(sda->GetVolumesCount(), 4);
  for (int32_t i = 0; i < sda->GetVolumesCount(); ++i) {
    auto* p = static_cast<TPartition*>(sda->GetVolume(i));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ParentHDD(), sda);
    EXPECT_EQ(p->StorageSource, ssPhysical);
  }
  // The mounted one is named by its folder, blank and all; the other by a name of its own.
  EXPECT_EQ(sda->GetVolume(0)->VolumeMountPointFileName, u"/media/my disk");
  EXPECT_EQ(sda->GetVolume(0)->FileSystemName(), u"FAT 32");
  EXPECT_NE(sda->GetVolume(1)->VolumeMountPointFileName, u"/media/my disk");
  EXPECT_FALSE(sda->GetVolume(1)->VolumeMountPointFileName.empty());
  EXPECT_EQ(sda->OpenCloseCounter, 0);

  // The floppy drive holds one FAT12 partition over its medium; a disk of zeros only a gap.
  THardDrive* fd0 = DriveNamed(manager, "fd0");
  ASSERT_NE(fd0, nullptr);
  ASSERT_EQ(fd0->GetVolumesCount(), 1);
  EXPECT_EQ(fd0->Partitions()[0].Attr, paFloppy);
  EXPECT_EQ(fd0->Partitions()[0].TotalSectors, 2880);
  EXPECT_EQ(fd0->GetVolume(0)->FileSystem, fsFAT12);
  EXPECT_EQ(fd0->GetVolume(0)->StorageType, stFloppy);
  THardDrive* sdd = DriveNamed(manager, "sdd");
  ASSERT_NE(sdd, nullptr);
  ASSERT_EQ(sdd->GetVolumesCount(), 1);
  EXPECT_EQ(sdd->Partitions()[0].Attr, paFreeSpace);
  EXPECT_EQ(sdd->Partitions()[0].TotalSectors, 2048);

  // A refresh of the same machine keeps the disks and their partitions as they were.
  TVolume* first = sda->GetVolume(0);
  manager.Refresh();
  EXPECT_EQ(DriveNamed(manager, "sda"), sda);
  EXPECT_EQ(sda->GetVolume(0), first);
  EXPECT_EQ(sda->GetVolumesCount(), 4);
}

TEST(HddManagerScan, FloppyOnlyWithFloppySupport) {
  TScratchDir dir;
  TFakeHost host(dir / "host");
  host.AddDisk({"fd0", "platform/floppy.0", "2:0", 2880, 512, true, {}});
  host.AddDisk({"sda", kSata, "8:0", 2048, 512, false, {{"model", "Disk\n"}}});
  THddManager off(host.Roots);
  off.Scan();
  EXPECT_EQ(DriveNamed(off, "fd0"), nullptr);
  EXPECT_EQ(off.GetCount(), 1);

  THddManager on(host.Roots);
  on.EnableFloppySupport = true;
  on.Scan();
  ASSERT_NE(DriveNamed(on, "fd0"), nullptr);
  EXPECT_EQ(on.GetCount(), 2);
}

TEST(HddManagerRefresh, AVanishedDiskIsRemovedAndAReplacementGetsANewDevice) {
  TScratchDir dir;
  TFakeHost host(dir / "host");
  BuildMachine(host);
  THddManager manager(host.Roots);
  manager.Scan();
  THardDrive* sda = DriveNamed(manager, "sda");
  THardDrive* stick = DriveNamed(manager, "sdb");
  ASSERT_NE(stick, nullptr);
  ASSERT_NE(VolumeOf(VolumeList(), "sdb1"), nullptr);
  const int32_t before = manager.GetCount();

  // Same machine: every device object stays.
  manager.Refresh();
  EXPECT_EQ(manager.GetCount(), before);
  EXPECT_EQ(DriveNamed(manager, "sda"), sda);
  EXPECT_EQ(DriveNamed(manager, "sdb"), stick);

  // The stick is pulled: its record and its volume go, the rest stays as it was.
  host.Remove("sdb1");
  host.Remove("sdb");
  std::filesystem::remove(host.Roots.Dev + "/disk/by-id/usb-SanDisk_Cruzer_Blade_4C530001230819117093-0:0");
  TFakeHost::WriteFile(host.Roots.Proc + "/self/mountinfo", "");
  host.Mount("8:1", "/media/my\\040disk", "vfat");
  manager.Refresh();
  EXPECT_EQ(manager.GetCount(), before - 1);
  EXPECT_EQ(DriveNamed(manager, "sdb"), nullptr);
  EXPECT_EQ(DriveNamed(manager, "sda"), sda);
  EXPECT_EQ(VolumeOf(VolumeList(), "sdb1"), nullptr);
  EXPECT_EQ(FindMountFolder("sdb", 64 * 512, 4000 * 512, 0), u"");
  for (int32_t i = 0; i < manager.GetCount(); ++i) {
    TDeviceRecord r;
    ASSERT_TRUE(manager.DevRecord(i, r));
    EXPECT_NE(r.Device, nullptr);
  }

  // Another stick under the same kernel name is a device of its own with a number of its own.
  host.AddDisk({"sdb", kUsb2, "8:16", 8192, 512, true, {{"vendor", "Kingston\n"}, {"model", "DataTraveler\n"}}});
  host.Link("by-id", "usb-Kingston_DataTraveler_0019E06B-0:0", "sdb");
  manager.Refresh();
  THardDrive* other = DriveNamed(manager, "sdb");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Name(false), u"DataTraveler");
  EXPECT_EQ(other->faddr1, 7u);
  EXPECT_EQ(manager.GetCount(), before);
}

TEST(HddManagerRefresh, ADiskWithoutIdThatChangesUnderItsNameIsReplaced) {
  TScratchDir dir;
  TFakeHost host(dir / "host");
  host.AddDisk({"sdb", kUsb, "8:16", 4096, 512, true, {{"model", "Stick A\n"}}});
  THddManager manager(host.Roots);
  manager.Scan();
  ASSERT_EQ(manager.GetCount(), 1);
  host.Remove("sdb");
  std::filesystem::remove_all(host.Roots.Sys + "/devices/" + kUsb);
  host.AddDisk({"sdb", kUsb, "8:16", 8192, 512, true, {{"model", "Stick B\n"}}});
  manager.Refresh();
  ASSERT_EQ(manager.GetCount(), 1);
  EXPECT_EQ(manager.GetDevice(0)->Name(false), u"Stick B");
  EXPECT_EQ(manager.GetDevice(0)->SizeInSectors(), 8192);
}

TEST(HddManagerScan, DisksThatCannotBeReadAreListedInvalidUnderTheirOwnNamesAndClosed) {
  TScratchDir dir;
  TFakeHost host(dir / "host");
  host.AddDisk({"sda", kSata, "8:0", 2048, 512, false, {{"model", "Gone Disk\n"}}});
  std::filesystem::remove(host.Node("sda"));
  // sysfs still tells a size, the device answers none: opened, found empty, closed again.
  host.AddDisk({"sdb", kSata2, "8:16", 2048, 512, false, {{"model", "Empty Disk\n"}}});
  std::filesystem::resize_file(host.Node("sdb"), 0);
  THddManager manager(host.Roots);
  manager.Scan();
  ASSERT_EQ(manager.GetCount(), 2);
  for (const char* name : {"sda", "sdb"}) {
    SCOPED_TRACE(name);
    THardDrive* d = DriveNamed(manager, name);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->IsValidDevice);
    EXPECT_EQ(d->OpenCloseCounter, 0);
    EXPECT_EQ(d->SizeInSectors(), 0);
  }
  EXPECT_EQ(DriveNamed(manager, "sda")->Name(false), u"Gone Disk");
  EXPECT_EQ(DriveNamed(manager, "sdb")->Name(false), u"Empty Disk");
}

TEST(HddManagerFlush, SyncsWithoutWriting) {
  TScratchDir dir;
  TFakeHost host(dir / "host");
  host.AddDisk({"sda", kSata, "8:0", 2048, 512, false, {{"model", "Disk\n"}}});
  host.AddPartition("sda", "sda1", "8:1", 64, 1024);
  // A partition of the disk "mounted" at a scratch folder: its file system is synced by folder.
  std::filesystem::create_directories(dir / "mnt");
  host.Mount("8:1", dir / "mnt", "ext4");
  THddManager manager(host.Roots);
  manager.Scan();
  ASSERT_EQ(manager.GetCount(), 1);
  std::filesystem::permissions(host.Node("sda"), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  EXPECT_TRUE(manager.GetDevice(0)->Flush());
  EXPECT_EQ(dynamic_cast<THardDrive*>(manager.GetDevice(0))->OpenCloseCounter, 0);
}

}  // namespace
