#include "core/fs/cdfs/aspi.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/base/format.h"
#include "core/base/log.h"

namespace {

constexpr char kBuiltInName[] = "QUORASPI32";
constexpr uint8_t kInquiryCdb[6] = {0x12, 0, 0, 0, 0x60, 0};
constexpr uint32_t kInquiryLength = 96;
constexpr uint32_t kProbeSenseLength = 24;
constexpr uint8_t kOpRead10 = 0x28;

struct TBuiltInDrive {
  TSCSIDRIVE Info;
  std::unique_ptr<TScsiPassThrough> Channel;
  std::mutex Lock;  // one command at a time per drive; also guards opening and closing
};

struct TLayerState {
  // Exclusive while the built-in table is built or dropped; shared while commands run.
  std::shared_mutex TableLock;
  std::vector<std::unique_ptr<TBuiltInDrive>> Drives;
  uint8_t AdapterCount = 0;
  uint8_t AddressCounter = 0;
  bool Initialised = false;

  std::mutex LoadLock;
  std::atomic<bool> Loaded{false};
  std::string Name;
  bool UseBuiltIn = false;

  std::atomic<bool> CloseAfterCommand{false};
  std::shared_ptr<TScsiDriveSource> Source;
};

TLayerState& Layer() {
  static TLayerState state;
  return state;
}

std::shared_ptr<TScsiDriveSource> CurrentSource() {
  TLayerState& layer = Layer();
  std::lock_guard<std::mutex> lock(layer.LoadLock);
  if (!layer.Source) layer.Source = MakeHostScsiDriveSource();
  return layer.Source;
}

uint8_t HighestAdapterPlusOne(const std::vector<std::unique_ptr<TBuiltInDrive>>& Drives) {
  uint32_t highest = 0;
  for (const auto& d : Drives) highest = std::max<uint32_t>(highest, d->Info.HA);
  return static_cast<uint8_t>(std::min<uint32_t>(highest + 1, 255));
}

void LogOpenFailure(const TScsiDriveEntry& Entry, int Errno) {
  const std::string path = Entry.DevicePath;
  if (Errno == EACCES || Errno == EPERM) {
    LogFmt(u"CD/DVD drive %s: access denied (the user is not in the group that may open it, usually \"cdrom\")",
           {path});
  } else {
    LogFmt(u"CD/DVD drive %s cannot be opened: error %d", {path, Errno});
  }
}

// Opens the drive, asks INQUIRY and keeps its answer; the handle is closed again.
std::unique_ptr<TBuiltInDrive> ProbeDrive(TScsiDriveSource& Source, const TScsiDriveEntry& Entry, uint8_t Ordinal,
                                          uint8_t& AddressCounter) {
  auto drive = std::make_unique<TBuiltInDrive>();
  drive->Channel = Source.Connect(Entry);
  if (!drive->Channel) return nullptr;
  if (!drive->Channel->Open()) {
    LogOpenFailure(Entry, drive->Channel->LastOpenErrno());
    return nullptr;
  }
  uint8_t scratch[2050] = {};
  uint8_t sense[kProbeSenseLength] = {};
  TScsiCommand cmd;
  std::memcpy(cmd.Cdb, kInquiryCdb, sizeof kInquiryCdb);
  cmd.CdbLength = sizeof kInquiryCdb;
  cmd.Direction = sdFromDevice;
  cmd.Data = scratch;
  cmd.DataLength = kInquiryLength;
  cmd.Sense = sense;
  cmd.SenseLength = sizeof sense;
  const TScsiOutcome outcome = drive->Channel->Execute(cmd);
  drive->Channel->Close();
  if (!outcome.Ok) {
    LogFmt(u"CD/DVD drive %s does not answer INQUIRY", {Entry.DevicePath});
    return nullptr;
  }
  TSCSIDRIVE& info = drive->Info;
  std::memcpy(info.inqData, scratch, 40);
  if (Entry.HasAddress && Entry.Host <= 255 && Entry.Target <= 255 && Entry.Lun <= 255) {
    info.HA = static_cast<uint8_t>(Entry.Host);
    info.Target = static_cast<uint8_t>(Entry.Target);
    info.LUN = static_cast<uint8_t>(Entry.Lun);
  } else {
    info.HA = 0;
    info.Target = AddressCounter++;
    info.LUN = kNoAddressLun;
  }
  info.Used = true;
  info.Drive = Ordinal;
  info.DevicePath = Entry.DevicePath;
  return drive;
}

TBuiltInDrive* FindUsed(TLayerState& L, uint8_t HaId, uint8_t Target, uint8_t Lun) {
  for (auto& d : L.Drives)
    if (d->Info.Used && d->Info.HA == HaId && d->Info.Target == Target && d->Info.LUN == Lun) return d.get();
  return nullptr;
}

void CopyPadded(char* Dest, size_t Size, const std::string& Text) {
  std::memset(Dest, 0, Size);
  std::memcpy(Dest, Text.data(), std::min(Size, Text.size()));
}

uint8_t ExecuteOnDrive(TLayerState& L, TSRB_ExecSCSICmd& Srb) {
  TBuiltInDrive* drive = FindUsed(L, Srb.HaId, Srb.Target, Srb.Lun);
  if (!drive) return Srb.Status = SS_NO_DEVICE;
  if (Srb.CDBLen > 16) return Srb.Status = SS_INVALID_CMD;
  if (Srb.CDBCmd == kInquiryCdb[0]) {
    if (Srb.HaId >= L.AdapterCount) return Srb.Status = SS_INVALID_HA;
    // The answer kept from start-up: the drive is not asked again.
    if (Srb.BufPointer) std::memcpy(Srb.BufPointer, drive->Info.inqData, std::min<uint32_t>(Srb.BufLen, 36));
    Srb.Residual = Srb.BufLen > 36 ? Srb.BufLen - 36 : 0;
    return Srb.Status = SS_COMP;
  }

  TScsiCommand cmd;
  cmd.Cdb[0] = Srb.CDBCmd;
  if (Srb.CDBLen > 1) std::memcpy(cmd.Cdb + 1, Srb.CDBByte, Srb.CDBLen - 1u);
  cmd.CdbLength = Srb.CDBLen;
  cmd.Direction = (Srb.Flags & SRB_DIR_IN) ? sdFromDevice : (Srb.Flags & SRB_DIR_OUT) ? sdToDevice : sdNone;
  // The program only reads discs: a command that could write, blank or format one never leaves.
  if (!IsReadOnlyScsiCommand(cmd.Cdb, cmd.CdbLength, cmd.Direction)) {
    LogFmt(u"SCSI command %d refused on %s: it is not a read", {static_cast<int32_t>(Srb.CDBCmd), drive->Info.DevicePath});
    return Srb.Status = SS_INVALID_CMD;
  }

  std::lock_guard<std::mutex> lock(drive->Lock);
  cmd.Data = Srb.BufPointer;
  cmd.DataLength = Srb.BufPointer ? Srb.BufLen : 0;
  cmd.TimeoutMs = kScsiTimeoutMs;
  uint8_t sense[kScsiMaxSense] = {};
  cmd.Sense = sense;
  cmd.SenseLength = static_cast<uint8_t>(std::min<uint32_t>(Srb.SenseLen, kScsiMaxSense));

  TScsiOutcome outcome;
  if (drive->Channel->IsOpen() || drive->Channel->Open()) outcome = drive->Channel->Execute(cmd);
  Srb.Residual = outcome.Sent ? static_cast<uint32_t>(std::max(outcome.Residual, 0)) : Srb.BufLen;
  // A read that delivered less than asked leaves part of the caller's buffer stale: a failure.
  const bool shortRead = Srb.CDBCmd == kOpRead10 && outcome.Residual != 0;
  if (outcome.Ok && !shortRead) {
    Srb.Status = SS_COMP;
  } else {
    Srb.Status = SS_ERR;
    const size_t n = std::min<size_t>({outcome.SenseWritten, cmd.SenseLength, sizeof(TSenseArea)});
    std::memcpy(&Srb.SenseArea, sense, n);
    Srb.TargStat = outcome.ScsiStatus;
    Srb.HaStat = static_cast<uint8_t>(std::min<uint16_t>(outcome.HostStatus, 255));
  }
  if (L.CloseAfterCommand && drive->Channel->IsOpen()) drive->Channel->Close();
  return Srb.Status;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The built-in layer

uint8_t SptiInit() {
  TLayerState& L = Layer();
  std::shared_ptr<TScsiDriveSource> source = CurrentSource();
  std::unique_lock<std::shared_mutex> lock(L.TableLock);
  if (L.Initialised) return 0;
  L.AddressCounter = 0;
  L.AdapterCount = 0;
  L.Drives.clear();
  uint8_t count = 0;
  const std::vector<TScsiDriveEntry> entries = source->Enumerate();
  for (size_t i = 0; i < entries.size() && i < static_cast<size_t>(kMaxScsiDrives); ++i) {
    auto drive = ProbeDrive(*source, entries[i], static_cast<uint8_t>(i), L.AddressCounter);
    if (!drive) continue;
    L.Drives.push_back(std::move(drive));
    ++count;
  }
  L.AdapterCount = HighestAdapterPlusOne(L.Drives);
  if (L.AddressCounter != 0) {
    for (auto& d : L.Drives) {
      if (d->Info.Used && d->Info.LUN == kNoAddressLun) {
        d->Info.LUN = 0;
        d->Info.HA = L.AdapterCount;
      }
    }
    L.AdapterCount = HighestAdapterPlusOne(L.Drives);
  }
  L.Initialised = true;
  return count;
}

void SptiDone() {
  TLayerState& L = Layer();
  std::unique_lock<std::shared_mutex> lock(L.TableLock);
  for (auto& d : L.Drives)
    if (d->Channel) d->Channel->Close();
  L.Drives.clear();
  L.AdapterCount = 0;
  L.AddressCounter = 0;
  L.Initialised = false;
}

uint32_t SptiGetASPI32SupportInfo() {
  TLayerState& L = Layer();
  std::shared_lock<std::shared_mutex> lock(L.TableLock);
  return L.AdapterCount != 0 ? 0x100u + L.AdapterCount : 0xE800u;
}

uint8_t SptiSendASPI32Command(void* Request) {
  if (!Request) return SS_ERR;
  TLayerState& L = Layer();
  std::shared_lock<std::shared_mutex> lock(L.TableLock);
  const uint8_t code = *static_cast<const uint8_t*>(Request);
  switch (code) {
    case SC_HA_INQUIRY: {
      auto& srb = *static_cast<TSRB_HAInquiry*>(Request);
      srb.HA_Count = L.AdapterCount;
      if (srb.HaId >= L.AdapterCount) return srb.Status = SS_INVALID_HA;
      srb.HA_SCSI_ID = 7;
      CopyPadded(srb.HA_ManagerId, sizeof srb.HA_ManagerId, "Dravimont");
      CopyPadded(srb.HA_Identifier, sizeof srb.HA_Identifier, "SPTI " + std::to_string(srb.HaId));
      std::memset(srb.HA_Unique, 0, sizeof srb.HA_Unique);
      srb.HA_Unique[0] = 7;  // alignment mask
      srb.HA_Unique[3] = 8;  // maximum targets
      const uint32_t maxTransfer = 16711680;
      std::memcpy(srb.HA_Unique + 4, &maxTransfer, 4);
      return srb.Status = SS_COMP;
    }
    case SC_GET_DEV_TYPE: {
      auto& srb = *static_cast<TSRB_GDEVBlock*>(Request);
      if (FindUsed(L, srb.HaId, srb.Target, srb.Lun)) {
        srb.DeviceType = 5;
        return srb.Status = SS_COMP;
      }
      srb.DeviceType = 0x1F;
      return srb.Status = SS_NO_DEVICE;
    }
    case SC_EXEC_SCSI_CMD:
      return ExecuteOnDrive(L, *static_cast<TSRB_ExecSCSICmd*>(Request));
    case SC_GET_DISK_INFO:
      static_cast<TSRB_GetDiskInfo*>(Request)->Status = SS_PENDING;
      return SS_ERR;
    default:
      static_cast<uint8_t*>(Request)[1] = SS_ERR;
      return SS_ERR;
  }
}

bool SptiLoadMediumFallback(uint8_t HaId, uint8_t Target, uint8_t Lun, bool Eject) {
  TLayerState& L = Layer();
  std::shared_lock<std::shared_mutex> lock(L.TableLock);
  TBuiltInDrive* drive = FindUsed(L, HaId, Target, Lun);
  if (!drive) return false;
  std::lock_guard<std::mutex> driveLock(drive->Lock);
  if (!drive->Channel->IsOpen() && !drive->Channel->Open()) return false;
  const bool ok = drive->Channel->LoadMediumFallback(Eject);
  if (L.CloseAfterCommand) drive->Channel->Close();
  return ok;
}

bool SptiFindDrive(uint8_t HaId, uint8_t Target, uint8_t Lun, TSCSIDRIVE& Drive) {
  TLayerState& L = Layer();
  std::shared_lock<std::shared_mutex> lock(L.TableLock);
  TBuiltInDrive* drive = FindUsed(L, HaId, Target, Lun);
  if (!drive) return false;
  Drive = drive->Info;
  return true;
}

uint8_t SptiAdapterCount() {
  TLayerState& L = Layer();
  std::shared_lock<std::shared_mutex> lock(L.TableLock);
  return L.AdapterCount;
}

void SetCloseHandleAfterCommand(bool Value) { Layer().CloseAfterCommand = Value; }
bool CloseHandleAfterCommand() { return Layer().CloseAfterCommand; }

// ---------------------------------------------------------------------------------------------
// Choice of the provider

bool LoadAspiLayer(bool UseBuiltIn) {
  TLayerState& L = Layer();
  auto loadBuiltIn = [&L] {
    std::lock_guard<std::mutex> lock(L.LoadLock);
    L.Name = kBuiltInName;
    L.Loaded = true;
  };
  if (UseBuiltIn && SptiInit() >= 1) loadBuiltIn();
  if (!L.Loaded) {
    // The system's ASPI libraries belong to another platform; none can be loaded here.
    for (const char* library : {"WNASPI32.DLL", "ASAPI.DLL"}) LogFmt(u"%s is not available on this system", {library});
  }
  if (!L.Loaded && SptiInit() >= 1) loadBuiltIn();
  if (L.Loaded) GetASPI32SupportInfo();
  std::lock_guard<std::mutex> lock(L.LoadLock);
  L.UseBuiltIn = UseBuiltIn;
  return L.Loaded;
}

bool UnloadAspiLayer() {
  // The built-in layer holds no module: nothing to free, and it stays loaded.
  return true;
}

bool AspiLayerLoaded() { return Layer().Loaded; }

std::string AspiLayerName() {
  TLayerState& L = Layer();
  std::lock_guard<std::mutex> lock(L.LoadLock);
  return L.Name;
}

uint32_t GetASPI32SupportInfo() { return AspiLayerLoaded() ? SptiGetASPI32SupportInfo() : 0xE800u; }

uint8_t SendASPI32Command(void* Request) {
  if (!AspiLayerLoaded()) {
    if (Request) static_cast<uint8_t*>(Request)[1] = SS_NO_ASPI;
    return SS_NO_ASPI;
  }
  return SptiSendASPI32Command(Request);
}

void SetScsiDriveSource(std::shared_ptr<TScsiDriveSource> Source) {
  SptiDone();
  TLayerState& L = Layer();
  std::lock_guard<std::mutex> lock(L.LoadLock);
  L.Loaded = false;
  L.Name.clear();
  L.Source = std::move(Source);
}

std::shared_ptr<TScsiDriveSource> ScsiDriveSource() { return CurrentSource(); }
