#include "core/base/shellinfo.h"

#include "core/base/paths.h"
#include "core/platform/codepage.h"
#include "core/platform/shell.h"

int32_t FolderIconIndex = 0;

std::u16string GetShellTypeName(std::u16string_view FileName) { return ShellHooks().TypeName(FileName); }
int32_t GetSysIconIndex(std::u16string_view Path) { return ShellHooks().IconIndex(Path, false); }
int32_t GetSysIconIndexByAttr(std::u16string_view FileName) { return ShellHooks().IconIndex(FileName, true); }
int32_t GetSysIconIndexStr(std::u16string_view Path) { return GetSysIconIndex(Path); }
bool IsWinNT() { return true; }
void ShowMessageBox(std::u16string_view Text) { ShellHooks().MessageBox(u"Message", Text); }

void UpdateFolderIconIndex() {
  std::u16string folder = GetTempDirW();
  if (folder.size() < 4) folder = Utf8ToWide(GetExeDir());
  FolderIconIndex = GetSysIconIndex(folder);
}
