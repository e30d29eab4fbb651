#include "core/engine/output_folder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/base/format.h"
#include "core/base/lng.h"
#include "core/base/paths.h"
#include "core/platform/codepage.h"
#include "core/platform/last_error.h"
#include "core/platform/window_hooks.h"
#include "core/storage/storage.h"

namespace {

std::mutex gScannedLock;
std::vector<uint64_t> gScanned;

uint64_t DevOf(const std::filesystem::path& DevFile) {
  std::ifstream in(DevFile);
  unsigned maj = 0, min = 0;
  char colon = 0;
  if (!(in >> maj >> colon >> min) || colon != ':') return 0;
  return makedev(maj, min);
}

void Warn(const std::u16string& Text) { ShowAppMessageBox(Text, GetLngString(300), MB_OK | MB_ICONWARNING); }

std::u16string Quoted(const std::u16string& Folder) { return u" \"" + Folder + u"\""; }

}  // namespace

void SetScannedHostDevices(std::vector<uint64_t> Devices) {
  std::lock_guard<std::mutex> hold(gScannedLock);
  gScanned = std::move(Devices);
}

std::vector<uint64_t> ScannedHostDevices() {
  std::lock_guard<std::mutex> hold(gScannedLock);
  return gScanned;
}

std::vector<uint64_t> HostDevicesOf(const std::string& HostPath, const std::string& SysRoot) {
  struct stat st {};
  if (stat(HostPath.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return {static_cast<uint64_t>(st.st_dev)};
  if (!S_ISBLK(st.st_mode)) return {};
  std::vector<uint64_t> result{static_cast<uint64_t>(st.st_rdev)};
  // A whole disk's partitions are the folders of its sysfs entry that hold a "partition" file.
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path node = fs::path(SysRoot) / "dev" / "block" /
                        (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
  for (const auto& e : fs::directory_iterator(node, ec)) {
    if (!e.is_directory(ec) || !fs::exists(e.path() / "partition", ec)) continue;
    if (const uint64_t d = DevOf(e.path() / "dev")) result.push_back(d);
  }
  return result;
}

uint64_t NearestFolderDevice(const std::string& Folder) {
  namespace fs = std::filesystem;
  if (Folder.empty()) return 0;
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(Folder), ec);
  if (ec) return 0;
  while (true) {
    struct stat st {};
    if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return static_cast<uint64_t>(st.st_dev);
    if (!p.has_relative_path()) return 0;
    p = p.parent_path();
  }
}

bool IsOnScannedStorage(const std::u16string& Folder, TStorage* CurrentStorage) {
  std::vector<uint64_t> scanned = ScannedHostDevices();
  // A mounted volume being recovered: the file system its mount folder lives on.
  if (auto* volume = dynamic_cast<TVolume*>(CurrentStorage)) {
    const std::u16string mount = volume->GetMountPoint();
    if (!mount.empty())
      for (uint64_t d : HostDevicesOf(WideToUtf8(mount))) scanned.push_back(d);
  }
  if (scanned.empty()) return false;
  const uint64_t dev = NearestFolderDevice(WideToUtf8(Folder));
  return dev != 0 && std::find(scanned.begin(), scanned.end(), dev) != scanned.end();
}

bool ValidateOutputFolder(const std::u16string& Folder, TStorage* CurrentStorage) {
  if (Folder.empty() || Folder == u"\\" || Folder == u"/") {
    Warn(GetLngString(27) + Quoted(Folder));
    return false;
  }
  if (IsOnScannedStorage(Folder, CurrentStorage)) {
    const int32_t answer = ShowAppMessageBox(GetLngString(28) + u"\r\nThis can make your lost files unrecoverable",
                                             GetLngString(300), MB_OKCANCEL | MB_ICONWARNING);
    if (answer != IDOK) return false;
  }
  const std::string host = WideToUtf8(Folder);
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) {
    errno = 0;
    bool made = false;
    try {
      made = ForceDirectoriesW(Folder);
    } catch (const std::exception&) {
      made = false;
    }
    if (!made) {
      std::u16string text = GetLngString(26) + Quoted(Folder);
      const int err = errno;
      if (err != 0) text += u"\n\r" + SysErrorMessage(static_cast<int32_t>(SetLastErrorFromErrno(err)));
      Warn(text);
      return false;
    }
  }
  if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  Warn(FormatStr(GetLngString(25), {Folder}));
  return false;
}
