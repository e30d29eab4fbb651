// The parts of the reader interface that talk to the storage.
#include "core/fs/file_tree.h"
#include "core/fs/filesystem.h"

FileSystem::FileSystem(TStorage* DiskStorage) : Storage(DiskStorage) {}

FileSystem::~FileSystem() { VFS.reset(); }

bool FileSystem::SetVolumeParams(int32_t /*FatCopy*/, TExternalProgress PProc) {
  fProgressProc = std::move(PProc);
  return true;
}
