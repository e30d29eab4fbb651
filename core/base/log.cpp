#include "core/base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/platform/codepage.h"
#include "core/platform/decimal_text.h"
#include "core/platform/host_files.h"
#include "core/platform/last_error.h"

namespace {

const char16_t* const kErrorTexts[45] = {
    u"No Errors",
    u"This partition is not NTFS partition",
    u"Read Error",
    u"Can't close disk",
    u"Can't open disk",
    u"Failed to read boot record",
    u"MFT record is not a file record",
    u"Can't extract data",
    u"Data is encrypted",
    u"Cluster list read false",
    u"Cluster list read false",
    u"File MFT is damaged",
    u"File has no name",
    u"File record is absent",
    u"Wrong file signature",
    u"Can't make FIXUP",
    u"Can't write into output stream",
    u"Can't extract archived file",
    u"Can't extract archived file (out of buffer)",
    u"Out of buffer while calculating file damage",
    u"File is compressed",
    u"File read error $BITMAP",
    u"Not enough free space to save file",
    u"File save error",
    u"There is no data in this file",
    u"Error while opening a partition",
    u"Error while creating an image",
    u"Index is not a name index",
    u"File not found (NTFS)",
    u"An exception was occurred. Please save your log file and send it to our technical support.",
    u"Can't create folder",
    u"Wrong partition",
    u"Selected FAT copy not exist",
    u"File not found (FAT)",
    u"Wrong block signature",
    u"Image file corrupted",
    u"There is no partition on this drive",
    u"File system is not supported",
    u"Too many partitions",
    u"", u"", u"", u"", u"", u"",
};

std::mutex gLogLock;
TLogProc gCallback = nullptr;
int gLogFd = -1;
// Set while this thread runs the callback: a callback that logs anyway must not deadlock on
// the lock it already holds.
thread_local bool tInCallback = false;

bool IsTrimmed(char16_t c) { return c <= u' '; }

std::u16string TrimBoth(std::u16string s) {
  size_t b = 0, e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::u16string SystemMessage(int32_t code) {
  if (code == 0) return {};
  std::u16string m = SysErrorMessage(code);
  while (!m.empty() && (m.back() == u' ' || m.back() == u'\r' || m.back() == u'\n' || m.back() == u'.')) m.pop_back();
  return m;
}

}  // namespace

std::u16string GetErrorText(int32_t Number) {
  if (Number >= 0 && Number <= 44) return kErrorTexts[Number];
  return DecimalW(Number);
}

std::u16string BuildLogLine(int32_t ErrorId, int32_t WinError, std::u16string_view Text) {
  std::u16string line;
  line += u' ';
  if (ErrorId != 0) line += GetErrorText(ErrorId);
  line += u' ';
  line += SystemMessage(WinError);
  line += u' ';
  line += Text;
  return TrimBoth(std::move(line));
}

void LogEvent(uint8_t /*Category*/, int32_t ErrorId, int32_t WinError, TErrorType ErrorType, std::u16string_view Text) {
  try {
    std::u16string line = BuildLogLine(ErrorId, WinError, Text);
    std::string bytes = WideToCodePage(CP_ACP, line) + "\r\n";
    if (tInCallback) {
      // The lock is ours already: the line still reaches the file, but not the callback again.
      if (gLogFd >= 0) HostWriteAll(gLogFd, bytes.data(), bytes.size());
      return;
    }
    std::lock_guard<std::mutex> lock(gLogLock);
    if (gLogFd >= 0) {
      // One write per line: the file holds every line up to the last even if the process dies.
      HostWriteAll(gLogFd, bytes.data(), bytes.size());
    }
    if (gCallback) {
      tInCallback = true;
      try {
        gCallback(line, ErrorType);
      } catch (...) {
      }
      tInCallback = false;
    }
  } catch (...) {
    // Logging never fails its caller.
  }
}

void LogText(std::u16string_view Text) { LogEvent(lcGeneral, 0, 0, erDebug, Text); }
void LogWideText(std::u16string_view Text) { LogEvent(lcGeneral, 0, 0, erDebug, Text); }
void LogTextNum(std::u16string_view Text, int64_t Number) {
  std::u16string t(Text);
  t += DecimalW(Number);
  LogText(t);
}

void SetLogCallback(TLogProc Callback) {
  std::lock_guard<std::mutex> lock(gLogLock);
  gCallback = Callback;
}

void OpenDebugLog(const std::string& Path) {
  std::lock_guard<std::mutex> lock(gLogLock);
  if (gLogFd >= 0) ::close(gLogFd);
  // Written straight to the descriptor, without a user-space buffer, so that nothing is lost
  // when the program ends abnormally.
  gLogFd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
}

void CloseDebugLog() {
  std::lock_guard<std::mutex> lock(gLogLock);
  if (gLogFd >= 0) ::close(gLogFd);
  gLogFd = -1;
}

bool DebugLogOpen() {
  std::lock_guard<std::mutex> lock(gLogLock);
  return gLogFd >= 0;
}
