// MFT records and index blocks on disk: the update-sequence fix-up and the record header.
#pragma once

#include <cstdint>

// Magic numbers of a FILE record and an INDX block.
constexpr uint32_t kFileRecordMagic = 0x454C4946;  // "FILE"
constexpr uint32_t kIndxRecordMagic = 0x58444E49;  // "INDX"
// The stride of the update sequence, whatever the sector size.
constexpr uint32_t kFixUpStride = 512;

// Record flags.
constexpr uint16_t kRecordInUse = 0x0001;
constexpr uint16_t kRecordIsDirectory = 0x0002;

// Applies the update sequence of a buffer that starts with "FILE" or "INDX" (others answer
// true untouched): the last two bytes of every 512-byte stride inside Size get their saved
// words back. False when the sequence does not fit, a stride lies beyond Size, or a stride did
// not end with the check value (the words are put back all the same).
bool FixUp(uint8_t* Buffer, uint32_t Size);

// The header fields of a FILE record the reader uses; all zero for a buffer under 48 bytes.
struct TMftRecordHeader {
  uint32_t Magic = 0;
  uint16_t UsaOffset = 0;
  uint16_t UsaCount = 0;
  uint16_t HardLinks = 0;
  uint16_t FirstAttribute = 0;
  uint16_t Flags = 0;
  uint32_t BytesInUse = 0;
  uint32_t BytesAllocated = 0;
  uint64_t BaseRecord = 0;  // the 48-bit record number of the base record (0: this is one)
};
TMftRecordHeader ReadMftRecordHeader(const uint8_t* Record, uint32_t Size);
