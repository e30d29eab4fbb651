#include "core/engine/recovery_core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cctype>
#include <exception>
#include <fstream>
#include <sstream>

#include "core/base/format.h"
#include "core/base/lng.h"
#include "core/base/log.h"
#include "core/base/mask.h"
#include "core/base/names.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/base/product.h"
#include "core/engine/block_file_stream.h"
#include "core/engine/sector_scan.h"
#include "core/platform/window_hooks.h"
#include "core/platform/codepage.h"
#include "core/platform/last_error.h"
#include "core/platform/registry.h"
#include "core/platform/tick_count.h"
#include "core/platform/user_rights.h"

namespace {

// The driver the log callback reaches (there is one per program).
TRecoveryCore* gCurrentCore = nullptr;

constexpr uint32_t kCopyBuffer = 524288;
constexpr uint64_t kPumpInterval = 300;

// What a carved file keeps with it of its preview: the companion stores only custom data, not
// the record the preview filled.
struct TCarvedPreview {
  int32_t TagItemIndex = 0;
  int32_t ThumbNailIconIndex = 0;
};

bool IsFolder(const TNTFS_FIND_DATA& F) { return (F.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// The host folder as UTF-8 with a trailing "/".
std::string HostFolder(const std::u16string& Folder) {
  std::string f = WideToUtf8(Folder);
  if (f.empty() || f.back() != '/') f.push_back('/');
  return f;
}

// Writes all of Size bytes; false with errno set (EIO when the system gave none).
bool WriteAll(int Fd, const uint8_t* Data, size_t Size) {
  while (Size > 0) {
    errno = 0;
    const ssize_t n = ::write(Fd, Data, Size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (errno == 0) errno = EIO;
      return false;
    }
    Data += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

uint32_t ErrnoError(int Errno) { return SetLastErrorFromErrno(Errno != 0 ? Errno : EIO); }

// The key that names a host volume: a block device's own number, else the device a folder lies on.
bool HostVolumeKey(const std::string& Path, dev_t& Key) {
  struct stat st {};
  if (Path.empty() || ::stat(Path.c_str(), &st) != 0) return false;
  Key = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
  return true;
}

// A mountinfo field with its octal escapes ("\040" for a blank) undone.
std::string Unescape(const std::string& Field) {
  std::string out;
  for (size_t i = 0; i < Field.size(); ++i) {
    if (Field[i] == '\\' && i + 3 < Field.size() &&
        std::isdigit(static_cast<unsigned char>(Field[i + 1])) && std::isdigit(static_cast<unsigned char>(Field[i + 2])) &&
        std::isdigit(static_cast<unsigned char>(Field[i + 3]))) {
      out.push_back(static_cast<char>((Field[i + 1] - '0') * 64 + (Field[i + 2] - '0') * 8 + (Field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(Field[i]);
    }
  }
  return out;
}

}  // namespace

std::string LongestMountPrefix(const std::string& MountInfo, const std::string& Path) {
  std::ifstream f(MountInfo);
  std::string line, best;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string id, parent, devno, root, mount;
    if (!(in >> id >> parent >> devno >> root >> mount)) continue;
    mount = Unescape(mount);
    const bool holds = Path == mount || mount == "/" ||
                       (Path.size() > mount.size() && Path.compare(0, mount.size(), mount) == 0 && Path[mount.size()] == '/');
    if (holds && mount.size() > best.size()) best = mount;
  }
  return best;
}

std::u16string RecoverErrorText(uint32_t Error) { return SysErrorMessage(static_cast<int32_t>(Error)); }

// ---------------------------------------------------------------------------------------------
// Creation

TRecoveryCore::TRecoveryCore(TBlockRoots Roots) : fProcRoot(Roots.Proc) {
  gCurrentCore = this;
  sCloseString = GetLngString(202);
  SetLogCallback(&TRecoveryCore::LogToErrorList);
  fDm = std::make_unique<TDeviceManager>(
      [this](int32_t Percent, const char16_t* Text) { return ProgressProc(Percent, Text); }, std::move(Roots));
  OnFileFound = [this](TNTFS_FIND_DATA& F, const std::u16string&, std::shared_ptr<void>& Custom) {
    return FileFoundFilter(F, Custom);
  };
  ResetFilterParams(fSearchParams);
  ResetFilterParams(fSavedDisplayParams);
}

TRecoveryCore::~TRecoveryCore() {
  OnFileFound = nullptr;
  SetLogCallback(nullptr);
  if (gCurrentCore == this) gCurrentCore = nullptr;
  lvFiles.clear();
  fDirListDisplay.Clear();
  fDirList.Clear();
  TagManager.Clear();
}

void TRecoveryCore::LogToErrorList(const std::u16string& Line, TErrorType Status) {
  if (gCurrentCore != nullptr) gCurrentCore->fErrorLog.Add(Status, Line.c_str());
}

bool TRecoveryCore::CreateImage(TStorage* Storage, const std::u16string& FileName) {
  CurrentOperation = opCreatingImage;
  GlobalAbort = false;
  ProgressStart = 0;
  ProgressLength = 100;
  bool made = false;
  try {
    made = Storage != nullptr && fDm->CreateImage(Storage, 0, Storage->SizeInSectors(), WideToUtf8(FileName));
  } catch (const std::exception& e) {
    LogEvent(lcGeneral, 29, 0, erCritical, u"CreateImage: " + Utf8ToWide(e.what()));
  }
  CurrentOperation = opNone;
  return made;
}

void TRecoveryCore::ScanDriveUsingSnapshot(TStorage* Storage, const std::u16string& FileName) {
  if (!CreateImage(Storage, FileName)) return;
  TStorage* image = fDm->ConnectImage(FileName, -1);
  if (image == nullptr) return;
  if (image->StorageType == stEmptyHardDriveForPartition) {
    auto* device = dynamic_cast<TDevice*>(image);
    if (device != nullptr && device->GetVolumesCount() > 0) image = device->GetVolume(0);
  }
  LogWideText(u"Snapshot: " + image->DriveImageFileName);
  SearchFiles(image);
}

bool TRecoveryCore::GetQuickScan() const { return Quick_Scan; }
void TRecoveryCore::SetQuickScan(bool Value) { Quick_Scan = Value; }

void TRecoveryCore::ChangePage(TPageType OldPage, TPageType NewPage) {
  if (OnChangePage) OnChangePage(OldPage, NewPage);
}

void TRecoveryCore::ProgressChanged() {
  if (OnProgressChanged) OnProgressChanged();
}

void TRecoveryCore::ResetFilterParams(TSearchParams& Params) const {
  Params = TSearchParams{};
  Params.sFileMask = fSearchMask;
  Params.IncludeExisting = true;
  Params.IncludeDeleted = true;
  Params.DeepSearch = true;
}

bool TRecoveryCore::ProgressProc(int32_t Percent, const char16_t*) {
  if (Percent >= 0) Percent = Percent * ProgressLength / 100 + ProgressStart;
  LastPercent = Percent;
  // The end of an operation (-1) is not a position of the bar.
  if (Percent >= 0) {
    lbProgress = FormatStr(u"Recoverable files: %d    (%d%s)", {iFilesFound, Percent, u"%"});
    if (Percent > 0) pbTotal = Percent;
  }
  ProgressChanged();
  ProcessMessages();
  return !GlobalAbort;
}

// ---------------------------------------------------------------------------------------------
// Disk list

void TRecoveryCore::EnumDisks() {
  GlobalAbort = false;
  CurrentOperation = opEnumDisks;
  try {
    fDm->Refresh();
  } catch (const std::exception&) {
  }
  try {
    lvDisks.clear();
    for (int32_t i = 0; i < fDm->GetCountOfDevices(); ++i) {
      TDevice* device = fDm->GetDevice(i);
      if (device == nullptr) continue;
      lvDisks.push_back({device, fDm->VolumeName(device, false)});
      for (int32_t v = 0; v < device->GetVolumesCount(); ++v)
        if (TVolume* volume = device->GetVolume(v)) lvDisks.push_back({volume, fDm->VolumeName(volume, false)});
    }
  } catch (const std::exception&) {
  }
  CurrentOperation = opNone;
  ChangePage(ptNone, ptDiskList);
}

void TRecoveryCore::DiskListDblClick(int32_t Row) {
  if (Row >= 0 && Row < static_cast<int32_t>(lvDisks.size())) SearchFiles(lvDisks[static_cast<size_t>(Row)].Storage);
}

// ---------------------------------------------------------------------------------------------
// The scan

bool TRecoveryCore::DoScan(TStorage* Storage) {
  try {
    return fDm->InitializateStorageFileSystem(Storage, true);
  } catch (const std::exception& e) {
    LogEvent(lcGeneral, 29, 0, erCritical, u"DoScan: " + Utf8ToWide(e.what()));
    return false;
  }
}

void TRecoveryCore::PumpIfDue() {
  const uint64_t now = GetTickCount64();
  if (now - SearchTime > kPumpInterval) {
    SearchTime = now;
    ProcessMessages();
  }
}

void TRecoveryCore::SearchAdd(TNTFS_FIND_DATA& F) {
  TNTFS_FIND_DATA copy = F;
  copy.SysIconIndex = -1;
  if ((copy.dwFileAttributes & faPowerSearch) != 0 && copy.TagItemIndex <= 0) {
    void* data = fDm->GetUserData(copy);
    if (data != nullptr && fCarriedPreviews.count(data) != 0) {
      const auto* carried = static_cast<const TCarvedPreview*>(data);
      copy.TagItemIndex = carried->TagItemIndex;
      copy.ThumbNailIconIndex = carried->ThumbNailIconIndex;
    }
  }
  if (!IsFolder(copy)) fDirList.Add(copy);
  PumpIfDue();
  if (sc != nullptr) sc->StopSearch = GlobalAbort;
}

void TRecoveryCore::RunSearch(TStorage* Storage, const std::u16string& Path) {
  TSearchCore core(fSearchParams, nullptr, *fDm);
  core.FolowSymLinks = false;
  core.fOnSearchAdd = [this](TNTFS_FIND_DATA& F, const std::u16string&) { SearchAdd(F); };
  core.fOnSearchNotify = [this, &core](const std::u16string&) {
    PumpIfDue();
    core.StopSearch = GlobalAbort;
  };
  core.fCustomCompareAndRename = CustomCompareAndRename;
  sc = &core;
  try {
    core.Search(Storage, IncludeTrailingBackslashW(Path), EmptyFindData);
  } catch (const std::exception& e) {
    LogEvent(lcGeneral, 29, 0, erCritical, u"Search: " + Utf8ToWide(e.what()));
  }
  sc = nullptr;
}

bool TRecoveryCore::FileFoundFilter(TNTFS_FIND_DATA& F, std::shared_ptr<void>& StoreCustomData) {
  if (GlobalAbort || !MatchesMaskList(FindDataName(F), fSearchMask)) return false;
  F.Storage = fDm->CurrentStorage;
  F.SysIconIndex = -1;
  F.ThumbNailIconIndex = -1;
  const bool keep = OnGetFilePreview ? OnGetFilePreview(F, StoreCustomData) : true;
  if (keep) {
    ++iFilesFound;
    if (!StoreCustomData && (F.TagItemIndex > 0 || F.ThumbNailIconIndex > 0)) {
      auto carried = std::make_shared<TCarvedPreview>();
      carried->TagItemIndex = F.TagItemIndex;
      carried->ThumbNailIconIndex = F.ThumbNailIconIndex;
      StoreCustomData = carried;
      fCarriedPreviews.insert(carried.get());
    }
  }
  return keep;
}

void TRecoveryCore::ValidateFoundFiles() {
  const int32_t total = fDirList.Count();
  std::vector<TNTFS_FIND_DATA> entries;
  entries.reserve(static_cast<size_t>(total));
  for (int32_t k = 0; k < total; ++k) entries.push_back(*fDirList.Get(k));
  int32_t n = total, processed = 0, i = 0;
  while (i < n) {
    ++processed;
    TNTFS_FIND_DATA& f = entries[static_cast<size_t>(i)];
    if (f.ThumbNailIconIndex > 0 || f.TagItemIndex > 0 || !OnGetFilePreview) {
      ++i;
    } else {
      std::shared_ptr<void> custom;
      if (OnGetFilePreview(f, custom)) {
        ++iFilesFound;
        ++i;
      } else {
        // The last unseen entry takes the refused one's place and is looked at next.
        std::swap(f, entries[static_cast<size_t>(n - 1)]);
        --n;
      }
    }
    const uint64_t now = GetTickCount64();
    if (total > 0 && now - SearchTime > kPumpInterval) {
      SearchTime = now;
      ProcessMessages();
      const int32_t percent = static_cast<int32_t>(std::lround(processed * 100.0 / total));
      if (!ProgressProc(percent, nullptr)) n = i;
    }
  }
  fDirList.Clear();
  for (int32_t k = 0; k < n; ++k) fDirList.Add(entries[static_cast<size_t>(k)]);
}

void TRecoveryCore::SearchFiles(TStorage* Storage) {
  iFilesFound = 0;
  ProgressStart = 0;
  ProgressLength = 100;
  ProgressProc(0, nullptr);
  CurrentOperation = opSearchFiles;
  GlobalAbort = false;
  fDm->CurrentStorage = Storage;
  try {
    LogWideText(u"Scan: " + fDm->VolumeName(Storage, false));
    ChangePage(ptNone, ptScanning);
    lvFiles.clear();
    fDirListDisplay.Clear();
    fDirList.Clear();
    TagManager.Clear();
    fCarriedPreviews.clear();

    // Attach, 0..5 %.
    pbTotal = 0;
    ProgressLength = 5;
    if (!DoScan(Storage)) {
      // A storage that cannot be opened is not a storage without address books.
      ProgressStart = 0;
      ProgressLength = 100;
      LogEvent(lcGeneral, 29, 0, erCritical, u"The storage cannot be read: " + fDm->VolumeName(Storage, false));
      ShowAppMessageBox(u"The storage cannot be read: " + fDm->VolumeName(Storage, false), GetLngString(300),
                        MB_OK | MB_ICONWARNING);
      CurrentOperation = opNone;
      ChangePage(ptScanning, ptDiskList);
      return;
    }

    ProgressLength = 100;
    ResetFilterParams(fSavedDisplayParams);
    ResetFilterParams(fSearchParams);
    fSearchParams.lookSubDirs = true;

    // Quick search over the folder tree, 5..10 %.
    ProgressStart = 5;
    ProgressLength = 5;
    ProgressProc(10, nullptr);
    bool aborted = false;
    GlobalAbort = false;
    fSearchParams.DeepSearch = false;
    RunSearch(Storage, u"\\");
    aborted = aborted || GlobalAbort;

    // Validation, 11..50 %.
    ProgressStart = 11;
    ProgressLength = 39;
    GlobalAbort = false;
    ValidateFoundFiles();
    aborted = aborted || GlobalAbort;

    // Signature scan, 51..100 %.
    ProgressStart = 51;
    ProgressLength = 49;
    GlobalAbort = false;
    fSearchParams.DeepSearch = true;
    RunSearch(Storage, u"\\Recovered files");
    aborted = aborted || GlobalAbort;

    ProgressStart = 0;
    ProgressLength = 100;
    if (GlobalAbort) {
      // The interrupted scan marked itself done: this listing only collects what it carved.
      GlobalAbort = false;
      RunSearch(Storage, u"\\Recovered files");
    }
    ApplyDisplayFilter(fSavedDisplayParams);
    GlobalAbort = aborted;
    CurrentOperation = opNone;
    if (fDirList.Count() == 0) {
      ChangePage(ptScanning, ptDiskList);
    } else {
      if (OnAfterDiskScan) OnAfterDiskScan();
      ChangePage(ptScanning, ptListOfFiles);
    }
  } catch (const std::exception& e) {
    LogEvent(lcGeneral, 29, 0, erCritical, u"Scan: " + Utf8ToWide(e.what()));
  }
  CurrentOperation = opNone;
}

// ---------------------------------------------------------------------------------------------
// Display filter

bool TRecoveryCore::PassesDisplayFilter(const TNTFS_FIND_DATA& F, const TSearchParams& Params) const {
  const std::u16string name = FindDataName(F);
  if (name == u"." || name == u"..") return false;
  if (!MatchesMaskList(name, Params.sFileMask)) return false;
  const bool deleted = (F.dwFileAttributes & faDeleted) != 0;
  if (deleted ? !Params.IncludeDeleted : !Params.IncludeExisting) return false;
  if ((Params.flags & spMinSize) && F.FileSize < Params.MinSize) return false;
  if ((Params.flags & spMaxSize) && F.FileSize > Params.MaxSize) return false;
  auto time = [](const FILETIME& T) { return (static_cast<uint64_t>(T.dwHighDateTime) << 32) | T.dwLowDateTime; };
  if ((Params.flags & spMinDate) && time(F.ftLastWriteTime) < time(Params.MinDate)) return false;
  if ((Params.flags & spMaxDate) && time(F.ftLastWriteTime) > time(Params.MaxDate)) return false;
  return true;
}

void TRecoveryCore::ApplyDisplayFilter(const TSearchParams& Params) {
  fSavedDisplayParams = Params;
  lvFiles.clear();
  fDirListDisplay.Clear();
  for (int32_t i = 0; i < fDirList.Count(); ++i) {
    TNTFS_FIND_DATA* f = fDirList.Get(i);
    if (IsFolder(*f) || PassesDisplayFilter(*f, Params)) fDirListDisplay.AddParented(f);
  }
  DisplayFiles();
  if (OnChangeFilterFrame) OnChangeFilterFrame(filterSateApplyFilter);
}

void TRecoveryCore::DisplayFiles() {
  lvFiles.clear();
  lvFiles.reserve(static_cast<size_t>(fDirListDisplay.Count()));
  for (int32_t i = 0; i < fDirListDisplay.Count(); ++i) lvFiles.push_back({i, true});
}

int32_t TRecoveryCore::TotalCheckedFiles() const {
  return static_cast<int32_t>(std::count_if(lvFiles.begin(), lvFiles.end(), [](const auto& i) { return i.Checked; }));
}

void TRecoveryCore::ItemChecked(int32_t Item, bool Checked) {
  if (Item == -1) {
    for (TFileListItem& i : lvFiles) i.Checked = Checked;
  } else if (Item >= 0 && Item < static_cast<int32_t>(lvFiles.size())) {
    lvFiles[static_cast<size_t>(Item)].Checked = Checked;
  }
}

std::u16string TRecoveryCore::FilesListGetCaption(int32_t Item, int32_t Column) {
  if (Item < 0 || Item >= static_cast<int32_t>(lvFiles.size())) return {};
  TNTFS_FIND_DATA* f = fDirListDisplay.Get(lvFiles[static_cast<size_t>(Item)].Data);
  if (f == nullptr) return {};
  std::u16string caption;
  if (OnEasyListViewGetCaption && OnEasyListViewGetCaption(Item, Column, *f, caption)) return caption;
  if (Column == 0) return ExtractFileNameW(FindDataName(*f));
  if (Column == 1) return SizeToStr(f->FileSize);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Saving

uint32_t TRecoveryCore::SaveFile(const TNTFS_FIND_DATA& F, const std::string& Folder, std::u16string_view Name,
                                 std::string* SavedPath) {
  if (SavedPath) SavedPath->clear();
  std::unique_ptr<TBlockFileStream> stream;
  try {
    stream = TBlockFileStream::CreateAuto(F, *fDm);
  } catch (const std::exception&) {
    stream.reset();
  }
  // An unreadable source is a failure, never an empty file counted as saved.
  if (!stream || !stream->valid) return ERROR_READ_FAULT;
  int fd = -1;
  const std::string target = MakeUniqueNameW(Folder, Name, &fd);
  if (target.empty() || fd < 0) {
    const uint32_t err = GetLastError();
    return err != 0 ? err : ERROR_WRITE_FAULT;
  }
  uint32_t err = 0;
  try {
    std::vector<uint8_t> buffer(kCopyBuffer);
    stream->Seek(0, soBeginning);
    // A size from the disk is clamped to what the storage holds.
    int64_t size = stream->GetSize();
    if (F.Storage != nullptr && F.Storage->Size_in_bytes() > 0) size = std::min(size, F.Storage->Size_in_bytes());
    int64_t copied = 0;
    while (copied < size) {
      const int64_t want = std::min<int64_t>(kCopyBuffer, size - copied);
      const int64_t got = stream->Read(buffer.data(), want);
      if (got <= 0) break;
      if (!WriteAll(fd, buffer.data(), static_cast<size_t>(got))) {
        err = ErrnoError(errno);
        break;
      }
      copied += got;
      if (got < want) break;
    }
  } catch (const std::exception&) {
    err = ErrnoError(EIO);
  }
  if (::close(fd) != 0 && err == 0) err = ErrnoError(errno);
  if (err != 0) {
    // Only the file this call created goes; a folder is never removed.
    ::unlink(target.c_str());
    return err;
  }
  if (SavedPath) *SavedPath = target;
  return 0;
}

int32_t TRecoveryCore::RecoverFiles(const std::u16string& OutputFolder, const std::u16string&) {
  GlobalAbort = false;
  if (OutputFolder.empty()) {
    ChangePage(ptRecovering, ptSelectFolder);
    return 0;
  }
  bool made = false;
  try {
    made = ForceDirectoriesW(OutputFolder);
  } catch (const std::exception&) {
    made = false;
  }
  if (!made) {
    ChangePage(ptRecovering, ptSelectFolder);
    return 0;
  }
  std::u16string folder = OutputFolder;
  sFodlerWithFiles = folder;
  CurrentOperation = opSaveFiles;
  ChangePage(ptNone, ptRecovering);
  const int32_t total = TotalCheckedFiles();
  TotalRecoveredFiles = 0;
  int32_t done = 0;
  pbRecovery = 0;
  try {
    for (const TFileListItem& item : std::vector<TFileListItem>(lvFiles)) {
      if (!item.Checked) continue;
      try {
        TNTFS_FIND_DATA* entry = fDirListDisplay.Get(item.Data);
        if (entry == nullptr) continue;
        const TNTFS_FIND_DATA f = *entry;
        std::u16string name;
        if (!(OnGetCustomFileName && OnGetCustomFileName(f, name))) name = ExtractFileNameW(FindDataName(f));
        uint32_t err = SaveFile(f, HostFolder(folder), name);
        int32_t answer = kRecoverErrorSkip;
        while (err != 0) {
          answer = WindowHooks().ShowRecoverErrorDialog(RecoverErrorText(err), folder, true);
          if (answer != kRecoverErrorRetry) break;
          err = SaveFile(f, HostFolder(folder), ExtractFileNameW(FindDataName(f)));
        }
        if (err == 0) {
          ++TotalRecoveredFiles;
        } else if (answer != kRecoverErrorSkip) {
          pbRecovery = 100;
          ProgressChanged();
          break;
        }
        ++done;
        pbRecovery = total > 0 ? done * 100 / total : 100;
        lbRecovery = FormatStr(GetLngString(904), {TotalRecoveredFiles, total});
        ProgressChanged();
        ProcessMessages();
        if (GlobalAbort) break;
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  sFodlerWithFiles = folder;
  CurrentOperation = opNone;
  ChangePage(ptRecovering, ptDone);
  return TotalRecoveredFiles;
}

// ---------------------------------------------------------------------------------------------
// Cancel, start-up

TCancelResult TRecoveryCore::Cancel() {
  if (CurrentOperation != opNone) {
    if (ShowAppMessageBox(GetLngString(72), GetLngString(300), MB_YESNO | MB_ICONQUESTION) == IDYES) GlobalAbort = true;
    return crNothing;
  }
  return ShowAppMessageBox(sCloseString, GetLngString(300), MB_YESNO | MB_ICONQUESTION) == IDYES ? crCanClose
                                                                                                 : crNothing;
}

void TRecoveryCore::CheckAdminRights() {
  if (!IsRunningAsAdministrator()) WindowHooks().ShowAdminNotice();
}

std::u16string TRecoveryCore::ParseCommandLine(const std::vector<std::u16string>& Args) {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n > 0) {
    const std::u16string path = Utf8ToWide(std::string(exe, static_cast<size_t>(n)));
    for (TRegRoot root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
      if (RegCreateKey(root, GetProgramKey()) == ERROR_SUCCESS) RegWriteString(root, GetProgramKey(), u"run", path);
  }
  if (Args.empty() || Args[0].empty()) return {};
  const std::u16string& arg = Args[0];
  static constexpr std::u16string_view kDrive = u"-DRIVE_";
  if (arg.compare(0, kDrive.size(), kDrive) == 0) {
    const std::u16string rest = arg.substr(kDrive.size());
    LogWideText(u"AutoPlay for: " + rest);
    return rest;
  }
  if (WideDirExists(arg)) {
    LogWideText(u"AutoScan: " + arg);
    return arg;
  }
  fDm->ConnectImage(arg, -1);
  return {};
}

int32_t TRecoveryCore::FindVolumeRow(const std::u16string& Drive) {
  dev_t want = 0;
  if (!HostVolumeKey(WideToUtf8(Drive), want)) return -1;
  // Where device numbers do not tell (a subvolume, a bind mount): the mount point above the folder.
  const std::string mountOfDrive = LongestMountPrefix(fProcRoot + "/self/mountinfo", WideToUtf8(Drive));
  for (size_t i = 0; i < lvDisks.size(); ++i) {
    auto* volume = dynamic_cast<TVolume*>(lvDisks[i].Storage);
    if (volume == nullptr) continue;
    dev_t key = 0;
    const std::u16string mount = volume->GetMountPoint();
    if (!mount.empty() && HostVolumeKey(WideToUtf8(mount), key) && key == want) return static_cast<int32_t>(i);
  }
  for (size_t i = 0; i < lvDisks.size(); ++i) {
    auto* volume = dynamic_cast<TVolume*>(lvDisks[i].Storage);
    if (volume == nullptr) continue;
    const std::u16string mount = volume->GetMountPoint();
    if (!mount.empty() && !mountOfDrive.empty() && WideToUtf8(mount) == mountOfDrive) return static_cast<int32_t>(i);
    const std::u16string& node = volume->DriveImageFileName;
    struct stat st {};
    if (!node.empty() && ::stat(WideToUtf8(node).c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == want)
      return static_cast<int32_t>(i);
  }
  return -1;
}

void TRecoveryCore::MainFormActivate(const std::vector<std::u16string>& Args) {
  if (Activated) return;
  Activated = true;
  const std::u16string drive = ParseCommandLine(Args);
  if (drive.empty()) return;
  EnumDisks();
  const int32_t row = FindVolumeRow(drive);
  if (row >= 0) SearchFiles(lvDisks[static_cast<size_t>(row)].Storage);
}
