// 8-bit code pages <-> UTF-16, keyed by Windows code-page number (ICU converters underneath).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr uint32_t CP_ACP = 0;     // the system ANSI code page
constexpr uint32_t CP_OEMCP = 1;   // the system OEM code page
constexpr uint32_t CP_UTF8 = 65001;

// The system ANSI and OEM code pages, chosen from the user's locale language the way Windows
// picks them (1252/850 when nothing else fits).
uint32_t SystemAnsiCodePage();
uint32_t SystemOemCodePage();
// Overrides the locale's choice (tests); 0 goes back to the locale.
void SetSystemCodePages(uint32_t Ansi, uint32_t Oem);

// True when a converter for the code page can be opened.
bool CodePageSupported(uint32_t CodePage);
// The canonical name of the ICU converter that stands for the code page; empty when there is none.
std::string IcuConverterName(uint32_t CodePage);

// Bytes in CodePage to UTF-16; bytes that do not map become U+FFFD. An unknown code page
// converts as Latin-1 so that no byte is lost.
std::u16string CodePageToWide(uint32_t CodePage, std::string_view Bytes);
// UTF-16 to CodePage; characters that do not map become '?' and clear *Lossless.
std::string WideToCodePage(uint32_t CodePage, std::u16string_view Text, bool* Lossless = nullptr);

std::u16string Utf8ToWide(std::string_view Bytes);
std::string WideToUtf8(std::u16string_view Text);
// True when Bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view Bytes);
