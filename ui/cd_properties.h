// "Properties" of a CD/DVD drive: name, identification, SCSI address, device node and speeds,
// with Load and Eject.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <string>

class TCDDrive;

// "%dX (%d KB/Sec)": the speed in X units and X times 150.
std::u16string CDSpeedText(uint32_t X);

class TfmCDproperties : public QDialog {
  Q_OBJECT
 public:
  explicit TfmCDproperties(QWidget* Owner);

  void SetDiskInfo(TCDDrive* DiskID);
  void btnOkClick() { accept(); }
  void tbxbtnLoadClick();
  void tbxbtnEjectClick();
  void btnHelpClick();

  QTabWidget* pcProperties;
  QLabel *imgDiskIcon, *lbName;
  QLabel *lbVendor, *lbModel, *lbModelVersion, *lbDeviceAddr, *lbDeviceLetter;
  QLabel *lbMaxReadSpeed, *lbMaxWriteSpeed, *lbCurReadSpeed, *lbCurWriteSpeed;
  QPushButton *tbxbtnLoad, *tbxbtnEject, *btnOk, *btnHelp;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  TCDDrive* DiskID = nullptr;  // not owned
};
