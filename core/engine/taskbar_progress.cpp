#include "core/engine/taskbar_progress.h"

#include "core/base/format.h"
#include "core/platform/window_hooks.h"

namespace {
std::unique_ptr<TTaskBarProgress> gProgress;
}  // namespace

void TTaskBarProgress::SetState(TTaskBarProgressState Value) {
  if (Value == fState) return;
  fState = Value;
  ApplyState(Value);
}

void TTaskBarProgress::SetPosition(int32_t Value) {
  if (Value == fPosition) return;
  fPosition = Value;
  if (Value == -1) {
    HideProgress();
    return;
  }
  if (fState == tbpsNone) fState = tbpsNormal;
  ApplyValue(Value, fMax);
}

void TTaskBarProgress::HideProgress() {
  fPosition = -1;
  SetState(tbpsNone);
}

void TTaskBarProgress::Pause() {
  fSavedState = fState;
  SetState(tbpsPaused);
}

void TTaskBarProgress::Resume() { SetState(fSavedState); }

void TTaskBarProgress::ShowDancingProgress(bool) { SetState(tbpsIndeterminate); }

void TXpTaskBarProgress::Init() { fSavedCaption = WindowHooks().MainCaption(); }

void TXpTaskBarProgress::ShowDancingProgress(bool ChangeXpCaption) {
  fChangeWindowCaption = ChangeXpCaption;
  TTaskBarProgress::ShowDancingProgress(ChangeXpCaption);
}

void TXpTaskBarProgress::ApplyState(TTaskBarProgressState Value) {
  if (fSavedCaption.empty()) return;
  switch (Value) {
    case tbpsNone:
      WindowHooks().SetMainCaption(fSavedCaption);
      break;
    case tbpsIndeterminate:
      if (fChangeWindowCaption) WindowHooks().SetMainCaption(u"(*) " + fSavedCaption);
      break;
    case tbpsNormal:
      ApplyValue(fPosition, fMax);
      break;
    case tbpsPaused:
      WindowHooks().SetMainCaption(u"(Paused) " + fSavedCaption);
      break;
    case tbpsError:
      break;
  }
}

void TXpTaskBarProgress::ApplyValue(int32_t Position, int32_t) {
  // Without a caption of its own there is nothing to put the percentage in front of.
  if (Position == -1 || fSavedCaption.empty()) return;
  WindowHooks().SetMainCaption(FormatStr(u"%d%s - %s", {Position, u"%", fSavedCaption}));
}

std::unique_ptr<TTaskBarProgress> CreateTaskBarProgress() { return std::make_unique<TXpTaskBarProgress>(); }

TTaskBarProgress* TaskBarProgress() { return gProgress.get(); }

void SetTaskBarProgress(std::unique_ptr<TTaskBarProgress> Progress) { gProgress = std::move(Progress); }

void RunDeviceEnumeration(const std::u16string& Text, bool ChangeCaption, const std::function<void()>& Job) {
  if (TTaskBarProgress* p = TaskBarProgress()) p->ShowDancingProgress(ChangeCaption);
  WindowHooks().RunWithWaitingWindow(Text, Job);
  if (TTaskBarProgress* p = TaskBarProgress()) p->HideProgress();
}
