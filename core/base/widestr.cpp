#include "core/base/widestr.h"

#include <array>
#include <map>
#include <mutex>

#include "core/platform/codepage.h"
#include "core/platform/nls.h"

int64_t WideStrLen(const char16_t* S) {
  if (!S) return 0;
  int64_t n = 0;
  while (S[n]) ++n;
  return n;
}

char16_t* WideStrCopy(char16_t* Dest, int64_t DestSize, const char16_t* Source) {
  if (!Dest || DestSize <= 0) return Dest;
  return WideStrLCopy(Dest, Source, DestSize - 1);
}

char16_t* WideStrLCopy(char16_t* Dest, const char16_t* Source, int64_t MaxLen) {
  if (!Dest) return Dest;
  int64_t i = 0;
  if (Source)
    for (; i < MaxLen && Source[i]; ++i) Dest[i] = Source[i];
  Dest[i] = 0;
  return Dest;
}

char16_t* StrPLCopyW(char16_t* Dest, std::u16string_view Source, int64_t MaxLen) {
  if (!Dest) return Dest;
  int64_t i = 0;
  const auto n = static_cast<int64_t>(Source.size());
  for (; i < MaxLen && i < n; ++i) Dest[i] = Source[static_cast<size_t>(i)];
  Dest[i] = 0;
  return Dest;
}

const char16_t* WideStrScan(const char16_t* S, char16_t C) {
  if (!S) return nullptr;
  for (; *S; ++S)
    if (*S == C) return S;
  return C == 0 ? S : nullptr;
}

const char16_t* WideStrPos(const char16_t* S, const char16_t* Sub) {
  if (!S || !Sub || !*Sub) return nullptr;
  std::u16string_view s(S), sub(Sub);
  size_t at = s.find(sub);
  return at == std::u16string_view::npos ? nullptr : S + at;
}

char16_t* WideStrCat(char16_t* Dest, int64_t DestSize, const char16_t* Source) {
  return WideStrCatStr(Dest, DestSize, Source ? std::u16string_view(Source) : std::u16string_view());
}

char16_t* WideStrCatStr(char16_t* Dest, int64_t DestSize, std::u16string_view Source) {
  if (!Dest || DestSize <= 0) return Dest;
  int64_t len = 0;
  while (len < DestSize && Dest[len]) ++len;
  if (len >= DestSize) {  // not terminated inside its capacity: terminate, append nothing
    Dest[DestSize - 1] = 0;
    return Dest;
  }
  StrPLCopyW(Dest + len, Source, DestSize - 1 - len);
  return Dest;
}

std::u16string WideReplace(std::u16string_view Text, std::u16string_view Old, std::u16string_view New,
                           uint8_t Flags) {
  if (Old.empty()) return std::u16string(Text);
  const bool ignoreCase = Flags & rfIgnoreCase;
  // Folding keeps the length, so positions in the folded copy are positions in Text.
  const std::u16string hay = ignoreCase ? FoldCaseW(Text) : std::u16string(Text);
  const std::u16string needle = ignoreCase ? FoldCaseW(Old) : std::u16string(Old);
  std::u16string out;
  size_t pos = 0;
  while (true) {
    size_t at = hay.find(needle, pos);
    if (at == std::u16string::npos) break;
    out.append(Text.substr(pos, at - pos));
    out.append(New);
    pos = at + needle.size();
    if (!(Flags & rfReplaceAll)) break;
  }
  out.append(Text.substr(pos));
  return out;
}

std::u16string WideLowerCaseW(std::u16string_view Text) { return LowerCaseW(Text); }

std::string TrimAnsi(std::string_view Text) {
  size_t b = 0, e = Text.size();
  while (b < e && static_cast<unsigned char>(Text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(Text[e - 1]) <= ' ') --e;
  return std::string(Text.substr(b, e - b));
}

namespace {

// Per code page: every byte's case-folded byte, where the folded character has a one-byte form
// in that code page (else the byte itself). Lead bytes of double-byte code pages fold to
// themselves.
const std::array<uint8_t, 256>& FoldTable(uint32_t CodePage) {
  static std::mutex lock;
  static std::map<uint32_t, std::array<uint8_t, 256>> tables;
  std::lock_guard<std::mutex> guard(lock);
  auto it = tables.find(CodePage);
  if (it != tables.end()) return it->second;
  std::array<uint8_t, 256> t;
  for (int b = 0; b < 256; ++b) {
    t[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
    const char byte = static_cast<char>(b);
    std::u16string w = CodePageToWide(CodePage, std::string_view(&byte, 1));
    if (w.size() != 1 || w[0] == u'\uFFFD') continue;
    bool lossless = false;
    std::string back = WideToCodePage(CodePage, FoldCaseW(w), &lossless);
    if (lossless && back.size() == 1) t[static_cast<size_t>(b)] = static_cast<uint8_t>(back[0]);
  }
  return tables.emplace(CodePage, t).first->second;
}

}  // namespace

const char* FindTextNoCase(const char* Buffer, int64_t BufferLength, const char* Pattern, int64_t PatternLength) {
  if (!Buffer || !Pattern || PatternLength <= 0 || BufferLength < PatternLength) return nullptr;
  const auto& fold = FoldTable(SystemAnsiCodePage());
  const auto* buf = reinterpret_cast<const uint8_t*>(Buffer);
  const auto* pat = reinterpret_cast<const uint8_t*>(Pattern);
  const uint8_t first = fold[pat[0]];
  for (int64_t c = 0; c <= BufferLength - PatternLength; ++c) {
    if (fold[buf[c]] != first) continue;
    int64_t k = 1;
    while (k < PatternLength && fold[buf[c + k]] == fold[pat[k]]) ++k;
    if (k == PatternLength) return Buffer + c;
  }
  return nullptr;
}
