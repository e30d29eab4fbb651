// Reads vCard text (versions 2.1, 3.0 and 4.0, and the lines this system's writer produces)
// into contacts: one contact per BEGIN:VCARD ... END:VCARD block.
#pragma once

#include <string_view>

#include "formats/contact.h"

// UTF-16 text (a byte-order mark, or a zero byte after or before the first character, says
// so; old address-book programs export their cards so) as UTF-8, up to its first zero
// character. False, and Utf8 untouched, for any other text.
bool Utf16ToUtf8(std::string_view Text, std::string& Utf8);
// Every card of Text, in file order. UTF-16 text is read as well. Text without any BEGIN:VCARD line is read as one card.
// Reading stops at the first zero byte. False only for an empty text; Contacts is then
// left unchanged.
bool VCard_ParseCards(std::string_view Text, TWAB_Arr& Contacts);
// The first card of Text into Contact; false only for an empty text.
bool VCard_ParseText(std::string_view Text, TWAB_Record_fields& Contact);
