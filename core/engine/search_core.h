// The criteria-driven walk over one storage's folders through the device manager: every entry is
// tested against the search criteria (the display filter's criteria too) and each match is
// reported. The signature search's folder "Recovered files" is kept out of the walk until its
// scan has run, unless the search is told to go deep.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/base/types.h"

class TDeviceManager;
class TDirListEx;
class TStorage;
class FileSystem;

// Tests of TSearchParams::flags.
constexpr uint32_t spText = 0x01;     // content text sFileText
constexpr uint32_t spMinSize = 0x02;  // size >= MinSize
constexpr uint32_t spMaxSize = 0x04;  // size <= MaxSize
constexpr uint32_t spMinDate = 0x08;  // a time >= MinDate
constexpr uint32_t spMaxDate = 0x10;  // a time <= MaxDate
constexpr uint32_t spDocInfo = 0x40;  // a text, title or author was entered (no test reads it)

struct TSearchParams {
  uint32_t flags = 0;
  std::u16string sFileMask;  // ';'-separated wildcard masks
  int64_t MinSize = 0;
  int64_t MaxSize = 0;
  FILETIME MinDate;  // UTC
  FILETIME MaxDate;
  bool IncludeExisting = true;
  bool IncludeDeleted = true;
  bool lookSubDirs = true;
  // "Recovered files" may be entered before the signature scan has run.
  bool DeepSearch = false;
  std::u16string sFileText;  // looked for in the system code page
  std::u16string sAuthor;
  std::u16string sTitle;
};

struct TSaveParams {
  std::u16string OutPutDir;
  bool File_Del_Under_NT = false;
  int32_t FatRecoveryMetod = 0;
  bool CreateSubDirs = false;
  bool AutoSave = false;
};

using TSearchNotify = std::function<void(const std::u16string& s)>;
// A match: the entry keeps its own name; FullPath is its whole path in the volume.
using TOnSearchAdd = std::function<void(TNTFS_FIND_DATA& F, const std::u16string& FullPath)>;
using TCustomCompareAndRename = std::function<bool(TNTFS_FIND_DATA& F)>;

class TSearchCore {
 public:
  // Folders deeper than this are not entered: damaged folders can nest without end.
  static constexpr int32_t kMaxDepth = 512;
  static constexpr int64_t kTextBlock = 524288;

  TSearchCore(const TSearchParams& SP, TDirListEx* DirList, TDeviceManager& DeviceManager);

  // Walks from the folder DirEx names, or from the path dir when DirEx has a reference of -1
  // (EmptyFindData); for "\" the walk goes on into "\Recovered files". The number of matches.
  int32_t Search(TStorage* Storage, const std::u16string& dir, const TNTFS_FIND_DATA& DirEx);

  // The tests of one entry: its own name against the masks, existing/deleted, size, one of its
  // three times, then the content text.
  bool MatchEntry(TNTFS_FIND_DATA& F);
  bool MatchName(std::u16string_view Name) const;
  bool MatchDeleted(const TNTFS_FIND_DATA& F) const;
  bool MatchSize(const TNTFS_FIND_DATA& F) const;
  bool MatchDate(const FILETIME& T) const;
  bool SearchTextInFile(const TNTFS_FIND_DATA& F);

  bool StopSearch = false;
  bool FolowSymLinks = true;
  TSearchNotify fOnSearchNotify;
  TOnSearchAdd fOnSearchAdd;
  TCustomCompareAndRename fCustomCompareAndRename;

 private:
  int32_t SearchDir(std::u16string Path, const TNTFS_FIND_DATA& DirEx, int32_t Depth);
  int32_t HandleEntry(const std::u16string& Path, TNTFS_FIND_DATA& F, int32_t Depth);
  void Notify(const std::u16string& s);
  void PumpAfter(uint64_t& Last, uint64_t Interval);

  TDirListEx* fDirList;
  TDeviceManager& fdm;
  TStorage* fStorage = nullptr;
  TSearchParams SearchParams;
  std::vector<std::u16string> fUpperMasks;  // folded once per search
  std::string fNeedle;                      // sFileText in the system code page
  uint64_t fTime = 0;
  uint64_t fTimeNotify = 0;
  bool fInternalAllowPowerSearch = false;
  // Folders entered by record: (reader, reference, parent reference).
  std::set<std::tuple<const FileSystem*, int64_t, int64_t>> fVisited;
};
