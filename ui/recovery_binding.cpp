/*
 * Joins the window's driver interface to the recovery core: requests are passed to fCore, and the
 * core's callbacks are translated into the driver's own. Those callbacks capture this object, so
 * the destructor clears them before the core could call into a destroyed driver.
 */
#include "ui/recovery_binding.h"

#include <QApplication>

#include "core/base/product.h"
#include "core/engine/address_book_preview.h"
#include "core/engine/block_file_stream.h"
#include "core/engine/output_folder.h"
#include "core/platform/codepage.h"
#include "core/platform/window_hooks.h"

TRecoveryWizardDriver::TRecoveryWizardDriver(TRecoveryCore& Core)
    : fCore(Core), fSource(Core.DeviceManager()) {
  // The window scans for address books.
  fCore.fSearchMask = u"*.wab;*.vcf;";
  // The change notices go out before the page request, so the lists can be refreshed before the
  // window turns the page.
  fCore.OnChangePage = [this](TPageType OldPage, TPageType NewPage) {
    if (NewPage == ptDiskList && OnDisksChanged) OnDisksChanged();
    if (NewPage == ptListOfFiles && OnFilesChanged) OnFilesChanged();
    return OnChangePage ? OnChangePage(OldPage, NewPage) : 0;
  };
  fCore.OnGetFilePreview = [this](TNTFS_FIND_DATA& F, std::shared_ptr<void>&) {
    // A handler set by the window replaces the built-in preview.
    if (OnGetFilePreview) return OnGetFilePreview(F);
    return PreviewAddressBook(F, fCore.DeviceManager(), fCore.Tags());
  };
  fCore.OnProgressChanged = [this] {
    // The core has one progress callback for both jobs; anything other than saving is reported as
    // scan progress.
    if (fCore.CurrentOperation == opSaveFiles) {
      if (OnRecoveryProgress) OnRecoveryProgress(fCore.pbRecovery, fCore.lbRecovery);
    } else if (OnScanProgress) {
      OnScanProgress(fCore.pbTotal, fCore.lbProgress);
    }
  };
}

TRecoveryWizardDriver::~TRecoveryWizardDriver() {
  fCore.OnChangePage = nullptr;
  fCore.OnGetFilePreview = nullptr;
  fCore.OnProgressChanged = nullptr;
}

void TRecoveryWizardDriver::SearchFiles(TStorage* Storage) {
  // The host devices the scan reads, so that a save onto them is questioned: the disk behind
  // the storage and every partition of it (none for an image file).
  std::vector<uint64_t> devices;
  // Follows the containers outwards: for a partition inside a disk, first the partition, then the
  // disk.
  for (TStorage* s = Storage; s != nullptr; s = s->StorageContainer)
    for (uint64_t d : HostDevicesOf(WideToUtf8(s->DriveImageFileName))) devices.push_back(d);
  SetScannedHostDevices(devices);
  fCore.SearchFiles(Storage);
}

TCancelResult TRecoveryWizardDriver::Cancel() { return fCore.Cancel(); }

void TRecoveryWizardDriver::SetCaptions() {
  QApplication::setApplicationDisplayName(QString());
  WindowHooks().SetMainCaption(GetProgramTitle());
}

// The row number only finds the list entry; the entry's Data is the key into the displayed files,
// so the two must not be interchanged. A row outside the list gives null.
TNTFS_FIND_DATA* TRecoveryWizardDriver::DisplayedFile(int32_t I) {
  if (I < 0 || I >= DisplayedCount()) return nullptr;
  return fCore.DisplayedFiles().Get(fCore.lvFiles[static_cast<size_t>(I)].Data);
}

bool TRecoveryWizardDriver::IsChecked(int32_t I) const {
  return I >= 0 && I < DisplayedCount() && fCore.lvFiles[static_cast<size_t>(I)].Checked;
}

bool TRecoveryWizardDriver::LoadFoundBook(const TNTFS_FIND_DATA& F, TWAB_Arr& Contacts) {
  Contacts = LoadAddressBook(F, fCore.DeviceManager());
  return true;
}

// A stream that was created but is not valid is dropped here, so callers need only test for null.
// They own the result.
std::unique_ptr<TStream> TRecoveryWizardDriver::OpenFoundFile(const TNTFS_FIND_DATA& F) {
  auto stream = TBlockFileStream::CreateAuto(F, fCore.DeviceManager());
  if (!stream || !stream->valid) return nullptr;
  return stream;
}
