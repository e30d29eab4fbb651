#include "core/platform/shell.h"

#include <atomic>

namespace {
TShellHooks gNullHooks;
std::atomic<TShellHooks*> gHooks{nullptr};
}  // namespace

void SetShellHooks(TShellHooks* Hooks) { gHooks = Hooks; }

TShellHooks& ShellHooks() {
  TShellHooks* h = gHooks.load();
  return h ? *h : gNullHooks;
}
