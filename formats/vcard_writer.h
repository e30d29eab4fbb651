// Writes one contact as vCard text, in the lines the reader understands.
#pragma once

#include <string>
#include <string_view>

#include "formats/contact.h"

// One field value for a vCard line: ';' becomes ',' (the line's own separators stay
// unambiguous), '\' becomes "\\" and every line break "\n", so that a value can never end
// the line or the card. The result is still UTF-16; VCard_EncodeLine picks the bytes.
std::u16string VCard_EscapeValue(std::u16string_view Value);

// Keyword (the line up to its colon), the fixed text after the colon and the fields joined
// by ';'. Empty when every field is empty (a line with nothing to say is left out). The
// fields go out in the system code page; when one of them does not fit it, or its bytes would
// read back as UTF-8, the whole line is written in UTF-8 and the keyword gets ";CHARSET=UTF-8".
std::string VCard_FormatLine(std::string_view Keyword, std::string_view Lead,
                             std::initializer_list<std::u16string_view> Fields, bool WriteWhenEmpty = false);

// The vCard text of Contact, and its display name in the system code page (the base of the
// export file's name). False when writing failed; the text is then incomplete.
bool WAB_RecordToVCard(const TWAB_Record_fields& Contact, std::string& VCardText, std::string& DisplayName);
