#include "core/base/lng.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/base/message_texts.h"
#include "core/base/product.h"
#include "core/base/settings.h"
#include "core/platform/codepage.h"
#include "core/platform/decimal_text.h"
#include "core/platform/host_files.h"
#include "core/platform/host_paths.h"
#include "core/platform/ini.h"
#include "core/platform/nls.h"
#include "core/platform/registry.h"

namespace {

constexpr int32_t kMessageCount = 1100;
// Language-file values come back as a 2048-unit buffer holds them; a referenced key is cut to 1024.
constexpr size_t kLngBufferUnits = 2048;
constexpr size_t kMaxRefKey = 1024;

std::mutex gTableLock;
std::vector<std::u16string> gTable;

std::mutex gFolderLock;
std::string gFolderOverride;

std::string gCurrentLngFile;
std::vector<std::u16string> gLanguageList;

std::string WithSlash(std::string s) {
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

// The language files of the folder, by name, so that the choice does not depend on the order
// the file system happens to list them.
std::vector<std::string> LanguageFileNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() <= 4 || !SameTextW(Utf8ToWide(name.substr(name.size() - 4)), u".lng")) continue;
    if (HostTargetKind(folder + name) == THostPathKind::File) names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// A choice read from the settings names a file inside the language folder, never a path.
std::string FileNamePart(std::string_view value) {
  size_t cut = value.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? value : value.substr(cut + 1));
}

}  // namespace

std::u16string GetLngString(int32_t Number) {
  if (Number < 0 || Number >= kMessageCount) return DecimalW(Number);
  std::lock_guard<std::mutex> lock(gTableLock);
  if (gTable.empty()) return {};
  return gTable[static_cast<size_t>(Number)];
}

void FillMessageTable() {
  std::lock_guard<std::mutex> lock(gTableLock);
  gTable.assign(kMessageCount, std::u16string());
  for (const TMessageText& t : EnglishMessageTexts())
    if (t.Number >= 0 && t.Number < kMessageCount) gTable[static_cast<size_t>(t.Number)] = t.Text;
}

void ClearMessageTable() {
  std::lock_guard<std::mutex> lock(gTableLock);
  gTable.clear();
}

std::u16string UnescapeLngText(std::u16string_view Text) {
  std::u16string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == u'\\' && i + 1 < Text.size() && Text[i + 1] == u'n') {
      out += u"\r\n";
      ++i;
    } else {
      out += Text[i];
    }
  }
  std::replace(out.begin(), out.end(), u'|', u'\t');
  return out;
}

std::u16string ReadIniStrFile(const std::string& Path, std::u16string_view Section, std::u16string_view Key,
                              std::u16string_view Default) {
  return IniReadString(Path, Section, Key, Default, kLngBufferUnits);
}

std::u16string ReadLngText(const std::string& File, std::u16string_view Section, std::u16string_view Key,
                           std::u16string_view Default) {
  std::u16string fallback = UnescapeLngText(Default);
  std::u16string value = ReadIniStrFile(File, Section, Key, fallback);
  if (value.empty() || value.front() != u'@') return value;
  size_t dot = value.find(u'.');
  // Without a "." the section is empty and the whole value the key, which finds nothing.
  std::u16string section = dot == std::u16string::npos ? std::u16string() : value.substr(1, dot - 1);
  std::u16string key = dot == std::u16string::npos ? value : value.substr(dot + 1, kMaxRefKey);
  if (section.empty()) return fallback;
  return ReadIniStrFile(File, section, key, fallback);
}

std::string LanguageFolder() {
  {
    std::lock_guard<std::mutex> lock(gFolderLock);
    if (!gFolderOverride.empty()) return WithSlash(gFolderOverride);
  }
  const char* env = std::getenv("RAVENLARK_LNG_DIR");
  if (env && env[0] == '/') return WithSlash(env);
  std::string exe = ExecutableFolder();
  if (HostTargetKind(exe + "lng") == THostPathKind::Folder) return exe + "lng/";
  return exe + "../share/ravenlark/lng/";
}

void SetLanguageFolder(const std::string& Folder) {
  std::lock_guard<std::mutex> lock(gFolderLock);
  gFolderOverride = Folder;
}

const std::string& CurrentLngFile() { return gCurrentLngFile; }
const std::vector<std::u16string>& LanguageList() { return gLanguageList; }

void ListLanguages() {
  gLanguageList.clear();
  gLanguageList.push_back(u"English (default)|");
  std::string folder = LanguageFolder();
  for (const std::string& name : LanguageFileNames(folder)) {
    std::u16string title = ReadIniStrFrom(folder + name, u"fileinfo", u"title", u"");
    if (title.empty()) continue;
    gLanguageList.push_back(title + u"|" + Utf8ToWide(folder + name));
  }
}

std::u16string GetUserLanguageId() {
  std::u16string key = GetProgramKey();
  std::u16string value;
  if (RegReadString(HKEY_CURRENT_USER, key, u"Lng", value)) return value;
  if (RegCreateKey(HKEY_CURRENT_USER, key) == 0) return {};
  return u"1033";
}

void SelectLanguageFile() {
  ListLanguages();
  std::string folder = LanguageFolder();
  std::u16string chosen = ReadSettingStr(skLng, kLngDefault);
  if (chosen != kLngDefault) {
    gCurrentLngFile = folder + FileNamePart(WideToUtf8(chosen));
    return;
  }
  gCurrentLngFile = "-1";
  std::u16string id = GetUserLanguageId();
  if (id.empty()) {
    gCurrentLngFile.clear();
    return;
  }
  for (const std::string& name : LanguageFileNames(folder)) {
    if (ReadIniStrFrom(folder + name, u"fileinfo", u"LngID", u"") != id) continue;
    gCurrentLngFile = folder + name;
    WriteSettingStr(u"main", u"lng", Utf8ToWide(name));
    return;
  }
}

void SaveLanguageChoice() {
  ClearMessageTable();
  gLanguageList.clear();
  WriteSettingStr(skLng, Utf8ToWide(FileNamePart(gCurrentLngFile)));
}
