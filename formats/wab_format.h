// On-disk structures of a Windows Address Book file, shared by the reader and the carver.
// All integers are 32-bit little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/base/bytes.h"

constexpr std::array<uint8_t, 16> WAB_SignatureA = {0x9C, 0xCB, 0xCB, 0x8D, 0x13, 0x75, 0xD2, 0x11,
                                                    0x91, 0x58, 0x00, 0xC0, 0x4F, 0x79, 0x56, 0xA4};
constexpr std::array<uint8_t, 16> WAB_SignatureB = {0x81, 0x32, 0x84, 0xC1, 0x85, 0x05, 0xD0, 0x11,
                                                    0xB2, 0x90, 0x00, 0xAA, 0x00, 0x3C, 0xF6, 0x76};

constexpr int kWabHeaderSize = 120;
constexpr int kWabIndexCount = 6;
constexpr int kWabIndexInfoSize = 16;
constexpr int kWabIndexTableOffset = 24;
constexpr int kWabRecordIndexEntrySize = 8;
constexpr int kWabRecHeaderSize = 32;
constexpr int kWabMaxOpCount = 500;

struct TWAB_IndexInfo {
  int32_t Capacity = 0;  // bytes reserved for the area
  int32_t Used = 0;      // bytes in use
  int32_t Offset = 0;    // file offset of the area
  int32_t Count = 0;     // entries in the area
};

struct TWAB_Header {
  std::array<uint8_t, 16> Signature{};
  TWAB_IndexInfo Indexes[kWabIndexCount];
};

struct TidxRecord {
  uint32_t RecId = 0;
  int32_t Offset = 0;
};

struct TRec_Header {
  int32_t Displayed = 0;
  int32_t RecType = 0;
  int32_t RecId = 0;
  int32_t OpCount = 0;
  int32_t Mystery4 = 0;
  int32_t Mystery5 = 0;
  int32_t Mystery6 = 0;
  int32_t DataLen = 0;
};

// MAPI value types that a record may hold.
enum : uint16_t {
  PT_I2 = 2,
  PT_LONG = 3,
  PT_BOOLEAN = 11,
  PT_OBJECT = 13,
  PT_STRING8 = 30,
  PT_UNICODE = 31,
  PT_SYSTIME = 64,
  PT_CLSID = 72,
  PT_BINARY = 258,
  PT_MV_LONG = 0x1003,
  PT_MV_STRING8 = 0x101E,
  PT_MV_UNICODE = 0x101F,
  PT_MV_BINARY = 0x1102,
};

// WAB fields are signed 32-bit values.
inline int32_t LoadLE32(const uint8_t* p) { return static_cast<int32_t>(LoadU32LE(p)); }

// Fields of the 120-byte header at Bytes.
TWAB_Header LoadWabHeader(const uint8_t* Bytes);
// Fields of the 32-byte record header at Bytes.
TRec_Header LoadRecHeader(const uint8_t* Bytes);
// The record-header test both the reader and the carver apply: Mystery4 = 32,
// Mystery5 = Mystery6 = 4 * OpCount, 0 < OpCount <= 500 and DataLen > 9 * OpCount.
bool RecHeaderPlausible(const TRec_Header& Head);
// True when the first 16 bytes are one of the two signatures.
bool HasWabSignature(const uint8_t* Bytes, size_t Size);
