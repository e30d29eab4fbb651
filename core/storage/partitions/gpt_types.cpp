// The GPT partition-type table and GUID text.
#include <cstring>

#include "core/base/bytes.h"
#include "core/storage/partitions/partition_table.h"

namespace {

// A character that is not a hex digit counts as 0, so nothing reports a mistyped digit in kRows.
int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return 0;
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in the on-disk byte order (first three groups
// little-endian).
TGuidBytes ParseGuid(const char* Text) {
  // Digits are first packed in text order, two to a byte, then the first three groups are
  // reversed. "C12A7328" gives C1 2A 73 28 in big and 28 73 2A C1 in the result.
  uint8_t big[16] = {};
  int n = 0;
  for (const char* p = Text; *p && n < 32; ++p) {
    if (*p == '-') continue;
    // The second digit of a pair pushes the first into the high half: C gives 0C, then 1 gives C1.
    big[n / 2] = static_cast<uint8_t>(big[n / 2] << 4 | HexValue(*p));
    ++n;
  }
  TGuidBytes g;
  // The permutation is its own inverse, which is why GuidToString can use the same numbers to go
  // back.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) g[i] = big[order[i]];
  return g;
}

// The literal form of a row; GptPartitionTypes turns it into a TGPT_Part_Def with a parsed GUID.
// The nonzero OldFsId values, 175, 168 and 171, match the "Mac X" cases of PartitionTypeName.
struct TRow {
  int32_t OldFsId;
  const char16_t* System;
  const char16_t* Name;
  const char* Guid;
};

// Order decides between rows with the same GUID. The one starting with 6A898CC3 stands under Mac
// OS X as ZFS and again under Solaris as /usr, and the lookup answers the Mac OS X row.
constexpr TRow kRows[] = {
    {0, u"", u"MBR partition scheme", "024DEE41-33E7-11D3-9D69-0008C781F39F"},
    {0, u"", u"EFI System Partition", "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"},
    {0, u"", u"BIOS Boot Partition", "21686148-6449-6E6F-744E-656564454649"},
    {0, u"Windows", u"Microsoft Reserved Partition", "E3C9E316-0B5C-4DB8-817D-F92DF00215AE"},
    {0, u"Windows", u"Basic Data Partition", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},
    {0, u"Windows", u"LDM metadata partition", "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3"},
    {0, u"Windows", u"LDM data partition", "AF9B60A0-1431-4F62-BC68-3311714A69AD"},
    {0, u"Windows", u"Windows Recovery Environment", "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC"},
    {0, u"HP-UX", u"Data partition", "75894C1E-3AEB-11D3-B7C1-7B03A0000000"},
    {0, u"HP-UX", u"Service Partition", "E2A1E728-32E3-11D6-A682-7B03A0000000"},
    {0, u"Linux", u"Data partition", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},
    {0, u"Linux", u"RAID partition", "A19D880F-05FC-4D3B-A006-743F0F84911E"},
    {0, u"Linux", u"Swap partition", "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"},
    {0, u"Linux", u"Logical Volume Manager partition", "E6D6D379-F507-44C2-A23C-238F2A3DF928"},
    {0, u"Linux", u"Reserved", "8DA63339-0007-60C0-C436-083AC8230908"},
    {0, u"FreeBSD", u"Boot partition", "83BD6B9D-7F41-11DC-BE0B-001560B84F0F"},
    {0, u"FreeBSD", u"Data partition", "516E7CB4-6ECF-11D6-8FF8-00022D09712B"},
    {0, u"FreeBSD", u"Swap partition", "516E7CB5-6ECF-11D6-8FF8-00022D09712B"},
    {0, u"FreeBSD", u"Unix File System partition (UFS)", "516E7CB6-6ECF-11D6-8FF8-00022D09712B"},
    {0, u"FreeBSD", u"Vinum volume manager partition", "516E7CB8-6ECF-11D6-8FF8-00022D09712B"},
    {0, u"FreeBSD", u"ZFS partition", "516E7CBA-6ECF-11D6-8FF8-00022D09712B"},
    {175, u"Mac OS X", u"HFS+ partition", "48465300-0000-11AA-AA11-00306543ECAC"},
    {168, u"Mac OS X", u"Apple UFS", "55465300-0000-11AA-AA11-00306543ECAC"},
    {0, u"Mac OS X", u"ZFS", "6A898CC3-1DD2-11B2-99A6-080020736631"},
    {0, u"Mac OS X", u"Apple RAID partition", "52414944-0000-11AA-AA11-00306543ECAC"},
    {0, u"Mac OS X", u"Apple RAID partition, offline", "52414944-5F4F-11AA-AA11-00306543ECAC"},
    {171, u"Mac OS X", u"Apple Boot partition", "426F6F74-0000-11AA-AA11-00306543ECAC"},
    {0, u"Mac OS X", u"Apple Label", "4C616265-6C00-11AA-AA11-00306543ECAC"},
    {0, u"Mac OS X", u"Apple TV Recovery partition", "5265636F-7665-11AA-AA11-00306543ECAC"},
    {0, u"Solaris", u"Boot partition", "6A82CB45-1DD2-11B2-99A6-080020736631"},
    {0, u"Solaris", u"Root partition", "6A85CF4D-1DD2-11B2-99A6-080020736631"},
    {0, u"Solaris", u"Swap partition", "6A87C46F-1DD2-11B2-99A6-080020736631"},
    {0, u"Solaris", u"Backup partition", "6A8B642B-1DD2-11B2-99A6-080020736631"},
    {0, u"Solaris", u"/usr partition", "6A898CC3-1DD2-11B2-99A6-080020736631"},
    {0, u"Solaris", u"/var partition", "6A8EF2E9-1DD2-11B2-99A6-080020736631"},
    {0, u"Solaris", u"/home partition", "6A90BA39-1DD2-11B2-99A6-080020736631"},
    {0, u"Solaris", u"Alternate sector", "6A9283A5-1DD2-11B2-99A6-080020736631"},
    {0, u"Solaris", u"Reserved partition", "6A945A3B-1DD2-11B2-99A6-080020736631"},
    {0, u"Solaris", u"Reserved partition", "6A9630D1-1DD2-11B2-99A6-080020736631"},
    {0, u"Solaris", u"Reserved partition", "6A980767-1DD2-11B2-99A6-080020736631"},
    {0, u"Solaris", u"Reserved partition", "6A96237F-1DD2-11B2-99A6-080020736631"},
    {0, u"Solaris", u"Reserved partition", "6A8D2AC7-1DD2-11B2-99A6-080020736631"},
    {0, u"NetBSD", u"Swap partition", "49F48D32-B10E-11DC-B99B-0019D1879648"},
    {0, u"NetBSD", u"FFS partition", "49F48D5A-B10E-11DC-B99B-0019D1879648"},
    {0, u"NetBSD", u"LFS partition", "49F48D82-B10E-11DC-B99B-0019D1879648"},
    {0, u"NetBSD", u"RAID partition", "49F48DAA-B10E-11DC-B99B-0019D1879648"},
    {0, u"NetBSD", u"Concatenated partition", "2DB519C4-B10F-11DC-B99B-0019D1879648"},
    {0, u"NetBSD", u"encrypted partition", "2DB519EC-B10F-11DC-B99B-0019D1879648"},
};

}  // namespace

// Entry must have 128 readable bytes: the name starts at byte 56 and takes 36 * 2 = 72. The GUIDs
// are copied in disk order, the form ParseGuid produces, so the two compare directly.
TGUID_Partition_Entry TGUID_Partition_Entry::Load(const uint8_t* Entry) {
  TGUID_Partition_Entry e;
  std::memcpy(e.PartitionTypeGUID.data(), Entry, 16);
  std::memcpy(e.UniquePartitionGUID.data(), Entry + 16, 16);
  e.StartingLBA = LoadU64LE(Entry + 32);
  e.EndingLBA = LoadU64LE(Entry + 40);
  e.Attributes = LoadU64LE(Entry + 48);
  for (int i = 0; i < 36; ++i) e.Partition_Name[i] = static_cast<char16_t>(LoadU16LE(Entry + 56 + 2 * i));
  return e;
}

std::u16string TGUID_Partition_Entry::Name() const {
  // A name that uses all 36 units has no terminating zero, so the scan needs the limit as well.
  size_t n = 0;
  while (n < 36 && Partition_Name[n]) ++n;
  return std::u16string(Partition_Name, n);
}

// Leading bytes 28 73 2A C1 come out as "{C12A7328". The result has 38 characters: 32 digits, 4
// dashes and 2 braces.
std::u16string GuidToString(const TGuidBytes& Guid) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::u16string text = u"{";
  for (int i = 0; i < 16; ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += u'-';
    const uint8_t b = Guid[order[i]];
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  text += u'}';
  return text;
}

const std::vector<TGPT_Part_Def>& GptPartitionTypes() {
  // Built once, at the first call, and C++ makes that step thread-safe. The vector is const
  // afterwards, so the row pointers that FindGptPartitionType hands out stay valid.
  static const std::vector<TGPT_Part_Def> table = [] {
    std::vector<TGPT_Part_Def> rows;
    for (const TRow& r : kRows) rows.push_back({r.OldFsId, r.System, r.Name, u"", ParseGuid(r.Guid)});
    return rows;
  }();
  return table;
}

const TGPT_Part_Def* FindGptPartitionType(const TGuidBytes& Type) {
  // The first matching row: the basic-data GUID is shared with a later "Linux" row and must keep
  // its Windows name.
  for (const TGPT_Part_Def& row : GptPartitionTypes())
    if (row.Guid == Type) return &row;
  // An unknown type is a normal result: TPartition::ParseGptPartition then leaves the name from
  // the table as it is.
  return nullptr;
}
