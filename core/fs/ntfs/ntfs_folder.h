// A folder's $I30 index: its entries in the $INDEX_ROOT value and in the INDX blocks of its
// $INDEX_ALLOCATION, parsed into find records.
#pragma once

#include <cstdint>

class TDirListEx;

constexpr uint32_t kIndexBlockBytes = 4096;

// The entries of one span of index entries. Entries in the DOS namespace are listed only when
// AllowDos is set, and then only for files no other name of the span lists. Entries claiming a
// size of DeviceBytes or more, and folders with a size, are dropped. The walk ends at the last
// entry, an entry length of 0 or the span's end.
void ParseIRecords(const uint8_t* Entries, int64_t Size, bool AllowDos, int64_t DeviceBytes, TDirListEx& List);
// The entries of an $INDEX_ROOT value of file names.
void ParseResidentFolderRoot(const uint8_t* Value, int64_t Size, int64_t DeviceBytes, TDirListEx& List);
// The entries of one INDX block (fixed up here).
void ParseINDXRecord(uint8_t* Block, uint32_t Size, int64_t DeviceBytes, TDirListEx& List);
