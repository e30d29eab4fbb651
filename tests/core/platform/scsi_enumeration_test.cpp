#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/platform/scsi_passthrough.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// A sysfs tree as the kernel lays it out: class/block/<name>/device links to the SCSI unit
// folder named "H:C:T:L", which holds the device type.
class TFakeSysfs {
 public:
  explicit TFakeSysfs(TScratchDir& Dir) : fSys(Dir / "sys"), fDev(Dir / "dev") {
    fs::create_directories(fs::path(fSys) / "class" / "block");
    fs::create_directories(fDev);
  }
  // Type empty: no type attribute at all.
  void Add(const std::string& Name, const std::string& Address, const std::string& Type) {
    const fs::path unit = fs::path(fSys) / "devices" / "pci0000:00" / ("unit-" + Name) / Address;
    fs::create_directories(unit);
    if (!Type.empty()) WriteTextFile((unit / "type").string(), Type + "\n");
    const fs::path entry = fs::path(fSys) / "class" / "block" / Name;
    fs::create_directories(entry);
    fs::create_symlink(unit, entry / "device");
  }
  std::string Sys() const { return fSys; }
  std::string Dev() const { return fDev; }

 private:
  std::string fSys, fDev;
};

TEST(ScsiEnumeration, CdDrivesFromSysfs) {
  struct TDrive {
    std::string Name, Address, Type;
  };
  struct {
    const char* Case;
    std::vector<TDrive> Tree;
    std::vector<std::string> Listed;  // name@H:C:T:L
  } const rows[] = {
      {"one drive", {{"sr0", "1:0:2:3", "5"}, {"sda", "0:0:0:0", "0"}}, {"sr0@1:0:2:3"}},
      {"none", {{"sda", "0:0:0:0", "0"}, {"sdb", "2:0:0:0", "5"}}, {}},
      {"one without a type", {{"sr0", "0:0:0:0", ""}, {"sr1", "3:0:0:0", "5"}}, {"sr1@3:0:0:0"}},
      {"a disk named like a drive", {{"sr0", "0:0:0:0", "0"}}, {}},
      {"numbered order", {{"sr10", "0:0:10:0", "5"}, {"sr2", "0:0:2:0", "5"}}, {"sr2@0:0:2:0", "sr10@0:0:10:0"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TScratchDir dir;
    TFakeSysfs tree(dir);
    for (const auto& d : row.Tree) tree.Add(d.Name, d.Address, d.Type);
    std::vector<std::string> listed;
    for (const TScsiDriveEntry& e : EnumerateScsiCdDrives(tree.Sys(), tree.Dev())) {
      EXPECT_TRUE(e.HasAddress);
      EXPECT_EQ(e.DevicePath, tree.Dev() + "/" + e.Name);
      listed.push_back(e.Name + "@" + std::to_string(e.Host) + ":" + std::to_string(e.Channel) + ":" +
                       std::to_string(e.Target) + ":" + std::to_string(e.Lun));
    }
    EXPECT_EQ(listed, row.Listed);
  }
}

TEST(ScsiEnumeration, MissingTreeListsNothing) {
  TScratchDir dir;
  EXPECT_TRUE(EnumerateScsiCdDrives(dir / "nothing", dir / "dev").empty());
}

TEST(ScsiEnumeration, AddressText) {
  uint32_t h, c, t, l;
  ASSERT_TRUE(ParseScsiAddress("4:0:1:2", h, c, t, l));
  EXPECT_EQ(h, 4u);
  EXPECT_EQ(t, 1u);
  EXPECT_EQ(l, 2u);
  for (const char* bad : {"", "4:0:1", "4:0:1:2:5", "a:0:0:0", "4::1:2", "host4"}) EXPECT_FALSE(ParseScsiAddress(bad, h, c, t, l)) << bad;
}

// The pass-through opens only block devices, so a regular file or a missing node never gets a
// command; opening never needs write access.
TEST(ScsiEnumeration, PassThroughRefusesWhatIsNoBlockDevice) {
  TScratchDir dir;
  WriteTextFile(dir / "plain", "x");
  for (const std::string& path : {dir / "plain", dir / "missing"}) {
    auto channel = MakeSgIoPassThrough(path);
    EXPECT_FALSE(channel->Open()) << path;
    EXPECT_NE(channel->LastOpenErrno(), 0);
    TScsiCommand cmd;
    cmd.CdbLength = 6;
    EXPECT_FALSE(channel->Execute(cmd).Sent);
  }
}

}  // namespace
