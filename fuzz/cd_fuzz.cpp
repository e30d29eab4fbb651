// The whole-disc CD reader and the ISO 9660 reader over a disc made from the input: mount, list, read.
#include <cstddef>
#include <cstdint>

#include "fuzz/support/cd_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  RunCdFuzzInput(Data, Size);
  return 0;
}
