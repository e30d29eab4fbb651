// What core code asks of the window: message boxes and questions, message pumping, opening a
// web page or a folder, the per-file save-error question, the folder picker, the waiting window
// of the device enumeration, the administrator notice and the main window's caption. The window
// layer installs its implementation at start; tests install scripted answers; without either a
// null implementation shows nothing and gives the cautious answer (OK for a plain notice, else
// Cancel or No).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Message-box flags and answers keep the numbers callers pass and test for.
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_RETRYCANCEL = 0x5;
constexpr uint32_t MB_TYPEMASK = 0xF;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_ICONMASK = 0xF0;

constexpr int32_t IDOK = 1;
constexpr int32_t IDCANCEL = 2;
constexpr int32_t IDABORT = 3;
constexpr int32_t IDRETRY = 4;
constexpr int32_t IDIGNORE = 5;
constexpr int32_t IDYES = 6;
constexpr int32_t IDNO = 7;

// Answers of the save-error question.
constexpr int32_t kRecoverErrorRetry = 0;
constexpr int32_t kRecoverErrorSkip = 1;
constexpr int32_t kRecoverErrorCancel = 2;

// The cautious answer to a box of these flags: OK for a plain notice, else Cancel or No.
int32_t SafeMessageBoxAnswer(uint32_t Flags);

class TWindowHooks {
 public:
  virtual ~TWindowHooks() = default;

  // A modal box owned by the active window; answers the button pressed (IDOK ...).
  virtual int32_t ShowAppMessageBox(std::u16string_view Text, std::u16string_view Caption, uint32_t Flags) {
    (void)Text;
    (void)Caption;
    return SafeMessageBoxAnswer(Flags);
  }
  // Lets the window handle what is waiting (repaints, Cancel, closing) and returns.
  virtual void ProcessMessages() {}
  // Opens a web page or a folder with the desktop's programs; false when nothing opened it.
  virtual bool OpenUrl(std::u16string_view Url) {
    (void)Url;
    return false;
  }
  virtual bool OpenFolder(std::u16string_view HostPath) {
    (void)HostPath;
    return false;
  }
  // The save-error question for one file: kRecoverErrorRetry, -Skip or -Cancel. With WithFolder
  // the user may pick another folder, which comes back in Folder.
  virtual int32_t ShowRecoverErrorDialog(std::u16string_view Message, std::u16string& Folder, bool WithFolder) {
    (void)Message;
    (void)Folder;
    (void)WithFolder;
    return kRecoverErrorCancel;
  }
  // The folder picker: Mode 0 without, 1 with a new-folder button. Path holds the first
  // selection on entry and the choice on exit; false (Path unchanged) when nothing was chosen.
  virtual bool BrowseForFolder(std::u16string_view Title, std::u16string_view RootPath, uint8_t Mode,
                               std::u16string& Path) {
    (void)Title;
    (void)RootPath;
    (void)Mode;
    (void)Path;
    return false;
  }
  // Runs Job (a device enumeration) while a waiting window with Text keeps moving. Job runs on
  // a thread of its own and must not call back into the window; SetWaitingText may be called
  // from it. Returns when Job has ended.
  virtual void RunWithWaitingWindow(std::u16string_view Text, const std::function<void()>& Job) {
    (void)Text;
    Job();
  }
  // The text of the waiting window while it runs; safe from any thread.
  virtual void SetWaitingText(std::u16string_view Text) { (void)Text; }
  // The notice that whole disks cannot be read; the program goes on afterwards.
  virtual void ShowAdminNotice() {}
  // The main window's caption, which carries the progress of the running operation.
  virtual std::u16string MainCaption() { return {}; }
  virtual void SetMainCaption(std::u16string_view Caption) { (void)Caption; }
};

// Installs Hooks (not owned; must outlive its use); nullptr goes back to the null implementation.
void SetWindowHooks(TWindowHooks* Hooks);
TWindowHooks& WindowHooks();

// A message box through the installed window; answers the button pressed.
int32_t ShowAppMessageBox(std::u16string_view Text, std::u16string_view Caption, uint32_t Flags);
// Messages are pumped through the installed window.
void ProcessMessages();
