#include "core/base/limited_stream.h"

#include <algorithm>
#include <vector>

int64_t TLimitedStream::Read(void* Buffer, int64_t Count) {
  if (!fStream || Count <= 0 || fTotalBytes > fLimitForRead) return 0;
  int64_t n = fStream->Read(Buffer, Count);
  if (n > 0) fTotalBytes += n;
  return n > 0 ? n : 0;
}

int64_t TLimitedStream::Write(const void* Buffer, int64_t Count) {
  int64_t room = fLimitForRead - fTotalBytes;
  if (!fStream || Count <= 0 || room <= 0) return 0;
  int64_t n = fStream->Write(Buffer, std::min(Count, room));
  if (n > 0) fTotalBytes += n;
  return n > 0 ? n : 0;
}

int64_t TLimitedStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return fStream ? fStream->Seek(Offset, Origin) : -1;
}

int64_t TLimitedStream::GetSize() { return fStream ? fStream->GetSize() : 0; }

int64_t TLimitedStream::CopyFromStream(TStream& Source, int64_t Count, int32_t CacheSize) {
  if (Count == 0) {
    if (Source.Seek(0, soBeginning) != 0) return 0;
    Count = Source.GetSize();
  }
  if (Count <= 0 || CacheSize <= 0) return 0;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(Count, CacheSize)));
  int64_t written = 0;
  while (Count > 0) {
    int64_t want = std::min<int64_t>(Count, static_cast<int64_t>(buffer.size()));
    int64_t got = Source.Read(buffer.data(), want);
    if (got <= 0) break;
    int64_t put = Write(buffer.data(), got);
    written += put;
    if (put < got) break;
    Count -= got;
  }
  return written;
}
