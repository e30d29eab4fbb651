// The merged tree of a whole CD/DVD: every track's listings (ISO 9660 and UDF) joined into one
// folder tree. An entry of an earlier track counts as deleted until the last track that holds a
// file system lists it too, so files a later session dropped show as deleted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/types.h"
#include "core/fs/filesystem.h"
#include "core/fs/handle_table.h"

class TCDDrive;
class TCDFileSystem;
class Tcdfs;

// One node of the merged tree. Links are indices into the tree's node table (-1: none); the
// children of a node form a list, newest first.
struct TCDTree {
  uint32_t dwFileAttributes = 0;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  int64_t FileSize = 0;
  std::u16string FileName;
  int64_t MFT_Reference = 0, MFT_Parent_Reference = 0;  // the track reader's references
  uint32_t Node_index = 0;                               // the entry's place on the disc
  TCDFileSystem* Pointer_to_Node_Owner = nullptr;        // the track reader that listed it
  int32_t TrackNumber = -1;                              // the track that made the node; -1 the root
  int32_t next = -1, child = -1, parent = -1;
};

class TCDFileTree {
 public:
  static constexpr int32_t kRoot = 0;

  TCDFileTree();
  ~TCDFileTree();
  TCDFileTree(const TCDFileTree&) = delete;
  TCDFileTree& operator=(const TCDFileTree&) = delete;

  // Imports every track of the drive through ParentCDFS. False when the table of contents
  // cannot be read (the tree has its root only).
  bool Init(TCDDrive* CDDRIVE, Tcdfs* ParentCDFS, TExternalProgress ProgressProc);
  // Lists the folder dir of track TrackID (DirEx: its entry, or references -1 for a path) into
  // the node pdir.
  void Scan(const std::u16string& dir, int32_t pdir, const TNTFS_FIND_DATA& DirEx, int32_t TrackID);
  void SearchAdd(const std::u16string& Dir, int32_t pdir, const TNTFS_FIND_DATA& Fd, int32_t TrackID);
  // The node of the entry under Parent (-1: a node with no parent), an existing one when the
  // merge rule matches; -1 on failure.
  int32_t AddFileToTree(int32_t Parent, const TNTFS_FIND_DATA& FileData, int32_t TrackIndex);
  int32_t FindExistingNode(int32_t ParentNode, const TNTFS_FIND_DATA& Fd, int32_t TrackID);

  // Listings of the tree. Handles begin with a record naming the owner Tcdfs.
  THandle TreeFindFirst(int32_t Folder, TNTFS_FIND_DATA& FindData);
  THandle TreeFindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData);
  bool TreeFindNext(THandle Hdl, TNTFS_FIND_DATA& FindData);
  int32_t TreeFindClose(THandle Hdl);
  bool HoldsListing(THandle Hdl) const { return fFinds.Find(Hdl) != nullptr; }

  // The child of ParentNode named FileName (case-insensitive; ".." the parent), or -1.
  int32_t LookUpFileName(int32_t ParentNode, std::u16string_view FileName);
  // The node of a path from the root ("\" the root), or -1.
  int32_t FileNameToNode(std::u16string_view FileName);

  // The node at Index, nullptr for an index that is not one.
  const TCDTree* Node(int64_t Index) const;
  int32_t NodeCount() const { return int32_t(fNodes.size()); }
  // The tree entry of a node as listings give it.
  void NodeToFindData(int32_t Index, TNTFS_FIND_DATA& FindData) const;
  // The highest track whose file system mounted: the one whose listing says what is live.
  int32_t LastFileSystemTrack() const { return fLastFsTrack; }
  // The import sets it from the tracks that mount; a caller merging listings itself sets it first.
  void SetLastFileSystemTrack(int32_t Track) { fLastFsTrack = Track; }

  int32_t fRoot = -1;
  int32_t fLost = -1;  // never filled
  TCDDrive* fCDDrive = nullptr;
  Tcdfs* fcdfs = nullptr;
  Tcdfs* fParentCDFS = nullptr;
  TExternalProgress fProgress;
  double fProgressStep = 1, fCurrentProgress = 0;
  int32_t fTotalFolders = 1, fCurrentFoldersCount = 0;
  bool AbortFlag = false;

 private:
  struct TFind {
    TFindHandleRecord Head;
    int32_t Folder = -1;
    int32_t Next = -1;
  };
  struct TChildKey {
    int32_t Parent;
    std::u16string Name;
    bool operator==(const TChildKey&) const = default;
  };
  struct TChildKeyHash {
    size_t operator()(const TChildKey& K) const {
      return std::hash<std::u16string>()(K.Name) * 31 + std::hash<int32_t>()(K.Parent);
    }
  };
  bool Progress(int32_t Percent, const char16_t* Text);
  // The folder (its reader and reference) is already on the path being walked.
  bool OnPath(const TNTFS_FIND_DATA& Fd) const;

  std::vector<TCDTree> fNodes;
  // The children of each folder by exact name, oldest first, for the merge.
  std::unordered_map<TChildKey, std::vector<int32_t>, TChildKeyHash> fChildren;
  std::vector<std::pair<void*, int64_t>> fPath;  // folders being walked: reader, reference
  int32_t fLastFsTrack = -1;
  TOpenFinds<TFind> fFinds;
};
