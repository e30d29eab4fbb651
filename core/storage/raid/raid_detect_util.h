// Helpers the metadata readers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/bytes.h"
#include "core/platform/codepage.h"
#include "core/storage/raid/raid_info.h"

class TStorage;

namespace raid_detect {

// An 8-bit text field up to its first zero byte, in the system code page.
std::u16string FieldText(const uint8_t* Field, size_t Width);
// A zeroed array with Members zeroed members, appended to the list.
TRaidInfo& AppendArray(TRaidInfoArray& Arrays, int32_t Members);
// The storage's sector size S, when the tail holds at least Sectors of them and the storage
// is that large.
bool TailSectorSize(const TStorage* Storage, size_t Len, size_t Sectors, size_t& S);

}  // namespace raid_detect
