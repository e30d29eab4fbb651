// Reads vCard text (versions 2.1, 3.0 and 4.0, and the lines this system's writer produces)
// into contacts: one contact per BEGIN:VCARD ... END:VCARD block.
#pragma once

#include <string_view>

#include "formats/contact.h"

// Every card of Text, in file order. Text without any BEGIN:VCARD line is read as one card.
// Reading stops at the first zero byte. False only for an empty text; Contacts is then
// left unchanged.
bool VCard_ParseCards(std::string_view Text, TWAB_Arr& Contacts);
// The first card of Text into Contact; false only for an empty text.
bool VCard_ParseText(std::string_view Text, TWAB_Record_fields& Contact);
