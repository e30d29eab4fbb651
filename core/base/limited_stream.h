// A stream over another stream that stops reading once a byte budget has been used and cuts
// writes at that budget. The read that crosses the budget is delivered whole.
#pragma once

#include <cstdint>

#include "core/base/stream.h"

class TLimitedStream : public TStream {
 public:
  // Stream is not owned.
  TLimitedStream(TStream* Stream, int64_t LimitForRead) : fStream(Stream), fLimitForRead(LimitForRead) {}

  // 0 once the count has passed the limit; otherwise the inner stream's read, counted.
  int64_t Read(void* Buffer, int64_t Count) override;
  // At most the limit minus the count.
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Passed on; the count does not change.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override;

  void Reset() { fTotalBytes = 0; }
  // Copies Count bytes (all of Source from its start when 0) through a CacheSize buffer,
  // stopping at the first block written short; answers the bytes written.
  int64_t CopyFromStream(TStream& Source, int64_t Count, int32_t CacheSize);

 private:
  TStream* fStream;
  int64_t fTotalBytes = 0;
  int64_t fLimitForRead;
};
