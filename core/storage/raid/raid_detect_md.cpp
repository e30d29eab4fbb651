// Linux md 0.90 superblocks: 4096 bytes in the last 64 KiB-aligned 64 KiB of the device.
#include <algorithm>
#include <cstring>

#include "core/base/format.h"
#include "core/base/log.h"
#include "core/fs/md_superblock.h"
#include "core/storage/raid/raid_detect.h"
#include "core/storage/raid/raid_detect_util.h"
#include "core/storage/storage.h"

using namespace raid_detect;

namespace {

constexpr size_t kMdDescriptors = 27;  // the descriptor table ends where this disk's begins
constexpr uint32_t kMdNear2 = 0x102;

// This device's data area when the superblock gives none: the superblock's 64 KiB and what
// follows them are not data.
int64_t FallbackMemberSize(int64_t StorageSectors) { return std::max<int64_t>(0, (StorageSectors / 128) * 128 - 128); }

int64_t MemberSize(const uint8_t* Sb, int64_t StorageSectors) {
  const int64_t m = std::min<int64_t>(2 * static_cast<int64_t>(LoadU32LE(Sb + 32)), StorageSectors);
  return m > 0 ? m : FallbackMemberSize(StorageSectors);
}

}  // namespace

bool DetectLinuxRaid(const uint8_t* Tail, size_t Len, TStorage* Storage, TRaidInfoArray& Arrays) {
  if (!Storage || !Tail) return false;
  const int64_t bytes = Storage->Size_in_bytes();
  uint64_t offset = 0;
  // In bytes, so that any sector size finds the same place.
  if (Storage->SectorSize() <= 0 || !LinuxMdSuperblockOffset(bytes, offset)) return false;
  const int64_t at = static_cast<int64_t>(offset);
  const int64_t tailStart = bytes - static_cast<int64_t>(Len);
  if (at < tailStart || at + static_cast<int64_t>(kMdSuperblockBytes) > bytes) return false;
  const uint8_t* sb = Tail + (at - tailStart);
  if (LoadU32LE(sb) != kMdSuperblockMagic) return false;
  if (!CheckLinuxMdSuperblock(sb, kMdSuperblockBytes, true)) return false;

  uint8_t key[32];
  const size_t keyWords[] = {20, 52, 56, 60, 40, 28, 32, 260};
  for (size_t i = 0; i < 8; ++i) std::memcpy(key + 4 * i, sb + keyWords[i], 4);
  const int64_t storageSectors = Storage->SizeInSectors();
  const int32_t level = static_cast<int32_t>(LoadU32LE(sb + 28));
  const int32_t chunk = static_cast<int32_t>(std::min<uint32_t>(LoadU32LE(sb + 260) / 512, 4096));

  TRaidInfo* r = FindRaidInfoById(Arrays, key, sizeof key);
  if (!r) {
    int32_t count = static_cast<int32_t>(std::clamp<uint32_t>(LoadU32LE(sb + 40), 2, 16));
    int64_t m = MemberSize(sb, storageSectors);
    // Linear members may differ in size: each gives its own, rounded to the chunk.
    if (level == -1) {
      m = FallbackMemberSize(storageSectors);
      if (chunk > 0) m = m / chunk * chunk;
    }
    RaidType raid = rtNone;
    RaidBase base = rbLinux;
    int64_t size = 0;
    const uint32_t layout = LoadU32LE(sb + 256);
    switch (level) {
      case -1: raid = rtSpan; size = 0; break;
      case 0: raid = rtStripe; size = count * m; break;
      case 1: raid = rtMirror; count = 2; size = m; break;
      case 4:
        raid = rtRaid4;
        count = std::max(count, 3);
        size = (count - 1) * m;
        break;
      case 5:
        raid = rtRaid5;
        count = std::max(count, 3);
        size = (count - 1) * m;
        switch (layout) {
          case 0: base = rbRaid5_parityN; break;
          case 1: base = rbRaid5_parity0; break;
          case 2: base = rbLinux; break;
          case 3: base = rbRaid5_parity0_restart; break;
          default:
            LogFmt(u"Unknown Linux raid5 layout %d", {layout});
            raid = rtNone;
            break;
        }
        break;
      case 10:
        if (layout != kMdNear2) {
          LogFmt(u"Unknown Linux raid10 layout %x", {layout});
          break;
        }
        if (count >= 4 && count % 2 == 0) {
          raid = rtRaid10;
          size = (count / 2) * m;
        } else {
          // Two copies of every chunk laid one after the other across an odd member count.
          raid = rtRaid1E;
          base = rbRaid1E_continue;
          size = count * m / 2;
          if (chunk > 0) size = size / chunk * chunk;
        }
        break;
      default: LogText(u"Unknown Linux raid types"); break;
    }
    TRaidInfo& a = AppendArray(Arrays, count);
    a.Types = u"Linux Raid";
    a.Raid = raid;
    a.Base = base;
    a.sector_size = 512;
    a.stripe_size = chunk;
    a.Size_In_Sect = size;
    std::memcpy(a.ID.data(), key, sizeof key);
    for (int32_t k = 0; k < count; ++k) {
      TDiskInfo& d = a.Disk[static_cast<size_t>(k)];
      // The member in role k: a replaced disk's descriptor number need not be its role.
      size_t desc = static_cast<size_t>(k);
      for (size_t j = 0; j < kMdDescriptors; ++j) {
        const uint8_t* e = sb + 512 + 128 * j;
        const uint32_t state = LoadU32LE(e + 16);
        if (LoadU32LE(e + 12) == static_cast<uint32_t>(k) && (state & 6u) != 0 && (state & 1u) == 0) {
          desc = j;
          break;
        }
      }
      if (desc < kMdDescriptors) std::memcpy(d.ID.data(), sb + 512 + 128 * desc, 16);
      d.size = level == -1 ? 0 : m;
      d.index = static_cast<uint8_t>(k);
    }
    r = &a;
  }

  const uint8_t* own = sb + 3968;
  for (TDiskInfo& d : r->Disk) {
    if (std::memcmp(d.ID.data(), own, 16) != 0) continue;
    // A superblock in a disk's last partition is also seen from the whole disk: the partition
    // is the member.
    if (d.Storage && d.Storage != Storage && d.Storage->StorageType == stPartition && Storage->StorageType != stPartition)
      break;
    d.Storage = Storage;
    d.Logical_Disk_Start = 0;
    d.start = 0;
    d.volume_offset = 0;
    if (level == -1) {
      d.size = FallbackMemberSize(storageSectors);
      if (r->stripe_size > 0) d.size = d.size / r->stripe_size * r->stripe_size;
    } else if (d.size <= 0) {
      d.size = MemberSize(sb, storageSectors);
    }
    break;
  }
  if (r->Raid == rtSpan && level == -1) {
    int64_t total = 0;
    for (const TDiskInfo& d : r->Disk) total += d.size;
    r->Size_In_Sect = total;
  }
  return true;
}
