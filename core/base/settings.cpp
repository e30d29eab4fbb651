#include "core/base/settings.h"

#include <mutex>

#include "core/platform/device.h"
#include "core/platform/host_paths.h"
#include "core/platform/ini.h"

namespace {

// Values come back as a 1024-unit buffer would hold them.
constexpr size_t kIniBufferUnits = 1024;

std::mutex gLock;
std::string gPath;

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

std::string SettingsFilePath() {
  std::lock_guard<std::mutex> lock(gLock);
  if (gPath.empty()) gPath = SettingsFolder() + "tolvane.ini";
  return gPath;
}

void SetSettingsFilePath(const std::string& Path) {
  std::lock_guard<std::mutex> lock(gLock);
  gPath = Path;
}

std::u16string ReadIniStr(std::u16string_view Section, std::u16string_view Key, std::u16string_view Default) {
  return IniReadString(SettingsFilePath(), Section, Key, Default, kIniBufferUnits);
}

std::u16string ReadIniStrFrom(const std::string& Path, std::u16string_view Section, std::u16string_view Key,
                              std::u16string_view Default) {
  return IniReadString(Path, Section, Key, Default, kIniBufferUnits);
}

void WriteIniStr(std::u16string_view Section, std::u16string_view Key, std::u16string_view Value) {
  std::string path = SettingsFilePath();
  MakeHostDirectories(HostFolderOf(path));
  IniWriteString(path, Section, Key, Value);
}

std::u16string ReadSettingStr(std::u16string_view Section, std::u16string_view Key, std::u16string_view Default) {
  return ReadIniStr(Section, Key, Default);
}

void WriteSettingStr(std::u16string_view Section, std::u16string_view Key, std::u16string_view Value) {
  WriteIniStr(Section, Key, Value);
}

bool ParseSettingInt(std::u16string_view Text, int32_t& Value) {
  size_t i = 0;
  bool negative = false;
  if (i < Text.size() && (Text[i] == u'+' || Text[i] == u'-')) negative = Text[i++] == u'-';
  bool hex = false;
  if (i < Text.size() && Text[i] == u'$') {
    hex = true;
    ++i;
  } else if (i + 1 < Text.size() && Text[i] == u'0' && (Text[i + 1] == u'x' || Text[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  if (i >= Text.size()) return false;
  int64_t v = 0;
  for (; i < Text.size(); ++i) {
    int d = hex ? HexDigit(Text[i]) : (Text[i] >= u'0' && Text[i] <= u'9' ? Text[i] - u'0' : -1);
    if (d < 0) return false;
    v = v * (hex ? 16 : 10) + d;
    if (v > 0xFFFFFFFFLL) return false;
  }
  if (hex) {
    // Eight hexadecimal digits cover the whole 32-bit pattern ("$FFFFFFFF" is -1).
    int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(v));
    Value = negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(bits)) : bits;
    return true;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  Value = static_cast<int32_t>(v);
  return true;
}

int64_t ReadSettingInt(std::u16string_view Section, std::u16string_view Key, int64_t Default) {
  int32_t v = 0;
  if (!ParseSettingInt(ReadSettingStr(Section, Key, u""), v)) return Default;
  return v;
}

bool ReadSettingBool(std::u16string_view Section, std::u16string_view Key, bool Default) {
  return ReadSettingInt(Section, Key, Default ? 1 : 0) != 0;
}
