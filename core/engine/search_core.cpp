/*
 * Walks the folder tree of one storage and collects the entries that meet the search parameters.
 * Search starts SearchDir, which lists a folder and passes its entries to HandleEntry; that one
 * tests, stores and reports an entry, then calls SearchDir again for a subfolder. Window messages
 * are pumped along the way, so an event handler can run between two steps, and StopSearch is
 * therefore tested again after such points. The visited set and the pump timer are shared by the
 * whole recursion and set afresh by each Search.
 */
#include "core/engine/search_core.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "core/base/format.h"
#include "core/base/log.h"
#include "core/base/mask.h"
#include "core/base/widestr.h"
#include "core/engine/block_file_stream.h"
#include "core/engine/device_manager.h"
#include "core/engine/sector_scan.h"
#include "core/platform/window_hooks.h"
#include "core/fs/dir_list.h"
#include "core/platform/codepage.h"
#include "core/platform/nls.h"
#include "core/platform/tick_count.h"

namespace {

// Joins the two halves so that dates compare as one number: high 1 and low 5 give 4294967301.
uint64_t Ticks(const FILETIME& T) { return (static_cast<uint64_t>(T.dwHighDateTime) << 32) | T.dwLowDateTime; }

bool IsFolder(const TNTFS_FIND_DATA& F) { return (F.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// Upper case by ASCII when the name is ASCII (nearly every name), else by the locale's rules.
std::u16string UpperName(std::u16string_view Name) {
  std::u16string upper(Name);
  for (char16_t& c : upper) {
    // The first non-ASCII character drops the partial result and folds the whole original name, so
    // the two rules are never mixed in one name.
    if (c >= 0x80) return UpperCaseW(Name);
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return upper;
}

// Closes a listing when the folder's walk ends, by an exception too.
class TFindGuard {
 public:
  TFindGuard(TDeviceManager& Dm, THandle H) : fDm(Dm), fH(H) {}
  ~TFindGuard() { fDm.FindClose(fH); }
  TFindGuard(const TFindGuard&) = delete;
  TFindGuard& operator=(const TFindGuard&) = delete;

 private:
  TDeviceManager& fDm;
  THandle fH;
};

}  // namespace

TSearchCore::TSearchCore(const TSearchParams& SP, TDirListEx* DirList, TDeviceManager& DeviceManager)
    : fDirList(DirList), fdm(DeviceManager), SearchParams(SP) {
  // The masks are folded once here, not once per entry.
  const std::u16string masks = UpperCaseW(SP.sFileMask);
  // "*.DOC;*.TXT;" gives two masks. An empty mask string gives none, and MatchName then refuses
  // every name.
  size_t start = 0;
  while (true) {
    const size_t semi = masks.find(u';', start);
    if (semi == std::u16string::npos) {
      if (start < masks.size()) fUpperMasks.push_back(masks.substr(start));  // a trailing ';' adds none
      break;
    }
    fUpperMasks.push_back(masks.substr(start, semi - start));
    start = semi + 1;
  }
  // Encoded to bytes because SearchTextInFile compares the needle with raw file content.
  fNeedle = WideToCodePage(SystemAnsiCodePage(), SP.sFileText);
}

void TSearchCore::PumpAfter(uint64_t& Last, uint64_t Interval) {
  const uint64_t now = GetTickCount64();
  if (now - Last <= Interval) return;
  // Set before pumping, so a handler that leads back here finds the interval just restarted.
  Last = now;
  ProcessMessages();
}

// A text that comes within 500 ms of the last one is dropped, not queued.
void TSearchCore::Notify(const std::u16string& s) {
  const uint64_t now = GetTickCount64();
  if (now - fTimeNotify <= 500) return;
  fTimeNotify = now;
  ProcessMessages();
  if (fOnSearchNotify) fOnSearchNotify(s);
}

int32_t TSearchCore::Search(TStorage* Storage, const std::u16string& dir, const TNTFS_FIND_DATA& DirEx) {
  // A walk from the root runs in two passes. With this flag false, the first leaves out the
  // companion's folder while that companion is not scanned; the second names the folder and allows
  // it.
  fInternalAllowPowerSearch = dir != u"\\";
  fStorage = Storage;
  fTime = GetTickCount64();
  fVisited.clear();
  TNTFS_FIND_DATA copy = DirEx;
  int32_t result = SearchDir(dir, copy, 0);
  if (dir == u"\\") {
    // The copy still describes the root's record; -1 makes SearchDir list the folder by its path
    // instead.
    copy.MFT_Reference = -1;
    copy.MFT_Parent_Reference = -1;
    fInternalAllowPowerSearch = true;
    if (fOnSearchNotify) Notify(dir + kRecoveredFilesName);
    result += SearchDir(std::u16string(u"\\") + kRecoveredFilesName, copy, 0);
  }
  return result;
}

int32_t TSearchCore::SearchDir(std::u16string Path, const TNTFS_FIND_DATA& DirEx, int32_t Depth) {
  // HandleEntry appends names directly, so the path must end in a backslash: "\Docs" becomes
  // "\Docs\", and "\" stays.
  if (Path.empty() || Path.back() != u'\\') Path += u'\\';
  PumpAfter(fTime, 500);
  // Tested after the pump, since a handled event may have changed the storages, and before
  // fStorage is dereferenced.
  if (!fdm.IsValidStorage(fStorage)) return 0;
  FileSystem* reader = fStorage->StorageFileSystem();
  if (reader == nullptr) return 0;
  const bool byPath = DirEx.MFT_Reference == -1 || DirEx.MFT_Parent_Reference == -1;
  const FileSystem* companion = reader->VFS.get();
  if (companion != nullptr && !companion->Scanned && (!SearchParams.DeepSearch || !fInternalAllowPowerSearch)) {
    // The companion's folder by its record, or by a path that begins with it.
    const bool recovered = byPath ? PathIsRecoveredFiles(Path) : IsRecoveredFilesRecord(DirEx, companion);
    if (recovered) return 0;
  }
  int32_t result = 0;
  TNTFS_FIND_DATA F;
  THandle h = kNoHandle;
  try {
    if (byPath) {
      std::u16string listed = Path;
      if (!listed.empty() && listed.front() != u'\\') listed.insert(listed.begin(), u'\\');
      h = fdm.FindFirst(fStorage, listed, F);
    } else {
      h = fdm.FindFirstEx(fStorage, DirEx, F, &Path);
    }
    if (h == kNoHandle) return 0;
    TFindGuard guard(fdm, h);
    std::u16string shown = fdm.VolumeName(fStorage, true);
    if (Path.empty() || Path.front() != u'\\') shown += u'\\';
    Notify(shown + Path);
    result += HandleEntry(Path, F, Depth);
    while (!StopSearch && fdm.FindNext(h, F)) result += HandleEntry(Path, F, Depth);
  } catch (const std::exception& e) {
    // An exception ends this folder only: what was counted so far is returned, and the parent goes
    // on with its next entry.
    LogEvent(lcGeneral, 29, 0, erCritical, u"Scan: " + Utf8ToWide(e.what()));
    LogEvent(lcGeneral, 0, 0, erDebug, u"AtDir: " + Path);
  }
  return result;
}

int32_t TSearchCore::HandleEntry(const std::u16string& Path, TNTFS_FIND_DATA& F, int32_t Depth) {
  PumpAfter(fTime, 100);
  if (StopSearch || IsDotEntry(F)) return 0;
  // Built before MatchEntry, so the callback gets the path with the listed name even if the custom
  // hook changes F.
  const std::u16string full = Path + FindDataName(F);
  int32_t count = 0;
  if (MatchEntry(F)) {
    F.SysIconIndex = -1;
    F.ThumbNailIconIndex = -1;
    if (fDirList != nullptr) fDirList->Add(F);
    ++count;
    if (fOnSearchAdd) fOnSearchAdd(F, full);
  }
  // A folder that fails the match is still entered, because its files may pass.
  if (!IsFolder(F) || StopSearch || !SearchParams.lookSubDirs) return count;
  if ((F.dwFileAttributes & faLink) != 0 && !FolowSymLinks) return count;
  // The start folder has depth 0, and one at kMaxDepth is the last entered. This also bounds loops
  // through entries without a record number, which the visited check lets pass.
  if (Depth + 1 > kMaxDepth) {
    LogEvent(lcGeneral, 0, 0, erDebug, u"Folder too deep, not entered: " + full);
    return count;
  }
  // A damaged folder may list itself or an ancestor: each folder is entered once.
  if (F.MFT_Reference != -1 && !fVisited.emplace(F.FileSystem, F.MFT_Reference, F.MFT_Parent_Reference).second)
    return count;
  return count + SearchDir(full, F, Depth + 1);
}

bool TSearchCore::MatchName(std::u16string_view Name) const {
  const std::u16string upper = UpperName(Name);
  for (const std::u16string& mask : fUpperMasks)
    if (MatchWildcard(upper, mask)) return true;
  return false;
}

bool TSearchCore::MatchDeleted(const TNTFS_FIND_DATA& F) const {
  const bool deleted = (F.dwFileAttributes & faDeleted) != 0;
  return (SearchParams.IncludeExisting && !deleted) || (SearchParams.IncludeDeleted && deleted);
}

// Both bounds are inclusive: with limits 100 and 200, sizes 100 and 200 pass. A bound without its
// flag is ignored.
bool TSearchCore::MatchSize(const TNTFS_FIND_DATA& F) const {
  if ((SearchParams.flags & spMinSize) != 0 && F.FileSize < SearchParams.MinSize) return false;
  if ((SearchParams.flags & spMaxSize) != 0 && F.FileSize > SearchParams.MaxSize) return false;
  return true;
}

bool TSearchCore::MatchDate(const FILETIME& T) const {
  if ((SearchParams.flags & spMinDate) != 0 && Ticks(T) < Ticks(SearchParams.MinDate)) return false;
  if ((SearchParams.flags & spMaxDate) != 0 && Ticks(T) > Ticks(SearchParams.MaxDate)) return false;
  return true;
}

// The text search stands last because it reads the file. One of the three dates within the range
// is enough.
bool TSearchCore::MatchEntry(TNTFS_FIND_DATA& F) {
  bool a = false;
  if (MatchName(FindDataName(F)) && MatchDeleted(F) && MatchSize(F) &&
      (MatchDate(F.ftLastWriteTime) || MatchDate(F.ftLastAccessTime) || MatchDate(F.ftCreationTime)))
    a = SearchTextInFile(F);
  // The hook sees only files that failed, and its yes overrides every test above, the deleted
  // state included.
  if (!a && !IsFolder(F) && fCustomCompareAndRename) return fCustomCompareAndRename(F);
  return a;
}

bool TSearchCore::SearchTextInFile(const TNTFS_FIND_DATA& F) {
  if ((SearchParams.flags & spText) == 0) return true;
  if (IsFolder(F)) return false;
  // Also keeps the needle's size minus one, used below, from wrapping around.
  if (fNeedle.empty()) return true;
  TNTFS_FIND_DATA entry = F;
  if (entry.Storage == nullptr) entry.Storage = fStorage;
  int64_t position = 0;
  try {
    // The stream chooses the read mode the entry needs, as every other reader of found files.
    auto stream = TBlockFileStream::CreateAuto(entry, fdm);
    if (!stream->valid) return false;
    const int64_t size = stream->GetSize();
    // A match that straddles two blocks is found from the bytes carried over: one less than
    // the needle's encoded length, so nothing is read twice and nothing is found twice.
    const size_t carry = fNeedle.size() - 1;
    // Room for the carried bytes plus a full block. With the needle "hello", 4 bytes are carried:
    // a block ending in "hel" and the next starting with "lo" still match.
    std::vector<char> window(carry + static_cast<size_t>(kTextBlock));
    size_t kept = 0;
    while (!StopSearch && position < size) {
      const int64_t want = std::min<int64_t>(kTextBlock, size - position);
      const int64_t n = stream->Read(window.data() + kept, want);
      // Without this exit a failed read would leave position unchanged and the loop would not end.
      if (n <= 0) {
        LogEvent(lcGeneral, 0, 0, erDebug,
                 FormatStr(u"Text Search Error in %s with inode: %d at pos: %d",
                           {FindDataName(F), entry.MFT_Reference, position}));
        return false;
      }
      position += n;
      const size_t length = kept + static_cast<size_t>(n);
      Notify(FindDataName(F));
      ProcessMessages();
      if (FindTextNoCase(window.data(), static_cast<int64_t>(length), fNeedle.data(),
                         static_cast<int64_t>(fNeedle.size())) != nullptr)
        return true;
      // After a short read the window may hold fewer bytes than the carry; then all of them are
      // kept.
      kept = std::min(carry, length);
      std::memmove(window.data(), window.data() + length - kept, kept);
    }
  } catch (const std::exception& e) {
    LogEvent(lcGeneral, 0, 0, erDebug,
             FormatStr(u"Exception: Text Search Error in %s with inode: %d at pos: %d;  %s",
                       {FindDataName(F), entry.MFT_Reference, position, Utf8ToWide(e.what())}));
  }
  // Reached at the end of the file, on a stop or after an exception; each counts as no match.
  return false;
}
