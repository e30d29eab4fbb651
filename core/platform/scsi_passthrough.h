// SCSI pass-through to CD/DVD drives: one command block, its data and its sense travel as one
// request. The Linux transport sends it with ioctl(SG_IO) on the drive's block device; tests put
// an emulated drive behind the same interface. Drives are found in sysfs, whose roots are
// parameters so that tests can point them at a tree of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum TScsiDataDirection : uint8_t { sdNone = 0, sdFromDevice = 1, sdToDevice = 2 };

// Sense bytes a transport hands back at most.
constexpr uint32_t kScsiMaxSense = 32;
// The time a command may take before the kernel aborts it.
constexpr uint32_t kScsiTimeoutMs = 120000;

struct TScsiCommand {
  uint8_t Cdb[16] = {};
  uint8_t CdbLength = 0;  // 6 .. 16
  TScsiDataDirection Direction = sdNone;
  void* Data = nullptr;
  uint32_t DataLength = 0;
  uint32_t TimeoutMs = kScsiTimeoutMs;
  uint8_t* Sense = nullptr;  // room for SenseLength bytes
  uint8_t SenseLength = 0;   // at most kScsiMaxSense
};

struct TScsiOutcome {
  bool Sent = false;          // the transport delivered the command and got an answer
  bool Ok = false;            // Sent, and target, host and driver all reported success
  uint8_t ScsiStatus = 0;     // target status byte (2 = CHECK CONDITION)
  uint16_t HostStatus = 0;
  uint16_t DriverStatus = 0;
  uint8_t SenseWritten = 0;   // sense bytes placed in TScsiCommand::Sense
  int32_t Residual = 0;       // bytes of the data buffer the device did not transfer
  int Errno = 0;              // why it was not sent
};

// One drive's command channel. Execute may be called from two threads: an implementation
// serialises commands itself.
class TScsiPassThrough {
 public:
  virtual ~TScsiPassThrough() = default;
  virtual bool Open() = 0;  // false with errno-like reason in LastOpenErrno()
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual int LastOpenErrno() const = 0;
  virtual TScsiOutcome Execute(const TScsiCommand& Command) = 0;
  // The drive's own eject or close-tray request, for drives that refuse START STOP UNIT.
  virtual bool LoadMediumFallback(bool Eject) = 0;
};

// A CD/DVD drive as the host lists it.
struct TScsiDriveEntry {
  std::string Name;        // "sr0"
  std::string DevicePath;  // "/dev/sr0"
  bool HasAddress = false; // the sysfs link named "H:C:T:L"
  uint32_t Host = 0, Channel = 0, Target = 0, Lun = 0;
};

// The drives behind one host: listing and opening. The default lists sysfs and opens block
// devices; tests install one of their own.
class TScsiDriveSource {
 public:
  virtual ~TScsiDriveSource() = default;
  virtual std::vector<TScsiDriveEntry> Enumerate() = 0;
  virtual std::unique_ptr<TScsiPassThrough> Connect(const TScsiDriveEntry& Drive) = 0;
};

// The CD/DVD drives (SCSI device type 5) under SysRoot/class/block/sr*, sorted by number, with
// their nodes under DevRoot. An entry whose type cannot be read is left out.
std::vector<TScsiDriveEntry> EnumerateScsiCdDrives(const std::string& SysRoot, const std::string& DevRoot);

// Reads "H:C:T:L"; false for anything else.
bool ParseScsiAddress(const std::string& Text, uint32_t& Host, uint32_t& Channel, uint32_t& Target, uint32_t& Lun);

// True for the command blocks the system sends to a drive, none of which changes a medium: test
// unit ready, request sense, inquiry, start/stop (load and eject), the capacity, table-of-contents,
// configuration, disc, track and mode-page queries, and READ(10) and READ CD. Nothing may carry
// data to the device. Everything else (writes, blanking, formatting, mode select, closing a
// session) is refused before it reaches the drive, root or not.
bool IsReadOnlyScsiCommand(const uint8_t* Cdb, uint8_t CdbLength, TScsiDataDirection Direction);

// ioctl(SG_IO) on the block device, opened O_RDONLY|O_NONBLOCK|O_CLOEXEC (no medium needed).
std::unique_ptr<TScsiPassThrough> MakeSgIoPassThrough(const std::string& DevicePath);

// sysfs and SG_IO under the given roots ("/sys", "/dev" on a live system).
std::unique_ptr<TScsiDriveSource> MakeHostScsiDriveSource(const std::string& SysRoot = "/sys",
                                                          const std::string& DevRoot = "/dev");
