/*
 * Turns level and state codes into display text, and compares and counts the members of array
 * descriptions, without keeping state or touching the storages they point at.
 */
#include "core/storage/raid/raid_info.h"

namespace {

struct TRaidTypeText {
  const char16_t* Long;
  const char16_t* Short;
};

// Indexed directly by RaidType, so the rows must stay in the order of that enum; a level added
// there needs its row at the same position.
constexpr TRaidTypeText kRaidTypeTexts[] = {
    {u"Unknown (Use all)", u""},
    {u"Simple", u"Simple"},
    {u"JBod (Span)", u"Span"},
    {u"Raid 0 (Stripe)", u"Stripe"},
    {u"Raid 1 (Mirror)", u"Mirror"},
    {u"Raid 1E", u"Raid 1E"},
    {u"Raid 4", u"Raid4"},
    {u"Raid 5", u"Raid5"},
    {u"Raid 5R", u"Raid5R"},
    {u"Raid 5EE", u"Raid5EE"},
    {u"Raid 6", u"Raid6"},
    {u"Raid 0+1 (Stripe Mirroring)", u"Raid 0+1"},
    {u"Raid 1+0", u"Raid 1+0"},
};

}  // namespace

std::u16string RaidTypeToText(uint8_t Type, bool LongForm) {
  // The top bit is dropped before the lookup, so 131 reads as 3 and gives the stripe text. Values
  // past the table give an empty string.
  const uint8_t v = Type % 128;
  if (v >= sizeof(kRaidTypeTexts) / sizeof(kRaidTypeTexts[0])) return {};
  return LongForm ? kRaidTypeTexts[v].Long : kRaidTypeTexts[v].Short;
}

std::u16string RaidStateToText(TRaidState State) {
  switch (State) {
    case rsFailed: return u"Broken";
    case rsRecover: return u"Recoverable";
    case rsComplete: return u"Ok";
    default: return {};
  }
}

// Name and Types are left out of the comparison, so two descriptions that differ only in their
// texts count as the same array. Member order matters, since slots are compared pairwise.
bool SameRaidInfo(const TRaidInfo& A, const TRaidInfo& B, bool WithStorages) {
  if (A.Raid != B.Raid || A.Base != B.Base || A.disk_count != B.disk_count || A.Size_In_Sect != B.Size_In_Sect ||
      A.sector_size != B.sector_size || A.stripe_size != B.stripe_size || A.ID != B.ID || A.Disk.size() != B.Disk.size())
    return false;
  for (size_t i = 0; i < A.Disk.size(); ++i) {
    const TDiskInfo& a = A.Disk[i];
    const TDiskInfo& b = B.Disk[i];
    if (a.Logical_Disk_Start != b.Logical_Disk_Start || a.start != b.start || a.volume_offset != b.volume_offset ||
        a.size != b.size || a.index != b.index || a.ID != b.ID)
      return false;
    // Without WithStorages, a description with absent members can still equal one with them
    // attached.
    if (WithStorages && a.Storage != b.Storage) return false;
  }
  return true;
}

int32_t CountRaidDisksPresent(const TRaidInfo& Info) {
  int32_t n = 0;
  for (const TDiskInfo& d : Info.Disk)
    if (d.Storage) ++n;
  return n;
}

// Levels not listed here, including unknown values, fall to false.
bool IsStripedLevel(RaidType Level) {
  switch (Level) {
    case rtStripe:
    case rtRaid1E:
    case rtRaid4:
    case rtRaid5:
    case rtRaid6:
    case rtRaid01:
    case rtRaid10:
      return true;
    default:
      return false;
  }
}
