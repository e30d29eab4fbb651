// The running operation's progress outside the wizard's own controls. The desktops this
// program runs on offer no task-bar progress to a toolkit window, so the progress is carried
// by the main window's caption: "42% - title", "(Paused) title", "(*) title".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum TTaskBarProgressState { tbpsNone, tbpsIndeterminate, tbpsNormal, tbpsError, tbpsPaused };

class TTaskBarProgress {
 public:
  TTaskBarProgress() = default;
  virtual ~TTaskBarProgress() = default;
  TTaskBarProgress(const TTaskBarProgress&) = delete;
  TTaskBarProgress& operator=(const TTaskBarProgress&) = delete;

  int32_t Position() const { return fPosition; }
  int32_t Max() const { return fMax; }
  TTaskBarProgressState State() const { return fState; }
  // -1 removes the progress.
  void SetPosition(int32_t Value);
  // Takes effect with the next position.
  void SetMax(int32_t Value) { fMax = Value; }
  virtual void SetState(TTaskBarProgressState Value);
  void HideProgress();
  void Pause();
  void Resume();
  virtual void ShowDancingProgress(bool ChangeXpCaption);

 protected:
  virtual void Init() = 0;
  virtual void ApplyState(TTaskBarProgressState Value) = 0;
  virtual void ApplyValue(int32_t Position, int32_t Max) = 0;

  int32_t fMax = 100;
  TTaskBarProgressState fState = tbpsNone;
  int32_t fPosition = -1;
  TTaskBarProgressState fSavedState = tbpsNone;
};

// The caption backend: the window's caption (through the window hooks) carries the progress.
class TXpTaskBarProgress : public TTaskBarProgress {
 public:
  TXpTaskBarProgress() { Init(); }
  void ShowDancingProgress(bool ChangeXpCaption) override;
  // The caption may have changed (a new title): read it again as the one without progress.
  void ReReadCaptionForXP() { Init(); }
  const std::u16string& SavedCaption() const { return fSavedCaption; }

 protected:
  void Init() override;
  void ApplyState(TTaskBarProgressState Value) override;
  void ApplyValue(int32_t Position, int32_t Max) override;

 private:
  std::u16string fSavedCaption;
  bool fChangeWindowCaption = false;
};

std::unique_ptr<TTaskBarProgress> CreateTaskBarProgress();

// The process's one progress, set by whoever binds the main window; nullptr when none.
TTaskBarProgress* TaskBarProgress();
void SetTaskBarProgress(std::unique_ptr<TTaskBarProgress> Progress);

// Runs Job (a device enumeration) under the waiting window with Text, the progress dancing
// meanwhile and removed afterwards.
void RunDeviceEnumeration(const std::u16string& Text, bool ChangeCaption, const std::function<void()>& Job);
