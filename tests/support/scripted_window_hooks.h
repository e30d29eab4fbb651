// Window hooks for tests: every box, question and dialog is recorded, and answered from a
// script (first in, first out); an empty script gives the cautious answer. Installed for the
// object's lifetime.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/window_hooks.h"

struct TShownBox {
  std::u16string Text;
  std::u16string Caption;
  uint32_t Flags = 0;
};

class TScriptedWindowHooks : public TWindowHooks {
 public:
  TScriptedWindowHooks() { SetWindowHooks(this); }
  ~TScriptedWindowHooks() override { SetWindowHooks(nullptr); }
  TScriptedWindowHooks(const TScriptedWindowHooks&) = delete;
  TScriptedWindowHooks& operator=(const TScriptedWindowHooks&) = delete;

  int32_t ShowAppMessageBox(std::u16string_view Text, std::u16string_view Caption, uint32_t Flags) override;
  void ProcessMessages() override { ++Pumps; }
  bool OpenUrl(std::u16string_view Url) override;
  bool OpenFolder(std::u16string_view HostPath) override;
  int32_t ShowRecoverErrorDialog(std::u16string_view Message, std::u16string& Folder, bool WithFolder) override;
  bool BrowseForFolder(std::u16string_view Title, std::u16string_view RootPath, uint8_t Mode,
                       std::u16string& Path) override;
  void RunWithWaitingWindow(std::u16string_view Text, const std::function<void()>& Job) override;
  void SetWaitingText(std::u16string_view Text) override;
  void ShowAdminNotice() override { ++AdminNotices; }
  std::u16string MainCaption() override { return Caption; }
  void SetMainCaption(std::u16string_view Value) override { Caption = Value; }

  // Scripts.
  std::deque<int32_t> BoxAnswers;
  std::deque<int32_t> RecoverErrorAnswers;
  // A folder the error dialog's Browse picked before its answer ("" leaves the folder).
  std::deque<std::u16string> RecoverErrorFolders;
  std::deque<std::u16string> BrowseAnswers;  // "" answers Cancel

  // What was shown.
  std::vector<TShownBox> Boxes;
  std::vector<std::u16string> RecoverErrors;
  std::vector<std::u16string> Opened;
  std::vector<std::u16string> WaitingTexts;
  std::u16string Caption;
  int Pumps = 0;
  int AdminNotices = 0;

 private:
  std::mutex fLock;  // the waiting text may come from the job's thread
};
