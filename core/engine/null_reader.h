// The reader for volumes whose file system has no reader of its own: an empty root and every
// sector free, so the signature search can still scan the whole volume.
#pragma once

#include "core/fs/filesystem.h"
#include "core/fs/handle_table.h"

class TUnknowFS : public FileSystem {
 public:
  explicit TUnknowFS(TStorage* DiskStorage) : FileSystem(DiskStorage) {}

  TFileSystem FS() override { return FFS; }
  bool InitVolume() override { return true; }
  void EnableUnerase() override {}
  TSectorStatus SectorStatus(int64_t /*Sector*/) override { return ssFree; }
  // ".." and nothing more, whatever the path.
  THandle FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData) override;
  THandle FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData,
                      const std::u16string* CurrentPath) override;
  bool FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) override;
  int32_t FindClose(THandle Hdl) override;

  TFileSystem FFS = fsNone;

 private:
  TOpenFinds<TFindHandleRecord> fFinds;
};
