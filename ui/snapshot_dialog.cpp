/*
 * Checks where a raw image of a storage may be written, then writes it behind a small progress
 * window. CreateRecoverySnapshot opens TfmPopup once CheckSnapshotDestination agrees, and the
 * popup's first show queues WriteSnapshot, which calls the supplied write function directly. The
 * writer's progress reports move the bar and run the event loop, which is how a Cancel click gets
 * through. The click raises fCancelled and the global GlobalAbort, the next report answers false,
 * and the popup closes when the writer returns.
 */
#include "ui/snapshot_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/base/lng.h"
#include "core/base/types.h"
#include "core/engine/output_folder.h"
#include "core/platform/codepage.h"
#include "core/platform/device.h"
#include "core/platform/host_files.h"
#include "core/platform/window_hooks.h"
#include "core/storage/partitions/partition_table.h"
#include "ui/form_helpers.h"

namespace {

// The host file or device the storage's sectors come from.
std::string SourceFileOf(TStorage* Storage) {
  // A partition is traced to its parent disk's image name, so a partition and its whole disk are
  // compared as the same host file.
  if (auto* partition = dynamic_cast<TPartition*>(Storage); partition && partition->ParentHDD())
    return WideToUtf8(partition->ParentHDD()->DriveImageFileName);
  return WideToUtf8(Storage->DriveImageFileName);
}

void Refuse(const std::u16string& Text) { ShowAppMessageBox(Text, GetLngString(300), MB_OK | MB_ICONWARNING); }

}  // namespace

TfmPopup::TfmPopup(QWidget* Owner, TWrite Write, TCancel Cancel)
    : QDialog(Owner), fWrite(std::move(Write)), fCancel(std::move(Cancel)) {
  setObjectName("fmPopup");
  setWindowTitle("Recovery Snapshot");
  lbCreatingRecSnapshot_Icon = PlainLabel("Creating Recovery Snapshot", this);
  lbCreatingRecSnapshot_Icon->setObjectName("lbCreatingRecSnapshot_Icon");
  pbProgress = new QProgressBar(this);
  pbProgress->setObjectName("pbProgress");
  pbProgress->setRange(0, 100);
  pbProgress->setValue(0);
  btCreateSnapShotCancel = new QPushButton("Cancel", this);
  btCreateSnapShotCancel->setObjectName("btCreateSnapShotCancel");
  connect(btCreateSnapShotCancel, &QPushButton::clicked, this, [this] { btCreateSnapShotCancelClick(); });
  auto* v = new QVBoxLayout(this);
  v->addWidget(lbCreatingRecSnapshot_Icon);
  v->addWidget(pbProgress);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(btCreateSnapShotCancel);
  v->addLayout(row);
  setMinimumWidth(340);
}

void TfmPopup::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // A dialog can get more than one show event, for instance after being hidden; the flag keeps the
  // image from being written again.
  if (fStarted) return;
  fStarted = true;
  // Written once the window is on screen, as the window's own queued job.
  QTimer::singleShot(0, this, [this] { WriteSnapshot(); });
}

void TfmPopup::WriteSnapshot() {
  if (!idDisk || !fWrite) {
    done(QDialog::Rejected);
    return;
  }
  // A stop flag left raised by an earlier operation would end this one at its first report.
  GlobalAbort = false;
  // The writer reports through the storage's progress: the bar moves, Cancel is heard, and a
  // raised stop flag ends the writing (the partial file is removed by the writer).
  TExternalProgress saved = idDisk->fProgressProc;
  // This handler captures the popup, which does not outlive CreateRecoverySnapshot, so the
  // storage's previous handler is put back after the write.
  idDisk->fProgressProc = [this](int32_t Percent, const char16_t*) {
    if (Percent >= 0) pbProgress->setValue(std::min(Percent, 100));
    QCoreApplication::processEvents();
    return !GlobalAbort && !fCancelled;
  };
  Written = fWrite(idDisk, FileName);
  idDisk->fProgressProc = saved;
  GlobalAbort = false;
  // Accepted means that the writer ran without a cancel, even if it failed; Written tells whether
  // the file is complete.
  done(fCancelled ? QDialog::Rejected : QDialog::Accepted);
}

// Reached from the button and from reject(), so Escape takes the same path. An answer from fCancel
// other than crCanClose leaves the writing untouched. Once the popup has been shown it is not
// closed here: WriteSnapshot still uses it and closes it after the writer returns.
void TfmPopup::btCreateSnapShotCancelClick() {
  if (fCancelled) return;
  if (!fCancel || fCancel() != crCanClose) return;
  GlobalAbort = true;
  fCancelled = true;
  if (!fStarted) done(QDialog::Rejected);
}

bool CheckSnapshotDestination(TStorage* Storage, const std::u16string& FileName) {
  if (!Storage) return false;
  const std::string dest = WideToUtf8(FileName);
  if (dest.empty()) {
    Refuse(GetLngString(27) + u" \"\"");
    return false;
  }
  THostFileInfo target;
  if (!GetHostFileInfo(dest, target, true)) {
    Refuse(GetLngString(27) + u" \"" + FileName + u"\"");
    return false;
  }
  const std::string source = SourceFileOf(Storage);
  THostFileInfo from;
  const bool haveSource = !source.empty() && GetHostFileInfo(source, from, true) && from.Exists;
  if (target.Exists) {
    // Device and inode numbers together identify a file, so the source is recognised under another
    // path or a hard link too.
    if (haveSource && target.Dev == from.Dev && target.Ino == from.Ino)
      Refuse(u"The recovery snapshot cannot be written over the disk image it is made of:\n" + FileName);
    else if (target.IsBlockDevice)
      Refuse(u"A recovery snapshot is written into a file, not onto a device:\n" + FileName);
    else
      Refuse(u"The file already exists; a recovery snapshot is always written into a new file:\n" + FileName);
    return false;
  }
  // On the volume being imaged the new file takes the very sectors that may still hold what is
  // lost: the user is asked first, as before a save onto the scanned volume.
  const std::string folder = HostFolderOf(dest);
  bool onSource = IsOnScannedStorage(Utf8ToWide(folder), Storage);
  // A second test for a source that is a block device: the device number found for the destination
  // folder is looked up among those of the source, and 0 counts as no device found.
  if (!onSource && haveSource && from.IsBlockDevice) {
    const uint64_t at = NearestFolderDevice(folder);
    const std::vector<uint64_t> devices = HostDevicesOf(source);
    onSource = at != 0 && std::find(devices.begin(), devices.end(), at) != devices.end();
  }
  if (onSource &&
      ShowAppMessageBox(GetLngString(28) + u"\r\nThis can make your lost files unrecoverable", GetLngString(300),
                        MB_OKCANCEL | MB_ICONWARNING) != IDOK)
    return false;
  return true;
}

bool CreateRecoverySnapshot(QWidget* Owner, TStorage* Storage, const std::u16string& FileName,
                            TfmPopup::TWrite Write, TfmPopup::TCancel Cancel) {
  if (!CheckSnapshotDestination(Storage, FileName)) return false;
  TfmPopup popup(Owner, std::move(Write), std::move(Cancel));
  popup.idDisk = Storage;
  popup.FileName = FileName;
  const bool finished = popup.exec() == QDialog::Accepted;
  if (finished && !popup.Written)
    Refuse(u"The recovery snapshot was not written completely.");
  return finished && popup.Written;
}

bool CreateRecoverySnapshot(QWidget* Owner, TWizardDriver& Driver, TStorage* Storage, const std::u16string& FileName) {
  // Both lambdas hold Driver by reference; exec() keeps this call open until the popup closes, so
  // the reference stays valid.
  return CreateRecoverySnapshot(
      Owner, Storage, FileName,
      [&Driver](TStorage* S, const std::u16string& File) { return Driver.CreateImage(S, File); },
      [&Driver] { return Driver.Cancel(); });
}
