// The window hooks of core code, answered by Qt: message boxes owned by the active window,
// the event loop, the desktop's browser and file manager, the driver's dialogs, the folder
// picker, the device-enumeration waiting window and the main window's caption.
#pragma once

#include <QPointer>
#include <QWidget>

#include "core/platform/shell.h"
#include "core/platform/window_hooks.h"

class TQtWindowHooks : public TWindowHooks, public TShellHooks {
 public:
  // Installs itself for core code; MainWindow may be set later.
  TQtWindowHooks();
  ~TQtWindowHooks() override;
  void SetMainWindow(QWidget* Window) { fMain = Window; }

  int32_t ShowAppMessageBox(std::u16string_view Text, std::u16string_view Caption, uint32_t Flags) override;
  void ProcessMessages() override;
  bool OpenUrl(std::u16string_view Url) override;
  bool OpenFolder(std::u16string_view HostPath) override;
  int32_t ShowRecoverErrorDialog(std::u16string_view Message, std::u16string& Folder, bool WithFolder) override;
  bool BrowseForFolder(std::u16string_view Title, std::u16string_view RootPath, uint8_t Mode,
                       std::u16string& Path) override;
  void RunWithWaitingWindow(std::u16string_view Text, const std::function<void()>& Job) override;
  void SetWaitingText(std::u16string_view Text) override;
  void ShowAdminNotice() override;
  std::u16string MainCaption() override;
  void SetMainCaption(std::u16string_view Caption) override;

  // TShellHooks: a plain notice.
  void MessageBox(std::u16string_view Caption, std::u16string_view Text) override;

 private:
  QPointer<QWidget> fMain;
};

// The message box of Flags: its buttons, icon and the answer of the button pressed. Exposed
// for the tests, which read the box before pressing.
class QMessageBox;
QMessageBox* MakeAppMessageBox(QWidget* Parent, std::u16string_view Text, std::u16string_view Caption,
                               uint32_t Flags);
int32_t AnswerOf(QMessageBox* Box);
