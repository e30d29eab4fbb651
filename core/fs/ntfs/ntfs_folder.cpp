// Folders: listing through the tree, the on-demand reader's $I30 index reading, link targets
// of reparse points, and a record's list of attributes and streams.
#include "core/fs/ntfs/ntfs_folder.h"

#include <algorithm>
#include <cstring>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/lng.h"
#include "core/base/log.h"
#include "core/fs/dir_list.h"
#include "core/fs/ntfs/ntfs_reader.h"
#include "core/fs/ntfs/ntfs_record.h"
#include "core/storage/storage.h"

namespace {

// 16 bytes of entry head, 66 of fixed key and 2 for one character make 84, and the name begins at
// 16 + 66 = 82. With less room than that left, the walk ends.
constexpr int64_t kEntryHead = 84;       // entry head, key fixed part and one name character
constexpr int64_t kEntryNameAt = 82;
constexpr uint16_t kEntryLast = 0x02;
constexpr uint8_t kNamespaceDos = 2;
// A folder holds no more entries than this; a damaged index that seems to is cut there.
constexpr int32_t kMaxFolderEntries = 4 * 1024 * 1024;
constexpr int64_t kMaxReparseBytes = 64000;

void Debug(std::u16string_view Text) { LogEvent(lcNTFS, 0, 0, erDebug, Text); }

FILETIME LoadTime(const uint8_t* P) {
  FILETIME t;
  t.dwLowDateTime = LoadU32LE(P);
  t.dwHighDateTime = LoadU32LE(P + 4);
  return t;
}

// The index block size the root names, when it is a usable one.
uint32_t IndexBlockSize(const std::vector<uint8_t>& Root) {
  if (Root.size() < 12) return kIndexBlockBytes;
  const uint32_t b = LoadU32LE(Root.data() + 8);
  // b & (b - 1) is 0 just for powers of two in this range: 4096 passes, while 5000 is replaced by
  // the default.
  return b >= 512 && b <= 65536 && (b & (b - 1)) == 0 ? b : kIndexBlockBytes;
}

}  // namespace

// Turns raw index entries into find records, each entry's length leading to the next. Names
// outside the DOS namespace go straight to List; DOS names wait in a second list until the whole
// span has been seen.
void ParseIRecords(const uint8_t* Entries, int64_t Size, bool AllowDos, int64_t DeviceBytes, TDirListEx& List) {
  if (Entries == nullptr || Size <= 0) return;
  TDirListEx dos;
  // List may already hold entries from earlier spans; the entry limit and the duplicate check
  // below count from here.
  const int32_t first = List.Count();
  int64_t off = 0;
  while (off + kEntryHead <= Size && List.Count() - first < kMaxFolderEntries) {
    const uint8_t* e = Entries + off;
    const uint16_t flags = LoadU16LE(e + 12);
    // With AllowDos the flag does not end the walk, so bytes behind the last entry are parsed too,
    // until a zero length, the limit or the end of the span.
    if ((flags & kEntryLast) && !AllowDos) break;
    const int64_t length = LoadU16LE(e + 8);
    // A zero length would keep off on the same entry.
    if (length == 0) break;
    TNTFS_FIND_DATA fd;
    uint32_t attr = LoadU32LE(e + 72);
    // Noted before CleanNtfsAttributes changes attr, then carried on as faLink, which LoadFolder
    // and FindFirstEx test.
    const bool reparse = (attr & kNtfsReparseFlag) != 0;
    attr = CleanNtfsAttributes(attr);
    if (reparse) attr |= faLink;
    fd.dwFileAttributes = attr;
    // The key starts 16 bytes into the entry. Its times lie at 24 (creation), 32 (modification),
    // 40 (record change, passed over) and 48 (access).
    fd.ftCreationTime = LoadTime(e + 24);
    fd.ftLastWriteTime = LoadTime(e + 32);
    fd.ftLastAccessTime = LoadTime(e + 48);
    fd.FileSize = int64_t(LoadU64LE(e + 64));
    // Keeps the low 32 bits of each reference, so the sequence number is not part of the
    // comparisons below.
    fd.MFT_Reference = LoadU32LE(e);
    fd.MFT_Parent_Reference = LoadU32LE(e + 16);
    // The length byte counts characters, so 12 means 24 bytes. The cut to the rest of the span
    // keeps a damaged length from reading past it.
    const int64_t bytes = std::min<int64_t>(int64_t(e[80]) * 2, Size - off - kEntryNameAt);
    std::u16string name;
    for (int64_t i = 0; i + 2 <= bytes && name.size() < size_t(kMaxPath); i += 2) {
      const char16_t c = char16_t(LoadU16LE(e + kEntryNameAt + i));
      if (c == 0) break;
      name += c;
    }
    SetFindDataName(fd, name);
    const bool valid = fd.FileSize >= 0 && fd.FileSize < DeviceBytes &&
                       ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || fd.FileSize == 0);
    if (valid) {
      if (e[81] == kNamespaceDos) {
        if (AllowDos) dos.Add(fd);
      } else {
        List.Add(fd);
      }
    }
    off += length;
  }
  // Runs after the walk because a file's long name may come after its short one. The check also
  // covers names added by this loop, so a second DOS entry with the same file and parent is
  // dropped.
  for (int32_t i = 0; i < dos.Count(); ++i) {
    const TNTFS_FIND_DATA* d = dos.Get(i);
    if (d->MFT_Reference == 0) continue;
    bool listed = false;
    for (int32_t k = first; k < List.Count() && !listed; ++k)
      listed = List.Get(k)->MFT_Reference == d->MFT_Reference && List.Get(k)->MFT_Parent_Reference == d->MFT_Parent_Reference;
    if (!listed) List.Add(*d);
  }
}

// A 16-byte root header is followed by a 16-byte index header, whose first field gives the
// entries' offset counted from byte 16. With Size 200 and an offset of 16, the entries begin at 32
// and span 168 bytes.
void ParseResidentFolderRoot(const uint8_t* Value, int64_t Size, int64_t DeviceBytes, TDirListEx& List) {
  if (Value == nullptr || Size < 32) return;
  if (LoadU32LE(Value) != kAttrFileName) {
    Debug(u"Non _FILE_NAME Indexes");
    return;
  }
  const int64_t e = LoadU32LE(Value + 16);
  const int64_t span = Size - 16 - std::max<int64_t>(e, 16);
  if (span <= 0) return;
  ParseIRecords(Value + 16 + e, span, false, DeviceBytes, List);
}

void ParseINDXRecord(uint8_t* Block, uint32_t Size, int64_t DeviceBytes, TDirListEx& List) {
  if (Block == nullptr || Size < 32 || LoadU32LE(Block) != kIndxRecordMagic) return;
  // Must come before parsing: on disk the last two bytes of each 512-byte stride are replaced by a
  // check value, and FixUp works on Block in place.
  FixUp(Block, Size);
  // The index header starts at byte 24 here. An offset of 40 in a 4096-byte block puts the entries
  // at 64, with 4032 bytes to walk.
  const int64_t e = LoadU32LE(Block + 24);
  if (24 + e >= int64_t(Size)) return;
  ParseIRecords(Block + 24 + e, int64_t(Size) - (24 + e), false, DeviceBytes, List);
}

// Appends the entries of the index root and then, for a large index, those of its INDX blocks. The
// result says whether List grew, so an empty folder returns false just as a failed read does.
bool TNTFS::NTFSReadFolderToDirListEx(int64_t Inode, TDirListEx& List) {
  if (Inode < 0) return false;
  const int32_t before = List.Count();
  std::vector<uint8_t> rec(RecordSize());
  if (!GetRecordWithFixUp(Inode, rec.data(), RecordSize())) return false;
  TNtfs_File_Streams table(this);
  if (!table.ParseMftRecord(rec.data(), RecordSize(), Inode2Sector(Inode), Inode)) return false;
  // The device size is the upper limit for believable file sizes; when it is unknown, INT64_MAX
  // practically lifts that limit.
  const int64_t device = Storage != nullptr && Storage->Size_in_bytes() > 0 ? Storage->Size_in_bytes() : INT64_MAX;
  TLCNarray root;
  if (!Attr_Reset(table, kAttrIndexRoot, root, u"$I30") || !root.IsResident) return false;
  ParseResidentFolderRoot(root.ResidentData.data(), int64_t(root.ResidentData.size()), device, List);
  // Byte 28 is the flags byte of the index header, at 16 + 12; the value 1 says the index
  // continues in $INDEX_ALLOCATION.
  const bool large = root.ResidentData.size() > 28 && root.ResidentData[28] == 1;
  if (large) {
    TLCNarray alloc;
    if (Attr_Reset(table, kAttrIndexAllocation, alloc, kAnyStreamName)) {
      // Blocks the index's bitmap marks unused hold stale entries of removed files.
      std::vector<uint8_t> used;
      TLCNarray bits;
      if (Attr_Reset(table, kAttrBitmap, bits, u"$I30")) {
        THandle hb = ResetFileExEx(bits);
        const int64_t n = std::clamp<int64_t>(GetFileSize(hb), 0, 1 << 20);
        used.assign(size_t(n), 0);
        // An empty bitmap vector means none could be used, and then each block read is parsed.
        if (n > 0 && BlockRead(hb, used.data(), uint32_t(n)) != n) used.clear();
        CloseFile(hb);
      }
      const uint32_t bs = IndexBlockSize(root.ResidentData);
      THandle h = ResetFileExEx(alloc);
      const int64_t size = std::max<int64_t>(GetFileSize(h), 0);
      std::vector<uint8_t> block(bs);
      for (int64_t k = 0; (k + 1) * int64_t(bs) <= size && List.Count() - before < kMaxFolderEntries; ++k) {
        std::fill(block.begin(), block.end(), 0);
        // Read even when the bitmap then rejects the block: reading moves the file position, and a
        // skipped read would put k and the data out of step.
        if (BlockRead(h, block.data(), bs) != int64_t(bs)) break;
        // Block 10 is bit 2 of byte 1, mask 4. A block beyond the end of a loaded bitmap counts as
        // unused.
        if (!used.empty() && (uint64_t(k) / 8 >= used.size() || (used[size_t(k / 8)] & (1 << (k % 8))) == 0)) continue;
        ParseINDXRecord(block.data(), bs, device, List);
      }
      CloseFile(h);
    }
  }
  return List.Count() > before;
}

// Opens the reparse point's value and has the target decoded from it. An empty result covers a
// missing attribute, a size outside 8 to 63999 bytes and a failed read.
std::u16string TNTFS::GetSymbolicLink(const TNTFS_FIND_DATA& F) {
  THandle h = ResetFileADS(F, int32_t(kAttrReparsePoint), std::u16string(kAnyStreamName), -1);
  if (IsNoHandle(h)) return {};
  std::u16string target;
  const int64_t size = GetFileSize(h);
  if (size > 7 && size < kMaxReparseBytes) {
    std::vector<uint8_t> data(static_cast<size_t>(size));
    const int64_t got = BlockRead(h, data.data(), uint32_t(size));
    if (got > 0) target = GetSymbolicLinkBuff(data.data(), uint64_t(got));
    Debug(u"Local_Link: " + target);
  }
  CloseFile(h);
  return target;
}

// Adds a folder's children to the tree when first needed. Having a child marks the folder as
// loaded, so one that gave no entries is read again on the next call. Under fUSE_NTFS_UNERASE
// nothing is loaded here, as EnableUnerase has Init scan instead.
void TNTFS::LoadFolder(PTreeNode Node) {
  if (fUSE_NTFS_UNERASE || !fFilesTree || Node == nullptr || Node->Child != nullptr) return;
  const TNtfs_Tree* folder = AsNtfsNode(Node);
  if (Node != fFilesTree->Root() && (folder->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return;
  TDirListEx list;
  NTFSReadFolderToDirListEx(int64_t(folder->MFT_Reference), list);
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TNTFS_FIND_DATA& fd = *list.Get(i);
    // The root lists itself as "."; an entry naming its own folder or one above it (damage)
    // would make the tree endless.
    bool loop = false;
    for (PTreeNode up = Node; up != nullptr && !loop; up = up->Parent)
      loop = AsNtfsNode(up)->MFT_Reference == uint32_t(fd.MFT_Reference);
    if (loop) continue;
    // The node has to be in the tree before the link is recorded, because GetFullPath works from
    // the node. A link whose target cannot be read stays in the tree without an entry in
    // LinkTable.
    PTreeNode n = fFilesTree->AddFileToFolder(Node, fd);
    if ((fd.dwFileAttributes & faLink) == 0) continue;
    const std::u16string target = GetSymbolicLink(fd);
    if (target.empty()) continue;
    fFilesTree->SetSymLink(n, target);
    if (LinkTable) LinkTable->Add(fFilesTree->GetFullPath(n), target);
  }
}

// Resolves links in Path and first tries the tree as it stands; a node that already has children
// can be listed without opening folders. Otherwise, in on-demand mode, the folders along the path
// are opened and the lookup is repeated.
THandle TNTFS::FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData) {
  if (!fFilesTree) return kNoHandle;
  std::u16string real = LinkTable ? LinkTable->GetRealPathWithoutLink(Path) : std::u16string(Path);
  if (real.empty()) return kNoHandle;
  PTreeNode node = fFilesTree->FileNameToNode(real);
  if (node != nullptr && node->Child != nullptr) {
    THandle h = fFilesTree->FindFirstInode(node, FindData);
    if (!IsNoHandle(h)) return h;
  }
  if (!fUSE_NTFS_UNERASE) {
    ForceOpenAllFoldersInPath(real);
    // LoadFolder records links as it reads folders, so a path that resolved to itself before may
    // lead elsewhere now.
    real = LinkTable ? LinkTable->GetRealPathWithoutLink(real) : real;
    if (real.empty()) return kNoHandle;
    node = fFilesTree->FileNameToNode(real);
  }
  if (node == nullptr) return kNoHandle;
  return fFilesTree->FindFirstInode(node, FindData);
}

// Starts a listing from a find record instead of a path. A record without a node pointer is
// accepted just for the root. CurrentPath, when given, replaces the node's own path for resolving
// a link.
THandle TNTFS::FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData, const std::u16string* CurrentPath) {
  if (!fFilesTree) return kNoHandle;
  // Only nodes of this reader's own tree are followed.
  if (Inode.FileSystem != nullptr && Inode.FileSystem != this) return kNoHandle;
  auto node = static_cast<PTreeNode>(Inode.Pointer_to_node);
  if (node == nullptr) {
    if (Inode.MFT_Reference != kNtfsRootRecord) return kNoHandle;
    node = fFilesTree->Root();
  }
  if (Inode.dwFileAttributes & faLink) {
    const std::u16string path = CurrentPath != nullptr ? *CurrentPath : fFilesTree->GetFullPath(node);
    const std::u16string real = LinkTable ? LinkTable->GetRealPathWithoutLink(path) : path;
    if (real.empty()) return kNoHandle;
    // An unchanged path leads nowhere new, so the node's own children are listed, as also happens
    // when the target yields no handle.
    if (real != path) {
      THandle h = FindFirst(real, FindData);
      if (!IsNoHandle(h)) return h;
    }
  }
  LoadFolder(node);
  return fFilesTree->FindFirstInode(node, FindData);
}

bool TNTFS::FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) {
  if (!fFilesTree || IsNoHandle(Hdl)) return false;
  return fFilesTree->FindNext(Hdl, FindData);
}

int32_t TNTFS::FindClose(THandle Hdl) {
  if (!fFilesTree) return 0;
  return fFilesTree->FindClose(Hdl);
}

// Lists a file's attributes and opens each listed one to learn its size. ADS is cleared first; an
// exception midway returns false and leaves the items gathered so far in ADS.
bool TNTFS::Get_ADS_List(const TNTFS_FIND_DATA& F, TUSER_ADS_List& ADS) {
  try {
    ADS.Clear();
    if (!Mounted()) return false;
    const int64_t inode = F.MFT_Reference & 0xFFFFFFFFFFFFll;
    std::vector<uint8_t> rec(RecordSize());
    if (!GetRecordWithFixUp(inode, rec.data(), RecordSize())) return false;
    TNtfs_File_Streams table(this);
    if (!table.ParseMftRecord(rec.data(), RecordSize(), Inode2Sector(inode), inode)) return false;
    // Sizes are those of the stored bytes: an encrypted file's data is opened as it lies.
    TNTFS_FIND_DATA raw = F;
    raw.dwFileAttributes |= faRawEncrypted;
    for (int32_t i = 0; i < table.Count(); ++i) {
      const TNtfs_File_Stream& s = table.Stream(i);
      TUSER_ADS_List_Item item;
      if (s.aType == kAttrData || s.aType == kAttrLoggedUtilityStream) {
        // An attribute split over several records can appear once per piece. Data and logged
        // utility streams are told apart by type and name, so repeats are skipped and the opening
        // below passes -1; other types are opened by their table index.
        if (ADS.ItemExists(s.aType, s.Name)) continue;
        item.AccessByType = true;
      }
      item.Name = s.Name;
      item.aType = s.aType;
      item.Id = s.Id;
      item.Flags = s.Flags;
      item.SysIndex = i;
      // The unnamed $DATA counts as System here, while named data streams, logged utility streams
      // and reparse points do not.
      item.System = !(s.aType == kAttrLoggedUtilityStream || s.aType == kAttrReparsePoint ||
                      (s.aType == kAttrData && !s.Name.empty()));
      THandle h = item.AccessByType ? ResetFileADS(raw, int32_t(s.aType), s.Name, -1)
                                    : ResetFileADS(raw, int32_t(s.aType), s.Name, i);
      item.Size = IsNoHandle(h) ? 0 : std::max<int64_t>(GetFileSize(h), 0);
      CloseFile(h);
      ADS.AddItem(item);
    }
    return ADS.Count() > 0;
  } catch (const std::exception&) {
    return false;
  }
}

// Replaces the file tree and link table in both modes, despite the name. Under fUSE_NTFS_UNERASE,
// Init scans a mounted volume right away; otherwise LoadFolder fills the tree as folders are asked
// for.
void TNTFS::EnableUnerase() {
  FUnerase = true;
  Debug(u"Try to load Bitmap");
  LoadBitmap();
  Debug(u"Succes load Bitmap");
  Debug(u"Begin scan MFT");
  fFilesTree = std::make_unique<TNtfsFileTree>(this);
  fFilesTree->FileNameCharset = fFileNameCharset;
  LinkTable = std::make_unique<TLinksTree>(u"\\");
  if (fUSE_NTFS_UNERASE && Mounted()) fFilesTree->Init(100);
  fFilesTree->NodeDataToFindData(fFilesTree->Root(), Root_Inode);
  // Set after NodeDataToFindData has filled Root_Inode; FindFirstEx recognises the root by this
  // number when there is no node pointer.
  Root_Inode.MFT_Reference = kNtfsRootRecord;
  // Folders of the on-demand reader are not all read, so their sizes cannot be summed.
  if (!fUSE_NTFS_UNERASE) fFilesTree->Node_Data_OffsetToSize64 = 0;
  fFilesTree->BuildLinksTable(*LinkTable);
  if (fProgressProc) {
    fProgressProc(100, u"Done ...");
    fProgressProc(-1, u"");
  }
  Debug(u"End scan MFT");
}

// A record from another reader gives null, because its Pointer_to_node belongs to a different
// tree; a record with no FileSystem is accepted.
void* TNTFS::GetUserData(const TNTFS_FIND_DATA& FD) {
  if (!fFilesTree || FD.Pointer_to_node == nullptr || (FD.FileSystem != nullptr && FD.FileSystem != this)) return nullptr;
  return AsNtfsNode(static_cast<PTreeNode>(FD.Pointer_to_node))->UserData;
}

// Stores the bare pointer in the node; the one it replaces is not freed here.
void TNTFS::SetUserData(const TNTFS_FIND_DATA& FD, void* CustomData) {
  if (!fFilesTree || FD.Pointer_to_node == nullptr || (FD.FileSystem != nullptr && FD.FileSystem != this)) return;
  AsNtfsNode(static_cast<PTreeNode>(FD.Pointer_to_node))->UserData = CustomData;
}

// Node is cast unchecked, so it must be a node of the current tree. With no tree, FindData is
// reset to its defaults.
bool TNTFS::GetFindData(void* Node, TNTFS_FIND_DATA& FindData) {
  if (!fFilesTree) {
    FindData = TNTFS_FIND_DATA{};
    return false;
  }
  return fFilesTree->GetFindData(static_cast<PTreeNode>(Node), FindData);
}

int32_t TNTFS::TotalEncryptedFiles() {
  // Capped before narrowing, so a larger count cannot turn negative.
  return fFilesTree ? int32_t(std::min<int64_t>(fFilesTree->TotalEncryptedFilesOnTheVolume, INT32_MAX)) : 0;
}

int32_t TNTFS::BuildListOfEncryptedFiles(TDirListEx& List) {
  return fFilesTree ? fFilesTree->BuildListOfEncryptedFiles(List) : 0;
}
