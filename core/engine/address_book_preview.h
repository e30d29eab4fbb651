// The summary of one found address book: its contacts read once, capped, and parsed from
// memory, so the list shows the contact count and the first two contacts without the file
// being read again through the device lock.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/types.h"
#include "formats/contact.h"
#include "formats/summary_tags.h"

class TDeviceManager;
class TTagList;

// The most of a found WAB that is read to parse it.
constexpr int64_t kMaxPreviewWabSize = 8LL * 1024 * 1024;

// The contacts of a found .wab or .vcf file; no contacts for any other name, a file that does
// not open or one that does not parse.
TWAB_Arr LoadAddressBook(const TNTFS_FIND_DATA& F, TDeviceManager& DeviceManager);
// The summary a found book shows in the list: its contact count and its first two contacts.
TWAB_Tag SummaryTag(const TWAB_Arr& Contacts);
// The preview every found file passes: .wab and .vcf files are parsed and get a summary tag in
// Tags (its 1-based index in F.TagItemIndex) and are kept, also when they do not parse; any
// other name is refused.
bool PreviewAddressBook(TNTFS_FIND_DATA& F, TDeviceManager& DeviceManager, TTagList& Tags);
