/*
 * Presents the members of an array as one storage addressed by logical sector. CreateAuto checks
 * the level and geometry and picks the layout class; the base constructor then normalises its own
 * copy of the description, fRaid, which the layouts read from there on. The span, stripe and RAID
 * 1E layouts cut a request into pieces that lie on one member, while the simple and mirror layouts
 * pass it on whole. Member reads go through ReadMember, which adds the member's start, checks the
 * range and tells a missing member from a failed read, so that each layout can choose between
 * zeros, another copy and failure.
 */
#include "core/storage/raid/raid_storage.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/base/format.h"
#include "core/base/log.h"

namespace {

// Why a geometry cannot be mapped, or empty when it can.
const char16_t* GeometryFault(const TRaidInfo& Raid) {
  // The level is the remainder modulo 128, so flags or variants in multiples of 128 do not affect
  // the choice.
  const RaidType level = static_cast<RaidType>(Raid.Raid % 128);
  if (IsStripedLevel(level) && Raid.stripe_size <= 0) return u"stripe size 0";
  // Parity layouts divide by the member count less one, which would be zero here.
  if ((level == rtRaid4 || level == rtRaid5) && Raid.disk_count < 2) return u"parity with one member";
  if ((level == rtRaid01 || level == rtRaid10) && Raid.disk_count < 2) return u"fewer than two members";
  return nullptr;
}

}  // namespace

std::unique_ptr<TAbstractRaid> TAbstractRaid::CreateAuto(const TRaidInfo& Raid) {
  // This exit is silent, unlike the refusals below, which log a line.
  if (Raid.disk_count <= 0 || Raid.Name.empty()) return nullptr;
  const RaidType level = static_cast<RaidType>(Raid.Raid % 128);
  auto unknown = [&] {
    LogFmt(u"AbstractRaid: Unknown Raid Type=%d Base=%d DiskCount=%d",
           {static_cast<int32_t>(level), static_cast<int32_t>(Raid.Base), Raid.disk_count});
    return nullptr;
  };
  // Levels are filtered before the geometry check, so an unsupported level is logged as unknown
  // and not as a bad stripe size or member count. A new level must be added to both switches.
  switch (level) {
    case rtSimple:
    case rtSpan:
    case rtStripe:
    case rtMirror:
    case rtRaid1E:
    case rtRaid4:
    case rtRaid5:
    case rtRaid01:
    case rtRaid10:
      break;
    default:
      return unknown();
  }
  if (const char16_t* fault = GeometryFault(Raid)) {
    LogFmt(u"AbstractRaid: Refused Raid Type=%d Base=%d DiskCount=%d StripeSize=%d: %s",
           {static_cast<int32_t>(level), static_cast<int32_t>(Raid.Base), Raid.disk_count, Raid.stripe_size, fault});
    return nullptr;
  }
  switch (level) {
    case rtSimple: return std::make_unique<TRaidStorage_Simple>(Raid);
    case rtSpan: return std::make_unique<TRaidStorage_Span>(Raid);
    case rtStripe: return std::make_unique<TRaidStorage_Stripe>(Raid);
    case rtMirror: return std::make_unique<TRaidStorage_Mirror>(Raid);
    case rtRaid1E:
      // Any other base falls back to the restart layout, in which every pair of rows starts again
      // at member 0.
      if (Raid.Base == rbRaid1E_continue) return std::make_unique<TRaidStorage_Raid1E>(Raid);
      return std::make_unique<TRaidStorage_Raid1E_Restart>(Raid);
    case rtRaid4:
      if (Raid.Base == rbRaid4_parity0) return std::make_unique<TRaidStorage_Raid4_Parity0>(Raid);
      return std::make_unique<TRaidStorage_Raid4>(Raid);
    case rtRaid5:
      // Choose by the formula in GetParityLayout, not by the class name:
      // TRaidStorage_Raid5_Restart_Parity0 fills its data members in ascending order without
      // restarting after parity. An unlisted base gets the left symmetric layout.
      switch (Raid.Base) {
        case rbDDF:
        case rbIntel:
        case rbRaid5_parityN:
          return std::make_unique<TRaidStorage_Raid5>(Raid);
        case rbRaid5_parity0:
          return std::make_unique<TRaidStorage_Raid5_Restart_Parity0>(Raid);
        case rbRaid5_parity0_restart:
          return std::make_unique<TRaidStorage_Raid5_Parity0_Restart>(Raid);
        default:
          return std::make_unique<TRaidStorage_Raid5_Restart>(Raid);
      }
    case rtRaid01: return std::make_unique<TRaidStorage_Raid01>(Raid);
    case rtRaid10: return std::make_unique<TRaidStorage_Raid10>(Raid);
    default: return unknown();
  }
}

TAbstractRaid::TAbstractRaid(const TRaidInfo& Raid) {
  StorageSource = ssRaid;
  StorageType = stRaidVolume;
  LogText(u"Create Raid params:");
  LogFmt(u"Name: %s, Type: %s, Base: %d, DiskCount: %d, SizeInSector: %d, SectorSize: %d, StripeSize: %d",
         {Raid.Name, RaidTypeToText(Raid.Raid, false), static_cast<int32_t>(Raid.Base), Raid.disk_count,
          Raid.Size_In_Sect, Raid.sector_size, Raid.stripe_size});
  for (const TDiskInfo& d : Raid.Disk)
    LogFmt(u" Disk: $%x, Start: %d, Size: %d", {static_cast<const void*>(d.Storage), d.start, d.size});

  fRaid = Raid;
  // The member list and the count agree from here on: missing entries are missing members.
  fRaid.disk_count = std::max(0, fRaid.disk_count);
  // Growing adds entries without a storage, which ReadMember reports as missing; extra entries are
  // cut off. Layouts can thus index any member below disk_count.
  fRaid.Disk.resize(static_cast<size_t>(fRaid.disk_count));
  if (fRaid.sector_size <= 0) fRaid.sector_size = 512;
  // Levels outside this list keep 0. The stripe, RAID 1E and parity ReadBlock methods refuse such
  // a size before they divide by it.
  if (fRaid.stripe_size == 0) {
    switch (fRaid.Raid % 128) {
      case rtNone:
      case rtSimple:
      case rtSpan:
      case rtMirror:
      case rtRaid5R:
      case rtRaid5EE:
        fRaid.stripe_size = 128;
        break;
      default:
        break;
    }
  }
  for (size_t i = 0; i < fRaid.Disk.size(); ++i) {
    TStorage* s = fRaid.Disk[i].Storage;
    if (s && s->SectorSize() != fRaid.sector_size) {
      // Reading it would put its sectors where the array's sectors of another size belong.
      LogFmt(u"AbstractRaid: member %d left out: sector size %d, array sector size %d",
             {static_cast<int32_t>(i), s->SectorSize(), fRaid.sector_size});
      // Only this copy is cleared, so the caller's description keeps its pointer. The slot stays
      // in place, because removing it would shift the members after it and change the mapping.
      fRaid.Disk[i].Storage = nullptr;
    }
  }
  // The base class bounds sector reads by this size, so a negative size becomes an empty storage.
  SetGeometry(fRaid.sector_size, std::max<int64_t>(0, fRaid.Size_In_Sect));
}

TAbstractRaid::~TAbstractRaid() {
  // The read-ahead thread reads the members; it ends before they go.
  EndBackgroundReads();
}

// One opened member is enough for true, so a degraded array can still be used. The loop goes on
// after the first success because every member has to be opened.
bool TAbstractRaid::Open(bool Read, bool Write, bool Exclusive) {
  try {
    bool any = false;
    for (TDiskInfo& d : fRaid.Disk)
      if (d.Storage && d.Storage->Open(Read, Write, Exclusive)) any = true;
    return any;
  } catch (const std::exception&) {
    return false;
  }
}

void TAbstractRaid::Close(bool CloseFileSystem) {
  for (TDiskInfo& d : fRaid.Disk)
    if (d.Storage) d.Storage->Close(CloseFileSystem);
  TStorage::Close(CloseFileSystem);
}

bool TAbstractRaid::UnmountStorage(TStorage* Storage) {
  const bool inherited = TStorage::UnmountStorage(Storage);
  if (!Storage) return inherited;
  if (Storage == this) {
    LogText(u"raid_storage.TAbstractRaid.UnmountStorage: Storage=Self");
    return inherited;
  }
  // The read-ahead thread reads through the member pointers, so it has to stop before they are
  // cleared.
  EnableHeapCache(false);
  for (TDiskInfo& d : fRaid.Disk)
    if (d.Storage == Storage) d.Storage = nullptr;
  for (auto& nested : fNested)
    if (nested) nested->UnmountStorage(Storage);
  return true;
}

std::u16string TAbstractRaid::Name(bool ShortName) {
  if (ShortName) return fRaid.Name;
  const std::u16string level = RaidTypeToText(fRaid.Raid, true);
  return level.empty() ? fRaid.Name : fRaid.Name + u" (" + level + u")";
}

// The constructor has already dropped mismatched members, but the array's sector size can change
// afterwards through SetSectorSize, so the sizes are compared again for each read.
bool TAbstractRaid::MemberPresent(int32_t Disk) const {
  if (Disk < 0 || static_cast<size_t>(Disk) >= fRaid.Disk.size()) return false;
  const TStorage* s = fRaid.Disk[static_cast<size_t>(Disk)].Storage;
  return s && s->SectorSize() == fSector_Size;
}

TAbstractRaid::TMemberRead TAbstractRaid::ReadMember(int32_t Disk, int64_t M, uint8_t* Buffer, int32_t Count) const {
  if (!MemberPresent(Disk)) return mrMissing;
  const TDiskInfo& d = fRaid.Disk[static_cast<size_t>(Disk)];
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The sums are tested by subtraction from the maximum, since adding first could overflow.
  if (M < 0 || Count <= 0 || d.Logical_Disk_Start < 0 || d.start < 0 || d.Logical_Disk_Start > kMax - d.start ||
      d.Logical_Disk_Start + d.start > kMax - M)
    return mrFailed;
  const int64_t abs = d.Logical_Disk_Start + d.start + M;
  // Also written as a subtraction: with 1000 sectors and Count = 8, the last start allowed is 992.
  // A Count larger than the member gives a negative limit and fails.
  if (abs > d.Storage->SizeInSectors() - Count) return mrFailed;
  return d.Storage->ReadBlock(abs, Buffer, Count) ? mrOk : mrFailed;
}

void TAbstractRaid::LogOnce(std::atomic<bool>& Flag, const std::u16string& Text) const {
  // The exchange is atomic, so when two threads arrive together only the one that finds false
  // writes the line.
  if (!Flag.exchange(true)) LogText(Text);
}

// The vector may move its unique_ptrs as it grows, but not the arrays they own, so pointers to
// them in fRaid.Disk stay valid.
void TAbstractRaid::OwnNested(std::unique_ptr<TAbstractRaid> Nested) { fNested.push_back(std::move(Nested)); }

// ---------------------------------------------------------------------------------------------

bool TRaidStorage_Simple::ReadBlock(int64_t I, void* pBuff, int32_t Count) {
  if (I < 0 || Count <= 0 || !pBuff) return false;
  auto* dst = static_cast<uint8_t*>(pBuff);
  std::memset(dst, 0, static_cast<size_t>(Count) * static_cast<size_t>(fSector_Size));
  return ReadMember(0, I, dst, Count) == mrOk;
}

TRaidStorage_Span::TRaidStorage_Span(const TRaidInfo& Raid) : TAbstractRaid(Raid) {
  const bool allZero = std::all_of(fRaid.Disk.begin(), fRaid.Disk.end(), [](const TDiskInfo& d) { return d.volume_offset == 0; });
  // One nonzero offset is enough to keep all of them as given. Otherwise the members are laid end
  // to end: sizes 100, 50 and 200 get offsets 0, 100 and 150.
  if (!allZero) return;
  int64_t pos = 0;
  for (TDiskInfo& d : fRaid.Disk) {
    d.volume_offset = pos;
    pos += std::max<int64_t>(0, d.size);
  }
}

bool TRaidStorage_Span::ReadBlock(int64_t I, void* pBuff, int32_t Count) {
  if (I < 0 || Count <= 0 || !pBuff) return false;
  auto* dst = static_cast<uint8_t*>(pBuff);
  const size_t ss = static_cast<size_t>(fSector_Size);
  int64_t rest = Count;
  // With those sizes, 60 sectors from I = 120 take 30 from member 1 at its sector 20, then 30 from
  // member 2 at its sector 0.
  while (rest > 0) {
    int32_t found = -1;
    for (size_t k = 0; k < fRaid.Disk.size(); ++k) {
      const TDiskInfo& d = fRaid.Disk[k];
      // If ranges overlap, the lowest-numbered member wins. Empty members never match, so each
      // piece has at least one sector.
      if (d.size > 0 && d.volume_offset <= I && I - d.volume_offset < d.size) {
        found = static_cast<int32_t>(k);
        break;
      }
    }
    // A gap between members holds no data: failure, never a loop that makes no progress.
    if (found < 0) return false;
    const TDiskInfo& d = fRaid.Disk[static_cast<size_t>(found)];
    const int64_t piece = std::min(rest, d.volume_offset + d.size - I);
    std::memset(dst, 0, static_cast<size_t>(piece) * ss);
    const TMemberRead r = ReadMember(found, I - d.volume_offset, dst, static_cast<int32_t>(piece));
    if (r == mrMissing) return false;
    if (r == mrFailed) {
      LogFmt(u"SPAN: not Read i=%d count=%d, disk=%d", {I, rest, found});
      return false;
    }
    I += piece;
    rest -= piece;
    dst += static_cast<size_t>(piece) * ss;
  }
  return true;
}

TRaidStorage_Stripe::TRaidStorage_Stripe(const TRaidInfo& Raid) : TAbstractRaid(Raid) {}

TRaidStorage_Stripe::~TRaidStorage_Stripe() = default;

TAbstractRaid::TMemberRead TRaidStorage_Stripe::ReadPiece(int64_t I, uint8_t* Buffer, int32_t Count) const {
  const int64_t st = fRaid.stripe_size;
  const int64_t n = fRaid.disk_count;
  std::memset(Buffer, 0, static_cast<size_t>(Count) * static_cast<size_t>(fSector_Size));
  if (st <= 0 || n <= 0) return mrFailed;
  // With 128-sector stripes and 3 members, I = 1000 is stripe 7 at offset 104, so it maps to
  // member 1, sector 2 * 128 + 104 = 360.
  const int64_t S = I / st;
  const int64_t o = I % st;
  return ReadMember(static_cast<int32_t>(S % n), (S / n) * st + o, Buffer, Count);
}

bool TRaidStorage_Stripe::ReadBlock(int64_t I, void* pBuff, int32_t Count) {
  const int64_t st = fRaid.stripe_size;
  if (I < 0 || Count <= 0 || !pBuff || st <= 0) return false;
  auto* dst = static_cast<uint8_t*>(pBuff);
  const size_t ss = static_cast<size_t>(fSector_Size);
  int64_t rest = Count;
  while (rest > 0) {
    const int64_t piece = std::min(rest, st - I % st);
    const TMemberRead r = ReadPiece(I, dst, static_cast<int32_t>(piece));
    // A present member that fails ends the read, while a missing one lets it go on and still
    // return true, with zeros in its pieces.
    if (r == mrFailed) return false;
    // Zeros for what the missing member held; the array's verdict tells the user.
    if (r == mrMissing)
      LogOnce(fMissingLogged, FormatStr(u"Stripe %s: a member is missing, its pieces read as zeros", {fRaid.Name}));
    I += piece;
    rest -= piece;
    dst += static_cast<size_t>(piece) * ss;
  }
  return true;
}

bool TRaidStorage_Mirror::ReadBlock(int64_t I, void* pBuff, int32_t Count) {
  if (I < 0 || Count <= 0 || !pBuff) return false;
  auto* dst = static_cast<uint8_t*>(pBuff);
  const size_t bytes = static_cast<size_t>(Count) * static_cast<size_t>(fSector_Size);
  // Members are tried in order and the first good read wins; the copies are not compared. Clearing
  // before each try keeps a partial read of one member from showing through.
  for (size_t k = 0; k < fRaid.Disk.size(); ++k) {
    std::memset(dst, 0, bytes);
    if (ReadMember(static_cast<int32_t>(k), I, dst, Count) == mrOk) return true;
  }
  std::memset(dst, 0, bytes);
  return false;
}

void TRaidStorage_Raid1E::MapCopies(int64_t S, int32_t& Member1, int64_t& Row1, int32_t& Member2, int64_t& Row2) const {
  const int64_t n = fRaid.disk_count;
  // Copies take consecutive cells, row after row. With 3 members, stripe 1 uses cells 2 and 3:
  // member 2 in row 0 and member 0 in row 1.
  Member1 = static_cast<int32_t>((2 * S) % n);
  Row1 = (2 * S) / n;
  Member2 = static_cast<int32_t>((2 * S + 1) % n);
  Row2 = (2 * S + 1) / n;
}

void TRaidStorage_Raid1E_Restart::MapCopies(int64_t S, int32_t& Member1, int64_t& Row1, int32_t& Member2,
                                            int64_t& Row2) const {
  const int64_t n = fRaid.disk_count;
  // Even rows hold the first copies and odd rows the second, shifted by one member. With 3
  // members, stripe 2 is on member 2 in row 0 and member 0 in row 1.
  Member1 = static_cast<int32_t>(S % n);
  Row1 = 2 * (S / n);
  Member2 = static_cast<int32_t>((S + 1) % n);
  Row2 = 2 * (S / n) + 1;
}

bool TRaidStorage_Raid1E::ReadBlock(int64_t I, void* pBuff, int32_t Count) {
  const int64_t st = fRaid.stripe_size;
  if (I < 0 || Count <= 0 || !pBuff || st <= 0 || fRaid.disk_count <= 0) return false;
  auto* dst = static_cast<uint8_t*>(pBuff);
  const size_t ss = static_cast<size_t>(fSector_Size);
  int64_t rest = Count;
  while (rest > 0) {
    const int64_t S = I / st;
    const int64_t o = I % st;
    const int64_t piece = std::min(rest, st - o);
    const size_t bytes = static_cast<size_t>(piece) * ss;
    int32_t m1 = 0, m2 = 0;
    int64_t r1 = 0, r2 = 0;
    MapCopies(S, m1, r1, m2, r2);
    std::memset(dst, 0, bytes);
    // A missing first copy and a failed read are treated alike: both lead to the second copy. Rows
    // count stripes, so they are multiplied by st to get member sectors.
    if (ReadMember(m1, r1 * st + o, dst, static_cast<int32_t>(piece)) != mrOk) {
      std::memset(dst, 0, bytes);
      if (ReadMember(m2, r2 * st + o, dst, static_cast<int32_t>(piece)) != mrOk) {
        std::memset(dst, 0, bytes);
        return false;
      }
    }
    I += piece;
    rest -= piece;
    dst += bytes;
  }
  return true;
}
