/*
 * Shows what a CD drive reports about itself and lets the user move its tray. The constructor only
 * lays out empty value labels; SetDiskInfo has to follow, and it queries the drive, fills the
 * labels and keeps the pointer for the Load and Eject buttons. The dialog does not own the drive,
 * which must therefore outlive it. Without a drive the two buttons do nothing.
 */
#include "ui/cd_properties.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "core/fs/cdfs/cd_drive.h"
#include "core/platform/codepage.h"
#include "ui/drive_list.h"
#include "ui/form_helpers.h"
#include "ui/mount_image_dialog.h"

std::u16string CDSpeedText(uint32_t X) {
  // X is widened to 64 bits before the multiplication, so a huge reported value cannot wrap. A
  // speed of 48 gives "48X (7200 KB/Sec)", and a drive that reported nothing gives "0X (0
  // KB/Sec)".
  return Utf8ToWide(std::to_string(X) + "X (" + std::to_string(static_cast<uint64_t>(X) * 150) + " KB/Sec)");
}

TfmCDproperties::TfmCDproperties(QWidget* Owner) : QDialog(Owner) {
  setObjectName("fmCDproperties");
  setWindowTitle("Properties");
  // Read back by btnHelpClick to choose the help topic, so it must stay convertible to an integer.
  setProperty("HelpContext", 20);
  pcProperties = new QTabWidget(this);
  // Created without a parent; addTab hands the page, and with it the widgets built on it, to the
  // tab widget.
  auto* basic = new QWidget;
  basic->setObjectName("tsBasic");
  pcProperties->addTab(basic, "Basic");

  imgDiskIcon = new QLabel(basic);
  imgDiskIcon->setObjectName("imgDiskIcon");
  imgDiskIcon->setFixedSize(48, 48);
  lbName = PlainLabel(QString(), basic);
  lbName->setObjectName("lbName");
  QFont bold = lbName->font();
  bold.setBold(true);
  lbName->setFont(bold);
  auto* bevel = new QFrame(basic);
  bevel->setObjectName("pnlBevel");
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setLineWidth(2);

  auto* grid = new QGridLayout;
  grid->setColumnMinimumWidth(0, 149);
  grid->setVerticalSpacing(6);
  int row = 0;
  // Adds one caption and value pair at the current row and moves on, so the order of the calls is
  // the order on screen. It returns the value label for SetDiskInfo to fill; the text can be
  // selected with the mouse for copying.
  auto add = [&](const char* Caption, const char* CaptionName, const char* Name) {
    auto* c = PlainLabel(Caption, basic);
    c->setObjectName(CaptionName);
    auto* v = PlainLabel(QString(), basic);
    v->setObjectName(Name);
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(c, row, 0);
    grid->addWidget(v, row, 1);
    ++row;
    return v;
  };
  lbVendor = add("Vendor Identification:", "lbVendor_Icon", "lbVendor");
  lbModel = add("Product Identification:", "lbProductIdentification_Icon", "lbModel");
  lbModelVersion = add("Product Revision Level:", "lbProductRevisionVer_Icon", "lbModelVersion");
  lbDeviceAddr = add("Location:", "lbLocation_Icon", "lbDeviceAddr");
  lbDeviceLetter = add("Device Letter:", "lbDeviceLetter_Icon", "lbDeviceLetter");
  // The five rows above took 0 to 4, so the gap is row 5 and the speeds land on 6 to 9. Without
  // the increment the first speed would share the gap's row.
  grid->setRowMinimumHeight(row++, 12);  // the gap before the speeds
  lbMaxReadSpeed = add("Maximum Read Speed:", "lbMaxReadSpeed_Icon", "lbMaxReadSpeed");
  lbMaxWriteSpeed = add("Maximum Write Speed:", "lbMaxWriteSpeed_Icon", "lbMaxWriteSpeed");
  lbCurReadSpeed = add("Current Read Speed:", "lbCurReadSpeed_Icon", "lbCurReadSpeed");
  lbCurWriteSpeed = add("Current Write Speed:", "lbCurWriteSpeed_Icon", "lbCurWriteSpeed");
  grid->setColumnStretch(1, 1);

  tbxbtnLoad = new QPushButton("Load", basic);
  tbxbtnLoad->setObjectName("tbxbtnLoad");
  tbxbtnEject = new QPushButton("Eject", basic);
  tbxbtnEject->setObjectName("tbxbtnEject");
  connect(tbxbtnLoad, &QPushButton::clicked, this, [this] { tbxbtnLoadClick(); });
  connect(tbxbtnEject, &QPushButton::clicked, this, [this] { tbxbtnEjectClick(); });

  auto* bv = new QVBoxLayout(basic);
  auto* head = new QHBoxLayout;
  head->addWidget(imgDiskIcon);
  head->addWidget(lbName, 1);
  bv->addLayout(head);
  bv->addWidget(bevel);
  bv->addLayout(grid);
  bv->addStretch();
  auto* tray = new QHBoxLayout;
  tray->addStretch();
  tray->addWidget(tbxbtnLoad);
  tray->addWidget(tbxbtnEject);
  bv->addLayout(tray);

  btnOk = new QPushButton("Ok", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnHelp = new QPushButton("Help", this);
  btnHelp->setObjectName("btnHelp");
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
  auto* v = new QVBoxLayout(this);
  v->addWidget(pcProperties, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnHelp);
  v->addLayout(buttons);
  resize(403, 430);
}

void TfmCDproperties::SetDiskInfo(TCDDrive* Drive) {
  // Stored even when null, which switches off Load and Eject; the labels then keep what they
  // showed before.
  DiskID = Drive;
  if (!Drive) return;
  lbName->setText(Q(Drive->Name(false)));
  // Has to precede DriveInfo, whose copy taken below supplies the speeds.
  Drive->GetDeviceCapabilities();  // a drive that does not answer leaves zeros
  const TCDDriveInfo info = Drive->DriveInfo();
  // Latin-1 maps each byte to one character, so odd bytes in a drive's identification cannot make
  // the conversion fail.
  lbVendor->setText(QString::fromLatin1(info.sVendorID.c_str()));
  lbModel->setText(QString::fromLatin1(info.sProductID.c_str()));
  lbModelVersion->setText(QString::fromLatin1(info.sProductRev.c_str()));
  // The host names the drive by its device node; "?" when none answers to its address.
  lbDeviceLetter->setText(Q(Drive->GetDriveLetter()));
  // Host adapter, target and unit joined by colons, such as "1:0:0".
  lbDeviceAddr->setText(QString("%1:%2:%3").arg(info.fHaID).arg(info.fTarget).arg(info.fLun));
  lbMaxReadSpeed->setText(Q(CDSpeedText(info.MaxReadSpeed)));
  lbMaxWriteSpeed->setText(Q(CDSpeedText(info.MaxWriteSpeed)));
  lbCurReadSpeed->setText(Q(CDSpeedText(info.CurReadSpeed)));
  lbCurWriteSpeed->setText(Q(CDSpeedText(info.CurWriteSpeed)));
  imgDiskIcon->setPixmap(DiskIcon(5).pixmap(48, 48));
}

void TfmCDproperties::tbxbtnLoadClick() {
  if (!DiskID) return;
  DiskID->GetDriveInfo();
  // The argument is the direction: false loads the medium, true in the handler below ejects it.
  DiskID->LoadMedium(false);
}

void TfmCDproperties::tbxbtnEjectClick() {
  if (!DiskID) return;
  DiskID->GetDriveInfo();
  DiskID->LoadMedium(true);
}

void TfmCDproperties::btnHelpClick() { OpenHelpContext(property("HelpContext").toInt()); }

void TfmCDproperties::keyPressEvent(QKeyEvent* Event) {
  // F1 does the same as the Help button and is not passed on; other keys keep the usual dialog
  // behaviour.
  if (Event->key() == Qt::Key_F1) {
    btnHelpClick();
    return;
  }
  QDialog::keyPressEvent(Event);
}
