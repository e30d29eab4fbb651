// The check of a destination folder before found files are saved into it.
#pragma once

#include <string>

class TStorage;

// False, after a warning, for an empty folder or "\"; asks first (OK/Cancel) when the folder
// lies on CurrentStorage's own mounted volume, since saving there can overwrite what is being
// recovered; creates the folder with its missing parents; false with a warning when it cannot
// be made or does not exist afterwards.
bool ValidateOutputFolder(const std::u16string& Folder, TStorage* CurrentStorage);
