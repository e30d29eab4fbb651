// Zero-terminated UTF-16 text and small 8-bit text helpers. Every copy into a buffer is bounded
// by the buffer's capacity in units (terminating zero included) and always leaves it terminated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

int64_t WideStrLen(const char16_t* S);  // 0 for nullptr
// Copies Source into Dest (capacity DestSize units), cut to fit. Returns Dest.
char16_t* WideStrCopy(char16_t* Dest, int64_t DestSize, const char16_t* Source);
// Copies at most MaxLen units of Source; Dest must hold MaxLen + 1 units. Returns Dest.
char16_t* WideStrLCopy(char16_t* Dest, const char16_t* Source, int64_t MaxLen);
// Copies at most MaxLen units of Source; Dest must hold MaxLen + 1 units. Returns Dest.
char16_t* StrPLCopyW(char16_t* Dest, std::u16string_view Source, int64_t MaxLen);
// First occurrence of C in S, or nullptr.
const char16_t* WideStrScan(const char16_t* S, char16_t C);
// First occurrence of Sub in S, or nullptr (also for an empty Sub).
const char16_t* WideStrPos(const char16_t* S, const char16_t* Sub);
// Appends Source to the text in Dest (capacity DestSize units), cut to fit. Returns Dest.
char16_t* WideStrCat(char16_t* Dest, int64_t DestSize, const char16_t* Source);
char16_t* WideStrCatStr(char16_t* Dest, int64_t DestSize, std::u16string_view Source);

enum TReplaceFlag : uint8_t { rfReplaceAll = 1, rfIgnoreCase = 2 };
// Replaces the first (or, with rfReplaceAll, every) occurrence of Old by New.
std::u16string WideReplace(std::u16string_view Text, std::u16string_view Old, std::u16string_view New,
                           uint8_t Flags);
std::u16string WideLowerCaseW(std::u16string_view Text);

// Removes the characters up to and including the blank (codes 0..32) from both ends.
std::string TrimAnsi(std::string_view Text);

// First position where the 8-bit Pattern occurs in Buffer regardless of case (system ANSI code
// page rules), or nullptr. Any case of the pattern finds any case of the text.
const char* FindTextNoCase(const char* Buffer, int64_t BufferLength, const char* Pattern, int64_t PatternLength);
