// A CD/DVD drive as a storage of 2048-byte sectors, spoken to with SCSI multimedia commands
// through the command layer (aspi.h): block reads, the table of contents, track and disc
// information, capacities, capabilities and speeds, loading and ejecting the medium.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/fs/cdfs/aspi.h"
#include "core/storage/storage.h"

class TCDDrives;

enum TScsiDeviceCapabilities : uint8_t {
  dcReadCDR = 0,
  dcReadCDRW,
  dcReadMethod2,
  dcReadDVD,
  dcReadDVDR,
  dcReadDVDRW,
  dcReadDVDRAM,
  dcReadDVDPLUSR,
  dcReadDVDPLUSRW,
  dcWriteCDR,
  dcWriteCDRW,
  dcWriteTest,
  dcWriteDVDR,
  dcWriteDVDRW,
  dcWriteDVDRAM,
  dcWriteDVDPLUSR,
  dcWriteDVDPLUSRW,
  dcWriteISRC,
  dcUnderrunProtection,
};

// A set over TScsiDeviceCapabilities (bit n for value n).
class TDeviceCapabilities {
 public:
  bool Has(TScsiDeviceCapabilities C) const { return (fBits >> C) & 1u; }
  void Include(TScsiDeviceCapabilities C) { fBits |= 1u << C; }
  void Clear() { fBits = 0; }
  uint32_t Bits() const { return fBits; }

 private:
  uint32_t fBits = 0;
};

struct TCDDriveInfo {
  std::string sVendorID, sProductID, sProductRev;  // as the drive reports them, not trimmed
  uint8_t fHaID = 0, fTarget = 0, fLun = 0;
  // The drive's host name ("/dev/sr0"), "?" when none was found; empty until asked.
  std::u16string DiskLetter;
  // In X units: multiples of 176.46 KB/s, rounded.
  uint32_t MaxReadSpeed = 0, MaxWriteSpeed = 0, CurReadSpeed = 0, CurWriteSpeed = 0;
  TDeviceCapabilities fDevCaps;
};

// The INQUIRY answer, byte for byte.
struct TInquiryData {
  uint8_t PeripheralData = 0;
  uint8_t RMB = 0, Version = 0, Byte3 = 0, AdditionalLen = 0, Byte5 = 0, Byte6 = 0, Byte7 = 0;
  char VendorID[8] = {};
  char ProductID[16] = {};
  char ProductRev[4] = {};
  uint8_t VendorSpecific[20] = {};
  uint8_t Byte56 = 0, Reseverd = 0;
  uint8_t v1[2] = {}, v2[2] = {}, v3[2] = {}, v4[2] = {};
  uint8_t OtherVData[63] = {};
  int8_t DeviceType = 0;
  uint8_t Qulifier = 0;
};
static_assert(sizeof(TInquiryData) == 131);

// READ DISC INFORMATION; DataLen in host order.
struct TDiscInformation {
  uint16_t DataLen = 0;
  uint8_t DiscStatus = 0, FirstTrack = 0, Sessions = 0, FirstTrackOfLastSession = 0, LastTrackOfLastSession = 0;
  uint8_t InformationValidity = 0, DiscType = 0;
  uint8_t Resvd[3] = {};
  uint8_t DiscIdentification[4] = {};
  uint8_t Resvd2[40] = {};
};
static_assert(sizeof(TDiscInformation) == 56);

// READ TRACK INFORMATION, in host order; TrackMode and DataMode hold their low 4 bits only.
struct TTrackInformationBlock {
  uint16_t DataLength = 0;
  uint8_t TrackNumber = 0, SessionNumber = 0, Reserved1 = 0, TrackMode = 0, DataMode = 0, Reserved2 = 0;
  uint32_t TrackStartAddress = 0, NextWritableAddress = 0, FreeBlocks = 0, FixedPacketSize = 0, TrackSize = 0,
           LastRecordedAddress = 0;
  uint8_t TrackNumber2 = 0, SessionNumber2 = 0, Res3 = 0, Res4 = 0, Res5 = 0, Res6 = 0;
};

struct TScsiTrackDescriptor {
  uint8_t ADR = 0;          // ADR/control byte of the TOC entry
  uint8_t TrackNumber = 0;  // 0xAA for the lead-out
  uint32_t AbsAddress = 0;  // start sector
  void* FileSystem = nullptr;  // not filled here
  TTrackInformationBlock TI;
};

constexpr int kMaxTocEntries = 100;

struct TTOC {
  int32_t FirstTrack = 0, LastTrack = 0;
  int32_t TrackCount = 0;  // entries in Tracks, the lead-out included
  TScsiTrackDescriptor Tracks[kMaxTocEntries];
};

struct TDisc {
  bool Valid = false;
  uint32_t TotalBlocks = 0, UsedBlocks = 0, BlockLength = 0;
  uint8_t FirstCompleteSession = 0, LastCompleteSession = 0, DiscStatus = 0, LastSession = 0;
  uint16_t DiscTypeCode = 0;
  std::string DiscType;
  bool Eraseable = false;
};

constexpr int32_t kCDSectorSize = 2048;

// Where the drive waits (tests replace it so that a drive that never becomes ready costs nothing).
using TCDSleepProc = std::function<void(uint32_t Milliseconds)>;
void SetCDSleepProc(TCDSleepProc Proc);
void CDSleep(uint32_t Milliseconds);

class TCDDrive : public TDevice {
 public:
  // The probe drive of the drive list: sector size 2048, size 0.
  explicit TCDDrive(TCDDrives* OwnerCDList);
  // The device of a bus manager: addr1 is the address (host adapter, target, LUN in its low three bytes).
  TCDDrive(TBusManager* BusManager, uint32_t addr1, uint32_t addr2, uint32_t addr3, uint32_t addr4,
           const std::u16string& DriveImage);
  ~TCDDrive() override;

  // Sends one request block; answers 226 without sending when no layer is loaded or the adapter
  // is 0xFE, else 1 (the outcome is in sc.Status). Commands to one drive run one at a time.
  int32_t ExecScsiCommand(TSRB_ExecSCSICmd& sc, uint32_t TimeOut);

  // Multimedia commands; each answers true only for status 1.
  bool Inquiry();
  // Received, when given, gets the bytes the drive transferred.
  bool ReadTOC(uint8_t Format, void* Buffer, uint16_t BufferLength, uint8_t SessionTrackNumber, bool Time,
               uint8_t Control, uint32_t* Received = nullptr);
  bool ReadTrackInformation(uint32_t TrackNumber, TTrackInformationBlock& TI);
  using TStorage::ReadSector;
  // READ(10): TransferLength sectors at LBA into a buffer of buflen bytes.
  bool ReadSector(uint32_t LBA, uint16_t TransferLength, void* Buffer, uint32_t buflen);
  bool ReadDiscInfoRaw(void* Buffer, uint8_t BufferLength);
  bool RequestSense(void* Buffer, uint8_t Len);
  bool ReadCapacity(uint32_t& Capacity, uint32_t& SectorSize);
  bool TestUnitReady(uint32_t TimeOut);
  bool TestDriveReady(uint32_t TimeOut);
  // AllocLen is cut to the 255-byte work buffer; Buffer must hold AllocLen bytes, of which the
  // first ClearLen are zeroed first.
  bool ModeSense10(uint8_t Page, void* Buffer, uint16_t AllocLen, uint16_t ClearLen, bool DefaultValues);
  bool GetConfigData(uint8_t RT, uint16_t Profile, void* Buffer, uint16_t BufLen);
  bool LoadMedium(bool Eject);
  bool GetFormatCapacity(uint32_t& Capacity, uint32_t& SectorSize);
  bool ReadRaw(uint32_t LBA, uint32_t TransferLength, void* Buffer, uint32_t buflen, uint8_t SecType, uint8_t Other,
               uint8_t SubChannelsSelection);

  bool GetDriveInfo();
  std::u16string GetDriveLetter();
  void SetDriveAdress(uint8_t HaID, uint8_t Target, uint8_t Lun);
  void SetDwDriveAdress(uint32_t Adress);
  // The address with the drive's ordinal in bits 24-31.
  uint32_t EncodeAddress() const;
  bool ReadDiscCapacity();
  uint16_t SessionsOnDisc();

  bool GetToc();
  uint32_t TotalBlocksOnDisc();
  uint32_t UsedBlocksOnDisc();
  uint8_t DiscType();
  TDisc GetDiskInfo();
  bool GetDeviceCapabilities();
  bool PrepareDrive();
  bool WaitForDriveReady(int32_t TimeOut, int32_t Step);

  // Status and sense texts.
  std::string GetAspiError(uint8_t Status, uint8_t HaStat, uint8_t TargStat);
  std::string TraslateSense(const TSRB_ExecSCSICmd& Request);
  static std::string AdditionalSenseInformation(uint8_t Code, uint8_t Qualifier);

  // The storage.
  bool ReadBlock(int64_t Sector, void* Buffer, int32_t Count) override;
  bool Open(bool Read, bool Write, bool Exclusive) override;
  void Close(bool CloseFileSystem) override;
  std::u16string Name(bool ShortName) override;
  int32_t GetVolumesCount() override { return 1; }
  TVolume* GetVolume(int32_t) override { return this; }
  bool RefreshVolumesInformation() override { return true; }
  void FreeVolumesInformation() override {}

  const TTOC& TOC() const { return fTOC; }
  const TCDDriveInfo& DriveInfo() const { return fDrive; }
  const TInquiryData& InquiryData() const { return fInquiryData; }
  bool ValidDrive() const { return bValidDrive; }
  bool DiscValid() const { return fDiscValid; }
  uint8_t DriveOrdinal() const { return fOrdinal; }

  char16_t fStoreDriveLetter = 0;
  std::u16string fFileName;
  uint8_t fHaID = 0, fTarget = 0, fLun = 0;
  bool fTargetBusy = false;
  std::string fErrorString;
  // The sense of the last command that failed with one; cleared by every command.
  TSenseArea fLastSense;
  int32_t MediumIs = 0;
  TDiscInformation DiscInfo;
  TTOC fTOC;
  TSRB_GetDiskInfo xdi;
  TInquiryData fInquiryData;
  TCDDrives* fOwnerCDList = nullptr;  // not owned
  bool bValidDrive = false;
  bool fDiscValid = false;
  TCDDriveInfo fDrive;

 private:
  // Builds a request for a command block of the given bytes.
  static TSRB_ExecSCSICmd MakeRequest(std::initializer_list<uint8_t> Cdb, uint8_t CdbLen, uint8_t Flags, void* Buffer,
                                      uint32_t BufLen);
  bool Run(TSRB_ExecSCSICmd& sc, uint32_t TimeOut);

  std::mutex fCommandLock;
  uint8_t fOrdinal = 0;
};

// The drive's speed in X units from a mode-page word in KB/s.
uint32_t KBytesToX(uint32_t KBytesPerSecond);
