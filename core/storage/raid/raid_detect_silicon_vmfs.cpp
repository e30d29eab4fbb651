// Silicon Image metadata (the last sector) and VMware VMFS volume management (its own header
// 1 MiB into the storage).
#include <algorithm>
#include <cstring>

#include "core/storage/raid/raid_detect.h"
#include "core/storage/raid/raid_detect_util.h"
#include "core/storage/storage.h"

using namespace raid_detect;

namespace {

// Compared with the little-endian dword at 0x60 of the storage's last sector, so on disk its bytes
// read 00 00 00 2F.
constexpr uint32_t kSiliconSig = 0x2F000000;
constexpr uint32_t kVmfsMagic = 0xC001D00D;
constexpr int64_t kVmfsHeaderAt = 1048576;
constexpr int64_t kVmfsNameAt = 19922944;
constexpr int64_t kVmfsDataAt = 17825792;
constexpr int64_t kVmfsSegment = 268435456;

}  // namespace

bool DetectSiliconRaid(const uint8_t* Tail, size_t Len, TStorage* Storage, TRaidInfoArray& Arrays) {
  size_t S = 0;
  // S must be at least 512 because the sector is copied and parsed as a 512-byte block; a larger
  // sector contributes only its first 512 bytes.
  if (!Storage || !Tail || !TailSectorSize(Storage, Len, 1, S) || S < 512) return false;
  const uint8_t* p = Tail + Len - S;
  const uint8_t type = p[0x117];
  if (LoadU32LE(p + 0x60) != kSiliconSig || type >= 2) return false;

  // The array key: the sector without what differs from member to member.
  uint8_t copy[512];
  std::memcpy(copy, p, sizeof copy);
  // Both ends of a range are inclusive, hence the + 1 in the memset: {0x18, 0x2D} clears 22 bytes.
  // A byte that differs between members but is not cleared here would give each member its own key
  // and split one array into several.
  static const struct {
    size_t From, To;
  } kPerDisk[] = {{0x18, 0x2D}, {0x2E, 0x35}, {0x7C, 0x103}, {0x114, 0x116}, {0x128, 0x128}, {0x12B, 0x12B},
                  {0x12C, 0x12D}, {0x13E, 0x13F}, {0x140, 0x1FD}, {0x1FE, 0x1FF}};
  for (const auto& z : kPerDisk) std::memset(copy + z.From, 0, z.To - z.From + 1);
  uint8_t key[16];
  MD5Digest(copy, sizeof copy, key);

  const int64_t raw = static_cast<int64_t>(LoadU64LE(p + 0x6C));
  // A value with the top bit set becomes 0 and a huge one is capped at 2^41 sectors, so later
  // arithmetic on the size cannot overflow.
  const int64_t arraySize = raw < 0 ? 0 : std::min<int64_t>(raw, int64_t{1} << 41);
  TRaidInfo* r = FindRaidInfoById(Arrays, key, sizeof key);
  if (!r) {
    // The member count sits at a different offset for stripes and mirrors. Clamping to 1..16
    // guarantees at least one slot even when the byte is 0.
    const int32_t count = std::clamp<int32_t>(type == 0 ? p[0x118] : p[0x11A], 1, 16);
    TRaidInfo& a = AppendArray(Arrays, count);
    a.Name = FieldText(p + 0x12E, 16);
    a.Types = u"Silicon Raid";
    a.Base = rbSilicon;
    a.Raid = type == 0 ? rtStripe : rtMirror;
    a.Size_In_Sect = arraySize;
    a.sector_size = 512;
    a.stripe_size = type == 0 ? std::clamp<int32_t>(LoadU16LE(p + 0x112), 1, 4096) : 0;
    std::memcpy(a.ID.data(), key, sizeof key);
    r = &a;
  }
  const size_t count = r->Disk.size();
  // The byte at 0x12B is preferred and 0x116 is the fallback when it is out of range. If neither
  // names an existing slot, the array stays listed without this member and the call still
  // succeeds.
  size_t slot = p[0x12B];
  if (slot >= count) slot = p[0x116];
  if (slot < count) {
    TDiskInfo& m = r->Disk[slot];
    m.Storage = Storage;
    m.index = static_cast<uint8_t>(slot);
    // The last sector holds the metadata itself, so it is not counted as member data.
    m.size = std::min<int64_t>(arraySize, Storage->SizeInSectors() - 1);
  }
  return true;
}

bool DetectVmfsRaid(TStorage* Storage, TRaidInfoArray& Arrays) {
  if (!Storage) return false;
  const int64_t ss = Storage->SectorSize();
  if (ss <= 0 || Storage->Size_in_bytes() < kVmfsHeaderAt + 1024) return false;
  uint8_t h[1024];
  uint8_t nameBlock[221] = {};
  Storage->Open(true, false, false);
  const bool ok = Storage->ReadDataEx(kVmfsHeaderAt, h, sizeof h);
  // The name block is read only after the magic matches and only if the storage reaches that far.
  // Failing to get it costs the name, not the detection.
  const bool named = ok && LoadU32LE(h) == kVmfsMagic && Storage->Size_in_bytes() >= kVmfsNameAt + 221 &&
                     Storage->ReadDataEx(kVmfsNameAt, nameBlock, sizeof nameBlock);
  Storage->Close(false);
  if (!ok || LoadU32LE(h) != kVmfsMagic) return false;
  const uint32_t version = LoadU32LE(h + 4);
  if (version != 3 && version != 5) return false;
  if (!named) std::memset(nameBlock, 0, sizeof nameBlock);

  const uint64_t volumeBytes = LoadU64LE(h + 0x200);
  uint32_t segments = LoadU32LE(h + 0x274);
  const uint32_t stored = segments;
  if (volumeBytes / kVmfsSegment != segments) segments = static_cast<uint32_t>(std::min<uint64_t>(volumeBytes / kVmfsSegment, UINT32_MAX));
  uint32_t first = LoadU32LE(h + 0x278);
  // The first segment must lie inside the volume; otherwise the member is placed at the volume's
  // start.
  if (!(first > 0 && first < segments)) first = 0;
  uint32_t last = LoadU32LE(h + 0x280);
  if (!(last > first && last < segments)) last = stored - 1;
  (void)last;

  TRaidInfo* r = FindRaidInfoById(Arrays, h + 0x254, 16);
  if (!r) {
    // A stored count above INT32_MAX turns negative in the cast and so clamps to 1.
    TRaidInfo& a = AppendArray(Arrays, std::clamp<int32_t>(static_cast<int32_t>(LoadU32LE(h + 0x290)), 1, 16));
    a.Name = FieldText(nameBlock + 29, 128);
    a.Types = u"Vmfs Raid";
    a.Base = rbVmWare;
    a.Raid = rtSpan;
    // Bytes are rounded up to whole sectors: 1000 bytes with 512-byte sectors give (1000 + 511) /
    // 512 = 2.
    a.Size_In_Sect = static_cast<int64_t>(std::min<uint64_t>((volumeBytes + static_cast<uint64_t>(ss) - 1) / static_cast<uint64_t>(ss),
                                                            uint64_t{1} << 40));
    a.sector_size = static_cast<int32_t>(ss);
    std::memcpy(a.ID.data(), h + 0x254, 16);
    r = &a;
  }
  std::vector<TDiskInfo>& disks = r->Disk;
  if (disks.empty()) return true;
  // With 512-byte sectors a segment is 524288 sectors, so a member whose first segment is 3 starts
  // at volume sector 1572864.
  const int64_t position = static_cast<int64_t>(first) * (kVmfsSegment / ss);
  size_t slot = 0;
  // Members are kept in order of volume_offset, whatever order the disks are scanned in. Suppose
  // slot 0 holds offset 1572864 and slot 1 is empty: a member at position 0 takes slot 0, and the
  // loop below moves the old one to slot 1.
  for (size_t k = 0; k < disks.size(); ++k)
    if (disks[k].volume_offset > position || disks[k].size == 0) {
      slot = k;
      break;
    }
  // Runs from the end down so that no entry is overwritten before it is copied, and renumbers each
  // moved entry to match its new slot.
  for (size_t k = disks.size() - 1; k > slot; --k) {
    disks[k] = disks[k - 1];
    disks[k].index = static_cast<uint8_t>(k);
  }
  TDiskInfo& m = disks[slot];
  m = TDiskInfo{};
  m.Storage = Storage;
  m.index = static_cast<uint8_t>(slot);
  // Sectors ahead of this point hold volume management data; with 512-byte sectors the data starts
  // at sector 34816.
  m.start = kVmfsDataAt / ss;
  m.volume_offset = position;
  m.size = Storage->SizeInSectors() - m.start;
  return true;
}
