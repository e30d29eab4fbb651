// The NTFS folder tree: its nodes, the whole-MFT pass that builds it with deleted records, and
// the parse of one record into a name, times, size and parents that the pass and the $MFT
// search share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/types.h"
#include "core/fs/file_tree.h"
#include "core/fs/ntfs/ntfs_attributes.h"

class TNTFS;

struct TNtfs_Tree {
  TTreeNode Header;
  uint32_t dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  int64_t FileSize;
  char* SymLink;  // owned UTF-8 link target; nullptr for none
  uint32_t MFT_Reference;
  uint32_t MFT_Parent_Reference;
  uint16_t dwRecAttributes;
  int64_t FirstFileSector;
  void* UserData;  // the caller's; never freed here
};

// The fixed part of a $FILE_NAME value as the tree uses it.
struct TNtfsFileName {
  uint64_t Parent_Dir = 0;
  FILETIME C_Time, A_Time, M_Time, R_Time;
  int64_t Alloc_File_size = 0;
  int64_t Real_File_Size = 0;
  uint32_t Flags = 0;
  uint8_t Filename_len = 0;
  uint8_t Filename_namespace = 0;
  // Parent, creation time, read time, real size, name length and namespace all zero.
  bool Empty() const;
};

// Where a record's size came from.
enum TSizeSource : uint8_t { SizeError, sizeByLcnRunList, sizeByLcnHeader, sizeByFileName, sizeByLcnResidenData, SizeFolder };

constexpr int kMaxHardLinkParents = 16;
constexpr uint32_t kNtfsFolderFlag = 0x10000000;  // $FILE_NAME and index-key flag of a folder
constexpr uint32_t kNtfsReparseFlag = 0x400;
constexpr int64_t kNtfsRootRecord = 5;

// In and out of one record parse.
struct TParsedFileRecord {
  int64_t inInode = 0;
  int64_t inSector = 0;
  uint16_t outRecAttr = 0;
  TNtfsFileName outPFN;
  int64_t outFirstFileSector = -1;
  int64_t outFirstFileCluster = -1;
  TSizeSource outSizeSource = SizeError;
  uint32_t HardLinkedFromFolder[kMaxHardLinkParents] = {};
  uint32_t HardLinksCount = 0;
  std::u16string SymLink;
};

// The target of reparse data (junctions and symbolic links): a path from the volume's root, or
// empty when the data names no absolute target on a drive.
std::u16string GetSymbolicLinkBuff(const uint8_t* Data, uint64_t Size);
// Decodes the $FILE_NAME fixed part at Value (at least 66 bytes).
TNtfsFileName LoadFileName(const uint8_t* Value);
// Windows attribute bits of a key's or name's Flags as the tree keeps them: the bits the system
// gives its own meanings cleared, the folder bit mapped, a reparse point marked as a link.
uint32_t CleanNtfsAttributes(uint32_t Flags);
// A name from the volume as a node name: a "\" (legal in POSIX names) would split paths.
std::u16string NtfsNodeName(std::u16string_view Name);

class TNtfsFileTree : public TFileSystem_Tree {
 public:
  explicit TNtfsFileTree(TNTFS* Owner);
  ~TNtfsFileTree() override;

  int32_t GetNodeSize() override { return int32_t(sizeof(TNtfs_Tree)); }
  void FreeNode(PTreeNode& Node) override;
  // "\": a folder of record 5; sets the size and attribute offsets for folder sizes.
  PTreeNode NewRootNode() override;
  bool NodeDataToFindData(PTreeNode N, TNTFS_FIND_DATA& FindData) override;
  // "Unknown files" answers the lost-files folder.
  PTreeNode FileNameToNode(std::u16string_view FileName) override;
  // "\" and the names up to the root; ends on any tree, however damaged.
  std::u16string GetFullPath(PTreeNode N) override;

  // A node from a find record, linked as the first child of Parent.
  PTreeNode AddFileToFolder(PTreeNode Parent, const TNTFS_FIND_DATA& FD);
  // Reads every record of $MFT in order and builds the tree (deleted records included).
  void Init(int32_t MaxProgressBarValue);
  // Records every node that is a link with a target in Links.
  void BuildLinksTable(TLinksTree& Links);
  void SetSymLink(PTreeNode N, std::u16string_view Target);
  // The node's link target; empty when it has none.
  static std::u16string SymLinkOf(PTreeNode N);
  // Every encrypted file (0x4000, not a folder) added to List; the count.
  int32_t BuildListOfEncryptedFiles(TDirListEx& List);

  // One record of $MFT (fixed up) numbered I into nodes appended to List.
  void AddMftRecord(const uint8_t* Record, uint32_t Size, int64_t I, std::vector<PTreeNode>& List);
  // Links the nodes of List into the tree by their parent records.
  void BuildFileStucture(std::vector<PTreeNode>& List);

  int32_t fMax = 0;
  int32_t fMaxProgressBarValue = 100;
  PTreeNode fLost = nullptr;
  int64_t TotalEncryptedFilesOnTheVolume = 0;
  int64_t TotalSystemFilesOnTheVolume = 0;

 private:
  PTreeNode NewItemFromMFTRecord(int64_t I, const std::u16string& Name, const TParsedFileRecord& P);
  PTreeNode NewLostFolder();
  TNTFS* fNtfs;
};

TNtfs_Tree* AsNtfsNode(PTreeNode N);
