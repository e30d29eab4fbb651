// nVidia and VIA metadata: one sector each near the end of the disk.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/base/log.h"
#include "core/storage/raid/raid_detect.h"
#include "core/storage/raid/raid_detect_util.h"
#include "core/storage/storage.h"

using namespace raid_detect;

namespace {

// The numeric code decides first; for an unknown code the level is taken from the start of the
// product text, so "STRIPE" followed by other characters still matches.
RaidType NvidiaLevel(uint16_t Level, const uint8_t* ProductId) {
  switch (Level) {
    case 0x80: return rtStripe;
    case 0x81: return rtMirror;
    case 0x85:
    case 0x95: return rtRaid5;
    case 0xFF: return rtSpan;
    case 0x8180: return rtRaid01;
    default: break;
  }
  static const struct {
    const char* Word;
    RaidType Level;
  } kWords[] = {{"JBOD", rtSpan}, {"STRIPE", rtStripe}, {"MIRROR", rtMirror}, {"RAID5", rtRaid5}, {"RAID 0+1", rtRaid01}};
  for (const auto& w : kWords)
    if (std::strncmp(reinterpret_cast<const char*>(ProductId), w.Word, std::strlen(w.Word)) == 0) return w.Level;
  return rtNone;
}

}  // namespace

// Finds the record in the second-last sector, lists its array when new, and puts Storage in the
// slot the record names.
bool DetectNvidiaRaid(const uint8_t* Tail, size_t Len, TStorage* Storage, TRaidInfoArray& Arrays) {
  size_t S = 0;
  if (!Storage || !Tail || !TailSectorSize(Storage, Len, 2, S) || S < 128) return false;
  const uint8_t* p = Tail + Len - 2 * S;
  if (std::memcmp(p, "NVIDIA  ", 8) != 0 || LoadU32LE(p + 52) != 0x00640044) return false;
  // The stated length is limited to the two sectors between p and the end of the tail, so the sum
  // cannot run past the buffer.
  const size_t words = std::min<size_t>(LoadU32LE(p + 8), 2 * S) / 4;
  uint32_t sum = 0;
  for (size_t i = 0; i < words; ++i) sum += LoadU32LE(p + 4 * i);
  const uint32_t check = LoadU32LE(p + 12);
  // The stored checksum is part of the sum and is taken out before comparing; a zero sum is
  // refused.
  if (sum - check != check || sum == 0) {
    LogText(u"nVidia detect. CheckSum Error");
    return false;
  }
  uint8_t key[32];
  // The key joins the 16 bytes at 56 with the product id, so arrays that share only one of the two
  // stay separate.
  std::memcpy(key, p + 56, 16);
  std::memcpy(key + 16, p + 28, 16);
  TRaidInfo* r = FindRaidInfoById(Arrays, key, sizeof key);
  if (!r) {
    // The product id need not end in a zero within its field.
    uint8_t product[17] = {};
    std::memcpy(product, p + 28, 16);
    TRaidInfo& a = AppendArray(Arrays, std::min<int32_t>(p[74], 16));
    a.Name = FieldText(p + 28, 16);
    a.Types = u"nVidia Raid";
    a.Base = rbNVidia;
    a.Raid = NvidiaLevel(LoadU16LE(p + 76), product);
    uint32_t ss = std::min<uint32_t>(LoadU32LE(p + 24), 65536);
    // A size that is no multiple of 512 is replaced: 520 becomes 512.
    if (ss % 512 != 0) ss = 512;
    a.sector_size = static_cast<int32_t>(ss);
    a.stripe_size = static_cast<int32_t>(std::min<uint32_t>(LoadU32LE(p + 80), 4096));
    a.Size_In_Sect = std::min<int64_t>(LoadU32LE(p + 20), int64_t{1} << 41);
    std::memcpy(a.ID.data(), key, sizeof key);
    r = &a;
  }
  const uint8_t unit = p[18];
  // A unit number outside the member list leaves the disk unbound, but the array stays listed and
  // the result is still true.
  if (unit < r->Disk.size()) {
    TDiskInfo& m = r->Disk[unit];
    // The slot is reset first, so nothing from an earlier binding remains when another disk claims
    // the same unit.
    m = TDiskInfo{};
    m.Storage = Storage;
    m.size = Storage->SizeInSectors();
    m.index = unit;
  }
  return true;
}

// Works on the last sector, whose first 50 bytes are covered by an 8-bit sum in byte 50. The 32
// bytes at 18 serve twice: as the array's key and as a list of eight 4-byte member ids.
bool DetectViaRaid(const uint8_t* Tail, size_t Len, TStorage* Storage, TRaidInfoArray& Arrays) {
  size_t S = 0;
  if (!Storage || !Tail || !TailSectorSize(Storage, Len, 1, S) || S < 64) return false;
  const uint8_t* p = Tail + Len - S;
  if (LoadU16LE(p) != 0xAA55) return false;
  uint8_t sum = 0;
  for (size_t i = 0; i < 50; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  if (sum != p[50] || sum == 0) {
    LogText(u"Via detect. CheckSum Error");
    return false;
  }
  const uint64_t capacity = LoadU64LE(p + 6);
  TRaidInfo* r = FindRaidInfoById(Arrays, p + 18, 32);
  if (!r) {
    int32_t count = p[5] & 7;
    RaidType level = rtNone;
    uint64_t size = 0;
    // The mask drops bits 0 and 7, so 0x04, 0x05 and 0x84 all select the stripe. Mirrors are fixed
    // at two members and RAID 5 gets at least three, whatever the count field says.
    switch (p[3] & 0x7E) {
      case 0x04: level = rtStripe; size = capacity * static_cast<uint64_t>(count); break;
      case 0x0C: level = rtMirror; count = 2; size = capacity; break;
      case 0x2C: level = rtRaid5; count = std::max(count, 3); size = capacity * static_cast<uint64_t>(count - 1); break;
      case 0x44: level = rtSpan; size = capacity * static_cast<uint64_t>(count); break;
      case 0x4C: level = rtRaid01; size = capacity * static_cast<uint64_t>(count); break;
      default: LogText(u"Unknown Via raid types"); break;
    }
    TRaidInfo& a = AppendArray(Arrays, count);
    a.Name = u"Via device ";
    // Counted after the append, so the first array in the list gets number 1.
    const std::string pos = std::to_string(Arrays.size());
    a.Name += std::u16string(pos.begin(), pos.end());
    a.Types = u"Via Raid";
    a.Base = rbVia;
    a.Raid = level;
    a.sector_size = 512;
    // Byte 5 holds two values: 0x42 means 2 members in the low three bits and, from the high half,
    // a stripe of 8 << 4 = 128 sectors.
    a.stripe_size = 8 << (p[5] >> 4);
    // The cap keeps the unsigned product positive once it is stored as a signed size.
    a.Size_In_Sect = static_cast<int64_t>(std::min<uint64_t>(size, uint64_t{1} << 62));
    std::memcpy(a.ID.data(), p + 18, 32);
    r = &a;
  }
  // The disk finds its slot by its own id: if that id stands at offset 26, it is member 2. The
  // loop does not stop at a match, so an id listed twice binds both slots.
  const uint32_t own = LoadU32LE(p + 14);
  const int64_t storageSize = Storage->SizeInSectors();
  // A slot binds only inside the member list.
  for (size_t i = 0; i < 8 && i < r->Disk.size(); ++i) {
    if (LoadU32LE(p + 18 + 4 * i) != own) continue;
    TDiskInfo& m = r->Disk[i];
    m = TDiskInfo{};
    m.Storage = Storage;
    // The recorded capacity is used only while it is smaller than the storage, so a member never
    // reaches past its disk.
    m.size = capacity >= static_cast<uint64_t>(storageSize) ? storageSize : static_cast<int64_t>(capacity);
    m.index = static_cast<uint8_t>(i);
  }
  return true;
}
