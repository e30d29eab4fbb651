#include "core/platform/tick_count.h"

#include <chrono>
#include <mutex>

namespace {
std::mutex gLock;
std::function<uint64_t()> gSource;
}  // namespace

uint64_t GetTickCount64() {
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (gSource) return gSource();
  }
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

void SetTickCountSource(std::function<uint64_t()> Source) {
  std::lock_guard<std::mutex> lock(gLock);
  gSource = std::move(Source);
}
