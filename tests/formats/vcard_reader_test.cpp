#include "formats/vcard_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/platform/codepage.h"

namespace {

class VCardReader : public ::testing::Test {
 protected:
  void SetUp() override { SetSystemCodePages(1252, 850); }
  void TearDown() override { SetSystemCodePages(0, 0); }

  static TWAB_Record_fields One(std::string_view Text) {
    TWAB_Arr cards;
    EXPECT_TRUE(VCard_ParseCards(Text, cards));
    EXPECT_EQ(cards.size(), 1u);
    return cards.empty() ? TWAB_Record_fields{} : cards[0];
  }
  static TWAB_Record_fields Card(const std::string& Lines) { return One("BEGIN:VCARD\r\n" + Lines + "END:VCARD\r\n"); }
};

TEST_F(VCardReader, MinimalCardIsOneVCardContact) {
  const TWAB_Record_fields c = One("BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD");
  EXPECT_EQ(c.Name.Display, u"Ann");
  EXPECT_EQ(c.Other.Entry_ID, -1);
  EXPECT_EQ(c.Other.Rec_Type, 1);
  EXPECT_EQ(c.Other.Displayed, 1);
  EXPECT_EQ(c.Summary.Name, u"Ann");
}

TEST_F(VCardReader, LineEndsAndTheEndOfTheText) {
  EXPECT_EQ(One("BEGIN:VCARD\r\nFN:Ann").Name.Display, u"Ann");          // last line without CR LF
  EXPECT_EQ(One("BEGIN:VCARD\nFN:Ann\nN:Doe;Ann\nEND:VCARD\n").Name.Last, u"Doe");  // LF only
  EXPECT_EQ(One("BEGIN:VCARD\nFN:Ann\r").Name.Display, u"Ann");
  EXPECT_EQ(One("\xEF\xBB\xBF" "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n").Name.Display, u"Ann");
  EXPECT_EQ(One(std::string_view("BEGIN:VCARD\r\nFN:Ann\r\n\0FN:Bob\r\n", 31)).Name.Display, u"Ann");  // zero ends it
  TWAB_Arr cards;
  EXPECT_FALSE(VCard_ParseCards("", cards));
  EXPECT_TRUE(VCard_ParseCards("FN:Loose\r\n", cards));  // no BEGIN line at all: one card
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].Name.Display, u"Loose");
}

TEST_F(VCardReader, OneContactPerCard) {
  TWAB_Arr cards;
  ASSERT_TRUE(VCard_ParseCards(
      "junk before\r\n"
      "BEGIN:VCARD\r\nFN:Ann\r\nEMAIL;INTERNET:ann@x\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nFN:Bob\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nFN:Cut\r\n"             // lost its END line
      "BEGIN:VCARD\r\nFN:Last\r\nTEL:1\r\n",  // cut off at the end of the file
      cards));
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0].Name.Display, u"Ann");
  EXPECT_EQ(cards[0].Name.EMailAddresses.size(), 1u);
  EXPECT_EQ(cards[1].Name.Display, u"Bob");
  EXPECT_TRUE(cards[1].Name.EMailAddresses.empty());
  EXPECT_EQ(cards[2].Name.Display, u"Cut");
  EXPECT_EQ(cards[3].Home.Phone, u"1");
}

TEST_F(VCardReader, AgentCardStaysInsideItsOwner) {
  TWAB_Arr cards;
  ASSERT_TRUE(VCard_ParseCards(
      "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Boss\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Assistant\r\nEND:VCARD\r\n"
      "TEL;WORK:5\r\nEND:VCARD\r\n",
      cards));
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].Name.Display, u"Boss");
  EXPECT_EQ(cards[0].Business.Phone, u"5");
}

TEST_F(VCardReader, StructuredValuesSplitByPosition) {
  TWAB_Record_fields c = Card("N:Doe;John\r\nORG:Acme\r\n");
  EXPECT_EQ(c.Name.Last, u"Doe");
  EXPECT_EQ(c.Name.First, u"John");
  EXPECT_EQ(c.Name.Middle, u"");
  EXPECT_EQ(c.Name.Title, u"");
  EXPECT_EQ(c.Business.Company, u"Acme");
  EXPECT_EQ(c.Business.Department, u"");
  c = Card("N:Smith;John;;Dr.\r\nORG:Acme;Sales\r\n");
  EXPECT_EQ(c.Name.Title, u"Dr.");
  EXPECT_EQ(c.Business.Department, u"Sales");
  c = Card("N:Smith;John;Q;Dr.;Jr.\r\nN:Doe\\;Ray;Jo;;;\r\n");  // a later line wins; \; is no separator
  EXPECT_EQ(c.Name.Last, u"Doe;Ray");
  EXPECT_EQ(c.Name.First, u"Jo");
  EXPECT_EQ(c.Name.Middle, u"");
  EXPECT_EQ(c.Name.Title, u"");
  EXPECT_EQ(Card("N:Smith;John;Q;Dr.;Jr.\r\n").Name.Title, u"Dr.;Jr.");
  EXPECT_EQ(Card("N:Smith;John;Q;Dr.;;Jr.;;;\r\n").Name.Title, u"Dr.;;Jr.");
  EXPECT_EQ(Card("N:Smith;John;Q;Dr.\\;;\\\\;;\r\n").Name.Title, u"Dr.;;\\");
  EXPECT_EQ(Card("ORG:Acme;Sales;East;;\r\n").Business.Department, u"Sales;East");
  EXPECT_EQ(Card("N:Doe;John;;" + std::string(100000, ';') + "\r\nFN:Kept\r\n").Name.Title, u"");
}

TEST_F(VCardReader, EscapesAreUndone) {
  const TWAB_Record_fields c = Card("NOTE:a\\nb\\\\c\\;d\\,e\\N\r\n");
  EXPECT_EQ(c.Other.Notes, u"a\r\nb\\c;d,e\r\n");
}

TEST_F(VCardReader, GenderAndBirthday) {
  EXPECT_EQ(Card("X-WAB-GENDER:7\r\n").Personal.Gender, 0);
  EXPECT_EQ(Card("X-WAB-GENDER:2\r\n").Personal.Gender, 2);
  TDateTime march15 = 0;
  ASSERT_TRUE(EncodeContactDate({1980, 3, 15}, march15));
  EXPECT_DOUBLE_EQ(Card("BDAY:19800315\r\n").Personal.Birthday, march15);
  EXPECT_DOUBLE_EQ(Card("BDAY:1980-03-15\r\n").Personal.Birthday, march15);
  EXPECT_DOUBLE_EQ(Card("BDAY;VALUE=date:1980-03-15T10:00:00Z\r\n").Personal.Birthday, march15);
  for (const char* bad : {"BDAY:19801345\r\n", "BDAY:--0315\r\n", "BDAY:circa 1800\r\n", "BDAY:\r\n"}) {
    const TWAB_Record_fields c = Card(std::string(bad) + "FN:Kept\r\n");
    EXPECT_EQ(c.Personal.Birthday, 0) << bad;
    EXPECT_EQ(c.Name.Display, u"Kept") << bad;
  }
}

// Each line, in the forms the vCard versions write, lands in the field of the matching
// keyword.
struct TLineCase {
  const char* Line;
  std::function<std::u16string(const TWAB_Record_fields&)> Field;
  const char16_t* Expected;
};

TEST_F(VCardReader, PropertyFormsMapToTheirFields) {
  auto bphone = [](const TWAB_Record_fields& c) { return c.Business.Phone; };
  auto hphone = [](const TWAB_Record_fields& c) { return c.Home.Phone; };
  auto mobile = [](const TWAB_Record_fields& c) { return c.Home.Mobile; };
  auto pager = [](const TWAB_Record_fields& c) { return c.Business.Pager; };
  auto bfax = [](const TWAB_Record_fields& c) { return c.Business.Fax; };
  auto hfax = [](const TWAB_Record_fields& c) { return c.Home.Fax; };
  auto mail = [](const TWAB_Record_fields& c) { return c.Name.MailAddress; };
  auto mails = [](const TWAB_Record_fields& c) {
    std::u16string all;
    for (const auto& m : c.Name.EMailAddresses) all += m + u"|";
    return all;
  };
  auto hweb = [](const TWAB_Record_fields& c) { return c.Home.Web_Page; };
  auto bweb = [](const TWAB_Record_fields& c) { return c.Business.Web_Page; };
  auto display = [](const TWAB_Record_fields& c) { return c.Name.Display; };
  auto first = [](const TWAB_Record_fields& c) { return c.Name.First; };
  const TLineCase rows[] = {
      {"TEL;WORK;VOICE:1", bphone, u"1"},
      {"TEL;TYPE=WORK,VOICE:1", bphone, u"1"},
      {"tel;type=work;type=voice:1", bphone, u"1"},
      {"item1.TEL;TYPE=work:1", bphone, u"1"},
      {"TEL;VOICE;WORK:1", bphone, u"1"},
      {"TEL;TYPE=\"work,voice\";PREF=1:1", bphone, u"1"},
      {"TEL;HOME;VOICE:2", hphone, u"2"},
      {"TEL:2", hphone, u"2"},
      {"TEL;CELL;VOICE:3", mobile, u"3"},
      {"TEL;TYPE=cell:3", mobile, u"3"},
      {"TEL;VALUE=uri;TYPE=cell:tel:+1-555", mobile, u"+1-555"},
      {"TEL;PAGER;VOICE:4", pager, u"4"},
      {"TEL;TYPE=pager:4", pager, u"4"},
      {"TEL;WORK;FAX:5", bfax, u"5"},
      {"TEL;TYPE=fax:5", bfax, u"5"},
      {"TEL;HOME;FAX:6", hfax, u"6"},
      {"TEL;TYPE=home,fax:6", hfax, u"6"},
      {"EMAIL;PREF;INTERNET:a@x", mail, u"a@x"},
      {"EMAIL;PREF;INTERNET:a@x", mails, u"a@x|"},
      {"EMAIL;TYPE=INTERNET;TYPE=PREF:a@x", mail, u"a@x"},
      {"EMAIL;TYPE=internet,pref:a@x", mail, u"a@x"},
      {"EMAIL;PREF=1:a@x", mail, u"a@x"},
      {"item2.EMAIL;type=INTERNET;type=pref:a@x", mail, u"a@x"},
      {"EMAIL;INTERNET:b@x", mail, u""},
      {"EMAIL;INTERNET:b@x", mails, u"b@x|"},
      {"email:b@x", mails, u"b@x|"},
      {"URL;HOME:h", hweb, u"h"},
      {"URL;TYPE=work:w", bweb, u"w"},
      {"URL:h", hweb, u"h"},
      {"item2.URL:http\\://example.com", hweb, u"http://example.com"},
      {"FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=B6rg", display, u"J\u00F6rg"},
      {"FN;ENCODING=QUOTED-PRINTABLE:J=F6rg", display, u"J\u00F6rg"},  // no charset: the code page
      {"FN;QUOTED-PRINTABLE:A=3DB", display, u"A=B"},
      {"FN;TYPE=quoted-printable:A=3DB", display, u"A=B"},
      {"FN;ENCODING=b:SsO2cmc=", display, u"J\u00F6rg"},
      {"FN:J\xC3\xB6rg", display, u"J\u00F6rg"},             // UTF-8 bytes
      {"FN:J\xF6rg", display, u"J\u00F6rg"},                 // code-page bytes
      {"FN;CHARSET=UTF-8:\xC3\xA9", display, u"\u00E9"},
      {"N;CHARSET=utf-8:M\xC3\xBCller;J\xC3\xB6rg", first, u"J\u00F6rg"},
      {"PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQ==", display, u""},
  };
  for (const TLineCase& row : rows) {
    const TWAB_Record_fields c = Card(std::string(row.Line) + "\r\n");
    EXPECT_EQ(row.Field(c), row.Expected) << row.Line;
  }
}

TEST_F(VCardReader, SeveralPhonesOfOneKindAreAllKept) {
  TWAB_Record_fields c = Card("TEL;CELL:1\r\nTEL;CELL:2\r\nTEL;CELL:3\r\n");
  EXPECT_EQ(c.Home.Mobile, u"1");
  EXPECT_EQ(c.Home.Phone, u"2");
  EXPECT_EQ(c.Business.Phone, u"3");
  c = Card("TEL;FAX:1\r\nTEL;FAX:2\r\nTEL;CELL:3\r\nTEL;CELL:3\r\n");
  EXPECT_EQ(c.Business.Fax, u"1");
  EXPECT_EQ(c.Home.Fax, u"2");
  EXPECT_EQ(c.Home.Phone, u"");  // the same number twice is one
  // More numbers than fields: none is written over, the rest go to the notes.
  c = Card("TEL;TYPE=CELL:1\r\nTEL;TYPE=HOME:2\r\nTEL;TYPE=WORK:3\r\nTEL;TYPE=OTHER:4\r\nNOTE:n\r\n"
           "TEL;TYPE=MAIN:5\r\nTEL;TYPE=OTHER:4\r\nTEL;FAX:6\r\nTEL;FAX:7\r\nTEL;FAX:8\r\n"
           "URL:a\r\nURL:b\r\nURL:c\r\nURL;WORK:b\r\nURL;WORK:d\r\n");
  EXPECT_EQ(c.Home.Mobile, u"1");
  EXPECT_EQ(c.Home.Phone, u"2");
  EXPECT_EQ(c.Business.Phone, u"3");
  EXPECT_EQ(c.Business.Fax, u"6");
  EXPECT_EQ(c.Home.Fax, u"7");
  EXPECT_EQ(c.Home.Web_Page, u"a");
  EXPECT_EQ(c.Business.Web_Page, u"b");
  EXPECT_EQ(c.Other.Notes, u"n\r\nPhone: 4\r\nPhone: 5\r\nFax: 8\r\nWeb Page: c\r\nWeb Page: d");
}

TEST_F(VCardReader, AddressesByComponent) {
  TWAB_Record_fields c = Card("ADR;WORK:;Office 4;1 Main St;Town;ST;12345;Land\r\nADR;HOME:;;2 Side Rd;Ville;HS;54321;Home\r\n");
  EXPECT_EQ(c.Business.Office, u"Office 4");
  EXPECT_EQ(c.Business.Street_Address, u"1 Main St");
  EXPECT_EQ(c.Business.City, u"Town");
  EXPECT_EQ(c.Business.State_Province, u"ST");
  EXPECT_EQ(c.Business.Zip_Code, u"12345");
  EXPECT_EQ(c.Business.Country, u"Land");
  EXPECT_EQ(c.Home.Street_Address, u"2 Side Rd");
  EXPECT_EQ(c.Home.City, u"Ville");
  EXPECT_EQ(c.Home.State_Province, u"HS");
  EXPECT_EQ(c.Home.Zip_Code, u"54321");
  EXPECT_EQ(c.Home.Country, u"Home");
  // A post-office box or extended address is kept with the street, not dropped.
  c = Card("ADR;TYPE=home:PO 7;Flat 2;3 Road;City;;;\r\n");
  EXPECT_EQ(c.Home.Street_Address, u"PO 7, Flat 2, 3 Road");
  EXPECT_EQ(c.Home.City, u"City");
  EXPECT_EQ(c.Home.Country, u"");
  // A third address is kept in the notes rather than over one already read.
  c = Card("ADR;TYPE=home:;;1 Home St;Ville;;;\r\nADR:;;2 Work St;Town;;;\r\nADR;TYPE=other:;;3 Other Rd;Far;;9;Land\r\n"
           "ADR;TYPE=home,pref:;;1 Home St;Ville;;;\r\nADR;WORK:;;2 Work St;Town;;;\r\n");
  EXPECT_EQ(c.Home.Street_Address, u"1 Home St");
  EXPECT_EQ(c.Business.Street_Address, u"2 Work St");
  EXPECT_EQ(c.Other.Notes, u"Address: 3 Other Rd, Far, 9, Land");
}

TEST_F(VCardReader, FoldedAndSoftBrokenLines) {
  const TWAB_Record_fields c = Card(
      "FN:Very long na\r\n me of some\r\n\tone\r\n"
      "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:first =C3=A4 an=\r\nd=0D=0A=\r\nsecond\r\n"
      "PHOTO;ENCODING=BASE64;TYPE=JPEG:\r\n"
      "    /9j/4AAQSkZJRgABAQEASABIAAD\r\n"
      "    AAQSkZJRgABAQEASABIAAD\r\n"
      "\r\n"
      "EMAIL;INTERNET:after@photo\r\n");
  EXPECT_EQ(c.Name.Display, u"Very long name of someone");
  EXPECT_EQ(c.Other.Notes, u"first \u00E4 and\r\nsecond");
  EXPECT_EQ(c.Name.EMailAddresses, (TWideStringDynArray{u"after@photo"}));
}

TEST_F(VCardReader, Version4TextIsUtf8) {
  // Bytes that are valid in both: a 4.0 card says UTF-8, a 3.0 card without non-ASCII says
  // nothing.
  EXPECT_EQ(Card("VERSION:4.0\r\nFN:\xC3\xA9\r\n").Name.Display, u"\u00E9");
  EXPECT_EQ(Card("VERSION:4.0\r\nFN:\xE9\r\n").Name.Display, u"\uFFFD");
  EXPECT_EQ(Card("VERSION:3.0\r\nFN:\xE9\r\n").Name.Display, u"\u00E9");
}

TEST_F(VCardReader, ParseTextTakesTheFirstCard) {
  TWAB_Record_fields c;
  ASSERT_TRUE(VCard_ParseText("BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n", c));
  EXPECT_EQ(c.Name.Display, u"A");
  EXPECT_FALSE(VCard_ParseText("", c));
}

}  // namespace

namespace {

class VCardExports : public VCardReader {};

// Forms that phones and mail programs write and that lose or garble a contact when misread.
TEST_F(VCardExports, OldMacLineEndsAreLineEnds) {
  TWAB_Arr cards;
  ASSERT_TRUE(VCard_ParseCards("BEGIN:VCARD\rVERSION:2.1\rN:Doe;Ann\rFN:Ann Doe\rTEL;CELL:1\rEND:VCARD\r"
                               "BEGIN:VCARD\rFN:Bob\rEND:VCARD\r",
                               cards));
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].Name.Display, u"Ann Doe");
  EXPECT_EQ(cards[0].Home.Mobile, u"1");
  EXPECT_EQ(cards[1].Name.Display, u"Bob");
  const TWAB_Record_fields c = Card("NOTE;ENCODING=QUOTED-PRINTABLE:ab=\r\r\ncd\r\r\nFN:Ann\r\r\n");
  EXPECT_EQ(c.Other.Notes, u"abcd");
  EXPECT_EQ(c.Name.Display, u"Ann");
}

TEST_F(VCardExports, JoinedFilesKeepEveryCard) {
  TWAB_Arr cards;
  ASSERT_TRUE(VCard_ParseCards("\xEF\xBB\xBF" "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n"
                               "\xEF\xBB\xBF" "BEGIN:VCARD\r\nFN:Bob\r\nEND:VCARD\r\n",
                               cards));
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[1].Name.Display, u"Bob");
  // Files that end without a line break.
  ASSERT_TRUE(VCard_ParseCards("BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD" "BEGIN:VCARD\r\nFN:Bob\r\nEND:VCARD"
                               "BEGIN:VCARD\r\nNOTE;QUOTED-PRINTABLE:a=\r\nEND:VCARD" "BEGIN:VCARD\r\nFN:Cy\r\nEND:VCARD",
                               cards));
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0].Name.Display, u"Ann");
  EXPECT_EQ(cards[1].Name.Display, u"Bob");
  EXPECT_EQ(cards[2].Other.Notes, u"a");
  EXPECT_EQ(cards[3].Name.Display, u"Cy");
}

TEST_F(VCardExports, Utf16FilesAreRead) {
  const std::u16string card = u"BEGIN:VCARD\r\nVERSION:3.0\r\nN:M\u00FCller;J\u00F6rg\r\nFN:J\u00F6rg M\u00FCller\r\n"
                              u"TEL;TYPE=CELL:1\r\nNOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:gr=FC=DF\r\nEND:VCARD\r\n"
                              u"BEGIN:VCARD\r\nFN:\u65E5\u672C\U0001F600\r\nEND:VCARD\r\n";
  auto bytes = [&](std::string_view Mark, bool Little) {
    std::string b(Mark);
    for (char16_t c : card) {
      const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
      b += Little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return b + std::string("\0\0F\0N\0", 6);  // a zero character ends the text
  };
  for (const std::string& text : {bytes("\xFF\xFE", true), bytes("\xFE\xFF", false), bytes("", true), bytes("", false)}) {
    TWAB_Arr cards;
    ASSERT_TRUE(VCard_ParseCards(text, cards));
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].Name.Display, u"J\u00F6rg M\u00FCller");
    EXPECT_EQ(cards[0].Name.Last, u"M\u00FCller");
    EXPECT_EQ(cards[0].Home.Mobile, u"1");
    EXPECT_EQ(cards[0].Other.Notes, u"gr\u00FC\u00DF");
    EXPECT_EQ(cards[1].Name.Display, u"\u65E5\u672C\U0001F600");
  }
}

TEST_F(VCardExports, DeclaredCharsetIsHonoured) {
  // The system code page is 1252 here; the card says what its bytes are.
  EXPECT_EQ(Card("FN;CHARSET=windows-1251:\xC8\xE2\xE0\xED\r\n").Name.Display, u"\u0418\u0432\u0430\u043D");
  EXPECT_EQ(Card("N;CHARSET=WINDOWS-1251;ENCODING=QUOTED-PRINTABLE:=C8=E2=E0=ED=EE=E2;=C8=E2=E0=ED\r\n").Name.First,
            u"\u0418\u0432\u0430\u043D");
  EXPECT_EQ(Card("FN;CHARSET=ISO-8859-2:\xA3\xF3" "d\xBC\r\n").Name.Display, u"\u0141\u00F3d\u017A");
  EXPECT_EQ(Card("FN;CHARSET=KOI8-R:\xE9\xD7\xC1\xCE\r\n").Name.Display, u"\u0418\u0432\u0430\u043D");
  EXPECT_EQ(Card("FN;CHARSET=ISO-8859-1:J\xF6rg\r\n").Name.Display, u"J\u00F6rg");
  EXPECT_EQ(Card("FN;CHARSET=x-unheard-of:J\xF6rg\r\n").Name.Display, u"J\u00F6rg");  // the code page
  // A file converted to UTF-8 that kept its parameters.
  EXPECT_EQ(Card("FN;CHARSET=windows-1251:\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\r\n").Name.Display, u"\u0418\u0432\u0430\u043D");
}

TEST_F(VCardExports, CardWithoutFormattedNameIsNamedFromItsParts) {
  EXPECT_EQ(Card("VERSION:2.1\r\nN:Doe;John;Q;Dr.\r\nTEL;CELL:1\r\n").Name.Display, u"John Q Doe");
  EXPECT_EQ(Card("N:Doe;John\r\n").Summary.Name, u"John Doe");
  EXPECT_EQ(Card("N:Doe;John\r\nFN:\r\n").Name.Display, u"John Doe");
  EXPECT_EQ(Card("N:;;;;\r\nORG:Acme;Sales\r\n").Name.Display, u"Acme");
  EXPECT_EQ(Card("N:;;;;\r\nEMAIL:a@x\r\n").Name.Display, u"a@x");
  EXPECT_EQ(Card("N:;;;;\r\nFN:Only Formatted\r\n").Name.Display, u"Only Formatted");
  EXPECT_EQ(Card("N:Doe;John\r\nFN:Jack\r\n").Name.Display, u"Jack");  // a formatted name is kept
  EXPECT_EQ(Card("N:;;;;\r\n").Name.Display, u"");
}

TEST_F(VCardExports, QuotedPrintableThatEndsInASoftBreakKeepsTheCardsApart) {
  TWAB_Arr cards;
  ASSERT_TRUE(VCard_ParseCards("BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann\r\n"
                               "NOTE;ENCODING=QUOTED-PRINTABLE:line one=0D=0A=\r\nline two=\r\n"
                               "END:VCARD\r\n"
                               "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Bob\r\nEND:VCARD\r\n",
                               cards));
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].Other.Notes, u"line one\r\nline two");
  EXPECT_EQ(cards[1].Name.Display, u"Bob");
}

TEST_F(VCardExports, PhoneExportsReadWhole) {
  // Phone-style 2.1 export: several cards, quoted-printable UTF-8 names broken across lines,
  // a photo in unindented base64 lines followed by further properties, blank lines between.
  TWAB_Arr cards;
  ASSERT_TRUE(VCard_ParseCards(
      "BEGIN:VCARD\r\nVERSION:2.1\r\n"
      "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=98=D0=B2=D0=B0=D0=BD=D0=BE=D0=B2;=D0=98=D0=B2=D0=B0=\r\n"
      "=D0=BD;;;\r\n"
      "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=98=D0=B2=D0=B0=D0=BD =D0=98=D0=B2=D0=B0=D0=BD=D0=BE=\r\n"
      "=D0=B2\r\n"
      "TEL;CELL;PREF:+7 900\r\n"
      "TEL;HOME:+7 495\r\n"
      "EMAIL;HOME:ivan@x.ru\r\n"
      "PHOTO;ENCODING=BASE64;JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD\r\n"
      "/9j/4AAQSkZJRgABAQAAAQABAAD\r\n"
      "AAQSkZJRgABAQAAAQABAAD==\r\n"
      "\r\n"
      "EMAIL;WORK:ivan@work.ru\r\n"
      "END:VCARD\r\n\r\n"
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:Mum\r\nitem1.TEL;TYPE=CELL,PREF:+44 1\r\n"
      "item1.X-ABLabel:_$!<Mobile>!$_\r\nEND:VCARD\r\n",
      cards));
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].Name.Last, u"\u0418\u0432\u0430\u043D\u043E\u0432");
  EXPECT_EQ(cards[0].Name.First, u"\u0418\u0432\u0430\u043D");
  EXPECT_EQ(cards[0].Name.Display, u"\u0418\u0432\u0430\u043D \u0418\u0432\u0430\u043D\u043E\u0432");
  EXPECT_EQ(cards[0].Home.Mobile, u"+7 900");
  EXPECT_EQ(cards[0].Home.Phone, u"+7 495");
  EXPECT_EQ(cards[0].Name.EMailAddresses, (TWideStringDynArray{u"ivan@x.ru", u"ivan@work.ru"}));
  EXPECT_EQ(cards[1].Name.Display, u"Mum");
  EXPECT_EQ(cards[1].Home.Mobile, u"+44 1");
}

}  // namespace
