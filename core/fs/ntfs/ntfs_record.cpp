/*
 * Puts back the words at the stride ends of records read from disk and copies header fields out of
 * them, working on the caller's buffer alone.
 */
#include "core/fs/ntfs/ntfs_record.h"

#include "core/base/bytes.h"

bool FixUp(uint8_t* Buffer, uint32_t Size) {
  if (Buffer == nullptr || Size < 8) return true;
  const uint32_t magic = LoadU32LE(Buffer);
  if (magic != kFileRecordMagic && magic != kIndxRecordMagic) return true;
  const uint32_t o = LoadU16LE(Buffer + 4);
  const uint32_t n = LoadU16LE(Buffer + 6);
  if (uint64_t(Size) < uint64_t(o) + 2ull * n) return false;
  if (n == 0) return true;
  const uint8_t* check = Buffer + o;
  bool ok = true;
  for (uint32_t i = 1; i < n; ++i) {
    // Entry 0 is the check value, so the saved words start at entry 1: with n = 3, bytes 510-511
    // and 1022-1023 are replaced.
    const uint64_t at = uint64_t(i) * kFixUpStride - 2;
    if (at + 2 > Size) return false;
    uint8_t* p = Buffer + at;
    // A mismatch is only remembered, so the later strides still get their words back.
    if (p[0] != check[0] || p[1] != check[1]) ok = false;
    p[0] = Buffer[o + 2 * i];
    p[1] = Buffer[o + 2 * i + 1];
  }
  return ok;
}

TMftRecordHeader ReadMftRecordHeader(const uint8_t* R, uint32_t Size) {
  TMftRecordHeader h;
  if (R == nullptr || Size < 48) return h;
  h.Magic = LoadU32LE(R);
  h.UsaOffset = LoadU16LE(R + 4);
  h.UsaCount = LoadU16LE(R + 6);
  h.HardLinks = LoadU16LE(R + 18);
  h.FirstAttribute = LoadU16LE(R + 20);
  h.Flags = LoadU16LE(R + 22);
  h.BytesInUse = LoadU32LE(R + 24);
  h.BytesAllocated = LoadU32LE(R + 28);
  h.BaseRecord = LoadU64LE(R + 32) & 0xFFFFFFFFFFFFull;
  return h;
}
