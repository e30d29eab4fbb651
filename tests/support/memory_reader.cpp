/*
 * A file system reader over a volume held in memory. Added entries become tree nodes, file bytes
 * go into fContents, and a node refers to its bytes by index. Listings are passed to the tree,
 * while open files live in a handle table with a position each. Along the way counters record
 * calls and open handles, and two limits shorten what reads deliver.
 */
#include "tests/support/memory_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {
// Holds only for nodes laid out as TMemoryTreeNode, such as those of this tree.
TMemoryTreeNode* AsMemory(PTreeNode N) { return reinterpret_cast<TMemoryTreeNode*>(N); }
}  // namespace

TMemoryFileTree::TMemoryFileTree(FileSystem* Owner) : TFileSystem_Tree(Owner) {
  // The base tree is given the byte offsets of these fields within a node; offsetof keeps them
  // right when the struct changes.
  Node_Data_OffsetToSize64 = static_cast<int32_t>(offsetof(TMemoryTreeNode, Size));
  Node_Data_OffsetToAttr = static_cast<int32_t>(offsetof(TMemoryTreeNode, Attributes));
}

PTreeNode TMemoryFileTree::NewRootNode() {
  PTreeNode root = NewNode();
  StoreFileName(root, u"\\");
  AsMemory(root)->Attributes = FILE_ATTRIBUTE_DIRECTORY;
  AsMemory(root)->ParentReference = -1;
  // -1 means no bytes, so ResetFileEx refuses to open the root, as it does folders.
  AsMemory(root)->ContentIndex = -1;
  return root;
}

bool TMemoryFileTree::NodeDataToFindData(PTreeNode N, TNTFS_FIND_DATA& FindData) {
  // Cleared first so that nothing of an entry the caller held before shows through.
  FindData = TNTFS_FIND_DATA{};
  const TMemoryTreeNode* m = AsMemory(N);
  FindData.dwFileAttributes = m->Attributes;
  FindData.FileSize = m->Size;
  FindData.MFT_Reference = m->Reference;
  FindData.MFT_Parent_Reference = m->ParentReference;
  FindData.ftCreationTime = m->CreationTime;
  FindData.ftLastWriteTime = m->LastWriteTime;
  // Nodes keep no access time, so the write time stands in.
  FindData.ftLastAccessTime = m->LastWriteTime;
  FindData.Node_Index = static_cast<uint32_t>(m->Reference);
  FindData.Pointer_to_node = N;
  FindData.Pointer_to_Node_Owner = N->Parent;
  return TFileSystem_Tree::NodeDataToFindData(N, FindData);
}

TMemoryReader::TMemoryReader(TStorage* DiskStorage, uint32_t ClusterSize)
    : FileSystem(DiskStorage), fTree(std::make_unique<TMemoryFileTree>(this)) {
  fClusterSize = ClusterSize;
  // Root_Inode is filled from the tree's root, so it carries the node pointer like any other
  // entry.
  fTree->NodeDataToFindData(fTree->Root(), Root_Inode);
}

TMemoryReader::~TMemoryReader() = default;

PTreeNode TMemoryReader::AddEntry(PTreeNode Parent, std::u16string_view Name, uint32_t Attributes, int64_t Size,
                                  int32_t Content) {
  // A null parent means the root.
  if (Parent == nullptr) Parent = fTree->Root();
  PTreeNode node = fTree->NewNode();
  TMemoryTreeNode* m = AsMemory(node);
  m->Attributes = Attributes;
  m->Size = Size;
  m->Reference = fNextReference++;
  m->ParentReference = AsMemory(Parent)->Reference;
  // The time's low half is the reference number, which makes times predictable and different
  // between entries: reference 7 gives 7 units of 100 ns after the FILETIME epoch.
  m->CreationTime = FILETIME{static_cast<uint32_t>(m->Reference), 0};
  m->LastWriteTime = m->CreationTime;
  m->ContentIndex = Content;
  fTree->StoreFileName(node, Name);
  return fTree->AddNode(Parent, node);
}

PTreeNode TMemoryReader::AddFolder(PTreeNode Parent, std::u16string_view Name, uint32_t Attributes) {
  return AddEntry(Parent, Name, Attributes | FILE_ATTRIBUTE_DIRECTORY, 0, -1);
}

PTreeNode TMemoryReader::AddFile(PTreeNode Parent, std::u16string_view Name, std::vector<uint8_t> Content,
                                 uint32_t Attributes) {
  // The size is taken before the move, which empties Content.
  const auto size = static_cast<int64_t>(Content.size());
  fContents.push_back(std::move(Content));
  // The index is that of the element just pushed: the first file makes the size 1 and gets index
  // 0.
  return AddEntry(Parent, Name, Attributes | FILE_ATTRIBUTE_ARCHIVE, size, static_cast<int32_t>(fContents.size() - 1));
}

TNTFS_FIND_DATA TMemoryReader::Entry(PTreeNode Node) {
  TNTFS_FIND_DATA entry;
  fTree->NodeDataToFindData(Node, entry);
  return entry;
}

THandle TMemoryReader::FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData) {
  ++ListingsStarted;
  THandle h = fTree->FindFirst(Path, FindData);
  // ListingsStarted counts attempts, OpenListings only those that gave a handle; FindClose takes
  // one off again, so a balance above zero shows a listing left open.
  if (!IsNoHandle(h)) ++OpenListings;
  return h;
}

THandle TMemoryReader::FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData,
                                   const std::u16string* CurrentPath) {
  ++ListingsStarted;
  // Without a path the last one recorded stays.
  if (CurrentPath != nullptr) LastListedPath = *CurrentPath;
  THandle h = fTree->FindFirstEx(Inode, FindData);
  if (!IsNoHandle(h)) ++OpenListings;
  return h;
}

bool TMemoryReader::FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) { return fTree->FindNext(Hdl, FindData); }

int32_t TMemoryReader::FindClose(THandle Hdl) {
  if (!IsNoHandle(Hdl)) --OpenListings;
  return fTree->FindClose(Hdl);
}

THandle TMemoryReader::ResetFileEx(const TNTFS_FIND_DATA& F, int32_t Params) {
  LastParams = Params;
  // An entry of another reader is refused, because its node pointer leads into a different tree;
  // an entry with no reader set is let through.
  if (F.FileSystem != nullptr && F.FileSystem != this) return 0;
  auto* node = static_cast<TMemoryTreeNode*>(F.Pointer_to_node);
  if (node == nullptr || node->ContentIndex < 0) return 0;
  auto file = std::make_unique<TOpenFile>();
  file->Content = node->ContentIndex;
  ++OpenFiles;
  return fOpen.Add(std::move(file));
}

int64_t TMemoryReader::BlockRead(THandle hFile, void* pBuff, uint32_t BuffSize) {
  TOpenFile* file = fOpen.Find(hFile);
  if (file == nullptr || pBuff == nullptr) return 0;
  ++BlockReadCalls;
  const std::vector<uint8_t>& bytes = fContents[static_cast<size_t>(file->Content)];
  int64_t end = static_cast<int64_t>(bytes.size());
  // DeliverUpTo cuts the file's end for reads, ReadLimit the size of one read. With 10 bytes,
  // DeliverUpTo 6, ReadLimit 4 and a large buffer, the calls return 4, 2 and 0, though GetFileSize
  // still says 10.
  if (DeliverUpTo >= 0) end = std::min(end, DeliverUpTo);
  int64_t n = std::min<int64_t>(BuffSize, end - file->Position);
  if (ReadLimit != 0) n = std::min<int64_t>(n, ReadLimit);
  // A position at or past the end makes n zero or negative, and must not reach memcpy.
  if (n <= 0) return 0;
  std::memcpy(pBuff, bytes.data() + file->Position, static_cast<size_t>(n));
  file->Position += n;
  return n;
}

bool TMemoryReader::CloseFile(THandle& hFile) {
  // The count drops only for a handle the table knew, so a failed close does not upset it.
  if (!fOpen.Close(hFile)) return false;
  --OpenFiles;
  return true;
}

int64_t TMemoryReader::Seek(THandle hFile, int64_t Offset, uint16_t Origin) {
  TOpenFile* file = fOpen.Find(hFile);
  if (file == nullptr) return -1;
  const auto size = static_cast<int64_t>(fContents[static_cast<size_t>(file->Content)].size());
  const int64_t pos = SeekTarget(file->Position, size, Offset, Origin);
  // A refused seek leaves the position as it was.
  if (pos < 0) return -1;
  file->Position = pos;
  return file->Position;
}

bool TMemoryReader::Eof(THandle hFile) {
  const TOpenFile* file = fOpen.Find(hFile);
  // Measured against the full content, not DeliverUpTo, so a shortened file can read 0 bytes while
  // Eof is still false. An unknown handle counts as at the end.
  return file == nullptr || file->Position >= static_cast<int64_t>(fContents[static_cast<size_t>(file->Content)].size());
}

int64_t TMemoryReader::GetFileSize(THandle hFile) {
  const TOpenFile* file = fOpen.Find(hFile);
  return file == nullptr ? -1 : static_cast<int64_t>(fContents[static_cast<size_t>(file->Content)].size());
}
