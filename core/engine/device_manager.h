// The one door between the recovery driver and the window on one side and the storage model and
// the file-system readers on the other: every device and volume of every bus manager as one list,
// a reader (with its signature-search companion) attached to a storage, folder listings and file
// reads routed to the reader that owns them, images connected, unmounted and written, and every
// progress report of the layers below relayed to the driver.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/types.h"
#include "core/fs/filesystem.h"
#include "core/platform/block_devices.h"
#include "core/storage/storage.h"

class TDeviceEnumWindow;

// Asked before the first signature scan of a volume; may change the scan's parameters.
using TAllowPowerSearch = std::function<bool(TStorage* Storage, TPowerSearchParams& WithParams)>;

// A reader class: makes an unmounted reader over a storage.
using TReaderClass = std::unique_ptr<FileSystem> (*)(TStorage* Storage);
template <class T>
std::unique_ptr<FileSystem> ReaderClass(TStorage* Storage) {
  return std::make_unique<T>(Storage);
}

// The reader families InitializateStorageFileSystemEx chooses from.
enum TReaderFamily : uint8_t { rfAuto = 0, rfUnerase, rfLiveTree, rfNone };

class TDeviceManager {
 public:
  static constexpr int32_t kSlots = 10;
  static constexpr int32_t kSlotDisks = 0, kSlotCD = 1, kSlotRaid = 2, kSlotLdm = 3, kSlotExternal = 4;

  // Fills the disk slot (its host roots are Roots; tests give a fake tree) and the CD/DVD slot.
  explicit TDeviceManager(TExternalProgress ProgressProc, TBlockRoots Roots = {});
  ~TDeviceManager();
  TDeviceManager(const TDeviceManager&) = delete;
  TDeviceManager& operator=(const TDeviceManager&) = delete;

  // Puts Manager into Slot (the previous one is freed) and wires it as the constructor wires the
  // others. The RAID and LDM managers come in this way.
  void SetBusManager(int32_t Slot, std::unique_ptr<TBusManager> Manager);
  TBusManager* BusManager(int32_t Slot) const;

  void Refresh();
  // Refresh under the device-enumeration waiting window (text 850), the task-bar progress in its
  // moving state meanwhile; nothing while such a refresh is already running.
  void RefreshWithProgress();
  int32_t GetCountOfDevices();
  // Device I of the bus managers' lists one after the other in slot order; nullptr out of range.
  TDevice* GetDevice(int32_t I);
  // s is one of the devices or one of their volumes. Compares addresses only, so a storage
  // that a refresh freed can be asked about.
  bool IsValidStorage(const TStorage* s);
  // IsValidStorage(s) and fs is nullptr, the reader attached to s or that reader's companion.
  bool IsValidFileSystem(const TStorage* s, const FileSystem* fs);

  // Attaches a reader: RC when given, else the one the storage's recorded kind calls for.
  bool InitializateStorageFileSystem(TStorage* storage, bool FullReOpen, TReaderClass RC = nullptr);
  bool InitializateStorageFileSystemEx(TStorage* storage, bool FullReOpen, TReaderFamily Family);

  // ImFileName on bus manager BusManager (-1: the disks); a name beginning with "@@" goes to
  // slot 4. The new storage (marked as connected by the user), or nullptr.
  TStorage* ConnectImage(const std::u16string& ImFileName, int32_t BusManager = -1);
  bool UnMountImage(TStorage* Storage);
  bool CreateImage(TStorage* Source, int64_t FirstSector, int64_t TotalSectors, const std::string& DestFileName);
  std::u16string VolumeName(TStorage* Storage, bool ShortName);
  std::u16string VolumeSizeAsStr(TStorage* Storage);

  // Folder listings. Handles are the manager's own: a value it did not give out, or whose
  // storage was unmounted or freed or whose reader was replaced, answers the neutral value.
  THandle FindFirst(TStorage* Storage, std::u16string_view Path, TNTFS_FIND_DATA& FindData);
  THandle FindFirstEx(TStorage* Storage, const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData,
                      const std::u16string* CurrentPath);
  bool FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData);
  int32_t FindClose(THandle Hdl);

  // Files.
  THandle ResetFileEx(const TNTFS_FIND_DATA& F, int32_t Params);
  THandle ResetFile_ADS(const TNTFS_FIND_DATA& F, int32_t ADSType, const std::u16string& ADSName,
                        int32_t InternalIndex);
  int64_t BlockRead(THandle hdl, void* buff, uint32_t buffSize);
  int64_t Seek(THandle hdl, int64_t Offset, uint16_t Origin);
  // The name EOF is taken by the C library's macro.
  bool Eof(THandle hdl);
  int64_t GetFileSize(THandle hdl);
  FileSystem* GetFileDiskId(THandle hdl);
  bool CloseFile(THandle hdl);

  // The entry's reader's answers; nothing for an entry whose storage or reader is gone.
  bool ADS_Is_Supported(const TNTFS_FIND_DATA& F);
  bool Get_ADS_List(const TNTFS_FIND_DATA& F, TUSER_ADS_List& ADS);
  void* GetUserData(const TNTFS_FIND_DATA& F);
  void SetUserData(const TNTFS_FIND_DATA& F, void* CustomData);
  std::u16string GetFilePath(const TNTFS_FIND_DATA& F);

  bool OnShowUserMessages(const std::u16string& Text);
  // The callback every bus manager, storage and reader reports progress through.
  bool RelayProgress(int32_t Percent, const char16_t* Text);
  TExternalProgress ProgressRelay();
  // Raises the stop flag and waits (at most 5 s) for the running operation to report its end.
  void Stop();

  // Open handles the manager holds (for tests of its bookkeeping).
  size_t OpenHandles() const;

  std::atomic<int32_t> LastProgress{-1};
  TAllowPowerSearch fBeforePowerSearchExcute;
  TDeviceEnumWindow* ProgressWindow = nullptr;
  std::atomic<bool> fRefreshingWithProgress{false};
  TStorage* CurrentStorage = nullptr;

 private:
  struct THandleRecord {
    FileSystem* Reader = nullptr;    // the reader that answers (the attached one or its companion)
    FileSystem* Attached = nullptr;  // the storage's reader when the handle was made
    TStorage* Storage = nullptr;
    THandle ReaderHandle = kNoHandle;
    uint64_t Attachment = 0;
    bool Find = false;
  };

  // True at the first device or volume of any bus manager for which Test is true.
  bool AnyStorage(const std::function<bool(TStorage*)>& Test);
  bool AttachFileSystem(TStorage* storage, bool FullReOpen, TReaderClass RC);
  void NoteDetached(TStorage* storage);
  // A storage still listed and not unmounted, with the reader the manager attached to it.
  bool StorageInUse(const TStorage* s);
  FileSystem* AttachedReader(const TStorage* s);
  // The reader an entry belongs to; nullptr for an entry whose storage or reader is gone.
  FileSystem* EntryReader(const TNTFS_FIND_DATA& F);
  THandle Issue(const THandleRecord& Record);
  // The record of a live handle of the kind asked for; nullptr otherwise.
  const THandleRecord* Live(THandle H, bool Find);
  bool AllowPowerSearch(TStorage* storage, FileSystem* Companion);
  THandle ListThrough(TStorage* Storage, FileSystem* Attached, FileSystem* Reader, THandle ReaderHandle,
                      TNTFS_FIND_DATA& FindData);

  std::atomic<bool> fStopped{false};
  mutable std::recursive_mutex csFiles;
  TExternalProgress fProgressProc;
  std::array<std::unique_ptr<TBusManager>, kSlots> fDm;
  std::unordered_map<THandle, THandleRecord> fHandles;
  THandle fNextHandle = 0x40000;  // well above the no-handle values 0, -1 and 18
  std::unordered_map<const FileSystem*, uint64_t> fAttachments;
  uint64_t fNextAttachment = 1;
};

// "Recovered files" is the first component of Path (any case, leading backslash optional).
bool PathIsRecoveredFiles(std::u16string_view Path);
// An entry of the signature-search companion: the "Recovered files" folder or a file found.
bool IsRecoveredFilesRecord(const TNTFS_FIND_DATA& F, const FileSystem* Companion);
