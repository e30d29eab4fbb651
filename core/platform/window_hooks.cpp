#include "core/platform/window_hooks.h"

#include <atomic>

namespace {
TWindowHooks gNullHooks;
std::atomic<TWindowHooks*> gHooks{nullptr};
}  // namespace

int32_t SafeMessageBoxAnswer(uint32_t Flags) {
  switch (Flags & MB_TYPEMASK) {
    case MB_OK:
      return IDOK;
    case MB_YESNO:
      return IDNO;
    case MB_ABORTRETRYIGNORE:
      return IDABORT;
    default:
      return IDCANCEL;
  }
}

void SetWindowHooks(TWindowHooks* Hooks) { gHooks = Hooks; }

TWindowHooks& WindowHooks() {
  TWindowHooks* h = gHooks.load();
  return h ? *h : gNullHooks;
}

int32_t ShowAppMessageBox(std::u16string_view Text, std::u16string_view Caption, uint32_t Flags) {
  return WindowHooks().ShowAppMessageBox(Text, Caption, Flags);
}

void ProcessMessages() { WindowHooks().ProcessMessages(); }
