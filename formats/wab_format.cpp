#include "formats/wab_format.h"

#include <cstring>

TWAB_Header LoadWabHeader(const uint8_t* Bytes) {
  TWAB_Header h;
  std::memcpy(h.Signature.data(), Bytes, h.Signature.size());
  for (int i = 0; i < kWabIndexCount; ++i) {
    const uint8_t* p = Bytes + kWabIndexTableOffset + i * kWabIndexInfoSize;
    h.Indexes[i].Capacity = LoadLE32(p);
    h.Indexes[i].Used = LoadLE32(p + 4);
    h.Indexes[i].Offset = LoadLE32(p + 8);
    h.Indexes[i].Count = LoadLE32(p + 12);
  }
  return h;
}

TRec_Header LoadRecHeader(const uint8_t* Bytes) {
  TRec_Header r;
  r.Displayed = LoadLE32(Bytes);
  r.RecType = LoadLE32(Bytes + 4);
  r.RecId = LoadLE32(Bytes + 8);
  r.OpCount = LoadLE32(Bytes + 12);
  r.Mystery4 = LoadLE32(Bytes + 16);
  r.Mystery5 = LoadLE32(Bytes + 20);
  r.Mystery6 = LoadLE32(Bytes + 24);
  r.DataLen = LoadLE32(Bytes + 28);
  return r;
}

bool RecHeaderPlausible(const TRec_Header& h) {
  // 64-bit products: a hostile OpCount must not wrap.
  return h.Mystery4 == 32 && h.Mystery5 == h.Mystery6 && h.OpCount > 0 && h.OpCount <= kWabMaxOpCount &&
         static_cast<int64_t>(h.Mystery5) == 4 * static_cast<int64_t>(h.OpCount) &&
         static_cast<int64_t>(h.DataLen) > 9 * static_cast<int64_t>(h.OpCount);
}

bool HasWabSignature(const uint8_t* Bytes, size_t Size) {
  if (Size < 16) return false;
  return std::memcmp(Bytes, WAB_SignatureA.data(), 16) == 0 || std::memcmp(Bytes, WAB_SignatureB.data(), 16) == 0;
}
