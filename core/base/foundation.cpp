#include "core/base/foundation.h"

#include "core/base/lng.h"
#include "core/base/log.h"
#include "core/base/product.h"
#include "core/base/settings.h"
#include "core/platform/codepage.h"
#include "core/platform/host_paths.h"

namespace {
std::string gTempFolder;
}  // namespace

std::string DefaultDebugLogPath() {
  std::string folder = SettingsFilePath();
  size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  return folder + ExecutableName() + "_flush.log";
}

void StartFoundation() {
  SetSettingsFilePath({});  // fixed now from the settings folder
  // Error texts are built in; the debug log follows the settings.
  if (ReadSettingBool(skSaveLog, false)) {
    std::string path = WideToUtf8(ReadSettingStr(skFileNameLog, Utf8ToWide(DefaultDebugLogPath())));
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) EnsureFolder(path.substr(0, slash));
    OpenDebugLog(path);
  }
  SelectOwnProduct();
  ReadFileVersion();
  gTempFolder = TempFolder();
  FillMessageTable();
  SelectLanguageFile();
}

void StopFoundation() {
  SaveLanguageChoice();
  CloseDebugLog();
}

const std::string& ProgramTempFolder() { return gTempFolder; }
