// The code pages a volume's 8-bit names can be read in: number and "internet-name display-name",
// in alphabetical order of the internet name.
#pragma once

#include <cstddef>
#include <cstdint>

struct TCodePageRow {
  uint32_t CodePage;
  const char16_t* Name;
};

constexpr size_t kCodePageCount = 140;
extern const TCodePageRow CodePages[kCodePageCount];
