// Number and size texts, and FILETIME building.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/types.h"

// Decimal text cut from the right into groups of three, each group followed by a blank:
// 1234567 -> "1 234 567 ", -1234 -> "-1 234 " (the sign counts as a character).
std::u16string IntToStrGrouped(int64_t Value);
// "%0.2f Kb", "Mb" or "Gb" (a unit is left once the number exceeds 1000 of it); "" for -1.
std::u16string SizeToStr(int64_t Bytes);

// The FILETIME of that UTC moment; false (Result untouched) for a date or time that does not
// exist or lies outside the years 1601 to 30827.
bool EncodeFileTime(int32_t Milliseconds, int32_t Day, int32_t YearSince1900, int32_t Month, int32_t Hour,
                    int32_t Minute, int32_t Second, FILETIME& Result);
