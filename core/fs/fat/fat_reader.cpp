#include "core/fs/fat/fat_reader.h"

#include <algorithm>
#include <cstring>

#include "core/fs/fat/fat_folder.h"
#include "core/platform/last_error.h"
#include "core/storage/storage.h"

namespace {

TFatTreeNode* AsFat(PTreeNode N) { return reinterpret_cast<TFatTreeNode*>(N); }

// Large reads go to the storage in pieces its 32-bit counts can carry.
constexpr uint64_t kReadPiece = 8 * 1024 * 1024;

}  // namespace

// The volume's bytes through the storage's bounded reads.
class TFAT::TStorageSource : public TFatSource {
 public:
  explicit TStorageSource(TStorage* S) : fStorage(S) {}
  bool Read(uint64_t Offset, void* Buffer, size_t Size) override {
    if (fStorage == nullptr) return false;
    uint64_t total = this->Size();
    if (Offset > total || Size > total - Offset) {
      SetLastErrorRange();
      return false;
    }
    auto* dst = static_cast<uint8_t*>(Buffer);
    while (Size > 0) {
      size_t n = size_t(std::min<uint64_t>(Size, kReadPiece));
      int64_t ss = fStorage->SectorSize();
      bool ok;
      if (ss > 0 && Offset % uint64_t(ss) == 0 && n % uint64_t(ss) == 0)
        ok = fStorage->ReadSector(int64_t(Offset / uint64_t(ss)), dst, int32_t(n / uint64_t(ss)));
      else
        ok = fStorage->ReadDataEx(int64_t(Offset), dst, int32_t(n));
      if (!ok) return false;
      Offset += n;
      dst += n;
      Size -= n;
    }
    return true;
  }
  uint64_t Size() const override {
    return fStorage != nullptr && fStorage->Size_in_bytes() > 0 ? uint64_t(fStorage->Size_in_bytes()) : 0;
  }
  uint32_t SectorSize() const override {
    return fStorage != nullptr && fStorage->SectorSize() > 0 ? uint32_t(fStorage->SectorSize()) : 512;
  }
  // The storage takes the volume's sector size, so sector numbers mean the same to the reader
  // and to the storage's other users. A smaller size than the storage's own is never taken:
  // no real medium holds such a volume, and the storage would then bound its reads wrongly.
  void SetSectorSize(uint32_t Size) override {
    if (fStorage != nullptr && fStorage->SectorSize() > 0 && Size > uint32_t(fStorage->SectorSize()))
      fStorage->SetParams(int32_t(Size));
  }

 private:
  static void SetLastErrorRange() { SetLastError(ERROR_SECTOR_NOT_FOUND); }
  TStorage* fStorage;
};

TFatFileTree::TFatFileTree(FileSystem* Owner) : TFileSystem_Tree(Owner) {}

TFatFileTree::~TFatFileTree() { FreeAllNodes(); }

PTreeNode TFatFileTree::NewRootNode() {
  PTreeNode root = NewNode();
  StoreFileName(root, u"\\");
  AsFat(root)->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  AsFat(root)->ParentCluster = -1;
  return root;
}

bool TFatFileTree::NodeDataToFindData(PTreeNode N, TNTFS_FIND_DATA& FindData) {
  FindData = TNTFS_FIND_DATA{};
  if (N == nullptr) return false;
  const TFatTreeNode* f = AsFat(N);
  FindData.dwFileAttributes = f->dwFileAttributes;
  FindData.ftCreationTime = f->ftCreationTime;
  FindData.ftLastAccessTime = f->ftLastAccessTime;
  FindData.ftLastWriteTime = f->ftLastWriteTime;
  FindData.FileSize = f->FileSize;
  FindData.MFT_Reference = f->StartCluster;
  FindData.MFT_Parent_Reference = f->ParentCluster;
  FindData.Pointer_to_node = N;
  FindData.Pointer_to_Node_Owner = N->Parent;
  return TFileSystem_Tree::NodeDataToFindData(N, FindData);
}

PTreeNode TFatFileTree::Add(PTreeNode Parent, const TNTFS_FIND_DATA& FD) {
  PTreeNode n = NewNode();
  TFatTreeNode* f = AsFat(n);
  f->dwFileAttributes = FD.dwFileAttributes;
  f->ftCreationTime = FD.ftCreationTime;
  f->ftLastAccessTime = FD.ftLastAccessTime;
  f->ftLastWriteTime = FD.ftLastWriteTime;
  f->FileSize = FD.FileSize;
  f->StartCluster = FD.MFT_Reference;
  f->ParentCluster = FD.MFT_Parent_Reference;
  try {
    StoreFileName(n, FindDataName(FD));
  } catch (...) {
    FreeNode(n);
    throw;
  }
  return AddNode(Parent, n);
}

TFAT::TFAT(TStorage* DiskStorage, bool UseUnerase)
    : FileSystem(DiskStorage), fUseUnerase(UseUnerase), fSource(std::make_unique<TStorageSource>(DiskStorage)) {
  // Lost folders are looked for whenever a FAT reader exists.
  FatSearchFolderStart = true;
}

TFAT::~TFAT() { fTree.reset(); }

bool TFAT::InitVolume() {
  if (Storage == nullptr) return false;
  bool ok = fVolume.Mount(fSource.get());
  fClusterSize = fVolume.ClusterSize();
  if (ok) fSectorSize = int32_t(fVolume.BytesPerSector());
  return ok;
}

void TFAT::EnableUnerase() {
  // A new tree lists every folder afresh.
  fListedFolders.clear();
  fTree = std::make_unique<TFatFileTree>(this);
  fTree->FileNameCharset = fFileNameCharset;
  fTree->NodeDataToFindData(fTree->Root(), Root_Inode);
  Root_Inode.MFT_Reference = 0;
  Root_Inode.MFT_Parent_Reference = -1;
}

TSectorStatus TFAT::SectorStatus(int64_t Sector) {
  if (!fVolume.Mounted()) return ssUnknow;
  return fVolume.SectorStatus(Sector);
}

int64_t TFAT::GetFirstFileSector(const TNTFS_FIND_DATA& FD) {
  if (!fVolume.Mounted()) return -1;
  // Only a data cluster maps to a sector; the low 32 bits alone could turn any 64-bit value
  // into one.
  if (FD.MFT_Reference < 2 || !fVolume.Table().IsDataCluster(uint64_t(FD.MFT_Reference))) return -1;
  return int64_t(fVolume.ClusterToAbsSector(uint64_t(FD.MFT_Reference)));
}

void TFAT::LoadFolder(PTreeNode Node) {
  TNTFS_FIND_DATA folder;
  if (!fTree->NodeDataToFindData(Node, folder)) return;
  // Files have no entries to list; a file's clusters read as a folder would be garbage.
  if (Node != fTree->Root() && (folder.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return;
  auto dotDotOnly = [&](int64_t Cluster) {
    TNTFS_FIND_DATA fd;
    fd.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    fd.MFT_Reference = Cluster;
    fd.MFT_Parent_Reference = folder.MFT_Parent_Reference;
    SetFindDataName(fd, u"..");
    fTree->Add(Node, fd);
  };
  // Each folder cluster is listed once per volume: a folder met again lists only "..". This
  // ends a folder entry naming its own folder or one above it (damage; on FAT32 also a deleted
  // folder whose cluster lost its high word), and keeps cross-linked folders (two entries in
  // each folder of a chain naming one child) linear instead of exponential in the chain's
  // depth. One exception: a live folder whose first cluster so far only a deleted folder named
  // (the new folder took the old one's cluster) still shows its entries.
  const bool live = (folder.dwFileAttributes & faDeleted) == 0;
  auto firstListing = [&](int64_t Cluster) {
    auto [it, fresh] = fListedFolders.emplace(Cluster, live);
    if (fresh) return true;
    if (!live || it->second) return false;
    it->second = true;
    return true;
  };
  if (!firstListing(folder.MFT_Reference)) {
    dotDotOnly(folder.MFT_Reference);
    return;
  }
  TFatListing listing;
  uint32_t candidates = Storage != nullptr && Storage->SectorSize() > 0 ? uint32_t(Storage->SectorSize()) : 512;
  if (!listing.Open(fVolume, folder.MFT_Reference, folder.MFT_Parent_Reference, candidates)) return;
  // A lost folder found again at a cluster already listed.
  if (listing.FolderCluster() != folder.MFT_Reference && !firstListing(listing.FolderCluster())) {
    dotDotOnly(listing.FolderCluster());
    return;
  }

  auto add = [&](const TFatEntry& e) {
    TNTFS_FIND_DATA fd;
    fd.dwFileAttributes = e.Attributes;
    fd.ftCreationTime = e.CreationTime;
    fd.ftLastAccessTime = e.LastAccessTime;
    fd.ftLastWriteTime = e.LastWriteTime;
    fd.FileSize = e.FileSize;
    fd.MFT_Reference = e.Cluster;
    fd.MFT_Parent_Reference = e.ParentCluster;
    SetFindDataName(fd, e.Name);
    fTree->Add(Node, fd);
  };
  // The ".." record is always added, so a folder once loaded has a child and is not read again.
  add(listing.DotDot());
  TFatEntry e;
  while (listing.Next(e)) {
    if ((e.Attributes & faDeleted) && !fUseUnerase) continue;
    add(e);
  }
}

THandle TFAT::FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData) {
  if (!fTree) return kNoHandle;
  PTreeNode node = fTree->FileNameToNode(Path);
  if (node == nullptr || node->Child == nullptr) {
    ForceOpenAllFoldersInPath(Path);
    node = fTree->FileNameToNode(Path);
  }
  if (node == nullptr) return kNoHandle;
  return fTree->FindFirstInode(node, FindData);
}

THandle TFAT::FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData, const std::u16string*) {
  if (!fTree) return kNoHandle;
  // Only nodes of this reader's own tree are followed.
  if (Inode.FileSystem != nullptr && Inode.FileSystem != this) return kNoHandle;
  PTreeNode node = static_cast<PTreeNode>(Inode.Pointer_to_node);
  if (node == nullptr) {
    if (Inode.MFT_Reference != 0 || Inode.MFT_Parent_Reference != -1) return kNoHandle;
    node = fTree->Root();
  }
  if (node->Child == nullptr) LoadFolder(node);
  return fTree->FindFirstInode(node, FindData);
}

bool TFAT::FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) {
  if (!fTree || IsNoHandle(Hdl)) return false;
  return fTree->FindNext(Hdl, FindData);
}

int32_t TFAT::FindClose(THandle Hdl) {
  if (!fTree) return 0;
  return fTree->FindClose(Hdl);
}

THandle TFAT::ResetFileEx(const TNTFS_FIND_DATA& F, int32_t Params) {
  if (!fVolume.Mounted()) return 0;
  auto f = std::make_unique<TFATfile>();
  f->StartCluster = f->CurrentCluster = uint32_t(F.MFT_Reference);
  f->Position = 0;
  f->FileSize = F.FileSize;
  f->Params = Params;
  return fOpenFiles.Add(std::move(f));
}

int64_t TFAT::BlockRead(THandle hFile, void* pBuff, uint32_t BuffSize) {
  TFATfile* f = fOpenFiles.Find(hFile);
  if (f == nullptr) return 0;
  return FatBlockRead(fVolume, *f, pBuff, BuffSize);
}

bool TFAT::CloseFile(THandle& hFile) { return fOpenFiles.Close(hFile); }

int64_t TFAT::Seek(THandle hFile, int64_t Offset, uint16_t Origin) {
  TFATfile* f = fOpenFiles.Find(hFile);
  if (f == nullptr) return -1;
  return FatSeek(fVolume, *f, Offset, Origin);
}

bool TFAT::Eof(THandle hFile) {
  TFATfile* f = fOpenFiles.Find(hFile);
  return f == nullptr || FatEOF(*f);
}

int64_t TFAT::GetFileSize(THandle hFile) {
  TFATfile* f = fOpenFiles.Find(hFile);
  return f == nullptr ? -1 : f->FileSize;
}
