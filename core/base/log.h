// Numbered error texts and the one logging routine. Every line goes through LogEvent to the
// debug log (when the settings turn it on) and to one installed callback.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/types.h"

// Log categories: the reporting subsystem.
enum TLogCategory : uint8_t {
  lcStorage = 0,
  lcNTFS = 1,
  lcDecompression = 2,
  lcFAT = 3,
  lcPartitions = 4,
  lcDriveId = 5,
  lcGeneral = 6,
  lcCDFS = 7,
  lcSectorScan = 8,
};

// The numbered error texts: 0..44, empty for 39..44; any other number as decimal text.
std::u16string GetErrorText(int32_t Number);

// Builds the line from the error text, the Windows error's message and Text, writes it to the
// debug log (flushed at once) and hands it to the callback, under one lock. Never throws.
void LogEvent(uint8_t Category, int32_t ErrorId, int32_t WinError, TErrorType ErrorType, std::u16string_view Text);
// The line LogEvent would make, without logging it.
std::u16string BuildLogLine(int32_t ErrorId, int32_t WinError, std::u16string_view Text);

void LogText(std::u16string_view Text);
void LogWideText(std::u16string_view Text);
void LogTextNum(std::u16string_view Text, int64_t Number);
// LogFmt lives beside FormatStr (format.h).

using TLogProc = void (*)(const std::u16string& Line, TErrorType ErrorType);
// Installs the one callback; installing again replaces it; nullptr removes it. The callback
// runs under the logging lock: a line it logs itself goes to the debug log only, and it must
// not install callbacks or open or close the debug log.
void SetLogCallback(TLogProc Callback);

// Debug log file: lines in the system ANSI code page followed by CR LF, flushed after each line.
// Opening truncates; a failure is ignored (lines still reach the callback).
void OpenDebugLog(const std::string& Path);
void CloseDebugLog();
bool DebugLogOpen();
