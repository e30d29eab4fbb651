// Readers of the metadata RAID implementations leave on their members: each recognises its
// records in the last 128 KiB of a storage (VMFS reads its own places), then appends the array
// they describe or binds the storage to its member of an array already listed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/storage/raid/raid_info.h"

class TStorage;

// Bytes of the tail buffer: the storage's last 128 KiB.
constexpr size_t kRaidTailBytes = 131072;

// Runs every reader (Intel, nVidia, VIA, Linux md, DDF, Silicon Image, VMFS) on Storage; true
// when any recognised metadata. Tail holds the storage's last Len bytes (kRaidTailBytes).
// Serial is the drive's identification serial, which Intel arrays bind members by; image
// files have none.
bool DetectRaidMetadata(const uint8_t* Tail, size_t Len, TStorage* Storage, TRaidInfoArray& Arrays,
                        const std::string& Serial = {});

bool DetectIntelRaid(const uint8_t* Tail, size_t Len, TStorage* Storage, const std::string& Serial, TRaidInfoArray& Arrays);
bool DetectNvidiaRaid(const uint8_t* Tail, size_t Len, TStorage* Storage, TRaidInfoArray& Arrays);
bool DetectViaRaid(const uint8_t* Tail, size_t Len, TStorage* Storage, TRaidInfoArray& Arrays);
bool DetectLinuxRaid(const uint8_t* Tail, size_t Len, TStorage* Storage, TRaidInfoArray& Arrays);
bool DetectDdfRaid(const uint8_t* Tail, size_t Len, TStorage* Storage, TRaidInfoArray& Arrays);
bool DetectSiliconRaid(const uint8_t* Tail, size_t Len, TStorage* Storage, TRaidInfoArray& Arrays);
// Reads the volume header itself; also used for volumes.
bool DetectVmfsRaid(TStorage* Storage, TRaidInfoArray& Arrays);

// MD5 of Count bytes.
void MD5Digest(const void* Data, size_t Count, uint8_t Digest[16]);

// The first array whose ID begins with the Length bytes of Key; nullptr when none.
TRaidInfo* FindRaidInfoById(TRaidInfoArray& Arrays, const uint8_t* Key, size_t Length);
