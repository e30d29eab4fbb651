// User-visible numbered texts, language files and the language choice.
//
// Numbered texts stay English whatever language file is chosen; language files (INI files with
// the extension ".lng" in the folder "lng") translate only the windows that ask for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The text of Number for 0..1099 (empty when it has none); any other number as decimal text.
std::u16string GetLngString(int32_t Number);
// Fills the table with its English texts / empties it.
void FillMessageTable();
void ClearMessageTable();

// "\n" (the two characters) becomes CR LF, then "|" becomes TAB.
std::u16string UnescapeLngText(std::u16string_view Text);
// Section/Key from the INI file at Path as a 2048-unit buffer holds it (at most 2047 units).
std::u16string ReadIniStrFile(const std::string& Path, std::u16string_view Section, std::u16string_view Key,
                              std::u16string_view Default);
// A translated value: Section/Key from File with the unescaped Default as default; a value
// "@Section.Key" is replaced (one level) by that key of the same file.
std::u16string ReadLngText(const std::string& File, std::u16string_view Section, std::u16string_view Key,
                           std::u16string_view Default);

// The folder of the language files, with a trailing "/": the one given by SetLanguageFolder or
// $RAVENLARK_LNG_DIR; else "lng" beside the executable when it exists; else the installed data
// folder (../share/ravenlark/lng from the executable's folder).
std::string LanguageFolder();
void SetLanguageFolder(const std::string& Folder);

// The chosen language file's full path, "-1" (nothing chosen) or empty (no translation).
const std::string& CurrentLngFile();
// "English (default)|" first, then "title|path" for every language file with a title.
const std::vector<std::u16string>& LanguageList();
void ListLanguages();
// The installation's language identifier: "1033" unless the program's key of the current
// user opens (it is created when missing); then its value "Lng", empty when missing.
std::u16string GetUserLanguageId();
// Picks CurrentLngFile from the settings and the installation's language (program start).
void SelectLanguageFile();
// Program end: empties the text table and the list and remembers the choice's file name.
void SaveLanguageChoice();
