/*
 * Asks for a disk image path, mounts it through a callback and remembers the paths that worked in
 * the settings. The constructor builds the widgets and ends with FormCreate, which fills the combo
 * box from the stored list. Browsing only puts a path into the edit field and mounting reads that
 * field, so typed, listed and browsed paths all pass the same checks. The dialog is accepted only
 * after a successful mount, which is what MountImageWithDialog waits for before it refreshes the
 * driver's disks.
 */
#include "ui/mount_image_dialog.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "core/base/settings.h"
#include "core/engine/wizard_driver.h"
#include "core/platform/codepage.h"
#include "core/platform/host_paths.h"
#include "core/platform/window_hooks.h"
#include "ui/form_helpers.h"

// The page is a local file named after the number: context 2 opens help/2.html under the program's
// folder. The name is joined without a separator, so ExecutableFolder has to end in one. When the
// page does not exist, nothing happens.
void OpenHelpContext(int Context) {
  const QString page = Q(Utf8ToWide(ExecutableFolder())) + "help/" + QString::number(Context) + ".html";
  if (QFileInfo(page).isFile()) QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

TfmConnectImage::TfmConnectImage(QWidget* Owner, TConnect Connect) : QDialog(Owner), fConnect(std::move(Connect)) {
  setObjectName("fmConnectImage");
  setWindowTitle("Mount disk image");
  setProperty("HelpContext", 2);
  lbIntro = PlainLabel("Please select the image file to mount:", this);
  lbIntro->setObjectName("lbIntro");
  cbImageName = new QComboBox(this);
  cbImageName->setObjectName("cbImageName");
  cbImageName->setEditable(true);
  cbImageName->setMaxVisibleItems(32);
  // Keeps Enter from adding typed text to the list; btConnectClick inserts a path itself, once it
  // has been mounted.
  cbImageName->setInsertPolicy(QComboBox::NoInsert);
  cbImageName->setMinimumWidth(360);
  // Both the combo box and its inner edit field are filtered, so Enter and F1 are caught whichever
  // of them receives the key.
  cbImageName->installEventFilter(this);
  cbImageName->lineEdit()->installEventFilter(this);
  btnBrowse = new QPushButton("Browse ...", this);
  btnBrowse->setObjectName("btnBrowse");
  btConnect = new QPushButton("Mount", this);
  btConnect->setObjectName("btConnect");
  btConnect->setDefault(true);
  btCancel = new QPushButton("Cancel", this);
  btCancel->setObjectName("btCancel");
  btHelp = new QPushButton("Help", this);
  btHelp->setObjectName("btHelp");
  connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
  connect(btConnect, &QPushButton::clicked, this, [this] { btConnectClick(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btHelp, &QPushButton::clicked, this, [this] { btHelpClick(); });

  auto* v = new QVBoxLayout(this);
  v->addWidget(lbIntro);
  auto* row = new QHBoxLayout;
  row->addWidget(cbImageName, 1);
  row->addWidget(btnBrowse);
  v->addLayout(row);
  v->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btConnect);
  buttons->addWidget(btCancel);
  buttons->addWidget(btHelp);
  v->addLayout(buttons);
  FormCreate();
}

// Reads the keys from "0" upwards and skips empty ones, so gaps in the settings close up in the
// list.
void TfmConnectImage::FormCreate() {
  for (int i = 0; i < kKnowImagesCount; ++i) {
    const std::u16string path = ReadSettingStr(kKnowImagesSection, Utf8ToWide(std::to_string(i)), u"");
    if (!path.empty()) cbImageName->addItem(Q(path));
  }
  // Qt selects the first item added to an empty combo box; clearing index and text makes the
  // dialog start blank.
  cbImageName->setCurrentIndex(-1);
  cbImageName->setEditText(QString());
}

void TfmConnectImage::btnBrowseClick() {
  QFileDialog dialog(this, windowTitle(), QString(), "Disk Image (*.dsk *.img);;All Files (*)");
  dialog.setObjectName("OpenDialog");
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // Cancelling leaves the edit field as it was, which is how btConnectClick learns that nothing
  // was picked.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  cbImageName->setEditText(QFileInfo(dialog.selectedFiles().first()).absoluteFilePath());
  btConnect->setFocus();
}

// With an empty field, Mount first opens the file picker and goes on with what was picked; if that
// is cancelled too, the dialog simply stays open. A failed mount also keeps it open, so another
// path can be tried.
void TfmConnectImage::btConnectClick() {
  if (cbImageName->currentText().isEmpty()) {
    btnBrowseClick();
    if (cbImageName->currentText().isEmpty()) return;
  }
  const QString text = cbImageName->currentText();
  // A path that cannot be mounted is said so and stays out of the recent list.
  const QFileInfo file(text);
  // Existence is tested first, so the callback is not called for a missing path.
  const bool mounted = fConnect ? (file.exists() && fConnect(W(text))) : file.exists();
  if (!mounted) {
    ShowAppMessageBox(u"The disk image \"" + W(text) + u"\" could not be mounted.", W(windowTitle()),
                      MB_OK | MB_ICONWARNING);
    return;
  }
  bool known = false;
  for (int i = 0; i < cbImageName->count() && !known; ++i) known = cbImageName->itemText(i) == text;
  if (!known) cbImageName->insertItem(0, text);
  cbImageName->setEditText(text);
  // With 20 stored paths and a new one inserted at the top the list holds 21; the limit writes the
  // first 20, and the last drops out of the settings.
  const int n = std::min(cbImageName->count(), kKnowImagesCount);
  for (int i = 0; i < n; ++i)
    WriteSettingStr(kKnowImagesSection, Utf8ToWide(std::to_string(i)), W(cbImageName->itemText(i)));
  accept();
}

void TfmConnectImage::btHelpClick() { OpenHelpContext(property("HelpContext").toInt()); }

// Returning true consumes the key, so the combo box and the dialog's default button do not act on
// the same Enter again.
bool TfmConnectImage::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(Event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      btConnect->click();
      return true;
    }
    if (key->key() == Qt::Key_F1) {
      btHelpClick();
      return true;
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

// A null result from ConnectImage becomes false and leaves the dialog open. The lambda may hold
// Driver by reference because the dialog is local and modal.
bool MountImageWithDialog(QWidget* Owner, TWizardDriver& Driver) {
  TfmConnectImage dialog(Owner, [&Driver](const std::u16string& File) { return Driver.ConnectImage(File) != nullptr; });
  if (dialog.exec() != QDialog::Accepted) return false;
  Driver.EnumDisks();
  return true;
}
