#include "core/engine/output_folder.h"

#include <cerrno>
#include <exception>

#include "core/base/format.h"
#include "core/base/lng.h"
#include "core/base/paths.h"
#include "core/engine/window_hooks.h"
#include "core/platform/codepage.h"
#include "core/platform/device.h"
#include "core/platform/last_error.h"
#include "core/storage/storage.h"

namespace {

void Warn(const std::u16string& Text) { ShowAppMessageBox(Text, GetLngString(300), MB_OK | MB_ICONWARNING); }

// The file system the folder would be written to: that of its nearest existing ancestor.
bool HostDeviceOf(std::string Path, uint64_t& Dev) {
  while (true) {
    THostFileInfo info;
    if (GetHostFileInfo(Path, info, true) && info.Exists) {
      Dev = info.Dev;
      return true;
    }
    const size_t slash = Path.find_last_of('/');
    if (slash == std::string::npos || Path == "/") return false;
    Path = slash == 0 ? std::string("/") : Path.substr(0, slash);
  }
}

// The folder is on the mounted volume being recovered: same host file system as its mount point.
bool OnScannedVolume(const std::u16string& Folder, TStorage* CurrentStorage) {
  auto* volume = dynamic_cast<TVolume*>(CurrentStorage);
  if (volume == nullptr) return false;
  const std::u16string mount = volume->GetMountPoint();
  if (mount.empty()) return false;
  uint64_t mountDev = 0, folderDev = 0;
  THostFileInfo info;
  if (!GetHostFileInfo(WideToUtf8(mount), info, true) || !info.IsDirectory) return false;
  mountDev = info.Dev;
  return HostDeviceOf(WideToUtf8(Folder), folderDev) && folderDev == mountDev;
}

}  // namespace

bool ValidateOutputFolder(const std::u16string& Folder, TStorage* CurrentStorage) {
  if (Folder.empty() || Folder == u"\\") {
    Warn(GetLngString(27) + u" \"" + Folder + u"\"");
    return false;
  }
  if (OnScannedVolume(Folder, CurrentStorage)) {
    const std::u16string text = GetLngString(28) + u"\r\nThis can make your lost files unrecoverable";
    if (ShowAppMessageBox(text, GetLngString(300), MB_OKCANCEL | MB_ICONWARNING) != IDOK) return false;
  }
  if (!WideDirExists(Folder)) {
    bool made = false;
    errno = 0;
    try {
      made = ForceDirectoriesW(Folder);
    } catch (const std::exception&) {
      made = false;
    }
    if (!made) {
      std::u16string text = GetLngString(26) + u" \"" + Folder + u"\"";
      const uint32_t code = errno != 0 ? SetLastErrorFromErrno(errno) : GetLastError();
      if (code != 0) text += u"\n\r" + SysErrorMessage(static_cast<int32_t>(code));
      Warn(text);
      return false;
    }
  }
  if (WideDirExists(Folder)) return true;
  Warn(FormatStr(GetLngString(25), {Folder}));
  return false;
}
