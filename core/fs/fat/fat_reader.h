// The FAT reader: FAT12, FAT16 and FAT32 volumes listed into a folder tree, deleted entries and
// lost folders included in the deleted-entries mode, files opened as handles.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "core/fs/fat/fat_file.h"
#include "core/fs/fat/fat_volume.h"
#include "core/fs/file_tree.h"
#include "core/fs/filesystem.h"
#include "core/fs/handle_table.h"

// Node of the FAT tree: header, then the entry's fields.
struct TFatTreeNode {
  TTreeNode Header;
  uint32_t dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  int64_t FileSize;
  int64_t StartCluster;   // the entry's MFT_Reference
  int64_t ParentCluster;  // its MFT_Parent_Reference
  void* UserData;         // nothing sets it
};

class TFatFileTree : public TFileSystem_Tree {
 public:
  explicit TFatFileTree(FileSystem* Owner);
  ~TFatFileTree() override;
  int32_t GetNodeSize() override { return static_cast<int32_t>(sizeof(TFatTreeNode)); }
  // The root: "\", a folder.
  PTreeNode NewRootNode() override;
  bool NodeDataToFindData(PTreeNode N, TNTFS_FIND_DATA& FindData) override;
  // A node made from a find record, linked as the first child of Parent (the root when null).
  PTreeNode Add(PTreeNode Parent, const TNTFS_FIND_DATA& FD);
};

class TFAT : public FileSystem {
 public:
  // UseUnerase: deleted entries enter the tree.
  TFAT(TStorage* DiskStorage, bool UseUnerase);
  ~TFAT() override;

  TFileSystem FS() override { return fsFAT; }
  // Reads the boot record and the first FAT. False when the boot sector cannot be read or its
  // geometry is unusable; the reader then lists nothing and opens nothing.
  bool InitVolume() override;
  void EnableUnerase() override;
  TSectorStatus SectorStatus(int64_t Sector) override;
  int64_t GetFirstFileSector(const TNTFS_FIND_DATA& FD) override;

  THandle FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData) override;
  THandle FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData,
                      const std::u16string* CurrentPath) override;
  bool FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) override;
  int32_t FindClose(THandle Hdl) override;

  // Params: -1 follow the chain, -5 contiguous clusters, -6 free clusters only.
  THandle ResetFileEx(const TNTFS_FIND_DATA& F, int32_t Params) override;
  int64_t BlockRead(THandle hFile, void* pBuff, uint32_t BuffSize) override;
  bool CloseFile(THandle& hFile) override;
  // The position moves to the start of the target's cluster.
  int64_t Seek(THandle hFile, int64_t Offset, uint16_t Origin) override;
  bool Eof(THandle hFile) override;
  int64_t GetFileSize(THandle hFile) override;
  std::string GetFileSectors(const TNTFS_FIND_DATA& FD) override { (void)FD; return std::string(); }
  TFileSystem_Tree* GetFileTree() override { return fTree.get(); }

  // The FAT kind found at mount (fsUndetected before or after a failed mount).
  TFileSystem FatKind() const { return fVolume.Mounted() ? fVolume.Kind() : fsUndetected; }
  const TFatVolume& Volume() const { return fVolume; }
  bool UseUnerase() const { return fUseUnerase; }

 private:
  class TStorageSource;
  // Reads the folder of Node from the volume into the tree.
  void LoadFolder(PTreeNode Node);

  bool fUseUnerase;
  bool FUseLongNames = true;
  std::unique_ptr<TStorageSource> fSource;
  TFatVolume fVolume;
  std::unique_ptr<TFatFileTree> fTree;
  TOpenFiles<TFATfile> fOpenFiles;
  // Folders listed so far by start cluster; true once a live entry listed it.
  std::unordered_map<int64_t, bool> fListedFolders;
};

// The reader the device manager attaches: deleted entries and lost folders included.
class TFAT_Unerase : public TFAT {
 public:
  explicit TFAT_Unerase(TStorage* DiskStorage) : TFAT(DiskStorage, true) {}
};

// Live entries only.
class TFAT_Reader : public TFAT {
 public:
  explicit TFAT_Reader(TStorage* DiskStorage) : TFAT(DiskStorage, false) {}
};
