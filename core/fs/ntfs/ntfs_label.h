// The label of an NTFS volume, read from its $Volume record without mounting a reader.
#pragma once

#include <string>

class TStorage;

// The $VOLUME_NAME of record 3 at the $MFT the boot sector names, else at its mirror; empty when
// neither can be read or holds one.
std::u16string GetNtfsVolumeLabel(TStorage& Partition);
