#include "core/platform/registry.h"

#include <unistd.h>

#include <mutex>

#include "core/platform/device.h"
#include "core/platform/host_files.h"
#include "core/platform/host_paths.h"
#include "core/platform/ini.h"
#include "core/platform/last_error.h"

namespace {

std::mutex gLock;
std::string gMachinePath;

// "SOFTWARE\Maker\Program\" and "SOFTWARE\Maker\Program" are the same key.
std::u16string KeySection(std::u16string_view key) {
  while (!key.empty() && key.front() == u'\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == u'\\') key.remove_suffix(1);
  return std::u16string(key);
}

// The store's folder made ready for a write; the machine's folder is never created by us.
uint32_t PrepareWrite(TRegRoot Root, const std::string& store) {
  std::string folder = HostFolderOf(store);
  if (Root == HKEY_CURRENT_USER) {
    if (!MakeHostDirectories(folder)) return GetLastError() == ERROR_SUCCESS ? ERROR_PATH_NOT_FOUND : GetLastError();
  } else if (HostTargetKind(folder) != THostPathKind::Folder) {
    return ERROR_ACCESS_DENIED;
  }
  bool writable = HostTargetKind(store) == THostPathKind::File ? ::access(store.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK) == 0
                                    : ::access(folder.c_str(), W_OK) == 0;
  return writable ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

uint32_t Result(bool ok) {
  if (ok) return ERROR_SUCCESS;
  uint32_t e = GetLastError();
  return e == ERROR_SUCCESS ? ERROR_GEN_FAILURE : e;
}

}  // namespace

std::string RegistryStorePath(TRegRoot Root) {
  if (Root == HKEY_LOCAL_MACHINE) {
    std::lock_guard<std::mutex> lock(gLock);
    return gMachinePath.empty() ? std::string("/etc/xdg/ravenlark/registry.ini") : gMachinePath;
  }
  return SettingsFolder() + "registry.ini";
}

void SetMachineRegistryPath(const std::string& Path) {
  std::lock_guard<std::mutex> lock(gLock);
  gMachinePath = Path;
}

bool RegKeyExists(TRegRoot Root, std::u16string_view Key) {
  return IniSectionExists(RegistryStorePath(Root), KeySection(Key));
}

uint32_t RegCreateKey(TRegRoot Root, std::u16string_view Key) {
  std::string store = RegistryStorePath(Root);
  std::u16string section = KeySection(Key);
  if (IniSectionExists(store, section)) return ERROR_SUCCESS;
  uint32_t e = PrepareWrite(Root, store);
  if (e != ERROR_SUCCESS) return e;
  return Result(IniAddSection(store, section));
}

bool RegReadString(TRegRoot Root, std::u16string_view Key, std::u16string_view Name, std::u16string& Value) {
  return IniFindValue(RegistryStorePath(Root), KeySection(Key), Name, Value);
}

uint32_t RegWriteString(TRegRoot Root, std::u16string_view Key, std::u16string_view Name, std::u16string_view Value) {
  std::string store = RegistryStorePath(Root);
  uint32_t e = PrepareWrite(Root, store);
  if (e != ERROR_SUCCESS) return e;
  return Result(IniWriteString(store, KeySection(Key), Name, Value));
}
