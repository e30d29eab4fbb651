#include "core/base/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/base/log.h"
#include "core/platform/codepage.h"
#include "core/platform/nls.h"

int64_t TFormatArg::AsInt() const {
  switch (fKind) {
    case akInt: return fInt;
    case akUInt:
    case akChar:
    case akPointer: return static_cast<int64_t>(fUInt);
    case akFloat: return std::isfinite(fFloat) && std::fabs(fFloat) < 9.2e18 ? static_cast<int64_t>(fFloat) : 0;
    default: return 0;
  }
}

uint64_t TFormatArg::AsUInt() const {
  if (fKind == akInt) {
    // Negative values show their two's complement at the argument's own width.
    uint64_t v = static_cast<uint64_t>(fInt);
    return fBits >= 64 ? v : v & ((uint64_t{1} << fBits) - 1);
  }
  return fKind == akFloat ? static_cast<uint64_t>(AsInt()) : fKind == akText || fKind == akText8 ? 0 : fUInt;
}

double TFormatArg::AsFloat() const {
  switch (fKind) {
    case akFloat: return fFloat;
    case akInt: return static_cast<double>(fInt);
    case akText:
    case akText8: return 0;
    default: return static_cast<double>(fUInt);
  }
}

std::u16string TFormatArg::AsText() const {
  switch (fKind) {
    case akText: return std::u16string(fText);
    case akText8: return Utf8ToWide(fText8);
    case akChar: return std::u16string(1, static_cast<char16_t>(fUInt));
    default: return FormatStr(fKind == akFloat ? u"%g" : fKind == akInt ? u"%d" : u"%u", {*this});
  }
}

namespace {

std::u16string Digits(uint64_t V, unsigned Base) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string s;
  do {
    s.insert(s.begin(), kDigits[V % Base]);
    V /= Base;
  } while (V);
  return s;
}

// A finite double as printf renders it in the "C" locale ('f' fixed, 'E' scientific, 'G'
// shortest), with "." turned into the user's separator. std::to_chars, because the window
// toolkit sets the C library's numeric locale from the environment, and printf would then put
// that locale's separator (possibly several bytes) into the text.
std::u16string Floating(double V, char Type, int Precision) {
  if (std::isnan(V)) return u"NAN";
  if (std::isinf(V)) return V < 0 ? u"-INF" : u"INF";
  const std::chars_format format = Type == 'f'   ? std::chars_format::fixed
                                   : Type == 'E' ? std::chars_format::scientific
                                                 : std::chars_format::general;
  char buf[400];  // room for 1.8e308 in fixed form with 18 decimals
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, V, format, Precision);
  if (ec != std::errc()) return {};
  const char16_t sep = UserDecimalSeparator();
  std::u16string s;
  for (const char* p = buf; p != end; ++p) s.push_back(*p == '.' ? sep : *p == 'e' ? u'E' : static_cast<char16_t>(*p));
  return s;
}

std::u16string Scientific(double V, int Precision) {
  // Precision counts all digits; the exponent has at least three digits ("1.5E+003").
  std::u16string s = Floating(V, 'E', std::max(Precision, 1) - 1);
  size_t e = s.find(u'E');
  if (e == std::u16string::npos || e + 2 > s.size()) return s;
  std::u16string exp = s.substr(e + 2);
  while (exp.size() < 3) exp.insert(exp.begin(), u'0');
  return s.substr(0, e + 2) + exp;
}

std::u16string Grouped(std::u16string Fixed) {
  size_t end = Fixed.find(UserDecimalSeparator());
  if (end == std::u16string::npos) end = Fixed.size();
  size_t begin = !Fixed.empty() && Fixed[0] == u'-' ? 1 : 0;
  const char16_t groupSep = UserDecimalSeparator() == u',' ? u'.' : u',';
  for (size_t i = end; i > begin + 3; i -= 3) Fixed.insert(Fixed.begin() + static_cast<std::ptrdiff_t>(i - 3), groupSep);
  return Fixed;
}

// Reads digits or "*" at Pos; -1 when there are none.
int ReadNumber(std::u16string_view F, size_t& Pos, const TFormatArg* Args, size_t Count, size_t& Next) {
  if (Pos < F.size() && F[Pos] == u'*') {
    ++Pos;
    return Next < Count ? static_cast<int>(std::clamp<int64_t>(Args[Next++].AsInt(), -1, 100000)) : -1;
  }
  if (Pos >= F.size() || F[Pos] < u'0' || F[Pos] > u'9') return -1;
  int64_t v = 0;
  while (Pos < F.size() && F[Pos] >= u'0' && F[Pos] <= u'9') {
    v = std::min<int64_t>(v * 10 + (F[Pos] - u'0'), 100000);
    ++Pos;
  }
  return static_cast<int>(v);
}

}  // namespace

std::u16string FormatStr(std::u16string_view Format, std::initializer_list<TFormatArg> ArgList) {
  const TFormatArg* args = ArgList.begin();
  const size_t count = ArgList.size();
  size_t next = 0;
  std::u16string out;
  size_t i = 0;
  while (i < Format.size()) {
    char16_t ch = Format[i];
    if (ch != u'%') {
      out.push_back(ch);
      ++i;
      continue;
    }
    const size_t directiveStart = i++;
    if (i < Format.size() && Format[i] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    // Optional "index:" picks the argument and continues from there.
    const size_t save = i, saveNext = next;
    int number = ReadNumber(Format, i, args, count, next);
    if (number >= 0 && i < Format.size() && Format[i] == u':') {
      next = static_cast<size_t>(number);
      ++i;
    } else {
      i = save;
      next = saveNext;
    }
    bool left = false;
    if (i < Format.size() && Format[i] == u'-') {
      left = true;
      ++i;
    }
    int width = ReadNumber(Format, i, args, count, next);
    int precision = -1;
    if (i < Format.size() && Format[i] == u'.') {
      ++i;
      precision = ReadNumber(Format, i, args, count, next);
      if (precision < 0) precision = 0;
    }
    if (i >= Format.size()) {
      out.append(Format.substr(directiveStart));
      break;
    }
    const char16_t written = Format[i];
    const char16_t type = written >= u'A' && written <= u'Z' ? static_cast<char16_t>(written + 32) : written;
    const bool known = std::u16string_view(u"duxscfnegmp").find(type) != std::u16string_view::npos;
    ++i;
    if (!known) {
      out.append(Format.substr(directiveStart, i - directiveStart));
      continue;
    }
    if (next >= count) continue;  // nothing to format
    const TFormatArg& a = args[next++];
    std::u16string text;
    switch (type) {
      case u'd': {
        const bool negative = a.Kind() == TFormatArg::akInt && a.AsInt() < 0;
        const uint64_t mag = a.Kind() != TFormatArg::akInt ? a.AsUInt()
                             : negative ? uint64_t{0} - static_cast<uint64_t>(a.AsInt())
                                        : static_cast<uint64_t>(a.AsInt());
        text = Digits(mag, 10);
        while (precision > 0 && text.size() < static_cast<size_t>(precision)) text.insert(text.begin(), u'0');
        if (negative) text.insert(text.begin(), u'-');
        break;
      }
      case u'u':
      case u'x':
        text = Digits(a.AsUInt(), type == u'u' ? 10 : 16);
        while (precision > 0 && text.size() < static_cast<size_t>(precision)) text.insert(text.begin(), u'0');
        break;
      case u'p':
        text = Digits(a.AsUInt(), 16);
        while (text.size() < sizeof(void*) * 2) text.insert(text.begin(), u'0');
        break;
      case u'c':
        text = a.Kind() == TFormatArg::akText || a.Kind() == TFormatArg::akText8
                   ? a.AsText().substr(0, 1)
                   : std::u16string(1, static_cast<char16_t>(a.AsUInt()));
        break;
      case u's':
        text = a.AsText();
        if (precision >= 0 && text.size() > static_cast<size_t>(precision)) text.resize(static_cast<size_t>(precision));
        break;
      case u'f':
      case u'm':
        text = Floating(a.AsFloat(), 'f', precision < 0 ? 2 : std::min(precision, 18));
        break;
      case u'n':
        text = Grouped(Floating(a.AsFloat(), 'f', precision < 0 ? 2 : std::min(precision, 18)));
        break;
      case u'e':
        text = Scientific(a.AsFloat(), precision < 0 ? 15 : std::min(precision, 18));
        break;
      case u'g':
        text = Floating(a.AsFloat(), 'G', precision < 0 ? 15 : std::clamp(precision, 1, 18));
        break;
    }
    if (width > 0 && text.size() < static_cast<size_t>(width)) {
      std::u16string pad(static_cast<size_t>(width) - text.size(), u' ');
      text = left ? text + pad : pad + text;
    }
    out.append(text);
  }
  return out;
}

void LogFmt(std::u16string_view Format, std::initializer_list<TFormatArg> Args) { LogText(FormatStr(Format, Args)); }
