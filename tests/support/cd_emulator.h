// An emulated CD/DVD drive behind the SCSI pass-through interface, backed by an image file of
// 2048-byte sectors and a sidecar "<image>.tracks" that lists the start sector of each track,
// one a line ('#' starts a comment; no sidecar: one track at sector 0), or by a cue sheet
// ("<disc>.cue": FILE ... BINARY, TRACK nn MODE1/2048 | MODE1/2352 | MODE2/2352 | AUDIO,
// INDEX 01 mm:ss:ff; several files follow one another on the disc). Audio tracks are listed as
// audio in the table of contents, and reading their sectors as data fails as on a drive. It answers INQUIRY, TEST
// UNIT READY, REQUEST SENSE, START STOP UNIT, READ CAPACITY, READ FORMAT CAPACITIES, READ TOC
// (formats 0, 1 and 4), READ DISC INFORMATION, READ TRACK INFORMATION, GET CONFIGURATION, MODE
// SENSE(10) page 0x2A, READ(10) and READ CD (user data of data sectors; raw sector parts and
// subchannels are refused), the way a drive does; any command can be made to fail with a CHECK
// CONDITION of a chosen sense.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/device.h"
#include "core/platform/scsi_passthrough.h"

// One command as the drive received it.
struct TEmulatedCommand {
  uint8_t OpCode = 0;
  uint32_t Lba = 0;     // READ(10), READ CD; the track number of READ TRACK INFORMATION
  uint32_t Blocks = 0;  // READ(10), READ CD
  uint32_t DataLength = 0;
};

// A failure to answer: commands with OpCode (0xFF: any) whose READ(10) or READ CD range touches
// [FirstLba, LastLba] (other commands always match) fail with the sense given, Times times
// (-1: always).
struct TInjectedCheck {
  uint8_t OpCode = 0x28;
  uint32_t FirstLba = 0;
  uint32_t LastLba = 0xFFFFFFFFu;
  uint8_t SenseKey = 3, Asc = 0x11, Ascq = 0;
  int32_t Times = -1;
};

class TEmulatedCdDrive {
 public:
  // An image of whole 2048-byte sectors (a partial last sector counts as a sector, zero-filled).
  explicit TEmulatedCdDrive(const std::string& ImagePath);
  // A drive with no image: an empty tray, or a blank disc after SetBlank.
  TEmulatedCdDrive();

  bool ImageOpen() const { return !fFiles.empty(); }
  uint32_t Sectors() const { return fSectors; }
  const std::vector<uint32_t>& TrackStarts() const { return fTrackStarts; }

  void SetIdentity(const std::string& Vendor, const std::string& Product, const std::string& Revision);
  void SetPeripheralType(uint8_t Type) { fPeripheralType = Type; }
  // A recordable disc with nothing on it: no capacity, no TOC; ATIP gives LeadOutStart
  // (minutes, seconds, frames).
  void SetBlank(uint8_t Minutes, uint8_t Seconds, uint8_t Frames, bool Rewritable);
  void SetMediumPresent(bool Present);
  // The current profile GET CONFIGURATION reports (0x08 CD-ROM unless set).
  void SetProfile(uint16_t Profile) { fProfile = Profile; }
  // A feature GET CONFIGURATION answers with its data bytes (after the 4-byte feature header).
  void SetFeature(uint16_t Code, std::vector<uint8_t> Data) { fFeatures[Code] = std::move(Data); }
  // The capabilities page (page code and length included) for current and default values.
  void SetCapabilitiesPage(std::vector<uint8_t> Current, std::vector<uint8_t> Defaults);
  // Erasable disc (disc information bit 4).
  void SetErasable(bool Value) { fErasable = Value; }
  void Inject(const TInjectedCheck& Check);
  void ClearInjected();
  // The open of the drive's channel fails with this errno (0: it opens).
  void SetOpenErrno(int Errno) { fOpenErrno = Errno; }
  int OpenErrno() const { return fOpenErrno; }
  // A drive whose answers to READ TOC format 0 claim this many more entries than it sends.
  void SetTocOverclaim(uint32_t Entries) { fTocOverclaim = Entries; }

  TScsiOutcome Execute(const TScsiCommand& Command);
  std::vector<TEmulatedCommand> Commands() const;
  void ClearCommands();
  // Open channels now (a command while none is open is refused by the channel itself).
  int32_t OpenChannels() const;
  void ChannelOpened(int Delta);

 private:
  struct TAnswer;
  void Answer(TAnswer& A, const uint8_t* Cdb, uint8_t CdbLength, uint32_t DataLength);
  void ReadToc(TAnswer& A, const uint8_t* Cdb);
  void Check(TAnswer& A, uint8_t Key, uint8_t Asc, uint8_t Ascq);
  bool Injected(uint8_t OpCode, uint32_t Lba, uint32_t Blocks, TInjectedCheck& Hit);
  uint32_t TrackEnd(size_t Index) const;
  // Reads the user data of sectors [Lba, Lba + Blocks) into Out; false at an audio sector or a
  // failed read (Sense says which).
  bool ReadUserData(uint32_t Lba, uint32_t Blocks, uint8_t* Out, uint64_t Bytes, TAnswer& A);
  bool LoadCueSheet(const std::string& CuePath);

  // One track: where its sectors lie in which file.
  struct TTrackSource {
    uint32_t Start = 0, Sectors = 0;
    size_t File = 0;
    int64_t Offset = 0;             // of the track's first sector in the file
    uint32_t SectorBytes = kSize;   // bytes per sector in the file
    uint32_t DataOffset = 0;        // of the user data within a sector
    bool Audio = false;
    static constexpr uint32_t kSize = 2048;
  };

  mutable std::mutex fLock;
  std::vector<std::unique_ptr<TReadOnlyDevice>> fFiles;
  std::vector<TTrackSource> fTracks;
  uint32_t fSectors = 0;
  std::vector<uint32_t> fTrackStarts;
  std::string fVendor = "RAVENEMU", fProduct = "CD-ROM EMULATOR", fRevision = "1.00";
  uint8_t fPeripheralType = 5;
  bool fMedium = false;
  bool fBlank = false;
  bool fRewritable = false;
  bool fErasable = false;
  uint8_t fLeadOut[3] = {};
  uint16_t fProfile = 0x08;
  std::map<uint16_t, std::vector<uint8_t>> fFeatures;
  std::vector<uint8_t> fPageCurrent, fPageDefaults;
  std::vector<TInjectedCheck> fInjected;
  std::vector<TEmulatedCommand> fCommands;
  uint8_t fLastSense[18] = {};
  int fOpenErrno = 0;
  int32_t fOpenChannels = 0;
  uint32_t fTocOverclaim = 0;
};

// Emulated drives as the host would list them; Connect hands out a channel to the drive.
class TEmulatedDriveSource : public TScsiDriveSource {
 public:
  // Adds a drive under the name "/dev/srN" with the next N and the address Host:0:Target:0
  // (HasAddress false: no address).
  void Add(std::shared_ptr<TEmulatedCdDrive> Drive, uint32_t Host = 0, uint32_t Target = 0, bool HasAddress = true);
  std::vector<TScsiDriveEntry> Enumerate() override;
  std::unique_ptr<TScsiPassThrough> Connect(const TScsiDriveEntry& Drive) override;

 private:
  std::vector<std::pair<TScsiDriveEntry, std::shared_ptr<TEmulatedCdDrive>>> fDrives;
};

// Installs a source of the given drives for the command layer (which starts afresh) and makes
// the drive's waits take no time; the destructor puts the host's source back.
class TEmulatedDrivesScope {
 public:
  explicit TEmulatedDrivesScope(std::shared_ptr<TEmulatedDriveSource> Source);
  ~TEmulatedDrivesScope();
  TEmulatedDrivesScope(const TEmulatedDrivesScope&) = delete;
  TEmulatedDrivesScope& operator=(const TEmulatedDrivesScope&) = delete;
};

// Writes the sidecar of track starts beside an image.
bool WriteTrackSidecar(const std::string& ImagePath, const std::vector<uint32_t>& Starts);

// An image of Sectors 2048-byte sectors whose every 8 bytes hold (sector number, offset)
// little-endian; answers Path.
std::string MakeStampedImage(const std::string& Path, uint32_t Sectors);
// The bytes of sectors [First, First + Count) of an image file.
std::vector<uint8_t> FileSectors(const std::string& Path, uint32_t First, uint32_t Count);
