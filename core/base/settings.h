// The settings file "tolvane.ini" and its typed accessors. Every key of the system, with its
// section and default, is listed here so that callers never spell one themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TSettingKey {
  const char16_t* Section;
  const char16_t* Key;
};

// Current language file name, or "-1" (default "-1").
inline constexpr TSettingKey skLng{u"Main", u"Lng"};
inline constexpr const char16_t* kLngDefault = u"-1";
// Debug log on (integer used as Boolean, default 0) and its path (default: see DefaultDebugLogPath).
inline constexpr TSettingKey skSaveLog{u"debug", u"SaveLog"};
inline constexpr TSettingKey skFileNameLog{u"debug", u"FileNameLog"};
// Preview time-out in ms.
inline constexpr TSettingKey skPreviewTimeOut{u"main", u"PreviewTimeOut"};
inline constexpr int64_t kPreviewTimeOutDefault = 60000;
// Quick scan (Boolean, default False).
inline constexpr TSettingKey skQuickScan{u"main", u"quick_scan"};
// Storage tree in the properties dialog (integer used as Boolean, default 0).
inline constexpr TSettingKey skShowStorageTree{u"Main", u"ShowStorageTree"};
// Size given to a lost UDF file of unknown length, in bytes.
inline constexpr TSettingKey skDefaultFileSize{u"main", u"default_file_size"};
inline constexpr int64_t kDefaultFileSizeDefault = 32768;
// Section of known file patterns (any key name, hexadecimal byte pattern, no default).
inline constexpr const char16_t* kKnowFilesSection = u"knowfiles";
// Recently mounted images: keys "0" to "19", default empty.
inline constexpr const char16_t* kKnowImagesSection = u"KnowImages";
inline constexpr int kKnowImagesCount = 20;
// Home-page link; its default is the maker's site, "/" and the query for this product's code.
inline constexpr TSettingKey skAffiliateWww{u"affiliate", u"www"};
inline constexpr const char16_t* kMakerSite = u"https://www.dravimont.example";
inline constexpr const char16_t* kHomePageLink = u"https://www.dravimont.example/?product=QZ";
// The web page offered when a BitLocker volume is chosen.
inline constexpr TSettingKey skBitLockerWww{u"affiliate", u"bitlocker"};
inline constexpr const char16_t* kBitLockerPageDefault = u"https://www.dravimont.example/bitlocker";

// The settings file's host path, fixed by StartFoundation (computed on first use before that).
std::string SettingsFilePath();
// Fixes the path (module start, tests); an empty text recomputes it from the settings folder.
void SetSettingsFilePath(const std::string& Path);

// The value of Section/Key (at most 1023 characters); Default when file, section or key is missing.
std::u16string ReadIniStr(std::u16string_view Section, std::u16string_view Key, std::u16string_view Default);
// The same from the INI file at Path.
std::u16string ReadIniStrFrom(const std::string& Path, std::u16string_view Section, std::u16string_view Key,
                              std::u16string_view Default);
// Writes the value (file, folder and section made when missing); a failure is not reported.
void WriteIniStr(std::u16string_view Section, std::u16string_view Key, std::u16string_view Value);

std::u16string ReadSettingStr(std::u16string_view Section, std::u16string_view Key, std::u16string_view Default);
void WriteSettingStr(std::u16string_view Section, std::u16string_view Key, std::u16string_view Value);
// The value as a 32-bit integer (decimal, or hexadecimal after "$" or "0x"), sign-extended;
// Default when empty or not a number.
int64_t ReadSettingInt(std::u16string_view Section, std::u16string_view Key, int64_t Default);
// ReadSettingInt with 0 or 1, then true for anything but 0.
bool ReadSettingBool(std::u16string_view Section, std::u16string_view Key, bool Default);

inline std::u16string ReadSettingStr(const TSettingKey& K, std::u16string_view Default) {
  return ReadSettingStr(K.Section, K.Key, Default);
}
inline void WriteSettingStr(const TSettingKey& K, std::u16string_view Value) { WriteSettingStr(K.Section, K.Key, Value); }
inline int64_t ReadSettingInt(const TSettingKey& K, int64_t Default) { return ReadSettingInt(K.Section, K.Key, Default); }
inline bool ReadSettingBool(const TSettingKey& K, bool Default) { return ReadSettingBool(K.Section, K.Key, Default); }

// Converts Text as ReadSettingInt does; false when it is not a 32-bit integer.
bool ParseSettingInt(std::u16string_view Text, int32_t& Value);
