#include "formats/html_card.h"

#include <gtest/gtest.h>


#include "core/platform/codepage.h"
#include "tests/support/scratch_dir.h"

namespace {

size_t Count(const std::u16string& Text, std::u16string_view Part) {
  size_t n = 0;
  for (size_t at = Text.find(Part); at != std::u16string::npos; at = Text.find(Part, at + Part.size())) ++n;
  return n;
}

std::u16string Page(const TWAB_Record_fields& c, bool IncludeEmpty) {
  THTML_WABRecord_Preview card;
  card.IncludeEmptyField = IncludeEmpty;
  card.Assign(c);
  card.Generate_Preview();
  return card.GetHTML();
}

TWAB_Record_fields DisplayOnly(std::u16string Name) {
  TWAB_Record_fields c;
  c.Name.Display = std::move(Name);
  WAB_FillSummary(c);
  return c;
}

TEST(HtmlCard, HeadIsFixed) {
  THTML_WABRecord_Preview card;
  EXPECT_TRUE(card.IncludeEmptyField);
  card.Assign(TWAB_Record_fields{});
  const std::u16string page = card.GetHTML();
  const std::u16string foot = u"</TABLE>\r\n</BODY>\r\n</HTML>\r\n";
  ASSERT_EQ(page.size(), 490 + foot.size());
  EXPECT_EQ(page.substr(0, 8), u"<HTML>\r\n");
  EXPECT_EQ(page.substr(490), foot);
}

TEST(HtmlCard, RowsWithoutEmptyFields) {
  const std::u16string page = Page(DisplayOnly(u"Ann"), false);
  EXPECT_EQ(Count(page, u"class=HEADER>"), 6u);
  EXPECT_EQ(Count(page, u"<TR HEIGHT=10>"), 5u);
  // Summary Name, Name Display, Gender and Entry ID.
  EXPECT_EQ(Count(page, u"<TD class=Field>"), 4u);
  EXPECT_NE(page.find(u"<TD class=Field>Name             </TD><TD class=Value>Ann</TD>"), std::u16string::npos);
  EXPECT_NE(page.find(u"<TD class=Field>Display                    </TD><TD class=Value>Ann</TD>"), std::u16string::npos);
  EXPECT_NE(page.find(u"<TD class=Value>Unspecified</TD>"), std::u16string::npos);
  EXPECT_NE(page.find(u"<TD class=Field>Entry ID     </TD><TD class=Value>0</TD>"), std::u16string::npos);
  EXPECT_EQ(page.find(u"Birthday"), std::u16string::npos);
}

TEST(HtmlCard, EveryRowWithEmptyFields) {
  const std::u16string page = Page(TWAB_Record_fields{}, true);
  EXPECT_EQ(Count(page, u"<TD class=Field>"), 55u);
  EXPECT_EQ(Count(page, u"<TD class=Value>&nbsp;</TD>"), 53u);  // all but Gender and Entry ID
}

TEST(HtmlCard, GenerateTwiceRepeatsTheTables) {
  THTML_WABRecord_Preview card;
  card.Assign(DisplayOnly(u"Ann"));
  card.Generate_Preview();
  card.Generate_Preview();
  EXPECT_EQ(Count(card.GetHTML(), u"class=HEADER>"), 12u);
}

TEST(HtmlCard, ListsDatesAndGender) {
  TWAB_Record_fields c;
  c.Name.EMailAddresses = {u"a", u"b"};
  c.Personal.Gender = 9;
  ASSERT_TRUE(EncodeContactDate({1980, 3, 15, 12, 0, 0, 0}, c.Personal.Birthday));
  std::u16string page = Page(c, false);
  EXPECT_NE(page.find(u"<TD class=Value>a<BR>b</TD>"), std::u16string::npos);
  EXPECT_NE(page.find(u"<TD class=Value>1980-03-15</TD>"), std::u16string::npos);
  EXPECT_NE(page.find(u"<TD class=Value>9</TD>"), std::u16string::npos);
  // The window's date format comes through the hook.
  THTML_WABRecord_Preview card;
  card.DateText = [](TDateTime) { return std::u16string(u"15.03.1980"); };
  card.IncludeEmptyField = false;
  card.Assign(c);
  card.Generate_Preview();
  EXPECT_NE(card.GetHTML().find(u"<TD class=Value>15.03.1980</TD>"), std::u16string::npos);
}

TEST(HtmlCard, ContactTextIsEscaped) {
  TWAB_Record_fields c = DisplayOnly(u"<img src=x onerror=alert(1)>");
  c.Name.EMailAddresses = {u"a&b", u"\"q\""};
  c.Other.Notes = u"</TD></TR></TABLE><script>x</script>";
  const std::u16string page = Page(c, false);
  EXPECT_EQ(page.find(u"<img"), std::u16string::npos);
  EXPECT_EQ(page.find(u"<script"), std::u16string::npos);
  EXPECT_NE(page.find(u"&lt;img src=x onerror=alert(1)&gt;"), std::u16string::npos);
  EXPECT_NE(page.find(u"a&amp;b<BR>&quot;q&quot;"), std::u16string::npos);
  EXPECT_EQ(Count(page, u"</TABLE>"), 1u);
}

TEST(HtmlCard, Utf8FormPassesAnHtmlChecker) {
  TWAB_Record_fields c = DisplayOnly(u"J\u00F6rg <img src=x onerror=alert(1)> \u65E5\u672C");
  c.Name.EMailAddresses = {u"a@x", u"b@x"};
  // Bytes of a damaged record: control characters, a non-character and a lone surrogate.
  c.Other.Notes = u"bell\u0007 tab\t line\r\n vt\u000B \uFFFE end";
  c.Other.Notes.push_back(char16_t{0xD800});
  THTML_WABRecord_Preview card;
  card.Assign(c);
  card.Generate_Preview();
  const std::string utf8 = card.GetHTMLUTF8();
  EXPECT_NE(utf8.find("bell\xEF\xBF\xBD tab\t line\r\n vt\xEF\xBF\xBD \xEF\xBF\xBD end\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(Utf8ToWide(utf8), card.GetHTML());
  TMemoryStream stream;
  ASSERT_TRUE(card.GetHTML(stream));
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), utf8);

  const TScratchDir scratch;
  const std::string file = scratch / "card.html";
  WriteTextFile(file, utf8);
  const std::string command = "xmllint --html --noout '" + file + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << output;
  EXPECT_EQ(output, "");
}

}  // namespace
