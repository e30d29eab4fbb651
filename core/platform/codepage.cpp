#include "core/platform/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

std::atomic<uint32_t> gAnsiOverride{0};
std::atomic<uint32_t> gOemOverride{0};

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// ICU names for the code pages whose number ICU does not know as "windows-N", "cpN" or "ibm-N",
// and for the ones where such a guess would pick a different encoding. Only true equivalents
// are listed; a code page ICU has no converter for stays unsupported.
struct IcuName {
  uint32_t CodePage;
  const char* Name;
};
constexpr IcuName kIcuNames[] = {
    {708, "ASMO-708"},      {1200, "UTF-16LE"},     {1201, "UTF-16BE"},     {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},    {20127, "US-ASCII"},    {20273, "ibm-273"},     {20277, "ibm-277"},
    {20278, "ibm-278"},     {20280, "ibm-280"},     {20284, "ibm-284"},     {20285, "ibm-285"},
    {20290, "ibm-290"},     {20297, "ibm-297"},     {20420, "ibm-420"},     {20423, "ibm-423"},
    {20424, "ibm-424"},     {20833, "ibm-833"},     {20838, "ibm-838"},     {20871, "ibm-871"},
    {20880, "ibm-880"},     {20905, "ibm-905"},     {20924, "ibm-924"},     {20932, "EUC-JP"},
    {20936, "GB2312"},      {20949, "EUC-KR"},      {21025, "ibm-1025"},    {28591, "ISO-8859-1"},
    {38598, "ISO-8859-8-I"}, {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP"}, {50222, "ISO-2022-JP"},
    {50225, "ISO-2022-KR"}, {50227, "ISO-2022-CN"}, {51932, "EUC-JP"},      {51936, "EUC-CN"},
    {52936, "HZ"},          {65000, "UTF-7"},
};

UConverter* TryOpen(const std::string& Name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(Name.c_str(), &status);
  if (U_SUCCESS(status) && conv) return conv;
  if (conv) ucnv_close(conv);
  return nullptr;
}

UConverter* OpenConverterUncached(uint32_t CodePage) {
  for (const IcuName& n : kIcuNames)
    if (n.CodePage == CodePage) return TryOpen(n.Name);
  const std::string cp = std::to_string(CodePage);
  for (const std::string& name : {"windows-" + cp, "cp" + cp, "ibm-" + cp})
    if (UConverter* conv = TryOpen(name)) return conv;
  return nullptr;
}

UConverter* OpenConverter(uint32_t CodePage) {
  // Converters are not thread-safe; each thread keeps its own.
  thread_local std::map<uint32_t, ConverterPtr> cache;
  auto it = cache.find(CodePage);
  if (it != cache.end()) return it->second.get();
  UConverter* conv = OpenConverterUncached(CodePage);
  if (conv) {
    UErrorCode status = U_ZERO_ERROR;
    static const UChar kQuestion[] = {u'?'};
    ucnv_setSubstString(conv, kQuestion, 1, &status);
  }
  cache.emplace(CodePage, ConverterPtr(conv));
  return conv;
}

// Substitutes like ICU's own callback and notes that something was lost.
void NoteLossCallback(const void* Context, UConverterFromUnicodeArgs* Args, const UChar* Units, int32_t Length,
                      UChar32 CodePoint, UConverterCallbackReason Reason, UErrorCode* Status) {
  if (Reason == UCNV_UNASSIGNED || Reason == UCNV_ILLEGAL || Reason == UCNV_IRREGULAR)
    *static_cast<bool*>(const_cast<void*>(Context)) = false;
  UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, Args, Units, Length, CodePoint, Reason, Status);
}

uint32_t Resolve(uint32_t CodePage) {
  if (CodePage == CP_ACP) return SystemAnsiCodePage();
  if (CodePage == CP_OEMCP) return SystemOemCodePage();
  return CodePage;
}

std::string LocaleLanguage() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return {};
}

void PickFromLocale(uint32_t& Ansi, uint32_t& Oem) {
  std::string loc = LocaleLanguage();
  std::string lang = loc.substr(0, loc.find_first_of("_.@"));
  std::string region = loc.size() > lang.size() + 1 ? loc.substr(lang.size() + 1, 2) : "";
  struct Row {
    const char* lang;
    uint32_t ansi, oem;
  };
  static const Row kRows[] = {
      {"ru", 1251, 866}, {"uk", 1251, 866}, {"bg", 1251, 866}, {"be", 1251, 866},
      {"pl", 1250, 852}, {"cs", 1250, 852}, {"hu", 1250, 852}, {"sk", 1250, 852},
      {"sl", 1250, 852}, {"hr", 1250, 852}, {"ro", 1250, 852}, {"el", 1253, 737},
      {"tr", 1254, 857}, {"he", 1255, 862}, {"ar", 1256, 720}, {"ja", 932, 932},
      {"ko", 949, 949},
  };
  Ansi = 1252;
  Oem = 850;
  if (lang == "zh") {
    bool traditional = region == "TW" || region == "HK" || region == "MO";
    Ansi = Oem = traditional ? 950 : 936;
    return;
  }
  for (const Row& r : kRows)
    if (lang == r.lang) {
      Ansi = r.ansi;
      Oem = r.oem;
      return;
    }
}

}  // namespace

uint32_t SystemAnsiCodePage() {
  if (uint32_t o = gAnsiOverride.load()) return o;
  uint32_t a, o;
  PickFromLocale(a, o);
  return a;
}

uint32_t SystemOemCodePage() {
  if (uint32_t o = gOemOverride.load()) return o;
  uint32_t a, o;
  PickFromLocale(a, o);
  return o;
}

void SetSystemCodePages(uint32_t Ansi, uint32_t Oem) {
  gAnsiOverride = Ansi;
  gOemOverride = Oem;
}

bool CodePageSupported(uint32_t CodePage) {
  CodePage = Resolve(CodePage);
  return CodePage == CP_UTF8 || OpenConverter(CodePage) != nullptr;
}

std::u16string CodePageToWide(uint32_t CodePage, std::string_view Bytes) {
  CodePage = Resolve(CodePage);
  if (Bytes.empty()) return {};
  if (CodePage == CP_UTF8) return Utf8ToWide(Bytes);
  UConverter* conv = OpenConverter(CodePage);
  if (!conv) {
    std::u16string out;
    out.reserve(Bytes.size());
    for (unsigned char c : Bytes) out.push_back(static_cast<char16_t>(c));
    return out;
  }
  ucnv_reset(conv);
  std::u16string out(Bytes.size() * 2 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                            Bytes.data(), static_cast<int32_t>(Bytes.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n) + 1, u'\0');
    status = U_ZERO_ERROR;
    ucnv_reset(conv);
    n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), Bytes.data(),
                      static_cast<int32_t>(Bytes.size()), &status);
  }
  if (U_FAILURE(status) || n < 0) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string WideToCodePage(uint32_t CodePage, std::u16string_view Text, bool* Lossless) {
  CodePage = Resolve(CodePage);
  if (Lossless) *Lossless = true;
  if (Text.empty()) return {};
  if (CodePage == CP_UTF8) return WideToUtf8(Text);
  UConverter* conv = OpenConverter(CodePage);
  std::string out;
  if (!conv) {
    for (char16_t c : Text) {
      if (c < 0x100) {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back('?');
        if (Lossless) *Lossless = false;
      }
    }
    return out;
  }
  // The whole text in one call, so that stateful code pages (ISO-2022, HZ, UTF-7) shift once.
  bool lossless = true;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(conv, NoteLossCallback, &lossless, nullptr, nullptr, &status);
  const auto* src = reinterpret_cast<const UChar*>(Text.data());
  const auto len = static_cast<int32_t>(Text.size());
  out.assign(Text.size() * 4 + 16, '\0');
  status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), src, len, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n) + 1, '\0');
    lossless = true;
    status = U_ZERO_ERROR;
    n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), src, len, &status);
  }
  UErrorCode restore = U_ZERO_ERROR;
  ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &restore);
  if (U_FAILURE(status) || n < 0) {
    if (Lossless) *Lossless = false;
    return {};
  }
  out.resize(static_cast<size_t>(n));
  if (Lossless) *Lossless = lossless;
  return out;
}

std::string IcuConverterName(uint32_t CodePage) {
  CodePage = Resolve(CodePage);
  UConverter* conv = OpenConverter(CodePage);
  if (!conv) return {};
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getName(conv, &status);
  return U_SUCCESS(status) && name ? name : "";
}

std::u16string Utf8ToWide(std::string_view Bytes) {
  std::u16string out;
  out.reserve(Bytes.size());
  size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(Bytes.data());
  const size_t n = Bytes.size();
  while (i < n) {
    uint32_t c = s[i];
    size_t len = 0;
    uint32_t min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2; c &= 0x1F; min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3; c &= 0x0F; min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4; c &= 0x07; min = 0x10000;
    }
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (s[i + k] & 0x3F);
    }
    if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
  return out;
}

std::string WideToUtf8(std::u16string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    uint32_t c = Text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view Bytes) {
  std::u16string w = Utf8ToWide(Bytes);
  // Utf8ToWide marks every malformed byte with U+FFFD; a real U+FFFD in the input is EF BF BD.
  size_t replacements = 0;
  for (char16_t c : w) replacements += c == u'\uFFFD';
  if (replacements == 0) return true;
  size_t real = 0;
  for (size_t i = 0; i + 2 < Bytes.size(); ++i)
    if (static_cast<unsigned char>(Bytes[i]) == 0xEF && static_cast<unsigned char>(Bytes[i + 1]) == 0xBF &&
        static_cast<unsigned char>(Bytes[i + 2]) == 0xBD)
      ++real;
  return real == replacements;
}
