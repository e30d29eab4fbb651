// Intel Matrix Storage metadata: the block ending at the second-last sector.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base/log.h"
#include "core/storage/raid/raid_detect.h"
#include "core/storage/raid/raid_detect_util.h"
#include "core/storage/storage.h"

using namespace raid_detect;

namespace {

constexpr char kIntelSig[] = "Intel Raid ISM Cfg Sig.";
constexpr size_t kDiskTable = 216;
constexpr size_t kDiskEntry = 48;

// 14 characters of a serial compared with zero padding, as text up to its first zero.
std::string Serial14(const char* P, size_t Avail) {
  std::string s(P, std::min<size_t>(14, Avail));
  const size_t z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  return s;
}

}  // namespace

// Verifies the block, then walks its volume entries, which follow the disk table and vary in
// length. Each volume becomes one array, created by the first disk that shows it and only bound to
// by the others.
bool DetectIntelRaid(const uint8_t* Tail, size_t Len, TStorage* Storage, const std::string& Serial, TRaidInfoArray& Arrays) {
  size_t S = 0;
  if (!Storage || !Tail || !TailSectorSize(Storage, Len, 3, S)) return false;
  const uint8_t* second = Tail + Len - 2 * S;
  if (std::memcmp(second, kIntelSig, sizeof(kIntelSig) - 1) != 0) return false;

  // The metadata continues backwards on the disk: its first sector is the second-last one and its
  // second sector lies just before that. Copying them in this order lets the offsets below run
  // straight through.
  std::vector<uint8_t> block(2 * S);
  std::memcpy(block.data(), second, S);
  std::memcpy(block.data() + S, Tail + Len - 3 * S, S);
  const uint8_t* b = block.data();
  const size_t blockSize = std::min<size_t>(LoadU32LE(b + 36), 2 * S);
  uint32_t sum = 0;
  for (size_t i = 0; i + 4 <= blockSize; i += 4) sum += LoadU32LE(b + i);
  const uint32_t check = LoadU32LE(b + 32);
  // The sum includes the checksum word itself, so that is subtracted first: if the other words add
  // up to 100 and 100 is stored, sum is 200 and matches. A zero sum is refused, as from a stated
  // size below 4, where nothing is added.
  if (sum - check != check || sum == 0) {
    LogText(u"Intel.CheckSum Error");
    return false;
  }

  const uint32_t family = LoadU32LE(b + 40);
  const size_t diskCount = std::min<size_t>(b[56], 16);
  const size_t volumeCount = std::min<size_t>(b[57], 4);
  // The signature and checksum already matched, so this counts as recognised even though no volume
  // can be read.
  if (kDiskTable + kDiskEntry * diskCount > blockSize) return true;
  auto disk = [&](size_t d) { return b + kDiskTable + kDiskEntry * d; };

  size_t pos = kDiskTable + kDiskEntry * diskCount;
  for (size_t v = 0; v < volumeCount; ++v) {
    if (pos + 160 > blockSize) break;
    const uint8_t* e = b + pos;
    const uint8_t memberByte = e[128];
    // Uses the member byte before its cap at 16, because pos must step over the entry as stored:
    // two members take 168 bytes.
    const size_t entryLen = 160 + 4 * static_cast<size_t>(memberByte);
    if (pos + entryLen > blockSize) break;

    // The family number alone would merge the volumes of one disk set; the member byte and the
    // name keep them apart.
    uint8_t key[21] = {};
    key[0] = static_cast<uint8_t>(family);
    key[1] = static_cast<uint8_t>(family >> 8);
    key[2] = static_cast<uint8_t>(family >> 16);
    key[3] = static_cast<uint8_t>(family >> 24);
    key[4] = memberByte;
    for (size_t i = 0; i < 16 && e[i]; ++i) key[5 + i] = e[i];

    TRaidInfo* r = FindRaidInfoById(Arrays, key, sizeof key);
    if (!r) {
      const int32_t members = std::min<int32_t>(memberByte, 16);
      TRaidInfo& a = AppendArray(Arrays, members);
      a.Name = FieldText(e, 16);
      a.Types = u"Intel Matrix Storage";
      a.Base = rbIntel;
      switch (e[127]) {
        case 0: a.Raid = rtStripe; break;
        // The same level code serves both cases, so the member count decides: 2 gives a mirror, 4
        // gives RAID 0+1.
        case 1: a.Raid = members == 2 ? rtMirror : rtRaid01; break;
        case 5: a.Raid = rtRaid5; break;
        default: a.Raid = rtNone; break;
      }
      a.Size_In_Sect = static_cast<int64_t>(std::min<uint64_t>(LoadU64LE(e + 16), static_cast<uint64_t>(INT64_MAX)));
      a.sector_size = static_cast<int32_t>(S);
      // Read as signed, so 0x8000 and above become 0; other values are capped at 4096.
      const int16_t stripe = static_cast<int16_t>(LoadU16LE(e + 124));
      a.stripe_size = stripe < 0 ? 0 : std::min<int32_t>(stripe, 4096);
      std::memcpy(a.ID.data(), key, sizeof key);
      const int32_t dataStart = static_cast<int32_t>(LoadU32LE(e + 112));
      for (int32_t i = 0; i < members; ++i) {
        const uint32_t order = LoadU32LE(e + 160 + 4 * static_cast<size_t>(i));
        // Entries index the disk table only within its count.
        size_t found = diskCount;
        // A value below the member count is a direct index into the disk table. A larger one is
        // looked up among the disks by the upper 24 bits of their field at 20. If neither finds a
        // disk, the slot stays without serial and size.
        if (order < static_cast<uint32_t>(members)) {
          if (order < diskCount) found = order;
        } else {
          for (size_t d = 0; d < std::min<size_t>(diskCount, static_cast<size_t>(members)); ++d)
            if ((LoadU32LE(disk(d) + 20) >> 8) == order) {
              found = d;
              break;
            }
        }
        if (found >= diskCount) continue;
        TDiskInfo& m = a.Disk[static_cast<size_t>(i)];
        const char* serial = reinterpret_cast<const char*>(disk(found));
        m.start = dataStart;
        m.size = LoadU32LE(disk(found) + 16);
        m.index = static_cast<uint8_t>(i);
        // Takes characters 0 to 13 when a colon follows them, else 1 to 14, so that 14 characters
        // are left to compare with the drive's serial.
        const size_t from = serial[14] == ':' ? 0 : 1;
        std::memcpy(m.ID.data(), serial + from, 14);
      }
      r = &a;
    }

    // Binding needs a serial of two or more characters, as the first is dropped before comparing.
    // Without one the array is still listed, with no member bound by this call.
    if (Serial.size() >= 2) {
      const std::string own = Serial14(Serial.data() + 1, Serial.size() - 1);
      for (TDiskInfo& m : r->Disk) {
        const std::string key14 = Serial14(reinterpret_cast<const char*>(m.ID.data()), 14);
        if (!key14.empty() && key14 == own) m.Storage = Storage;
      }
    }
    pos += entryLen;
  }
  return true;
}
