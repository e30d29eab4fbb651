// What the wizard window asks of the recovery driver, and what the driver tells it back. The
// window is written against this; the driver implements it (tests implement it with a script).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/base/stream.h"
#include "core/base/types.h"
#include "core/storage/storage.h"
#include "formats/contact.h"
#include "formats/summary_tags.h"

// The pages the driver asks for, in this order.
enum TPageType : int32_t {
  ptNone,
  ptWelcome,
  ptChooseRecovery,
  ptSelectLocalFiles,
  ptDiskList,
  ptRepairFiles,
  ptScanning,
  ptListOfFiles,
  ptSelectFolder,
  ptRecovering,
  ptDone,
};

enum TCurrentOperation : int32_t {
  opNone,
  opEnumDisks,
  opSearchFiles,
  opRepairFiles,
  opSaveFiles,
  opCreatingImage,
  opEnumLocalFiles,
  opScanFolder,
};

// The answer to the window's Cancel and close requests.
enum TCancelResult : int32_t { crNothing, crCanClose };

// What the disk list asks of the device manager.
class TDriveListSource {
 public:
  virtual ~TDriveListSource() = default;
  virtual int32_t DeviceCount() = 0;
  virtual TDevice* GetDevice(int32_t I) = 0;
  virtual std::u16string VolumeName(TStorage* Storage, bool Long) = 0;
  virtual std::u16string VolumeSizeAsStr(TStorage* Storage) = 0;
  virtual void LogLongName(const std::u16string& Name) { (void)Name; }
};

class TWizardDriver {
 public:
  virtual ~TWizardDriver() = default;

  // Installed by the window.
  std::function<int32_t(TPageType OldPage, TPageType NewPage)> OnChangePage;
  // The summary of one found file (contact count, first contacts); true to list the file.
  std::function<bool(TNTFS_FIND_DATA& F)> OnGetFilePreview;
  // The scan's and the save's bars and texts.
  std::function<void(int32_t Percent, const std::u16string& Text)> OnScanProgress;
  std::function<void(int32_t Percent, const std::u16string& Text)> OnRecoveryProgress;
  // The disks were enumerated again: the disk list is to be filled anew.
  std::function<void()> OnDisksChanged;
  // The displayed found files or their check marks changed.
  std::function<void()> OnFilesChanged;

  // Long operations; each pumps messages while it runs and ends with a page request.
  virtual void EnumDisks() = 0;
  virtual void SearchFiles(TStorage* Storage) = 0;
  virtual void RecoverFiles(const std::u16string& Folder, const std::u16string& GroupName) = 0;
  virtual void ScanAnotherDisk() { EnumDisks(); }
  // During an operation: asks whether to abort it (crNothing either way); else whether to
  // close the program.
  virtual TCancelResult Cancel() = 0;
  virtual TCurrentOperation CurrentOperation() const = 0;
  virtual int32_t TotalRecoveredFiles() const = 0;
  virtual void SetCaptions() = 0;
  virtual bool Quick_Scan() const = 0;
  virtual void SetQuick_Scan(bool Value) = 0;
  virtual void HideFilter() {}

  // The found files shown, in display order.
  virtual int32_t DisplayedCount() const = 0;
  virtual TNTFS_FIND_DATA* DisplayedFile(int32_t I) = 0;
  virtual bool IsChecked(int32_t I) const = 0;
  // -1 checks or unchecks every displayed file.
  virtual void ItemChecked(int32_t I, bool Checked) = 0;
  virtual TTagList& Tags() = 0;
  // A found file's bytes; nullptr when it cannot be opened.
  virtual std::unique_ptr<TStream> OpenFoundFile(const TNTFS_FIND_DATA& F) = 0;
  // The contacts of a found book when the driver reads books itself (true), so the window does
  // not read the file a second way; false leaves it to OpenFoundFile.
  virtual bool LoadFoundBook(const TNTFS_FIND_DATA& F, TWAB_Arr& Contacts) {
    (void)F;
    (void)Contacts;
    return false;
  }

  // The storages, and the disk menu's image actions.
  virtual TDriveListSource& DriveSource() = 0;
  virtual TStorage* ConnectImage(const std::u16string& FileName) = 0;
  // Writes a raw image of Storage; false when it was not written whole.
  virtual bool CreateImage(TStorage* Storage, const std::u16string& FileName) = 0;
};
