#include "core/engine/vfs_tree.h"

#include <cstddef>
#include <cstdio>

#include "core/base/shellinfo.h"
#include "core/platform/codepage.h"

const char16_t kRecoveredFilesName[] = u"Recovered files";

namespace {

constexpr int64_t kRecoveredFilesRef = -2;

std::u16string Trimmed(const std::u16string& S) {
  const size_t a = S.find_first_not_of(u' ');
  if (a == std::u16string::npos) return {};
  const size_t b = S.find_last_not_of(u' ');
  return S.substr(a, b - a + 1);
}

}  // namespace

TVFS_Tree::TVFS_Tree(FileSystem* ParentObject) : TFileSystem_Tree(ParentObject) {
  Node_Data_OffsetToSize64 = static_cast<int32_t>(offsetof(TVFSNode, Size));
  Root();
}

TVFS_Tree::~TVFS_Tree() { FreeAllNodes(); }

void TVFS_Tree::FreeNode(PTreeNode& Node) {
  if (Node == nullptr) return;
  TVFSNode* n = AsVfsNode(Node);
  delete n->UserData;
  n->UserData = nullptr;
  TFileSystem_Tree::FreeNode(Node);
}

PTreeNode TVFS_Tree::NewRootNode() {
  PTreeNode root = NewNode();
  // Linked by hand: the root does not exist for AddNode yet.
  PTreeNode folder = NewNode();
  folder->Parent = root;
  root->Child = folder;
  AsVfsNode(folder)->Ref = kRecoveredFilesRef;
  fRecoveredFilesFolder = folder;
  InitDone = false;
  return root;
}

bool TVFS_Tree::Add(const std::u16string& Ext, TVFS_File_Stored_data VfsFile) {
  TVFS_Group* group = nullptr;
  for (const auto& g : Groups)
    if (g->Ext == Ext) {
      group = g.get();
      break;
    }
  if (group == nullptr) {
    auto g = std::make_unique<TVFS_Group>();
    g->Ext = Ext;
    const std::u16string type = GetShellTypeName(u"file." + Ext);
    g->Caption = Trimmed(type + u" (" + Ext + u")");
    PTreeNode node = NewNode();
    AsVfsNode(node)->Group = g.get();
    AsVfsNode(node)->Ref = static_cast<int64_t>(Groups.size()) + 1;
    g->Node = AddNode(RecoveredFilesFolder(), node);
    group = g.get();
    Groups.push_back(std::move(g));
  }
  PTreeNode node = NewNode();
  TVFSNode* n = AsVfsNode(node);
  n->Ref = VfsFile.FirstSector;
  n->Size = VfsFile.Size;
  n->Ordinal = ++group->Files;
  if (VfsFile.Data) n->UserData = new std::shared_ptr<void>(std::move(VfsFile.Data));
  AddNode(group->Node, node);
  ++fFoundFiles;
  return true;
}

bool TVFS_Tree::NodeName(PTreeNode N, std::u16string& Name) {
  Name.clear();
  if (N == nullptr) return false;
  if (N->Parent == nullptr) {
    Name = u"File";
    return true;
  }
  if (N == fRecoveredFilesFolder) {
    Name = kRecoveredFilesName;
    return true;
  }
  const TVFSNode* n = AsVfsNode(N);
  if (n->Group != nullptr) {
    Name = n->Group->Caption;
    return true;
  }
  if (const TVFS_Group* g = AsVfsNode(N->Parent)->Group) {
    // The newest file is listed first, so its place in the listing counts from the end of the
    // group's arrival order; a lookup by path gives the same name.
    const int64_t position = g->Files - n->Ordinal + 1;
    char text[64];
    std::snprintf(text, sizeof text, "%8.8lld.", static_cast<long long>(position));
    Name = Utf8ToWide(text) + g->Ext;
    return true;
  }
  return TFileSystem_Tree::NodeName(N, Name);
}

bool TVFS_Tree::NodeDataToFindData(PTreeNode N, TNTFS_FIND_DATA& FindData) {
  FindData = TNTFS_FIND_DATA{};
  if (N == nullptr) return false;
  const TVFSNode* n = AsVfsNode(N);
  FindData.dwFileAttributes = faPowerSearch | faDeleted;
  if (N == fRecoveredFilesFolder || n->Group != nullptr) FindData.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
  FindData.Pointer_to_node = N;
  FindData.Pointer_to_Node_Owner = N->Parent;
  FindData.MFT_Reference = n->Ref;
  FindData.MFT_Parent_Reference = -1;
  FindData.FileSize = n->Size;
  return TFileSystem_Tree::NodeDataToFindData(N, FindData);
}
