#include "formats/wab_detector.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Value blocks up to this size are believed wherever the record lies; larger ones (a
// certificate, a long note) only when the record ends inside the largest believed file.
constexpr int32_t kMaxDataLen = 30720;
constexpr int32_t kIndexGranule = 4000;

bool ReadExact(TStream& Stream, int64_t Offset, void* Buffer, int64_t Count) {
  if (Stream.Seek(Offset, soBeginning) != Offset) return false;
  return Stream.Read(Buffer, Count) == Count;
}

int64_t IndexEnd(const TWAB_IndexInfo& I) { return static_cast<int64_t>(I.Offset) + I.Capacity; }

// End of the record at Offset when its header looks like a real record; -1 otherwise.
int64_t RecordEnd(TStream& Stream, int64_t Offset) {
  uint8_t h[kWabRecHeaderSize];
  if (!ReadExact(Stream, Offset, h, sizeof h)) return -1;
  const TRec_Header head = LoadRecHeader(h);
  if (!RecHeaderPlausible(head)) return -1;
  const int64_t end = Offset + kWabRecHeaderSize + 4 * static_cast<int64_t>(head.OpCount) + head.DataLen;
  if (head.DataLen >= kMaxDataLen && end > kWabMaxFileSize) return -1;
  return end;
}

}  // namespace

int32_t WAB_IndexUnit(const TWAB_Header& Header) {
  return std::memcmp(Header.Signature.data(), WAB_SignatureB.data(), 4) == 0 ? kWabUnitB : kWabUnitA;
}

int64_t WAB_MinFileLength(const uint8_t* Head) {
  const int64_t U = std::memcmp(Head, WAB_SignatureB.data(), 4) == 0 ? kWabUnitB : kWabUnitA;
  return 6212 + 5 * U;
}

bool WAB_IndexesEmpty(int64_t U, const TWAB_Header& Header) {
  const TWAB_IndexInfo* I = Header.Indexes;
  if (I[0].Offset != kWabRecordIndexOffset || I[0].Used != 0 || I[0].Count != 0 ||
      I[0].Capacity % kIndexGranule != 0)
    return false;
  for (int n = 1; n <= 5; ++n) {
    if (U == 0 || I[n].Capacity % U != 0 || IndexEnd(I[n - 1]) != I[n].Offset || I[n].Used != 0 ||
        I[n].Count != 0)
      return false;
  }
  return true;
}

int64_t WAB_TraceRecordsEnd(TStream& Stream, int64_t U, const TWAB_IndexInfo& D0) {
  int64_t end = -1;
  const int64_t minOffset = 5 * U + 6212;
  int64_t entries = 0;
  int64_t bytes = 0;
  if (D0.Offset == kWabRecordIndexOffset && D0.Count > 0 && D0.Count <= 15999 && D0.Used <= D0.Capacity &&
      static_cast<int64_t>(D0.Used) == 8 * static_cast<int64_t>(D0.Count) && D0.Capacity >= kIndexGranule &&
      D0.Capacity % kIndexGranule == 0) {
    entries = D0.Count;
    bytes = D0.Used;
  } else {
    bytes = D0.Capacity % kIndexGranule == 0 ? D0.Capacity : kIndexGranule;
    // A capacity from disk decides how much is read: never more than the largest real index.
    bytes = std::min<int64_t>(bytes, kWabMaxRecordIndexBytes);
    entries = bytes / 8;
  }
  if (bytes <= 0) return -1;

  std::vector<uint8_t> index(static_cast<size_t>(bytes));
  if (!ReadExact(Stream, kWabRecordIndexOffset, index.data(), bytes)) return -1;

  std::vector<int64_t> offsets;
  offsets.reserve(static_cast<size_t>(entries));
  for (int64_t i = 0; i < entries; ++i) {
    const int64_t off = LoadLE32(index.data() + kWabRecordIndexEntrySize * i + 4);
    if (off >= minOffset && off < kWabRecordOffsetLimit) offsets.push_back(off);
  }
  // In offset order the reads move forward through the data; the largest end is the same.
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  for (int64_t off : offsets) end = std::max(end, RecordEnd(Stream, off));
  return end;
}

int64_t WAB_TraceLength(TStream& Stream) {
  uint8_t raw[kWabHeaderSize];
  if (!ReadExact(Stream, 0, raw, sizeof raw)) return -1;
  const TWAB_Header h = LoadWabHeader(raw);
  const int64_t U = WAB_IndexUnit(h);
  const int64_t E = U == kWabUnitB ? 36 : 68;
  const TWAB_IndexInfo* I = h.Indexes;

  int64_t size = 0;
  if (WAB_IndexesEmpty(U, h)) {
    size = IndexEnd(I[5]);
    return size > 0 ? size : -1;
  }
  size = WAB_TraceRecordsEnd(Stream, U, I[0]);
  for (int n = 1; n <= 5; ++n) {
    const TWAB_IndexInfo& d = I[n];
    if (IndexEnd(d) > size && d.Capacity == U && d.Offset >= (n - 1) * U + 6212 && IndexEnd(I[n - 1]) == d.Offset &&
        d.Used <= d.Capacity && static_cast<int64_t>(d.Used) == E * static_cast<int64_t>(d.Count))
      size = IndexEnd(d);
  }
  if (I[5].Offset == size) size += I[5].Capacity;
  return size > 0 ? size : -1;
}
