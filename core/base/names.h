// File names the program writes. A name from a disk, a carved file or a contact becomes exactly
// one path component: separators, NUL, control characters, the characters Windows forbids
// ('*', '?', '"', ':', '<', '>', '|') and unpaired surrogates become "_", "", "." and ".." become
// "_", and the name is cut to 255 UTF-8 bytes at a character boundary, keeping its extension.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kMaxNameBytes = 255;

// True when the UTF-16 unit may stand in a file name as it is (surrogates are judged in pairs
// by ValidateFileNameW).
bool NameChar(char16_t C);
// Per byte of the system ANSI code page: may it stand in a file name as it is.
const std::array<bool, 256>& AnsiNameChars();

// Every byte that AnsiNameChars does not allow becomes "_"; without KeepPath also "\". With
// KeepPath a leading drive "X:\" is kept.
std::string ValidateFileNameA(std::string_view Text, bool KeepPath);
// Without KeepPath: Path made into one safe component (see above). With KeepPath: the same
// character rules, "\" kept as delimiter (and a leading drive "X:\"), every non-empty component
// made safe on its own.
std::u16string ValidateFileNameW(std::u16string_view Path, bool KeepPath);

// Creates a new file for Name inside the host folder HostFolder, never replacing anything:
// Name made safe, then "name[1].ext", "name[2].ext", ... while the name is taken (also by a
// folder or a dangling link). Returns the UTF-8 host path of the created, empty file, or "" with
// the last error set. With Fd the file stays open for writing and *Fd is its descriptor (the
// caller closes it); else it is closed.
std::string MakeUniqueNameW(const std::string& HostFolder, std::u16string_view Name, int* Fd = nullptr);
// The same after passing Name through the system ANSI code page and ValidateFileNameA, so that
// characters without an 8-bit form become "_".
std::string MakeUniqueName(const std::string& HostFolder, std::u16string_view Name, int* Fd = nullptr);
