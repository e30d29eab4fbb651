/*
 * Runs the RAID metadata readers over one storage and holds the helpers they share. The readers
 * get the same tail buffer, except VMFS, which gets only the storage, and all of them work on one
 * array list. The usual path is to check sizes with TailSectorSize, look an array up by its key
 * with FindRaidInfoById, and call AppendArray when it is new. Calling this for one disk after
 * another therefore gathers the members of an array in a single entry.
 */
#include "core/storage/raid/raid_detect.h"

#include <cstring>

#include <nettle/md5.h>

#include "core/storage/raid/raid_detect_util.h"
#include "core/storage/storage.h"

bool DetectRaidMetadata(const uint8_t* Tail, size_t Len, TStorage* Storage, TRaidInfoArray& Arrays,
                        const std::string& Serial) {
  if (!Storage || !Tail) return false;
  bool found = false;
  // Each reader runs whatever the others found: one disk may belong to two arrays.
  found |= DetectIntelRaid(Tail, Len, Storage, Serial, Arrays);
  found |= DetectNvidiaRaid(Tail, Len, Storage, Arrays);
  found |= DetectViaRaid(Tail, Len, Storage, Arrays);
  found |= DetectLinuxRaid(Tail, Len, Storage, Arrays);
  found |= DetectDdfRaid(Tail, Len, Storage, Arrays);
  found |= DetectSiliconRaid(Tail, Len, Storage, Arrays);
  found |= DetectVmfsRaid(Storage, Arrays);
  return found;
}

void MD5Digest(const void* Data, size_t Count, uint8_t Digest[16]) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, Count, static_cast<const uint8_t*>(Data));
  md5_digest(&ctx, MD5_DIGEST_SIZE, Digest);
}

// A prefix match: a short key can fit several arrays and the first one wins, so readers compare
// the full key they stored.
TRaidInfo* FindRaidInfoById(TRaidInfoArray& Arrays, const uint8_t* Key, size_t Length) {
  if (!Key || Length > sizeof(TRaidInfo::ID)) return nullptr;
  for (TRaidInfo& r : Arrays)
    if (std::memcmp(r.ID.data(), Key, Length) == 0) return &r;
  return nullptr;
}

namespace raid_detect {

std::u16string FieldText(const uint8_t* Field, size_t Width) {
  size_t n = 0;
  while (n < Width && Field[n]) ++n;
  return CodePageToWide(CP_ACP, std::string_view(reinterpret_cast<const char*>(Field), n));
}

// A negative Members gives an empty member list, though disk_count keeps the negative number.
TRaidInfo& AppendArray(TRaidInfoArray& Arrays, int32_t Members) {
  Arrays.emplace_back();
  TRaidInfo& r = Arrays.back();
  r.disk_count = Members;
  r.Disk.resize(static_cast<size_t>(Members < 0 ? 0 : Members));
  return r;
}

// Makes Tail + Len - Sectors * S a valid position for the caller: three sectors of 512 bytes need
// 1536 bytes in both the buffer and the storage.
bool TailSectorSize(const TStorage* Storage, size_t Len, size_t Sectors, size_t& S) {
  const int32_t ss = Storage->SectorSize();
  if (ss <= 0) return false;
  S = static_cast<size_t>(ss);
  return Len >= Sectors * S && Len <= kRaidTailBytes * 64 &&
         static_cast<uint64_t>(Storage->Size_in_bytes()) >= Sectors * S;
}

}  // namespace raid_detect
