/*
 * Supplies a volume reader's default behaviour, in three groups. Operations that need a concrete
 * format mostly log that they are not supported and return a failure value. Lookups by name are
 * built on the reader's own FindFirstEx, FindNext and FindClose, one listing per path part. The
 * remaining calls pass through GetFileTree to the in-memory tree, with FileNameToFindDataInternal
 * first sending the path through the link table, and fail or do nothing when there is no tree.
 */
#include "core/fs/filesystem.h"

#include <exception>

#include "core/base/filepath.h"
#include "core/base/log.h"
#include "core/fs/dir_list.h"
#include "core/fs/file_tree.h"
#include "core/platform/nls.h"

namespace {

// Closes a listing on every way out of a lookup.
class TListingGuard {
 public:
  TListingGuard(FileSystem& Reader, THandle Hdl) : fReader(Reader), fHdl(Hdl) {}
  ~TListingGuard() {
    if (!IsNoHandle(fHdl)) fReader.FindClose(fHdl);
  }
  // A copy would close the same listing a second time.
  TListingGuard(const TListingGuard&) = delete;
  TListingGuard& operator=(const TListingGuard&) = delete;

 private:
  FileSystem& fReader;
  THandle fHdl;
};

bool IsFolder(const TNTFS_FIND_DATA& F) { return (F.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

}  // namespace

FileSystem* FindHandleOwner(THandle H) {
  if (IsNoHandle(H)) return nullptr;
  // The handle is the address of a record that begins with TFindHandleRecord. It must still be
  // open, since the owner is read straight from that memory.
  return reinterpret_cast<const TFindHandleRecord*>(H)->Owner;
}

int64_t SeekTarget(int64_t Position, int64_t Size, int64_t Offset, uint16_t Origin) {
  int64_t base;
  switch (Origin) {
    case kSeekFromBeginning: base = 0; break;
    case kSeekFromCurrent: base = Position; break;
    case kSeekFromEnd: base = Size; break;
    default: return -1;
  }
  int64_t target;
  // Overflow, a target before the start and an unknown origin all give -1. With Size 100, offset
  // -10 from the end gives 90 and -101 gives -1. A target beyond Size is returned as it is.
  if (__builtin_add_overflow(base, Offset, &target) || target < 0) return -1;
  return target;
}

void WriteDebugLog(std::u16string_view Text) { LogText(Text); }

void WriteDebugLogFmt(std::u16string_view Format, std::initializer_list<TFormatArg> Args) { LogFmt(Format, Args); }

void FileSystem::NotSupported(const char16_t* Operation) const {
  std::u16string text = u"FileSystem.";
  text += Operation;
  text += u": not supported";
  WriteDebugLog(text);
}

TFileSystem FileSystem::FS() {
  NotSupported(u"FS");
  return fsUndetected;
}

bool FileSystem::InitVolume() {
  NotSupported(u"InitVolume");
  return false;
}

void FileSystem::EnableUnerase() { NotSupported(u"EnableUnerase"); }

TSectorStatus FileSystem::SectorStatus(int64_t /*Sector*/) {
  NotSupported(u"SectorStatus");
  return ssUnknow;
}

int64_t FileSystem::GetFirstFileSector(const TNTFS_FIND_DATA& /*FD*/) {
  NotSupported(u"GetFirstFileSector");
  return -1;
}

bool FileSystem::FileNameToInode(std::u16string_view FileName, TNTFS_FIND_DATA& FD, const TNTFS_FIND_DATA* F_Start,
                                 bool SearchFile) {
  if (FileName.empty()) return false;
  // The walk works on a copy, and FD is written only once every part is found, so a failed lookup
  // leaves it untouched.
  TNTFS_FIND_DATA current = F_Start != nullptr ? *F_Start : Root_Inode;
  if (FileName == u"\\") {
    FD = current;
    return true;
  }
  const TFilePath parts(FileName, u'\\');
  for (int32_t i = 0; i < parts.Count(); ++i) {
    // SearchFile applies to every part, not just the last; when it is false the whole path must
    // consist of folders.
    if (!LookUpFileName(current, parts.Item(i), current, SearchFile)) return false;
  }
  FD = current;
  return true;
}

bool FileSystem::LookUpFileName(const TNTFS_FIND_DATA& ParentFD, std::u16string_view FileName,
                                TNTFS_FIND_DATA& FileData, bool IncludeFile) {
  try {
    const TNTFS_FIND_DATA parent = ParentFD;  // FileData may be ParentFD itself
    TNTFS_FIND_DATA entry;
    THandle hdl = FindFirstEx(parent, entry, nullptr);
    if (IsNoHandle(hdl)) return false;
    // Created only after the handle proved valid; from here the listing is closed on a match, at
    // the end and when an exception is thrown.
    TListingGuard guard(*this, hdl);
    // FindFirstEx has already delivered an entry, so the test comes before the first FindNext.
    do {
      if ((IncludeFile || IsFolder(entry)) && SameTextW(FindDataName(entry), FileName)) {
        FileData = entry;
        // Both owner fields are set anew, so the result belongs to this reader whatever the
        // listing put there.
        FileData.FileSystem = this;
        FileData.Storage = Storage;
        return true;
      }
    } while (FindNext(hdl, entry));
    return false;
  } catch (const std::exception&) {
    // An exception during the listing counts as "not found"; FileNameToInode then stops with
    // false.
    return false;
  }
}

bool FileSystem::FileNameToFindDataInternal(std::u16string_view FileName, TNTFS_FIND_DATA& FD) {
  FD = TNTFS_FIND_DATA{};
  std::u16string path = LinkTable ? LinkTable->GetRealPathWithoutLink(FileName) : std::u16string(FileName);
  // Empty means that the links loop, that a target does not fit, or that no name was given.
  if (path.empty()) return false;
  TFileSystem_Tree* tree = GetFileTree();
  if (tree == nullptr) return false;
  PTreeNode node = tree->FileNameToNode(path);
  if (node == nullptr) return false;
  if (!tree->NodeDataToFindData(node, FD)) return false;
  // A tree without an owner reader leaves this null, so the record is marked as this reader's.
  if (FD.FileSystem == nullptr) FD.FileSystem = this;
  return true;
}

THandle FileSystem::FindFirst(std::u16string_view /*Path*/, TNTFS_FIND_DATA& /*FindData*/) {
  NotSupported(u"FindFirst");
  // LookUpFileName takes this as a folder that cannot be listed and answers false.
  return kNoHandle;
}

THandle FileSystem::FindFirstEx(const TNTFS_FIND_DATA& /*Inode*/, TNTFS_FIND_DATA& /*FindData*/,
                                const std::u16string* /*CurrentPath*/) {
  NotSupported(u"FindFirstEx");
  return kNoHandle;
}

bool FileSystem::FindNext(THandle /*Hdl*/, TNTFS_FIND_DATA& /*FindData*/) {
  NotSupported(u"FindNext");
  return false;
}

int32_t FileSystem::FindClose(THandle /*Hdl*/) {
  NotSupported(u"FindClose");
  return -1;
}

THandle FileSystem::ResetFileEx(const TNTFS_FIND_DATA& /*F*/, int32_t /*Params*/) {
  NotSupported(u"ResetFileEx");
  return 0;
}

THandle FileSystem::ResetFileADS(const TNTFS_FIND_DATA& /*F*/, int32_t /*ADSType*/, const std::u16string& /*ADSName*/,
                                 int32_t /*InternalIndex*/) {
  NotSupported(u"ResetFileADS");
  return 0;
}

int64_t FileSystem::BlockRead(THandle /*hFile*/, void* /*pBuff*/, uint32_t /*BuffSize*/) {
  NotSupported(u"BlockRead");
  return 0;
}

bool FileSystem::CloseFile(THandle& /*hFile*/) {
  NotSupported(u"CloseFile");
  return false;
}

int64_t FileSystem::Seek(THandle /*hFile*/, int64_t /*Offset*/, uint16_t /*Origin*/) {
  NotSupported(u"Seek");
  return -1;
}

bool FileSystem::Eof(THandle /*hFile*/) {
  NotSupported(u"EOF");
  // True, so that a loop reading until the end of the file stops at once.
  return true;
}

int64_t FileSystem::GetFileSize(THandle /*hFile*/) {
  NotSupported(u"GetFileSize");
  return -1;
}

int32_t FileSystem::GetBlockSize() { return static_cast<int32_t>(fClusterSize); }

bool FileSystem::Get_ADS_List(const TNTFS_FIND_DATA& /*F*/, TUSER_ADS_List& /*ADS*/) { return false; }

bool FileSystem::ADS_Is_Supported() { return false; }

bool FileSystem::GetFreeSpace(int64_t& FreeSpace) {
  // Set even on failure, so the caller never reads an unset value.
  FreeSpace = 0;
  return false;
}

bool FileSystem::SaveFreeSpaceToFile(const std::string& /*FileName*/) {
  NotSupported(u"SaveFreeSpaceToFile");
  return false;
}

std::string FileSystem::GetFileSectors(const TNTFS_FIND_DATA& /*FD*/) {
  NotSupported(u"GetFileSectors");
  return {};
}

std::string FileSystem::GenerateReport() {
  NotSupported(u"GenerateReport");
  return {};
}

void* FileSystem::GetUserData(const TNTFS_FIND_DATA& /*FD*/) { return nullptr; }

void FileSystem::SetUserData(const TNTFS_FIND_DATA& /*FD*/, void* /*CustomData*/) {}

// Null is a normal answer here: the tree-backed methods of this class test for it before use.
TFileSystem_Tree* FileSystem::GetFileTree() { return nullptr; }

int32_t FileSystem::BuildListOfEncryptedFiles(TDirListEx& /*List*/) { return 0; }

bool FileSystem::GetFindData(void* /*Node*/, TNTFS_FIND_DATA& FindData) {
  FindData = TNTFS_FIND_DATA{};
  return false;
}

int32_t FileSystem::TotalEncryptedFiles() { return 0; }

std::u16string FileSystem::GetFullPath(const TNTFS_FIND_DATA& F) {
  TFileSystem_Tree* tree = GetFileTree();
  // A record made by another reader carries a node of another tree.
  if (tree == nullptr || (F.FileSystem != nullptr && F.FileSystem != this)) return {};
  // A record without an owner is accepted as this reader's. Its node is followed upwards through
  // parent links, so it must still be alive.
  return tree->GetFullPath(static_cast<PTreeNode>(F.Pointer_to_node));
}

bool FileSystem::GetParentFolder(PTreeNode N, TNTFS_FIND_DATA& FindData, bool& IsMyComp, bool& IsFsRoot) {
  TFileSystem_Tree* tree = GetFileTree();
  if (tree == nullptr) {
    // The outputs are cleared just as the tree's own version does on failure, so callers see one
    // behaviour.
    IsMyComp = false;
    IsFsRoot = false;
    FindData = TNTFS_FIND_DATA{};
    return false;
  }
  return tree->GetParentFolder(N, FindData, IsMyComp, IsFsRoot);
}

bool FileSystem::FileNameToFindData(std::u16string_view FileName, TNTFS_FIND_DATA& FD) {
  return FileNameToFindDataInternal(FileName, FD);
}

bool FileSystem::ForceOpenAllFoldersInPath(std::u16string_view FileName) {
  TNTFS_FIND_DATA current = Root_Inode;
  const TFilePath parts(FileName, u'\\');
  for (int32_t i = 0; i < parts.Count(); ++i) {
    // Files are left out, so a path that ends in a file gives false.
    if (!LookUpFileName(current, parts.Item(i), current, false)) return false;
  }
  TNTFS_FIND_DATA entry;
  const std::u16string path(FileName);
  // The listing is opened only for what opening it makes the reader do; the entry is dropped and
  // the handle closed at once. The result is true even if no handle came back, as it only says
  // that every folder was found.
  THandle hdl = FindFirstEx(current, entry, &path);
  if (!IsNoHandle(hdl)) FindClose(hdl);
  return true;
}

std::unique_ptr<std::vector<PTreeNode>> FileSystem::Search(PTreeNode SearchInFolder, std::u16string_view Mask,
                                                           uint32_t MaxResults) {
  TFileSystem_Tree* tree = GetFileTree();
  // Null means there is no tree to search, while a search without matches gives an empty list.
  // Callers must test the pointer first.
  if (tree == nullptr) return nullptr;
  return tree->Search(SearchInFolder, Mask, MaxResults);
}

void FileSystem::SetFileNameCharset(uint32_t Value) {
  fFileNameCharset = Value;
  // The tree took its own copy when it was made, so an existing one has to be told. A tree made
  // later takes the value in its constructor.
  if (TFileSystem_Tree* tree = GetFileTree()) tree->FileNameCharset = Value;
}

bool FileSystem::UpdateFolderSize(bool IncludeExistingFiles, bool IncludeDeletedFiles) {
  TFileSystem_Tree* tree = GetFileTree();
  if (tree == nullptr) return false;
  bool result = tree->UpdateFolderSize(IncludeExistingFiles, IncludeDeletedFiles);
  if (VFS) {
    // The second tree is brought up to date as well, but its result is dropped: the answer
    // concerns this reader's tree alone. Without a tree of its own the method has already
    // returned.
    if (TFileSystem_Tree* vfsTree = VFS->GetFileTree()) vfsTree->UpdateFolderSize(IncludeExistingFiles, IncludeDeletedFiles);
  }
  return result;
}

bool FileSystem::GetIsFolderSizeSupported() {
  TFileSystem_Tree* tree = GetFileTree();
  // Tests only that a size offset is set; UpdateFolderSize also requires the field to fit inside
  // the node.
  return tree != nullptr && tree->Node_Data_OffsetToSize64 > 0;
}
