// The NTFS reader over a volume made from the input: mount, the data of the first records read
// through the file handle, the volume label, and one compression unit decoded.
#include <cstddef>
#include <cstdint>

#include "fuzz/support/ntfs_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  RunNtfsFuzzInput(Data, Size);
  return 0;
}
