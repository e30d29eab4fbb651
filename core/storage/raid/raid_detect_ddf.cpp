// SNIA DDF metadata: the anchor in the last sector points at the sections, in either byte order.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "core/base/log.h"
#include "core/platform/codepage.h"
#include "core/storage/raid/raid_detect.h"
#include "core/storage/raid/raid_detect_util.h"
#include "core/storage/storage.h"

using namespace raid_detect;

namespace {

constexpr uint32_t kDdfSig = 0xDE11DE11;
constexpr uint32_t kPdRecordsSig = 0x22222222;
constexpr uint32_t kVdRecordsSig = 0xDDDDDDDD;
constexpr uint32_t kConfigSig = 0xEEEEEEEE;
constexpr uint32_t kPdDataSig = 0x33333333;
// Bounds the memory and reading spent on a section whose length comes from the disk.
constexpr int64_t kMaxSectionSectors = 32;
constexpr size_t kMaxRecords = 16;

// Decodes fields in the byte order the anchor was found in, so the parsing code below is written
// once for both orders.
class TDdfReader {
 public:
  TDdfReader(TStorage* Storage, bool BigEndian) : fStorage(Storage), fBig(BigEndian) {}

  uint16_t U16(const uint8_t* P) const { return fBig ? static_cast<uint16_t>(P[0] << 8 | P[1]) : LoadU16LE(P); }
  uint32_t U32(const uint8_t* P) const {
    return fBig ? (uint32_t{P[0]} << 24 | uint32_t{P[1]} << 16 | uint32_t{P[2]} << 8 | P[3]) : LoadU32LE(P);
  }
  uint64_t U64(const uint8_t* P) const {
    return fBig ? (uint64_t{U32(P)} << 32 | U32(P + 4)) : LoadU64LE(P);
  }

  // The section at Base + Offset of Length sectors, at most 32 of them; false when it lies
  // outside the storage, cannot be read or does not carry Signature.
  bool ReadSection(uint64_t Base, uint32_t Offset, uint32_t Length, uint32_t Signature, std::vector<uint8_t>& Out) const {
    const int64_t size = fStorage->SizeInSectors();
    const int64_t ss = fStorage->SectorSize();
    // Keeps the two signed sums below from overflowing when the anchor holds a huge sector number.
    if (Base > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - Offset - Length) return false;
    const int64_t first = static_cast<int64_t>(Base) + Offset;
    const int64_t end = first + Length;
    // A section whose end equals the storage size is refused too, since it would cover the last
    // sector, where the anchor lies.
    if (first < 0 || first >= size || end >= size || ss <= 0) return false;
    // A length of 0 still reads one sector, and a section of 100 sectors yields only its first 32.
    // Callers must therefore take their limits from Out.size(), not from the length in the anchor.
    const int64_t count = std::max<int64_t>(1, std::min<int64_t>({static_cast<int64_t>(Length), kMaxSectionSectors, size - first}));
    Out.assign(static_cast<size_t>(count * ss), 0);
    if (!fStorage->ReadSector(first, Out.data(), static_cast<int32_t>(count))) return false;
    return Out.size() >= 4 && U32(Out.data()) == Signature;
  }

 private:
  TStorage* fStorage;
  bool fBig;
};

// The low half of the byte selects the level and the high half a variant of it: 0x01 is a mirror,
// 0x11 RAID 1E, 0x0F a single disk and 0x1F a span. Combinations not handled here give rtNone.
RaidType DdfLevel(uint8_t Level) {
  const uint8_t lo = Level & 0x0F, hi = Level >> 4;
  switch (lo) {
    case 0: return rtStripe;
    case 1: return hi == 0 ? rtMirror : hi == 1 ? rtRaid1E : rtNone;
    case 4: return rtRaid4;
    case 5: return hi == 0 ? rtRaid5 : rtNone;
    case 6: return rtRaid6;
    case 15: return hi == 0 ? rtSimple : hi == 1 ? rtSpan : rtNone;
    default: return rtNone;
  }
}

// Loads the four sections the anchor points at, then walks the configuration records, adding
// arrays not yet listed and binding Storage to its member. Any section that cannot be read ends
// the work before Arrays is touched. The result is true once one record was examined, even if its
// array was already known.
bool ReadDdf(const uint8_t* Anchor, TStorage* Storage, bool Big, TRaidInfoArray& Arrays) {
  const TDdfReader rd(Storage, Big);
  const uint64_t base = rd.U64(Anchor + 96);
  const uint32_t maxPd = rd.U16(Anchor + 128);
  const uint32_t recordSectors = rd.U16(Anchor + 134);
  // The per-element arrays of a configuration record are as long as the primary element limit.
  uint32_t mpe = rd.U16(Anchor + 136);
  if (mpe == 0) mpe = maxPd;
  const size_t ss = static_cast<size_t>(Storage->SectorSize());
  // Without a stated record size it is computed: 512 bytes, plus a 4-byte reference and an 8-byte
  // start per element, rounded up to whole sectors. For 16 elements and 512-byte sectors, 704
  // bytes become 1024.
  size_t recordLen = recordSectors ? recordSectors * ss : ((512 + 12 * static_cast<size_t>(mpe) + ss - 1) / ss) * ss;
  if (recordLen == 0) return false;

  std::vector<uint8_t> pds, vds, conf, pdData;
  if (!rd.ReadSection(base, rd.U32(Anchor + 200), rd.U32(Anchor + 204), kPdRecordsSig, pds)) return false;
  if (!rd.ReadSection(base, rd.U32(Anchor + 208), rd.U32(Anchor + 212), kVdRecordsSig, vds)) return false;
  if (!rd.ReadSection(base, rd.U32(Anchor + 216), rd.U32(Anchor + 220), kConfigSig, conf)) return false;
  if (!rd.ReadSection(base, rd.U32(Anchor + 224), 1, kPdDataSig, pdData)) return false;
  if (pdData.size() < 36 || pds.size() < 64 || vds.size() < 64) return false;
  // This disk's own reference, which is matched against the members' references to find its place
  // in an array.
  const uint32_t ownRef = rd.U32(pdData.data() + 32);

  // The stored counts are limited to the entries really read. Both tables have a 64-byte header
  // and 64-byte entries, so 8192 bytes hold at most 127.
  const size_t pdCount = std::min<size_t>(rd.U16(pds.data() + 8), (pds.size() - 64) / 64);
  const size_t vdCount = std::min<size_t>(rd.U16(vds.data() + 8), (vds.size() - 64) / 64);
  const int64_t storageSize = Storage->SizeInSectors();

  bool handled = false;
  size_t records = 0;
  for (size_t off = 0; off < conf.size() && records < kMaxRecords; off += recordLen, ++records) {
    const uint8_t* c = conf.data() + off;
    const size_t avail = conf.size() - off;
    // The walk ends at the first slot without the signature, so records behind a gap are not seen.
    if (avail < 4 || rd.U32(c) != kConfigSig) break;
    // A record whose element arrays do not lie inside what was read is not examined.
    if (avail < 512 + 12 * static_cast<size_t>(mpe)) break;
    handled = true;
    const uint8_t* guid = c + 8;
    TRaidInfo* r = FindRaidInfoById(Arrays, guid, 24);
    bool added = false;
    if (!r) {
      // Staying within mpe keeps the reference and start arrays inside the part of the record
      // checked above.
      const uint32_t elements = std::min<uint32_t>({rd.U16(c + 64), 16u, mpe});
      TRaidInfo& a = AppendArray(Arrays, static_cast<int32_t>(elements));
      added = true;
      a.Types = u"Adaptec raid";
      a.Base = rbDDF;
      a.Raid = DdfLevel(c[67]);
      if (a.Raid == rtRaid5) {
        switch (c[68]) {
          case 2: a.Base = rbDDF; break;              // parity N, data restart
          case 3: a.Base = rbRaid5_restart; break;    // parity N, data continue
          case 0: a.Base = rbRaid5_parity0; break;    // parity 0, data restart
          default: a.Raid = rtNone; break;
        }
      }
      const int64_t vsize = static_cast<int64_t>(rd.U64(c + 80));
      a.Size_In_Sect = vsize > 0 ? vsize : 0;
      a.sector_size = static_cast<int32_t>(ss);
      // The byte is a power of two in sectors: 7 gives 128. The mask keeps the shift below 32, and
      // the result is capped at 4096.
      const int64_t stripe = int64_t{1} << (c[66] & 31);
      a.stripe_size = IsStripedLevel(a.Raid) ? static_cast<int32_t>(std::min<int64_t>(stripe, 4096)) : 0;
      std::memcpy(a.ID.data(), guid, 24);
      for (uint32_t b = 0; b < elements; ++b) {
        TDiskInfo& m = a.Disk[b];
        m.index = static_cast<uint8_t>(b);
        // References come first and starts follow after mpe of them, not after the elements in
        // use. With mpe 16, element 1 has its reference at 516 and its start at 584.
        const uint32_t ref = rd.U32(c + 512 + 4 * b);
        for (size_t e = 0; e < pdCount; ++e) {
          const uint8_t* pe = pds.data() + 64 + 64 * e;
          if (rd.U32(pe + 24) != ref) continue;
          // Bytes 0 to 3 of the member ID take the decoded reference and bytes 4 to 27 the GUID
          // from the disk record. Because ownRef is decoded the same way, the binding below can
          // compare raw bytes for either byte order.
          std::memcpy(m.ID.data(), &ref, 4);
          std::memcpy(m.ID.data() + 4, pe, 24);
          uint64_t sz = rd.U64(pe + 32);
          // A high half of all ones is not taken as part of the size; only the low 32 bits count
          // then.
          if ((sz >> 32) == 0xFFFFFFFFu) sz &= 0xFFFFFFFFu;
          int64_t size = static_cast<int64_t>(sz);
          if (size < 0 || size > storageSize) size = storageSize;
          m.size = size;
          break;
        }
        const int64_t start = static_cast<int64_t>(rd.U64(c + 512 + 4 * static_cast<size_t>(mpe) + 8 * b));
        // A start beyond the member's size falls back to 0. An element without a disk record has
        // size 0 here, so it gets 0 as well.
        m.start = start >= 0 && start <= m.size ? start : 0;
      }
      for (size_t v = 0; v < vdCount; ++v) {
        const uint8_t* ve = vds.data() + 64 + 64 * v;
        if (std::memcmp(ve, guid, 24) == 0) {
          a.Name = FieldText(ve + 48, 16);
          break;
        }
      }
      r = &a;
    }
    // Runs for new and known arrays alike, which is how later disks join an array the first one
    // listed. The extra test on GUID bytes and size keeps a slot that no disk record filled from
    // matching on its reference alone.
    for (TDiskInfo& m : r->Disk)
      if (std::memcmp(m.ID.data(), &ownRef, 4) == 0 && (m.ID[4] | m.ID[5] | m.ID[6] | m.ID[7] | m.size) != 0)
        m.Storage = Storage;
    // RAID 6 arrays are taken off the list again, yet the metadata still counts as recognised. The
    // entry r points at is gone after this, so r must not be used until the next record sets it.
    if (added && r->Raid == rtRaid6) Arrays.pop_back();
  }
  return handled;
}

}  // namespace

bool DetectDdfRaid(const uint8_t* Tail, size_t Len, TStorage* Storage, TRaidInfoArray& Arrays) {
  size_t S = 0;
  if (!Storage || !Tail || !TailSectorSize(Storage, Len, 1, S) || S < 512) return false;
  const uint8_t* anchor = Tail + Len - S;
  // Loaded as little-endian, the bytes 11 DE 11 DE match directly, while DE 11 DE 11 match only
  // after swapping and mark the whole metadata as big-endian.
  const uint32_t sig = LoadU32LE(anchor);
  bool big = false;
  if (sig == kDdfSig) {
    big = false;
  } else if (sig == SwapLong(kDdfSig)) {
    big = true;
  } else {
    return false;
  }
  bool found = false;
  Storage->Open(true, false, false);
  try {
    found = ReadDdf(anchor, Storage, big, Arrays);
  } catch (const std::exception& e) {
    LogText(u"Except in raid_detect_DDF.detect_DDF: " + Utf8ToWide(e.what()));
  }
  // Placed after the handler so that the storage is closed on the exception path too. Arrays
  // appended before an exception stay listed, although the result is then false.
  Storage->Close(false);
  return found;
}
