// The vCard reader over any text, and the writer over what it read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/vcard_reader.h"
#include "formats/vcard_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  TWAB_Arr contacts;
  VCard_ParseCards(text, contacts);
  TWAB_Record_fields first;
  VCard_ParseText(text, first);
  for (size_t i = 0; i < contacts.size() && i < 8; ++i) {
    std::string card, name;
    WAB_RecordToVCard(contacts[i], card, name);
  }
  return 0;
}
