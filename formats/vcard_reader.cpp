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
  // Files joined one after the other keep each one's byte-order mark.
  if (Text.substr(0, 3) == "\xEF\xBB\xBF") Text.remove_prefix(3);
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
      // Some exporters also write a colon escaped ("http\://...").
      if (n == u'\\' || n == u';' || n == u',' || n == u':') {
        out.push_back(n);
        ++i;
        continue;
      }
    }
    out.push_back(v[i]);
  }
  return out;
}

// Structured value split at unescaped ';' into at most MaxParts parts, each with its escapes
// undone. The last part keeps the rest of the value whole, less its trailing empty fields, so a
// line of millions of separators makes no more than MaxParts strings.
std::vector<std::u16string> SplitStructured(std::u16string_view v, size_t MaxParts) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  for (size_t i = 0; i < v.size() && parts.size() + 1 < MaxParts; ++i) {
    if (v[i] == u'\\') {
      ++i;  // an escaped character never splits
    } else if (v[i] == u';') {
      parts.push_back(Unescape(v.substr(start, i - start)));
      start = i + 1;
    }
  }
  std::u16string_view rest = v.substr(start < v.size() ? start : v.size());
  size_t keep = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == u'\\') keep = std::min(rest.size(), ++i + 1);
    else if (rest[i] != u';') keep = i + 1;
  }
  parts.push_back(Unescape(rest.substr(0, keep)));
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

// Stores Value into the first of Targets that is empty or already holds it; false when every
// one holds another value.
bool StoreInto(std::initializer_list<std::u16string*> Targets, const std::u16string& Value) {
  if (Value.empty()) return true;
  for (std::u16string* t : Targets)
    if (t->empty() || *t == Value) {
      *t = Value;
      return true;
    }
  return false;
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
  // Numbers and addresses for which the contact has no field left, kept for its notes.
  std::u16string Overflow;
  std::set<std::u16string> OverflowSeen;
};

// A card can hold more numbers than a contact has fields; the rest go into the notes rather
// than over a number already read.
void StoreOrKeep(TCardState& Card, std::initializer_list<std::u16string*> Targets, std::u16string_view Caption,
                 const std::u16string& Value) {
  if (StoreInto(Targets, Value) || !Card.OverflowSeen.insert(Value).second) return;
  if (!Card.Overflow.empty()) Card.Overflow += u"\r\n";
  Card.Overflow += Caption;
  Card.Overflow += Value;
}

uint32_t NumberAfter(std::string_view Name, std::string_view Prefix) {
  if (Name.size() <= Prefix.size() || Name.substr(0, Prefix.size()) != Prefix) return 0;
  uint32_t n = 0;
  for (char ch : Name.substr(Prefix.size())) {
    if (ch < '0' || ch > '9' || n > 100000) return 0;
    n = n * 10 + static_cast<uint32_t>(ch - '0');
  }
  return n;
}

// The code page a CHARSET parameter (upper case) names; 0 when it names none we can convert.
uint32_t CharsetCodePage(std::string_view Name) {
  static const struct {
    const char* Name;
    uint32_t CodePage;
  } kNamed[] = {{"UTF-8", CP_UTF8},      {"UTF8", CP_UTF8},     {"US-ASCII", 20127},  {"ASCII", 20127},
                {"LATIN1", 28591},       {"KOI8-R", 20866},     {"KOI8-U", 21866},    {"SHIFT_JIS", 932},
                {"SHIFT-JIS", 932},      {"SJIS", 932},         {"X-SJIS", 932},      {"EUC-JP", 20932},
                {"GB2312", 936},         {"GBK", 936},          {"GB18030", 54936},   {"BIG5", 950},
                {"EUC-KR", 949},         {"KS_C_5601-1987", 949}, {"IBM866", 866}};
  for (const auto& n : kNamed)
    if (Name == n.Name) return n.CodePage;
  uint32_t cp = 0;
  for (std::string_view prefix : {"WINDOWS-", "WINDOWS", "WIN-", "CP", "IBM"})
    if ((cp = NumberAfter(Name, prefix)) != 0) break;
  if (cp == 0) {
    uint32_t part = 0;
    for (std::string_view prefix : {"ISO-8859-", "ISO8859-", "ISO_8859-"})
      if ((part = NumberAfter(Name, prefix)) != 0) break;
    if (part >= 1 && part <= 16) cp = 28590 + part;
  }
  return cp != 0 && cp != CP_ACP && cp != CP_OEMCP && CodePageSupported(cp) ? cp : 0;
}

std::u16string DecodeText(const TVCardLine& Line, std::string_view Bytes, const TCardState& Card, bool Unicode) {
  // A UTF-16 file was turned into UTF-8 as a whole; only encoded bytes can be anything else.
  if (Unicode && IsValidUtf8(Bytes)) return Utf8ToWide(Bytes);
  // A card that names its character set is read in it, whatever the system's code page;
  // but text that is valid UTF-8 stays UTF-8 (a file converted to UTF-8 keeps its old
  // CHARSET parameters, and 8-bit text almost never forms UTF-8 by chance).
  const uint32_t declared = Line.Charset.empty() ? 0 : CharsetCodePage(Line.Charset);
  if (declared == CP_UTF8 || Card.Utf8 || (HasHighBytes(Bytes) && IsValidUtf8(Bytes))) return Utf8ToWide(Bytes);
  return CodePageToWide(declared != 0 ? declared : CP_ACP, Bytes);
}

void ApplyLine(const TVCardLine& Line, TCardState& Card, bool Unicode) {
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
  const std::u16string text = DecodeText(Line, bytes, Card, Unicode);
  auto has = [&](const char* t) { return Line.Types.count(t) != 0; };

  if (n == "N") {
    const auto p = SplitStructured(text, 4);
    c.Name.Last = Part(p, 0);
    c.Name.First = Part(p, 1);
    c.Name.Middle = Part(p, 2);
    c.Name.Title = Rest(p, 3);
  } else if (n == "FN") {
    c.Name.Display = Unescape(text);
  } else if (n == "NICKNAME") {
    c.Name.Nickname = Unescape(text);
  } else if (n == "ORG") {
    const auto p = SplitStructured(text, 2);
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
      if (has("HOME") && !has("WORK")) StoreOrKeep(Card, {&c.Home.Fax, &c.Business.Fax}, u"Fax: ", v);
      else StoreOrKeep(Card, {&c.Business.Fax, &c.Home.Fax}, u"Fax: ", v);
    } else if (has("PAGER")) {
      StoreOrKeep(Card, {&c.Business.Pager, &c.Home.Phone, &c.Business.Phone, &c.Home.Mobile}, u"Pager: ", v);
    } else if (has("CELL") || has("MOBILE")) {
      StoreOrKeep(Card, {&c.Home.Mobile, &c.Home.Phone, &c.Business.Phone}, u"Mobile: ", v);
    } else if (has("WORK")) {
      StoreOrKeep(Card, {&c.Business.Phone, &c.Home.Phone, &c.Home.Mobile}, u"Phone: ", v);
    } else {
      StoreOrKeep(Card, {&c.Home.Phone, &c.Business.Phone, &c.Home.Mobile}, u"Phone: ", v);
    }
  } else if (n == "ADR") {
    const auto p = SplitStructured(text, 7);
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
    auto taken = [](const std::u16string& Street, const std::u16string& City, const std::u16string& State,
                    const std::u16string& Zip, const std::u16string& Country) {
      return !Street.empty() || !City.empty() || !State.empty() || !Zip.empty() || !Country.empty();
    };
    const bool homeTaken = taken(c.Home.Street_Address, c.Home.City, c.Home.State_Province, c.Home.Zip_Code, c.Home.Country);
    const bool workTaken = !c.Business.Office.empty() || taken(c.Business.Street_Address, c.Business.City,
                                                                c.Business.State_Province, c.Business.Zip_Code, c.Business.Country);
    const bool typed = has("WORK") || has("HOME");
    const bool work = has("WORK") || (!has("HOME") && homeTaken);
    const bool sameAsHome = c.Home.Street_Address == street(true) && c.Home.City == Part(p, 3) &&
                            c.Home.State_Province == Part(p, 4) && c.Home.Zip_Code == Part(p, 5) && c.Home.Country == Rest(p, 6);
    const bool sameAsWork = c.Business.Office == Part(p, 1) && c.Business.Street_Address == street(false) &&
                            c.Business.City == Part(p, 3) && c.Business.State_Province == Part(p, 4) &&
                            c.Business.Zip_Code == Part(p, 5) && c.Business.Country == Rest(p, 6);
    if ((homeTaken && sameAsHome && !has("WORK")) || (workTaken && sameAsWork && !has("HOME"))) {
      // The same address once more (a preferred copy, a label's twin): nothing new.
    } else if (work ? workTaken : homeTaken && (typed || workTaken)) {
      // A third address, or a second of one kind: kept in the notes, not written over the first.
      std::u16string whole;
      for (size_t i = 0; i < 6; ++i)
        if (!Part(p, i).empty()) whole += (whole.empty() ? u"" : u", ") + Part(p, i);
      if (!Rest(p, 6).empty()) whole += (whole.empty() ? u"" : u", ") + Rest(p, 6);
      if (!whole.empty()) StoreOrKeep(Card, {}, u"Address: ", whole);
    } else if (work) {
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
    if (has("WORK")) StoreOrKeep(Card, {&c.Business.Web_Page}, u"Web Page: ", v);
    else if (has("HOME")) StoreOrKeep(Card, {&c.Home.Web_Page}, u"Web Page: ", v);
    else StoreOrKeep(Card, {&c.Home.Web_Page, &c.Business.Web_Page}, u"Web Page: ", v);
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

// The name a card without a formatted name is listed under: its name parts, else its
// nickname, company or first e-mail address (2.1 cards need no FN line).
std::u16string NameFromParts(const TWAB_Record_fields& c) {
  std::u16string name;
  for (const std::u16string* part : {&c.Name.First, &c.Name.Middle, &c.Name.Last}) {
    if (part->empty()) continue;
    if (!name.empty()) name.push_back(u' ');
    name += *part;
  }
  if (name.empty()) name = c.Name.Nickname;
  if (name.empty()) name = c.Business.Company;
  if (name.empty() && !c.Name.EMailAddresses.empty()) name = c.Name.EMailAddresses.front();
  return name;
}

void FinishCard(TCardState& Card, TWAB_Arr& Contacts) {
  if (!Card.Overflow.empty()) {
    std::u16string& notes = Card.Contact.Other.Notes;
    if (!notes.empty()) notes += u"\r\n";
    notes += Card.Overflow;
  }
  if (Card.Contact.Name.Display.empty()) Card.Contact.Name.Display = NameFromParts(Card.Contact);
  Card.Contact.Other.Entry_ID = -1;
  Card.Contact.Other.Rec_Type = 1;
  Card.Contact.Other.Displayed = 1;
  WAB_FillSummary(Card.Contact);
  Contacts.push_back(std::move(Card.Contact));
  Card = TCardState{};
}

// A file that ends without a line break (this system's own exports do), joined to the next,
// gives "END:VCARDBEGIN:VCARD": true for such a line.
bool IsJoinedCardEnd(std::string_view Line) {
  return Line.size() > 15 && EqualsNoCase(Line.substr(0, 9), "END:VCARD") && EqualsNoCase(Line.substr(9, 6), "BEGIN:");
}

bool IsCardMarkerLine(std::string_view Line) {
  if (IsJoinedCardEnd(Line)) return true;
  Line = Trim(Line);
  return EqualsNoCase(Line, "BEGIN:VCARD") || EqualsNoCase(Line, "END:VCARD");
}

// Calls Fn with each logical line of Text, in order, until Fn answers false. Physical lines end
// at LF, CR LF or a lone CR (old Mac files); folded lines and soft line breaks of
// quoted-printable values are joined. One line is held at a time, so a text of millions of
// short lines costs no more memory than its longest line.
template <class TFn>
void ForEachLogicalLine(std::string_view Text, TFn&& Fn) {
  std::string cur;
  bool have = false;
  size_t colon = std::string::npos;  // of cur, once seen
  bool qp = false;                   // cur's parameters say quoted-printable
  bool qpContinues = false;
  // Looks for the end of cur's name and parameters in what was just appended from From on.
  auto appended = [&](size_t From) {
    if (colon == std::string::npos) {
      colon = cur.find(':', From);
      if (colon != std::string::npos) qp = Upper(std::string_view(cur).substr(0, colon)).find("QUOTED-PRINTABLE") != std::string::npos;
    }
    qpContinues = qp && !cur.empty() && cur.back() == '=';
    if (qpContinues) cur.pop_back();
  };
  size_t pos = 0;
  while (pos < Text.size()) {
    const size_t eol = Text.find_first_of("\r\n", pos);
    std::string_view line;
    if (eol == std::string_view::npos) {
      line = Text.substr(pos);
      pos = Text.size();
    } else {
      line = Text.substr(pos, eol - pos);
      pos = eol + 1;
      if (Text[eol] == '\r') {
        // CR LF, and CR CR LF as a text-mode write of CR LF leaves it, end one line.
        while (pos < Text.size() && Text[pos] == '\r') ++pos;
        if (pos < Text.size() && Text[pos] == '\n') ++pos;
      }
    }
    // A card's end never continues a value, even after a stray soft break.
    if (have && qpContinues && !IsCardMarkerLine(line)) {
      const size_t from = cur.size();
      cur += line;
      if (line.empty()) qpContinues = false;
      else appended(from);
    } else if (have && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      const size_t from = cur.size();
      cur += line.substr(1);
      appended(from);
    } else if (line.empty()) {
      qpContinues = false;
    } else {
      if (have && !Fn(std::string_view(cur))) return;
      if (IsJoinedCardEnd(line)) {
        if (!Fn(line.substr(0, 9))) return;
        line.remove_prefix(9);
      }
      cur.assign(line);
      have = true;
      colon = std::string::npos;
      qp = false;
      appended(0);
    }
  }
  if (have) Fn(std::string_view(cur));
}

bool IsMarker(const TVCardLine& Line, const char* Name) {
  return Line.Name == Name && EqualsNoCase(Trim(Line.Value), "VCARD");
}

}  // namespace

bool Utf16ToUtf8(std::string_view Text, std::string& Utf8) {
  bool little;
  size_t start = 0;
  if (Text.substr(0, 2) == "\xFF\xFE" || Text.substr(0, 2) == "\xFE\xFF") {
    little = Text[0] == '\xFF';
    start = 2;
  } else if (Text.size() >= 2 && Text[0] != '\0' && Text[1] == '\0') {
    little = true;
  } else if (Text.size() >= 2 && Text[0] == '\0' && Text[1] != '\0') {
    little = false;
  } else {
    return false;
  }
  std::u16string wide;
  wide.reserve((Text.size() - start) / 2);
  for (size_t i = start; i + 1 < Text.size(); i += 2) {
    const auto a = static_cast<unsigned char>(Text[i]);
    const auto b = static_cast<unsigned char>(Text[i + 1]);
    const auto ch = static_cast<char16_t>(little ? a | b << 8 : a << 8 | b);
    if (ch == 0) break;  // the text ends at its zero character
    wide.push_back(ch);
  }
  Utf8 = WideToUtf8(wide);
  return true;
}

bool VCard_ParseCards(std::string_view Text, TWAB_Arr& Contacts) {
  std::string fromUtf16;
  const bool unicode = Utf16ToUtf8(Text, fromUtf16);
  if (unicode) Text = fromUtf16;
  const size_t zero = Text.find('\0');
  if (zero != std::string_view::npos) Text = Text.substr(0, zero);
  if (Text.substr(0, 3) == "\xEF\xBB\xBF") Text.remove_prefix(3);  // a UTF-8 byte-order mark
  if (Text.empty()) return false;
  bool anyBegin = false;
  TVCardLine line;
  ForEachLogicalLine(Text, [&](std::string_view l) {
    anyBegin = ParseLine(l, line) && IsMarker(line, "BEGIN");
    return !anyBegin;
  });

  TWAB_Arr found;
  TCardState card;
  int depth = anyBegin ? 0 : 1;  // text without BEGIN lines is one card
  bool afterAgent = false;
  ForEachLogicalLine(Text, [&](std::string_view l) {
    if (!ParseLine(l, line)) return true;
    if (IsMarker(line, "BEGIN")) {
      if (depth == 0) {
        depth = 1;
      } else if (afterAgent) {
        ++depth;  // a 2.1 agent card inside its owner: skipped, the owner goes on after it
      } else if (depth == 1) {
        FinishCard(card, found);  // the previous card lost its END line
      }
      afterAgent = false;
      return true;
    }
    afterAgent = line.Name == "AGENT" && Trim(line.Value).empty();
    if (IsMarker(line, "END")) {
      if (depth == 1) FinishCard(card, found);
      if (depth > 0) --depth;
      return true;
    }
    if (depth == 1) ApplyLine(line, card, unicode);
    return true;
  });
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
