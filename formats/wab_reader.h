// Reads the contacts of a Windows Address Book file from a stream. Every count, offset and
// length in the file is treated as hostile and checked before it is used.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/stream.h"
#include "formats/contact.h"
#include "formats/wab_format.h"

struct TOpType {
  uint16_t aType = 0;  // value type (low 16 bits of the tag)
  uint16_t Code = 0;   // property identifier (high 16 bits)
};

// One parsed property: where its value lies in the record's value block.
struct TSubRecRef {
  TOpType OpType;
  int64_t Len = 0;   // value bytes
  int32_t aCnt = 0;  // value count of a multi-valued property
  int64_t Data = 0;  // position of the value in the value block
};

// One raw record while it is read.
struct TWAB_Record {
  TRec_Header Head;
  std::vector<int32_t> opList;
  std::vector<uint8_t> Data;
  std::vector<TSubRecRef> SubRecs;
};

void WAB_FreeRecord(TWAB_Record& Rec);

// The whole file. False for a header or record index that cannot be read; true otherwise,
// also when no record was accepted. Records receive the contacts in index order.
bool WAB_ParseStream(TStream& Stream, TWAB_Arr& Records);
// One raw record at Offset, tested and its properties parsed.
bool WAB_ReadRecord(TStream& Stream, int64_t Offset, TWAB_Record& Rec);
// One property at Pos of the value block; its size (head and value), or 0 when it is not
// acceptable.
int64_t WAB_ParseSubRec(const std::vector<uint8_t>& Data, int64_t Pos, int64_t Limit, int32_t Tag, TSubRecRef& SubRec);
// Converts one parsed property and stores it into Contact; false for ignored types and
// rejected values.
bool WAB_ApplySubRec(uint16_t ValueType, const TSubRecRef& SubRec, const std::vector<uint8_t>& Data,
                     TWAB_Record_fields& Contact);
// Kind 1: 8-bit items in the system code page; kind 2: UTF-16 items.
TWideStringDynArray WAB_ReadMultiStrings(int Kind, const TSubRecRef& SubRec, const std::vector<uint8_t>& Data);
// Seeks (ReadAt only) and reads exactly Count bytes.
bool WAB_ReadAt(TStream& Stream, int64_t Offset, int64_t Count, void* Buffer);
