#include "core/base/product.h"

namespace {

const TProductInfo kProducts[] = {
    {u"QZ", u"Ravenlark by Dravimont", u"SOFTWARE\\Dravimont\\Ravenlark\\"},
};

std::u16string gCode, gTitle, gKey, gVersion;

// The build's version as a four-part file version ("1.1" gives "1.1.0.0").
std::u16string BuildFileVersion() {
  std::string v = RL_VERSION_TEXT;
  int parts = v.empty() ? 0 : 1;
  for (char c : v) parts += c == '.';
  for (; parts < 4; ++parts) v += ".0";
  return std::u16string(v.begin(), v.end());
}

}  // namespace

std::span<const TProductInfo> ProductTable() { return kProducts; }

void SelectProduct(std::u16string_view Code, std::optional<std::u16string_view> Title) {
  gCode = std::u16string(Code);
  for (const TProductInfo& row : kProducts) {
    if (Code != row.UniqueId) continue;
    gKey = row.sProgramKey;
    gTitle = Title ? std::u16string(*Title) : std::u16string(row.Product);
    return;
  }
}

void SelectOwnProduct() { SelectProduct(u"QZ"); }
const std::u16string& ProductCode() { return gCode; }
const std::u16string& ProductTitle() { return gTitle; }
std::u16string GetProgramKey() { return gKey; }

std::u16string VersionTextFromFileVersion(std::u16string_view FileVersion) {
  std::u16string v(FileVersion);
  if (v.find(u".0.0") != std::u16string::npos) v.resize(v.size() >= 4 ? v.size() - 4 : 0);
  return v;
}

void ReadFileVersion() { gVersion = VersionTextFromFileVersion(BuildFileVersion()); }
const std::u16string& ProgramVersion() { return gVersion; }
std::u16string GetProgramTitle() { return gTitle + u" " + gVersion; }
