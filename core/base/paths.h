// Path helpers on UTF-16 text. Paths inside a volume use "\" as delimiter (a ":" also ends the
// folder part); the helpers that touch the host (existence, folder creation, temporary and
// program folders) take and give host paths, which use "/".
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

std::u16string IncludeTrailingBackslashW(std::u16string_view Path);  // "" gives "\"
std::u16string ExcludeTrailingBackslashW(std::u16string_view Path);
// Folder when Name is empty; Folder without its trailing "\" + Name when Name begins with "\";
// else Folder with a trailing "\" + Name.
std::u16string JoinPathW(std::u16string_view Folder, std::u16string_view Name);
std::u16string JoinPath3W(std::u16string_view Folder, std::u16string_view SubFolder, std::u16string_view Name);
// 1-based position of the last character of Text that is one of Delimiters; 0 when none is.
size_t LastDelimiterW(std::u16string_view Delimiters, std::u16string_view Text);
std::u16string ExtractFilePathW(std::u16string_view Path);  // up to and including the last "\" or ":"
std::u16string ExtractFileNameW(std::u16string_view Path);
// From the last "." when it follows the last "\" and ":"; else empty.
std::u16string ExtractFileExtW(std::u16string_view Path);
std::u16string ChangeFileExtW(std::u16string_view Path, std::u16string_view Extension);

// Host paths.
bool WideFileExists(std::u16string_view HostPath);  // something that is not a folder
bool WideDirExists(std::u16string_view HostPath);
std::u16string GetTempDirW();  // with a trailing "/"
std::string GetTempDir();      // UTF-8, with a trailing "/"
std::string GetExeDir();       // UTF-8, with a trailing "/"

// An input/output failure that carries a Windows error code.
class EInOutError : public std::runtime_error {
 public:
  EInOutError(const std::string& Message, int Code) : std::runtime_error(Message), ErrorCode(Code) {}
  int ErrorCode;
};
// Creates HostPath and every missing folder above it; true when the folder exists afterwards.
// An empty path throws EInOutError("Unable to create directory", 3).
bool ForceDirectoriesW(std::u16string_view HostPath);
