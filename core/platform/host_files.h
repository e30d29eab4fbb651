// Host file-system queries that tell links apart, and the creation of new files for names the
// program makes up. Paths are UTF-8 host paths (the program's own folders: host_paths.h).
#pragma once

#include <string>

enum class THostPathKind { None, File, Folder, Other };

// What is at Path, without following a final symbolic link: a link (also a dangling one) is Other.
THostPathKind HostPathKind(const std::string& Path);
// The kind of what Path names after following links (None for a dangling link).
THostPathKind HostTargetKind(const std::string& Path);

// Creates a new, empty file for writing; never opens or replaces anything that exists (also not
// through a symbolic link). Returns the descriptor, or -1 with *Errno set (EEXIST when the name
// is taken).
int HostCreateNewFile(const std::string& Path, int* Errno);
void HostCloseFile(int Fd);
// Creates one folder with the default permissions; false with *Errno on failure.
bool HostCreateFolder(const std::string& Path, int* Errno);
