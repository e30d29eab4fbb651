#include "formats/vcard_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/base/stream.h"
#include "core/platform/codepage.h"
#include "formats/vcard_reader.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class VCardWriter : public ::testing::Test {
 protected:
  void SetUp() override { SetSystemCodePages(1252, 850); }
  void TearDown() override { SetSystemCodePages(0, 0); }

  static std::string Write(const TWAB_Record_fields& c) {
    std::string text, display;
    EXPECT_TRUE(WAB_RecordToVCard(c, text, display));
    return text;
  }
  static TWAB_Record_fields ReadBack(const std::string& Text) {
    TWAB_Arr cards;
    EXPECT_TRUE(VCard_ParseCards(Text, cards));
    EXPECT_EQ(cards.size(), 1u);
    return cards.empty() ? TWAB_Record_fields{} : cards[0];
  }
};

// Everything the writer writes, with text that needs escaping and text outside the code page.
TWAB_Record_fields FullContact() {
  TWAB_Record_fields c;
  c.Name.Display = u"Dr. \u0396\u03C9\u03AE P\u00E4ppa";  // Greek: not in 1252
  c.Name.First = u"\u0396\u03C9\u03AE";
  c.Name.Last = u"P\u00E4ppa";
  c.Name.Middle = u"M";
  c.Name.Title = u"Dr.";
  c.Name.Nickname = u"Zo";
  c.Name.MailAddress = u"zoe@example.gr";
  c.Name.EMailAddresses = {u"z2@example.org", u"z3@example.net"};
  c.Business.Company = u"Acme";
  c.Business.Department = u"R\\D";
  c.Business.Job_Title = u"Chief";
  c.Business.Phone = u"+1 555 0100";
  c.Business.Pager = u"+1 555 0103";
  c.Business.Fax = u"+1 555 0104";
  c.Business.Office = u"B-12";
  c.Business.Street_Address = u"1 Work Rd";
  c.Business.City = u"Workton";
  c.Business.State_Province = u"WS";
  c.Business.Zip_Code = u"11111";
  c.Business.Country = u"Freedonia";
  c.Business.Web_Page = u"http://work.example/a,b";
  c.Home.Phone = u"+1 555 0101";
  c.Home.Mobile = u"+1 555 0102";
  c.Home.Fax = u"+1 555 0105";
  c.Home.Street_Address = u"X2 Home Lane";
  c.Home.City = u"Hometown";
  c.Home.State_Province = u"HS";
  c.Home.Zip_Code = u"22222";
  c.Home.Country = u"\u65E5\u672C";
  c.Home.Web_Page = u"http://home.example";
  c.Other.Notes = u"line one\r\nEND:VCARD\r\nFN:not a field\\n";
  c.Personal.Gender = 1;
  EXPECT_TRUE(EncodeContactDate({1980, 3, 15}, c.Personal.Birthday));
  return c;
}

TEST_F(VCardWriter, RoundTripKeepsEveryWrittenField) {
  const TWAB_Record_fields c = FullContact();
  const std::string text = Write(c);
  EXPECT_NE(text.find("FN;CHARSET=UTF-8:"), std::string::npos);
  EXPECT_NE(text.find("ADR;HOME;CHARSET=UTF-8:;;"), std::string::npos);
  EXPECT_NE(text.find("TEL;WORK;VOICE:+1 555 0100\r\n"), std::string::npos);  // code page where it fits
  const TWAB_Record_fields r = ReadBack(text);
  EXPECT_EQ(r.Name.Display, c.Name.Display);
  EXPECT_EQ(r.Name.First, c.Name.First);
  EXPECT_EQ(r.Name.Last, c.Name.Last);
  EXPECT_EQ(r.Name.Middle, c.Name.Middle);
  EXPECT_EQ(r.Name.Title, c.Name.Title);
  EXPECT_EQ(r.Name.Nickname, c.Name.Nickname);
  EXPECT_EQ(r.Name.MailAddress, c.Name.MailAddress);
  // The preferred address is written once on its own line and comes back first in the list.
  EXPECT_EQ(r.Name.EMailAddresses, (TWideStringDynArray{u"zoe@example.gr", u"z2@example.org", u"z3@example.net"}));
  EXPECT_EQ(r.Business.Company, c.Business.Company);
  EXPECT_EQ(r.Business.Department, c.Business.Department);
  EXPECT_EQ(r.Business.Job_Title, c.Business.Job_Title);
  EXPECT_EQ(r.Business.Phone, c.Business.Phone);
  EXPECT_EQ(r.Business.Pager, c.Business.Pager);
  EXPECT_EQ(r.Business.Fax, c.Business.Fax);
  EXPECT_EQ(r.Business.Office, c.Business.Office);
  EXPECT_EQ(r.Business.Street_Address, c.Business.Street_Address);
  EXPECT_EQ(r.Business.City, c.Business.City);
  EXPECT_EQ(r.Business.State_Province, c.Business.State_Province);
  EXPECT_EQ(r.Business.Zip_Code, c.Business.Zip_Code);
  EXPECT_EQ(r.Business.Country, c.Business.Country);
  EXPECT_EQ(r.Business.Web_Page, c.Business.Web_Page);
  EXPECT_EQ(r.Home.Phone, c.Home.Phone);
  EXPECT_EQ(r.Home.Mobile, c.Home.Mobile);
  EXPECT_EQ(r.Home.Fax, c.Home.Fax);
  EXPECT_EQ(r.Home.Street_Address, c.Home.Street_Address);  // its first character too
  EXPECT_EQ(r.Home.City, c.Home.City);
  EXPECT_EQ(r.Home.State_Province, c.Home.State_Province);
  EXPECT_EQ(r.Home.Zip_Code, c.Home.Zip_Code);
  EXPECT_EQ(r.Home.Country, c.Home.Country);
  EXPECT_EQ(r.Home.Web_Page, c.Home.Web_Page);
  EXPECT_EQ(r.Other.Notes, c.Other.Notes);  // the line break and "END:VCARD" stay inside the note
  EXPECT_EQ(r.Personal.Gender, 1);
  EXPECT_DOUBLE_EQ(r.Personal.Birthday, c.Personal.Birthday);
}

TEST_F(VCardWriter, EmptyContactIsFourLines) {
  const std::string text = Write(TWAB_Record_fields{});
  const std::string head = "BEGIN:VCARD\r\nX-WAB-GENDER:0\r\nREV:";
  const std::string tail = "Z\r\nEND:VCARD";
  ASSERT_EQ(text.size(), head.size() + 15 + tail.size()) << text;
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  const std::string stamp = text.substr(head.size(), 15);  // yyyymmddThhnnss
  for (size_t i = 0; i < stamp.size(); ++i) EXPECT_TRUE(i == 8 ? stamp[i] == 'T' : std::isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
}

TEST_F(VCardWriter, MailLinesAndSeparators) {
  TWAB_Record_fields c;
  c.Name.MailAddress = u"A";
  c.Name.EMailAddresses = {u"A", u"C"};
  c.Business.Company = u"Smith; Jones";
  const std::string text = Write(c);
  EXPECT_NE(text.find("EMAIL;PREF;INTERNET:A\r\nEMAIL;INTERNET:A\r\nEMAIL;INTERNET:C\r\n"), std::string::npos);
  EXPECT_NE(text.find("ORG:Smith, Jones;\r\n"), std::string::npos);
  EXPECT_EQ(ReadBack(text).Name.EMailAddresses, (TWideStringDynArray{u"A", u"A", u"C"}));
}

// Code-page text whose bytes happen to form UTF-8 is written as UTF-8, so that it reads back
// as it was.
TEST_F(VCardWriter, CodePageBytesThatLookLikeUtf8) {
  TWAB_Record_fields c;
  c.Name.Display = u"\u00C3\u00A9";  // "Ã©": its bytes C3 A9 are UTF-8 for "é"
  const std::string text = Write(c);
  EXPECT_NE(text.find("FN;CHARSET=UTF-8:"), std::string::npos);
  EXPECT_EQ(ReadBack(text).Name.Display, c.Name.Display);
  c.Name.Display = u"J\u00F6rg";
  EXPECT_NE(Write(c).find("FN:J\xF6rg\r\n"), std::string::npos);
}

TEST_F(VCardWriter, DisplayNameInTheCodePage) {
  TWAB_Record_fields c;
  c.Name.Display = u"J\u00F6rg; Ann";
  std::string text, display;
  ASSERT_TRUE(WAB_RecordToVCard(c, text, display));
  EXPECT_EQ(display, "J\xF6rg; Ann");
}

// An independent parser reads what the writer writes with the same names, e-mail addresses
// and phone numbers.
TEST_F(VCardWriter, IndependentParserReadsOurCards) {
  std::vector<TWAB_Record_fields> contacts;
  contacts.push_back(FullContact());
  TWAB_Record_fields latin;
  latin.Name.Display = u"J\u00F6rg M\u00FCller";
  latin.Name.First = u"J\u00F6rg";
  latin.Name.Last = u"M\u00FCller";
  latin.Name.MailAddress = u"joerg@example.de";
  latin.Home.Mobile = u"+49 170 1";
  contacts.push_back(latin);
  TWAB_Record_fields plain;
  plain.Name.Display = u"Ann";
  plain.Name.EMailAddresses = {u"ann@example.com"};
  contacts.push_back(plain);

  const TScratchDir scratch;
  const fs::path folder = scratch.Folder();
  std::string args;
  for (size_t i = 0; i < contacts.size(); ++i) {
    const fs::path file = folder / ("c" + std::to_string(i) + ".vcf");
    std::ofstream(file, std::ios::binary) << Write(contacts[i]);
    args += " '" + file.string() + "'";
  }
  const fs::path report = folder / "report.tsv";
  const std::string command = "/usr/bin/python3 '" + std::string(RL_FIXTURE_DIR) + "/vcard/read_vobject.py' cp1252" +
                              args + " > '" + report.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);

  std::multiset<std::string> got;
  std::istringstream lines(ReadTextFile(report.string()));
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    got.insert(fs::path(line.substr(0, tab)).filename().string() + line.substr(tab));
  }
  std::multiset<std::string> want;
  for (size_t i = 0; i < contacts.size(); ++i) {
    const TWAB_Record_fields& c = contacts[i];
    const std::string prefix = "c" + std::to_string(i) + ".vcf\t1\t";
    want.insert(prefix + "fn\t" + WideToUtf8(c.Name.Display));
    if (!c.Name.First.empty() || !c.Name.Last.empty()) {
      want.insert(prefix + "family\t" + WideToUtf8(c.Name.Last));
      want.insert(prefix + "given\t" + WideToUtf8(c.Name.First));
    }
    if (!c.Name.MailAddress.empty()) want.insert(prefix + "email\t" + WideToUtf8(c.Name.MailAddress));
    for (const auto& m : c.Name.EMailAddresses) want.insert(prefix + "email\t" + WideToUtf8(m));
    for (const std::u16string* phone : {&c.Business.Phone, &c.Home.Phone, &c.Home.Mobile, &c.Business.Pager,
                                        &c.Business.Fax, &c.Home.Fax})
      if (!phone->empty()) want.insert(prefix + "tel\t" + WideToUtf8(*phone));
  }
  EXPECT_EQ(got, want);
}

}  // namespace
