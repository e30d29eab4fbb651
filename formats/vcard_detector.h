// Recognising vCard text in raw data and working out where it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/base/stream.h"

// Largest single card the tracer follows, and largest run of cards one found file may hold.
constexpr int64_t kVCardMaxCardSize = 30720;
constexpr int64_t kVCardMaxRunSize = 8388608;

// Length of the "BEGIN:VCARD" line (with CR LF or LF, after an optional UTF-8 byte-order mark)
// that Buff begins with; 0 when it does not begin a card or the data ends with that line.
int32_t VCard_HeaderLength(const uint8_t* Buff, int64_t Size);

// Offset, from the stream's position 0, of the first occurrence of Pattern lying wholly in
// [Start, Stop); -1 when there is none. Searches only bytes the stream delivered.
using TSignatureFinder = std::function<int64_t(TStream& Stream, int64_t Start, int64_t Stop, std::string_view Pattern)>;
int64_t FindSignatureThroughStream(TStream& Stream, int64_t Start, int64_t Stop, std::string_view Pattern);

// Length of the card, or run of cards one after another, that starts at the stream's position
// 0; -1 when no complete first card is found. Find defaults to FindSignatureThroughStream.
int64_t VCard_TraceLength(TStream& Stream, const TSignatureFinder& Find = {});
