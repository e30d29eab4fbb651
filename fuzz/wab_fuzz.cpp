// The WAB reader over any bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/stream.h"
#include "formats/wab_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TMemoryStream stream(std::vector<uint8_t>(Data, Data + Size));
  TWAB_Arr records;
  WAB_ParseStream(stream, records);
  return 0;
}
