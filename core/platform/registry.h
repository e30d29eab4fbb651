// The program's registry values. The current user's key lives in "registry.ini" in the
// settings folder, the machine's in /etc/xdg/ravenlark/registry.ini; each key path (below its
// root, backslashes as the callers write them) is one section, each value one entry.
// Reading never creates anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum TRegRoot { HKEY_CURRENT_USER = 0, HKEY_LOCAL_MACHINE = 1 };

// The store file of a root.
std::string RegistryStorePath(TRegRoot Root);
// Points the machine store elsewhere (tests); empty goes back to /etc/xdg/ravenlark/registry.ini.
void SetMachineRegistryPath(const std::string& Path);

bool RegKeyExists(TRegRoot Root, std::u16string_view Key);
// Creates the key when missing; answers ERROR_SUCCESS or the Windows error of the refusal
// (ERROR_ACCESS_DENIED where writing is not permitted).
uint32_t RegCreateKey(TRegRoot Root, std::u16string_view Key);
// True and the value when the key holds it.
bool RegReadString(TRegRoot Root, std::u16string_view Key, std::u16string_view Name, std::u16string& Value);
// Writes the value, creating store, key and value as needed; ERROR_SUCCESS or the refusal's error.
uint32_t RegWriteString(TRegRoot Root, std::u16string_view Key, std::u16string_view Name, std::u16string_view Value);
