#include "core/platform/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "core/platform/codepage.h"
#include "core/platform/device.h"
#include "core/platform/host_files.h"
#include "core/platform/last_error.h"
#include "core/platform/nls.h"

namespace {

// One physical line: its bytes without the line break, and whether a break followed it.
struct TLine {
  std::string Text;
  bool Broken = true;
};

struct TIniText {
  bool Bom = false;
  bool Crlf = false;
  std::vector<TLine> Lines;
};

// Settings and language files are small; anything larger is not one of ours and is not read.
constexpr int64_t kMaxIniBytes = 16 << 20;

std::mutex gWriteLock;
std::function<bool(TIniWriteStage)> gWriteHook;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && (IsBlank(s[e - 1]) || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Reads the whole file; nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& Path) {
  // Opening a named pipe for reading waits for a writer: only regular files are opened.
  struct stat before {};
  if (::stat(Path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    errno = EISDIR;
    return std::nullopt;
  }
  int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxIniBytes) {
    ::close(fd);
    errno = EFBIG;
    return std::nullopt;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    int err = 0;
    const int64_t n = HostReadAt(fd, buf, sizeof buf, static_cast<int64_t>(bytes.size()), &err);
    if (err != 0) {
      ::close(fd);
      errno = err;
      return std::nullopt;
    }
    bytes.append(buf, static_cast<size_t>(n));
    if (static_cast<int64_t>(bytes.size()) > kMaxIniBytes) {  // grew while we read
      ::close(fd);
      errno = EFBIG;
      return std::nullopt;
    }
    if (n < static_cast<int64_t>(sizeof buf)) break;  // the end of the file
  }
  ::close(fd);
  return bytes;
}

TIniText Parse(std::string_view bytes) {
  TIniText t;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    t.Bom = true;
    bytes.remove_prefix(3);
  }
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    TLine line;
    if (nl == std::string_view::npos) {
      line.Text = std::string(bytes.substr(pos));
      line.Broken = false;
      pos = bytes.size();
    } else {
      line.Text = std::string(bytes.substr(pos, nl - pos));
      pos = nl + 1;
    }
    if (!line.Text.empty() && line.Text.back() == '\r') {
      line.Text.pop_back();
      t.Crlf = true;
    }
    t.Lines.push_back(std::move(line));
  }
  return t;
}

// The section name when the line is a section header.
std::optional<std::string_view> SectionOf(std::string_view line) {
  std::string_view s = TrimView(line);
  if (s.empty() || s.front() != '[') return std::nullopt;
  size_t close = s.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return TrimView(s.substr(1, close - 1));
}

bool IsComment(std::string_view line) {
  std::string_view s = TrimView(line);
  return !s.empty() && s.front() == ';';
}

// Key and raw value when the line is "key=value".
bool KeyValueOf(std::string_view line, std::string_view& key, std::string_view& value) {
  if (IsComment(line) || SectionOf(line)) return false;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = TrimView(line.substr(0, eq));
  value = TrimView(line.substr(eq + 1));
  return !key.empty();
}

bool SameName(std::string_view a, std::u16string_view b) { return SameTextW(Utf8ToWide(a), b); }

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

// Index of the header line of the first matching section, or -1.
long FindSection(const TIniText& t, std::u16string_view section) {
  for (size_t i = 0; i < t.Lines.size(); ++i) {
    auto name = SectionOf(t.Lines[i].Text);
    if (name && SameName(*name, section)) return static_cast<long>(i);
  }
  return -1;
}

// Index one past the section's last line (the next header or the end).
size_t SectionEnd(const TIniText& t, size_t header) {
  size_t i = header + 1;
  while (i < t.Lines.size() && !SectionOf(t.Lines[i].Text)) ++i;
  return i;
}

long FindKey(const TIniText& t, size_t header, std::u16string_view key) {
  size_t end = SectionEnd(t, header);
  for (size_t i = header + 1; i < end; ++i) {
    std::string_view k, v;
    if (KeyValueOf(t.Lines[i].Text, k, v) && SameName(k, key)) return static_cast<long>(i);
  }
  return -1;
}

bool HasLineBreakOrNul(std::u16string_view s) {
  for (char16_t c : s)
    if (c == u'\r' || c == u'\n' || c == 0) return true;
  return false;
}

bool HasOuterBlank(std::u16string_view s) {
  return !s.empty() && (s.front() == u' ' || s.front() == u'\t' || s.back() == u' ' || s.back() == u'\t');
}

// A section name with outer blanks would be written but never found again (reading trims
// them), so every write would append another copy of the section.
bool ValidSection(std::u16string_view s) {
  return !s.empty() && !HasLineBreakOrNul(s) && s.find(u']') == std::u16string_view::npos && !HasOuterBlank(s);
}

bool ValidKey(std::u16string_view s) {
  if (s.empty() || HasLineBreakOrNul(s) || s.find(u'=') != std::u16string_view::npos) return false;
  return s.front() != u'[' && s.front() != u';' && !HasOuterBlank(s);
}

// The value as written: quoted when reading it back would otherwise change it.
std::string EncodeValue(std::u16string_view value) {
  std::string v = WideToUtf8(value);
  bool quote = !v.empty() && (IsBlank(v.front()) || IsBlank(v.back()) ||
                              (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()));
  return quote ? "\"" + v + "\"" : v;
}

std::string Serialize(const TIniText& t) {
  std::string out;
  if (t.Bom) out += "\xEF\xBB\xBF";
  const char* br = t.Crlf ? "\r\n" : "\n";
  for (const TLine& l : t.Lines) {
    out += l.Text;
    if (l.Broken) out += br;
  }
  return out;
}

bool Fail(int err) {
  SetLastErrorFromErrno(err);
  return false;
}

// Writes Bytes to Path through a temporary file in the same folder and a rename.
bool ReplaceFile(const std::string& Path, std::string_view Bytes) {
  // A settings file reached through a symbolic link is rewritten where the link points.
  std::string target = Path;
  struct stat lst {};
  if (::lstat(Path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char* real = ::realpath(Path.c_str(), nullptr);
    if (real) {
      target = real;
      std::free(real);
    }
  }
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Fail(EISDIR);
    mode = st.st_mode & 07777;
  }
  std::string folder = HostFolderOf(target);
  size_t slash = target.rfind('/');
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string tmp = folder + "/." + name + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return Fail(errno);
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(err);
  };
  if (::fchmod(fd, mode) != 0) return abandon(errno);
  // Half the text first, so a hook can stand for a write that is cut off midway.
  size_t half = Bytes.size() / 2;
  if (!HostWriteAll(fd, Bytes.data(), half)) return abandon(errno);
  if (gWriteHook && !gWriteHook(iwsTempWritten)) return abandon(EIO);
  if (!HostWriteAll(fd, Bytes.data() + half, Bytes.size() - half)) return abandon(errno);
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(err);
  }
  if (gWriteHook && !gWriteHook(iwsBeforeRename)) {
    ::unlink(tmp.c_str());
    return Fail(EIO);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(err);
  }
  // The rename itself reaches the device with the folder.
  SyncHostFolder(folder);
  SetLastError(ERROR_SUCCESS);
  return true;
}

// Loads the file for a rewrite: an absent file is empty; an unreadable one refuses the write.
bool LoadForRewrite(const std::string& Path, TIniText& t) {
  auto bytes = ReadWholeFile(Path);
  if (bytes) {
    t = Parse(*bytes);
    return true;
  }
  struct stat st {};
  if (::stat(Path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Fail(EISDIR);
    return Fail(st.st_size > kMaxIniBytes ? EFBIG : EACCES);
  }
  if (errno != ENOENT) return Fail(errno);
  t = TIniText{};
  return true;
}

void EnsureLastLineBroken(TIniText& t, size_t before) {
  if (before > 0 && !t.Lines[before - 1].Broken) t.Lines[before - 1].Broken = true;
}

}  // namespace

bool IniFindValue(const std::string& Path, std::u16string_view Section, std::u16string_view Key,
                  std::u16string& Value) {
  auto bytes = ReadWholeFile(Path);
  if (!bytes) return false;
  TIniText t = Parse(*bytes);
  long header = FindSection(t, Section);
  if (header < 0) return false;
  long line = FindKey(t, static_cast<size_t>(header), Key);
  if (line < 0) return false;
  std::string_view k, v;
  KeyValueOf(t.Lines[static_cast<size_t>(line)].Text, k, v);
  Value = Utf8ToWide(Unquote(v));
  return true;
}

std::u16string IniReadString(const std::string& Path, std::u16string_view Section, std::u16string_view Key,
                             std::u16string_view Default, size_t BufferUnits) {
  std::u16string value;
  if (!IniFindValue(Path, Section, Key, value)) value = std::u16string(Default);
  size_t max = BufferUnits > 0 ? BufferUnits - 1 : 0;
  if (value.size() > max) {
    value.resize(max);
    if (!value.empty() && value.back() >= 0xD800 && value.back() <= 0xDBFF) value.pop_back();
  }
  return value;
}

bool IniWriteString(const std::string& Path, std::u16string_view Section, std::u16string_view Key,
                    std::u16string_view Value) {
  if (!ValidSection(Section) || !ValidKey(Key) || HasLineBreakOrNul(Value)) return Fail(EINVAL);
  std::lock_guard<std::mutex> lock(gWriteLock);
  TIniText t;
  if (!LoadForRewrite(Path, t)) return false;
  std::string entry = WideToUtf8(Key) + "=" + EncodeValue(Value);
  long header = FindSection(t, Section);
  if (header < 0) {
    EnsureLastLineBroken(t, t.Lines.size());
    t.Lines.push_back({"[" + WideToUtf8(Section) + "]", true});
    t.Lines.push_back({entry, true});
  } else {
    long line = FindKey(t, static_cast<size_t>(header), Key);
    if (line >= 0) {
      // Keep the key as the file spells it.
      std::string& text = t.Lines[static_cast<size_t>(line)].Text;
      text = text.substr(0, text.find('=') + 1) + EncodeValue(Value);
    } else {
      // After the section's last non-blank line, so blank separators stay where they are.
      size_t end = SectionEnd(t, static_cast<size_t>(header));
      size_t at = end;
      while (at > static_cast<size_t>(header) + 1 && TrimView(t.Lines[at - 1].Text).empty()) --at;
      EnsureLastLineBroken(t, at);
      t.Lines.insert(t.Lines.begin() + static_cast<long>(at), TLine{entry, true});
    }
  }
  return ReplaceFile(Path, Serialize(t));
}

bool IniSectionExists(const std::string& Path, std::u16string_view Section) {
  auto bytes = ReadWholeFile(Path);
  return bytes && FindSection(Parse(*bytes), Section) >= 0;
}

bool IniAddSection(const std::string& Path, std::u16string_view Section) {
  if (!ValidSection(Section)) return Fail(EINVAL);
  std::lock_guard<std::mutex> lock(gWriteLock);
  TIniText t;
  if (!LoadForRewrite(Path, t)) return false;
  if (FindSection(t, Section) >= 0) return true;
  EnsureLastLineBroken(t, t.Lines.size());
  t.Lines.push_back({"[" + WideToUtf8(Section) + "]", true});
  return ReplaceFile(Path, Serialize(t));
}

void IniSetWriteHook(std::function<bool(TIniWriteStage Stage)> Hook) {
  std::lock_guard<std::mutex> lock(gWriteLock);
  gWriteHook = std::move(Hook);
}
