#include "core/engine/sector_scan.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "core/base/format.h"
#include "core/base/lng.h"
#include "core/base/log.h"
#include "core/platform/codepage.h"
#include "core/platform/decimal_text.h"
#include "core/platform/tick_count.h"
#include "core/storage/storage.h"

bool Quick_Scan = false;
bool ScanFreeSpaceOnly = false;
TFileFoundHook OnFileFound;

namespace {

constexpr uint64_t kProgressIntervalMs = 300;
// Sectors handed to detection per read of the storage.
constexpr int32_t kChunkBytes = 65536;

std::u16string Ascii(const std::string& Text) { return Utf8ToWide(Text); }

std::u16string LowerAscii(std::string Text) {
  for (char& c : Text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return Ascii(Text);
}

bool IsRecoveredFilesEntry(const TNTFS_FIND_DATA& FD) { return FD.MFT_Reference == -2 && FD.MFT_Parent_Reference == -1; }

}  // namespace

TVFS::TVFS(FileSystem* StorageFS)
    : FileSystem(StorageFS != nullptr ? StorageFS->Storage : nullptr), fMainFS(StorageFS) {
  if (StorageFS != nullptr) {
    fProgressProc = StorageFS->fProgressProc;
    Storage = StorageFS->Storage;
    // Held open for reading as long as the companion lives: found files are read through it,
    // and the base destruction closes it once for this reader.
    if (Storage != nullptr) Storage->Open(true, false, false);
  } else {
    LogText(u"sector_scan.fMainFS=nil");
    LogText(u"sector_scan.fPProc=nil");
  }
  Root_Inode = TNTFS_FIND_DATA{};
  SetFindDataName(Root_Inode, u"\\");
  Root_Inode.MFT_Reference = -2;
  Root_Inode.MFT_Parent_Reference = -1;
  Root_Inode.FileSystem = this;
  Root_Inode.Storage = Storage;
  fFiles = std::make_unique<TVFS_Tree>(this);
  psm = std::make_unique<TPowerSearchManager>(this);
  ScanFreeSpaceOnly = false;
}

TVFS::~TVFS() { ReleaseScan(); }

bool TVFS::Progress(int32_t Percent, const std::u16string& Text) {
  return fProgressProc ? fProgressProc(Percent, Text.c_str()) : true;
}

bool TVFS::InitVolume() { return ScanVolume(); }

bool TVFS::ScanVolume() {
  bool result = false;
  if (!Quick_Scan && PowerSearchEnabled && Storage != nullptr) {
    if (!fProgressProc) {
      LogText(u"fPProc=nil");
    } else if (Progress(0, GetLngString(154))) {
      try {
        InitPowerSearch();
        result = true;
        const int64_t total = Storage->SizeInSectors();
        const int32_t S = Storage->SectorSize();
        Progress(5, GetLngString(154));
        InitSynchronize();
        Storage->SetBufferedRead(true);
        Progress(10, GetLngString(154));

        if (S <= 0) throw std::runtime_error("no sector size");
        const int32_t chunkSectors = std::max(1, kChunkBytes / S);
        std::vector<uint8_t> chunk(static_cast<size_t>(chunkSectors) * static_cast<size_t>(S));
        uint64_t last = GetTickCount64();
        for (int64_t s = 0; s < total;) {
          const uint64_t now = GetTickCount64();
          if (now - last > kProgressIntervalMs) {
            last = now;
            const int32_t percent = static_cast<int32_t>(10 + (90 * s) / total);
            if (!Progress(percent, FormatStr(GetLngString(155), {fFiles->Count}))) break;
          }
          if (GlobalAbort) break;
          const int32_t n = static_cast<int32_t>(std::min<int64_t>(chunkSectors, total - s));
          // The cache learns where the scan is, then the chunk is read through it; a sector that
          // cannot be read is still offered, as zeros or what the read delivered.
          Storage->HeapCacheNewCurrentSector(s);
          int32_t transferred = 0;
          if (!Storage->ReadWithLargeBuffer1(s, chunk.data(), n, transferred)) {
            // Sector by sector, so every sector holds what its own read delivered or zeros,
            // never bytes of an earlier chunk.
            for (int32_t i = 0; i < n; ++i) Storage->ReadSector(s + i, chunk.data() + static_cast<size_t>(i) * S, 1);
          }
          for (int32_t i = 0; i < n; ++i) ProcessSector(s + i, chunk.data() + static_cast<size_t>(i) * S, S);
          s += n;
        }
        Progress(100, GetLngString(245));
        FinishPowerSearch();
        FreeSynchronize();
        Scanned = true;
      } catch (const std::exception& e) {
        LogEvent(lcGeneral, 29, 0, erCritical, u"Scan: " + Ascii(e.what()));
        Progress(-1, GetLngString(878));
      }
      ReleaseScan();
    }
  }
  if (fProgressProc) Progress(-1, u"");
  return result;
}

void TVFS::InitPowerSearch() {
  if (!PowerSearchEnabled) return;
  Scanned = false;
  fFiles->InitDone = true;
  PowerSearchSectorSize = Storage->SectorSize();
  psm->InitTypeFiles();
  pSectorBuff.assign(static_cast<size_t>(std::max(PowerSearchSectorSize, 1)), 0);
  if (ScanFreeSpaceOnly)
    Storage->SetBuffSizeInSectors(32);
  else
    Storage->EnableHeapCache(true);
}

void TVFS::InitSynchronize() {
  LogText(u"SectorScan: InitSynchronize");
  const int64_t total = Storage->SizeInSectors();
  const bool fresh = sectors_bitmap.SizeInBytes() != total / 8 + 8;
  // The map is also what keeps stream-based hits from starting inside each other, so it is
  // made even when there are no existing files to mark.
  if (!sectors_bitmap.Allocate(total)) throw std::bad_alloc();
  if (fresh) LogText(u"SectorScan: Allocate " + DecimalW(sectors_bitmap.SizeInBytes()) + u" bytes for bitmap");
  if (ScanFreeSpaceOnly) fsynchronize = false;
  if (!fsynchronize || fMainFS == nullptr) return;
  const bool buffered = Storage->BufferedRead();
  Storage->SetBufferedRead(false);
  fWalkedFolders.clear();
  SyncWalkFolder(u"\\", EmptyFindData);
  fWalkedFolders.clear();
  Storage->SetBufferedRead(buffered);
}

void TVFS::SyncWalkFolder(std::u16string Path, const TNTFS_FIND_DATA& Inode) {
  if (Path.empty() || Path.back() != u'\\') Path += u'\\';
  THandle hdl = kNoHandle;
  try {
    TNTFS_FIND_DATA fd;
    if (Inode.MFT_Reference == -1 || Inode.MFT_Parent_Reference == -1) {
      const std::u16string byPath = Path.front() == u'\\' ? Path : u"\\" + Path;
      hdl = fMainFS->FindFirst(byPath, fd);
    } else {
      hdl = fMainFS->FindFirstEx(Inode, fd, &Path);
    }
    if (IsNoHandle(hdl)) return;
    do {
      SyncAddEntry(Path, fd);
    } while (fMainFS->FindNext(hdl, fd));
  } catch (const std::exception& e) {
    LogEvent(lcGeneral, 29, 0, erCritical, u"Scan: " + Ascii(e.what()));
    LogEvent(lcGeneral, 0, 0, erDebug, u"AtDir: " + Path);
  }
  if (!IsNoHandle(hdl)) fMainFS->FindClose(hdl);
}

void TVFS::SyncAddEntry(const std::u16string& Path, TNTFS_FIND_DATA FD) {
  try {
    const std::u16string name = FindDataName(FD);
    if (IsDotName(name)) return;
    const bool folder = (FD.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    std::u16string full = Path + name;
    if (folder && full.size() > static_cast<size_t>(kMaxPath)) {
      LogText(u"Recurcive error.");
      return;
    }
    if (!full.empty() && full.front() == u'\\') full.erase(0, 1);
    if (!folder && ((FD.dwFileAttributes & faDeleted) != 0 || FD.FileSize != 0)) {
      const int64_t s = fMainFS->GetFirstFileSector(FD);
      if (s != -1) sectors_bitmap.Set(s);
    }
    // A folder reached again through another entry (cross-linked folders on a damaged volume)
    // is walked once: its files are marked already, and walking every path to it can take
    // time exponential in the depth of the damage.
    const bool byEntry = FD.MFT_Reference != -1 && FD.MFT_Parent_Reference != -1;
    if (folder && !IsRecoveredFilesEntry(FD) && (FD.dwFileAttributes & faLink) == 0 &&
        (!byEntry || fWalkedFolders.insert(FD.MFT_Reference).second)) {
      if (Progress(10, GetLngString(156))) SyncWalkFolder(full, FD);
    }
  } catch (const std::exception&) {
    LogText(u"Exception. SearchAdd: Critical error " + DecimalW(FD.MFT_Reference));
  }
}

bool TVFS::SectorAviableForScan(int64_t iSector) {
  if (!ScanFreeSpaceOnly || fMainFS == nullptr) return true;
  return fMainFS->SectorStatus(iSector) != ssUsed;
}

bool TVFS::ProcessSector(int64_t iSector, const uint8_t* Buff, int32_t BSize) {
  if (!PowerSearchEnabled || Storage == nullptr || !SectorAviableForScan(iSector)) return false;
  bool result = true;
  const uint8_t* sector = Buff;
  if (sector == nullptr || BSize < PowerSearchSectorSize) {
    Storage->HeapCacheNewCurrentSector(iSector);
    pSectorBuff.assign(static_cast<size_t>(std::max(PowerSearchSectorSize, 1)), 0);
    int32_t transferred = 0;
    result = Storage->ReadWithLargeBuffer1(iSector, pSectorBuff.data(), 1, transferred);
    sector = pSectorBuff.data();
  }
  try {
    const bool free = !sectors_bitmap.IsSet(iSector);
    if (!psm->DetectFileEx(sector, PowerSearchSectorSize, iSector, Global_FileInfo, !free)) return result;
    const std::u16string ext = LowerAscii(PwsExtensionText(Global_FileInfo.Extension));
    const int64_t size = Global_FileInfo.FileSize;
    if (!ext.empty() && (free || !Global_FileInfo.IsStreamBasedFile)) {
      TVFS_File_Stored_data data;
      data.FirstSector = iSector;
      data.Size = size;
      bool keep = true;
      if (OnFileFound) {
        TNTFS_FIND_DATA F;
        F.FileSize = size;
        F.MFT_Reference = iSector;
        F.dwFileAttributes = faPowerSearch;
        F.FileSystem = this;
        SetFindDataName(F, u"File." + ext);
        keep = OnFileFound(F, ext, data.Data);
      }
      if (keep) fFiles->Add(ext, std::move(data));
    }
    // A text-like file claims its sectors, so no other text file is found inside it.
    if (Global_FileInfo.IsStreamBasedFile && size > 0) {
      const int64_t S = std::max(PowerSearchSectorSize, 1);
      sectors_bitmap.SetRange(iSector, size / S + (size % S != 0 ? 1 : 0));
    }
  } catch (const std::exception& e) {
    // One bad candidate must not end the scan of the whole volume.
    LogEvent(lcSectorScan, 29, 0, erCritical,
             u"SectorScan: sector " + DecimalW(iSector) + u": " + Ascii(e.what()));
  }
  return result;
}

void TVFS::FinishPowerSearch() {
  Scanned = true;
  Storage->EnableHeapCache(false);
  fFiles->UpdateFolderSize(true, true);
  psm->FindBrainDeadFileType();
  psm->FreeTypeFiles();
}

void TVFS::FreeSynchronize() {
  sectors_bitmap.Free();
  if (fsynchronize) LogText(u"SectorScan: FreeSynchronize");
}

void TVFS::ReleaseScan() {
  if (Storage != nullptr) {
    Storage->EnableHeapCache(false);
    Storage->SetBufferedRead(false);
  }
  sectors_bitmap.Free();
  std::vector<uint8_t>().swap(pSectorBuff);
  if (psm) psm->ReleaseStream();
}

int64_t TVFS::GetFirstFileSector(const TNTFS_FIND_DATA& FD) {
  if (FD.Pointer_to_node == nullptr || (FD.FileSystem != nullptr && FD.FileSystem != this)) return 0;
  return TVFS_Tree::AsVfsNode(static_cast<PTreeNode>(FD.Pointer_to_node))->Ref;
}

THandle TVFS::FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData) {
  FindData = TNTFS_FIND_DATA{};
  if (!fFiles) return kNoHandle;
  return fFiles->FindFirst(Path, FindData);
}

THandle TVFS::FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData,
                          const std::u16string* /*CurrentPath*/) {
  FindData = TNTFS_FIND_DATA{};
  if (!fFiles) return kNoHandle;
  const TNTFS_FIND_DATA folder = Inode;  // Inode may be FindData itself
  if (!fFiles->InitDone && PowerSearchEnabled) InitVolume();
  TNTFS_FIND_DATA copy = folder;
  if (copy.Pointer_to_node == nullptr) copy.Pointer_to_node = fFiles->Root();
  return fFiles->FindFirstEx(copy, FindData);
}

bool TVFS::FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) { return fFiles->FindNext(Hdl, FindData); }

int32_t TVFS::FindClose(THandle Hdl) { return fFiles->FindClose(Hdl); }

bool TVFS::InsertRecoveredFilesFolder(TNTFS_FIND_DATA& FindData) {
  Recovered_Folder = false;
  return fFiles->NodeDataToFindData(fFiles->RecoveredFilesFolder(), FindData);
}

THandle TVFS::ResetFileEx(const TNTFS_FIND_DATA& F, int32_t Params) {
  auto h = std::make_unique<TFileHandle>();
  h->FirstSector = h->CurrentSector = F.MFT_Reference;
  h->Size = std::max<int64_t>(F.FileSize, 0);
  h->Position = 0;
  h->Mode = Params;
  return fOpenFiles.Add(std::move(h));
}

int64_t TVFS::BlockRead(THandle hFile, void* pBuff, uint32_t BuffSize) {
  TFileHandle* h = fOpenFiles.Find(hFile);
  if (h == nullptr || pBuff == nullptr || Storage == nullptr) return 0;
  const int64_t S = Storage->SectorSize();
  if (S <= 0) return 0;
  auto* out = static_cast<uint8_t*>(pBuff);
  const int64_t left = std::max<int64_t>(h->Size - h->Position, 0);
  const int64_t n = std::min<int64_t>(left / S, BuffSize / S);
  int64_t delivered = 0;
  // Whole sectors at once; after a failure sector by sector, so a bad sector ends the block
  // where it lies.
  bool whole = n > 0 && n <= INT32_MAX && Storage->ReadSector(h->CurrentSector, out, static_cast<int32_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    if (!whole && !Storage->ReadSector(h->CurrentSector, out + delivered, 1)) return delivered;
    delivered += S;
    h->Position += S;
    h->CurrentSector += 1;
  }
  if (delivered >= BuffSize) return delivered;
  // The last, partial sector of the file.
  const int64_t r = h->Size - h->Position;
  if (r > 0 && r < S && BuffSize - delivered >= r) {
    std::vector<uint8_t> last(static_cast<size_t>(S));
    if (Storage->ReadSector(h->CurrentSector, last.data(), 1)) {
      std::memcpy(out + delivered, last.data(), static_cast<size_t>(r));
      h->Position += r;
      delivered += r;
    }
  }
  return delivered;
}

bool TVFS::CloseFile(THandle& hFile) { return fOpenFiles.Close(hFile); }

int64_t TVFS::Seek(THandle hFile, int64_t Offset, uint16_t Origin) {
  TFileHandle* h = fOpenFiles.Find(hFile);
  if (h == nullptr || Storage == nullptr || Storage->SectorSize() <= 0) return -1;
  const int64_t pos = SeekTarget(h->Position, h->Size, Offset, Origin);
  if (pos < 0) return -1;
  const int64_t S = Storage->SectorSize();
  h->CurrentSector = h->FirstSector + pos / S;
  h->Position = pos - pos % S;
  return h->Position;
}

bool TVFS::Eof(THandle hFile) {
  const TFileHandle* h = fOpenFiles.Find(hFile);
  return h == nullptr || h->Position >= h->Size;
}

int64_t TVFS::GetFileSize(THandle hFile) {
  const TFileHandle* h = fOpenFiles.Find(hFile);
  return h == nullptr ? -1 : h->Size;
}

int32_t TVFS::GetBlockSize() { return Storage != nullptr ? Storage->SectorSize() : 512; }

void* TVFS::GetUserData(const TNTFS_FIND_DATA& FD) {
  if (FD.Pointer_to_node == nullptr || (FD.FileSystem != nullptr && FD.FileSystem != this)) return nullptr;
  const TVFSNode* n = TVFS_Tree::AsVfsNode(static_cast<PTreeNode>(FD.Pointer_to_node));
  return n->UserData != nullptr ? n->UserData->get() : nullptr;
}

void TVFS::SetUserData(const TNTFS_FIND_DATA& FD, void* CustomData) {
  if (FD.Pointer_to_node == nullptr || (FD.FileSystem != nullptr && FD.FileSystem != this)) return;
  TVFSNode* n = TVFS_Tree::AsVfsNode(static_cast<PTreeNode>(FD.Pointer_to_node));
  delete n->UserData;
  // A bare pointer from the caller stays the caller's.
  n->UserData = CustomData != nullptr ? new std::shared_ptr<void>(CustomData, [](void*) {}) : nullptr;
}
