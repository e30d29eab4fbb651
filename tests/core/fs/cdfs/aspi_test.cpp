/*
 * Sends SCSI request blocks through the ASPI layer to emulated CD drives and checks the status,
 * data and sense that come back, and which commands the drive really received. A scope object
 * installs the drive source first; creating the drive list or manager then loads the layer, which
 * finds its drives there. Log lines are collected along the way, since some outcomes, such as a
 * drive that cannot be opened, are told apart by their message. The last test swaps in a host
 * source over a made-up directory tree.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/fs/cdfs/aspi.h"
#include "core/fs/cdfs/cd_manager.h"
#include "tests/core/fs/cdfs/cd_test_util.h"
#include "tests/support/scratch_dir.h"

namespace {

// Guards the line list while the callback appends to it and Logged searches it.
std::mutex gLinesLock;
std::vector<std::u16string> gLines;
void KeepLine(const std::u16string& Line, TErrorType) {
  std::lock_guard<std::mutex> lock(gLinesLock);
  gLines.push_back(Line);
}
bool Logged(const std::u16string& Part) {
  std::lock_guard<std::mutex> lock(gLinesLock);
  for (const auto& line : gLines)
    if (line.find(Part) != std::u16string::npos) return true;
  return false;
}

// Must exist before the layer is loaded, or the start-up messages the tests look for are missed.
// Lines kept by an earlier test are dropped on creation.
class LogLines {
 public:
  LogLines() {
    gLines.clear();
    SetLogCallback(KeepLine);
  }
  ~LogLines() { SetLogCallback(nullptr); }
};

// A request block for a command on an address.
TSRB_ExecSCSICmd Request(uint8_t Ha, std::vector<uint8_t> Cdb, void* Buffer, uint32_t Length) {
  TSRB_ExecSCSICmd srb;
  srb.HaId = Ha;
  srb.Flags = SRB_DIR_IN;
  srb.CDBLen = static_cast<uint8_t>(Cdb.size());
  srb.CDBCmd = Cdb.empty() ? 0 : Cdb[0];
  // The opcode has a field of its own, so command byte i goes to CDBByte[i - 1]. Copying stops at
  // byte 15, which makes 16 bytes with the opcode, while CDBLen still holds the full size given.
  for (size_t i = 1; i < Cdb.size() && i <= 15; ++i) srb.CDBByte[i - 1] = Cdb[i];
  srb.BufPointer = Buffer;
  srb.BufLen = Length;
  srb.SenseLen = 32;
  return srb;
}

TEST(AspiLayer, BuiltInLayerAnswersForItsDrives) {
  TScratchDir dir;
  auto emulator = std::make_shared<TEmulatedCdDrive>(MakeStampedImage(dir / "s.iso", 20));
  auto source = std::make_shared<TEmulatedDriveSource>();
  // Placed on adapter 1, so adapter 0 exists but is empty. That tells a wrong address from a right
  // one in the checks below.
  source->Add(emulator, 1, 0);
  TEmulatedDrivesScope scope(source);
  LogLines lines;
  TCDDrives drives;
  ASSERT_TRUE(AspiLayerLoaded());
  EXPECT_EQ(AspiLayerName(), "QUORASPI32");
  EXPECT_TRUE(Logged(u"ASPI Layer: QUORASPI32"));
  EXPECT_FALSE(Logged(u"WNASPI32.DLL is not available"));  // only tried when no drive is found
  // The high byte is the status, 1 for success, and the low byte is the adapter count, 2.
  EXPECT_EQ(SptiGetASPI32SupportInfo(), 0x102u);  // adapters 0 and 1
  ASSERT_TRUE(drives.EnumDevices());
  ASSERT_EQ(drives.Count(), 1);
  EXPECT_EQ(drives.Devices()[0].first, "/dev/sr0: RAVENEMU CD-ROM EMULATOR ");
  EXPECT_EQ(drives.GetCDAddress(0), 1);
  EXPECT_EQ(drives.GetCDAddress(1), -1);
  TSCSIDRIVE decoded;
  ASSERT_TRUE(drives.GetCD(0, decoded));
  EXPECT_EQ(decoded.HA, 1);
  EXPECT_EQ(decoded.Drive, 0);
  EXPECT_EQ(drives.GetHostAdapterInfo(1), "SPTI 1");
  EXPECT_EQ(drives.GetHostAdapterInfo(2), "");

  // Device type: only the used address is a CD-ROM.
  TSRB_GDEVBlock type;
  type.HaId = 1;
  EXPECT_EQ(SendASPI32Command(&type), SS_COMP);
  EXPECT_EQ(type.DeviceType, 5);
  // An empty address still fills in the type: 0x1F is the SCSI code for no known device.
  type.HaId = 0;
  EXPECT_EQ(SendASPI32Command(&type), SS_NO_DEVICE);
  EXPECT_EQ(type.DeviceType, 0x1F);

  // INQUIRY comes from the answer kept at start, cut to the caller's buffer and to 36 bytes.
  emulator->ClearCommands();
  uint8_t small[8];
  std::memset(small, 0xEE, sizeof small);
  // The command asks for 8 bytes but the buffer length is 5, and the smaller one wins: byte 5
  // keeps its 0xEE.
  auto inquiry = Request(1, {0x12, 0, 0, 0, 8, 0}, small, 5);
  EXPECT_EQ(SendASPI32Command(&inquiry), SS_COMP);
  EXPECT_EQ(small[0], 5);
  EXPECT_EQ(small[5], 0xEE);
  std::vector<uint8_t> large(96, 0xEE);
  inquiry = Request(1, {0x12, 0, 0, 0, 96, 0}, large.data(), 96);
  EXPECT_EQ(SendASPI32Command(&inquiry), SS_COMP);
  // The vendor name takes 8 bytes at offset 8 of a standard INQUIRY answer. Byte 36 is the first
  // one past the kept answer and stays untouched.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(large.data()) + 8, 8), "RAVENEMU");
  EXPECT_EQ(large[36], 0xEE);
  // Neither INQUIRY reached the drive, which confirms that both came from memory.
  EXPECT_TRUE(emulator->Commands().empty());

  // A command block longer than 16 bytes is refused; so is an address without a drive.
  auto tooLong = Request(1, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, large.data(), 96);
  tooLong.CDBLen = 17;
  EXPECT_EQ(SendASPI32Command(&tooLong), SS_INVALID_CMD);
  auto nowhere = Request(3, {0x00, 0, 0, 0, 0, 0}, nullptr, 0);
  EXPECT_EQ(SendASPI32Command(&nowhere), SS_NO_DEVICE);
  TSRB_GetDiskInfo disk;
  EXPECT_EQ(SendASPI32Command(&disk), SS_ERR);
  EXPECT_EQ(disk.Status, 0);
  EXPECT_EQ(SendASPI32Command(nullptr), SS_ERR);

  // A read past the end fails with the drive's sense; so does a read that delivers less than
  // the buffer asks for.
  std::vector<uint8_t> data(3 * 2048);
  // The image has sectors 0 to 19, so 20 is the first address past the end. Target status 2 is
  // CHECK CONDITION; sense key 5 with code 0x21 means an illegal request for an address out of
  // range.
  auto past = Request(1, {0x28, 0, 0, 0, 0, 20, 0, 0, 1, 0}, data.data(), 2048);
  EXPECT_EQ(SendASPI32Command(&past), SS_ERR);
  EXPECT_EQ(past.TargStat, 2);
  EXPECT_EQ(past.SenseArea.SenseKey, 5);
  EXPECT_EQ(past.SenseArea.AddSenseCode, 0x21);
  EXPECT_EQ(past.SenseArea.AddSenQual, 0);
  // Two sectors give 4096 bytes for a 6144-byte buffer. The missing 2048 are reported as the
  // residual, and the request counts as failed even though the drive could read both sectors.
  auto shortRead = Request(1, {0x28, 0, 0, 0, 0, 2, 0, 0, 2, 0}, data.data(), 3 * 2048);
  EXPECT_EQ(SendASPI32Command(&shortRead), SS_ERR);
  EXPECT_EQ(shortRead.Residual, 2048u);
  auto good = Request(1, {0x28, 0, 0, 0, 0, 2, 0, 0, 3, 0}, data.data(), 3 * 2048);
  EXPECT_EQ(SendASPI32Command(&good), SS_COMP);
  // Sense is copied only as far as the request has room for.
  auto noRoom = Request(1, {0x28, 0, 0, 0, 0, 20, 0, 0, 1, 0}, data.data(), 2048);
  // In fixed-format sense the key is in byte 2 and the additional code in byte 12, so 3 bytes
  // carry the key and leave the code at zero.
  noRoom.SenseLen = 3;
  EXPECT_EQ(SendASPI32Command(&noRoom), SS_ERR);
  EXPECT_EQ(noRoom.SenseArea.SenseKey, 5);
  EXPECT_EQ(noRoom.SenseArea.AddSenseCode, 0);
}

// Whatever block a caller hands the layer, nothing that could change a disc reaches the drive.
TEST(AspiLayer, CommandsThatWriteNeverReachTheDrive) {
  TScratchDir dir;
  auto emulator = std::make_shared<TEmulatedCdDrive>(MakeStampedImage(dir / "s.iso", 20));
  TEmulatedManager m(emulator);
  ASSERT_NE(m.Drive(), nullptr);
  std::vector<uint8_t> data(2048);
  // Rows with flags 0 transfer no data, so they have to be refused by their opcode. The last row
  // is the reverse: a permitted read opcode whose direction sends data to the drive.
  struct {
    const char* Name;
    std::vector<uint8_t> Cdb;
    uint8_t Flags;
  } const rows[] = {
      {"WRITE(10)", {0x2A, 0, 0, 0, 0, 1, 0, 0, 1, 0}, SRB_DIR_OUT},
      {"WRITE(12)", {0xAA, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}, SRB_DIR_OUT},
      {"WRITE AND VERIFY(10)", {0x2E, 0, 0, 0, 0, 1, 0, 0, 1, 0}, SRB_DIR_OUT},
      {"BLANK", {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"FORMAT UNIT", {0x04, 0x11, 0, 0, 0, 0}, 0},
      {"CLOSE TRACK/SESSION", {0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"RESERVE TRACK", {0x53, 0, 0, 0, 0, 0, 0, 0, 0x10, 0}, 0},
      {"SEND CUE SHEET", {0x5D, 0, 0, 0, 0, 0, 0, 0, 0x10, 0}, SRB_DIR_OUT},
      {"MODE SELECT(10)", {0x55, 0x10, 0, 0, 0, 0, 0, 0, 0x10, 0}, SRB_DIR_OUT},
      {"SYNCHRONIZE CACHE", {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"a read that sends data", {0x28, 0, 0, 0, 0, 1, 0, 0, 1, 0}, SRB_DIR_OUT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // Cleared for every row, so an empty list afterwards speaks for this command alone.
    emulator->ClearCommands();
    auto srb = Request(1, row.Cdb, data.data(), static_cast<uint32_t>(data.size()));
    srb.Flags = row.Flags;
    EXPECT_EQ(SendASPI32Command(&srb), SS_INVALID_CMD);
    EXPECT_TRUE(emulator->Commands().empty());
    TScsiCommand cmd;
    std::copy(row.Cdb.begin(), row.Cdb.end(), cmd.Cdb);
    // Asks the filter directly as well, so its verdict and the layer's refusal have to agree for
    // the same bytes.
    EXPECT_FALSE(IsReadOnlyScsiCommand(cmd.Cdb, static_cast<uint8_t>(row.Cdb.size()),
                                       row.Flags == SRB_DIR_OUT ? sdToDevice : sdNone));
  }
  // The drive's own commands still go through.
  uint32_t capacity = 0, size = 0;
  EXPECT_TRUE(m.Drive()->ReadCapacity(capacity, size));
  EXPECT_TRUE(m.Drive()->LoadMedium(false));
}

TEST(AspiLayer, HandleIsClosedAfterEachCommandWhileAsked) {
  TScratchDir dir;
  auto emulator = std::make_shared<TEmulatedCdDrive>(MakeStampedImage(dir / "s.iso", 8));
  TEmulatedManager m(emulator);
  TCDDrive* drive = m.Drive();
  ASSERT_NE(drive, nullptr);
  uint32_t capacity = 0, size = 0;
  ASSERT_TRUE(drive->ReadCapacity(capacity, size));
  // READ CAPACITY reports the last sector's address, so 8 sectors give 7.
  EXPECT_EQ(capacity, 7u);
  EXPECT_EQ(emulator->OpenChannels(), 1);  // the drive object is complete: the handle stays open
  // From here on the handle is opened for a command and closed again after it, so the successful
  // read below leaves no channel open.
  drive->Close(false);
  ASSERT_TRUE(drive->ReadCapacity(capacity, size));
  EXPECT_EQ(emulator->OpenChannels(), 0);
  // This setting belongs to the layer, not to the drive object, so it is put back for the tests
  // that follow.
  SetCloseHandleAfterCommand(false);
}

TEST(AspiLayer, DrivesWithoutAddressSitOnAnAdapterOfTheirOwn) {
  TScratchDir dir;
  const std::string image = MakeStampedImage(dir / "s.iso", 8);
  auto source = std::make_shared<TEmulatedDriveSource>();
  // The last argument says whether the drive has a host address. The two without one both pass 0,
  // 0, so using those numbers would make them collide.
  source->Add(std::make_shared<TEmulatedCdDrive>(image), 0, 0, false);
  source->Add(std::make_shared<TEmulatedCdDrive>(image), 1, 0, true);
  source->Add(std::make_shared<TEmulatedCdDrive>(image), 0, 0, false);
  TEmulatedDrivesScope scope(source);
  TCDManager manager;
  // The addressed drive on adapter 1 makes adapters 0 and 1. The others share the next free one,
  // adapter 2, as targets 0 and 1 in the order they were added.
  ASSERT_EQ(SptiAdapterCount(), 3);
  TSCSIDRIVE d;
  ASSERT_TRUE(SptiFindDrive(2, 0, 0, d));
  EXPECT_EQ(d.DevicePath, "/dev/sr0");
  ASSERT_TRUE(SptiFindDrive(2, 1, 0, d));
  EXPECT_EQ(d.DevicePath, "/dev/sr2");
  ASSERT_TRUE(SptiFindDrive(1, 0, 0, d));
  EXPECT_EQ(d.DevicePath, "/dev/sr1");
  manager.Scan();
  ASSERT_EQ(manager.GetCount(), 3);
  // Without a host address there is no name to look up: the drive is "?".
  std::vector<std::u16string> names;
  // The scan goes by adapter, not by the order of adding, so sr1 on adapter 1 comes before the two
  // drives on adapter 2.
  for (int i = 0; i < 3; ++i) names.push_back(manager.GetDevice(i)->Name(false));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"/dev/sr1 (RAVENEMU CD-ROM EMULATOR)", u"? (RAVENEMU CD-ROM EMULATOR)",
                                                u"? (RAVENEMU CD-ROM EMULATOR)"}));
}

TEST(AspiLayer, NoDriveLeavesTheLayerUnloaded) {
  struct {
    const char* Name;
    int OpenErrno;
    uint8_t Type;
    const char16_t* Line;
  } const rows[] = {
      {"no drive at all", 0, 0, u"CD Initialization error"},
      {"a drive the user may not open", EACCES, 5, u"access denied"},
      {"a drive that does not open", ENXIO, 5, u"cannot be opened"},
      {"a device that is no CD-ROM", 0, 0, u"ASPI Layer: QUORASPI32"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    auto source = std::make_shared<TEmulatedDriveSource>();
    // In the first row the source stays empty, so its errno and type are not used.
    if (std::string(row.Name) != "no drive at all") {
      auto drive = std::make_shared<TEmulatedCdDrive>();
      drive->SetOpenErrno(row.OpenErrno);
      drive->SetPeripheralType(row.Type);
      source->Add(drive, 0, 0);
    }
    TEmulatedDrivesScope scope(source);
    LogLines lines;
    TCDManager manager;
    EXPECT_TRUE(Logged(row.Line));
    if (std::string(row.Name) == "no drive at all") {
      EXPECT_TRUE(Logged(u"WNASPI32.DLL is not available on this system"));
      EXPECT_TRUE(Logged(u"ASAPI.DLL is not available on this system"));
    }
    // The device that is no CD-ROM opens normally, so the layer does load for it and these checks
    // are skipped. The scan below must still find nothing.
    if (row.Type != 0 || std::string(row.Name) == "no drive at all") {
      EXPECT_FALSE(AspiLayerLoaded());
      EXPECT_EQ(AspiLayerName(), "");
      EXPECT_FALSE(manager.cdDrives->EnumDevices());
    }
    EXPECT_FALSE(manager.Scan());
    EXPECT_EQ(manager.GetCount(), 0);
  }
}

// The host's own drives, found in a sysfs tree of the test's making: the layer opens the node
// under the given /dev and, finding no block device there, lists nothing.
TEST(AspiLayer, HostSourceOverAFakeTree) {
  TScratchDir dir;
  namespace fs = std::filesystem;
  const fs::path sys = dir / "sys", dev = dir / "dev";
  // The directory name follows the sysfs form host:channel:target:lun, and its type file holds 5,
  // the SCSI type of a CD-ROM. The device link below leads from the block entry to this unit.
  const fs::path unit = sys / "devices" / "pci0000:00" / "host4" / "target4:0:0" / "4:0:0:0";
  fs::create_directories(unit);
  WriteTextFile((unit / "type").string(), "5\n");
  fs::create_directories(sys / "class" / "block" / "sr0");
  fs::create_symlink(unit, sys / "class" / "block" / "sr0" / "device");
  fs::create_directories(dev);
  WriteTextFile((dev / "sr0").string(), "not a block device");
  auto source = MakeHostScsiDriveSource(sys.string(), dev.string());
  // Enumeration lists the drive from the tree alone; the regular file posing as its node matters
  // only once the layer tries to open it.
  ASSERT_EQ(source->Enumerate().size(), 1u);
  SetScsiDriveSource(std::move(source));
  LogLines lines;
  EXPECT_EQ(SptiInit(), 0);
  EXPECT_TRUE(Logged(u"/dev/sr0 cannot be opened"));
  // Removes the source that points into the scratch directory, so later tests do not use it.
  SetScsiDriveSource(nullptr);
}

}  // namespace
