#include "formats/html_card.h"

#include <cmath>
#include <initializer_list>
#include <type_traits>
#include <variant>

#include "core/platform/codepage.h"
#include "core/platform/decimal_text.h"

namespace {

std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

std::u16string PageHead() {
  return Ascii(
      "<HTML>\r\n"
      "<HEAD>\r\n"
      "<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
      "<STYLE type=\"text/css\">TD.HEADER {font-weight : bold; text-align: center; color: white; "
      "background-color: #5F7697; }TD.Field {font-weight : bold; background-color: #EDF0FB;}TD.value "
      "{background-color: #EDF0FB;}table {  font-family: Verdana, Sans-serif; font-size: 10pt; "
      "background-color: white; }</STYLE></HEAD>\r\n"
      "<BODY>\r\n"
      "<TABLE cellspacing=2 cellpadding=1>\r\n"
      "<TR><TD width=210></TD><TD width=220></TD></TR>");
}

std::u16string PageFoot() { return Ascii("</TABLE>\r\n</BODY>\r\n</HTML>\r\n"); }

std::u16string Joined(const TWideStringDynArray& List) {
  std::u16string r;
  for (size_t i = 0; i < List.size(); ++i) {
    if (i > 0) r += u"<BR>";
    r += HtmlEscape(List[i]);
  }
  return r;
}

std::u16string GenderText(uint8_t Gender) {
  switch (Gender) {
    case 0: return u"Unspecified";
    case 1: return u"Female";
    case 2: return u"Male";
    default: return DecimalW(Gender);  // a byte no writer defined: shown as it is
  }
}

std::u16string DateCell(TDateTime Value, const TDateTextProc& DateText) {
  if (std::trunc(Value) == 0 || !std::isfinite(Value)) return {};
  return DateText ? HtmlEscape(DateText(Value)) : HtmlEscape(IsoDateText(Value));
}

// One row of a card table: its caption and the section's field. The field's type says how it
// is shown: text escaped, lists joined, dates as the window writes them, the gender byte by
// name, a number in decimal.
template <class TSection>
struct TCardRow {
  const char16_t* Caption;
  std::variant<std::u16string TSection::*, TWideStringDynArray TSection::*, TDateTime TSection::*,
               uint8_t TSection::*, int32_t TSection::*>
      Field;
};

template <class TSection>
THTML_WABRecord_Preview::TCardCells Cells(const TSection& Section, const TDateTextProc& DateText,
                                          std::initializer_list<TCardRow<TSection>> Rows) {
  THTML_WABRecord_Preview::TCardCells cells;
  for (const TCardRow<TSection>& row : Rows) {
    std::u16string value = std::visit(
        [&](auto Field) -> std::u16string {
          const auto& v = Section.*Field;
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::u16string>) return HtmlEscape(v);
          else if constexpr (std::is_same_v<T, TWideStringDynArray>) return Joined(v);
          else if constexpr (std::is_same_v<T, TDateTime>) return DateCell(v, DateText);
          else if constexpr (std::is_same_v<T, uint8_t>) return GenderText(v);
          else return DecimalW(v);
        },
        row.Field);
    cells.emplace_back(row.Caption, std::move(value));
  }
  return cells;
}

}  // namespace

std::u16string HtmlEscape(std::u16string_view Text) {
  std::u16string r;
  r.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    // Control characters, non-characters and lone surrogates (bytes of a damaged record) have
    // no place in an HTML page: the card shows a replacement mark.
    const bool control = c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r';
    const bool lead = c >= 0xD800 && c <= 0xDBFF;
    const bool trail = c >= 0xDC00 && c <= 0xDFFF;
    if (lead && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
      r.push_back(c);
      r.push_back(Text[++i]);
      continue;
    }
    if (control || lead || trail || c == 0xFFFE || c == 0xFFFF) {
      r.push_back(u'\uFFFD');
      continue;
    }
    switch (c) {
      case u'&': r += u"&amp;"; break;
      case u'<': r += u"&lt;"; break;
      case u'>': r += u"&gt;"; break;
      case u'"': r += u"&quot;"; break;
      case u'\'': r += u"&#39;"; break;
      default: r.push_back(c);
    }
  }
  return r;
}

THTML_WABRecord_Preview::THTML_WABRecord_Preview() : DateText(IsoDateText) {}

void THTML_WABRecord_Preview::Assign(const TWAB_Record_fields& WABRec) {
  CopyWABRecordFields(WABRec, Rec);
  FHeader = PageHead();
  FFooter = PageFoot();
  FHTML.clear();
}

void THTML_WABRecord_Preview::AddRow(std::u16string_view Caption, size_t CaptionWidth, std::u16string_view Value) {
  if (Value.empty() && !IncludeEmptyField) return;
  std::u16string caption(Caption);
  if (caption.size() < CaptionWidth) caption.append(CaptionWidth - caption.size(), u' ');
  caption = HtmlEscape(caption);
  FHTML += u"\r\n<TR><TD class=Field>";
  FHTML += caption.empty() ? u"&nbsp;" : caption;
  FHTML += u"</TD><TD class=Value>";
  FHTML += Value.empty() ? u"&nbsp;" : std::u16string(Value);
  FHTML += u"</TD></TR>";
}

void THTML_WABRecord_Preview::AddHeaderRow(std::u16string_view Title) {
  FHTML += u"<TR><TD COLSPAN=2 class=HEADER>";
  FHTML += Title.empty() ? u"&nbsp;" : HtmlEscape(Title);
  FHTML += u"</TD></TR>\r\n";
}

void THTML_WABRecord_Preview::AddSpacerRow() { FHTML += u" <TR HEIGHT=10><TD COLSPAN=2>&nbsp;</TD></TR>\r\n"; }

void THTML_WABRecord_Preview::AddTable(std::u16string_view Title, size_t CaptionWidth, const TCardCells& Cells) {
  AddHeaderRow(Title);
  for (const auto& [caption, value] : Cells) AddRow(caption, CaptionWidth, value);
}

// The tables: one row per field, its caption and the field. Every cell is escaped here; joined
// lists keep their <BR>.
void THTML_WABRecord_Preview::AddSummaryTable() {
  using S = TWAB_Summary;
  AddTable(u"Summary", 17,
           Cells<S>(Rec.Summary, DateText,
                    {{u"Name", &S::Name},
                     {u"Mail Address", &S::MailAddress},
                     {u"Home Phone", &S::HomePhone},
                     {u"Pager", &S::Pager},
                     {u"Mobile", &S::Mobile},
                     {u"Personal Web Page", &S::PersonalWebPage},
                     {u"Business Phone", &S::BusinessPhone},
                     {u"Business Fax", &S::BusinessFax},
                     {u"Job Title", &S::JobTitle},
                     {u"Department", &S::Department},
                     {u"Office", &S::Office},
                     {u"Company Name", &S::CompanyName},
                     {u"Business Web Page", &S::BusinessWebPage}}));
}

void THTML_WABRecord_Preview::AddNameTable() {
  using S = TWAB_Name;
  AddTable(u"Name", 27,
           Cells<S>(Rec.Name, DateText,
                    {{u"Display", &S::Display},
                     {u"Mail Address Send Method", &S::MailAddress_Send_Method},
                     {u"Mail Address", &S::MailAddress},
                     {u"First", &S::First},
                     {u"Last", &S::Last},
                     {u"Middle", &S::Middle},
                     {u"Title", &S::Title},
                     {u"Nickname", &S::Nickname},
                     {u"Mail Addresses Send Method", &S::EMailAddresses_Send_Method},
                     {u"Mail Addresses", &S::EMailAddresses}}));
}

void THTML_WABRecord_Preview::AddBusinessTable() {
  using S = TWAB_Business;
  AddTable(u"Business", 15,
           Cells<S>(Rec.Business, DateText,
                    {{u"Company", &S::Company},
                     {u"Street Address", &S::Street_Address},
                     {u"City", &S::City},
                     {u"State Province", &S::State_Province},
                     {u"Zip Code", &S::Zip_Code},
                     {u"Country", &S::Country},
                     {u"Job Title", &S::Job_Title},
                     {u"Department", &S::Department},
                     {u"Office", &S::Office},
                     {u"Phone", &S::Phone},
                     {u"Fax", &S::Fax},
                     {u"Pager", &S::Pager},
                     {u"IP Phone", &S::IP_Phone},
                     {u"Web Page", &S::Web_Page}}));
}

void THTML_WABRecord_Preview::AddHomeTable() {
  using S = TWAB_Home;
  AddTable(u"Home", 15,
           Cells<S>(Rec.Home, DateText,
                    {{u"Street Address", &S::Street_Address},
                     {u"City", &S::City},
                     {u"State Province", &S::State_Province},
                     {u"Zip Code", &S::Zip_Code},
                     {u"Country", &S::Country},
                     {u"Phone", &S::Phone},
                     {u"Fax", &S::Fax},
                     {u"Mobile", &S::Mobile},
                     {u"Web Page", &S::Web_Page}}));
}

void THTML_WABRecord_Preview::AddPersonalTable() {
  using S = TWAB_Personal;
  AddTable(u"Personal", 23,
           Cells<S>(Rec.Personal, DateText,
                    {{u"Spouse", &S::Spouse},
                     {u"Children", &S::Children},
                     {u"Gender", &S::Gender},
                     {u"Birthday", &S::Birthday},
                     {u"Anniversary", &S::Anniversary},
                     {u"Last modify of dates", &S::Last_modify_of_dates}}));
}

void THTML_WABRecord_Preview::AddOtherTable() {
  using S = TWAB_Other;
  AddTable(u"Other", 13,
           Cells<S>(Rec.Other, DateText,
                    {{u"Entry ID", &S::Entry_ID}, {u"Notes", &S::Notes}, {u"Conferencing", &S::Conferencing}}));
}

void THTML_WABRecord_Preview::Generate_Preview() {
  AddSummaryTable();
  AddSpacerRow();
  AddNameTable();
  AddSpacerRow();
  AddBusinessTable();
  AddSpacerRow();
  AddHomeTable();
  AddSpacerRow();
  AddPersonalTable();
  AddSpacerRow();
  AddOtherTable();
}

std::u16string THTML_WABRecord_Preview::GetHTML() const { return FHeader + FHTML + FFooter; }

std::string THTML_WABRecord_Preview::GetHTMLUTF8() const { return WideToUtf8(GetHTML()); }

bool THTML_WABRecord_Preview::GetHTML(TStream& Stream) const {
  const std::string bytes = GetHTMLUTF8();
  return Stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}
