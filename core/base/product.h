// Product identity: this program's row of the product table and its version text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

struct TProductInfo {
  const char16_t* UniqueId;     // two-letter product code
  const char16_t* Product;      // title
  const char16_t* sProgramKey;  // registry key below a root key, with a trailing backslash
};

std::span<const TProductInfo> ProductTable();

// Stores Code; the first row with that exact code supplies the key and the title (Title, when
// given, replaces the row's); with no such row the key and title stay as they were.
void SelectProduct(std::u16string_view Code, std::optional<std::u16string_view> Title = std::nullopt);
void SelectOwnProduct();
const std::u16string& ProductCode();
const std::u16string& ProductTitle();
std::u16string GetProgramKey();

// Reads the program's file version (from the build) into ProgramVersion.
void ReadFileVersion();
// A file-version text as shown: one containing ".0.0" loses its last four characters.
std::u16string VersionTextFromFileVersion(std::u16string_view FileVersion);
const std::u16string& ProgramVersion();
// Title, a blank, version.
std::u16string GetProgramTitle();
