/*
 * Turns the message-box flags of core code into Qt boxes and the pressed button back into an ID
 * code, and hands the other requests to Qt's desktop services and the program's own dialogs. A
 * TQtWindowHooks object registers itself for both hook interfaces when built and unregisters when
 * destroyed. The main window is held by a QPointer, which turns null when the window is destroyed,
 * so the object can outlive it.
 */
#include "ui/qt_window_hooks.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>
#include <QUrl>
#include <memory>

#include "ui/drive_list.h"
#include "ui/driver_dialogs.h"
#include "ui/form_helpers.h"
#include "ui/wait_window.h"

namespace {

struct TButtonAnswer {
  QMessageBox::StandardButton Button;
  int32_t Answer;
};

// AnswerOf searches this table; a button newly offered by MakeAppMessageBox needs a row here, or
// pressing it would answer IDCANCEL.
const TButtonAnswer kAnswers[] = {
    {QMessageBox::Ok, IDOK},         {QMessageBox::Cancel, IDCANCEL}, {QMessageBox::Abort, IDABORT},
    {QMessageBox::Retry, IDRETRY},   {QMessageBox::Ignore, IDIGNORE}, {QMessageBox::Yes, IDYES},
    {QMessageBox::No, IDNO},
};

// False as well while no application object exists.
bool OnGuiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

}  // namespace

// Icon and button set are separate bit fields of Flags, so each is masked out by itself: MB_YESNO
// | MB_ICONWARNING gives Yes and No beside the warning icon. The box is returned without being
// shown.
QMessageBox* MakeAppMessageBox(QWidget* Parent, std::u16string_view Text, std::u16string_view Caption,
                               uint32_t Flags) {
  auto* box = new QMessageBox(Parent);
  // Without this, Qt could take a text with angle brackets for rich text and swallow parts of it.
  box->setTextFormat(Qt::PlainText);
  box->setText(Q(Text));
  box->setWindowTitle(Q(Caption));
  switch (Flags & MB_ICONMASK) {
    case MB_ICONERROR:
      box->setIcon(QMessageBox::Critical);
      break;
    case MB_ICONQUESTION:
      box->setIcon(QMessageBox::Question);
      break;
    case MB_ICONWARNING:
      box->setIcon(QMessageBox::Warning);
      break;
    case MB_ICONINFORMATION:
      box->setIcon(QMessageBox::Information);
      break;
    default:
      break;
  }
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton escape = QMessageBox::NoButton;
  switch (Flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
      buttons = QMessageBox::Ok | QMessageBox::Cancel;
      escape = QMessageBox::Cancel;
      break;
    case MB_ABORTRETRYIGNORE:
      buttons = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
      break;
    case MB_YESNOCANCEL:
      buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      escape = QMessageBox::Cancel;
      break;
    case MB_YESNO:
      buttons = QMessageBox::Yes | QMessageBox::No;
      escape = QMessageBox::No;
      break;
    case MB_RETRYCANCEL:
      buttons = QMessageBox::Retry | QMessageBox::Cancel;
      escape = QMessageBox::Cancel;
      break;
    default:
      buttons = QMessageBox::Ok;
      escape = QMessageBox::Ok;
      break;
  }
  box->setStandardButtons(buttons);
  // Closing a Yes/No box thus answers IDNO. Abort/Retry/Ignore names no escape button and leaves
  // the choice to Qt.
  if (escape != QMessageBox::NoButton) box->setEscapeButton(escape);
  return box;
}

// A box with no clicked button matches no row and counts as cancelled.
int32_t AnswerOf(QMessageBox* Box) {
  const auto pressed = Box->standardButton(Box->clickedButton());
  for (const auto& a : kAnswers)
    if (a.Button == pressed) return a.Answer;
  return IDCANCEL;
}

TQtWindowHooks::TQtWindowHooks() {
  SetWindowHooks(this);
  SetShellHooks(this);
}

TQtWindowHooks::~TQtWindowHooks() {
  SetWindowHooks(nullptr);
  SetShellHooks(nullptr);
}

int32_t TQtWindowHooks::ShowAppMessageBox(std::u16string_view Text, std::u16string_view Caption, uint32_t Flags) {
  if (!OnGuiThread()) {
    // A box asked for by a worker (the enumeration's thread) is shown by the window's thread.
    int32_t answer = SafeMessageBoxAnswer(Flags);
    const std::u16string text(Text), caption(Caption);
    // The call blocks until the box is closed, so the lambda can use these locals by reference.
    // Inside it the thread test succeeds and the box is built below. The window's thread must be
    // processing events, or the worker keeps waiting.
    QMetaObject::invokeMethod(
        qApp, [&] { answer = ShowAppMessageBox(text, caption, Flags); }, Qt::BlockingQueuedConnection);
    return answer;
  }
  // The active window may be a dialog over the main window; owning the box by it keeps the box in
  // front.
  QWidget* owner = QApplication::activeWindow();
  if (!owner) owner = fMain;
  std::unique_ptr<QMessageBox> box(MakeAppMessageBox(owner, Text, Caption, Flags));
  box->exec();
  return AnswerOf(box.get());
}

// The caption comes first here but second in ShowAppMessageBox.
void TQtWindowHooks::MessageBox(std::u16string_view Caption, std::u16string_view Text) {
  ShowAppMessageBox(Text, Caption, MB_OK);
}

void TQtWindowHooks::ProcessMessages() {
  if (OnGuiThread()) QCoreApplication::processEvents();
}

bool TQtWindowHooks::OpenUrl(std::u16string_view Url) {
  const QUrl url(Q(Url));
  // Only web pages: a text from settings or a disk never starts a program.
  if (url.scheme() != "http" && url.scheme() != "https") return false;
  return QDesktopServices::openUrl(url);
}

bool TQtWindowHooks::OpenFolder(std::u16string_view HostPath) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(HostPath)));
}

// The leading :: picks the free function; without it the method would call itself endlessly.
// BrowseForFolder below needs it for the same reason.
int32_t TQtWindowHooks::ShowRecoverErrorDialog(std::u16string_view Message, std::u16string& Folder,
                                               bool WithFolder) {
  return ::ShowRecoverErrorDialog(std::u16string(Message), Folder, WithFolder);
}

bool TQtWindowHooks::BrowseForFolder(std::u16string_view Title, std::u16string_view RootPath, uint8_t Mode,
                                     std::u16string& Path) {
  QWidget* owner = QApplication::activeWindow();
  return ::BrowseForFolder(owner ? owner : fMain.data(), Q(Title), Q(RootPath), Mode, Path);
}

void TQtWindowHooks::RunWithWaitingWindow(std::u16string_view Text, const std::function<void()>& Job) {
  TDeviceEnumWindow::Run(fMain, Q(Text), Job);
}

void TQtWindowHooks::SetWaitingText(std::u16string_view Text) { TDeviceEnumWindow::SetTextMessage(Q(Text)); }

void TQtWindowHooks::ShowAdminNotice() {
  TfmAdminPriv notice(fMain);
  notice.exec();
}

// Without a main window the caption reads as empty, and setting it does nothing.
std::u16string TQtWindowHooks::MainCaption() { return fMain ? W(fMain->windowTitle()) : std::u16string(); }

void TQtWindowHooks::SetMainCaption(std::u16string_view Caption) {
  if (fMain) fMain->setWindowTitle(Q(Caption));
}
