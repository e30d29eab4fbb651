// Recognising a Windows Address Book file in raw data and working out how long it is, from its
// header and record index alone (no contact is parsed).
#pragma once

#include <cstdint>

#include "core/base/stream.h"
#include "formats/wab_format.h"

// The usual place of the record index, right behind the header area.
constexpr int32_t kWabRecordIndexOffset = 2212;
// Index units of the two file generations.
constexpr int32_t kWabUnitB = 18000;
constexpr int32_t kWabUnitA = 34000;
// Records at or beyond this offset are not believed.
constexpr int64_t kWabRecordOffsetLimit = 327680000;
// Largest record index that is read: 15999 entries of 8 bytes.
constexpr int64_t kWabMaxRecordIndexBytes = 8 * 15999;

// The index unit chosen by the signature: 18000 for the B signature, else 34000.
int32_t WAB_IndexUnit(const TWAB_Header& Header);
// The smallest file of the generation whose signature Head (at least 4 bytes) begins with:
// the header area, the record index and five index areas, 6212 + 5 x unit.
int64_t WAB_MinFileLength(const uint8_t* Head);
// Largest file the carver believes; a record with a large value block must end inside it.
constexpr int64_t kWabMaxFileSize = 8388608;

// A header of a file whose indexes are all still empty.
bool WAB_IndexesEmpty(int64_t U, const TWAB_Header& Header);
// End of the farthest plausible record reachable through the record index; -1 when none.
int64_t WAB_TraceRecordsEnd(TStream& Stream, int64_t U, const TWAB_IndexInfo& D0);
// The file's length from the stream's position 0, or -1 when its structures give none.
int64_t WAB_TraceLength(TStream& Stream);
