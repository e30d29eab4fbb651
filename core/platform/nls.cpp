#include "core/platform/nls.h"

#include <unicode/uchar.h>

namespace {

template <typename Map>
std::u16string MapEach(std::u16string_view Text, Map map) {
  std::u16string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    char32_t c = Text[i];
    bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF;
    if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
    bool lone = !pair && c >= 0xD800 && c <= 0xDFFF;
    char32_t m = lone ? c : map(c);
    // Keep the length: a mapping that would change the number of units is not taken.
    if ((m >= 0x10000) != pair) m = c;
    if (m >= 0x10000) {
      char32_t v = m - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
      ++i;
    } else {
      out.push_back(static_cast<char16_t>(m));
    }
  }
  return out;
}

}  // namespace

char32_t FoldCaseChar(char32_t C) { return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(C), U_FOLD_CASE_DEFAULT)); }
char32_t UpperCaseChar(char32_t C) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(C))); }
char32_t LowerCaseChar(char32_t C) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(C))); }

std::u16string FoldCaseW(std::u16string_view Text) { return MapEach(Text, FoldCaseChar); }
std::u16string UpperCaseW(std::u16string_view Text) { return MapEach(Text, UpperCaseChar); }
std::u16string LowerCaseW(std::u16string_view Text) { return MapEach(Text, LowerCaseChar); }

int CompareTextW(std::u16string_view A, std::u16string_view B) {
  std::u16string a = FoldCaseW(A), b = FoldCaseW(B);
  int r = a.compare(b);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool SameTextW(std::u16string_view A, std::u16string_view B) {
  return A.size() == B.size() && FoldCaseW(A) == FoldCaseW(B);
}

bool IsAlphaChar(char32_t C) { return u_isalpha(static_cast<UChar32>(C)); }
bool IsDigitChar(char32_t C) { return u_isdigit(static_cast<UChar32>(C)); }
bool IsSpaceChar(char32_t C) { return u_isUWhiteSpace(static_cast<UChar32>(C)); }
