/*
 * Holds the bus managers in numbered slots, attaches a file-system reader to a storage, and gives
 * out its own handles for folder listings and open files. A listing or read with a handle goes to
 * a reader only after Live has found the storage still listed and the same reader still attached;
 * an entry passes a similar check in EntryReader. The check rests on two tables: fAttachments
 * gives each attached reader a serial number, and fHandles keeps the serial a handle was made
 * under. A storage must therefore be attached through InitializateStorageFileSystem or its Ex form
 * before FindFirst, ResetFileEx or the entry services answer for it. Progress from below comes
 * back through RelayProgress, which is also how Stop reaches a running operation.
 */
#include "core/engine/device_manager.h"

#include <exception>
#include <thread>

#include "core/base/format.h"
#include "core/base/lng.h"
#include "core/base/log.h"
#include "core/base/numbers.h"
#include "core/base/settings.h"
#include "core/engine/null_reader.h"
#include "core/engine/sector_scan.h"
#include "core/engine/taskbar_progress.h"
#include "core/platform/window_hooks.h"
#include "core/fs/cdfs/cd_manager.h"
#include "core/fs/cdfs/cdfs.h"
#include "core/fs/fat/fat_reader.h"
#include "core/fs/ntfs/ntfs_reader.h"
#include "core/platform/codepage.h"
#include "core/platform/last_error.h"
#include "core/platform/nls.h"
#include "core/platform/tick_count.h"
#include "core/storage/disks/hdd_manager.h"
#include "core/storage/partition_kinds.h"
#include "core/storage/partitions/partition_table.h"
#include "core/storage/raid/ldm_manager.h"
#include "core/storage/raid/raid_manager.h"

namespace {

// A CD/DVD drive gets the reader of all its tracks, their listings merged into one tree; it
// gives the drive back when it goes.
std::unique_ptr<FileSystem> WholeDiscReader(TStorage* Storage) {
  // The cast is unchecked, so this function may only be chosen for a real TCDDrive;
  // AttachFileSystem tests that with a dynamic_cast before it picks it.
  return std::make_unique<Tcdfs>(static_cast<TCDDrive*>(Storage), -1, true);
}

// For an NTFS reader ResetFileEx replaces Params by this value unless the caller passed
// kNtfsKeepParams, so -1 or -5 from a stream arrives there as 128.
constexpr int32_t kNtfsDataStream = 128;
constexpr int32_t kNtfsKeepParams = 256;

std::u16string What(const std::exception& E) { return Utf8ToWide(E.what()); }

// Folds only A to Z, so the result does not depend on the locale; other letters must match
// exactly. Texts of different length differ at once, which also keeps the index valid for both.
bool AsciiSameText(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char16_t a = A[i], b = B[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

// With no further backslash find gives npos and substr takes the whole rest. For a folder named X,
// the paths "X", "\X" and "\X\a.jpg" all compare X, while "\a\X" compares only a and fails.
bool PathIsRecoveredFiles(std::u16string_view Path) {
  while (!Path.empty() && Path.front() == u'\\') Path.remove_prefix(1);
  const size_t end = Path.find(u'\\');
  return AsciiSameText(Path.substr(0, end), kRecoveredFilesName);
}

// One of the three signs is enough. The null test on Companion matters: without it an entry with
// no reader recorded would match a storage that has no companion.
bool IsRecoveredFilesRecord(const TNTFS_FIND_DATA& F, const FileSystem* Companion) {
  return (F.dwFileAttributes & faPowerSearch) != 0 || F.MFT_Reference == -2 ||
         (Companion != nullptr && F.FileSystem == Companion);
}

// ---------------------------------------------------------------------------------------------
// Creation and the bus managers

TDeviceManager::TDeviceManager(TExternalProgress ProgressProc, TBlockRoots Roots)
    : fProgressProc(std::move(ProgressProc)) {
  auto disks = std::make_unique<THddManager>(std::move(Roots));
  disks->EnableFloppySupport = GlobalEnableFloppySupport;
  SetBusManager(kSlotDisks, std::move(disks));
  SetBusManager(kSlotCD, std::make_unique<TCDManager>());
  // The array managers are handed pointers to managers already in their slots, so the order must
  // stay disks, arrays, dynamic volumes; an earlier call would pass them nullptr.
  SetBusManager(kSlotRaid, std::make_unique<TRaidManager>(BusManager(kSlotDisks)));
  SetBusManager(kSlotLdm, std::make_unique<TLdmManager>(BusManager(kSlotDisks), BusManager(kSlotRaid)));
  LogText(u"DISK_RECOVERY_PROGRESS_TIME: 300");
}

TDeviceManager::~TDeviceManager() {
  // Arrays read their members: they go before the disks.
  for (auto it = fDm.rbegin(); it != fDm.rend(); ++it) it->reset();
  ClearVerifiedMountPoints();
}

// A null Manager empties the slot. With a Slot outside 0 to 9 nothing changes, and the manager
// passed in is destroyed on return because it is owned by the parameter.
void TDeviceManager::SetBusManager(int32_t Slot, std::unique_ptr<TBusManager> Manager) {
  if (Slot < 0 || Slot >= kSlots) return;
  if (Manager) {
    // These callbacks hold a bare pointer to this object, which is sound as long as the manager
    // lives in fDm and is freed with it.
    Manager->fProgressProc = ProgressRelay();
    Manager->SetOnShowUserMessages([this](const std::u16string& Text) { return OnShowUserMessages(Text); });
    // A partition raises this for its parent disk once that disk was unmounted.
    if (Slot == kSlotDisks) Manager->dm_UnmountStorage = [this](TStorage* Storage) { UnMountImage(Storage); };
  }
  // The arrays read the disks (and the dynamic volumes the arrays too): they let go of the
  // devices of a manager that is replaced while its devices still live, then follow the new one.
  auto* raid = dynamic_cast<TRaidManager*>(fDm[kSlotRaid].get());
  auto* ldm = dynamic_cast<TLdmManager*>(fDm[kSlotLdm].get());
  // Either pointer is null while its slot is empty, as it is when the constructor puts in the
  // disks, and that step is then skipped.
  if (Slot == kSlotDisks) {
    if (ldm) ldm->SetHddManager(Manager.get());
    if (raid) raid->SetHddManager(Manager.get());
  }
  if (Slot == kSlotRaid && ldm) ldm->SetRaidManager(Manager.get());
  // The assignment destroys the previous manager, so it has to come after the arrays have been
  // switched to the new one.
  fDm[static_cast<size_t>(Slot)] = std::move(Manager);
}

TBusManager* TDeviceManager::BusManager(int32_t Slot) const {
  return Slot >= 0 && Slot < kSlots ? fDm[static_cast<size_t>(Slot)].get() : nullptr;
}

void TDeviceManager::RefreshWithProgress() {
  // The exchange sets the flag and reads its old value in one step, so of two callers arriving
  // together only one starts a refresh and the other returns at once.
  if (fRefreshingWithProgress.exchange(true)) return;
  RunDeviceEnumeration(GetLngString(850), false, [this] { Refresh(); });
  fRefreshingWithProgress = false;
}

void TDeviceManager::Refresh() {
  // Disks first: the RAID manager reads the disks, the LDM manager disks and arrays.
  for (auto& slot : fDm)
    if (slot) slot->Refresh();
  // Readers of storages the refresh freed went with them.
  std::lock_guard<std::recursive_mutex> lock(csFiles);
  // Drops the serial of a reader that no listed storage holds any more. The reader is compared by
  // address and not followed, since the refresh may have freed it; handles made under a dropped
  // serial then fail in Live.
  for (auto it = fAttachments.begin(); it != fAttachments.end();) {
    const FileSystem* reader = it->first;
    const bool attached = AnyStorage([reader](TStorage* Listed) { return Listed->StorageFileSystem() == reader; });
    it = attached ? std::next(it) : fAttachments.erase(it);
  }
}

int32_t TDeviceManager::GetCountOfDevices() {
  int32_t n = 0;
  for (auto& slot : fDm)
    if (slot) n += slot->GetCount();
  return n;
}

TDevice* TDeviceManager::GetDevice(int32_t I) {
  if (I < 0) return nullptr;
  for (auto& slot : fDm) {
    if (!slot) continue;
    const int32_t n = slot->GetCount();
    if (I < n) return slot->GetDevice(I);
    I -= n;
  }
  return nullptr;
}

// Test sees a device before that device's volumes, and null entries are skipped, so Test may
// follow its argument without a check. The search works on the lists as they are now, which is why
// a stale address can be looked up with it.
bool TDeviceManager::AnyStorage(const std::function<bool(TStorage*)>& Test) {
  for (auto& slot : fDm) {
    if (!slot) continue;
    const int32_t n = slot->GetCount();
    for (int32_t i = 0; i < n; ++i) {
      TDevice* device = slot->GetDevice(i);
      if (device == nullptr) continue;
      if (Test(device)) return true;
      const int32_t volumes = device->GetVolumesCount();
      for (int32_t v = 0; v < volumes; ++v)
        if (TVolume* volume = device->GetVolume(v); volume != nullptr && Test(volume)) return true;
    }
  }
  return false;
}

bool TDeviceManager::IsValidStorage(const TStorage* s) {
  return s != nullptr && AnyStorage([s](TStorage* Listed) { return Listed == s; });
}

// The list check comes first because s is followed right after it. A null fs asks only about the
// storage.
bool TDeviceManager::IsValidFileSystem(const TStorage* s, const FileSystem* fs) {
  if (!IsValidStorage(s)) return false;
  if (fs == nullptr) return true;
  FileSystem* attached = s->StorageFileSystem();
  return attached != nullptr && (fs == attached || fs == attached->VFS.get());
}

bool TDeviceManager::StorageInUse(const TStorage* s) {
  if (!IsValidStorage(s)) return false;
  if (s->UnmountWithRefresh) return false;
  // Unmounting a disk marks the disk itself, so a partition with a clear flag of its own still
  // counts as out of use when its parent is marked.
  if (const auto* partition = dynamic_cast<const TPartition*>(s))
    if (partition->ParentHDD() != nullptr && partition->ParentHDD()->UnmountWithRefresh) return false;
  return true;
}

// A reader the storage holds but that has no entry in fAttachments is not returned, since no
// handle could be checked against it.
FileSystem* TDeviceManager::AttachedReader(const TStorage* s) {
  if (!StorageInUse(s)) return nullptr;
  FileSystem* reader = s->StorageFileSystem();
  return reader != nullptr && fAttachments.count(reader) != 0 ? reader : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reader attachment

bool TDeviceManager::InitializateStorageFileSystem(TStorage* storage, bool FullReOpen, TReaderClass RC) {
  return AttachFileSystem(storage, FullReOpen, RC);
}

// rfAuto and rfNone both leave rc null, and the recorded kind then decides in AttachFileSystem.
// For the other two families a storage that is not FAT gets the NTFS class, apart from the CD/DVD
// exception below.
bool TDeviceManager::InitializateStorageFileSystemEx(TStorage* storage, bool FullReOpen, TReaderFamily Family) {
  TReaderClass rc = nullptr;
  if (storage != nullptr) {
    const bool fat = IsFatFileSystem(storage->FileSystem);
    if (Family == rfUnerase)
      rc = fat ? ReaderClass<TFAT_Unerase> : ReaderClass<TNTFS_Grivlet>;
    else if (Family == rfLiveTree)
      rc = fat ? ReaderClass<TFAT_Reader> : ReaderClass<TNTFS_Reader>;
    // A CD/DVD drive keeps the reader its kind calls for.
    if (Family == rfUnerase && storage->FileSystem == fsCDFS) rc = nullptr;
  }
  return InitializateStorageFileSystem(storage, FullReOpen, rc);
}

// Must run before the reader is freed, as the key is the address the storage still holds. From
// then on handles made under that reader are dead.
void TDeviceManager::NoteDetached(TStorage* storage) {
  if (FileSystem* reader = storage->StorageFileSystem()) fAttachments.erase(reader);
}

// Frees the old reader if asked, opens the storage, picks a reader class, mounts it, adds the
// companion and records the attachment last, so that a failure on the way leaves no entry in
// fAttachments.
bool TDeviceManager::AttachFileSystem(TStorage* storage, bool FullReOpen, TReaderClass RC) {
  if (storage == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(csFiles);
  if (storage->StorageFileSystem() != nullptr) {
    // Without FullReOpen the reader in place is kept and RC is not looked at, even if it names
    // another class.
    if (!FullReOpen) return true;
    NoteDetached(storage);
    // The reader gives back the open it was attached with as it goes; closing the storage as
    // well would take an open from whoever else holds it (a sibling partition's reader).
    storage->FreeStorageFileSystem();
  }
  storage->Flush();
  bool result = false;
  bool opened = false;
  if (storage->StorageSource != ssNetwork) {
    opened = storage->Open(true, false, false);
    if (!opened) {
      LogText(u"Can't open storage: " + storage->Name(false));
      return false;
    }
    // From here true means only that the storage could be opened. The two early exits below that
    // return result pass it on with no reader attached, and a network storage, which is not opened
    // here, gives false there.
    result = true;
  }
  // Every way out without a reader gives back the open made above.
  auto closeUnattached = [&] {
    if (opened) storage->Close(false);
  };

  // A damaged array is worth a warning; the attachment goes on either way.
  if (storage->StorageSource == ssRaid || storage->StorageSource == ssLdm) {
    // The state belongs to the whole array, so for a partition the parent device is asked instead.
    TStorage* array = storage;
    if (auto* part = dynamic_cast<TPartition*>(storage); part != nullptr && part->ParentHDD() != nullptr)
      array = part->ParentHDD();
    if (auto* raid = dynamic_cast<TRaidDevice*>(array)) {
      const TRaidState state = raid->RaidState();
      if (state == rsFailed || state == rsRecover)
        ShowAppMessageBox(raid->Name(false) + GetLngString(state == rsFailed ? 848 : 849), GetLngString(300),
                          MB_OK | MB_ICONWARNING);
    }
  }

  auto* partition = dynamic_cast<TPartition*>(storage);
  if (partition != nullptr && storage->FileSystem == fsBitLocker) {
    // Yes opens the help page and ends without a reader. Any other answer goes on, and without an
    // RC the kind fsBitLocker gets the FAT unerase reader below.
    const int32_t answer = ShowAppMessageBox(GetLngString(861), GetLngString(299), MB_YESNO | MB_ICONQUESTION);
    if (answer == IDYES) {
      WindowHooks().OpenUrl(ReadSettingStr(skBitLockerWww, kBitLockerPageDefault));
      closeUnattached();
      return result;
    }
  }
  if (!storage->fProgressProc) storage->fProgressProc = ProgressRelay();

  TReaderClass rc = RC;
  if (rc == nullptr) {
    const TFileSystem kind = storage->FileSystem;
    if (IsFatFileSystem(kind) || kind == fsBitLocker) {
      rc = ReaderClass<TFAT_Unerase>;
    } else if (kind == fsNTFS) {
      rc = ReaderClass<TNTFS_Grivlet>;
    } else if (kind == fsCDFS) {
      // WholeDiscReader casts without a check, so a storage of this kind that is not a drive must
      // leave here; the open is given back first.
      if (dynamic_cast<TCDDrive*>(storage) == nullptr) {
        closeUnattached();
        return result;
      }
      rc = WholeDiscReader;
    } else {
      rc = ReaderClass<TUnknowFS>;
    }
  }

  std::unique_ptr<FileSystem> reader;
  try {
    reader = rc(storage);
    if (!reader) {
      closeUnattached();
      return false;
    }
    // A reader that could not mount its volume must not answer for it: the null reader takes
    // its place, so the volume is still carved.
    if (!reader->InitVolume()) {
      LogText(u"Volume can't be mounted, raw sectors only: " + storage->Name(false));
      auto raw = std::make_unique<TUnknowFS>(storage);
      // The open the attachment holds passes to the new reader: the old one gives one back.
      storage->Open(true, false, false);
      // The assignment destroys the reader that failed to mount, and with it goes one open. The
      // extra Open therefore has to stand before this line, so that the storage does not close in
      // between.
      reader = std::move(raw);
      reader->InitVolume();
    }
    reader->SetVolumeParams(0, ProgressRelay());
    // Live-tree readers and network storages get no companion. FindFirst and FindFirstEx then find
    // VFS empty and route every path to the attached reader, even one that begins with the
    // recovered-files name.
    const bool liveTree = dynamic_cast<TNTFS_Reader*>(reader.get()) != nullptr ||
                          dynamic_cast<TFAT_Reader*>(reader.get()) != nullptr;
    if (storage->StorageSource != ssNetwork && !liveTree) reader->VFS = std::make_unique<TVFS>(reader.get());
    reader->EnableUnerase();
    if (UpdateFolderSizes) reader->UpdateFolderSize(true, true);
  } catch (const std::exception& e) {
    LogText(u"Reader set-up failed on " + storage->Name(false) + u": " + What(e));
    // The open must be given back exactly once. A reader that exists does it as it goes; if rc
    // itself threw there is none, and the storage is closed here.
    if (reader) {
      reader.reset();  // gives back the attachment's open; the companion goes with it
    } else {
      closeUnattached();
    }
    return false;
  }
  // The address is taken now because reader is empty after the move into the storage.
  FileSystem* attached = reader.get();
  storage->SetStorageFileSystem(std::move(reader));
  // A new reader may get the address of a freed one, so the address alone proves nothing. If the
  // first had serial 1 and the second gets 2, a handle that recorded 1 is refused although the
  // addresses agree.
  fAttachments[attached] = fNextAttachment++;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Images

TStorage* TDeviceManager::ConnectImage(const std::u16string& ImFileName, int32_t BusManager) {
  std::u16string name = ImFileName;
  int32_t slot = BusManager == -1 ? kSlotDisks : BusManager;
  // The prefix wins over BusManager: "@@a.img" with BusManager 0 becomes "a.img" on slot 4. A slot
  // that is empty or out of range gives nullptr below.
  if (name.size() >= 2 && name[0] == u'@' && name[1] == u'@') {
    name.erase(0, 2);
    slot = kSlotExternal;
  }
  TBusManager* bm = this->BusManager(slot);
  if (bm == nullptr) return nullptr;
  TStorage* storage = nullptr;
  try {
    storage = bm->ConnectImage(name);
  } catch (const std::exception& e) {
    LogText(u"ConnectImage: " + What(e));
    return nullptr;
  }
  if (storage == nullptr) return nullptr;
  // The mark is added to the flags already set. For a device it also goes to the volumes listed at
  // this moment, so a volume can be recognised as connected without asking its device.
  storage->UserFlags |= kUserConnectedStorage;
  if (auto* device = dynamic_cast<TDevice*>(storage)) {
    const int32_t volumes = device->GetVolumesCount();
    for (int32_t v = 0; v < volumes; ++v)
      if (TVolume* volume = device->GetVolume(v)) volume->UserFlags |= kUserConnectedStorage;
  }
  return storage;
}

// No slot is singled out as the owner: every manager is asked, and one that throws does not stop
// the rest. Storage is used again after the loop, so a manager's UnMountStorage must leave the
// object alive.
bool TDeviceManager::UnMountImage(TStorage* Storage) {
  if (Storage == nullptr) return false;
  try {
    for (auto& slot : fDm) {
      if (!slot) continue;
      try {
        slot->UnMountStorage(Storage);
      } catch (const std::exception&) {
        // The next bus manager is asked all the same.
      }
    }
    Storage->UnmountStorage(Storage);
  } catch (const std::exception& e) {
    LogText(u"UnMountImage: " + What(e));
    return false;
  }
  return true;
}

bool TDeviceManager::CreateImage(TStorage* Source, int64_t FirstSector, int64_t TotalSectors,
                                 const std::string& DestFileName) {
  if (Source == nullptr) return false;
  try {
    // A storage that never had a reader attached may have no callback yet. With the relay its
    // reports reach LastProgress, which Stop waits on; a callback already set is kept.
    if (!Source->fProgressProc) Source->fProgressProc = ProgressRelay();
    return Source->CreateImage(DestFileName, FirstSector, TotalSectors);
  } catch (const std::exception&) {
    LogText(u"Function not supported");
    return false;
  }
}

std::u16string TDeviceManager::VolumeName(TStorage* Storage, bool ShortName) {
  return Storage == nullptr ? u"\\" : Storage->Name(ShortName);
}

std::u16string TDeviceManager::VolumeSizeAsStr(TStorage* Storage) {
  if (Storage == nullptr || Storage->Size_in_bytes() == 0) return u"(empty)";
  return SizeToStr(Storage->Size_in_bytes());
}

// ---------------------------------------------------------------------------------------------
// Handles

THandle TDeviceManager::Issue(const THandleRecord& Record) {
  // ResetFileEx and ResetFile_ADS already hold this lock when they call, which works because the
  // mutex is recursive.
  std::lock_guard<std::recursive_mutex> lock(csFiles);
  // Numbers only go up and are not given out again, so a handle kept after its close finds no
  // record instead of someone else's file.
  const THandle h = fNextHandle++;
  fHandles.emplace(h, Record);
  return h;
}

// Find separates the two kinds: a listing handle passed to BlockRead gives nullptr, as does a file
// handle passed to FindNext. The pointer returned leads into fHandles; adding records does not
// move it, but erasing this one ends it.
const TDeviceManager::THandleRecord* TDeviceManager::Live(THandle H, bool Find) {
  if (IsNoHandle(H)) return nullptr;
  auto it = fHandles.find(H);
  if (it == fHandles.end() || it->second.Find != Find) return nullptr;
  const THandleRecord& r = it->second;
  // Addresses are compared before anything is followed: the storage may be gone.
  if (!StorageInUse(r.Storage)) return nullptr;
  FileSystem* attached = r.Storage->StorageFileSystem();
  if (attached != r.Attached) return nullptr;
  auto serial = fAttachments.find(attached);
  if (serial == fAttachments.end() || serial->second != r.Attachment) return nullptr;
  // Again a comparison of addresses only: the recorded reader must be the attached one or its
  // present companion before a caller may follow it.
  if (r.Reader != attached && r.Reader != attached->VFS.get()) return nullptr;
  return &r;
}

size_t TDeviceManager::OpenHandles() const {
  std::lock_guard<std::recursive_mutex> lock(csFiles);
  return fHandles.size();
}

// The faPowerSearch flag decides before the recorded reader does, and gives nullptr if there is no
// companion. An entry with no reader recorded counts as the attached reader's.
FileSystem* TDeviceManager::EntryReader(const TNTFS_FIND_DATA& F) {
  FileSystem* attached = AttachedReader(F.Storage);
  if (attached == nullptr) return nullptr;
  FileSystem* companion = attached->VFS.get();
  if ((F.dwFileAttributes & faPowerSearch) != 0) return companion;
  if (F.FileSystem == nullptr || F.FileSystem == attached) return attached;
  if (companion != nullptr && F.FileSystem == companion) return companion;
  return nullptr;  // an entry of a reader that was replaced since
}

// ---------------------------------------------------------------------------------------------
// Folder listings

bool TDeviceManager::AllowPowerSearch(TStorage* storage, FileSystem* Companion) {
  // Nobody is asked when no callback is set or the companion is already scanned, since no new scan
  // needs permission then.
  if (!fBeforePowerSearchExcute || Companion->Scanned) return true;
  TPowerSearchParams params;
  params.ScanFreeSpaceOnly = ScanFreeSpaceOnly;
  // The callback may change params, so they go to the companion only after it agreed. A refusal
  // leaves the caller with kNoHandle, and the listing does not start.
  if (!fBeforePowerSearchExcute(storage, params)) return false;
  if (auto* vfs = dynamic_cast<TVFS*>(Companion)) vfs->SetPowerSearchParams(params);
  return true;
}

// Turns a reader's listing handle into one of the manager's. FindData gets its storage and reader
// even when the listing is empty or failed, but a record is made only for a real handle.
THandle TDeviceManager::ListThrough(TStorage* Storage, FileSystem* Attached, FileSystem* Reader, THandle ReaderHandle,
                                    TNTFS_FIND_DATA& FindData) {
  FindData.Storage = Storage;
  FindData.FileSystem = Reader;
  if (IsNoHandle(ReaderHandle)) return kNoHandle;
  THandleRecord r;
  r.Reader = Reader;
  r.Attached = Attached;
  r.Storage = Storage;
  r.ReaderHandle = ReaderHandle;
  // Attached came from AttachedReader, which requires an entry in the table, so this reads an
  // existing serial and does not insert a zero.
  r.Attachment = fAttachments[Attached];
  r.Find = true;
  return Issue(r);
}

THandle TDeviceManager::FindFirst(TStorage* Storage, std::u16string_view Path, TNTFS_FIND_DATA& FindData) {
  FileSystem* reader = AttachedReader(Storage);
  if (reader == nullptr) return kNoHandle;
  try {
    auto* companion = dynamic_cast<TVFS*>(reader->VFS.get());
    if (Storage->StorageSource != ssNetwork && companion != nullptr) {
      // FindNext reads this flag to decide whether to offer the recovered-files folder among the
      // entries, so it is set for the root path and cleared for other paths.
      companion->Recovered_Folder = Path == u"\\";
      // Only the first component names the companion's folder: a folder of that name deeper in
      // the volume is the volume's own.
      if (PathIsRecoveredFiles(Path)) {
        TNTFS_FIND_DATA folder;
        THandle h = kNoHandle;
        // The order matters: permission for a scan is asked only once the folder was found. If
        // either step fails, h stays kNoHandle.
        if (companion->FileNameToInode(Path, folder, nullptr, false) && AllowPowerSearch(Storage, companion))
          h = companion->FindFirstEx(folder, FindData, nullptr);
        return ListThrough(Storage, reader, companion, h, FindData);
      }
    }
    // The reader's FindFirst runs as an argument, so it has filled FindData before ListThrough
    // writes the storage and reader into it.
    return ListThrough(Storage, reader, reader, reader->FindFirst(Path, FindData), FindData);
  } catch (const std::exception& e) {
    LogEvent(lcCDFS, 29, static_cast<int32_t>(GetLastError()), erCritical, u"TUnerase.FindFirst " + What(e));
    return kNoHandle;
  }
}

THandle TDeviceManager::FindFirstEx(TStorage* Storage, const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData,
                                    const std::u16string* CurrentPath) {
  FileSystem* reader = AttachedReader(Storage);
  if (reader == nullptr) return kNoHandle;
  try {
    const TNTFS_FIND_DATA folder = Inode;  // Inode may be FindData itself
    FileSystem* companion = reader->VFS.get();
    // Here the record decides and not a path, so a folder inside the companion's tree goes back to
    // the companion that listed it.
    if (Storage->StorageSource != ssNetwork && companion != nullptr && IsRecoveredFilesRecord(folder, companion)) {
      THandle h = kNoHandle;
      if (AllowPowerSearch(Storage, companion)) h = companion->FindFirstEx(folder, FindData, CurrentPath);
      return ListThrough(Storage, reader, companion, h, FindData);
    }
    return ListThrough(Storage, reader, reader, reader->FindFirstEx(folder, FindData, CurrentPath), FindData);
  } catch (const std::exception& e) {
    LogEvent(lcCDFS, 29, static_cast<int32_t>(GetLastError()), erCritical, u"TUnerase.FindFirstEx " + What(e));
    return kNoHandle;
  }
}

bool TDeviceManager::FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) {
  const THandleRecord* r = Live(Hdl, true);
  if (r == nullptr) return false;
  try {
    FileSystem* reader = r->Reader;
    if (auto* companion = dynamic_cast<TVFS*>(reader->VFS.get());
        companion != nullptr && PowerSearchEnabled && companion->Recovered_Folder) {
      // True means this call delivers the folder as its entry, with the companion as its reader so
      // that opening it leads there. On false the reader's next entry overwrites both fields
      // below.
      const bool inserted = companion->InsertRecoveredFilesFolder(FindData);
      FindData.Storage = r->Storage;
      FindData.FileSystem = companion;
      if (inserted) return true;
    }
    if (!reader->FindNext(r->ReaderHandle, FindData)) return false;
    FindData.Storage = reader->Storage != nullptr ? reader->Storage : CurrentStorage;
    FindData.FileSystem = reader;
    return true;
  } catch (const std::exception& e) {
    LogEvent(lcCDFS, 29, static_cast<int32_t>(GetLastError()), erCritical, u"TUnerase.FindNext " + What(e));
    return false;
  }
}

int32_t TDeviceManager::FindClose(THandle Hdl) {
  if (IsNoHandle(Hdl)) return 0;
  int32_t result = 0;
  const THandleRecord* r = Live(Hdl, true);
  try {
    // A listing whose reader is gone was freed with it; only the record is left to drop.
    if (r != nullptr) result = r->Reader->FindClose(r->ReaderHandle);
  } catch (const std::exception& e) {
    LogEvent(lcCDFS, 29, 0, erCritical, u"TUnerase.FindClose " + What(e));
  }
  std::lock_guard<std::recursive_mutex> lock(csFiles);
  auto it = fHandles.find(Hdl);
  // The record goes even if the reader is gone or threw, or it would stay in the table for good.
  // The test on Find keeps a file handle passed here by mistake open.
  if (it != fHandles.end() && it->second.Find) fHandles.erase(it);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Files

THandle TDeviceManager::ResetFileEx(const TNTFS_FIND_DATA& F, int32_t Params) {
  std::lock_guard<std::recursive_mutex> lock(csFiles);
  try {
    // Works on a copy because a link's record may be replaced by a fresh one, while the caller's
    // stays as it was.
    TNTFS_FIND_DATA copy = F;
    FileSystem* reader = EntryReader(copy);
    if (reader == nullptr) return kNoHandle;
    // A link is resolved again: the record listed may point at what it pointed to then.
    if ((copy.dwFileAttributes & faLink) != 0 && copy.FileSystem == reader) {
      TNTFS_FIND_DATA fresh;
      // The fresh record takes over only if the name still resolves; otherwise the listed one is
      // opened. Its storage is set by hand because the handle record below is filled from copy.
      if (reader->FileNameToFindData(FindDataName(copy), fresh)) {
        fresh.Storage = copy.Storage;
        copy = fresh;
      }
    }
    if (reader->FS() == fsNTFS && Params != kNtfsKeepParams) Params = kNtfsDataStream;
    const THandle h = reader->ResetFileEx(copy, Params);
    if (IsNoHandle(h)) return kNoHandle;
    // Find keeps its default false, and that marks a file handle: BlockRead, Seek, Eof,
    // GetFileSize and CloseFile ask Live for this kind.
    THandleRecord r;
    r.Reader = reader;
    r.Attached = copy.Storage->StorageFileSystem();
    r.Storage = copy.Storage;
    r.ReaderHandle = h;
    r.Attachment = fAttachments[r.Attached];
    return Issue(r);
  } catch (const std::exception& e) {
    LogText(u"ResetFileEx: " + What(e));
    return kNoHandle;
  }
}

THandle TDeviceManager::ResetFile_ADS(const TNTFS_FIND_DATA& F, int32_t ADSType, const std::u16string& ADSName,
                                      int32_t InternalIndex) {
  std::lock_guard<std::recursive_mutex> lock(csFiles);
  try {
    FileSystem* reader = EntryReader(F);
    // Named streams are asked for only from an NTFS reader; for another kind the call ends before
    // the reader sees it.
    if (reader == nullptr || reader->FS() != fsNTFS) return kNoHandle;
    const THandle h = reader->ResetFileADS(F, ADSType, ADSName, InternalIndex);
    if (IsNoHandle(h)) return kNoHandle;
    THandleRecord r;
    r.Reader = reader;
    r.Attached = F.Storage->StorageFileSystem();
    r.Storage = F.Storage;
    r.ReaderHandle = h;
    r.Attachment = fAttachments[r.Attached];
    return Issue(r);
  } catch (const std::exception& e) {
    LogText(u"ResetFile_ADS: " + What(e));
    return kNoHandle;
  }
}

int64_t TDeviceManager::BlockRead(THandle hdl, void* buff, uint32_t buffSize) {
  // The lock is held through the read, so file calls from several threads run one after the other
  // and CloseFile cannot erase the record while r is in use.
  std::lock_guard<std::recursive_mutex> lock(csFiles);
  const THandleRecord* r = Live(hdl, false);
  // A dead handle and a reader that throws both answer 0, which looks to the caller like a read
  // that gave no bytes.
  if (r == nullptr) return 0;
  try {
    return r->Reader->BlockRead(r->ReaderHandle, buff, buffSize);
  } catch (const std::exception& e) {
    LogText(u"BlockRead: " + What(e));
    return 0;
  }
}

int64_t TDeviceManager::Seek(THandle hdl, int64_t Offset, uint16_t Origin) {
  std::lock_guard<std::recursive_mutex> lock(csFiles);
  const THandleRecord* r = Live(hdl, false);
  return r == nullptr ? 0 : r->Reader->Seek(r->ReaderHandle, Offset, Origin);
}

bool TDeviceManager::Eof(THandle hdl) {
  std::lock_guard<std::recursive_mutex> lock(csFiles);
  const THandleRecord* r = Live(hdl, false);
  // A dead handle counts as being at the end, so a loop that reads until Eof stops when the
  // storage is unmounted under it.
  return r == nullptr || r->Reader->Eof(r->ReaderHandle);
}

int64_t TDeviceManager::GetFileSize(THandle hdl) {
  std::lock_guard<std::recursive_mutex> lock(csFiles);
  const THandleRecord* r = Live(hdl, false);
  // A negative answer from the reader becomes 0, so -1 is seen as an empty file and not as a huge
  // size once made unsigned.
  return r == nullptr ? 0 : std::max<int64_t>(r->Reader->GetFileSize(r->ReaderHandle), 0);
}

FileSystem* TDeviceManager::GetFileDiskId(THandle hdl) {
  std::lock_guard<std::recursive_mutex> lock(csFiles);
  const THandleRecord* r = Live(hdl, false);
  // For a file opened from a signature-search entry this is the companion, not the reader attached
  // to the storage.
  return r == nullptr ? nullptr : r->Reader;
}

bool TDeviceManager::CloseFile(THandle hdl) {
  if (IsNoHandle(hdl)) return false;
  std::lock_guard<std::recursive_mutex> lock(csFiles);
  bool result = false;
  try {
    if (const THandleRecord* r = Live(hdl, false)) {
      THandle h = r->ReaderHandle;
      result = r->Reader->CloseFile(h);
    }
  } catch (const std::exception&) {
    result = false;
  }
  // The record goes in every case; a reader that went took its open files with it.
  auto it = fHandles.find(hdl);
  // Only a file record is erased here; a listing handle passed by mistake gives false and stays
  // open for FindClose.
  if (it != fHandles.end() && !it->second.Find) fHandles.erase(it);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Entry services

bool TDeviceManager::ADS_Is_Supported(const TNTFS_FIND_DATA& F) {
  FileSystem* reader = EntryReader(F);
  return reader != nullptr && reader->ADS_Is_Supported();
}

bool TDeviceManager::Get_ADS_List(const TNTFS_FIND_DATA& F, TUSER_ADS_List& ADS) {
  FileSystem* reader = EntryReader(F);
  return reader != nullptr && reader->Get_ADS_List(F, ADS);
}

void* TDeviceManager::GetUserData(const TNTFS_FIND_DATA& F) {
  // Dot entries and the entry with reference -2 get nullptr before a reader is looked up, whatever
  // was stored.
  if (IsDotEntry(F) || F.MFT_Reference == -2) return nullptr;
  FileSystem* reader = EntryReader(F);
  return reader != nullptr ? reader->GetUserData(F) : nullptr;
}

void TDeviceManager::SetUserData(const TNTFS_FIND_DATA& F, void* CustomData) {
  if (IsDotEntry(F)) return;
  if (FileSystem* reader = EntryReader(F)) reader->SetUserData(F, CustomData);
}

std::u16string TDeviceManager::GetFilePath(const TNTFS_FIND_DATA& F) {
  FileSystem* reader = EntryReader(F);
  if (reader == nullptr) return {};
  std::u16string path = reader->GetFullPath(F);
  // A folder's path ends in a backslash, so "\a\b" becomes "\a\b\" and a file name can be appended
  // directly. An entry whose reader is gone has already returned an empty path.
  if ((F.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) path += u'\\';
  return path;
}

// ---------------------------------------------------------------------------------------------
// Progress

bool TDeviceManager::OnShowUserMessages(const std::u16string& Text) {
  // The text of the enumeration's waiting window; nothing when none runs.
  WindowHooks().SetWaitingText(Text);
  return true;
}

bool TDeviceManager::RelayProgress(int32_t Percent, const char16_t* Text) {
  // The value is stored before the stop test, so the final -1 of an operation reaches Stop even
  // though its reports are now answered with false.
  LastProgress = Percent;
  if (fStopped) return false;
  // Without a callback nobody asked to stop.
  if (!fProgressProc) return true;
  return fProgressProc(Percent, Text);
}

TExternalProgress TDeviceManager::ProgressRelay() {
  // Each relay holds a bare pointer to this object, so whoever keeps a copy must not call it after
  // the device manager is destroyed.
  return [this](int32_t Percent, const char16_t* Text) { return RelayProgress(Percent, Text); };
}

void TDeviceManager::Stop() {
  LogTextNum(u"dm.stoping ... ", LastProgress);
  // The flag has to be up before the wait: the operation learns of the stop from the answer to its
  // next progress report.
  fStopped = true;
  const uint64_t start = GetTickCount64();
  // -1 stands for no operation running and is also the starting value, so an idle manager leaves
  // the loop at once. If the last report was 40 and no other follows, the wait ends after 5000 ms
  // and the time-out is logged. Messages are handled meanwhile, so the window does not freeze.
  while (LastProgress != -1 && GetTickCount64() - start < 5000) {
    std::this_thread::yield();
    ProcessMessages();
  }
  LogText(LastProgress == -1 ? u"dm.stop stopped successfully" : u"dm.stop failed. TimeOut");
  LogTextNum(u"end dm.stop ", LastProgress);
}
