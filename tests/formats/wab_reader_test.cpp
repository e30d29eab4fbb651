#include "formats/wab_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "core/platform/codepage.h"
#include "tests/support/wab_writer.h"

namespace {

struct TParsed {
  bool Ok = false;
  TWAB_Arr Contacts;
};

TParsed Parse(std::vector<uint8_t> Bytes) {
  TMemoryStream stream(std::move(Bytes));
  TParsed r;
  r.Ok = WAB_ParseStream(stream, r.Contacts);
  return r;
}

TDateTime Date(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  TContactDate p{y, m, d, hh, mm, ss, 0};
  TDateTime v = 0;
  EXPECT_TRUE(EncodeContactDate(p, v));
  return v;
}

TWabFixtureRecord Named(const std::string& Display) {
  TWabFixtureRecord r;
  r.Properties.push_back(WabText8(0x3001, Display));
  return r;
}

TWabFixtureFile OneBook(std::vector<TWabFixtureRecord> Records) {
  TWabFixtureFile f;
  f.Records = std::move(Records);
  return f;
}

std::vector<uint8_t> U16Bytes(std::u16string_view s) {
  std::vector<uint8_t> b;
  for (char16_t c : s) b.insert(b.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
  return b;
}

int CurrentYear() {
  using namespace std::chrono;
  return static_cast<int>(year_month_day{floor<days>(system_clock::now())}.year());
}

class WabReader : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetSystemCodePages(1252, 850); }
  void TearDown() override { SetSystemCodePages(0, 0); }
};

// Every identifier the reader knows, each with the value type it takes, through both
// signatures.
TEST_P(WabReader, RoundTripKeepsEveryProperty) {
  TWabFixtureRecord r;
  r.Displayed = 7;
  r.RecType = 1;
  auto& p = r.Properties;
  p.push_back(WabBinary(0x0FFF, {0x2A, 0x01, 0x00, 0x00, 0x99}));
  p.push_back(WabText16(0x3001, u"J\u00F6rg \u0416ukov"));
  p.push_back(WabText8(0x3002, "SMTP"));
  p.push_back(WabText8(0x3003, "jorg@example.org"));
  p.push_back(WabText16(0x3004, u"line one\r\nline two"));
  p.push_back(WabSysTime(0x3008, WabFileTime(2005, 6, 7, 8, 9, 10)));
  p.push_back(WabText8(0x3A06, "J\xF6rg"));  // 8-bit text in the system code page
  p.push_back(WabText8(0x3A08, "+1 555 0100"));
  p.push_back(WabText8(0x3A09, "+1 555 0101"));
  p.push_back(WabText16(0x3A11, u"Zhukov"));
  p.push_back(WabText8(0x3A16, "Acme"));
  p.push_back(WabText8(0x3A17, "Engineer"));
  p.push_back(WabText8(0x3A18, "R&D"));
  p.push_back(WabText8(0x3A19, "B-12"));
  p.push_back(WabText8(0x3A1C, "+1 555 0102"));
  p.push_back(WabText8(0x3A21, "+1 555 0103"));
  p.push_back(WabText8(0x3A24, "+1 555 0104"));
  p.push_back(WabText8(0x3A25, "+1 555 0105"));
  p.push_back(WabText8(0x3A26, "Freedonia"));
  p.push_back(WabText8(0x3A27, "Work City"));
  p.push_back(WabText8(0x3A28, "WS"));
  p.push_back(WabText8(0x3A29, "1 Work Road"));
  p.push_back(WabText8(0x3A2A, "11111"));
  p.push_back(WabSysTime(0x3A41, WabFileTime(2001, 2, 3)));
  p.push_back(WabSysTime(0x3A42, WabFileTime(1980, 3, 15)));
  p.push_back(WabText8(0x3A44, "M"));
  p.push_back(WabText8(0x3A45, "Dr."));
  p.push_back(WabText8(0x3A48, "Ann"));
  p.push_back(WabBinary(0x3A4D, {2}));
  p.push_back(WabText8(0x3A4F, "Jo"));
  p.push_back(WabText8(0x3A50, "http://home.example"));
  p.push_back(WabText8(0x3A51, "http://work.example"));
  p.push_back(WabMulti8(0x3A54, {"SMTP", "X400"}));
  p.push_back(WabMulti16(0x3A56, {u"jorg@example.org", u"j\u00F6@example.net"}));
  p.push_back(WabMulti8(0x3A58, {"Kim", "Lee"}));
  p.push_back(WabText8(0x3A59, "Home Town"));
  p.push_back(WabText8(0x3A5A, "Homeland"));
  p.push_back(WabText8(0x3A5B, "22222"));
  p.push_back(WabText8(0x3A5C, "HS"));
  p.push_back(WabText8(0x3A5D, "2 Home Lane"));
  p.push_back(WabMulti16(0x8000, {u"callto://jorg"}));
  p.push_back(WabText8(0x800A, "10.0.0.1"));
  p.push_back(WabLong(0x6001, 5));  // an identifier the reader does not know
  TWabFixtureFile f = OneBook({r, Named("Second")});
  f.SignatureB = GetParam();

  const TParsed got = Parse(BuildWabFile(f));
  ASSERT_TRUE(got.Ok);
  ASSERT_EQ(got.Contacts.size(), 2u);
  const TWAB_Record_fields& c = got.Contacts[0];
  EXPECT_EQ(c.Other.Entry_ID, 0x12A);
  EXPECT_EQ(c.Other.Displayed, 7);
  EXPECT_EQ(c.Other.Rec_Type, 1);
  EXPECT_EQ(c.Name.Display, u"J\u00F6rg \u0416ukov");
  EXPECT_EQ(c.Name.MailAddress_Send_Method, u"SMTP");
  EXPECT_EQ(c.Name.MailAddress, u"jorg@example.org");
  EXPECT_EQ(c.Other.Notes, u"line one\r\nline two");
  EXPECT_DOUBLE_EQ(c.Personal.Last_modify_of_dates, Date(2005, 6, 7, 8, 9, 10));
  EXPECT_EQ(c.Name.First, u"J\u00F6rg");
  EXPECT_EQ(c.Business.Phone, u"+1 555 0100");
  EXPECT_EQ(c.Home.Phone, u"+1 555 0101");
  EXPECT_EQ(c.Name.Last, u"Zhukov");
  EXPECT_EQ(c.Business.Company, u"Acme");
  EXPECT_EQ(c.Business.Job_Title, u"Engineer");
  EXPECT_EQ(c.Business.Department, u"R&D");
  EXPECT_EQ(c.Business.Office, u"B-12");
  EXPECT_EQ(c.Home.Mobile, u"+1 555 0102");
  EXPECT_EQ(c.Business.Pager, u"+1 555 0103");
  EXPECT_EQ(c.Business.Fax, u"+1 555 0104");
  EXPECT_EQ(c.Home.Fax, u"+1 555 0105");
  EXPECT_EQ(c.Business.Country, u"Freedonia");
  EXPECT_EQ(c.Business.City, u"Work City");
  EXPECT_EQ(c.Business.State_Province, u"WS");
  EXPECT_EQ(c.Business.Street_Address, u"1 Work Road");
  EXPECT_EQ(c.Business.Zip_Code, u"11111");
  EXPECT_DOUBLE_EQ(c.Personal.Anniversary, Date(2001, 2, 3));
  EXPECT_DOUBLE_EQ(c.Personal.Birthday, Date(1980, 3, 15));
  EXPECT_EQ(c.Name.Middle, u"M");
  EXPECT_EQ(c.Name.Title, u"Dr.");
  EXPECT_EQ(c.Personal.Spouse, u"Ann");
  EXPECT_EQ(c.Personal.Gender, 2);
  EXPECT_EQ(c.Name.Nickname, u"Jo");
  EXPECT_EQ(c.Home.Web_Page, u"http://home.example");
  EXPECT_EQ(c.Business.Web_Page, u"http://work.example");
  EXPECT_EQ(c.Name.EMailAddresses_Send_Method, (TWideStringDynArray{u"SMTP", u"X400"}));
  EXPECT_EQ(c.Name.EMailAddresses, (TWideStringDynArray{u"jorg@example.org", u"j\u00F6@example.net"}));
  EXPECT_EQ(c.Personal.Children, (TWideStringDynArray{u"Kim", u"Lee"}));
  EXPECT_EQ(c.Home.City, u"Home Town");
  EXPECT_EQ(c.Home.Country, u"Homeland");
  EXPECT_EQ(c.Home.Zip_Code, u"22222");
  EXPECT_EQ(c.Home.State_Province, u"HS");
  EXPECT_EQ(c.Home.Street_Address, u"2 Home Lane");
  EXPECT_EQ(c.Other.Conferencing, (TWideStringDynArray{u"callto://jorg"}));
  EXPECT_EQ(c.Business.IP_Phone, u"10.0.0.1");
  // The summary mirrors the fields once everything is read.
  EXPECT_EQ(c.Summary.Name, c.Name.Display);
  EXPECT_EQ(c.Summary.Mobile, c.Home.Mobile);
  EXPECT_EQ(c.Summary.BusinessWebPage, c.Business.Web_Page);
  EXPECT_EQ(got.Contacts[1].Name.Display, u"Second");
}

INSTANTIATE_TEST_SUITE_P(BothSignatures, WabReader, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "SignatureB" : "SignatureA"; });

// One damaged file per row: the result, the contacts that survive and what they hold.
struct TDamageCase {
  const char* Name;
  std::function<std::vector<uint8_t>()> Build;
  bool Ok;
  size_t Contacts;
  std::function<void(const TWAB_Arr&)> Check = nullptr;
};

std::vector<uint8_t> WithIndex(TWabFixtureFile f, std::optional<int32_t> Used, std::optional<int32_t> Count,
                               std::optional<int32_t> Offset = std::nullopt) {
  f.IndexUsed = Used;
  f.IndexCount = Count;
  f.IndexOffset = Offset;
  return BuildWabFile(f);
}

TWabFixtureRecord WithProps(std::vector<TWabFixtureProperty> Props) {
  TWabFixtureRecord r;
  r.Properties = std::move(Props);
  return r;
}

std::vector<uint8_t> Book(std::vector<TWabFixtureRecord> Records) { return BuildWabFile(OneBook(std::move(Records))); }

// A record that fails, then one that must still be read.
std::vector<uint8_t> BadThenGood(TWabFixtureRecord Bad) { return Book({std::move(Bad), Named("Good")}); }

void OnlyGood(const TWAB_Arr& c) { EXPECT_EQ(c[0].Name.Display, u"Good"); }

TWabFixtureRecord Many(int OpCount) {
  TWabFixtureRecord r;
  for (int i = 0; i < OpCount; ++i) r.Properties.push_back(WabText8(0x3001, "n" + std::to_string(i)));
  return r;
}

std::vector<TDamageCase> DamageCases() {
  const int year = CurrentYear();
  std::vector<TDamageCase> rows = {
      {"HeaderCut", [] { auto b = Book({Named("A")}); b.resize(100); return b; }, false, 0},
      {"EmptyStream", [] { return std::vector<uint8_t>(); }, false, 0},
      {"IndexOfOddCapacity",
       [] { auto f = OneBook({Named("A")}); f.IndexCapacity = 4001; return BuildWabFile(f); }, true, 0},
      {"IndexCapacityZero", [] { auto f = OneBook({Named("A")}); f.IndexCapacity = 0; return BuildWabFile(f); }, true, 0},
      {"IndexCapacityNegative",
       [] { auto f = OneBook({Named("A")}); f.IndexCapacity = -4000; return BuildWabFile(f); }, true, 0},
      {"IndexUsedZero", [] { return WithIndex(OneBook({Named("A")}), 0, std::nullopt); }, true, 0},
      {"IndexCountZero", [] { return WithIndex(OneBook({Named("A")}), 8, 0); }, true, 0},
      {"IndexCountNegative", [] { return WithIndex(OneBook({Named("A")}), 8, -1); }, false, 0},
      {"IndexOffsetNegative", [] { return WithIndex(OneBook({Named("A")}), std::nullopt, std::nullopt, -8); }, false, 0},
      {"IndexOffsetPastEnd",
       [] { return WithIndex(OneBook({Named("A")}), std::nullopt, std::nullopt, 0x7FFFFFF0); }, false, 0},
      // A huge count is bounded by the bytes in use.
      {"IndexCountHugeUsedSmall", [] { return WithIndex(OneBook({Named("A"), Named("B")}), 16, 0x7FFFFFFF); }, true, 2},
      {"IndexCountAndUsedHuge",
       [] { return WithIndex(OneBook({Named("A")}), 0x7FFFFFF8, 0x0FFFFFFF); }, false, 0},
      {"RecordOffsetsOutside",
       [] { auto f = OneBook({Named("Good")}); f.ExtraIndexOffsets = {-5, 0x7FFFFFF0, 3}; return BuildWabFile(f); },
       true, 1, OnlyGood},
      {"IndexListsOneRecordTwice",
       [] {
         auto f = OneBook({Named("Once"), Named("Other")});
         f.ExtraIndexOffsets = {static_cast<int32_t>(WabFirstRecordOffset(f)), static_cast<int32_t>(WabFirstRecordOffset(f))};
         return BuildWabFile(f);
       },
       true, 2, [](const TWAB_Arr& c) { EXPECT_EQ(c[0].Name.Display, u"Once"); EXPECT_EQ(c[1].Name.Display, u"Other"); }},
      {"TruncatedInSecondRecord",
       [] { auto b = Book({Named("First"), Named("Second")}); b.resize(b.size() - 3); return b; }, true, 1,
       [](const TWAB_Arr& c) { EXPECT_EQ(c[0].Name.Display, u"First"); }},
      {"OpCount500", [] { return Book({Many(500)}); }, true, 1,
       [](const TWAB_Arr& c) { EXPECT_EQ(c[0].Name.Display, u"n499"); }},
      {"OpCount501", [] { return BadThenGood(Many(501)); }, true, 1, OnlyGood},
      {"OpCountNegative", [] { auto r = Named("x"); r.OpCount = -1; return BadThenGood(r); }, true, 1, OnlyGood},
      {"OpCountWrapsTimesFour",
       [] { auto r = Named("x"); r.OpCount = 0x40000001; r.Mystery5 = 4; r.Mystery6 = 4; return BadThenGood(r); },
       true, 1, OnlyGood},
      {"Mystery4Wrong", [] { auto r = Named("x"); r.Mystery4 = 31; return BadThenGood(r); }, true, 1, OnlyGood},
      {"Mystery5NotMystery6", [] { auto r = Named("x"); r.Mystery6 = 8; return BadThenGood(r); }, true, 1, OnlyGood},
      {"DataLenTooSmall", [] { auto r = Named("x"); r.DataLen = 9; return BadThenGood(r); }, true, 1, OnlyGood},
      {"DataLenHuge", [] { auto r = Named("x"); r.DataLen = 0x7FFFFFFF; return BadThenGood(r); }, true, 1, OnlyGood},
      {"DataLenNegative", [] { auto r = Named("x"); r.DataLen = -100; return BadThenGood(r); }, true, 1, OnlyGood},
      {"SecondTagDiffers",
       [] {
         auto r = WithProps({WabText8(0x3001, "x"), WabText8(0x3A06, "y")});
         r.Properties[1].BlockTag = 0x3A11001E;
         return BadThenGood(r);
       },
       true, 1, OnlyGood},
      {"LastValuePastDataLen",
       [] {
         auto r = WithProps({WabText8(0x3001, "x"), WabText8(0x3A06, "yyyy")});
         r.Properties[1].Len = 40;
         return BadThenGood(r);
       },
       true, 1, OnlyGood},
      {"ValueLenNegative",
       [] { auto r = WithProps({WabText8(0x3001, "x")}); r.Properties[0].Len = -2; return BadThenGood(r); }, true, 1,
       OnlyGood},
      {"ValueLenZero",
       [] { auto r = WithProps({WabText8(0x3001, "x")}); r.Properties[0].Len = 0; return BadThenGood(r); }, true, 1,
       OnlyGood},
      {"HeadPastLimit",
       // Two tags listed, but the block ends right after the first value: the second head
       // would be read past the block.
       [] {
         auto r = WithProps({WabText8(0x3001, "xxxxxxxxxxxxxxxxxxx"), WabText8(0x3A06, "y")});
         r.DataLen = 8 + 20;
         return BadThenGood(r);
       },
       true, 1, OnlyGood},
      {"MultiLongType", [] { return BadThenGood(WithProps({WabRaw(0x30011003, {1, 0, 0, 0})})); }, true, 1, OnlyGood},
      {"UnknownValueType", [] { return BadThenGood(WithProps({WabRaw(0x30010099, {1, 0, 0, 0})})); }, true, 1, OnlyGood},
      {"BirthdayBeforeNextYear",
       [year] { return Book({WithProps({WabSysTime(0x3A42, WabFileTime(year, 12, 31, 23, 59, 59))})}); }, true, 1,
       [year](const TWAB_Arr& c) { EXPECT_DOUBLE_EQ(std::trunc(c[0].Personal.Birthday), std::trunc(Date(year, 12, 31))); }},
      {"Birthday2019", [] { return Book({WithProps({WabSysTime(0x3A42, WabFileTime(2019, 12, 31))})}); }, true, 1,
       [](const TWAB_Arr& c) { EXPECT_DOUBLE_EQ(c[0].Personal.Birthday, Date(2019, 12, 31)); }},
      {"Birthday2020", [] { return Book({WithProps({WabSysTime(0x3A42, WabFileTime(2020, 1, 1))})}); }, true, 1,
       [](const TWAB_Arr& c) { EXPECT_DOUBLE_EQ(c[0].Personal.Birthday, Date(2020, 1, 1)); }},
      {"BirthdayNextYearDropped",
       [year] { return Book({WithProps({WabSysTime(0x3A42, WabFileTime(year + 1, 1, 1)), WabText8(0x3001, "kept")})}); },
       true, 1,
       [](const TWAB_Arr& c) {
         EXPECT_EQ(c[0].Personal.Birthday, 0);
         EXPECT_EQ(c[0].Name.Display, u"kept");
       }},
      {"BirthdayUnconvertible",
       [] { return Book({WithProps({WabSysTime(0x3A42, 0xFFFFFFFFFFFFFFFFULL)})}); }, true, 1,
       [](const TWAB_Arr& c) { EXPECT_EQ(c[0].Personal.Birthday, 0); }},
      {"DateTooShort", [] { return Book({WithProps({WabRaw(0x3A420040, {1, 2, 3})})}); }, true, 1,
       [](const TWAB_Arr& c) { EXPECT_EQ(c[0].Personal.Birthday, 0); }},
      {"SecondDisplayNameWins", [] { return Book({WithProps({WabText8(0x3001, "one"), WabText8(0x3001, "two")})}); },
       true, 1, [](const TWAB_Arr& c) { EXPECT_EQ(c[0].Name.Display, u"two"); }},
      {"EntryIdNegative", [] { return Book({WithProps({WabBinary(0x0FFF, {0xFF, 0xFF, 0xFF, 0xFF})})}); }, true, 1,
       [](const TWAB_Arr& c) { EXPECT_EQ(c[0].Other.Entry_ID, 0); }},
      {"EntryIdShort", [] { return Book({WithProps({WabBinary(0x0FFF, {0x34, 0x12})})}); }, true, 1,
       [](const TWAB_Arr& c) { EXPECT_EQ(c[0].Other.Entry_ID, 0x1234); }},
      {"TextWithoutZero",
       [] { auto p = WabText8(0x3001, "abc"); p.Value.pop_back(); return Book({WithProps({p, WabText8(0x3A06, "f")})}); },
       true, 1,
       [](const TWAB_Arr& c) {
         EXPECT_EQ(c[0].Name.Display, u"abc");
         EXPECT_EQ(c[0].Name.First, u"f");
       }},
      {"WideTextOddLength",
       [] { return Book({WithProps({WabRaw(0x3001001F, {'a', 0, 'b', 0, 'c'})})}); }, true, 1,
       [](const TWAB_Arr& c) { EXPECT_EQ(c[0].Name.Display, u"ab"); }},
      {"TextUnderWrongType", [] { return Book({WithProps({WabBinary(0x3001, {'a', 'b', 0})})}); }, true, 1,
       [](const TWAB_Arr& c) { EXPECT_EQ(c[0].Name.Display, u""); }},
      {"ListCountHuge",
       [] { auto p = WabMulti16(0x3A56, {u"a@x", u"b@x"}); p.ValueCount = 0x7FFFFFFF; return Book({WithProps({p})}); },
       true, 1, [](const TWAB_Arr& c) { EXPECT_EQ(c[0].Name.EMailAddresses, (TWideStringDynArray{u"a@x", u"b@x"})); }},
      {"ListCountNegative",
       [] { auto p = WabMulti16(0x3A56, {u"a@x"}); p.ValueCount = -3; return Book({WithProps({p})}); }, true, 1,
       [](const TWAB_Arr& c) { EXPECT_TRUE(c[0].Name.EMailAddresses.empty()); }},
      {"ListItemLengthNegative",
       [] {
         auto p = WabMulti8(0x3A58, {"Kim", "Lee"});
         p.Value[8] = 0xFF; p.Value[9] = 0xFF; p.Value[10] = 0xFF; p.Value[11] = 0xFF;  // second item's length
         return Book({WithProps({p})});
       },
       true, 1, [](const TWAB_Arr& c) { EXPECT_EQ(c[0].Personal.Children, (TWideStringDynArray{u"Kim"})); }},
      {"ListItemOversize",
       [] {
         auto p = WabMulti8(0x3A58, {"Kim", "Lee"});
         p.Value[8] = 0x40;  // second item claims 64 bytes, the value holds 4
         return Book({WithProps({p})});
       },
       true, 1, [](const TWAB_Arr& c) { EXPECT_EQ(c[0].Personal.Children, (TWideStringDynArray{u"Kim"})); }},
      {"ListItemTextWithoutZero",
       [] {
         TWabFixtureProperty p = WabRaw(0x3A56101F, {});
         p.MultiValued = true;
         p.ValueCount = 1;
         p.Value = {6, 0, 0, 0};
         auto t = U16Bytes(u"abc");
         p.Value.insert(p.Value.end(), t.begin(), t.end());
         return Book({WithProps({p})});
       },
       true, 1, [](const TWAB_Arr& c) { EXPECT_EQ(c[0].Name.EMailAddresses, (TWideStringDynArray{u"abc"})); }},
      {"GenderOtherByte", [] { return Book({WithProps({WabBinary(0x3A4D, {9, 1})})}); }, true, 1,
       [](const TWAB_Arr& c) { EXPECT_EQ(c[0].Personal.Gender, 9); }},
      {"RecordsAllFail", [] { auto r = Named("x"); r.Mystery4 = 0; return Book({r}); }, true, 0},
  };
  return rows;
}

TEST(WabReaderDamage, EachDamagedFileGivesTheSoundResult) {
  SetSystemCodePages(1252, 850);
  for (const TDamageCase& row : DamageCases()) {
    SCOPED_TRACE(row.Name);
    const TParsed got = Parse(row.Build());
    EXPECT_EQ(got.Ok, row.Ok);
    ASSERT_EQ(got.Contacts.size(), row.Contacts);
    if (row.Check) row.Check(got.Contacts);
  }
  SetSystemCodePages(0, 0);
}

// Books of more than 500 contacts reserve a larger index; the reader takes them all.
TEST(WabReaderDamage, LargeRecordIndexIsRead) {
  TWabFixtureFile f;
  f.IndexCapacity = 8000;
  for (int i = 0; i < 600; ++i) f.Records.push_back(Named("c" + std::to_string(i)));
  const TParsed got = Parse(BuildWabFile(f));
  ASSERT_TRUE(got.Ok);
  ASSERT_EQ(got.Contacts.size(), 600u);
  EXPECT_EQ(got.Contacts[599].Name.Display, u"c599");
}

// Every cut of a file inside its records is read without a fault, and the records before the
// cut survive.
TEST(WabReaderDamage, EveryTruncationIsSafe) {
  TWabFixtureRecord rich;
  rich.Properties = {WabText16(0x3001, u"Rich"), WabMulti16(0x3A56, {u"a@x", u"b@x"}),
                     WabSysTime(0x3A42, WabFileTime(1990, 1, 2)), WabBinary(0x0FFF, {1, 2, 3, 4})};
  std::vector<int64_t> offsets;
  const std::vector<uint8_t> full = BuildWabFile(OneBook({rich, rich}), &offsets);
  for (size_t cut = static_cast<size_t>(offsets[0]); cut < full.size(); ++cut) {
    std::vector<uint8_t> b(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut));
    const TParsed got = Parse(b);
    ASSERT_TRUE(got.Ok);
    ASSERT_EQ(got.Contacts.size(), cut < static_cast<size_t>(offsets[1]) ? 0u : 1u) << cut;
  }
}

// Flipping any byte of a record gives a result without a fault (the sanitizers watch).
TEST(WabReaderDamage, CorruptedBytesAreSafe) {
  TWabFixtureRecord rich;
  rich.Properties = {WabText8(0x3001, "Name"), WabMulti8(0x3A58, {"Kim", "Lee"}), WabMulti16(0x8000, {u"c"}),
                     WabSysTime(0x3008, WabFileTime(2000, 1, 1))};
  std::vector<int64_t> offsets;
  const std::vector<uint8_t> full = BuildWabFile(OneBook({rich}), &offsets);
  for (size_t at = static_cast<size_t>(offsets[0]); at < full.size(); ++at) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0xFF}}) {
      std::vector<uint8_t> b = full;
      b[at] = value;
      const TParsed got = Parse(b);
      ASSERT_TRUE(got.Ok);
      ASSERT_LE(got.Contacts.size(), 1u);
    }
  }
}

// A crafted book of overlapping records after three real ones: a record every Step bytes from
// the end of the real book to the end of the file, each with a plausible header claiming the
// rest of the file. Reading every record's data would copy the file once per record (hours
// for 4 MB). Kind 'A': every record is sound (one property spanning the rest), so only the
// first one read can be taken; kind 'F': every record fails at its last property, after its
// data was read.
std::vector<uint8_t> OverlappingBook(char Kind, bool Descending, size_t Bytes) {
  const int64_t step = Kind == 'A' ? 32 : 64;
  const int64_t count = static_cast<int64_t>(Bytes) / step;
  TWabFixtureFile f = OneBook({Named("Ann"), Named("Bob"), Named("Cy")});
  f.IndexCapacity = static_cast<int32_t>((count + 3) * 8 / 4000 + 1) * 4000;
  const int64_t region = static_cast<int64_t>(BuildWabFile(f).size());
  for (int64_t k = 0; k < count; ++k)
    f.ExtraIndexOffsets.push_back(static_cast<int32_t>(region + step * (Descending ? count - 1 - k : k)));
  std::vector<uint8_t> b = BuildWabFile(f);
  EXPECT_EQ(static_cast<int64_t>(b.size()), region);
  const int64_t end = region + step * count + 64;
  b.resize(static_cast<size_t>(end), 'x');
  auto put = [&](int64_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(At + i)] = static_cast<uint8_t>(V >> (8 * i));
  };
  const uint32_t t1 = 0x3001001E, t2 = 0x3003001E;
  for (int64_t k = 0; k <= count; ++k) {
    const int64_t h = region + step * k;
    if (Kind == 'A') {
      // Record k's tag list is record k+1's first field and its value block starts with
      // record k+1's second and third: the tag and the length of one text running to the end.
      put(h, t1);
      put(h + 4, t1);
      put(h + 8, static_cast<uint32_t>(end - (h - step) - 44));
      if (k == count) break;  // the last record's tags and value head
      put(h + 12, 1);
      put(h + 16, 32);
      put(h + 20, 4);
      put(h + 24, 4);
      put(h + 28, static_cast<uint32_t>(end - h - 36));
    } else {
      if (k == count) break;
      const int64_t dataLen = end - h - 40;
      put(h, 1);
      put(h + 4, 1);
      put(h + 8, 0);
      put(h + 12, 2);
      put(h + 16, 32);
      put(h + 20, 8);
      put(h + 24, 8);
      put(h + 28, static_cast<uint32_t>(dataLen));
      put(h + 32, t1);
      put(h + 36, t2);
      put(h + 40, t1);
      put(h + 44, static_cast<uint32_t>(dataLen - 20));  // the second property's head is 'x'
    }
  }
  return b;
}

// Counts the bytes the reader takes from the stream.
class TCountingStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t n = TMemoryStream::Read(Buffer, Count);
    Taken += n;
    return n;
  }
  int64_t Taken = 0;
};

TEST(WabReaderDamage, OverlappingRecordsAreReadInLinearTime) {
  const struct {
    char Kind;
    bool Descending;
    size_t Crafted;  // contacts from the crafted records
  } cases[] = {{'A', false, 1}, {'A', true, 1}, {'F', false, 0}, {'F', true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.Kind) + (c.Descending ? " descending" : " ascending"));
    const std::vector<uint8_t> b = OverlappingBook(c.Kind, c.Descending, 4 << 20);
    ASSERT_GT(b.size(), 4u << 20);
    TCountingStream stream(b);
    TParsed got;
    got.Ok = WAB_ParseStream(stream, got.Contacts);
    ASSERT_TRUE(got.Ok);
    ASSERT_EQ(got.Contacts.size(), 3 + c.Crafted);
    // Reading every record's claim would take the file once per record (~10^5 times).
    EXPECT_LT(stream.Taken, 8 * static_cast<int64_t>(b.size()));
    EXPECT_EQ(got.Contacts[0].Name.Display, u"Ann");
    EXPECT_EQ(got.Contacts[1].Name.Display, u"Bob");
    EXPECT_EQ(got.Contacts[2].Name.Display, u"Cy");
  }
}

}  // namespace
