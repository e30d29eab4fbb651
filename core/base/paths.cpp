#include "core/base/paths.h"

#include "core/platform/codepage.h"
#include "core/platform/host_files.h"
#include "core/platform/host_paths.h"

std::u16string IncludeTrailingBackslashW(std::u16string_view Path) {
  std::u16string s(Path);
  if (s.empty() || s.back() != u'\\') s.push_back(u'\\');
  return s;
}

std::u16string ExcludeTrailingBackslashW(std::u16string_view Path) {
  if (!Path.empty() && Path.back() == u'\\') Path.remove_suffix(1);
  return std::u16string(Path);
}

std::u16string JoinPathW(std::u16string_view Folder, std::u16string_view Name) {
  if (Name.empty()) return std::u16string(Folder);
  if (Name.front() == u'\\') return ExcludeTrailingBackslashW(Folder) + std::u16string(Name);
  return IncludeTrailingBackslashW(Folder) + std::u16string(Name);
}

std::u16string JoinPath3W(std::u16string_view Folder, std::u16string_view SubFolder, std::u16string_view Name) {
  return JoinPathW(JoinPathW(Folder, SubFolder), Name);
}

size_t LastDelimiterW(std::u16string_view Delimiters, std::u16string_view Text) {
  size_t at = Text.find_last_of(Delimiters);
  return at == std::u16string_view::npos ? 0 : at + 1;
}

std::u16string ExtractFilePathW(std::u16string_view Path) {
  return std::u16string(Path.substr(0, LastDelimiterW(u"\\:", Path)));
}

std::u16string ExtractFileNameW(std::u16string_view Path) {
  return std::u16string(Path.substr(LastDelimiterW(u"\\:", Path)));
}

std::u16string ExtractFileExtW(std::u16string_view Path) {
  size_t dot = LastDelimiterW(u".\\:", Path);
  if (dot == 0 || Path[dot - 1] != u'.') return {};
  return std::u16string(Path.substr(dot - 1));
}

std::u16string ChangeFileExtW(std::u16string_view Path, std::u16string_view Extension) {
  const size_t extLen = ExtractFileExtW(Path).size();
  return std::u16string(Path.substr(0, Path.size() - extLen)) + std::u16string(Extension);
}

bool WideFileExists(std::u16string_view HostPath) {
  const std::string p = WideToUtf8(HostPath);
  return HostPathKind(p) != THostPathKind::None && HostTargetKind(p) != THostPathKind::Folder;
}

bool WideDirExists(std::u16string_view HostPath) {
  return HostTargetKind(WideToUtf8(HostPath)) == THostPathKind::Folder;
}

std::u16string GetTempDirW() { return Utf8ToWide(TempFolder()); }
std::string GetTempDir() { return TempFolder(); }
std::string GetExeDir() {
  std::string dir = ExecutableFolder();
  return dir.empty() ? "./" : dir;
}

bool ForceDirectoriesW(std::u16string_view HostPath) {
  if (HostPath.empty()) throw EInOutError("Unable to create directory", 3);
  std::u16string_view p = HostPath;
  if (p.back() == u'/') p.remove_suffix(1);
  if (p.empty() || WideDirExists(p)) return true;  // the root, or there already
  const size_t slash = p.rfind(u'/');
  if (slash != std::u16string_view::npos && slash > 0 && !ForceDirectoriesW(p.substr(0, slash))) return false;
  // Someone else may create it at the same moment; what counts is that it exists.
  return HostCreateFolder(WideToUtf8(p), nullptr) || WideDirExists(p);
}
