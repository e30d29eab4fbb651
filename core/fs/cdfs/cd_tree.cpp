// The merged tree of all tracks: import of every track's listings, the merge rule that decides
// which entries are the same file and which a later session dropped, and listings of the tree.
#include "core/fs/cdfs/cd_tree.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>

#include "core/base/format.h"
#include "core/base/lng.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/fs/cdfs/cdfs.h"
#include "core/platform/codepage.h"
#include "core/platform/last_error.h"
#include "core/platform/nls.h"

namespace {

// FILETIME counts in units of 100 nanoseconds.
constexpr int64_t kTicksPerSecond = 10000000;

// Every entry the merge adds, process-wide: every 100th asks the progress callback.
std::atomic<uint64_t> gSearchAddCalls{0};

int64_t Ticks(const FILETIME& T) { return int64_t(uint64_t(T.dwHighDateTime) << 32 | T.dwLowDateTime); }

// ISO 9660 keeps whole seconds, UDF finer: the same file of one track compares in seconds.
bool SameSecond(const FILETIME& A, const FILETIME& B) {
  // The division cuts off fractions and does not measure distance: 1.0 s and 1.9 s are equal, 1.9
  // s and 2.0 s are not.
  return Ticks(A) / kTicksPerSecond == Ticks(B) / kTicksPerSecond;
}

bool IsFolder(uint32_t Attributes) { return (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

std::u16string What(const std::exception& E) { return Utf8ToWide(E.what()); }

}  // namespace

TCDFileTree::TCDFileTree() = default;
TCDFileTree::~TCDFileTree() = default;

// A false answer asks the caller to abort; without a callback the work simply goes on.
bool TCDFileTree::Progress(int32_t Percent, const char16_t* Text) {
  if (!fProgress) return true;
  return fProgress(Percent, Text);
}

// Rebuilds the tree from nothing: the root node, the table of contents, a pass that mounts every
// track, then the import itself. It answers false for a null drive or file system or an unreadable
// table of contents, by which time the old nodes are already gone.
bool TCDFileTree::Init(TCDDrive* CDDRIVE, Tcdfs* ParentCDFS, TExternalProgress ProgressProc) {
  AbortFlag = false;
  fCDDrive = CDDRIVE;
  fcdfs = fParentCDFS = ParentCDFS;
  fProgress = std::move(ProgressProc);
  fNodes.clear();
  fChildren.clear();
  TNTFS_FIND_DATA rootData;
  SetFindDataName(rootData, u"\\");
  rootData.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  fRoot = AddFileToTree(-1, rootData, -1);
  if (fCDDrive == nullptr || fcdfs == nullptr || !fCDDrive->GetToc()) return false;

  const std::u16string importing = GetLngString(111);
  Progress(0, importing.c_str());
  Progress(5, importing.c_str());
  const TTOC& toc = fCDDrive->TOC();
  // TrackCount includes the lead-out, so three tracks make 4 entries and each track is worth 1/3
  // of the progress.
  fProgressStep = toc.TrackCount < 2 ? 1.0 : 1.0 / double(toc.TrackCount - 1);
  const int32_t first = std::max(toc.FirstTrack, 1);
  const int32_t last = std::min(toc.LastTrack, Tcdfs::kTrackSlots - 1);

  // What is live is what the last track holding a file system lists; a track after it (audio,
  // or one that does not mount) must not make every file of the disc look deleted.
  fLastFsTrack = -1;
  // This needs a pass of its own: AddFileToTree compares against fLastFsTrack from the first
  // imported entry on, so the value must be final before the import starts.
  for (int32_t track = first; track <= last; ++track) {
    fcdfs->SetNewTrack(track, true, Tcdfs::kIsoFs);
    for (int32_t kind : {Tcdfs::kIsoFs, Tcdfs::kUdfFs})
      if (const TCDFileSystem* reader = fcdfs->TrackId2Fs(track, kind); reader != nullptr && reader->Mounted())
        fLastFsTrack = track;
  }

  for (int32_t track = first; track <= last && !AbortFlag; ++track) {
    try {
      fCurrentProgress = (track - 1) * fProgressStep;
      struct TKind {
        int32_t Id;
        const char16_t* Import;
        const char16_t* Count;
      };
      // ISO 9660 goes first, so a UDF entry that matches a node of the same track merges into it
      // and the node keeps the ISO reader as its owner.
      for (const TKind& kind : {TKind{Tcdfs::kIsoFs, u">>>>>Import Track as ISO9660", u"cdfs_GetFoldersCount ISO9660: "},
                                TKind{Tcdfs::kUdfFs, u">>>>>Import Track as UDF", u"cdfs_GetFoldersCount UDF: "}}) {
        LogTextNum(kind.Import, track);
        fcdfs->SetNewTrack(track, true, kind.Id);
        fTotalFolders = fcdfs->GetFoldersCount();
        // -1 skips this kind, whereas a count of 0 is still walked, with 1 standing in as the
        // divisor for the progress.
        if (fTotalFolders == -1) continue;
        fCurrentFoldersCount = 0;
        if (fTotalFolders == 0) fTotalFolders = 1;
        LogTextNum(kind.Count, fTotalFolders);
        TNTFS_FIND_DATA start;
        InitFindData(start, -1, -1);
        // The track's root is on the path from the start: a folder pointing back at it is a loop.
        fPath.clear();
        if (TCDFileSystem* reader = fcdfs->TrackId2Fs(track, kind.Id))
          fPath.emplace_back(reader, reader->Root_Inode.MFT_Reference);
        Scan(u"\\", fRoot, start, track);
        if (AbortFlag) break;
      }
    } catch (const std::exception& e) {
      // A failure costs the rest of this track only; the loop goes on with the next one.
      LogEvent(lcCDFS, 29, 0, erCritical,
               FormatStr(u"Exception while importing track  %d %s", {track, What(e)}));
    }
  }
  if (AbortFlag) {
    LogEvent(lcCDFS, 0, 0, erNotify, GetLngString(92));
    // Cleared so that the abort ends this import and nothing later. The nodes read so far stay,
    // and Init still answers true.
    AbortFlag = false;
  }
  Progress(-1, u"");
  fcdfs->Current_fs = -1;
  fcdfs->TrackId = -1;
  return true;
}

// Reader and reference are compared together, since the same reference in two readers does not
// mean the same folder.
bool TCDFileTree::OnPath(const TNTFS_FIND_DATA& Fd) const {
  for (const auto& [reader, reference] : fPath)
    if (reader == Fd.Pointer_to_Node_Owner && reference == Fd.MFT_Reference) return true;
  return false;
}

// Lists one folder and hands each entry to SearchAdd, which calls back here for a subfolder, so a
// track is walked depth first. pdir is the tree node that receives the entries. An exception while
// listing is logged here and ends this folder, after which the parent folder's listing continues.
void TCDFileTree::Scan(const std::u16string& dir, int32_t pdir, const TNTFS_FIND_DATA& DirEx, int32_t TrackID) {
  const std::u16string folder = IncludeTrailingBackslashW(dir);
  // A path longer than any caller can name is not walked (nor a folder below it).
  if (folder.size() > size_t(kMaxPath)) return;
  try {
    ++fCurrentFoldersCount;
    // Maps the walk to 5..100 percent. With three tracks, folder 5 of 10 on track 2 gives (33.3 +
    // 16.7) * 0.95 + 5 = 52.5. The ISO and UDF passes of a track cover the same span, so the value
    // can step back between them.
    fCurrentProgress = ((TrackID - 1) * fProgressStep * 100 +
                        fProgressStep * fCurrentFoldersCount * 100 / std::max(fTotalFolders, 1)) *
                           0.95 +
                       5;
    const std::u16string importing = GetLngString(111);
    if (!Progress(int32_t(std::lround(fCurrentProgress)), importing.c_str())) {
      AbortFlag = true;
      return;
    }
    TNTFS_FIND_DATA fd;
    THandle h;
    // An entry with either reference at -1 is opened by its path, which gets a leading backslash
    // if it has none; any other is opened through its own find data.
    if (DirEx.MFT_Reference == -1 || DirEx.MFT_Parent_Reference == -1)
      h = fcdfs->FindFirst(folder[0] == u'\\' ? folder : u"\\" + folder, fd);
    else
      h = fcdfs->FindFirstEx(DirEx, fd, &folder);
    if (IsNoHandle(h)) return;
    // The find call has already filled fd with the first entry, so that one is added before the
    // loop asks for the next.
    SearchAdd(folder, pdir, fd, TrackID);
    while (!AbortFlag && fcdfs->FindNext(h, fd)) {
      if (folder == u"\\" && !Progress(int32_t(std::lround(fCurrentProgress)), u"")) {
        AbortFlag = true;
        // Leaves the loop instead of returning, so that the find handle is still closed below.
        break;
      }
      SearchAdd(folder, pdir, fd, TrackID);
    }
    fcdfs->FindClose(h);
  } catch (const std::exception& e) {
    LogEvent(lcCDFS, 29, 0, erCritical, u"CDFS_TREE : " + What(e));
    LogEvent(lcCDFS, 0, 0, erDebug, u"AtDir: " + folder);
  }
}

void TCDFileTree::SearchAdd(const std::u16string& Dir, int32_t pdir, const TNTFS_FIND_DATA& Fd, int32_t TrackID) {
  if (++gSearchAddCalls % 100 == 0) {
    const std::u16string importing = GetLngString(111);
    if (!Progress(int32_t(std::lround(fCurrentProgress)), importing.c_str())) {
      AbortFlag = true;
      return;
    }
  }
  if (IsDotEntry(Fd)) return;
  const int32_t node = AddFileToTree(pdir, Fd, TrackID);
  // A merged folder is walked as well: its entries then join the children of the node that was
  // already there.
  if (node < 0 || !IsFolder(Fd.dwFileAttributes) || AbortFlag) return;
  // A folder that points back at one being walked would make the walk endless.
  if (OnPath(Fd)) return;
  // fPath holds only the chain of folders being walked. Without the matching pop, a later sibling
  // with the same reference would be mistaken for a loop and left out.
  fPath.emplace_back(Fd.Pointer_to_Node_Owner, Fd.MFT_Reference);
  Scan(IncludeTrailingBackslashW(Dir) + FindDataName(Fd), node, Fd, TrackID);
  fPath.pop_back();
}

// Returns the index of the node for this entry, either a matching one under the same parent or a
// new one, and -1 after an exception. Nodes refer to each other by index, so the links stay valid
// while fNodes grows.
int32_t TCDFileTree::AddFileToTree(int32_t Parent, const TNTFS_FIND_DATA& FileData, int32_t TrackIndex) {
  try {
    uint32_t attributes = FileData.dwFileAttributes;
    // Entries of a track before the last one with a file system start out as deleted;
    // FindExistingNode lifts the mark if that last track lists them too. The root comes with -1
    // and is exempt.
    if (TrackIndex != -1 && TrackIndex < fLastFsTrack) attributes |= faDeleted;
    TNTFS_FIND_DATA copy = FileData;
    copy.dwFileAttributes = attributes;
    if (const int32_t existing = FindExistingNode(Parent, copy, TrackIndex); existing >= 0) return existing;
    TCDTree n;
    n.dwFileAttributes = attributes;
    n.ftCreationTime = FileData.ftCreationTime;
    n.ftLastAccessTime = FileData.ftLastAccessTime;
    n.ftLastWriteTime = FileData.ftLastWriteTime;
    n.FileSize = FileData.FileSize;
    n.FileName = FindDataName(FileData);
    n.MFT_Reference = FileData.MFT_Reference;
    n.MFT_Parent_Reference = FileData.MFT_Parent_Reference;
    n.Node_index = FileData.Node_Index;
    n.Pointer_to_Node_Owner = static_cast<TCDFileSystem*>(FileData.Pointer_to_Node_Owner);
    n.TrackNumber = TrackIndex;
    n.parent = Parent;
    const int32_t index = int32_t(fNodes.size());
    if (Parent >= 0 && Parent < index) {
      // A new node goes to the head of the parent's child list, so adding a, b, c lists c, b, a.
      // fChildren holds the same nodes by parent and name, which spares FindExistingNode a walk
      // along the list.
      n.next = fNodes[size_t(Parent)].child;
      fChildren[TChildKey{Parent, n.FileName}].push_back(index);
    }
    fNodes.push_back(std::move(n));
    // Linked only after the node is stored, so the child list does not name an index that fNodes
    // lacks.
    if (Parent >= 0 && Parent < index) fNodes[size_t(Parent)].child = index;
    return index;
  } catch (const std::exception& e) {
    LogEvent(lcCDFS, 29, 0, erCritical, u"TCDFileTree.AddFileToTree exception: " + What(e));
    return -1;
  }
}

// Looks among the parent's children of the same name for a node that is the same entry, and
// answers -1 if there is none. It also changes state: a match can clear the deleted mark.
int32_t TCDFileTree::FindExistingNode(int32_t ParentNode, const TNTFS_FIND_DATA& Fd, int32_t TrackID) {
  if (ParentNode < 0) return -1;
  auto it = fChildren.find(TChildKey{ParentNode, FindDataName(Fd)});
  if (it == fChildren.end()) return -1;
  const bool folder = IsFolder(Fd.dwFileAttributes);
  // Newest first, as the child list runs.
  for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) {
    TCDTree& C = fNodes[size_t(*c)];
    bool match;
    if (IsFolder(C.dwFileAttributes)) {
      // A folder merges with a folder only: a file that took a folder's name is another entry.
      match = folder;
    } else if (folder) {
      match = false;
    } else if (C.TrackNumber == TrackID) {
      // Within one track the entry may come from the other file system, so times and size decide
      // and the node index is left out.
      match = SameSecond(C.ftCreationTime, Fd.ftCreationTime) && SameSecond(C.ftLastWriteTime, Fd.ftLastWriteTime) &&
              C.FileSize == Fd.FileSize;
    } else {
      // Across tracks an unchanged file is known by its node index and size; times are not
      // compared. A new version with another size becomes a second node of the same name.
      match = C.Node_index == Fd.Node_Index && C.FileSize == Fd.FileSize;
    }
    if (!match) continue;
    // With fLastFsTrack 2, a file imported from track 1 is marked deleted and loses the mark here
    // once track 2 lists it as well.
    if (C.TrackNumber != TrackID && TrackID == fLastFsTrack) C.dwFileAttributes &= ~faDeleted;
    return *c;
  }
  return -1;
}

// Takes 64 bits so that a reference from find data is checked before it is narrowed to an index.
const TCDTree* TCDFileTree::Node(int64_t Index) const {
  if (Index < 0 || Index >= int64_t(fNodes.size())) return nullptr;
  return &fNodes[size_t(Index)];
}

// The two reference fields carry tree indexes, not the values read from the track; Node_Index and
// the owner still lead back to the reader. A bad Index leaves FindData empty.
void TCDFileTree::NodeToFindData(int32_t Index, TNTFS_FIND_DATA& FindData) const {
  FindData = TNTFS_FIND_DATA{};
  const TCDTree* n = Node(Index);
  if (n == nullptr) return;
  FindData.dwFileAttributes = n->dwFileAttributes;
  FindData.ftCreationTime = n->ftCreationTime;
  FindData.ftLastAccessTime = n->ftLastAccessTime;
  FindData.ftLastWriteTime = n->ftLastWriteTime;
  FindData.FileSize = n->FileSize;
  FindData.Node_Index = n->Node_index;
  FindData.Pointer_to_Node_Owner = n->Pointer_to_Node_Owner;
  SetFindDataName(FindData, n->FileName);
  FindData.MFT_Reference = Index;  // so that FindFirstEx lists the node's children
  FindData.MFT_Parent_Reference = n->parent;
  FindData.FileSystem = fcdfs;
  FindData.Storage = fcdfs != nullptr ? fcdfs->Storage : nullptr;
}

// The first entry is always a made-up "..", so an empty folder also yields a handle; the children
// follow through TreeFindNext. For the root, the parent handed out is -1, which TreeFindFirstEx
// refuses.
THandle TCDFileTree::TreeFindFirst(int32_t Folder, TNTFS_FIND_DATA& FindData) {
  const TCDTree* n = Node(Folder);
  if (n == nullptr) return kNoHandle;
  FindData = TNTFS_FIND_DATA{};
  SetFindDataName(FindData, u"..");
  FindData.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  FindData.Node_Index = 5;
  FindData.MFT_Parent_Reference = 5;
  FindData.MFT_Reference = n->parent;
  FindData.FileSystem = fcdfs;
  FindData.Storage = fcdfs != nullptr ? fcdfs->Storage : nullptr;
  auto f = std::make_unique<TFind>();
  f->Head.Owner = fcdfs;
  f->Folder = Folder;
  // Next is the child that the following TreeFindNext call will deliver.
  f->Next = n->child;
  return fFinds.Add(std::move(f));
}

THandle TCDFileTree::TreeFindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData) {
  AbortFlag = false;
  try {
    // A reference is a node index; a forged or stale one names no node and lists nothing.
    if (Node(Inode.MFT_Reference) == nullptr) return kNoHandle;
    return TreeFindFirst(int32_t(Inode.MFT_Reference), FindData);
  } catch (const std::exception&) {
    LogEvent(lcCDFS, 29, 0, erCritical, FormatStr(u"TreeFindFirstEx failed %d", {Inode.MFT_Reference}));
    return kNoHandle;
  }
}

bool TCDFileTree::TreeFindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) {
  TFind* f = fFinds.Find(Hdl);
  // A link past the last child names no node, so the search keeps answering false until its handle
  // is closed.
  if (f == nullptr || Node(f->Next) == nullptr) return false;
  NodeToFindData(f->Next, FindData);
  f->Next = fNodes[size_t(f->Next)].next;
  return true;
}

int32_t TCDFileTree::TreeFindClose(THandle Hdl) { return fFinds.Close(Hdl) ? 0 : -1; }

// The child list runs newest first, so of two entries with the same name the one added later is
// found. ".." at the root gives -1.
int32_t TCDFileTree::LookUpFileName(int32_t ParentNode, std::u16string_view FileName) {
  const TCDTree* parent = Node(ParentNode);
  if (parent == nullptr) return -1;
  if (SameTextW(FileName, u"..")) return parent->parent;
  for (int32_t c = parent->child; c >= 0; c = fNodes[size_t(c)].next)
    if (SameTextW(fNodes[size_t(c)].FileName, FileName)) return c;
  return -1;
}

int32_t TCDFileTree::FileNameToNode(std::u16string_view FileName) {
  if (FileName.size() > size_t(kMaxPath)) return -1;
  if (FileName == u"\\") return fRoot;
  if (FileName == u"Unknown files") return fLost;
  // Dropping the trailing backslash makes "\docs\" and "\docs" name the same node; a path that
  // does not start with a backslash is refused.
  const std::u16string path = ExcludeTrailingBackslashW(FileName);
  if (path.empty() || path[0] != u'\\') return -1;
  int32_t node = fRoot;
  size_t at = 1;
  // For "\docs\a.txt" (11 characters) the first part ends at 5 and at becomes 6; the second ends
  // at 11 and at becomes 12, which stops the loop. Doubled backslashes give empty parts, which are
  // skipped.
  while (at <= path.size() && node >= 0) {
    size_t end = path.find(u'\\', at);
    if (end == std::u16string::npos) end = path.size();
    const std::u16string_view part = std::u16string_view(path).substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    node = LookUpFileName(node, part);
    if (node < 0) SetLastError(28);
  }
  return node;
}
