/*
 * Shows the modal question after a recovery error, the notice about missing administrator rights
 * and the progress window of long work. The error question turns the button pressed into a result
 * code and hands back the folder, which the user may have changed. The progress window stays open
 * while its caller works: the caller reports percentages to it, and a cancel reaches the caller
 * through the shared flag GlobalAbort, which each report returns inverted. ShowProgressForm and
 * CloseProgressForm belong together, because the first disables the owner window and the second
 * enables it again.
 */
#include "ui/driver_dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "core/base/lng.h"
#include "core/base/product.h"
#include "core/base/types.h"
#include "core/engine/output_folder.h"
#include "core/engine/taskbar_progress.h"
#include "core/platform/user_rights.h"
#include "core/platform/window_hooks.h"
#include "ui/form_helpers.h"
#include "ui/translate_form.h"

// The progress window shown last. A second ShowProgressForm overwrites it, and closing the older
// window then leaves the newer one registered.
TfmProgress* ProgressForm = nullptr;

// ---- path link ------------------------------------------------------------------------------

TPathLink::TPathLink(QWidget* Parent) : QLabel(Parent) {
  setTextFormat(Qt::PlainText);
  StyleAsLink(this);
  setMinimumWidth(40);
  // The width comes from the layout alone. With a text-based size hint, a long path would widen
  // the dialog, and each shortened text would ask for a new layout.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TPathLink::SetPath(const QString& Path) {
  fPath = Path;
  setToolTip(Path.toHtmlEscaped());
  Elide();
}

// Shortens from the full fPath each time, not from the text on show, so the path grows back when
// the label gets wider. The middle is cut, which keeps the start and the last folder readable.
// Path() is what callers must use, since text() may hold an ellipsis.
void TPathLink::Elide() { setText(fontMetrics().elidedText(fPath, Qt::ElideMiddle, width())); }

void TPathLink::resizeEvent(QResizeEvent* Event) {
  QLabel::resizeEvent(Event);
  Elide();
}

void TPathLink::mouseReleaseEvent(QMouseEvent* Event) {
  QLabel::mouseReleaseEvent(Event);
  emit clicked();
}

// ---- recovery error -------------------------------------------------------------------------

TfmRecoverError::TfmRecoverError(const QString& Message, const QString& Folder, bool WithFolder)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("fmRecoverError");
  setWindowTitle("Recovery Error");
  setModal(true);
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);
  lbErrorDetails = PlainLabel(Message, this);
  lbErrorDetails->setObjectName("lbErrorDetails");
  lbErrorDetails->setWordWrap(true);
  lnkPath = new TPathLink(this);
  lnkPath->setObjectName("lnkPath");
  btCancel = new QPushButton("Cancel", this);
  btCancel->setObjectName("btCancel");
  btSkip = new QPushButton("Skip", this);
  btSkip->setObjectName("btSkip");
  btRetry = new QPushButton("Retry", this);
  btRetry->setObjectName("btRetry");
  btRetry->setDefault(true);
  btBrowse = new QPushButton("Browse ...", this);
  btBrowse->setObjectName("btBrowse");

  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  auto* text = new QVBoxLayout;
  text->addWidget(lbErrorDetails);
  text->addWidget(lnkPath);
  top->addLayout(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btBrowse);
  buttons->addStretch(1);
  buttons->addWidget(btRetry);
  buttons->addWidget(btSkip);
  buttons->addWidget(btCancel);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top, 1);
  all->addLayout(buttons);
  setMinimumWidth(460);

  TranslateForm(this);
  // The message is set after the translation, which must not replace it.
  lbErrorDetails->setText(Message);
  lnkPath->SetPath(Folder);
  // The visibility of Browse also tells btRetryClick whether there is a folder to check.
  btBrowse->setVisible(WithFolder);
  lnkPath->setVisible(WithFolder);
  connect(btCancel, &QPushButton::clicked, this, [this] {
    // Closed is set before done(), so that reject() and closeEvent() no longer hold the dialog
    // open.
    Closed = true;
    done(mrCancel);
  });
  connect(btSkip, &QPushButton::clicked, this, [this] {
    Closed = true;
    done(mrSkip);
  });
  connect(btRetry, &QPushButton::clicked, this, &TfmRecoverError::btRetryClick);
  connect(btBrowse, &QPushButton::clicked, this, &TfmRecoverError::btBrowseClick);
  connect(lnkPath, &TPathLink::clicked, this, [this] { WindowHooks().OpenFolder(W(lnkPath->Path())); });
}

// Ends the dialog with mrRetry, but first has the folder validated if the dialog was opened with
// one. Without a folder, Retry succeeds at once.
void TfmRecoverError::btRetryClick() {
  Closed = true;
  // A folder that cannot be used keeps the question open.
  if (btBrowse->isVisibleTo(this) && !ValidateOutputFolder(W(lnkPath->Path()))) Closed = false;
  if (Closed) done(mrRetry);
}

void TfmRecoverError::btBrowseClick() {
  std::u16string path = W(lnkPath->Path());
  if (!WindowHooks().BrowseForFolder(GetLngString(416), u"", 1, path)) return;
  // The path is kept with a slash at its end: "/mnt/out" becomes "/mnt/out/", while "/mnt/out/"
  // stays as it is. A cancelled choice has returned above and changes neither the path nor the
  // button text.
  if (path.empty() || path.back() != u'/') path += u'/';
  lnkPath->SetPath(Q(path));
  btRetry->setText(Q(GetLngString(589)));
}

void TfmRecoverError::reject() {
  // Esc and the window manager's close are refused until a button decided.
  if (Closed) QDialog::reject();
}

void TfmRecoverError::closeEvent(QCloseEvent* Event) {
  if (Closed)
    Event->accept();
  else
    Event->ignore();
}

int ShowRecoverErrorDialog(const std::u16string& Message, std::u16string& Folder, bool WithFolder) {
  TfmRecoverError dialog(Q(Message), Q(Folder), WithFolder);
  const int result = dialog.exec();
  // Written back for every answer, so a folder picked with Browse reaches the caller even after
  // Skip or Cancel.
  Folder = W(dialog.lnkPath->Path());
  switch (result) {
    case TfmRecoverError::mrCancel:
      return kRecoverErrorCancel;
    case TfmRecoverError::mrSkip:
      return kRecoverErrorSkip;
    default:
      return kRecoverErrorRetry;
  }
}

// ---- administrator notice -------------------------------------------------------------------

TfmAdminPriv::TfmAdminPriv(QWidget* Parent) : QDialog(Parent) {
  setObjectName("fmAdminPriv");
  setWindowTitle("Access Denied ");
  auto* panel = new QWidget(this);
  panel->setAutoFillBackground(true);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, Qt::white);
  panel->setPalette(pal);
  imgMain = new QLabel(panel);
  imgMain->setObjectName("imgMain");
  imgMain->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
  lbAdminRightsRequired = PlainLabel(
      "Whole disks can be read only by the administrator (root) or by members of the group \"disk\"", panel);
  lbAdminRightsRequired->setObjectName("lbAdminRightsRequired");
  lbAdminRightsRequired->setWordWrap(true);
  QFont bold = lbAdminRightsRequired->font();
  bold.setBold(true);
  lbAdminRightsRequired->setFont(bold);
  auto* row = new QHBoxLayout(panel);
  row->addWidget(imgMain, 0, Qt::AlignTop);
  row->addWidget(lbAdminRightsRequired, 1);
  lbForNotAdminsHelp = PlainLabel(
      "If you aren't an administrator on the computer you're using, you need to contact your system "
      "administrator. Disk images and folders can still be scanned.",
      this);
  lbForNotAdminsHelp->setObjectName("lbForNotAdminsHelp");
  lbForNotAdminsHelp->setWordWrap(true);
  btnOk = new QPushButton("Close", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  auto* all = new QVBoxLayout(this);
  // No outer margins, so that the white panel reaches the window edges; the body layout below
  // brings its own.
  all->setContentsMargins(0, 0, 0, 10);
  all->addWidget(panel);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(12, 6, 12, 0);
  body->addWidget(lbForNotAdminsHelp);
  body->addWidget(btnOk, 0, Qt::AlignRight);
  all->addLayout(body);
  setFixedWidth(440);
  TranslateForm(this);
}

void CheckAdminRights(QWidget*) {
  if (!IsRunningAsAdministrator()) WindowHooks().ShowAdminNotice();
}

// ---- progress window ------------------------------------------------------------------------

TfmProgress::TfmProgress(QWidget* Owner) : QDialog(Owner, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("fmProgress");
  setFixedSize(381, 100);
  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::Box);
  frame->setGeometry(0, 0, 381, 100);
  imgMain = new QLabel(this);
  imgMain->setObjectName("imgMain");
  imgMain->setGeometry(12, 12, 32, 32);
  lbText = PlainLabel(QString(), this);
  lbText->setObjectName("lbText");
  lbText->setGeometry(56, 12, 220, 32);
  lbText->setWordWrap(true);
  btnCancel = new QPushButton(Q(GetLngString(908)), this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setGeometry(290, 14, 79, 26);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setGeometry(12, 58, 357, 24);
  ProgressBar->setRange(0, 100);
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    // The handler is assigned by ShowProgressForm after construction, so it can still be empty
    // here.
    if (fOnCancel) fOnCancel();
  });
  TranslateForm(this);
}

TfmProgress::~TfmProgress() {
  // Takes the progress off the taskbar however the window ends. TaskBarProgress() may return null.
  if (TTaskBarProgress* p = TaskBarProgress()) p->HideProgress();
}

// Refuses close requests; the window goes away when CloseProgressForm deletes it.
void TfmProgress::closeEvent(QCloseEvent* Event) { Event->ignore(); }

// Shows one step and returns false once GlobalAbort is set, which tells the caller to stop. The
// bar ignores a percentage outside 0 to 100 and keeps its last value, but the title still shows
// it.
bool TfmProgress::OnCustomProgess(const QString& Text, int Percent) {
  if (TTaskBarProgress* p = TaskBarProgress()) p->SetPosition(Percent);
  // With 42 the title reads "42% - " and then the program title.
  setWindowTitle(QString("%1% - %2").arg(Percent).arg(Q(GetProgramTitle())));
  ProgressBar->setValue(Percent);
  lbText->setText(Text);
  return !GlobalAbort;
}

// Used when the caller gives no cancel handler. It stops nothing itself: Yes sets GlobalAbort, and
// the work learns of it from its next OnCustomProgess call. The taskbar shows a pause while the
// question is open.
void DefaultCancel() {
  if (TTaskBarProgress* p = TaskBarProgress()) p->Pause();
  if (ShowAppMessageBox(GetLngString(446), GetLngString(299), MB_YESNO | MB_ICONQUESTION) == IDYES) GlobalAbort = true;
  if (TTaskBarProgress* p = TaskBarProgress()) p->Resume();
}

// Returns right after show(), without a loop of its own, so the caller goes on with its work and
// must end with CloseProgressForm. Otherwise the owner stays disabled.
TfmProgress* ShowProgressForm(QWidget* Owner, const QString& Text, const QIcon& Icon, std::function<void()> Cancel) {
  if (Owner) Owner->setEnabled(false);
  auto* w = new TfmProgress(Owner);
  // Keeps the cancel button usable whatever state the window takes from its disabled owner.
  w->setEnabled(true);
  ProgressForm = w;
  w->fOnCancel = Cancel ? std::move(Cancel) : std::function<void()>(DefaultCancel);
  w->imgMain->setPixmap(Icon.pixmap(32, 32));
  if (Owner) w->setWindowTitle(Owner->windowTitle());
  w->lbText->setText(Text);
  w->show();
  return w;
}

// Deletes the window and sets the caller's pointer to null, so a second call with the same
// variable does nothing.
void CloseProgressForm(TfmProgress*& Window) {
  if (!Window) return;
  // Must be read before the delete, as the window is the only way to its owner here.
  QWidget* owner = Window->parentWidget();
  delete Window;
  if (ProgressForm == Window) ProgressForm = nullptr;
  Window = nullptr;
  if (owner) {
    // Enabled first, since a disabled widget cannot take the focus.
    owner->setEnabled(true);
    owner->setFocus();
  }
}
