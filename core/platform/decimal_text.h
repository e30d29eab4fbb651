// The one number-to-UTF-16 conversion: plain decimal digits, a '-' before negative values, no
// grouping and no locale (grouped and sized texts are in core/base/numbers.h).
#pragma once

#include <charconv>
#include <concepts>
#include <string>

template <std::integral T>
std::u16string DecimalW(T Value) {
  char digits[24];  // 20 digits and a sign hold every 64-bit value
  const auto result = std::to_chars(digits, digits + sizeof digits, Value);
  return std::u16string(digits, result.ptr);
}
