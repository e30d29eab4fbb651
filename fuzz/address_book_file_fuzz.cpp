// The address-book file object over any bytes: kind detection, the parse, and the HTML card
// of what it read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/stream.h"
#include "formats/address_book_file.h"
#include "formats/html_card.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TMemoryStream stream(std::vector<uint8_t>(Data, Data + Size));
  TAddressBookFile_Parse file(&stream);
  if (!file.ParseFile()) return 0;
  for (size_t i = 0; i < file.Records().size() && i < 4; ++i) {
    THTML_WABRecord_Preview card;
    card.Assign(file.Records()[i]);
    card.Generate_Preview();
    card.GetHTMLUTF8();
  }
  return 0;
}
