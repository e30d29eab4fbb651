#include "formats/wab_detector.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kSignatureA[16] = {0x9C, 0xCB, 0xCB, 0x8D, 0x13, 0x75, 0xD2, 0x11,
                                     0x91, 0x58, 0x00, 0xC0, 0x4F, 0x79, 0x56, 0xA4};
constexpr uint8_t kSignatureB[16] = {0x81, 0x32, 0x84, 0xC1, 0x85, 0x05, 0xD0, 0x11,
                                     0xB2, 0x90, 0x00, 0xAA, 0x00, 0x3C, 0xF6, 0x76};

constexpr int32_t kRecordHeaderSize = 32;
constexpr int32_t kMaxOpCount = 500;
constexpr int32_t kMaxDataLen = 30720;
constexpr int32_t kIndexGranule = 4000;

int32_t LoadI32(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

bool ReadExact(TStream& Stream, int64_t Offset, void* Buffer, int64_t Count) {
  if (Stream.Seek(Offset, soBeginning) != Offset) return false;
  return Stream.Read(Buffer, Count) == Count;
}

int64_t IndexEnd(const TWabDetectIndex& I) { return static_cast<int64_t>(I.Offset) + I.Capacity; }

// End of the record at Offset when its header looks like a real record; -1 otherwise.
int64_t RecordEnd(TStream& Stream, int64_t Offset) {
  uint8_t h[kRecordHeaderSize];
  if (!ReadExact(Stream, Offset, h, sizeof h)) return -1;
  const int64_t opCount = LoadI32(h + 12);
  const int64_t mystery4 = LoadI32(h + 16);
  const int64_t mystery5 = LoadI32(h + 20);
  const int64_t mystery6 = LoadI32(h + 24);
  const int64_t dataLen = LoadI32(h + 28);
  if (mystery4 != 32 || mystery5 != mystery6 || opCount <= 0 || opCount > kMaxOpCount ||
      mystery5 != 4 * opCount || dataLen <= 9 * opCount || dataLen >= kMaxDataLen)
    return -1;
  return Offset + kRecordHeaderSize + 4 * opCount + dataLen;
}

}  // namespace

bool WAB_SignatureMatches(const uint8_t* Buff, int64_t Size) {
  if (Buff == nullptr || Size < 16) return false;
  return std::memcmp(Buff, kSignatureA, 16) == 0 || std::memcmp(Buff, kSignatureB, 16) == 0;
}

TWabDetectHeader WAB_DecodeHeader(const uint8_t* Bytes) {
  TWabDetectHeader h;
  std::memcpy(h.Signature, Bytes, 16);
  for (int n = 0; n < 6; ++n) {
    const uint8_t* p = Bytes + 24 + 16 * n;
    h.Indexes[n] = {LoadI32(p), LoadI32(p + 4), LoadI32(p + 8), LoadI32(p + 12)};
  }
  return h;
}

int32_t WAB_IndexUnit(const TWabDetectHeader& Header) {
  return std::memcmp(Header.Signature, kSignatureB, 4) == 0 ? kWabUnitB : kWabUnitA;
}

bool WAB_IndexesEmpty(int64_t U, const TWabDetectHeader& Header) {
  const TWabDetectIndex* I = Header.Indexes;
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

int64_t WAB_TraceRecordsEnd(TStream& Stream, int64_t U, const TWabDetectIndex& D0) {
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
    const int64_t off = LoadI32(index.data() + 8 * i + 4);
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
  const TWabDetectHeader h = WAB_DecodeHeader(raw);
  const int64_t U = WAB_IndexUnit(h);
  const int64_t E = U == kWabUnitB ? 36 : 68;
  const TWabDetectIndex* I = h.Indexes;

  int64_t size = 0;
  if (WAB_IndexesEmpty(U, h)) {
    size = IndexEnd(I[5]);
    return size > 0 ? size : -1;
  }
  size = WAB_TraceRecordsEnd(Stream, U, I[0]);
  for (int n = 1; n <= 5; ++n) {
    const TWabDetectIndex& d = I[n];
    if (IndexEnd(d) > size && d.Capacity == U && d.Offset >= (n - 1) * U + 6212 && IndexEnd(I[n - 1]) == d.Offset &&
        d.Used <= d.Capacity && static_cast<int64_t>(d.Used) == E * static_cast<int64_t>(d.Count))
      size = IndexEnd(d);
  }
  if (I[5].Offset == size) size += I[5].Capacity;
  return size > 0 ? size : -1;
}
