#include "formats/vcard_reader.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "core/platform/codepage.h"

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view Unquote(std::string_view s) {
  s = Trim(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// One property line after unfolding.
struct TVCardLine {
  std::string Name;  // upper case, group prefix removed
  std::set<std::string> Types;
  std::string Encoding;  // upper case
  std::string Charset;   // upper case
  bool Pref = false;
  std::string Value;     // raw bytes after the colon
};

// Splits at Sep outside double quotes.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view s, char Sep) {
  std::vector<std::string_view> parts;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') quoted = !quoted;
    else if (s[i] == Sep && !quoted) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(s.substr(start));
  return parts;
}

void AddTypes(std::string_view List, TVCardLine& Line) {
  for (std::string_view t : SplitOutsideQuotes(Unquote(List), ',')) {
    std::string u = Upper(Unquote(t));
    if (u.empty()) continue;
    if (u == "PREF") Line.Pref = true;
    if (u == "QUOTED-PRINTABLE") Line.Encoding = u;  // some writers put the encoding among the types
    Line.Types.insert(std::move(u));
  }
}

bool ParseLine(std::string_view Text, TVCardLine& Line) {
  // The colon that ends the name and parameters lies outside quoted parameter values.
  size_t colon = std::string_view::npos;
  bool quoted = false;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '"') quoted = !quoted;
    else if (Text[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string_view::npos) return false;
  Line = TVCardLine{};
  Line.Value = std::string(Text.substr(colon + 1));
  std::vector<std::string_view> parts = SplitOutsideQuotes(Text.substr(0, colon), ';');
  std::string_view name = Trim(parts[0]);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(dot + 1);
  Line.Name = Upper(name);
  if (Line.Name.empty()) return false;
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view p = Trim(parts[i]);
    const size_t eq = p.find('=');
    if (eq == std::string_view::npos) {
      // The bare parameters of the 2.1 form.
      std::string u = Upper(p);
      if (u == "QUOTED-PRINTABLE" || u == "BASE64" || u == "8BIT" || u == "7BIT") Line.Encoding = u;
      else AddTypes(p, Line);
      continue;
    }
    const std::string key = Upper(Trim(p.substr(0, eq)));
    const std::string_view val = p.substr(eq + 1);
    if (key == "TYPE") AddTypes(val, Line);
    else if (key == "ENCODING") Line.Encoding = Upper(Unquote(val));
    else if (key == "CHARSET") Line.Charset = Upper(Unquote(val));
    else if (key == "PREF") Line.Pref = true;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string DecodeQuotedPrintable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '=' && i + 2 < s.size()) {
      const int hi = HexDigit(s[i + 1]);
      const int lo = HexDigit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    if (s[i] == '=' && i + 1 == s.size()) break;  // a soft break left at the very end
    out.push_back(s[i]);
  }
  return out;
}

std::string DecodeBase64(std::string_view s) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;  // padding, blanks
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

bool HasHighBytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The escapes of the vCard text forms undone; a line break becomes CR LF.
std::u16string Unescape(std::u16string_view v) {
  std::u16string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == u'\\' && i + 1 < v.size()) {
      const char16_t n = v[i + 1];
      if (n == u'n' || n == u'N') {
        out += u"\r\n";
        ++i;
        continue;
      }
      if (n == u'\\' || n == u';' || n == u',') {
        out.push_back(n);
        ++i;
        continue;
      }
    }
    out.push_back(v[i]);
  }
  return out;
}

// Structured value split at unescaped ';', each part with its escapes undone.
std::vector<std::u16string> SplitStructured(std::u16string_view v) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == u'\\') {
      ++i;  // an escaped character never splits
    } else if (v[i] == u';') {
      parts.push_back(Unescape(v.substr(start, i - start)));
      start = i + 1;
    }
  }
  parts.push_back(Unescape(v.substr(start < v.size() ? start : v.size())));
  return parts;
}

// Parts From.. joined by ';', trailing empty parts left out: the "rest" of a structured value.
std::u16string Rest(const std::vector<std::u16string>& Parts, size_t From) {
  size_t last = Parts.size();
  while (last > From && Parts[last - 1].empty()) --last;
  std::u16string r;
  for (size_t i = From; i < last; ++i) {
    if (i > From) r.push_back(u';');
    r += Parts[i];
  }
  return r;
}

const std::u16string& Part(const std::vector<std::u16string>& Parts, size_t i) {
  static const std::u16string empty;
  return i < Parts.size() ? Parts[i] : empty;
}

// Stores Value into the first of Targets that is empty or already holds it; when all hold
// other values the first is overwritten (a later line wins).
void StoreInto(std::initializer_list<std::u16string*> Targets, const std::u16string& Value) {
  if (Value.empty()) return;
  for (std::u16string* t : Targets)
    if (t->empty() || *t == Value) {
      *t = Value;
      return;
    }
  **Targets.begin() = Value;
}

bool Digits(std::u16string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

int Number(std::u16string_view s) {
  int n = 0;
  for (char16_t c : s) n = n * 10 + (c - u'0');
  return n;
}

// yyyymmdd, also with hyphens and a time part; anything else leaves the birthday unset.
void ApplyBirthday(std::u16string_view v, TWAB_Record_fields& c) {
  while (!v.empty() && (v.front() == u' ' || v.front() == u'\t')) v.remove_prefix(1);
  const size_t t = v.find(u'T');
  if (t != std::u16string_view::npos) v = v.substr(0, t);
  std::u16string d;
  for (char16_t ch : v)
    if (ch != u'-') d.push_back(ch);
  if (d.size() < 8 || !Digits(std::u16string_view(d).substr(0, 8))) return;
  TContactDate p;
  p.Year = Number(std::u16string_view(d).substr(0, 4));
  p.Month = Number(std::u16string_view(d).substr(4, 2));
  p.Day = Number(std::u16string_view(d).substr(6, 2));
  TDateTime value;
  if (EncodeContactDate(p, value)) c.Personal.Birthday = value;
}

struct TCardState {
  TWAB_Record_fields Contact;
  bool Utf8 = false;  // VERSION:4.0
};

std::u16string DecodeText(const TVCardLine& Line, std::string_view Bytes, const TCardState& Card) {
  if (Line.Charset == "UTF-8" || Card.Utf8 || (HasHighBytes(Bytes) && IsValidUtf8(Bytes))) return Utf8ToWide(Bytes);
  return CodePageToWide(CP_ACP, Bytes);
}

void ApplyLine(const TVCardLine& Line, TCardState& Card) {
  TWAB_Record_fields& c = Card.Contact;
  const std::string& n = Line.Name;
  if (n == "VERSION") {
    Card.Utf8 = Trim(Line.Value) == "4.0";
    return;
  }
  static const std::set<std::string> handled = {"N", "FN", "NICKNAME", "ORG", "TITLE", "NOTE",
                                                 "TEL", "ADR", "X-WAB-GENDER", "URL", "BDAY", "EMAIL"};
  if (!handled.count(n)) return;  // PHOTO, LOGO, SOUND and the rest are skipped undecoded

  std::string bytes;
  if (Line.Encoding == "QUOTED-PRINTABLE") bytes = DecodeQuotedPrintable(Line.Value);
  else if (Line.Encoding == "B" || Line.Encoding == "BASE64") bytes = DecodeBase64(Line.Value);
  else bytes = Line.Value;
  const std::u16string text = DecodeText(Line, bytes, Card);
  auto has = [&](const char* t) { return Line.Types.count(t) != 0; };

  if (n == "N") {
    const auto p = SplitStructured(text);
    c.Name.Last = Part(p, 0);
    c.Name.First = Part(p, 1);
    c.Name.Middle = Part(p, 2);
    c.Name.Title = Rest(p, 3);
  } else if (n == "FN") {
    c.Name.Display = Unescape(text);
  } else if (n == "NICKNAME") {
    c.Name.Nickname = Unescape(text);
  } else if (n == "ORG") {
    const auto p = SplitStructured(text);
    c.Business.Company = Part(p, 0);
    c.Business.Department = Rest(p, 1);
  } else if (n == "TITLE") {
    c.Business.Job_Title = Unescape(text);
  } else if (n == "NOTE") {
    c.Other.Notes = Unescape(text);
  } else if (n == "TEL") {
    std::u16string v = Unescape(text);
    if (v.size() >= 4 && (v.compare(0, 4, u"tel:") == 0 || v.compare(0, 4, u"TEL:") == 0)) v.erase(0, 4);
    if (has("FAX")) {
      if (has("HOME") && !has("WORK")) StoreInto({&c.Home.Fax, &c.Business.Fax}, v);
      else StoreInto({&c.Business.Fax, &c.Home.Fax}, v);
    } else if (has("PAGER")) {
      StoreInto({&c.Business.Pager, &c.Home.Phone, &c.Business.Phone, &c.Home.Mobile}, v);
    } else if (has("CELL") || has("MOBILE")) {
      StoreInto({&c.Home.Mobile, &c.Home.Phone, &c.Business.Phone}, v);
    } else if (has("WORK")) {
      StoreInto({&c.Business.Phone, &c.Home.Phone, &c.Home.Mobile}, v);
    } else {
      StoreInto({&c.Home.Phone, &c.Business.Phone, &c.Home.Mobile}, v);
    }
  } else if (n == "ADR") {
    const auto p = SplitStructured(text);
    // Post-office box; extended address; street; locality; region; postal code; country.
    auto street = [&](bool KeepExtended) {
      std::u16string s;
      for (size_t i = 0; i < 3; ++i) {
        if (i == 1 && !KeepExtended) continue;
        if (Part(p, i).empty()) continue;
        if (!s.empty()) s += u", ";
        s += Part(p, i);
      }
      return s;
    };
    const bool homeTaken = !c.Home.Street_Address.empty() || !c.Home.City.empty() || !c.Home.Zip_Code.empty() ||
                           !c.Home.Country.empty();
    const bool work = has("WORK") || (!has("HOME") && homeTaken);
    if (work) {
      c.Business.Office = Part(p, 1);
      c.Business.Street_Address = street(false);
      c.Business.City = Part(p, 3);
      c.Business.State_Province = Part(p, 4);
      c.Business.Zip_Code = Part(p, 5);
      c.Business.Country = Rest(p, 6);
    } else {
      c.Home.Street_Address = street(true);
      c.Home.City = Part(p, 3);
      c.Home.State_Province = Part(p, 4);
      c.Home.Zip_Code = Part(p, 5);
      c.Home.Country = Rest(p, 6);
    }
  } else if (n == "X-WAB-GENDER") {
    c.Personal.Gender = 0;
    if (!text.empty() && text[0] >= u'0' && text[0] <= u'2') c.Personal.Gender = static_cast<uint8_t>(text[0] - u'0');
  } else if (n == "URL") {
    const std::u16string v = Unescape(text);
    if (has("WORK")) c.Business.Web_Page = v;
    else if (has("HOME")) c.Home.Web_Page = v;
    else StoreInto({&c.Home.Web_Page, &c.Business.Web_Page}, v);
  } else if (n == "BDAY") {
    ApplyBirthday(text, c);
  } else if (n == "EMAIL") {
    std::u16string v = Unescape(text);
    while (!v.empty() && (v.back() == u' ' || v.back() == u'\t')) v.pop_back();
    if (v.empty()) return;
    if (Line.Pref) c.Name.MailAddress = v;
    c.Name.EMailAddresses.push_back(v);
  }
}

void FinishCard(TCardState& Card, TWAB_Arr& Contacts) {
  Card.Contact.Other.Entry_ID = -1;
  Card.Contact.Other.Rec_Type = 1;
  Card.Contact.Other.Displayed = 1;
  WAB_FillSummary(Card.Contact);
  Contacts.push_back(std::move(Card.Contact));
  Card = TCardState{};
}

bool IsQuotedPrintable(std::string_view Logical) {
  const size_t colon = Logical.find(':');
  const std::string head = Upper(Logical.substr(0, colon));
  return head.find("QUOTED-PRINTABLE") != std::string::npos;
}

// Physical lines (LF or CR LF) joined into logical ones: folded lines and soft line breaks of
// quoted-printable values are undone.
std::vector<std::string> LogicalLines(std::string_view Text) {
  std::vector<std::string> lines;
  bool qpContinues = false;
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t eol = Text.find('\n', pos);
    std::string_view line = eol == std::string_view::npos ? Text.substr(pos) : Text.substr(pos, eol - pos);
    pos = eol == std::string_view::npos ? Text.size() : eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (qpContinues && !lines.empty()) {
      lines.back() += line;
    } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      lines.back() += line.substr(1);
    } else if (line.empty()) {
      qpContinues = false;
      continue;
    } else {
      lines.emplace_back(line);
    }
    std::string& last = lines.back();
    qpContinues = !last.empty() && last.back() == '=' && IsQuotedPrintable(last);
    if (qpContinues) last.pop_back();
  }
  return lines;
}

bool IsMarker(const TVCardLine& Line, const char* Name) {
  return Line.Name == Name && EqualsNoCase(Trim(Line.Value), "VCARD");
}

}  // namespace

bool VCard_ParseCards(std::string_view Text, TWAB_Arr& Contacts) {
  const size_t zero = Text.find('\0');
  if (zero != std::string_view::npos) Text = Text.substr(0, zero);
  if (Text.substr(0, 3) == "\xEF\xBB\xBF") Text.remove_prefix(3);  // a UTF-8 byte-order mark
  if (Text.empty()) return false;
  const std::vector<std::string> lines = LogicalLines(Text);

  bool anyBegin = false;
  TVCardLine line;
  for (const std::string& l : lines)
    if (ParseLine(l, line) && IsMarker(line, "BEGIN")) {
      anyBegin = true;
      break;
    }

  TWAB_Arr found;
  TCardState card;
  int depth = anyBegin ? 0 : 1;  // text without BEGIN lines is one card
  bool afterAgent = false;
  for (const std::string& l : lines) {
    if (!ParseLine(l, line)) continue;
    if (IsMarker(line, "BEGIN")) {
      if (depth == 0) {
        depth = 1;
      } else if (afterAgent) {
        ++depth;  // a 2.1 agent card inside its owner: skipped, the owner goes on after it
      } else if (depth == 1) {
        FinishCard(card, found);  // the previous card lost its END line
      }
      afterAgent = false;
      continue;
    }
    afterAgent = line.Name == "AGENT" && Trim(line.Value).empty();
    if (IsMarker(line, "END")) {
      if (depth == 1) FinishCard(card, found);
      if (depth > 0) --depth;
      continue;
    }
    if (depth == 1) ApplyLine(line, card);
  }
  if (depth >= 1) FinishCard(card, found);  // a card cut off before its END line
  Contacts = std::move(found);
  return true;
}

bool VCard_ParseText(std::string_view Text, TWAB_Record_fields& Contact) {
  TWAB_Arr cards;
  if (!VCard_ParseCards(Text, cards)) return false;
  Contact = cards.empty() ? TWAB_Record_fields{} : std::move(cards.front());
  if (cards.empty()) {
    Contact.Other.Entry_ID = -1;
    Contact.Other.Rec_Type = 1;
    Contact.Other.Displayed = 1;
  }
  return true;
}
