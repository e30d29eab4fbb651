/*
 * Turns drive operations into SCSI command blocks, sends them through the loaded ASPI layer and
 * decodes the big-endian answers. A command method builds its request with MakeRequest and passes
 * it to Run, which relies on ExecScsiCommand to address it to this drive and record the sense
 * data. Identification, block reads and opening are built on these commands. The address must be
 * set before the first command, and opening identifies the drive, waits for it and then reads its
 * table of contents, stopping at the first failure.
 */
#include "core/fs/cdfs/cd_drive.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/platform/codepage.h"
#include "core/fs/cdfs/cd_manager.h"

namespace {

constexpr uint32_t kMinWaitMs = 10000;
// Fourteen bytes reach just through the additional sense code and its qualifier, at offsets 12 and
// 13.
constexpr uint8_t kSenseLength = 14;
constexpr uint8_t kFlagsIn = SRB_DIR_IN | SRB_EVENT_NOTIFY;
constexpr uint32_t kGroupSectors = 4;

// Guards the procedure returned by SleepProc; hold it while using that reference.
std::mutex gSleepLock;
TCDSleepProc& SleepProc() {
  // A local static is built on first use, so the procedure can be set before this file's globals
  // are initialized.
  static TCDSleepProc proc;
  return proc;
}

// Strips control characters as well as spaces from both ends; text made only of these becomes
// empty.
std::u16string TrimWide(const std::u16string& Text) {
  size_t b = 0, e = Text.size();
  while (b < e && Text[b] <= u' ') ++b;
  while (e > b && Text[e - 1] <= u' ') --e;
  return Text.substr(b, e - b);
}

// N decides the length. The inquiry fields have no terminator, and their padding is kept here.
std::string Bytes8(const char* P, size_t N) { return std::string(P, N); }

}  // namespace

// An empty procedure brings back the real sleep.
void SetCDSleepProc(TCDSleepProc Proc) {
  std::lock_guard<std::mutex> lock(gSleepLock);
  SleepProc() = std::move(Proc);
}

void CDSleep(uint32_t Milliseconds) {
  TCDSleepProc proc;
  {
    // Only the copy is made under the lock. Calling the procedure while holding it would block
    // SetCDSleepProc for the whole pause, and deadlock if the procedure called it.
    std::lock_guard<std::mutex> lock(gSleepLock);
    proc = SleepProc();
  }
  if (proc) {
    proc(Milliseconds);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
  }
}

// One X is 176.46 KB/s, rounded to the nearest whole: 7056 gives 39.99 and so 40, 176 gives 1, and
// 0 stays 0.
uint32_t KBytesToX(uint32_t KBytesPerSecond) {
  return static_cast<uint32_t>(static_cast<double>(KBytesPerSecond) / 176.46 + 0.5);
}

// ---------------------------------------------------------------------------------------------
// Construction

TCDDrive::TCDDrive(TCDDrives* OwnerCDList) : TDevice(nullptr, 0, 0, 0, 0, u""), fOwnerCDList(OwnerCDList) {
  SetGeometry(kCDSectorSize, 0);
}

TCDDrive::TCDDrive(TBusManager* BusManager, uint32_t addr1, uint32_t addr2, uint32_t addr3, uint32_t addr4,
                   const std::u16string& DriveImage)
    : TDevice(BusManager, addr1, addr2, addr3, addr4, DriveImage) {
  // From here to the end of the probing the layer closes the handle after each command. The switch
  // belongs to the layer, not to this drive.
  SetCloseHandleAfterCommand(true);
  ParentBM = BusManager;
  if (auto* manager = dynamic_cast<TCDManager*>(BusManager)) fOwnerCDList = manager->cdDrives.get();
  // Must come before the commands below, which are sent to this address.
  SetDwDriveAdress(addr1);
  const uint32_t total = TotalBlocksOnDisc();
  // READ CAPACITY reports the last block's address, so the count is one more; 0 means no size and
  // stays 0. Widening first keeps the addition from wrapping.
  const int64_t sectors = total ? static_cast<int64_t>(total) + 1 : 0;
  GetDriveInfo();
  StorageType = stCD;
  StorageSource = ssCD;
  FileSystem = fsCDFS;
  SetCloseHandleAfterCommand(false);
  SetGeometry(kCDSectorSize, sectors);
}

// Must happen in this body, while members such as the command lock still exist; they are destroyed
// right after it.
TCDDrive::~TCDDrive() { EndBackgroundReads(); }

void TCDDrive::SetDriveAdress(uint8_t HaID, uint8_t Target, uint8_t Lun) {
  fHaID = HaID;
  fTarget = Target;
  fLun = Lun;
}

// The lowest byte is the adapter, then target, then LUN: 0x01FA0203 sets adapter 3, target 2, LUN
// 250. The top byte, the ordinal, is dropped; GetDriveInfo looks it up again.
void TCDDrive::SetDwDriveAdress(uint32_t Adress) {
  SetDriveAdress(static_cast<uint8_t>(Adress), static_cast<uint8_t>(Adress >> 8), static_cast<uint8_t>(Adress >> 16));
}

// Packs the address that SetDwDriveAdress unpacks, with the ordinal in the top byte. The casts
// keep the shifts unsigned, so a high ordinal cannot run into a sign bit.
uint32_t TCDDrive::EncodeAddress() const {
  return fHaID | static_cast<uint32_t>(fTarget) << 8 | static_cast<uint32_t>(fLun) << 16 |
         static_cast<uint32_t>(fOrdinal) << 24;
}

// ---------------------------------------------------------------------------------------------
// Sending

int32_t TCDDrive::ExecScsiCommand(TSRB_ExecSCSICmd& sc, uint32_t TimeOut) {
  // One command at a time: the lock covers the sense data and flags that each command resets. The
  // result is 1 once the request was processed, even if the drive refused it, so callers must look
  // at sc.Status too, as Run does.
  std::lock_guard<std::mutex> lock(fCommandLock);
  fErrorString.clear();
  fTargetBusy = false;
  // Cleared before each command, so a zero sense code after it means no sense was reported;
  // WaitForDriveReady ends its loops on that.
  fLastSense = TSenseArea();
  // Adapter 0xFE is treated like a missing layer: nothing is sent.
  if (!AspiLayerLoaded() || fHaID == 0xFE) return SS_NO_ASPI;
  // The built-in layer answers at once, so no event is needed to wait for it.
  sc.PostProc = 0;
  sc.Command = SC_EXEC_SCSI_CMD;
  sc.HaId = fHaID;
  sc.Target = fTarget;
  sc.Lun = fLun;
  sc.SenseLen = kSenseLength;
  TimeOut = std::max(TimeOut, kMinWaitMs);
  (void)TimeOut;
  // The top three bits of command byte 1 carry the LUN and the caller's low five bits stay: LUN 1
  // with 0x02 gives 0x22. A caller's own top three bits are lost.
  sc.CDBByte[0] = static_cast<uint8_t>((fLun & 7) << 5 | (sc.CDBByte[0] & 0x1F));
  // Operation code 0xFF is not sent; it counts as completed.
  if (sc.CDBCmd == 0xFF) {
    sc.Status = SS_COMP;
  } else {
    SendASPI32Command(&sc);
  }
  // A request still pending after the call counts as timed out. This comes before the sense copy,
  // which looks for SS_ERR.
  if (sc.Status == SS_PENDING) {
    sc.Status = SS_ERR;
    sc.HaStat = HASTAT_COMMAND_TIMEOUT;
  }
  if (sc.Status == SS_ERR) fLastSense = sc.SenseArea;
  return 1;
}

// The first byte of Cdb becomes the operation code and the rest fill CDBByte, so command byte 1 is
// CDBByte[0]. Bytes not given stay 0 and more than 15 after the code are dropped. CdbLen is not
// checked against the list. The buffer is only pointed to and must outlive the command.
TSRB_ExecSCSICmd TCDDrive::MakeRequest(std::initializer_list<uint8_t> Cdb, uint8_t CdbLen, uint8_t Flags, void* Buffer,
                                       uint32_t BufLen) {
  TSRB_ExecSCSICmd sc;
  sc.Flags = Flags;
  sc.CDBLen = CdbLen;
  sc.BufPointer = Buffer;
  sc.BufLen = BufLen;
  auto it = Cdb.begin();
  if (it != Cdb.end()) sc.CDBCmd = *it++;
  for (size_t i = 0; it != Cdb.end() && i < sizeof sc.CDBByte; ++i) sc.CDBByte[i] = *it++;
  return sc;
}

bool TCDDrive::Run(TSRB_ExecSCSICmd& sc, uint32_t TimeOut) {
  return ExecScsiCommand(sc, TimeOut) == 1 && sc.Status == SS_COMP;
}

// ---------------------------------------------------------------------------------------------
// Commands

bool TCDDrive::Inquiry() {
  uint8_t answer[128] = {};
  fInquiryData = TInquiryData();
  auto sc = MakeRequest({0x12, 0, 0, 0, 0x80, 0}, 6, kFlagsIn, answer, sizeof answer);
  const bool ok = Run(sc, 10000);
  // Copied whether or not the command worked, so callers must check the result before using the
  // data. TInquiryData must have room for all 128 bytes.
  std::memcpy(static_cast<void*>(&fInquiryData), answer, sizeof answer);
  return ok;
}

bool TCDDrive::ReadTOC(uint8_t Format, void* Buffer, uint16_t BufferLength, uint8_t SessionTrackNumber, bool Time,
                       uint8_t Control, uint32_t* Received) {
  // Bit 1 of the second byte asks for addresses as minutes, seconds and frames instead of block
  // numbers.
  auto sc = MakeRequest({0x43, static_cast<uint8_t>(Time ? 2 : 0), Format, 0, 0, 0, SessionTrackNumber,
                         static_cast<uint8_t>(BufferLength >> 8), static_cast<uint8_t>(BufferLength), Control},
                        10, kFlagsIn, Buffer, BufferLength);
  const bool ok = Run(sc, 10000);
  // A buffer of 804 bytes with a residual of 784 gives 20 received. Capping the residual keeps the
  // subtraction from wrapping; a failed command reports 0.
  if (Received) *Received = ok ? BufferLength - std::min<uint32_t>(sc.Residual, BufferLength) : 0;
  return ok;
}

bool TCDDrive::ReadTrackInformation(uint32_t TrackNumber, TTrackInformationBlock& TI) {
  uint8_t raw[38] = {};
  // Reset before sending, so a failure leaves default values and not those of an earlier track.
  TI = TTrackInformationBlock();
  // The 0x01 says that the four bytes after it are a track number rather than a block address.
  auto sc = MakeRequest({0x52, 0x01, static_cast<uint8_t>(TrackNumber >> 24), static_cast<uint8_t>(TrackNumber >> 16),
                         static_cast<uint8_t>(TrackNumber >> 8), static_cast<uint8_t>(TrackNumber), 0, 0, 38, 0},
                        10, kFlagsIn, raw, sizeof raw);
  if (!Run(sc, 60000)) return false;
  TI.DataLength = LoadU16BE(raw);
  TI.TrackNumber = raw[2];
  TI.SessionNumber = raw[3];
  TI.Reserved1 = raw[4];
  // The mode is the low half of the byte; the flags above it are dropped.
  TI.TrackMode = raw[5] & 0x0F;
  TI.DataMode = raw[6] & 0x0F;
  TI.Reserved2 = raw[7];
  TI.TrackStartAddress = LoadU32BE(raw + 8);
  TI.NextWritableAddress = LoadU32BE(raw + 12);
  TI.FreeBlocks = LoadU32BE(raw + 16);
  TI.FixedPacketSize = LoadU32BE(raw + 20);
  TI.TrackSize = LoadU32BE(raw + 24);
  TI.LastRecordedAddress = LoadU32BE(raw + 28);
  TI.TrackNumber2 = raw[32];
  TI.SessionNumber2 = raw[33];
  TI.Res3 = raw[34];
  TI.Res4 = raw[35];
  TI.Res5 = raw[36];
  TI.Res6 = raw[37];
  return true;
}

bool TCDDrive::ReadSector(uint32_t LBA, uint16_t TransferLength, void* Buffer, uint32_t buflen) {
  auto sc = MakeRequest({0x28, 0, static_cast<uint8_t>(LBA >> 24), static_cast<uint8_t>(LBA >> 16),
                         static_cast<uint8_t>(LBA >> 8), static_cast<uint8_t>(LBA), 0,
                         static_cast<uint8_t>(TransferLength >> 8), static_cast<uint8_t>(TransferLength), 0},
                        10, kFlagsIn, Buffer, buflen);
  return Run(sc, 10000);
}

bool TCDDrive::ReadDiscInfoRaw(void* Buffer, uint8_t BufferLength) {
  auto sc = MakeRequest({0x51, 0, 0, 0, 0, 0, 0, 0, BufferLength, 0}, 10, kFlagsIn, Buffer, BufferLength);
  return Run(sc, 10000);
}

bool TCDDrive::RequestSense(void* Buffer, uint8_t Len) {
  // The sense data goes to the caller's buffer. Sending this command also clears fLastSense.
  auto sc = MakeRequest({0x03, 0, 0, 0, Len, 0}, 6, kFlagsIn, Buffer, Len);
  return Run(sc, 10000);
}

bool TCDDrive::ReadCapacity(uint32_t& Capacity, uint32_t& SectorSize) {
  uint8_t answer[8] = {};
  auto sc = MakeRequest({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10, kFlagsIn, answer, sizeof answer);
  // On failure both outputs keep the caller's values.
  if (!Run(sc, 10000)) return false;
  Capacity = LoadU32BE(answer);
  SectorSize = LoadU32BE(answer + 4);
  return true;
}

bool TCDDrive::TestUnitReady(uint32_t TimeOut) {
  auto sc = MakeRequest({0, 0, 0, 0, 0, 0}, 6, SRB_EVENT_NOTIFY, nullptr, 0);
  return Run(sc, TimeOut);
}

bool TCDDrive::TestDriveReady(uint32_t TimeOut) { return TestUnitReady(TimeOut); }

bool TCDDrive::ModeSense10(uint8_t Page, void* Buffer, uint16_t AllocLen, uint16_t ClearLen, bool DefaultValues) {
  uint8_t work[255] = {};
  // The answer passes through a local buffer of 255 bytes, so longer requests are cut to that.
  // Buffer must have room for the cut length, not just for ClearLen.
  const uint16_t alloc = std::min<uint16_t>(AllocLen, sizeof work);
  if (Buffer && ClearLen) std::memset(Buffer, 0, std::min(ClearLen, AllocLen));
  // Setting 0x80 asks for the default values instead of the current ones: page 0x2A becomes 0xAA.
  auto sc = MakeRequest({0x5A, 0, static_cast<uint8_t>(Page | (DefaultValues ? 0x80 : 0)), 0, 0, 0, 0,
                         static_cast<uint8_t>(alloc >> 8), static_cast<uint8_t>(alloc), 0},
                        10, kFlagsIn, work, alloc);
  if (!Run(sc, 20000)) return false;
  if (Buffer) std::memcpy(Buffer, work, alloc);
  return true;
}

bool TCDDrive::GetConfigData(uint8_t RT, uint16_t Profile, void* Buffer, uint16_t BufLen) {
  // The allocation length is one byte of the command block: the buffer handed on matches it.
  const uint8_t length = static_cast<uint8_t>(std::min<uint16_t>(BufLen, 255));
  // Only the low byte of Profile is sent, so it must stay below 256.
  auto sc = MakeRequest({0x46, RT, 0, static_cast<uint8_t>(Profile), 0, 0, 0, 0, length, 0}, 10, kFlagsIn, Buffer, length);
  return Run(sc, 30000);
}

bool TCDDrive::LoadMedium(bool Eject) {
  // Bit 1 moves the tray and bit 0 starts the disc: 2 ejects, 3 loads and spins up.
  auto sc = MakeRequest({0x1B, 0, 0, 0, static_cast<uint8_t>(Eject ? 2 : 3), 0}, 6, SRB_EVENT_NOTIFY, nullptr, 0);
  if (Run(sc, 20000)) return true;
  // Some drives refuse START STOP UNIT but obey the host's own eject and close requests.
  if (!AspiLayerLoaded() || fHaID == 0xFE) return false;
  return SptiLoadMediumFallback(fHaID, fTarget, fLun, Eject);
}

bool TCDDrive::GetFormatCapacity(uint32_t& Capacity, uint32_t& SectorSize) {
  uint8_t answer[248] = {};
  auto sc = MakeRequest({0x23, 0, 0, 0, 0, 0, 0, 0, 248, 0}, 10, kFlagsIn, answer, sizeof answer);
  if (!Run(sc, 10000)) return false;
  // Only the first descriptor after the 4-byte list header is used: its block count, then at bytes
  // 9 to 11 a 24-bit block length, where 00 08 00 means 2048.
  Capacity = LoadU32BE(answer + 4);
  SectorSize = static_cast<uint32_t>(answer[9]) << 16 | static_cast<uint32_t>(answer[10]) << 8 | answer[11];
  return true;
}

bool TCDDrive::ReadRaw(uint32_t LBA, uint32_t TransferLength, void* Buffer, uint32_t buflen, uint8_t SecType,
                       uint8_t Other, uint8_t SubChannelsSelection) {
  // Only 16 bits of TransferLength are sent, so one call can ask for 65535 sectors at most.
  auto sc = MakeRequest({0xBE, SecType, static_cast<uint8_t>(LBA >> 24), static_cast<uint8_t>(LBA >> 16),
                         static_cast<uint8_t>(LBA >> 8), static_cast<uint8_t>(LBA), 0,
                         static_cast<uint8_t>(TransferLength >> 8), static_cast<uint8_t>(TransferLength), Other,
                         SubChannelsSelection, 0},
                        12, kFlagsIn, Buffer, buflen);
  return Run(sc, 10000);
}

bool TCDDrive::ReadDiscCapacity() {
  uint8_t raw[56] = {};
  const bool ok = ReadDiscInfoRaw(raw, sizeof raw);
  // DiscInfo is replaced on failure too, by zeros, so neither partial nor older data remains.
  if (!ok) std::memset(raw, 0, sizeof raw);
  std::memcpy(static_cast<void*>(&DiscInfo), raw, sizeof raw);
  // The raw copy holds this field in big-endian order; it is stored again in the host's order.
  if (ok) DiscInfo.DataLen = LoadU16BE(raw);
  return ok;
}

uint16_t TCDDrive::SessionsOnDisc() {
  uint8_t answer[4] = {};
  // Byte 3 is the number of the last complete session. A failed read also gives 0, so the two
  // cases look the same.
  return ReadTOC(1, answer, sizeof answer, 0, false, 0) ? answer[3] : 0;
}

// ---------------------------------------------------------------------------------------------
// Identity

bool TCDDrive::GetDriveInfo() {
  fDrive.fHaID = fHaID;
  fDrive.fTarget = fTarget;
  fDrive.fLun = fLun;
  TSCSIDRIVE entry;
  // The ordinal stays as it was when the layer has no entry for this address.
  if (SptiFindDrive(fHaID, fTarget, fLun, entry)) fOrdinal = entry.Drive;
  // 5 is the SCSI device type of CD and DVD drives. When the check fails, the names read earlier
  // are left unchanged.
  bValidDrive = Inquiry() && fInquiryData.PeripheralData == 5;
  if (bValidDrive) {
    fDrive.sVendorID = Bytes8(fInquiryData.VendorID, sizeof fInquiryData.VendorID);
    fDrive.sProductID = Bytes8(fInquiryData.ProductID, sizeof fInquiryData.ProductID);
    fDrive.sProductRev = Bytes8(fInquiryData.ProductRev, sizeof fInquiryData.ProductRev);
    fDrive.DiskLetter = GetDriveLetter();
    VolumeMountPointFileName = fDrive.DiskLetter;
  }
  return bValidDrive;
}

// Prefers the host's device path, then a letter from the layer, and returns "?" when neither is
// found or an exception is caught.
std::u16string TCDDrive::GetDriveLetter() {
  try {
    // The host names each drive by its SCSI address ("H:C:T:L" in sysfs); the LUN is not compared.
    if (auto source = ScsiDriveSource()) {
      for (const TScsiDriveEntry& entry : source->Enumerate())
        if (entry.HasAddress && entry.Host == fHaID && entry.Target == fTarget) return Utf8ToWide(entry.DevicePath);
    }
    xdi = TSRB_GetDiskInfo();
    xdi.HaId = fHaID;
    xdi.Target = fTarget;
    xdi.Lun = fLun;
    SendASPI32Command(&xdi);
    // A drive number of 3 becomes "D:".
    if (xdi.Status == SS_COMP) return std::u16string(1, static_cast<char16_t>(u'A' + xdi.Int13HDriveInfo)) + u":";
  } catch (const std::exception& e) {
    LogEvent(lcCDFS, 29, 0, erCritical, u"TCDDrives.GetDriveLetter " + Utf8ToWide(e.what()));
  }
  return u"?";
}

// Inquiry names are padded, so each is trimmed: "ABC     " and "DRIVE 1 " on /dev/sr0 give
// "/dev/sr0 (ABC DRIVE 1)".
std::u16string TCDDrive::Name(bool /*ShortName*/) {
  return TrimWide(fDrive.DiskLetter + u" (" + TrimWide(Utf8ToWide(fDrive.sVendorID)) + u" " +
                  TrimWide(Utf8ToWide(fDrive.sProductID)) + u")");
}

// ---------------------------------------------------------------------------------------------
// The storage

bool TCDDrive::ReadBlock(int64_t Sector, void* Buffer, int32_t Count) {
  // Nothing to read counts as success, and no command is sent.
  if (Count <= 0) return true;
  auto* out = static_cast<uint8_t*>(Buffer);
  uint32_t lba = static_cast<uint32_t>(Sector);
  uint32_t left = static_cast<uint32_t>(Count);
  // Ten sectors are read as 4, 4 and 2. If a later group fails, the earlier ones are already in
  // the buffer, so its content must not be used after false.
  while (left >= kGroupSectors) {
    if (!ReadSector(lba, kGroupSectors, out, kGroupSectors * kCDSectorSize)) return false;
    lba += kGroupSectors;
    out += kGroupSectors * kCDSectorSize;
    left -= kGroupSectors;
  }
  if (left) return ReadSector(lba, static_cast<uint16_t>(left), out, left * kCDSectorSize);
  return true;
}

// The three flags are ignored.
bool TCDDrive::Open(bool, bool, bool) { return GetDriveInfo() && PrepareDrive() && GetToc(); }

void TCDDrive::Close(bool CloseFileSystem) {
  TStorage::Close(CloseFileSystem);
  // After closing, the drive's handle is no longer kept open between commands.
  SetCloseHandleAfterCommand(true);
}
