#include "formats/contact.h"

#include <gtest/gtest.h>

namespace {

TEST(Contact, SummaryMirrorsItsFields) {
  TWAB_Record_fields c;
  c.Name.Display = u"Ann";
  c.Home.Mobile = u"555";
  WAB_FillSummary(c);
  EXPECT_EQ(c.Summary.Name, u"Ann");
  EXPECT_EQ(c.Summary.Mobile, u"555");
  TWAB_Summary expected;
  expected.Name = u"Ann";
  expected.Mobile = u"555";
  const TWAB_Summary& s = c.Summary;
  for (auto [got, want] : {std::pair{&s.MailAddress, &expected.MailAddress}, {&s.HomePhone, &expected.HomePhone},
                           {&s.Pager, &expected.Pager}, {&s.PersonalWebPage, &expected.PersonalWebPage},
                           {&s.BusinessPhone, &expected.BusinessPhone}, {&s.BusinessFax, &expected.BusinessFax},
                           {&s.JobTitle, &expected.JobTitle}, {&s.Department, &expected.Department},
                           {&s.Office, &expected.Office}, {&s.CompanyName, &expected.CompanyName},
                           {&s.BusinessWebPage, &expected.BusinessWebPage}})
    EXPECT_EQ(*got, *want);
}

TEST(Contact, SummaryAddressFallsBackToTheFirstListedOne) {
  struct Row { std::u16string preferred; std::vector<std::u16string> listed; std::u16string shown; } rows[] = {
      {u"", {}, u""},
      {u"", {u"b@x", u"c@x"}, u"b@x"},
      {u"a@x", {u"b@x"}, u"a@x"},
  };
  for (const Row& r : rows) {
    TWAB_Record_fields c;
    c.Name.MailAddress = r.preferred;
    c.Name.EMailAddresses.assign(r.listed.begin(), r.listed.end());
    WAB_FillSummary(c);
    EXPECT_EQ(c.Summary.MailAddress, r.shown);
    EXPECT_EQ(c.Name.MailAddress, r.preferred);  // the record itself is left as read
  }
}

TEST(Contact, CopySharesNothing) {
  TWAB_Record_fields source;
  source.Name.EMailAddresses = {u"a@x"};
  source.Personal.Children = {u"Kim"};
  TWAB_Record_fields copy;
  CopyWABRecordFields(source, copy);
  copy.Name.EMailAddresses[0] = u"changed";
  copy.Personal.Children.push_back(u"Lee");
  EXPECT_EQ(source.Name.EMailAddresses[0], u"a@x");
  EXPECT_EQ(source.Personal.Children.size(), 1u);
}

TEST(Contact, FreshContactIsAllZero) {
  const TWAB_Record_fields c;
  EXPECT_EQ(c.Other.Entry_ID, 0);
  EXPECT_EQ(c.Other.Rec_Type, 0);
  EXPECT_EQ(c.Personal.Birthday, 0);
  EXPECT_EQ(c.Personal.Gender, genderUnspecified);
}

TEST(Contact, DatesRoundTrip) {
  struct TRow {
    TContactDate Parts;
    double Days;
  };
  const TRow rows[] = {{{1899, 12, 30}, 0}, {{1900, 1, 1}, 2}, {{1980, 3, 15}, 29295}, {{1899, 12, 29, 6, 0, 0, 0}, -1.25}};
  for (const TRow& row : rows) {
    TDateTime v = 99;
    ASSERT_TRUE(EncodeContactDate(row.Parts, v));
    EXPECT_DOUBLE_EQ(v, row.Days);
    TContactDate back;
    ASSERT_TRUE(DecodeContactDate(v, back));
    EXPECT_EQ(back.Year, row.Parts.Year);
    EXPECT_EQ(back.Month, row.Parts.Month);
    EXPECT_EQ(back.Day, row.Parts.Day);
    EXPECT_EQ(back.Hour, row.Parts.Hour);
  }
  TDateTime v;
  EXPECT_FALSE(EncodeContactDate({2019, 2, 29}, v));
  EXPECT_TRUE(EncodeContactDate({2020, 2, 29}, v));
  EXPECT_FALSE(EncodeContactDate({1980, 13, 1}, v));
  EXPECT_EQ(IsoDateText(29295.75), u"1980-03-15");
  EXPECT_EQ(IsoDateText(0.5), u"");
}

}  // namespace
