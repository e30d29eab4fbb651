// The read-ahead cache: a worker thread that keeps a window of sectors ahead of a sequential
// reader (the signature scan). The window only moves forward. Sectors are held in a ring, so a
// move reads only the sectors that enter the window and never copies the kept part.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/platform/large_memory.h"
#include "core/storage/storage.h"

class THeapCache {
 public:
  // Takes its sector size and sector count from Storage; the thread is started by Start.
  explicit THeapCache(TStorage* Storage, uint32_t BufferSizeInSect = kHeapCacheSectors);
  // Ends the thread (Stop) before anything it uses goes away.
  ~THeapCache();
  THeapCache(const THeapCache&) = delete;
  THeapCache& operator=(const THeapCache&) = delete;

  void Start();
  // Tells the thread to end, waits for it and frees the window. Safe to call twice.
  void Stop();

  // Where the reader is now. A reader that goes back never moves the window.
  void SetCurrentSector(int64_t NewSector);
  // Copies Count sectors at I when they lie in the window; answers Count, or 0 for a miss.
  int32_t ReadBlock(int64_t I, void* pBuff, int32_t Count);
  // Offset of SubMem in the window's bytes from the start of SectorNo, between Start and Stop.
  int32_t FindSignature(int64_t SectorNo, int32_t Start, int32_t Stop, const void* SubMem, int32_t SubSize);

  // Waits until the first fill is done and no move is pending (or the thread has ended).
  void WaitForWindow();
  int64_t WindowFirstSector() const;
  // Sectors from the first that hold what the device returned.
  uint32_t WindowValidSectors() const;
  uint32_t SlideLimit() const { return fBufferSize_limit; }

 private:
  void Execute();
  // Reads Count sectors at Sector into the ring from slot Slot on, in pieces, stopping at the first
  // failing piece or when told to end; each piece read joins the window (the sectors follow its
  // valid end). Answers the sectors read. Reads without the lock: the slots it writes lie outside
  // the valid window.
  uint32_t Fill(int64_t Sector, uint32_t Slot, uint32_t Count);
  bool InWindow(int64_t I, int32_t Count) const;
  uint8_t* SlotPtr(uint32_t Slot) const { return pBuffer.get() + static_cast<size_t>(Slot) * iSectorSize; }
  uint32_t SlotOf(int64_t Sector) const;

  TStorage* fStorage;  // not owned
  uint32_t fBufferSize = 0;
  uint32_t fBufferSize_default = 0;
  uint32_t iSectorSize = 0;
  int64_t iSizeInSectors = 0;
  std::atomic<int64_t> iBufferFirstSector{-1};
  uint32_t fBufferSize_limit = 0;
  int64_t iCurrentSector = -1;
  bool ManualUpdate = false;
  uint32_t fValid = 0;      // sectors from iBufferFirstSector that are valid
  uint32_t fRingStart = 0;  // slot of iBufferFirstSector
  bool fFirstFillDone = false;
  bool fThreadDone = false;  // the thread has ended or never ran: nobody will move the window

  mutable std::mutex csRead;
  std::condition_variable fWake;     // the thread: a move is pending or it must end
  std::condition_variable fSettled;  // readers: a move finished
  std::atomic<bool> fTerminated{false};
  TLargeMemory pBuffer;
  std::thread fThread;
};
