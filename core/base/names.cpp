#include "core/base/names.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "core/platform/codepage.h"
#include "core/platform/decimal_text.h"
#include "core/platform/host_files.h"
#include "core/platform/last_error.h"
#include "core/platform/nls.h"

namespace {

constexpr std::u16string_view kAlwaysAllowed = u" +-=!()[]{}#$.,;%&~^@'`\\";
constexpr std::u16string_view kNeverAllowed = u"*?/\":<>|";
// An extension longer than this is not worth keeping whole at the cost of the name.
constexpr size_t kMaxKeptExtBytes = 32;

std::vector<bool> BuildNameCharTable() {
  std::vector<bool> t(65536);
  for (uint32_t c = 32; c < 65536; ++c) t[c] = !(c >= 0xD800 && c <= 0xDFFF) && IsVisibleNameChar(c);
  for (char16_t c : kAlwaysAllowed) t[c] = true;
  for (char16_t c : kNeverAllowed) t[c] = false;
  return t;
}

bool IsHigh(char16_t C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLow(char16_t C) { return C >= 0xDC00 && C <= 0xDFFF; }

size_t Utf8Bytes(std::u16string_view S) { return WideToUtf8(S).size(); }

// Longest prefix of S whose UTF-8 form fits MaxBytes, never splitting a surrogate pair.
std::u16string_view CutToBytes(std::u16string_view S, size_t MaxBytes) {
  size_t bytes = 0, i = 0;
  while (i < S.size()) {
    const bool pair = IsHigh(S[i]) && i + 1 < S.size() && IsLow(S[i + 1]);
    const size_t n = pair ? 4 : S[i] < 0x80 ? 1 : S[i] < 0x800 ? 2 : 3;
    if (bytes + n > MaxBytes) break;
    bytes += n;
    i += pair ? 2 : 1;
  }
  return S.substr(0, i);
}

// Splits a safe component into base and extension (the extension from the last "." on, when
// that "." is not the first character and the extension is short).
void SplitExt(std::u16string_view Name, std::u16string_view& Base, std::u16string_view& Ext) {
  size_t dot = Name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0 || Utf8Bytes(Name.substr(dot)) > kMaxKeptExtBytes) {
    Base = Name;
    Ext = {};
    return;
  }
  Base = Name.substr(0, dot);
  Ext = Name.substr(dot);
}

// Base + Suffix + Ext within kMaxNameBytes; the base gives way first.
std::u16string Fit(std::u16string_view Base, std::u16string_view Suffix, std::u16string_view Ext) {
  const size_t tail = Utf8Bytes(Suffix) + Utf8Bytes(Ext);
  std::u16string out;
  if (tail >= kMaxNameBytes) {
    out = std::u16string(CutToBytes(std::u16string(Suffix) + std::u16string(Ext), kMaxNameBytes));
  } else {
    out = std::u16string(CutToBytes(Base, kMaxNameBytes - tail));
    out += Suffix;
    out += Ext;
  }
  return out;
}

// Character rules on one piece of text: every unit that may not stand becomes "_"; surrogates
// stay only as a pair.
std::u16string CleanChars(std::u16string_view S, bool KeepBackslash) {
  std::u16string out(S);
  for (size_t i = 0; i < out.size(); ++i) {
    const char16_t c = out[i];
    if (IsHigh(c) && i + 1 < out.size() && IsLow(out[i + 1])) {
      const char32_t cp = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (out[i + 1] - 0xDC00);
      if (!IsVisibleNameChar(cp)) out[i] = out[i + 1] = u'_';
      ++i;
      continue;
    }
    if (!NameChar(c) || (c == u'\\' && !KeepBackslash)) out[i] = u'_';
  }
  return out;
}

// One component after the character rules: never empty, "." or "..", at most kMaxNameBytes.
std::u16string SafeComponent(std::u16string_view Cleaned) {
  if (Cleaned.empty() || Cleaned == u"." || Cleaned == u"..") return u"_";
  if (Utf8Bytes(Cleaned) <= kMaxNameBytes) return std::u16string(Cleaned);
  std::u16string_view base, ext;
  SplitExt(Cleaned, base, ext);
  return Fit(base, {}, ext);
}

bool HasDrive(std::u16string_view P) {
  return P.size() > 3 && ((P[0] >= u'A' && P[0] <= u'Z') || (P[0] >= u'a' && P[0] <= u'z')) && P[1] == u':' &&
         P[2] == u'\\';
}

}  // namespace

bool NameChar(char16_t C) {
  static const std::vector<bool> table = BuildNameCharTable();
  return table[C];
}

const std::array<bool, 256>& AnsiNameChars() {
  static std::mutex lock;
  static std::map<uint32_t, std::array<bool, 256>> tables;
  const uint32_t cp = SystemAnsiCodePage();
  std::lock_guard<std::mutex> guard(lock);
  auto it = tables.find(cp);
  if (it != tables.end()) return it->second;
  std::array<bool, 256> t{};
  for (int b = 1; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    std::u16string w = CodePageToWide(cp, std::string_view(&byte, 1));
    if (w.size() != 1 || w[0] == u'\uFFFD') continue;
    const char32_t c = w[0];
    t[static_cast<size_t>(b)] = IsUpperChar(c) || IsLowerChar(c) || IsDigitChar(c) || IsAlphaChar(c);
  }
  for (char c : std::string_view(" +-=!()[]{}#$.,;%&~^@'`\\")) t[static_cast<unsigned char>(c)] = true;
  t['?'] = t['*'] = false;
  // Whatever the code page calls them, these never stand in a name.
  for (int b = 0; b < 32; ++b) t[static_cast<size_t>(b)] = false;
  for (char c : std::string_view("/\":<>|")) t[static_cast<unsigned char>(c)] = false;
  return tables.emplace(cp, t).first->second;
}

std::string ValidateFileNameA(std::string_view Text, bool KeepPath) {
  const auto& allowed = AnsiNameChars();
  std::string out(Text);
  const bool drive = KeepPath && out.size() > 3 && IsAlphaChar(static_cast<unsigned char>(out[0])) &&
                     static_cast<unsigned char>(out[0]) < 0x80 && out[1] == ':' && out[2] == '\\';
  for (size_t i = drive ? 3 : 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (!allowed[b] || (b == '\\' && !KeepPath)) out[i] = '_';
  }
  return out;
}

std::u16string ValidateFileNameW(std::u16string_view Path, bool KeepPath) {
  if (!KeepPath) return SafeComponent(CleanChars(Path, false));
  const bool drive = HasDrive(Path);
  std::u16string out(drive ? Path.substr(0, 3) : std::u16string_view());
  std::u16string cleaned = CleanChars(Path.substr(out.size()), true);
  size_t start = 0;
  while (true) {
    const size_t slash = cleaned.find(u'\\', start);
    std::u16string_view piece = std::u16string_view(cleaned).substr(start, slash == std::u16string::npos ? slash : slash - start);
    if (!piece.empty()) out += SafeComponent(piece);
    if (slash == std::u16string::npos) break;
    out.push_back(u'\\');
    start = slash + 1;
  }
  return out;
}

std::string MakeUniqueNameW(const std::string& HostFolder, std::u16string_view Name, int* Fd) {
  if (Fd) *Fd = -1;
  const std::u16string safe = ValidateFileNameW(Name, false);
  std::u16string_view base, ext;
  SplitExt(safe, base, ext);
  std::string folder = HostFolder.empty() ? "./" : HostFolder;
  if (folder.back() != '/') folder.push_back('/');
  constexpr int kMaxTries = 100000;
  for (int n = 0; n < kMaxTries; ++n) {
    const std::u16string candidate =
        n == 0 ? safe : Fit(base, u"[" + DecimalW(n) + u"]", ext);
    const std::string path = folder + WideToUtf8(candidate);
    int err = 0;
    const int fd = HostCreateNewFile(path, &err);
    if (fd >= 0) {
      if (Fd) *Fd = fd;
      else HostCloseFile(fd);
      SetLastError(ERROR_SUCCESS);
      return path;
    }
    if (err != EEXIST) return {};
  }
  SetLastError(ERROR_FILE_EXISTS);
  return {};
}

std::string MakeUniqueName(const std::string& HostFolder, std::u16string_view Name, int* Fd) {
  const std::string ansi = ValidateFileNameA(WideToCodePage(CP_ACP, Name), false);
  return MakeUniqueNameW(HostFolder, CodePageToWide(CP_ACP, ansi), Fd);
}
