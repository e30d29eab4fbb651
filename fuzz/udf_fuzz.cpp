// The UDF reader over a disc made from the input: mount, every folder (the lost-entry scan included), read.
#include <cstddef>
#include <cstdint>

#include "fuzz/support/cd_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  RunUdfFuzzInput(Data, Size);
  return 0;
}
