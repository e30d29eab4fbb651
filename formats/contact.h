// One contact of an address book, as both readers fill it and every viewer reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TWideStringDynArray = std::vector<std::u16string>;
// Days since 30 December 1899, the time of day as the fraction; 0 means "not set".
using TDateTime = double;

enum TGender : uint8_t { genderUnspecified = 0, genderFemale = 1, genderMale = 2 };

struct TWAB_Summary {
  std::u16string Name;
  std::u16string MailAddress;
  std::u16string HomePhone;
  std::u16string Pager;
  std::u16string Mobile;
  std::u16string PersonalWebPage;
  std::u16string BusinessPhone;
  std::u16string BusinessFax;
  std::u16string JobTitle;
  std::u16string Department;
  std::u16string Office;
  std::u16string CompanyName;
  std::u16string BusinessWebPage;
};

struct TWAB_Business {
  std::u16string IP_Phone;
  std::u16string Phone;
  std::u16string Company;
  std::u16string Job_Title;
  std::u16string Department;
  std::u16string Office;
  std::u16string Pager;
  std::u16string Fax;
  std::u16string Country;
  std::u16string City;
  std::u16string State_Province;
  std::u16string Street_Address;
  std::u16string Zip_Code;
  std::u16string Web_Page;
};

struct TWAB_Home {
  std::u16string Phone;
  std::u16string Mobile;
  std::u16string Fax;
  std::u16string Web_Page;
  std::u16string City;
  std::u16string Country;
  std::u16string Zip_Code;
  std::u16string State_Province;
  std::u16string Street_Address;
};

struct TWAB_Name {
  std::u16string Display;
  std::u16string MailAddress_Send_Method;
  std::u16string MailAddress;
  std::u16string First;
  std::u16string Last;
  std::u16string Middle;
  std::u16string Title;
  std::u16string Nickname;
  TWideStringDynArray EMailAddresses_Send_Method;
  TWideStringDynArray EMailAddresses;
};

struct TWAB_Personal {
  TDateTime Last_modify_of_dates = 0;
  std::u16string Spouse;
  TWideStringDynArray Children;
  TDateTime Anniversary = 0;
  TDateTime Birthday = 0;
  // A WAB file can hold any byte here; it is kept unchanged.
  uint8_t Gender = genderUnspecified;
};

struct TWAB_Other {
  // -1 marks a contact read from vCard text.
  int32_t Entry_ID = 0;
  int32_t Rec_Type = 0;
  int32_t Displayed = 0;
  std::u16string Notes;
  TWideStringDynArray Conferencing;
  TWideStringDynArray Unknown;
};

struct TWAB_Record_fields {
  TWAB_Summary Summary;
  TWAB_Business Business;
  TWAB_Home Home;
  TWAB_Name Name;
  TWAB_Personal Personal;
  TWAB_Other Other;
};

using TWAB_Arr = std::vector<TWAB_Record_fields>;

// Dest becomes an independent copy of Source.
void CopyWABRecordFields(const TWAB_Record_fields& Source, TWAB_Record_fields& Dest);
// Sets the 13 summary fields from the fields they mirror; called once per contact after
// everything else is filled.
void WAB_FillSummary(TWAB_Record_fields& Contact);
// The address that stands for the contact: the preferred one, else the first one listed (cards
// from phones rarely mark one as preferred).
const std::u16string& ContactMailAddress(const TWAB_Record_fields& Contact);

// Calendar helpers for contact dates (proleptic Gregorian, no time zone).
struct TContactDate {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};
// False for a day that does not exist (month 13, 30 February, year 0 ...).
bool EncodeContactDate(const TContactDate& Parts, TDateTime& Value);
// The calendar parts of a date value; false for values out of the years 1..9999.
bool DecodeContactDate(TDateTime Value, TContactDate& Parts);
// "yyyy-mm-dd" of the whole-day part; the default date text of the card.
std::u16string IsoDateText(TDateTime Value);
