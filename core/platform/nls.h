// National-language support: case mapping, case-insensitive comparison and character classes
// (ICU underneath). Case folding and upper-casing work per code point and keep the length, so
// positions in a folded name match the original.
#pragma once

#include <string>
#include <string_view>

char32_t FoldCaseChar(char32_t C);
char32_t UpperCaseChar(char32_t C);
char32_t LowerCaseChar(char32_t C);
// Simple case folding / upper / lower case of every code point; lone surrogates stay as they are.
std::u16string FoldCaseW(std::u16string_view Text);
std::u16string UpperCaseW(std::u16string_view Text);
std::u16string LowerCaseW(std::u16string_view Text);
// Case-insensitive comparison by simple case folding: <0, 0, >0.
int CompareTextW(std::u16string_view A, std::u16string_view B);
bool SameTextW(std::u16string_view A, std::u16string_view B);

bool IsAlphaChar(char32_t C);
bool IsUpperChar(char32_t C);
bool IsLowerChar(char32_t C);
bool IsDigitChar(char32_t C);
// True when the character classes mark C as something a name may show: a letter, digit, mark,
// punctuation, symbol, ideograph or blank. Control and format characters, surrogates, private-use
// and unassigned code points and line or paragraph separators are not.
bool IsVisibleNameChar(char32_t C);

// The user's decimal separator (from the locale); SetDecimalSeparator overrides it (tests),
// 0 goes back to the locale.
char16_t UserDecimalSeparator();
void SetDecimalSeparator(char16_t Separator);
