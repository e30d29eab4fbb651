// Our own INI reader and writer with the private-profile rules: section and key names compare
// without regard to case, a missing file, section or key gives the default, CR LF and LF files
// both read, and a rewrite keeps every line it does not change (comments, other keys, order).
// Files are UTF-8 (a leading byte-order mark is allowed and kept). Paths are host paths.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Looks Section/Key up in the file at Path. False when the file, the section or the key is missing.
// The value comes back whole, blanks around it removed and one pair of enclosing quotes dropped.
bool IniFindValue(const std::string& Path, std::u16string_view Section, std::u16string_view Key,
                  std::u16string& Value);

// The value, or Default when missing, as a buffer of BufferUnits UTF-16 units would hold it:
// at most BufferUnits - 1 units (a surrogate pair is never split).
std::u16string IniReadString(const std::string& Path, std::u16string_view Section, std::u16string_view Key,
                             std::u16string_view Default, size_t BufferUnits);

// Sets Section/Key to Value, creating the file, the section and the key when missing; every
// other line stays as it was. The new text goes to a temporary file in the same folder, is
// flushed to the device and renamed over the old one, so a failed or interrupted write leaves
// the old file intact. False (and the thread's last error) on any failure; names or values
// that would break the file's lines (line breaks, NUL, a key with "=") are refused.
bool IniWriteString(const std::string& Path, std::u16string_view Section, std::u16string_view Key,
                    std::u16string_view Value);

// True when the file holds the section (the registry store's "key exists").
bool IniSectionExists(const std::string& Path, std::u16string_view Section);
// Adds an empty section when the file lacks it (same safe rewrite as IniWriteString).
bool IniAddSection(const std::string& Path, std::u16string_view Section);

// Test hook: called at each stage of a rewrite; answering false makes the write fail there.
enum TIniWriteStage { iwsTempWritten, iwsBeforeRename };
void IniSetWriteHook(std::function<bool(TIniWriteStage Stage)> Hook);
