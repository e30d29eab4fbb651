#include "formats/vcard_writer.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

#include "core/platform/codepage.h"

namespace {

const char* const kCrLf = "\r\n";

bool HasHighBytes(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

std::string Digits(int Value, int Width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", Width, Value);
  return text;
}

}  // namespace

std::u16string VCard_EscapeValue(std::u16string_view Value) {
  std::u16string out;
  out.reserve(Value.size());
  for (size_t i = 0; i < Value.size(); ++i) {
    const char16_t c = Value[i];
    switch (c) {
      case u';': out.push_back(u','); break;
      case u'\\': out += u"\\\\"; break;
      case u'\r':
        if (i + 1 < Value.size() && Value[i + 1] == u'\n') ++i;
        out += u"\\n";
        break;
      case u'\n': out += u"\\n"; break;
      case u'\0': break;  // cannot be written: the reader stops at a zero byte
      default: out.push_back(c);
    }
  }
  return out;
}

std::string VCard_FormatLine(std::string_view Keyword, std::string_view Lead,
                             std::initializer_list<std::u16string_view> Fields, bool WriteWhenEmpty) {
  std::vector<std::u16string> escaped;
  bool allEmpty = true;
  for (std::u16string_view f : Fields) {
    escaped.push_back(VCard_EscapeValue(f));
    if (!escaped.back().empty()) allEmpty = false;
  }
  if (allEmpty && !WriteWhenEmpty) return {};

  std::vector<std::string> encoded;
  bool utf8 = false;
  for (const std::u16string& f : escaped) {
    bool lossless = true;
    std::string bytes = WideToCodePage(CP_ACP, f, &lossless);
    // Code-page bytes that happen to form UTF-8 would be read back as UTF-8.
    if (!lossless || (HasHighBytes(bytes) && IsValidUtf8(bytes))) utf8 = true;
    encoded.push_back(std::move(bytes));
  }
  if (utf8) {
    encoded.clear();
    for (const std::u16string& f : escaped) encoded.push_back(WideToUtf8(f));
  }
  std::string line(Keyword);
  if (utf8) line += ";CHARSET=UTF-8";
  line += ':';
  line += Lead;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (i > 0) line += ';';
    line += encoded[i];
  }
  line += kCrLf;
  return line;
}

bool WAB_RecordToVCard(const TWAB_Record_fields& c, std::string& VCardText, std::string& DisplayName) {
  try {
    DisplayName = WideToCodePage(CP_ACP, c.Name.Display);
    std::string& t = VCardText;
    t = "BEGIN:VCARD";
    t += kCrLf;
    t += VCard_FormatLine("N", "", {c.Name.Last, c.Name.First, c.Name.Middle, c.Name.Title});
    t += VCard_FormatLine("FN", "", {c.Name.Display});
    t += VCard_FormatLine("NICKNAME", "", {c.Name.Nickname});
    t += VCard_FormatLine("ORG", "", {c.Business.Company, c.Business.Department});
    t += VCard_FormatLine("TITLE", "", {c.Business.Job_Title});
    t += VCard_FormatLine("NOTE", "", {c.Other.Notes});
    t += VCard_FormatLine("TEL;WORK;VOICE", "", {c.Business.Phone});
    t += VCard_FormatLine("TEL;HOME;VOICE", "", {c.Home.Phone});
    t += VCard_FormatLine("TEL;CELL;VOICE", "", {c.Home.Mobile});
    t += VCard_FormatLine("TEL;PAGER;VOICE", "", {c.Business.Pager});
    t += VCard_FormatLine("TEL;WORK;FAX", "", {c.Business.Fax});
    t += VCard_FormatLine("TEL;HOME;FAX", "", {c.Home.Fax});
    t += VCard_FormatLine("ADR;WORK", ";", {c.Business.Office, c.Business.Street_Address, c.Business.City,
                                             c.Business.State_Province, c.Business.Zip_Code, c.Business.Country});
    t += VCard_FormatLine("ADR;HOME", ";;", {c.Home.Street_Address, c.Home.City, c.Home.State_Province,
                                              c.Home.Zip_Code, c.Home.Country});
    t += "X-WAB-GENDER:" + std::to_string(static_cast<int>(c.Personal.Gender)) + kCrLf;
    t += VCard_FormatLine("URL;HOME", "", {c.Home.Web_Page});
    t += VCard_FormatLine("URL;WORK", "", {c.Business.Web_Page});
    TContactDate birthday;
    if (std::trunc(c.Personal.Birthday) != 0 && DecodeContactDate(c.Personal.Birthday, birthday))
      t += "BDAY:" + Digits(birthday.Year, 4) + Digits(birthday.Month, 2) + Digits(birthday.Day, 2) + kCrLf;
    t += VCard_FormatLine("EMAIL;PREF;INTERNET", "", {c.Name.MailAddress});
    for (const std::u16string& mail : c.Name.EMailAddresses) t += VCard_FormatLine("EMAIL;INTERNET", "", {mail});

    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> hms{now - day};
    t += "REV:" + Digits(static_cast<int>(ymd.year()), 4) + Digits(static_cast<int>(static_cast<unsigned>(ymd.month())), 2) +
         Digits(static_cast<int>(static_cast<unsigned>(ymd.day())), 2) + "T" + Digits(static_cast<int>(hms.hours().count()), 2) +
         Digits(static_cast<int>(hms.minutes().count()), 2) + Digits(static_cast<int>(hms.seconds().count()), 2) + "Z" + kCrLf;
    t += "END:VCARD";
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
