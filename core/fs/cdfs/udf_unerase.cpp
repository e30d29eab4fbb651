// The lost UDF entries: every sector of the disc that the live tree does not use and that
// holds a File Entry is a candidate; those that no lost folder lists either are the orphans
// shown in "Deleted Files". Sectors are numbered on the disc (absolute) throughout.
#include <algorithm>
#include <exception>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/lng.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/fs/cdfs/udf.h"
#include "core/platform/codepage.h"

namespace {

// Searches the disc for File Entries that the live tree does not reach and serves them as one flat
// folder. InitVolume runs the whole search: with fsynchronize set, the main reader's tree is
// walked and the sectors it uses are marked; then the unmarked sectors are read, and candidates
// listed by a lost folder are dropped. The survivors stay in fFiles for FindFirstEx and FindNext,
// while the two bitmaps are released when the scan ends. fCancelled stops the walk and the scan
// alike. Calls that open and read files go to fMainFS, which is borrowed and must outlive this
// object.
constexpr int32_t kRunSectors = 32;
constexpr int64_t kLostFileSize = 2048;
constexpr size_t kMaxWalkPath = kMaxPath;

// File types of the volume's own files (VAT, metadata file, its mirror and bitmap): never lost.
bool IsSystemFileType(uint8_t Type) { return Type == 248 || Type == 250 || Type == 251 || Type == 252; }

}  // namespace

TUDF_Unerase::TUDF_Unerase(TUDF* MainFS) : FileSystem(MainFS != nullptr ? MainFS->Storage : nullptr), fMainFS(MainFS) {
  if (MainFS != nullptr) fProgressProc = MainFS->fProgressProc;
}

TUDF_Unerase::~TUDF_Unerase() = default;

bool TUDF_Unerase::LoadScanSettings() {
  // Every File Entry that records no size is given one sector (see the scan).
  default_file_size = kLostFileSize;
  return true;
}

bool TUDF_Unerase::InitVolume() { return LoadScanSettings() && ScanLostFileEntries(); }

bool TUDF_Unerase::Progress(int32_t Percent, const std::u16string& Text) {
  if (!fProgressProc) return true;
  return fProgressProc(Percent, Text.c_str());
}

int32_t TUDF_Unerase::FileAviable(int64_t FirstSector) const {
  return GetBit(sectors_bitmap.data(), int64_t(sectors_bitmap.size()), FirstSector) ? 2 : 0;
}

void TUDF_Unerase::MarkSector(int64_t Sector) {
  SetBit(sectors_bitmap.data(), int64_t(sectors_bitmap.size()), true, Sector);
}

void TUDF_Unerase::InitSynchronize() {
  if (!fsynchronize) return;
  // The stricter record check is meant for this walk alone. Exceptions are swallowed below so that
  // the flag is still cleared at the end; left on, it would cut later listings short at a record
  // with a bad CRC.
  fMainFS->bExtUdfCheck = true;
  LogText(u"SectorScan: InitSynchronize");
  LogText(FormatStr(u"SectorScan: Allocate %d bytes for bitmap", {int64_t(sectors_bitmap.size())}));
  std::fill(sectors_bitmap.begin(), sectors_bitmap.end(), uint8_t{0});
  TNTFS_FIND_DATA root = fMainFS->Root_Inode;
  // The walk marks entries it finds in folders, and the root is opened by path rather than found
  // in one, so its sector and extents are marked here.
  MarkSector(fMainFS->EntrySector(root));
  try {
    std::vector<int64_t> onPath{root.MFT_Reference};
    MarkFileExtents(root);
    TNTFS_FIND_DATA start;
    // References of -1 make WalkLiveTree open the folder by its path; other folders are opened
    // from their entry, without resolving the path again.
    InitFindData(start, -1, -1);
    WalkLiveTree(u"\\", start, 0, onPath);
    if (fMainFS->StreamDir >= 0) {
      // The volume's own files live in the system stream directory, outside the root's tree.
      TNTFS_FIND_DATA streams;
      InitFindData(streams, fMainFS->StreamDir, fMainFS->fRootDir);
      streams.Node_Index = uint32_t(fMainFS->StreamDir);
      streams.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
      SetFindDataName(streams, u"Streams");
      MarkLiveEntry(u"\\", streams, 0, onPath);
    }
  } catch (const std::exception&) {
  }
  fMainFS->bExtUdfCheck = false;
}

void TUDF_Unerase::FreeSynchronize() {
  LogText(u"SectorScan: FreeSynchronize");
  // Must come after the last test of either bitmap, as both are emptied.
  sectors_bitmap.clear();
  sectors_bitmap.shrink_to_fit();
  Deleted_bitmap.clear();
  Deleted_bitmap.shrink_to_fit();
}

// Recurses through MarkLiveEntry: this method lists a folder, that one marks each entry and comes
// back here for subfolders. A path longer than kMaxWalkPath is not entered, which also bounds the
// depth.
void TUDF_Unerase::WalkLiveTree(const std::u16string& Dir, const TNTFS_FIND_DATA& DirEx, int Depth,
                                std::vector<int64_t>& OnPath) {
  const std::u16string dir = IncludeTrailingBackslashW(Dir);
  if (dir.size() > kMaxWalkPath || fCancelled) return;
  THandle h = kNoHandle;
  try {
    TNTFS_FIND_DATA fd;
    if (DirEx.MFT_Reference == -1 || DirEx.MFT_Parent_Reference == -1)
      h = fMainFS->FindFirst(dir[0] == u'\\' ? dir : u"\\" + dir, fd);
    else
      h = fMainFS->FindFirstEx(DirEx, fd, &dir);
    if (IsNoHandle(h)) return;
    bool more = true;
    while (more) {
      MarkLiveEntry(dir, fd, Depth, OnPath);
      more = fMainFS->FindNext(h, fd);
    }
  } catch (const std::exception& e) {
    LogEvent(lcCDFS, 29, 0, erCritical, u"Scan: " + Utf8ToWide(e.what()));
    LogEvent(lcCDFS, 0, 0, erDebug, u"AtDir: " + dir);
  }
  fMainFS->FindClose(h);
}

void TUDF_Unerase::MarkLiveEntry(const std::u16string& Dir, const TNTFS_FIND_DATA& Entry, int Depth,
                                 std::vector<int64_t>& OnPath) {
  if (Entry.MFT_Reference < 0 || IsDotEntry(Entry)) return;
  try {
    // Deleted records that a live folder still lists are marked as well, so their File Entries are
    // not offered again as lost.
    MarkSector(fMainFS->EntrySector(Entry));
    if (fSynhronizeSourceFile) MarkFileExtents(Entry);
    if ((Entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || Entry.MFT_Reference == -2) return;
    // A folder that leads back to one on the path would make the walk endless.
    if (std::find(OnPath.begin(), OnPath.end(), Entry.MFT_Reference) != OnPath.end()) return;
    if (!Progress(10, GetLngString(156))) {
      fCancelled = true;
      return;
    }
    // OnPath holds just the chain from the root to here, so a folder reached by two separate
    // routes is walked both times, while a loop is stopped.
    OnPath.push_back(Entry.MFT_Reference);
    WalkLiveTree(Dir + FindDataName(Entry), Entry, Depth + 1, OnPath);
    OnPath.pop_back();
  } catch (const std::exception&) {
    LogText(FormatStr(u"SearchAdd: Critical error %d", {Entry.MFT_Reference}));
  }
}

void TUDF_Unerase::MarkFileExtents(const TNTFS_FIND_DATA& Entry) {
  // Size 0 excuses files but not folders: the stream directory's entry is built without setting a
  // size, and its extents still have to be marked.
  if (Entry.FileSize == 0 && (Entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return;
  std::vector<std::pair<int64_t, int64_t>> runs;
  if (!fMainFS->FileSectors(Entry, runs)) return;
  // Runs are cut at the end of the bitmap: with 100 bytes, or 800 bits, a run of 50 from sector
  // 790 marks 790 to 799.
  const int64_t bits = int64_t(sectors_bitmap.size()) * 8;
  for (const auto& [first, count] : runs)
    for (int64_t i = 0; i < count && first + i < bits; ++i) MarkSector(first + i);
}

bool TUDF_Unerase::ScanLostFileEntries() {
  Progress(0, u"Disk low level search");
  if (!fFiles) fFiles = std::make_unique<TDirListEx>();
  fFiles->Clear();
  // Candidates are collected here first and filtered into fFiles at the end, since the folder that
  // lists a candidate may lie at a later sector.
  TDirListEx found;
  fCancelled = false;
  const int64_t total = fMainFS->DiscSectors();
  const int64_t discBlocks = fMainFS->OwnerCD != nullptr ? int64_t(fMainFS->OwnerCD->GetDiskInfo().TotalBlocks) : 0;
  // The disc's size in bytes, from the larger of two reports; an entry that claims this much or
  // more is not kept.
  const int64_t limit = int64_t(kCDSectorSize) * std::max(total, discBlocks);

  Progress(5, u"");
  // The extra 8 bytes cover the remainder of the division: 1001 sectors need 126 bytes, and 1001 /
  // 8 + 8 gives 133.
  sectors_bitmap.assign(size_t(std::max<int64_t>(total, 0) / 8 + 8), 0);
  InitSynchronize();
  Deleted_bitmap.assign(sectors_bitmap.size(), 0);
  Progress(10, u"");

  std::vector<uint8_t> run(size_t(kRunSectors) * kCDSectorSize);
  std::vector<uint8_t> first(kCDSectorSize);
  const int64_t bitmapBytes = int64_t(Deleted_bitmap.size());
  try {
    int64_t s = 0;
    while (s < total && !fCancelled) {
      // The unmarked run from s, read in one request; sector by sector when that fails.
      int32_t n = 0;
      while (n < kRunSectors && s + n < total && !FileAviable(s + n)) ++n;
      // Sector s itself is marked, so it is stepped over alone. With 40 to 49 marked, a start at
      // 20 reads 20 sectors and then takes ten single steps to 50.
      if (n == 0) {
        ++s;
        if (s % 100 == 0 && !Progress(int32_t(s * 90 / total + 10), FormatStr(GetLngString(160), {found.Count()})))
          fCancelled = true;
        continue;
      }
      const bool whole = fMainFS->ReadBLock(s, run.data(), n);
      for (int32_t i = 0; i < n && !fCancelled; ++i) {
        const int64_t sector = s + i;
        uint8_t* p = run.data() + size_t(i) * kCDSectorSize;
        // After a failed run each sector is tried alone, so a bad one does not hide its
        // neighbours.
        const bool ok = whole || fMainFS->ReadBLock(sector, p, 1);
        TUdfFileEntry fe;
        if (ok && UdfTagChecksumValid(p) && UdfParseFileEntry(p, fe) && !IsSystemFileType(fe.FileType)) {
          SetBit(Deleted_bitmap.data(), bitmapBytes, true, sector);
          TNTFS_FIND_DATA entry;
          // The flag makes EntrySector return Node_Index as it stands, with no partition start or
          // block map applied.
          InitFindData(entry, sector | TUDF::kAbsoluteEntry, fMainFS->fRootDir);
          entry.Node_Index = uint32_t(sector);
          entry.Pointer_to_Node_Owner = fMainFS;
          entry.FileSystem = fMainFS;
          entry.Storage = fMainFS->Storage;
          entry.FileSize = fe.InformationLength > 0 && fe.InformationLength < uint64_t(INT64_MAX)
                               ? int64_t(fe.InformationLength)
                               : kLostFileSize;
          entry.ftLastAccessTime = UdfTimeToFileTime(fe.AccessTime);
          entry.ftLastWriteTime = UdfTimeToFileTime(fe.ModificationTime);
          entry.ftCreationTime = UdfTimeToFileTime(fe.AttributeTime);
          // The content test sees the entry's first bytes, or its own sector when its data
          // does not open.
          std::vector<uint8_t> head(p, p + kCDSectorSize);
          THandle h = fMainFS->ResetFileEx(entry, 0);
          if (!IsNoHandle(h)) {
            std::vector<uint8_t> data(kCDSectorSize, 0);
            const int64_t got = fMainFS->BlockRead(h, data.data(), kCDSectorSize);
            if (got > 0) head = std::move(data);
            fMainFS->CloseFile(h);
          }
          // A folder is recognised by its data, which starts with a File Identifier Descriptor,
          // not by the type in its File Entry.
          const bool folder = LoadU16LE(head.data()) == kUdfTagFid && UdfTagChecksumValid(head.data());
          std::string ext;
          if (!folder) {
            TMemoryStream stream(head);
            stream.Seek(0, soBeginning);
            ext = UdfContentTest(stream);
          }
          entry.dwFileAttributes = folder ? faDeleted | FILE_ATTRIBUTE_DIRECTORY : faDeleted;
          const std::u16string prefix = folder ? u"Recovered Folder_" : u"File_";
          // Files and folders share one counter: after seven kept candidates the next is "File_7"
          // or "Recovered Folder_7", and a file with extension "jpg" is "File_7-.jpg". Entries
          // dropped later leave gaps.
          const std::u16string name = ext.empty()
                                          ? FormatStr(u"%s%d", {prefix, found.Count()})
                                          : FormatStr(u"%s%d-.%s", {prefix, found.Count(), Utf8ToWide(ext)});
          SetFindDataName(entry, name);
          if (entry.FileSize < limit) found.Add(entry);
        }
        const int64_t done = sector + 1;
        if (done % 100 == 0 &&
            !Progress(int32_t(done * 90 / std::max<int64_t>(total, 1) + 10), FormatStr(GetLngString(160), {found.Count()})))
          fCancelled = true;
      }
      s += n;
    }
  } catch (const std::exception&) {
  }

  if (fsynchronize) {
    // A lost folder's own entries are reached through it, not listed a second time.
    for (int32_t i = 0; i < found.Count(); ++i) {
      const TNTFS_FIND_DATA* folder = found.Get(i);
      if ((folder->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
      TNTFS_FIND_DATA fd;
      const THandle h = fMainFS->FindFirstEx(*folder, fd, nullptr);
      if (IsNoHandle(h)) continue;
      while (fMainFS->FindNext(h, fd)) {
        if (IsDotEntry(fd)) continue;
        const int64_t sector = fMainFS->EntrySector(fd);
        // A lost folder at sector 500 that lists a file at 510 clears bit 510, so the file is
        // shown inside the folder alone. The test keeps a folder that lists itself from clearing
        // its own bit and vanishing.
        if (sector != int64_t(folder->Node_Index)) SetBit(Deleted_bitmap.data(), bitmapBytes, false, sector);
      }
      fMainFS->FindClose(h);
    }
  }
  for (int32_t i = 0; i < found.Count(); ++i) {
    const TNTFS_FIND_DATA* e = found.Get(i);
    if (GetBit(Deleted_bitmap.data(), bitmapBytes, e->Node_Index)) fFiles->Add(*e);
  }
  FreeSynchronize();
  Progress(-1, u"");
  return true;
}

THandle TUDF_Unerase::FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData, const std::u16string*) {
  // fFiles exists once a scan has run, even one that found nothing, so an empty result does not
  // start another.
  if (!fFiles) InitVolume();
  if (!fFiles) return kNoHandle;
  auto f = std::make_unique<TFind>();
  f->Head.Owner = this;
  f->Folder = Inode.MFT_Reference;
  FindData = TNTFS_FIND_DATA{};
  FindData.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  FindData.MFT_Reference = Inode.MFT_Reference;
  FindData.MFT_Parent_Reference = Inode.MFT_Reference;
  FindData.Pointer_to_Node_Owner = fMainFS;
  FindData.FileSystem = fMainFS;
  SetFindDataName(FindData, u"..");
  return fFinds.Add(std::move(f));
}

bool TUDF_Unerase::FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) {
  TFind* f = fFinds.Find(Hdl);
  if (f == nullptr || !fFiles || !fFiles->CheckItem(f->Index)) return false;
  FindData = *fFiles->Get(f->Index++);
  FindData.dwFileAttributes |= faDeleted;
  return true;
}

int32_t TUDF_Unerase::FindClose(THandle Hdl) {
  fFinds.Close(Hdl);
  return 0;
}

// Listed entries name the main reader as their owner, so file handles are its own and pass
// straight through these calls; fFinds here holds listings, not open files.
THandle TUDF_Unerase::ResetFileEx(const TNTFS_FIND_DATA& F, int32_t Params) { return fMainFS->ResetFileEx(F, Params); }
int64_t TUDF_Unerase::BlockRead(THandle hFile, void* pBuff, uint32_t BuffSize) {
  return fMainFS->BlockRead(hFile, pBuff, BuffSize);
}
bool TUDF_Unerase::CloseFile(THandle& hFile) { return fMainFS->CloseFile(hFile); }
int64_t TUDF_Unerase::Seek(THandle hFile, int64_t Offset, uint16_t Origin) {
  return fMainFS->Seek(hFile, Offset, Origin);
}
bool TUDF_Unerase::Eof(THandle hFile) { return fMainFS->Eof(hFile); }
int64_t TUDF_Unerase::GetFileSize(THandle hFile) { return fMainFS->GetFileSize(hFile); }
