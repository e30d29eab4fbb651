#include "core/platform/nls.h"

#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>

#include <atomic>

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

bool IsUpperChar(char32_t C) { return u_isUUppercase(static_cast<UChar32>(C)); }
bool IsLowerChar(char32_t C) { return u_isULowercase(static_cast<UChar32>(C)); }

bool IsVisibleNameChar(char32_t C) {
  switch (u_charType(static_cast<UChar32>(C))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

namespace {
std::atomic<char16_t> gDecimalOverride{0};

char16_t LocaleDecimalSeparator() {
  UErrorCode status = U_ZERO_ERROR;
  UNumberFormat* fmt = unum_open(UNUM_DECIMAL, nullptr, 0, uloc_getDefault(), nullptr, &status);
  char16_t sep = u'.';
  if (U_SUCCESS(status) && fmt) {
    UChar buf[8];
    int32_t n = unum_getSymbol(fmt, UNUM_DECIMAL_SEPARATOR_SYMBOL, buf, 8, &status);
    if (U_SUCCESS(status) && n == 1) sep = static_cast<char16_t>(buf[0]);
  }
  if (fmt) unum_close(fmt);
  return sep;
}
}  // namespace

char16_t UserDecimalSeparator() {
  if (char16_t o = gDecimalOverride.load()) return o;
  static const char16_t fromLocale = LocaleDecimalSeparator();
  return fromLocale;
}

void SetDecimalSeparator(char16_t Separator) { gDecimalOverride = Separator; }

bool IsAlphaChar(char32_t C) { return u_isalpha(static_cast<UChar32>(C)); }
bool IsDigitChar(char32_t C) { return u_isdigit(static_cast<UChar32>(C)); }
