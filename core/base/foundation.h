// Start and end of the foundation services, in their order: settings path, error texts and
// debug log, product row and version, temporary folder, text table, language choice. The
// program start calls StartFoundation before any window; tests call it after pointing the
// settings and language folders at a scratch place.
#pragma once

#include <string>

void StartFoundation();
// Writes the language choice back, empties the tables and closes the debug log.
void StopFoundation();

// The debug log's default: the settings folder, the executable's name and "_flush.log".
std::string DefaultDebugLogPath();
// The temporary folder noted at start (with a trailing "/").
const std::string& ProgramTempFolder();
