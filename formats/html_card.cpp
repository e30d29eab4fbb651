#include "formats/html_card.h"

#include <cmath>

#include "core/platform/codepage.h"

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
    default: return Ascii(std::to_string(Gender));  // a byte no writer defined: shown as it is
  }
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

std::u16string THTML_WABRecord_Preview::Date(TDateTime Value) const {
  if (std::trunc(Value) == 0 || !std::isfinite(Value)) return {};
  return DateText ? HtmlEscape(DateText(Value)) : HtmlEscape(IsoDateText(Value));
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

// Every value passed to AddRow below is escaped already; joined lists keep their <BR>.
void THTML_WABRecord_Preview::AddSummaryTable() {
  const TWAB_Summary& s = Rec.Summary;
  const size_t w = 17;
  AddHeaderRow(u"Summary");
  AddRow(u"Name", w, HtmlEscape(s.Name));
  AddRow(u"Mail Address", w, HtmlEscape(s.MailAddress));
  AddRow(u"Home Phone", w, HtmlEscape(s.HomePhone));
  AddRow(u"Pager", w, HtmlEscape(s.Pager));
  AddRow(u"Mobile", w, HtmlEscape(s.Mobile));
  AddRow(u"Personal Web Page", w, HtmlEscape(s.PersonalWebPage));
  AddRow(u"Business Phone", w, HtmlEscape(s.BusinessPhone));
  AddRow(u"Business Fax", w, HtmlEscape(s.BusinessFax));
  AddRow(u"Job Title", w, HtmlEscape(s.JobTitle));
  AddRow(u"Department", w, HtmlEscape(s.Department));
  AddRow(u"Office", w, HtmlEscape(s.Office));
  AddRow(u"Company Name", w, HtmlEscape(s.CompanyName));
  AddRow(u"Business Web Page", w, HtmlEscape(s.BusinessWebPage));
}

void THTML_WABRecord_Preview::AddNameTable() {
  const TWAB_Name& n = Rec.Name;
  const size_t w = 27;
  AddHeaderRow(u"Name");
  AddRow(u"Display", w, HtmlEscape(n.Display));
  AddRow(u"Mail Address Send Method", w, HtmlEscape(n.MailAddress_Send_Method));
  AddRow(u"Mail Address", w, HtmlEscape(n.MailAddress));
  AddRow(u"First", w, HtmlEscape(n.First));
  AddRow(u"Last", w, HtmlEscape(n.Last));
  AddRow(u"Middle", w, HtmlEscape(n.Middle));
  AddRow(u"Title", w, HtmlEscape(n.Title));
  AddRow(u"Nickname", w, HtmlEscape(n.Nickname));
  AddRow(u"Mail Addresses Send Method", w, Joined(n.EMailAddresses_Send_Method));
  AddRow(u"Mail Addresses", w, Joined(n.EMailAddresses));
}

void THTML_WABRecord_Preview::AddBusinessTable() {
  const TWAB_Business& b = Rec.Business;
  const size_t w = 15;
  AddHeaderRow(u"Business");
  AddRow(u"Company", w, HtmlEscape(b.Company));
  AddRow(u"Street Address", w, HtmlEscape(b.Street_Address));
  AddRow(u"City", w, HtmlEscape(b.City));
  AddRow(u"State Province", w, HtmlEscape(b.State_Province));
  AddRow(u"Zip Code", w, HtmlEscape(b.Zip_Code));
  AddRow(u"Country", w, HtmlEscape(b.Country));
  AddRow(u"Job Title", w, HtmlEscape(b.Job_Title));
  AddRow(u"Department", w, HtmlEscape(b.Department));
  AddRow(u"Office", w, HtmlEscape(b.Office));
  AddRow(u"Phone", w, HtmlEscape(b.Phone));
  AddRow(u"Fax", w, HtmlEscape(b.Fax));
  AddRow(u"Pager", w, HtmlEscape(b.Pager));
  AddRow(u"IP Phone", w, HtmlEscape(b.IP_Phone));
  AddRow(u"Web Page", w, HtmlEscape(b.Web_Page));
}

void THTML_WABRecord_Preview::AddHomeTable() {
  const TWAB_Home& h = Rec.Home;
  const size_t w = 15;
  AddHeaderRow(u"Home");
  AddRow(u"Street Address", w, HtmlEscape(h.Street_Address));
  AddRow(u"City", w, HtmlEscape(h.City));
  AddRow(u"State Province", w, HtmlEscape(h.State_Province));
  AddRow(u"Zip Code", w, HtmlEscape(h.Zip_Code));
  AddRow(u"Country", w, HtmlEscape(h.Country));
  AddRow(u"Phone", w, HtmlEscape(h.Phone));
  AddRow(u"Fax", w, HtmlEscape(h.Fax));
  AddRow(u"Mobile", w, HtmlEscape(h.Mobile));
  AddRow(u"Web Page", w, HtmlEscape(h.Web_Page));
}

void THTML_WABRecord_Preview::AddPersonalTable() {
  const TWAB_Personal& p = Rec.Personal;
  const size_t w = 23;
  AddHeaderRow(u"Personal");
  AddRow(u"Spouse", w, HtmlEscape(p.Spouse));
  AddRow(u"Children", w, Joined(p.Children));
  AddRow(u"Gender", w, GenderText(p.Gender));
  AddRow(u"Birthday", w, Date(p.Birthday));
  AddRow(u"Anniversary", w, Date(p.Anniversary));
  AddRow(u"Last modify of dates", w, Date(p.Last_modify_of_dates));
}

void THTML_WABRecord_Preview::AddOtherTable() {
  const TWAB_Other& o = Rec.Other;
  const size_t w = 13;
  AddHeaderRow(u"Other");
  AddRow(u"Entry ID", w, Ascii(std::to_string(o.Entry_ID)));
  AddRow(u"Notes", w, HtmlEscape(o.Notes));
  AddRow(u"Conferencing", w, Joined(o.Conferencing));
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
