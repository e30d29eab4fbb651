// UDF folders: File Identifier Descriptors read from the folder's data, the virtual folder
// "Deleted Files" in the root, and paths resolved from the root.
#include <algorithm>
#include <exception>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/fs/cdfs/udf.h"
#include "core/platform/codepage.h"
#include "core/platform/nls.h"

namespace {

// Lists a folder by loading its data into memory once and stepping a cursor through the records.
// FindFirstEx fills the buffer and supplies "..", FindNext then yields one entry per call until it
// returns false, and FindClose gives the handle back. In the root the virtual folder comes before
// the first record; opening it starts the search for lost entries, and FindNext and FindClose pass
// that reader's handles on to it. Paths are resolved by running the same listing for one component
// after another.
constexpr uint64_t kLargeFolder = 0x500000;
constexpr uint32_t kLargeFolderPart = 1024;
constexpr uint32_t kFidFixed = 38;
constexpr uint32_t faUdfDeletedFolder = 0x9010;

}  // namespace

THandle TUDF::FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData) {
  if (!ValidDrive) return kNoHandle;
  TNTFS_FIND_DATA dir;
  if (PathToInode(Path, dir) == -1) return kNoHandle;
  const THandle h = FindFirstEx(dir, FindData, nullptr);
  // The virtual folder's own handle comes from UDF_Unerase and is not in fFinds, so f is null for
  // it; the flag matters for folders opened below it.
  if (TFind* f = fFinds.Find(h); f != nullptr) {
    const std::u16string deleted = u"\\Deleted Files";
    if (Path.size() >= deleted.size() && SameTextW(Path.substr(0, deleted.size()), deleted)) f->ListDeleted = true;
  }
  return h;
}

void TUDF::EnsureUnerase() {
  if (UDF_Unerase) return;
  // The pointer is set before InitVolume runs, so the scan's calls back into this object already
  // find it, and a later call returns above instead of scanning again.
  UDF_Unerase = std::make_unique<TUDF_Unerase>(this);
  UDF_Unerase->SetVolumeParams(0, fProgressProc);
  UDF_Unerase->InitVolume();
  UDF_Unerase->EnableUnerase();
}

THandle TUDF::FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData, const std::u16string* CurrentPath) {
  if (!ValidDrive) return kNoHandle;
  try {
    if (Inode.MFT_Reference == kUdfDeletedFolderRef) {
      // The scan lists the folder it is given: the live-tree walk never comes here.
      if (fUneraseDepth > 0) return kNoHandle;
      ++fUneraseDepth;
      EnsureUnerase();
      --fUneraseDepth;
      return UDF_Unerase->FindFirstEx(Inode, FindData, CurrentPath);
    }
    std::unique_ptr<TFile> file = OpenEntry(EntrySector(Inode));
    if (!file || file->FileSize <= 0) return kNoHandle;
    auto f = std::make_unique<TFind>();
    f->Head.Owner = this;
    f->Folder = Inode.MFT_Reference;
    // Entries listed from a deleted folder are flagged deleted too, and since they carry the flag
    // when opened in turn, it passes down the tree.
    f->ListDeleted = (Inode.dwFileAttributes & faDeleted) != 0;
    // A folder of up to 5,242,880 bytes is read whole; a larger one gives only its first 1024
    // bytes, so a damaged length cannot demand a huge buffer.
    const uint64_t size = uint64_t(file->FileSize) > kLargeFolder ? kLargeFolderPart : uint64_t(file->FileSize);
    f->Data.resize(size_t(size));
    f->Size = uint64_t(ReadOpenFile(*file, f->Data.data(), uint32_t(size)));
    // The listing begins with "..", whether or not the folder records its parent.
    FindData = TNTFS_FIND_DATA{};
    FindData.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    FindData.MFT_Reference = Inode.MFT_Reference;
    FindData.MFT_Parent_Reference = Inode.MFT_Reference;
    FindData.Node_Index = Inode.Node_Index;
    FindData.Pointer_to_Node_Owner = this;
    FindData.FileSystem = this;
    FindData.Storage = Storage;
    SetFindDataName(FindData, u"..");
    return fFinds.Add(std::move(f));
  } catch (const std::exception& e) {
    ReportError(29, 0, erCritical, u"TUDF.FindFirstEx " + Utf8ToWide(e.what()));
    return kNoHandle;
  }
}

bool TUDF::FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) {
  TFind* f = fFinds.Find(Hdl);
  if (f == nullptr) return UDF_Unerase && UDF_Unerase->OwnsFind(Hdl) && UDF_Unerase->FindNext(Hdl, FindData);
  try {
    if (f->Folder == fRootDir && !f->DeletedShown) {
      f->DeletedShown = true;
      FindData = TNTFS_FIND_DATA{};
      FindData.dwFileAttributes = faUdfDeletedFolder;
      FindData.MFT_Reference = kUdfDeletedFolderRef;
      FindData.Node_Index = uint32_t(kUdfDeletedFolderRef);
      FindData.MFT_Parent_Reference = fRootDir;
      // Listing it goes through this reader, which hands it to the lost-entry reader.
      FindData.Pointer_to_Node_Owner = this;
      FindData.FileSystem = this;
      FindData.Storage = Storage;
      SetFindDataName(FindData, u"Deleted Files");
      return true;
    }
    // Entries that are skipped (the parent's own record, empty names, deleted records whose
    // File Entry is gone) are passed over in a loop.
    for (;;) {
      bool skip = false;
      if (!FindNextOnce(*f, FindData, skip)) return false;
      if (!skip) return true;
    }
  } catch (const std::exception&) {
    return false;
  }
}

// Reads the record at the cursor. False ends the listing; true with Skip set means the cursor has
// moved on but FindData holds nothing to show.
bool TUDF::FindNextOnce(TFind& f, TNTFS_FIND_DATA& FindData, bool& Skip) {
  Skip = false;
  if (f.Cursor + kFidFixed > f.Size) return false;
  const uint8_t* p = f.Data.data() + f.Cursor;
  const uint32_t lIu = LoadU16LE(p + 36), lFi = p[19];
  // Records are padded to a multiple of 4: with lIu 0 and lFi 9, 38 + 9 + 3 = 50, and 50 / 4 * 4
  // gives 48.
  const uint64_t length = (uint64_t(kFidFixed) + lIu + lFi + 3) / 4 * 4;
  if (bExtUdfCheck && !UdfTagChecksumValid(p)) return false;
  if (f.Cursor + length > f.Size) return false;
  // A bad tag ends the listing instead of being skipped, since the length that would lead to the
  // next record cannot be relied on.
  if (LoadU16LE(p) != kUdfTagFid || !UdfTagChecksumValid(p)) return false;
  // InitSynchronize turns this check on for its walk, where a damaged record could mark the wrong
  // sectors as used.
  if (bExtUdfCheck && !UdfTagCrcValid(p, size_t(length))) {
    LogText(u"UUDF:: bad fid :(((");
    return false;
  }
  const uint8_t characteristics = p[18];
  const uint32_t icb = LoadU32LE(p + 24);
  std::u16string name;
  const int32_t decoded = DecodeOstaCs0(lFi, p + kFidFixed + lIu, name);
  // The cursor moves before the skips below; otherwise the loop in FindNext would read the same
  // record for ever.
  f.Cursor += uint32_t(length);
  Skip = true;
  if (lFi == 0 || (characteristics & 0x08) != 0) return true;  // the parent's record: ".." came first
  if (decoded <= 0 || name.empty()) return true;               // an undecodable name
  FindData = TNTFS_FIND_DATA{};
  const int64_t sector = PartitionLBA + TranslateBlock(true, icb);
  // fe keeps pointers into s for its times, so s must stay alive and unchanged until they are
  // converted.
  std::vector<uint8_t> s;
  TUdfFileEntry fe;
  const bool haveFe = ReadFileEntry(sector, s, fe) && UdfTagChecksumValid(s.data());
  if (haveFe) {
    if (fe.Fits()) {
      FindData.FileSize = int64_t(std::min<uint64_t>(fe.InformationLength, uint64_t(INT64_MAX)));
    } else {
      LogFmt(u"UUDF: %s Valid FE", {name});
    }
    FindData.ftLastAccessTime = UdfTimeToFileTime(fe.AccessTime);
    FindData.ftLastWriteTime = UdfTimeToFileTime(fe.ModificationTime);
    FindData.ftCreationTime = UdfTimeToFileTime(fe.AttributeTime);
  }
  if (characteristics & 0x01) FindData.dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
  if (characteristics & 0x02) FindData.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (characteristics & 0x04) FindData.dwFileAttributes |= faDeleted;
  if (f.ListDeleted) FindData.dwFileAttributes |= faDeleted;
  // A deleted record whose File Entry went with it (its ICB cleared) leads nowhere.
  if ((characteristics & 0x04) != 0 && !haveFe) return true;
  // The raw block number is stored, not the sector, because EntrySector applies the maps and adds
  // PartitionLBA itself. With icb 5, VAT[5] = 900, no metadata map and PartitionLBA 1000, it
  // yields 1900.
  FindData.MFT_Reference = icb;
  FindData.Node_Index = icb;
  FindData.MFT_Parent_Reference = f.Folder;
  FindData.Pointer_to_Node_Owner = this;
  FindData.FileSystem = this;
  FindData.Storage = Storage;
  SetFindDataName(FindData, name);
  Skip = false;
  return true;
}

int32_t TUDF::FindClose(THandle Hdl) {
  if (fFinds.Find(Hdl) == nullptr && UDF_Unerase && UDF_Unerase->OwnsFind(Hdl)) return UDF_Unerase->FindClose(Hdl);
  fFinds.Close(Hdl);
  return 0;
}

int64_t TUDF::PathToInode(std::u16string_view FileName, TNTFS_FIND_DATA& Dir) {
  try {
    if (FileName.size() > size_t(kMaxPath)) return -1;
    Dir = Root_Inode;
    if (FileName == u"\\") return fRootDir;
    std::u16string path(FileName);
    if (!path.empty() && path.back() == u'\\') path.pop_back();
    if (path.empty() || path[0] != u'\\') {
      ReportError(33, 0, erCritical, path);
      return -1;
    }
    int64_t at = fRootDir;
    size_t pos = 1;
    while (pos <= path.size()) {
      const size_t next = std::min(path.find(u'\\', pos), path.size());
      const std::u16string_view component = std::u16string_view(path).substr(pos, next - pos);
      pos = next + 1;
      // "\A\\B\" loses its last backslash above and splits into "A", an empty part and "B"; the
      // empty part is passed over.
      if (component.empty()) continue;
      TNTFS_FIND_DATA parent = Dir;
      at = LookUpBlock(parent, component, Dir);
      if (at == -1) {
        ReportError(28, 0, erCritical, path);
        return -1;
      }
    }
    return at;
  } catch (const std::exception& e) {
    ReportError(29, 0, erCritical, u"Tcdfs.EnableUnerase " + Utf8ToWide(e.what()));
    return -1;
  }
}

// The first match wins, so in the root the virtual "Deleted Files" hides a real folder of that
// name. Dir is left alone when nothing matches.
int64_t TUDF::LookUpBlock(const TNTFS_FIND_DATA& Parent, std::u16string_view FileName, TNTFS_FIND_DATA& Dir) {
  TNTFS_FIND_DATA fd;
  const THandle h = FindFirstEx(Parent, fd, nullptr);
  if (IsNoHandle(h)) return -1;
  int64_t answer = -1;
  try {
    while (FindNext(h, fd)) {
      if (!IsDotEntry(fd) && SameTextW(FindDataName(fd), FileName)) {
        Dir = fd;
        answer = fd.MFT_Reference;
        break;
      }
    }
  } catch (const std::exception&) {
    answer = -1;
  }
  // Exceptions from the loop are caught above, so the handle is closed on that path too.
  FindClose(h);
  return answer;
}
