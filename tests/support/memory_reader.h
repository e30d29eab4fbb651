// A small volume held in memory for tests: folders and files with their bytes, listed from a
// folder tree like any tree reader. Reads can be made short or made to fail to exercise the
// layers above a reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/file_tree.h"
#include "core/fs/filesystem.h"
#include "core/fs/handle_table.h"

// Node of the in-memory tree: header, then the entry's fields.
struct TMemoryTreeNode {
  TTreeNode Header;
  uint32_t Attributes;
  int64_t Size;
  int64_t Reference;
  int64_t ParentReference;
  FILETIME CreationTime;
  FILETIME LastWriteTime;
  int32_t ContentIndex;  // -1 for folders
};

class TMemoryFileTree : public TFileSystem_Tree {
 public:
  explicit TMemoryFileTree(FileSystem* Owner);
  int32_t GetNodeSize() override { return static_cast<int32_t>(sizeof(TMemoryTreeNode)); }
  PTreeNode NewRootNode() override;
  bool NodeDataToFindData(PTreeNode N, TNTFS_FIND_DATA& FindData) override;
};

class TMemoryReader : public FileSystem {
 public:
  explicit TMemoryReader(TStorage* DiskStorage = nullptr, uint32_t ClusterSize = 4096);
  ~TMemoryReader() override;

  // Building the volume. Parent nullptr is the root; Attributes are added to the folder or
  // file bit (faDeleted marks a deleted entry). References count up from 1.
  PTreeNode AddFolder(PTreeNode Parent, std::u16string_view Name, uint32_t Attributes = 0);
  PTreeNode AddFile(PTreeNode Parent, std::u16string_view Name, std::vector<uint8_t> Content,
                    uint32_t Attributes = 0);
  // The entry of a node as a listing returns it.
  TNTFS_FIND_DATA Entry(PTreeNode Node);
  TMemoryFileTree& Tree() { return *fTree; }

  TFileSystem FS() override { return Kind; }
  bool InitVolume() override { return true; }
  void EnableUnerase() override {}
  TSectorStatus SectorStatus(int64_t /*Sector*/) override { return ssUsed; }
  THandle FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData) override;
  THandle FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData,
                      const std::u16string* CurrentPath) override;
  bool FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) override;
  int32_t FindClose(THandle Hdl) override;
  THandle ResetFileEx(const TNTFS_FIND_DATA& F, int32_t Params) override;
  int64_t BlockRead(THandle hFile, void* pBuff, uint32_t BuffSize) override;
  bool CloseFile(THandle& hFile) override;
  int64_t Seek(THandle hFile, int64_t Offset, uint16_t Origin) override;
  bool Eof(THandle hFile) override;
  int64_t GetFileSize(THandle hFile) override;
  TFileSystem_Tree* GetFileTree() override { return fTree.get(); }

  TFileSystem Kind = fsNone;
  // Faults: at most ReadLimit bytes per BlockRead (0: no limit); nothing at or beyond
  // DeliverUpTo bytes of a file (-1: everything is delivered).
  uint32_t ReadLimit = 0;
  int64_t DeliverUpTo = -1;
  // Counters the tests look at.
  int32_t BlockReadCalls = 0;
  int32_t OpenFiles = 0;
  int32_t LastParams = 0;
  int32_t OpenListings = 0;
  int32_t ListingsStarted = 0;
  std::u16string LastListedPath;  // CurrentPath of the last FindFirstEx that had one

 private:
  struct TOpenFile {
    int32_t Content = -1;
    int64_t Position = 0;
  };
  PTreeNode AddEntry(PTreeNode Parent, std::u16string_view Name, uint32_t Attributes, int64_t Size, int32_t Content);
  std::unique_ptr<TMemoryFileTree> fTree;
  std::vector<std::vector<uint8_t>> fContents;
  int64_t fNextReference = 1;
  TOpenFiles<TOpenFile> fOpen;
};
