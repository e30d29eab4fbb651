// Where the program lives and keeps its files on this host. Folders come back with a trailing "/".
#pragma once

#include <string>

// The running executable's full path (from /proc/self/exe); empty when the system will not say.
std::string ExecutablePath();
// Its folder; empty when unknown.
std::string ExecutableFolder();
// The executable's file name; "ravenlark" when unknown.
std::string ExecutableName();

// $TMPDIR when it names a folder, else /tmp.
std::string TempFolder();

// The settings folder: the folder given by SetSettingsFolder or $RAVENLARK_CONFIG_DIR (tests
// and portable set-ups); else the executable's folder when a "tolvane.ini" exists there and
// both are writable; else $XDG_CONFIG_HOME/ravenlark (default ~/.config/ravenlark).
std::string SettingsFolder();
// The same rules with ExeFolder standing for the executable's folder.
std::string ChooseSettingsFolder(const std::string& ExeFolder);
// An explicit folder wins over everything else; an empty text goes back to the rules above.
void SetSettingsFolder(const std::string& Folder);
