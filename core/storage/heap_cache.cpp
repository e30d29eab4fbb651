#include "core/storage/heap_cache.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/log.h"

namespace {
// Bytes the thread reads per device call: large enough for streaming speed, small enough that a
// reader waiting at the window's end goes on soon and a bad sector costs little of the window.
constexpr uint32_t kFillPieceBytes = 4u << 20;
}  // namespace

THeapCache::THeapCache(TStorage* Storage, uint32_t BufferSizeInSect) : fStorage(Storage) {
  LogText(u"THeapCache.Create");
  iSectorSize = static_cast<uint32_t>(std::max(Storage->SectorSize(), 0));
  iSizeInSectors = std::max<int64_t>(Storage->SizeInSectors(), 0);
  fBufferSize_default = iSectorSize ? (BufferSizeInSect / iSectorSize) * iSectorSize : 0;
  fBufferSize_limit = static_cast<uint32_t>(0.2 * fBufferSize_default);
}

THeapCache::~THeapCache() { Stop(); }

void THeapCache::Start() {
  std::lock_guard<std::mutex> lock(csRead);
  if (fThread.joinable() || fThreadDone) return;
  fBufferSize = static_cast<uint32_t>(std::min<int64_t>(fBufferSize_default, iSizeInSectors));
  if (fBufferSize > 0) pBuffer = AllocateLargeMemory(static_cast<size_t>(fBufferSize) * iSectorSize);
  if (!pBuffer) {
    // Nothing to cache (or no memory for it): every read goes to the device.
    fBufferSize = 0;
    fFirstFillDone = true;
    fThreadDone = true;
    ManualUpdate = false;
    fSettled.notify_all();
    return;
  }
  fThread = std::thread(&THeapCache::Execute, this);
}

void THeapCache::Stop() {
  {
    std::lock_guard<std::mutex> lock(csRead);
    fTerminated = true;
  }
  fWake.notify_all();
  fSettled.notify_all();
  if (fThread.joinable()) fThread.join();
  std::lock_guard<std::mutex> lock(csRead);
  pBuffer.reset();
  iBufferFirstSector = -1;
  fValid = 0;
  ManualUpdate = false;
  fThreadDone = true;
  fSettled.notify_all();
}

uint32_t THeapCache::SlotOf(int64_t Sector) const {
  // Sector lies within one ring's length of the first sector, so one subtraction wraps it.
  uint64_t slot = fRingStart + static_cast<uint64_t>(Sector - iBufferFirstSector.load(std::memory_order_relaxed));
  return static_cast<uint32_t>(slot >= fBufferSize ? slot - fBufferSize : slot);
}

uint32_t THeapCache::Fill(int64_t Sector, uint32_t Slot, uint32_t Count) {
  const uint32_t piece = std::max<uint32_t>(1, kFillPieceBytes / std::max<uint32_t>(iSectorSize, 1));
  uint32_t done = 0;
  while (done < Count && !fTerminated.load(std::memory_order_relaxed)) {
    uint32_t slot = (Slot + done) % fBufferSize;
    uint32_t n = std::min({piece, Count - done, fBufferSize - slot});
    if (!fStorage->ReadBlock(Sector + done, SlotPtr(slot), static_cast<int32_t>(n))) break;
    done += n;
    // Each piece joins the window as soon as it is complete, so a waiting reader goes on at once.
    std::lock_guard<std::mutex> lock(csRead);
    fValid += n;
    fSettled.notify_all();
  }
  return done;
}

void THeapCache::Execute() {
  {
    std::lock_guard<std::mutex> lock(csRead);
    iBufferFirstSector = 0;
    fRingStart = 0;
    fValid = 0;
  }
  Fill(0, 0, fBufferSize);
  std::unique_lock<std::mutex> lk(csRead);
  fFirstFillDone = true;
  ManualUpdate = iCurrentSector > static_cast<int64_t>(fBufferSize_limit);
  fSettled.notify_all();

  for (;;) {
    fWake.wait(lk, [&] { return fTerminated.load() || ManualUpdate; });
    if (fTerminated) break;
    const int64_t cur = iCurrentSector;
    const int64_t start = iBufferFirstSector;
    const int64_t validEnd = start + fValid;
    int64_t t = 0;
    int64_t n = 0;
    if (cur > start && cur >= validEnd) {
      // Jump: nothing of the window is kept.
      iBufferFirstSector = cur;
      fRingStart = 0;
      fValid = 0;
      t = cur;
      n = std::min<int64_t>(fBufferSize, iSizeInSectors - cur);
    } else if (cur > start) {
      // Slide: drop the sectors before cur; their slots take the sectors that enter the window.
      const uint32_t keep = static_cast<uint32_t>(validEnd - cur);
      fRingStart = SlotOf(cur);
      iBufferFirstSector = cur;
      fValid = keep;
      t = validEnd;
      n = std::min<int64_t>(fBufferSize - keep, iSizeInSectors - t);
    }
    if (n > 0) {
      const uint32_t slot = (fRingStart + fValid) % fBufferSize;
      lk.unlock();
      Fill(t, slot, static_cast<uint32_t>(n));
      lk.lock();
    }
    ManualUpdate = !fTerminated && iCurrentSector - iBufferFirstSector > static_cast<int64_t>(fBufferSize_limit);
    fSettled.notify_all();
  }
  ManualUpdate = false;
  fThreadDone = true;
  fSettled.notify_all();
  lk.unlock();
  LogText(u"THeapCache stopped");
}

void THeapCache::SetCurrentSector(int64_t NewSector) {
  if (NewSector < 0) return;
  // The window only moves forward, so a stale first sector can only overstate the distance.
  const int64_t seen = iBufferFirstSector.load(std::memory_order_acquire);
  if (seen != -1 && NewSector - seen <= static_cast<int64_t>(fBufferSize_limit)) return;
  std::lock_guard<std::mutex> lock(csRead);
  const int64_t first = iBufferFirstSector;
  if (first == -1 || NewSector - first > static_cast<int64_t>(fBufferSize_limit)) {
    iCurrentSector = NewSector;
    if (!ManualUpdate) {
      ManualUpdate = true;
      fWake.notify_one();
    }
  }
}

bool THeapCache::InWindow(int64_t I, int32_t Count) const {
  const int64_t first = iBufferFirstSector;
  if (first == -1 || I < first) return false;
  const int64_t end = I - first + Count;
  // The last sector of a full window is not served, as the window has always behaved.
  return end < static_cast<int64_t>(fBufferSize) && end <= static_cast<int64_t>(fValid);
}

int32_t THeapCache::ReadBlock(int64_t I, void* pBuff, int32_t Count) {
  if (Count <= 0 || I < 0 || !pBuff) return 0;
  std::unique_lock<std::mutex> lk(csRead);
  if (!InWindow(I, Count)) {
    fSettled.wait(lk, [&] { return InWindow(I, Count) || !ManualUpdate || fThreadDone; });
    if (!InWindow(I, Count)) return 0;
  }
  const uint32_t slot = SlotOf(I);
  const uint32_t head = std::min<uint32_t>(static_cast<uint32_t>(Count), fBufferSize - slot);
  auto* dst = static_cast<uint8_t*>(pBuff);
  std::memcpy(dst, SlotPtr(slot), static_cast<size_t>(head) * iSectorSize);
  if (head < static_cast<uint32_t>(Count))
    std::memcpy(dst + static_cast<size_t>(head) * iSectorSize, SlotPtr(0), static_cast<size_t>(Count - head) * iSectorSize);
  return Count;
}

int32_t THeapCache::FindSignature(int64_t SectorNo, int32_t Start, int32_t Stop, const void* SubMem, int32_t SubSize) {
  if (!SubMem || SubSize < 1 || Start < 0) return -1;
  std::lock_guard<std::mutex> lock(csRead);
  const int64_t first = iBufferFirstSector;
  if (first == -1 || SectorNo < first || SectorNo >= first + fValid) return -1;
  const int64_t avail = (first + fValid - SectorNo) * iSectorSize;
  const int64_t stop = std::min<int64_t>(Stop, avail);
  if (stop <= 0 || stop - Start < SubSize) return -1;
  const auto* pattern = static_cast<const uint8_t*>(SubMem);
  const uint32_t slot = SlotOf(SectorNo);
  const int64_t ringBytes = static_cast<int64_t>(fBufferSize) * iSectorSize;
  const int64_t at = static_cast<int64_t>(slot) * iSectorSize;
  if (at + stop <= ringBytes) return static_cast<int32_t>(FindBytes(SlotPtr(slot), Start, stop, pattern, SubSize));
  // The range wraps around the ring: search a straight copy.
  std::vector<uint8_t> straight(static_cast<size_t>(stop));
  const size_t head = static_cast<size_t>(ringBytes - at);
  std::memcpy(straight.data(), SlotPtr(slot), head);
  std::memcpy(straight.data() + head, SlotPtr(0), straight.size() - head);
  return static_cast<int32_t>(FindBytes(straight.data(), Start, stop, pattern, SubSize));
}

void THeapCache::WaitForWindow() {
  std::unique_lock<std::mutex> lk(csRead);
  fSettled.wait(lk, [&] { return (fFirstFillDone && !ManualUpdate) || fThreadDone; });
}

int64_t THeapCache::WindowFirstSector() const {
  std::lock_guard<std::mutex> lock(csRead);
  return iBufferFirstSector;
}

uint32_t THeapCache::WindowValidSectors() const {
  std::lock_guard<std::mutex> lock(csRead);
  return fValid;
}

