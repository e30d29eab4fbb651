// Arrays built from arrays: a mirror of two stripe sets and a stripe over mirrored pairs.
#include <algorithm>
#include <cstring>

#include "core/storage/raid/raid_storage.h"

namespace {

// Carries the name, type text and sector size over from Outer. The Count members are only default
// slots, so the caller must fill each one before handing the result to CreateAuto.
TRaidInfo NestedInfo(const TRaidInfo& Outer, RaidType Level, int32_t Count, int64_t Size, int32_t Stripe) {
  TRaidInfo r;
  r.Name = Outer.Name;
  r.Types = Outer.Types;
  r.Raid = Level;
  r.Base = rbNone;
  r.disk_count = Count;
  r.Size_In_Sect = Size;
  r.sector_size = Outer.sector_size;
  r.stripe_size = Stripe;
  r.Disk.resize(static_cast<size_t>(Count));
  return r;
}

}  // namespace

// Splits the members into two stripe sets, then turns this object into a two-way mirror over them.
// With an Intel base the sets interleave: of disks 0 to 3, set A takes 0 and 2 and set B takes 1
// and 3. Otherwise A takes 0 and 1, B takes 2 and 3.
TRaidStorage_Raid01::TRaidStorage_Raid01(const TRaidInfo& Raid) : TRaidStorage_Mirror(Raid) {
  const int32_t h = fRaid.disk_count / 2;
  TRaidInfo a = NestedInfo(fRaid, rtStripe, h, fRaid.Size_In_Sect, fRaid.stripe_size);
  TRaidInfo b = a;
  const bool interleaved = fRaid.Base == rbIntel;
  for (int32_t i = 0; i < h; ++i) {
    TDiskInfo da = fRaid.Disk[static_cast<size_t>(interleaved ? 2 * i : i)];
    TDiskInfo db = fRaid.Disk[static_cast<size_t>(interleaved ? 2 * i + 1 : h + i)];
    da.index = static_cast<uint8_t>(i);
    db.index = static_cast<uint8_t>(i);
    a.Disk[static_cast<size_t>(i)] = da;
    b.Disk[static_cast<size_t>(i)] = db;
  }
  // ReadBlock cuts requests by this value, so it must be saved before stripe_size is cleared for
  // the mirror below.
  fStripe = fRaid.stripe_size;
  auto setB = CreateAuto(b);
  auto setA = CreateAuto(a);
  // The raw pointers are taken while the owning pointers still hold the sets; OwnNested receives
  // ownership at the end. The cast relies on CreateAuto building a stripe object for rtStripe.
  fSetB = static_cast<TRaidStorage_Stripe*>(setB.get());
  fSetA = static_cast<TRaidStorage_Stripe*>(setA.get());

  fRaid.Raid = rtMirror;
  fRaid.stripe_size = 0;
  fRaid.disk_count = 2;
  fRaid.Disk.assign(2, TDiskInfo{});
  fRaid.Disk[0].Storage = fSetB;
  fRaid.Disk[1].Storage = fSetA;
  for (size_t k = 0; k < 2; ++k) {
    fRaid.Disk[k].size = fRaid.Size_In_Sect;
    fRaid.Disk[k].index = static_cast<uint8_t>(k);
  }
  OwnNested(std::move(setB));
  OwnNested(std::move(setA));
}

// Cuts the request at stripe boundaries so that each piece can fall back to the other set by
// itself. With a stripe of 128, I = 100 and Count = 100 give pieces of 28 and 72 sectors.
bool TRaidStorage_Raid01::ReadBlock(int64_t I, void* pBuff, int32_t Count) {
  if (I < 0 || Count <= 0 || !pBuff || fStripe <= 0) return false;
  auto* dst = static_cast<uint8_t*>(pBuff);
  const size_t ss = static_cast<size_t>(fSector_Size);
  int64_t rest = Count;
  while (rest > 0) {
    const int64_t piece = std::min(rest, fStripe - I % fStripe);
    // Each piece lives on one member of each set: set B's when it serves, else set A's.
    TMemberRead r = mrMissing;
    if (fRaid.Disk[0].Storage && fSetB) r = fSetB->ReadPiece(I, dst, static_cast<int32_t>(piece));
    if (r != mrOk && fRaid.Disk[1].Storage && fSetA) r = fSetA->ReadPiece(I, dst, static_cast<int32_t>(piece));
    if (r != mrOk) {
      // Only the failed piece is zeroed: earlier pieces keep their data and the buffer after it is
      // left untouched.
      std::memset(dst, 0, static_cast<size_t>(piece) * ss);
      return false;
    }
    I += piece;
    rest -= piece;
    dst += static_cast<size_t>(piece) * ss;
  }
  return true;
}

// Joins neighbouring members into mirrors and stripes over those: four disks give the pairs 0+1
// and 2+3, each half the array's size.
TRaidStorage_Raid10::TRaidStorage_Raid10(const TRaidInfo& Raid) : TRaidStorage_Stripe(Raid) {
  const int32_t h = fRaid.disk_count / 2;
  std::vector<TDiskInfo> outer(static_cast<size_t>(h));
  for (int32_t b = 0; b < h; ++b) {
    TRaidInfo pair = NestedInfo(fRaid, rtMirror, 2, fRaid.Size_In_Sect / h, 0);
    for (size_t k = 0; k < 2; ++k) {
      pair.Disk[k] = fRaid.Disk[static_cast<size_t>(2 * b) + k];
      pair.Disk[k].index = 0;
    }
    auto storage = CreateAuto(pair);
    TDiskInfo& e = outer[static_cast<size_t>(b)];
    e.Storage = storage.get();
    e.index = static_cast<uint8_t>(b);
    e.size = fRaid.Disk[static_cast<size_t>(2 * b)].size;
    OwnNested(std::move(storage));
  }
  // The outer description is replaced only now, because the loop above still reads the original
  // member list.
  fRaid.Raid = rtStripe;
  fRaid.disk_count = h;
  fRaid.Disk = std::move(outer);
}
