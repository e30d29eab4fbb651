// What the recovery engine asks of the window layer: message boxes, opening a web page and
// letting the window handle its pending events during long work. The window layer installs its
// implementation at start; until then (and in tests that install none) the null implementation
// shows nothing and answers every question with its safe choice (No, Cancel, OK).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Message-box flags and answers, as the window layer understands them.
constexpr uint32_t MB_OK = 0x00;
constexpr uint32_t MB_OKCANCEL = 0x01;
constexpr uint32_t MB_YESNO = 0x04;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_BUTTONS_MASK = 0x0F;
constexpr int32_t IDOK = 1;
constexpr int32_t IDCANCEL = 2;
constexpr int32_t IDYES = 6;
constexpr int32_t IDNO = 7;

// Answers of the save-error question.
constexpr int32_t kRecoverErrorRetry = 0;
constexpr int32_t kRecoverErrorSkip = 1;
constexpr int32_t kRecoverErrorCancel = 2;

class TWindowHooks {
 public:
  virtual ~TWindowHooks() = default;
  // A modal box owned by the active window; answers the button pressed.
  virtual int32_t ShowAppMessageBox(std::u16string_view Text, std::u16string_view Caption, uint32_t Flags);
  // Opens Url in the user's browser.
  virtual void OpenUrl(std::u16string_view Url) { (void)Url; }
  // Lets the window handle its pending events.
  virtual void ProcessMessages() {}
  // The save-error question for one file: kRecoverErrorRetry, -Skip or -Cancel. With WithFolder
  // the user may pick another folder, which comes back in Folder.
  virtual int32_t ShowRecoverErrorDialog(std::u16string_view Message, std::u16string& Folder, bool WithFolder) {
    (void)Message;
    (void)Folder;
    (void)WithFolder;
    return kRecoverErrorCancel;
  }
  // The notice that whole disks cannot be read; the program goes on afterwards.
  virtual void ShowAdminNotice() {}
};

// The answer of the null implementation: the choice that changes nothing.
int32_t SafeMessageBoxAnswer(uint32_t Flags);

// Installs Hooks (not owned; must outlive its use); nullptr goes back to the null implementation.
void SetWindowHooks(TWindowHooks* Hooks);
TWindowHooks& WindowHooks();

inline int32_t ShowAppMessageBox(std::u16string_view Text, std::u16string_view Caption, uint32_t Flags) {
  return WindowHooks().ShowAppMessageBox(Text, Caption, Flags);
}
inline void ProcessMessages() { WindowHooks().ProcessMessages(); }
