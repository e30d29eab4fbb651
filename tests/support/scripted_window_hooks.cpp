#include "tests/support/scripted_window_hooks.h"

namespace {
template <class T>
bool Pop(std::deque<T>& Script, T& Value) {
  if (Script.empty()) return false;
  Value = std::move(Script.front());
  Script.pop_front();
  return true;
}
}  // namespace

int32_t TScriptedWindowHooks::ShowAppMessageBox(std::u16string_view Text, std::u16string_view Caption, uint32_t Flags) {
  Boxes.push_back({std::u16string(Text), std::u16string(Caption), Flags});
  int32_t answer;
  return Pop(BoxAnswers, answer) ? answer : SafeMessageBoxAnswer(Flags);
}

bool TScriptedWindowHooks::OpenUrl(std::u16string_view Url) {
  Opened.emplace_back(Url);
  return true;
}

bool TScriptedWindowHooks::OpenFolder(std::u16string_view HostPath) {
  Opened.emplace_back(HostPath);
  return true;
}

int32_t TScriptedWindowHooks::ShowRecoverErrorDialog(std::u16string_view Message, std::u16string& Folder,
                                                     bool WithFolder) {
  RecoverErrors.emplace_back(Message);
  std::u16string picked;
  if (WithFolder && Pop(RecoverErrorFolders, picked) && !picked.empty()) Folder = picked;
  int32_t answer;
  return Pop(RecoverErrorAnswers, answer) ? answer : kRecoverErrorCancel;
}

bool TScriptedWindowHooks::BrowseForFolder(std::u16string_view, std::u16string_view, uint8_t, std::u16string& Path) {
  std::u16string picked;
  if (!Pop(BrowseAnswers, picked) || picked.empty()) return false;
  Path = picked;
  return true;
}

void TScriptedWindowHooks::RunWithWaitingWindow(std::u16string_view Text, const std::function<void()>& Job) {
  SetWaitingText(Text);
  Job();
}

void TScriptedWindowHooks::SetWaitingText(std::u16string_view Text) {
  std::lock_guard<std::mutex> hold(fLock);
  WaitingTexts.emplace_back(Text);
}
