// The SCSI command layer every CD/DVD command goes through: request blocks in, status and sense
// out. The layer knows nothing of multimedia commands; it moves command blocks, data and sense.
// Only the built-in layer exists here: it reaches each drive through the host's pass-through
// (ioctl SG_IO on Linux). The two external ASPI libraries of the Windows build cannot be loaded
// on this platform and are reported unavailable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/platform/scsi_passthrough.h"

// Request codes.
constexpr uint8_t SC_HA_INQUIRY = 0;
constexpr uint8_t SC_GET_DEV_TYPE = 1;
constexpr uint8_t SC_EXEC_SCSI_CMD = 2;
constexpr uint8_t SC_GET_DISK_INFO = 6;

// Request status values.
constexpr uint8_t SS_PENDING = 0;
constexpr uint8_t SS_COMP = 1;
constexpr uint8_t SS_ABORTED = 2;
constexpr uint8_t SS_ERR = 4;
constexpr uint8_t SS_INVALID_CMD = 0x80;
constexpr uint8_t SS_INVALID_HA = 0x81;
constexpr uint8_t SS_NO_DEVICE = 0x82;
constexpr uint8_t SS_NO_ASPI = 0xE2;

// Request flags.
constexpr uint8_t SRB_DIR_IN = 0x08;
constexpr uint8_t SRB_DIR_OUT = 0x10;
constexpr uint8_t SRB_EVENT_NOTIFY = 0x40;

// Host status of a command that timed out.
constexpr uint8_t HASTAT_COMMAND_TIMEOUT = 9;

// Standard fixed-format sense data.
struct TSenseArea {
  uint8_t ErrorCode = 0;
  uint8_t SegmentNum = 0;
  uint8_t SenseKey = 0;
  uint8_t InfoByte0 = 0, InfoByte1 = 0, InfoByte2 = 0, InfoByte3 = 0;
  uint8_t AddSenLen = 0;
  uint8_t ComSpecInf0 = 0, ComSpecInf1 = 0, ComSpecInf2 = 0, ComSpecInf3 = 0;
  uint8_t AddSenseCode = 0;
  uint8_t AddSenQual = 0;
  uint8_t FieldRepUCode = 0;
  uint8_t SenKeySpec15 = 0, SenKeySpec16 = 0, SenKeySpec17 = 0;
  uint8_t AddSenseBytes[15] = {};
};
static_assert(sizeof(TSenseArea) == 33);

// Execute a SCSI command (code 2). The layout is ours: no outside library reads these bytes
// here, so the buffer is a native pointer and the layer also reports the residual count.
struct TSRB_ExecSCSICmd {
  uint8_t Command = SC_EXEC_SCSI_CMD;
  uint8_t Status = SS_PENDING;
  uint8_t HaId = 0;
  uint8_t Flags = 0;
  uint32_t Hdr_Rsvd = 0;
  uint8_t Target = 0;
  uint8_t Lun = 0;
  uint16_t Rsvd1 = 0;
  uint32_t BufLen = 0;
  void* BufPointer = nullptr;
  uint8_t SenseLen = 0;
  uint8_t CDBLen = 0;
  uint8_t HaStat = 0;
  uint8_t TargStat = 0;
  uintptr_t PostProc = 0;
  uint32_t Residual = 0;  // bytes of BufLen the device did not transfer
  uint8_t CDBCmd = 0;
  uint8_t CDBByte[15] = {};
  TSenseArea SenseArea;
};

// Host-adapter inquiry (code 0).
struct TSRB_HAInquiry {
  uint8_t Command = SC_HA_INQUIRY;
  uint8_t Status = SS_PENDING;
  uint8_t HaId = 0;
  uint8_t Flags = 0;
  uint32_t Hdr_Rsvd = 0;
  uint8_t HA_Count = 0;
  uint8_t HA_SCSI_ID = 0;
  char HA_ManagerId[16] = {};
  char HA_Identifier[16] = {};
  uint8_t HA_Unique[16] = {};  // alignment mask (16-bit) at 0, residual support 2, max targets 3, max transfer 4..7
  uint16_t HA_Rsvd1 = 0;
};

// Device type (code 1).
struct TSRB_GDEVBlock {
  uint8_t Command = SC_GET_DEV_TYPE;
  uint8_t Status = SS_PENDING;
  uint8_t HaId = 0;
  uint8_t Flags = 0;
  uint32_t Hdr_Rsvd = 0;
  uint8_t Target = 0;
  uint8_t Lun = 0;
  uint8_t DeviceType = 0;
  uint8_t Rsvd1 = 0;
};

// Disk information (code 6).
struct TSRB_GetDiskInfo {
  uint8_t Command = SC_GET_DISK_INFO;
  uint8_t Status = SS_PENDING;
  uint8_t HaId = 0;
  uint8_t Flags = 0;
  uint32_t Hdr_Rsvd = 0;
  uint8_t Target = 0;
  uint8_t Lun = 0;
  uint8_t DriveFlags = 0;
  uint8_t Int13HDriveInfo = 0;
  uint8_t Heads = 0;
  uint8_t Sectors = 0;
  uint8_t Rsvd1[10] = {};
};

// A drive of the built-in layer. Drive holds the drive's ordinal (there are no drive letters);
// a drive without a host address sits on an extra adapter after the real ones.
struct TSCSIDRIVE {
  uint8_t HA = 0;
  uint8_t Target = 0;
  uint8_t LUN = 0;
  uint8_t Drive = 0;
  bool Used = false;
  uint8_t inqData[68] = {};
  std::string DevicePath;  // the host's name for the drive, "/dev/sr0"
};

constexpr uint8_t kNoAddressLun = 250;
// Drives the built-in layer lists at most (its ordinal is one byte of the encoded address).
constexpr int kMaxScsiDrives = 26;

// Chooses the provider once; true when one is loaded. Only the built-in layer can load here.
bool LoadAspiLayer(bool UseBuiltIn);
bool UnloadAspiLayer();
bool AspiLayerLoaded();
std::string AspiLayerName();

// The two entry points of the loaded layer. A request is one of the TSRB_ structures; the answer
// is its status (code 6 answers 4 from the built-in layer).
uint32_t GetASPI32SupportInfo();
uint8_t SendASPI32Command(void* Request);

// The built-in layer itself.
uint8_t SptiInit();
void SptiDone();
uint32_t SptiGetASPI32SupportInfo();
uint8_t SptiSendASPI32Command(void* Request);
// The drive's own eject or load request, for drives that refuse START STOP UNIT.
bool SptiLoadMediumFallback(uint8_t HaId, uint8_t Target, uint8_t Lun, bool Eject);
// A copy of the built-in layer's entry for an address; false when none is used there.
bool SptiFindDrive(uint8_t HaId, uint8_t Target, uint8_t Lun, TSCSIDRIVE& Drive);
uint8_t SptiAdapterCount();

// While on, the built-in layer closes a drive's handle after each command.
void SetCloseHandleAfterCommand(bool Value);
bool CloseHandleAfterCommand();

// Where the built-in layer finds its drives: the host's sysfs and block devices unless replaced.
// Replacing it ends the built-in layer and unloads the layer, so the next load starts afresh.
void SetScsiDriveSource(std::shared_ptr<TScsiDriveSource> Source);
std::shared_ptr<TScsiDriveSource> ScsiDriveSource();
