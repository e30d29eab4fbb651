#include "core/base/numbers.h"

#include "core/base/format.h"

std::u16string IntToStrGrouped(int64_t Value) {
  const std::u16string digits = FormatStr(u"%d", {Value});
  std::u16string out;
  size_t first = digits.size() % 3;
  if (first == 0) first = 3;
  for (size_t i = 0; i < digits.size();) {
    const size_t len = i == 0 ? first : 3;
    out.append(digits, i, len);
    out.push_back(u' ');
    i += len;
  }
  return out;
}

std::u16string SizeToStr(int64_t Bytes) {
  if (Bytes == -1) return {};
  double x = static_cast<double>(Bytes) / 1024;
  const char16_t* format = u"%0.2f Kb";
  if (x > 1000) {
    x /= 1024;
    format = u"%0.2f Mb";
    if (x > 1000) {
      x /= 1024;
      format = u"%0.2f Gb";
    }
  }
  return FormatStr(format, {x});
}

namespace {

bool IsLeap(int64_t Y) { return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0; }

// Days from 1601-01-01 to the given date (proleptic Gregorian).
int64_t DaysSince1601(int64_t Y, int64_t M, int64_t D) {
  static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int64_t y = Y - 1601;
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  days += kBefore[M - 1] + (M > 2 && IsLeap(Y) ? 1 : 0);
  return days + D - 1;
}

}  // namespace

bool EncodeFileTime(int32_t Milliseconds, int32_t Day, int32_t YearSince1900, int32_t Month, int32_t Hour,
                    int32_t Minute, int32_t Second, FILETIME& Result) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int64_t year = int64_t{YearSince1900} + 1900;
  if (year < 1601 || year > 30827 || Month < 1 || Month > 12) return false;
  const int dim = kDays[Month - 1] + (Month == 2 && IsLeap(year) ? 1 : 0);
  if (Day < 1 || Day > dim || Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 ||
      Milliseconds < 0 || Milliseconds > 999)
    return false;
  const int64_t seconds = DaysSince1601(year, Month, Day) * 86400 + Hour * 3600 + Minute * 60 + Second;
  const uint64_t ticks = static_cast<uint64_t>(seconds) * 10000000u + static_cast<uint64_t>(Milliseconds) * 10000u;
  Result.dwLowDateTime = static_cast<uint32_t>(ticks);
  Result.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
  return true;
}
