// The scan-and-recover driver behind the wizard window: lists the disks, scans one storage for
// address books (attach, quick walk, validation, signature scan), keeps the found files and the
// display filter over them, and saves the checked ones into a folder. It runs on the caller's
// thread and lets the window handle its events through the window hooks while it works; the
// window sees the result only through the page-change callback and the lists it reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/message_log.h"
#include "core/engine/device_manager.h"
#include "core/engine/search_core.h"
// The pages, operations and Cancel answers the window knows.
#include "core/engine/wizard_driver.h"
#include "core/fs/dir_list.h"
#include "formats/summary_tags.h"

enum TFilterState : uint8_t {
  filterStateChecked,
  filterStateUnchecked,
  filterStateAfterCreate,
  filterStateBeforeDestroy,
  filterSateApplyFilter,
  filterStateResetFilter,
};

// One row of the found-files list: Data is the entry's index in the display list.
struct TFileListItem {
  int32_t Data = 0;
  bool Checked = true;
};

// One row of the disk list.
struct TDiskListItem {
  TStorage* Storage = nullptr;
  std::u16string Caption;
};

using TOnChangePage = std::function<int32_t(TPageType OldPage, TPageType NewPage)>;
using TOnGetFilePreview = std::function<bool(TNTFS_FIND_DATA& F, std::shared_ptr<void>& StoreCustomData)>;
using TOnListGetCaption =
    std::function<bool(int32_t Item, int32_t Column, TNTFS_FIND_DATA& F, std::u16string& Caption)>;
using TOnChangeFilterFrame = std::function<void(TFilterState FilterState)>;
using TOnGetCustomFileName = std::function<bool(const TNTFS_FIND_DATA& F, std::u16string& NewCustomFileName)>;

class TRecoveryCore {
 public:
  // Roots: the host tree the disk slot reads (tests give a fake one).
  explicit TRecoveryCore(TBlockRoots Roots = {});
  ~TRecoveryCore();
  TRecoveryCore(const TRecoveryCore&) = delete;
  TRecoveryCore& operator=(const TRecoveryCore&) = delete;

  // Lists every storage and whole device, then asks for the disk-list page.
  void EnumDisks();
  void ScanAnotherDisk() { EnumDisks(); }
  // The whole scan of one storage; the outcome is the page change at its end.
  void SearchFiles(TStorage* Storage);
  void ApplyDisplayFilter(const TSearchParams& Params);
  void ResetFilterParams(TSearchParams& Params) const;
  void DisplayFiles();
  bool IsFilterWorks() const { return fDirListDisplay.Count() < fDirList.Count(); }
  // The progress callback of every layer below and of the driver's own phases; false asks the
  // caller to stop.
  bool ProgressProc(int32_t Percent, const char16_t* Text);

  // Saves every checked found file into OutputFolder (a host folder); the number saved.
  int32_t RecoverFiles(const std::u16string& OutputFolder, const std::u16string& filePrefix = u"");
  // Copies F into a new file for Name inside the host folder Folder (never replacing anything:
  // "name[n].ext" when taken). 0 when saved, with the path in *SavedPath; else the Windows
  // error, and no file of this call is left behind.
  uint32_t SaveFile(const TNTFS_FIND_DATA& F, const std::string& Folder, std::u16string_view Name,
                    std::string* SavedPath = nullptr);
  int32_t TotalCheckedFiles() const;
  // Item -1 sets every item.
  void ItemChecked(int32_t Item, bool Checked);
  TCancelResult Cancel();
  // Shows the administrator notice when the whole disks cannot be read.
  void CheckAdminRights();

  // Column 0 the name, 1 the size text, unless OnEasyListViewGetCaption answers.
  std::u16string FilesListGetCaption(int32_t Item, int32_t Column);
  // SearchFiles on the storage of the disk-list row; nothing for a row outside the list.
  void DiskListDblClick(int32_t Row);
  // The first activation of the main form: handles the start-up argument (Args without the
  // program's own name). Acts once.
  void MainFormActivate(const std::vector<std::u16string>& Args);
  // Records the program's path in the registry and interprets the one argument: "-DRIVE_"
  // followed by a device path or mount folder, an existing folder, else a disk image that is
  // connected. The device or folder to scan, else empty.
  std::u16string ParseCommandLine(const std::vector<std::u16string>& Args);
  // The disk-list row of the volume Drive names (a device path or any folder on the volume); -1.
  int32_t FindVolumeRow(const std::u16string& Drive);

  // A raw image of the whole storage in FileName (a host path), with the scan's progress.
  bool CreateImage(TStorage* Storage, const std::u16string& FileName);
  // CreateImage, then the image is connected and scanned in place of the storage.
  void ScanDriveUsingSnapshot(TStorage* Storage, const std::u16string& FileName);

  bool GetQuickScan() const;
  void SetQuickScan(bool Value);

  TDeviceManager& DeviceManager() { return *fDm; }
  TDirListEx& FoundFiles() { return fDirList; }
  TDirListEx& DisplayedFiles() { return fDirListDisplay; }
  TTagList& Tags() { return TagManager; }
  TLog& ErrorLog() { return fErrorLog; }

  // Callbacks; any may be unset.
  TOnChangePage OnChangePage;
  TOnGetFilePreview OnGetFilePreview;
  TOnListGetCaption OnEasyListViewGetCaption;
  TOnChangeFilterFrame OnChangeFilterFrame;
  TOnGetCustomFileName OnGetCustomFileName;
  std::function<void()> OnAfterDiskScan;
  TCustomCompareAndRename CustomCompareAndRename;
  // Told after every change of the scan or save progress (the window repaints its bars).
  std::function<void()> OnProgressChanged;

  // What the window's controls show.
  std::vector<TDiskListItem> lvDisks;
  std::vector<TFileListItem> lvFiles;
  int32_t pbTotal = 0;
  int32_t LastPercent = 0;  // the last mapped percent (-1: the end of an operation)
  std::u16string lbProgress;
  int32_t pbRecovery = 0;
  std::u16string lbRecovery;

  TCurrentOperation CurrentOperation = opNone;
  bool Activated = false;
  std::u16string fSearchMask;
  std::u16string sFodlerWithFiles;
  std::u16string sCloseString;
  TSearchParams fSearchParams;
  TSearchParams fSavedDisplayParams;
  int32_t ProgressStart = 0;
  int32_t ProgressLength = 100;
  int32_t iFilesFound = 0;
  int32_t TotalRecoveredFiles = 0;

 private:
  bool DoScan(TStorage* Storage);
  void RunSearch(TStorage* Storage, const std::u16string& Path);
  void SearchAdd(TNTFS_FIND_DATA& F);
  void PumpIfDue();
  void ValidateFoundFiles();
  bool FileFoundFilter(TNTFS_FIND_DATA& F, std::shared_ptr<void>& StoreCustomData);
  bool PassesDisplayFilter(const TNTFS_FIND_DATA& F, const TSearchParams& Params) const;
  void ChangePage(TPageType OldPage, TPageType NewPage);
  void ProgressChanged();
  static void LogToErrorList(const std::u16string& Line, TErrorType Status);

  // The log and the device manager outlive the lists and tags, whose records point into the
  // manager's readers (members are destroyed in reverse order).
  TLog fErrorLog;
  std::string fProcRoot;
  std::unique_ptr<TDeviceManager> fDm;
  TDirListEx fDirList;
  TDirListEx fDirListDisplay;
  TTagList TagManager;
  // The custom data this driver gave carved files (only those are read back as previews).
  std::unordered_set<const void*> fCarriedPreviews;
  TSearchCore* sc = nullptr;
  uint64_t SearchTime = 0;
};

// The save-error text for a Windows error.
std::u16string RecoverErrorText(uint32_t Error);
// The longest mount point of the mount table MountInfo (a /proc/self/mountinfo) that holds
// Path; empty when the table cannot be read.
std::string LongestMountPrefix(const std::string& MountInfo, const std::string& Path);
