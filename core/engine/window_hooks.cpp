#include "core/engine/window_hooks.h"

#include <atomic>

namespace {
TWindowHooks gNullHooks;
std::atomic<TWindowHooks*> gHooks{nullptr};
}  // namespace

int32_t SafeMessageBoxAnswer(uint32_t Flags) {
  switch (Flags & MB_BUTTONS_MASK) {
    case MB_YESNO:
      return IDNO;
    case MB_OKCANCEL:
      return IDCANCEL;
    default:
      return IDOK;
  }
}

int32_t TWindowHooks::ShowAppMessageBox(std::u16string_view, std::u16string_view, uint32_t Flags) {
  return SafeMessageBoxAnswer(Flags);
}

void SetWindowHooks(TWindowHooks* Hooks) { gHooks = Hooks; }

TWindowHooks& WindowHooks() {
  TWindowHooks* h = gHooks.load();
  return h ? *h : gNullHooks;
}
