// The built-in English texts of the numbered text table, number by number.
#pragma once

#include <cstdint>
#include <span>

struct TMessageText {
  int32_t Number;
  const char16_t* Text;
};

std::span<const TMessageText> EnglishMessageTexts();
