// The parts of the reader interface that talk to the storage.
#include "core/fs/filesystem.h"

#include "core/fs/file_tree.h"
#include "core/storage/storage.h"

FileSystem::FileSystem(TStorage* DiskStorage) : Storage(DiskStorage) {
  if (Storage == nullptr) return;
  fSectorSize = Storage->SectorSize();
  fProgressProc = Storage->fProgressProc;
  SetFileNameCharset(Storage->FileNameCharset());
}

FileSystem::~FileSystem() {
  if (Storage != nullptr) Storage->Close(false);
  VFS.reset();
}

bool FileSystem::SetVolumeParams(int32_t /*FatCopy*/, TExternalProgress PProc) {
  if (Storage != nullptr) Storage->fProgressProc = PProc;
  fProgressProc = std::move(PProc);
  return true;
}

