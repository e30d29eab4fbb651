#include "formats/contact.h"

#include <cmath>
#include <cstdio>

void CopyWABRecordFields(const TWAB_Record_fields& Source, TWAB_Record_fields& Dest) {
  // Value semantics: every string and list is copied, nothing is shared.
  Dest = Source;
}

const std::u16string& ContactMailAddress(const TWAB_Record_fields& Contact) {
  if (Contact.Name.MailAddress.empty() && !Contact.Name.EMailAddresses.empty()) return Contact.Name.EMailAddresses[0];
  return Contact.Name.MailAddress;
}

void WAB_FillSummary(TWAB_Record_fields& Contact) {
  TWAB_Summary& s = Contact.Summary;
  s.Name = Contact.Name.Display;
  s.MailAddress = ContactMailAddress(Contact);
  s.HomePhone = Contact.Home.Phone;
  s.Pager = Contact.Business.Pager;
  s.Mobile = Contact.Home.Mobile;
  s.PersonalWebPage = Contact.Home.Web_Page;
  s.BusinessPhone = Contact.Business.Phone;
  s.BusinessFax = Contact.Business.Fax;
  s.JobTitle = Contact.Business.Job_Title;
  s.Department = Contact.Business.Department;
  s.Office = Contact.Business.Office;
  s.CompanyName = Contact.Business.Company;
  s.BusinessWebPage = Contact.Business.Web_Page;
}

namespace {

// Days from 0001-01-01 to the given day (civil calendar); see the usual days-from-civil method.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;  // days since 1970-01-01
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

}  // namespace

bool EncodeContactDate(const TContactDate& p, TDateTime& Value) {
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
      p.Day > DaysInMonth(p.Year, p.Month))
    return false;
  if (p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 || p.Second < 0 || p.Second > 59 ||
      p.Millisecond < 0 || p.Millisecond > 999)
    return false;
  const double days = static_cast<double>(DaysFromCivil(p.Year, p.Month, p.Day) - kEpochDays);
  const double time = (((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second) * 1000.0 + p.Millisecond) / 86400000.0;
  // Days before the epoch keep the time as a positive fraction away from zero.
  Value = days >= 0 ? days + time : days - time;
  return true;
}

bool DecodeContactDate(TDateTime Value, TContactDate& p) {
  if (!std::isfinite(Value)) return false;
  const double whole = std::trunc(Value);
  if (whole < -693593.0 || whole > 2958465.0) return false;  // 0001-01-01 .. 9999-12-31
  CivilFromDays(static_cast<int64_t>(whole) + kEpochDays, p.Year, p.Month, p.Day);
  int64_t ms = std::llround(std::fabs(Value - whole) * 86400000.0);
  if (ms >= 86400000) ms = 86399999;
  p.Millisecond = static_cast<int>(ms % 1000);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Hour = static_cast<int>(ms / 3600000);
  return true;
}

std::u16string IsoDateText(TDateTime Value) {
  TContactDate p;
  if (std::trunc(Value) == 0 || !DecodeContactDate(Value, p)) return {};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}
