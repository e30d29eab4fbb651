// The tree of files the signature search carved: a root whose only child is "Recovered files",
// one group per extension below it and the found files below their groups, newest first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/fs/file_tree.h"

// What is kept for each found file.
struct TVFS_File_Stored_data {
  int64_t FirstSector = 0;  // volume sector where the file starts
  int64_t Size = 0;         // its length in bytes, as detection decided
  // Custom data the file-found hook attached; owned with the node.
  std::shared_ptr<void> Data;
};

struct TVFS_Group {
  std::u16string Ext;  // as the type reported it (lower case)
  PTreeNode Node = nullptr;
  std::u16string Caption;
  int64_t Files = 0;
};

// Node of the tree. Ref: a found file's first sector, a group's identifier; Ordinal: a found
// file's 1-based place in the order its group received it.
struct TVFSNode {
  TTreeNode Header;
  int64_t Ref;
  int64_t Size;
  int64_t Ordinal;
  TVFS_Group* Group;               // the group a group node stands for; nullptr otherwise
  std::shared_ptr<void>* UserData;  // owned; nullptr when none
};

class TVFS_Tree : public TFileSystem_Tree {
 public:
  explicit TVFS_Tree(FileSystem* ParentObject);
  ~TVFS_Tree() override;

  int32_t GetNodeSize() override { return static_cast<int32_t>(sizeof(TVFSNode)); }
  void FreeNode(PTreeNode& Node) override;
  PTreeNode NewRootNode() override;
  bool NodeDataToFindData(PTreeNode N, TNTFS_FIND_DATA& FindData) override;
  bool NodeName(PTreeNode N, std::u16string& Name) override;

  // Files a found file into the group of Ext (made on first use, listed first).
  bool Add(const std::u16string& Ext, TVFS_File_Stored_data VfsFile);

  // The found file or group a node stands for; nullptr for nodes of no such kind.
  static TVFSNode* AsVfsNode(PTreeNode N) { return reinterpret_cast<TVFSNode*>(N); }
  PTreeNode RecoveredFilesFolder() { Root(); return fRecoveredFilesFolder; }
  int64_t FoundFiles() const { return fFoundFiles; }

  std::vector<std::unique_ptr<TVFS_Group>> Groups;
  bool InitDone = false;  // a scan has been started

 private:
  PTreeNode fRecoveredFilesFolder = nullptr;
  int64_t fFoundFiles = 0;
};

// "Recovered files", as listed below a volume's root.
extern const char16_t kRecoveredFilesName[];
