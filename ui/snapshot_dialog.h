// "Recovery Snapshot": the small window shown while a raw image of a storage is written, and
// the checks made before: a snapshot is always a new file, never the source itself, a device,
// or a file on the volume being imaged without the user's consent.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <string>

#include "core/engine/wizard_driver.h"

class TStorage;

class TfmPopup : public QDialog {
  Q_OBJECT
 public:
  // Write images idDisk into FileName and answers whether the file is complete; Cancel asks
  // whether the running operation may be left.
  using TWrite = std::function<bool(TStorage* Storage, const std::u16string& FileName)>;
  using TCancel = std::function<TCancelResult()>;
  TfmPopup(QWidget* Owner, TWrite Write, TCancel Cancel);

  QLabel* lbCreatingRecSnapshot_Icon;
  QProgressBar* pbProgress;
  QPushButton* btCreateSnapShotCancel;

  TStorage* idDisk = nullptr;
  std::u16string FileName;
  // Whether the image was written completely (valid once the window closed).
  bool Written = false;

  void btCreateSnapShotCancelClick();

 public slots:
  void reject() override { btCreateSnapShotCancelClick(); }

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void WriteSnapshot();
  TWrite fWrite;
  TCancel fCancel;
  bool fStarted = false;
  bool fCancelled = false;
};

// Refuses (with a message) a destination that is the source, a device or any existing file, and
// asks before a file on the volume being imaged; true when the snapshot may be written there.
bool CheckSnapshotDestination(TStorage* Storage, const std::u16string& FileName);

// Checks the destination, then writes the snapshot with the window shown; a failure is said.
// True when the image is complete.
bool CreateRecoverySnapshot(QWidget* Owner, TStorage* Storage, const std::u16string& FileName,
                            TfmPopup::TWrite Write, TfmPopup::TCancel Cancel);
// The same through the recovery driver.
bool CreateRecoverySnapshot(QWidget* Owner, TWizardDriver& Driver, TStorage* Storage, const std::u16string& FileName);
