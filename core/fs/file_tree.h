// The in-memory folder tree a reader builds of its volume and answers listings and path lookups
// from, and the link table that rewrites paths through symbolic links and junctions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/types.h"
#include "core/fs/filesystem.h"
#include "core/fs/handle_table.h"

// Node header. A node is one zero-filled heap block of the tree's GetNodeSize() bytes: this
// header, then the reader's node data (declare a reader's node as a standard-layout struct whose
// first member is a TTreeNode). Children form a singly linked list, newest first.
struct TTreeNode {
  TTreeNode* Next;
  TTreeNode* Child;
  TTreeNode* Parent;
  uint16_t NameIndex;  // UTF-16 length of the name; 0 when not set (or too long to hold)
  char* Name;          // the name in generalised UTF-8 (lone surrogates kept); nullptr for none
};

// The open listing behind a tree's find handle. The running position belongs to the listing,
// so two listings of one tree never disturb each other's numbering.
struct TTreeFindHandle {
  TFindHandleRecord Head;  // first: makes the record a find handle of the owner reader
  PTreeNode NextNode = nullptr;
  int32_t ItemIndex = 0;
};

class TFileSystem_Tree {
 public:
  // ParentObject is the owner reader (nullptr for the link table); its progress callback and
  // file-name code page are copied.
  explicit TFileSystem_Tree(FileSystem* ParentObject);
  // Frees every node through the base FreeNode. A subclass whose node data owns memory calls
  // FreeAllNodes() in its own destructor, where its FreeNode override still runs.
  virtual ~TFileSystem_Tree();
  TFileSystem_Tree(const TFileSystem_Tree&) = delete;
  TFileSystem_Tree& operator=(const TFileSystem_Tree&) = delete;

  // Makes the ".." entry of Node: a folder entry whose node and owner node are Node.
  virtual bool FillDotDotEntry(PTreeNode Node, TNTFS_FIND_DATA& FindData);
  // The whole node size, header included.
  virtual int32_t GetNodeSize() = 0;
  // Frees the node's name and the node and sets the reference to nullptr; a subclass first frees
  // what its node data owns, then calls this.
  virtual void FreeNode(PTreeNode& Node);
  virtual THandle FindFirstNode(PTreeNode Node, TNTFS_FIND_DATA& FindData);
  // A zero-filled node of GetNodeSize() bytes.
  virtual PTreeNode NewRootNode();
  virtual THandle FindFirstInode(PTreeNode Node, TNTFS_FIND_DATA& FindData);
  virtual THandle FindFirstEx(const TNTFS_FIND_DATA& F, TNTFS_FIND_DATA& FindData);
  virtual PTreeNode FileNameToNode(std::u16string_view FileName);
  // The first child of ParentNode whose name equals FileName case-insensitively.
  virtual PTreeNode LookUpFileName(PTreeNode ParentNode, std::u16string_view FileName);
  // Base: name, FileSystem and Storage; a subclass fills its fields first, then calls this.
  virtual bool NodeDataToFindData(PTreeNode N, TNTFS_FIND_DATA& FindData);
  // The node's whole name; false and empty when it has none.
  virtual bool NodeName(PTreeNode N, std::u16string& Name);
  virtual bool UpdateFolderSize(bool IncludeExistingFiles, bool IncludeDeletedFiles);
  virtual std::u16string GetFullPath(PTreeNode N);
  virtual bool GetParentFolder(PTreeNode N, TNTFS_FIND_DATA& FindData, bool& IsMyComp, bool& IsFsRoot);

  // A zero-filled node of GetNodeSize() bytes, not yet linked.
  PTreeNode NewNode();
  // Links Node as the first child of Parent (the root when Parent is nullptr).
  PTreeNode AddNode(PTreeNode Parent, PTreeNode Node);
  void StoreFileName(PTreeNode Node, std::u16string_view Name);
  PTreeNode FileNameToNodeEx(std::u16string_view FileName);
  THandle FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData);
  // False, and FindClose refuses, for a handle that is not an open listing of this tree.
  bool FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData);
  int32_t FindClose(THandle Hdl);
  bool GetFindData(PTreeNode N, TNTFS_FIND_DATA& FindData) { return NodeDataToFindData(N, FindData); }
  std::u16string NodeNameAsString(PTreeNode N);
  // Nodes below SearchInFolder (the root when nullptr) whose names match Mask: a substring in
  // any letter case, or wildcards ("*", "?", several masks separated by ";"). Stops after
  // MaxResults nodes (at least one).
  std::unique_ptr<std::vector<PTreeNode>> Search(PTreeNode SearchInFolder, std::u16string_view Mask,
                                                 uint32_t MaxResults);
  // Frees every node below the root and keeps the root.
  void Clear() { FreeChildren(Root()); }
  // Frees Node's whole subtree below it (iteratively: any depth).
  void FreeChildren(PTreeNode Node);

  PTreeNode Root();  // made on first use through NewRootNode
  FileSystem* ParentObject() const { return fParentObject; }
  // The 64-bit size and the 32-bit attributes at these byte offsets from a node's start;
  // 0 or less when the nodes carry none.
  int64_t NodeSize64(PTreeNode N) const;
  void SetNodeSize64(PTreeNode N, int64_t Size) const;

  int32_t NodeDataSize = 0;
  int32_t FullNodeDataSize = 0;
  // Position of the listing whose entry is being made: raised by one before each entry,
  // -1 once a listing is closed. Mirrors the handle's own count during FindNext.
  int32_t FindNextItemIndex = -1;
  PTreeNode VirtualRoot = nullptr;
  int32_t Count = 0;
  uint32_t FileNameCharset = 0;
  int32_t Node_Data_OffsetToSize64 = 0;
  int32_t Node_Data_OffsetToAttr = 0;

 protected:
  // Frees the whole tree, root included.
  void FreeAllNodes();

 private:
  // NodeDataSize comes from the virtual GetNodeSize, so it is fixed on first use, not in the
  // constructor.
  void FixNodeSizes();
  bool NodeCountsForSize(PTreeNode N, bool IncludeExistingFiles, bool IncludeDeletedFiles) const;
  FileSystem* fParentObject = nullptr;
  PTreeNode fRoot = nullptr;
  TOpenFinds<TTreeFindHandle> fFinds;  // the open listings; those left open go with the tree
};

enum TTreeRecordType : uint8_t { rtEmpty = 0, rtLink = 1 };

// Link-table node: a path folder or a link with its target.
struct TLinkTreeItem {
  TTreeNode Header;
  TTreeRecordType RecType;
  std::u16string* LinkContent;  // owned copy of the target; nullptr for path folders
};

class TLinksTree : public TFileSystem_Tree {
 public:
  // MountPoint: the text a target begins with when it points into this same volume.
  explicit TLinksTree(std::u16string_view MountPoint_);
  ~TLinksTree() override;

  int32_t GetNodeSize() override { return static_cast<int32_t>(sizeof(TLinkTreeItem)); }
  void FreeNode(PTreeNode& Node) override;

  // Records a link; nullptr when either text is empty. A second Add of one path keeps the
  // first target.
  PTreeNode Add(std::u16string_view LinkFrom, std::u16string_view LinkContent);
  // A target made into a path of this volume; a relative target is taken beside the link.
  std::u16string ExpandFileName(std::u16string_view Link, std::u16string_view LinkFrom);
  // Rewrites Path through the first link on it; answers the link's node, or nullptr.
  PTreeNode ConvertLinkToRealPath(std::u16string& Path);
  // Path with every link on it resolved; empty when resolution loops.
  std::u16string GetRealPathWithoutLink(std::u16string_view Path);

  std::u16string MountPoint;
};
