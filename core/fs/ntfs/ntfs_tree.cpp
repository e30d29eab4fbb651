// The NTFS tree: its nodes, and the one sequential pass over $MFT that makes a node of every
// record with a name or data, deleted ones included, and links them by their parent records.
#include "core/fs/ntfs/ntfs_tree.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/base/fast_index.h"
#include "core/base/format.h"
#include "core/base/lng.h"
#include "core/base/log.h"
#include "core/fs/dir_list.h"
#include "core/fs/ntfs/ntfs_reader.h"
#include "core/fs/ntfs/ntfs_record.h"
#include "core/platform/codepage.h"
#include "core/platform/tick_count.h"

namespace {

// $MFT is read in pieces of this size.
constexpr uint32_t kMftPiece = 0x80000;
constexpr uint64_t kProgressEveryMs = 300;
// No real path is deeper; a walk up that goes further is on a damaged tree.
constexpr int kMaxDepth = 4096;
constexpr uint32_t kLostReference = 0xFFFFFFFF;

}  // namespace

TNtfs_Tree* AsNtfsNode(PTreeNode N) { return reinterpret_cast<TNtfs_Tree*>(N); }

TNtfsFileTree::TNtfsFileTree(TNTFS* Owner) : TFileSystem_Tree(Owner), fNtfs(Owner) {}

TNtfsFileTree::~TNtfsFileTree() { FreeAllNodes(); }

void TNtfsFileTree::FreeNode(PTreeNode& Node) {
  if (Node == nullptr) return;
  std::free(AsNtfsNode(Node)->SymLink);
  AsNtfsNode(Node)->SymLink = nullptr;
  TFileSystem_Tree::FreeNode(Node);
}

PTreeNode TNtfsFileTree::NewRootNode() {
  PTreeNode root = NewNode();
  StoreFileName(root, u"\\");
  AsNtfsNode(root)->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  AsNtfsNode(root)->MFT_Reference = uint32_t(kNtfsRootRecord);
  AsNtfsNode(root)->MFT_Parent_Reference = uint32_t(kNtfsRootRecord);
  AsNtfsNode(root)->FirstFileSector = -1;
  Node_Data_OffsetToSize64 = int32_t(offsetof(TNtfs_Tree, FileSize));
  Node_Data_OffsetToAttr = int32_t(offsetof(TNtfs_Tree, dwFileAttributes));
  return root;
}

bool TNtfsFileTree::NodeDataToFindData(PTreeNode N, TNTFS_FIND_DATA& FindData) {
  FindData = TNTFS_FIND_DATA{};
  if (N == nullptr) return false;
  const TNtfs_Tree* n = AsNtfsNode(N);
  FindData.dwFileAttributes = n->dwFileAttributes;
  FindData.ftCreationTime = n->ftCreationTime;
  FindData.ftLastAccessTime = n->ftLastAccessTime;
  FindData.ftLastWriteTime = n->ftLastWriteTime;
  FindData.FileSize = n->FileSize;
  FindData.Pointer_to_node = N;
  FindData.Pointer_to_Node_Owner = N->Parent;
  FindData.MFT_Reference = int64_t(int32_t(n->MFT_Reference));
  FindData.MFT_Parent_Reference = int64_t(int32_t(n->MFT_Parent_Reference));
  FindData.Damage = 0;
  return TFileSystem_Tree::NodeDataToFindData(N, FindData);
}

PTreeNode TNtfsFileTree::FileNameToNode(std::u16string_view FileName) {
  if (fLost != nullptr && (FileName == u"Unknown files" || FileName == u"\\Unknown files")) return fLost;
  return TFileSystem_Tree::FileNameToNode(FileName);
}

std::u16string TNtfsFileTree::GetFullPath(PTreeNode N) {
  std::vector<std::u16string> names;
  std::u16string name;
  int depth = 0;
  for (PTreeNode n = N; n != nullptr && n != VirtualRoot && n->Parent != nullptr && depth < kMaxDepth;
       n = n->Parent, ++depth) {
    NodeName(n, name);
    if (name.size() > size_t(kMaxPath)) name.resize(size_t(kMaxPath));
    names.push_back(name);
  }
  std::u16string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += FormatStr(u"\\%s%s", {*it, std::u16string()});
  return path;
}

void TNtfsFileTree::SetSymLink(PTreeNode N, std::u16string_view Target) {
  if (N == nullptr) return;
  TNtfs_Tree* n = AsNtfsNode(N);
  std::free(n->SymLink);
  n->SymLink = nullptr;
  if (Target.empty()) return;
  const std::string utf8 = WideToUtf8(Target);
  auto* copy = static_cast<char*>(std::malloc(utf8.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, utf8.c_str(), utf8.size() + 1);
  n->SymLink = copy;
}

std::u16string TNtfsFileTree::SymLinkOf(PTreeNode N) {
  if (N == nullptr || AsNtfsNode(N)->SymLink == nullptr) return {};
  return Utf8ToWide(AsNtfsNode(N)->SymLink);
}

PTreeNode TNtfsFileTree::AddFileToFolder(PTreeNode Parent, const TNTFS_FIND_DATA& FD) {
  PTreeNode node = NewNode();
  TNtfs_Tree* n = AsNtfsNode(node);
  n->dwFileAttributes = FD.dwFileAttributes;
  n->ftCreationTime = FD.ftCreationTime;
  n->ftLastAccessTime = FD.ftLastAccessTime;
  n->ftLastWriteTime = FD.ftLastWriteTime;
  n->FileSize = FD.FileSize;
  n->MFT_Reference = uint32_t(FD.MFT_Reference);
  n->MFT_Parent_Reference = uint32_t(FD.MFT_Parent_Reference);
  n->FirstFileSector = -1;
  try {
    StoreFileName(node, NtfsNodeName(FindDataName(FD)));
  } catch (...) {
    FreeNode(node);
    throw;
  }
  return AddNode(Parent, node);
}

PTreeNode TNtfsFileTree::NewItemFromMFTRecord(int64_t I, const std::u16string& Name, const TParsedFileRecord& P) {
  if (P.outFirstFileCluster == -1 && P.outPFN.Empty() && Name == FormatStr(u"Unknow file $%x", {I})) return nullptr;
  PTreeNode node = NewNode();
  TNtfs_Tree* n = AsNtfsNode(node);
  try {
    StoreFileName(node, NtfsNodeName(Name));
    SetSymLink(node, P.SymLink);
  } catch (...) {
    FreeNode(node);
    throw;
  }
  uint32_t attr = P.outPFN.Flags;
  if (attr & kNtfsFolderFlag) attr = (attr & ~kNtfsFolderFlag) | FILE_ATTRIBUTE_DIRECTORY;
  if ((P.outRecAttr & kRecordInUse) == 0) attr |= faDeleted;
  n->dwFileAttributes = attr;
  n->dwRecAttributes = P.outRecAttr;
  n->ftCreationTime = P.outPFN.C_Time;
  n->ftLastAccessTime = P.outPFN.R_Time;
  n->ftLastWriteTime = P.outPFN.A_Time;
  n->FileSize = P.outPFN.Real_File_Size;
  n->MFT_Reference = uint32_t(I);
  n->MFT_Parent_Reference = uint32_t(P.outPFN.Parent_Dir);
  n->FirstFileSector = P.outFirstFileSector;
  return node;
}

void TNtfsFileTree::AddMftRecord(const uint8_t* Record, uint32_t Size, int64_t I, std::vector<PTreeNode>& List) {
  const TMftRecordHeader head = ReadMftRecordHeader(Record, Size);
  if (head.Magic != kFileRecordMagic) return;
  // The reserved records 16 to 23 stand empty on every volume.
  if (I >= 16 && I <= 23 && head.Flags == 0 && head.HardLinks == 0 && head.BytesInUse <= 64) return;
  TNtfs_File_Streams table(fNtfs);
  if (!table.ParseMftRecord(Record, Size, 0, I)) return;
  // An extension record's names belong to its base record, which lists them through its
  // attribute list; listed on their own they would show the file again under a wrong number.
  if (head.BaseRecord != 0 && table.ADSByType(kAttrFileName) >= 0 && !table.Stream(table.ADSByType(kAttrFileName)).FromAttrList)
    return;
  TParsedFileRecord p;
  p.inInode = I;
  p.inSector = 0;
  std::u16string name;
  if (!fNtfs->GetFileNameBuf(table, name, p)) return;
  if ((p.outPFN.Flags & 0x4000) && !(p.outPFN.Flags & kNtfsFolderFlag)) ++TotalEncryptedFilesOnTheVolume;
  if (p.outPFN.Flags & FILE_ATTRIBUTE_SYSTEM) ++TotalSystemFilesOnTheVolume;
  if (p.HardLinksCount == 0) {
    if (PTreeNode n = NewItemFromMFTRecord(I, name, p)) List.push_back(n);
    return;
  }
  // A hard-linked file is listed under every folder that names it, with one chosen name.
  for (uint32_t k = 0; k < p.HardLinksCount; ++k) {
    p.outPFN.Parent_Dir = p.HardLinkedFromFolder[k];
    if (PTreeNode n = NewItemFromMFTRecord(I, name, p)) List.push_back(n);
  }
}

PTreeNode TNtfsFileTree::NewLostFolder() {
  if (fLost != nullptr) return fLost;
  PTreeNode node = NewNode();
  StoreFileName(node, u"Unknown files");
  AsNtfsNode(node)->dwFileAttributes = faDeleted | FILE_ATTRIBUTE_DIRECTORY;
  AsNtfsNode(node)->MFT_Reference = kLostReference;
  AsNtfsNode(node)->MFT_Parent_Reference = uint32_t(kNtfsRootRecord);
  AsNtfsNode(node)->FirstFileSector = -1;
  fLost = AddNode(Root(), node);
  return fLost;
}

void TNtfsFileTree::BuildFileStucture(std::vector<PTreeNode>& List) {
  PTreeNode root = Root();
  TFastIndex folders;
  // The root answers for record 5: its children link straight to it.
  folders.Add(uint32_t(kNtfsRootRecord), root);
  // Files are indexed too, so a record whose parent now holds a file is told apart from one
  // whose parent was never seen; folders go in last and so are found first.
  for (PTreeNode n : List) {
    n->Next = n->Child = n->Parent = nullptr;
    if (!(AsNtfsNode(n)->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) folders.Add(AsNtfsNode(n)->MFT_Reference, n);
  }
  for (PTreeNode n : List)
    if ((AsNtfsNode(n)->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && AsNtfsNode(n)->MFT_Reference != kNtfsRootRecord)
      folders.Add(AsNtfsNode(n)->MFT_Reference, n);
  std::vector<PTreeNode> missing;
  for (PTreeNode n : List) {
    TNtfs_Tree* d = AsNtfsNode(n);
    if (d->MFT_Reference == kNtfsRootRecord) continue;
    auto* parent = static_cast<PTreeNode>(folders.Get(d->MFT_Parent_Reference));
    if (parent == nullptr) {
      // A parent record never seen stands in as a folder of its number.
      parent = NewNode();
      missing.push_back(parent);
      StoreFileName(parent, FormatStr(u"Folder_%d", {int64_t(d->MFT_Parent_Reference)}));
      AsNtfsNode(parent)->dwFileAttributes = faDeleted | FILE_ATTRIBUTE_DIRECTORY;
      AsNtfsNode(parent)->MFT_Reference = d->MFT_Parent_Reference;
      AsNtfsNode(parent)->FirstFileSector = -1;
      folders.Add(d->MFT_Parent_Reference, parent);
    }
    if ((AsNtfsNode(parent)->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    // A record that names itself or a folder below it as its parent (damage, reused records)
    // would close a loop: it goes to the lost files instead.
    bool loop = false;
    int depth = 0;
    for (PTreeNode up = parent; up != nullptr; up = up->Parent)
      if (up == n || ++depth > kMaxDepth) {
        loop = true;
        break;
      }
    if (!loop) AddNode(parent, n);
  }
  auto place = [&](PTreeNode n) {
    if (n->Parent != nullptr) return;
    if (AsNtfsNode(n)->MFT_Reference == kNtfsRootRecord && n != root) {
      // Record 5 itself: the tree's root stands for it and takes its times.
      TNtfs_Tree* r = AsNtfsNode(root);
      r->ftCreationTime = AsNtfsNode(n)->ftCreationTime;
      r->ftLastAccessTime = AsNtfsNode(n)->ftLastAccessTime;
      r->ftLastWriteTime = AsNtfsNode(n)->ftLastWriteTime;
      r->dwRecAttributes = AsNtfsNode(n)->dwRecAttributes;
      FreeChildren(n);
      FreeNode(n);
      return;
    }
    AddNode(NewLostFolder(), n);
  };
  for (PTreeNode n : List) place(n);
  for (PTreeNode n : missing) place(n);
  List.clear();
}

void TNtfsFileTree::Init(int32_t MaxProgressBarValue) {
  fMaxProgressBarValue = MaxProgressBarValue;
  TotalEncryptedFilesOnTheVolume = TotalSystemFilesOnTheVolume = 0;
  const uint64_t started = GetTickCount64();
  uint64_t lastReport = started;
  std::vector<PTreeNode> list;
  std::vector<uint8_t> buffer;
  int64_t i = 0;
  const uint32_t recordSize = fNtfs->RecordSize();
  THandle h = fNtfs->ResetFileExEx(fNtfs->RecoveredMFT);
  const TExternalProgress progress = fNtfs->fProgressProc;
  try {
    const int64_t size = std::max<int64_t>(fNtfs->GetFileSize(h), 0);
    fMax = recordSize > 0 ? int32_t(std::min<int64_t>(size / recordSize, INT32_MAX)) : 0;
    buffer.assign(kMftPiece, 0);
    int64_t position = 0;
    bool stop = false;
    while (!stop && recordSize > 0 && position < size) {
      std::fill(buffer.begin(), buffer.end(), 0);
      const int64_t want = std::min<int64_t>(kMftPiece, size - position);
      int64_t got = fNtfs->BlockRead(h, buffer.data(), uint32_t(want));
      if (got <= 0) {
        // A piece that cannot be read is skipped; the records behind it are read on.
        LogEvent(lcNTFS, 0, 0, erNotify, FormatStr(u"MFT read error at record %d", {i}));
        got = want;
        fNtfs->Seek(h, position + want, kSeekFromBeginning);
      }
      position += got;
      const uint32_t records = uint32_t(got / recordSize);
      // A piece read as a whole gives zeros for all of it when one of its sectors cannot be
      // read: without a single record it is read again record by record, so only the
      // unreadable records are lost.
      bool any = false;
      for (uint32_t k = 0; k < records && !any; ++k)
        any = ReadMftRecordHeader(buffer.data() + size_t(k) * recordSize, recordSize).Magic == kFileRecordMagic;
      if (!any) {
        for (uint32_t k = 0; k < records; ++k) {
          uint8_t* r = buffer.data() + size_t(k) * recordSize;
          if (!fNtfs->GetRecordWithFixUp(i + k, r, recordSize)) std::fill(r, r + recordSize, 0);
        }
      } else {
        for (uint32_t k = 0; k < records; ++k) FixUp(buffer.data() + size_t(k) * recordSize, recordSize);
      }
      fNtfs->SetMftRecordWindow(i, buffer.data(), uint64_t(records) * recordSize);
      for (uint32_t k = 0; k < records && !stop; ++k, ++i) {
        AddMftRecord(buffer.data() + size_t(k) * recordSize, recordSize, i, list);
        const uint64_t now = GetTickCount64();
        if (progress && now - lastReport > kProgressEveryMs) {
          lastReport = now;
          const int32_t pct = fMax > 0 ? int32_t(int64_t(fMaxProgressBarValue) * (i + 1) / fMax) : 0;
          if (!progress(pct, FormatStr(GetLngString(147), {i + 1, int64_t(fMax)}).c_str())) {
            LogEvent(lcNTFS, 0, 0, erNotify, GetLngString(92));
            stop = true;
          }
        }
      }
      fNtfs->SetMftRecordWindow(-1, nullptr, 0);
      // Only the last piece ends inside a record: $MFT's tail that holds no whole record.
      if (int64_t(records) * recordSize != got) break;
    }
  } catch (const std::exception&) {
    fNtfs->SetMftRecordWindow(-1, nullptr, 0);
    LogEvent(lcNTFS, 0, 0, erNotify, u"Exception in ntfs.init");
  }
  try {
    BuildFileStucture(list);
  } catch (const std::exception&) {
    LogEvent(lcNTFS, 0, 0, erNotify, u"Exception in ntfs.init");
    for (PTreeNode& n : list)
      if (n->Parent == nullptr) FreeNode(n);
    list.clear();
  }
  if (progress && fMax > 0)
    progress(int32_t(int64_t(fMaxProgressBarValue) * std::min<int64_t>(i, fMax) / fMax),
                    FormatStr(GetLngString(147), {int64_t(fMax), int64_t(fMax)}).c_str());
  fNtfs->CloseFile(h);
}

void TNtfsFileTree::BuildLinksTable(TLinksTree& Links) {
  try {
    std::vector<PTreeNode> stack;
    for (PTreeNode c = Root()->Child; c != nullptr; c = c->Next) stack.push_back(c);
    while (!stack.empty()) {
      PTreeNode n = stack.back();
      stack.pop_back();
      if ((AsNtfsNode(n)->dwFileAttributes & faLink) && AsNtfsNode(n)->SymLink != nullptr)
        Links.Add(GetFullPath(n), SymLinkOf(n));
      for (PTreeNode c = n->Child; c != nullptr; c = c->Next) stack.push_back(c);
    }
  } catch (const std::exception&) {
    LogEvent(lcNTFS, 0, 0, erNotify, u"BuildLinkTable");
  }
}

int32_t TNtfsFileTree::BuildListOfEncryptedFiles(TDirListEx& List) {
  int32_t count = 0;
  try {
    std::vector<PTreeNode> stack;
    for (PTreeNode c = Root()->Child; c != nullptr; c = c->Next) stack.push_back(c);
    while (!stack.empty()) {
      PTreeNode n = stack.back();
      stack.pop_back();
      const uint32_t a = AsNtfsNode(n)->dwFileAttributes;
      if ((a & 0x4000) && !(a & FILE_ATTRIBUTE_DIRECTORY)) {
        TNTFS_FIND_DATA fd;
        NodeDataToFindData(n, fd);
        List.Add(fd);
        ++count;
      }
      for (PTreeNode c = n->Child; c != nullptr; c = c->Next) stack.push_back(c);
    }
  } catch (const std::exception& e) {
    LogEvent(lcNTFS, 0, 0, erNotify,
             u"NTFS_unerase.BuildListOfEncryptedFiles exception: " + Utf8ToWide(e.what()));
  }
  return count;
}
