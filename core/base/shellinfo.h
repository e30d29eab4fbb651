// Shell type names, small-icon indexes and the plain message box, through the shell hooks that
// the window layer installs (core/platform/shell.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

std::u16string GetShellTypeName(std::u16string_view FileName);  // asked as a normal file, by name
int32_t GetSysIconIndex(std::u16string_view Path);
int32_t GetSysIconIndexByAttr(std::u16string_view FileName);  // asked as a normal file, by name
int32_t GetSysIconIndexStr(std::u16string_view Path);
bool IsWinNT();
// Caption "Message", an OK button, no owner window.
void ShowMessageBox(std::u16string_view Text);

// The small icon of the temporary folder (of the program's folder when the temporary path is
// shorter than 4 characters). 0 until UpdateFolderIconIndex runs, which the window layer calls
// once it has installed its shell hooks.
extern int32_t FolderIconIndex;
void UpdateFolderIconIndex();
