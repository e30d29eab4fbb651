// Recognising vCard text in raw data and working out where it ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/stream.h"

// Largest single card the registration names, and largest run of cards (or single card) one
// found file may hold.
constexpr int64_t kVCardMaxCardSize = 30720;
constexpr int64_t kVCardMaxRunSize = 8388608;

// How the text is stored: 8-bit (ASCII, UTF-8 or a code page) or UTF-16 in either byte order.
enum class TVCardEncoding : uint8_t { Bytes, Utf16LE, Utf16BE };

// Where vCard text at the start of some data begins.
struct TVCardStart {
  TVCardEncoding Encoding = TVCardEncoding::Bytes;
  int64_t Begin = 0;      // byte offset of the first "BEGIN:VCARD" line
  int64_t HeaderEnd = 0;  // byte offset just past that line's line break
};

// True when the data begins with vCard text the reader reads: an optional byte-order mark
// (UTF-8 or UTF-16; UTF-16 is also recognised without one), blank lines, then a "BEGIN:VCARD"
// line in any letter case ended by CR LF, LF or CR.
bool VCard_FindStart(const uint8_t* Buff, int64_t Size, TVCardStart& Start);

// Bytes up to and including that first "BEGIN:VCARD" line; 0 when the data does not begin a
// card or ends with that line.
int32_t VCard_HeaderLength(const uint8_t* Buff, int64_t Size);

// Offset, from the stream's position 0, of the first occurrence of Pattern lying wholly in
// [Start, Stop); -1 when there is none. Searches only bytes the stream delivered.
int64_t FindSignatureThroughStream(TStream& Stream, int64_t Start, int64_t Stop, std::string_view Pattern);

// Length of the card, or run of cards one after another, that starts at the stream's position
// 0, in its own encoding, within kVCardMaxRunSize; -1 when no card is there. A card ends at
// its "END:VCARD" line. A card whose end line is gone (a unit no vCard text holds, a line that
// is not vCard text, the end of the data or the size limit comes first) ends at its last line
// of vCard text; a unit no vCard text holds (NUL or a C0 control other than TAB, CR, LF) or any
// other text between cards ends the run.
int64_t VCard_TraceLength(TStream& Stream);
