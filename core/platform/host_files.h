// Host file-system queries that tell links apart, and the creation of new files for names the
// program makes up. Paths are UTF-8 host paths (the program's own folders: host_paths.h).
#pragma once

#include <cstdint>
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

// The one positioned-I/O loop: reads (writes) Count bytes at Offset of Fd, going on after
// interrupted and short transfers, until Count bytes, the end of the file (a write that moves
// nothing), or an error. Answers the bytes moved. On an error *Errno (when given) gets its errno,
// which is also made the thread's last error; otherwise *Errno is 0. Safe for two threads on one
// descriptor: the descriptor's own position is never used.
int64_t HostReadAt(int Fd, void* Buffer, int64_t Count, int64_t Offset, int* Errno = nullptr);
int64_t HostWriteAt(int Fd, const void* Buffer, int64_t Count, int64_t Offset, int* Errno = nullptr);
// Writes all Count bytes at the descriptor's own position (its end when opened for appending),
// going on after interrupted and short writes; false with errno set (EIO when a write moves
// nothing). The thread's last error is left alone: logs write from inside error paths.
bool HostWriteAll(int Fd, const void* Buffer, size_t Count);
// Removes a file the program itself created (a partial export); false with *Errno on failure.
bool HostDeleteFile(const std::string& Path, int* Errno = nullptr);
