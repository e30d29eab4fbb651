// Records, enumerations and process-wide switches that nearly every layer exchanges.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TStorage;
class FileSystem;

// A Windows FILETIME: 100 ns units since 1601-01-01 UTC, in two 32-bit halves.
struct FILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};

// The system's own attribute bits, beside the Windows ones.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t faDeleted = 0x8000;         // deleted or lost entry
constexpr uint32_t faPowerSearch = 0x10000;    // found by the signature search
constexpr uint32_t faLink = 0x40000;           // NTFS reparse point
constexpr uint32_t faRawEncrypted = 0x100000;  // read an encrypted NTFS stream's data unchanged
constexpr uint32_t faMultiParent = 0x200000;   // NTFS file under more than one parent folder

constexpr int kMaxPath = 260;

// The one directory-entry record of the whole system. An ordinary struct copied by value;
// never persisted.
struct TNTFS_FIND_DATA {
  uint32_t dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  int64_t FileSize = 0;
  char16_t wFileName[kMaxPath] = {};
  int64_t MFT_Reference = 0;
  int64_t MFT_Parent_Reference = 0;
  TStorage* Storage = nullptr;
  class FileSystem* FileSystem = nullptr;  // the reader that produced the entry
  int8_t Damage = 0;
  void* Pointer_to_node = nullptr;
  void* Pointer_to_Node_Owner = nullptr;
  uint32_t Node_Index = 0;
  int32_t SysIconIndex = 0;
  int32_t ThumbNailIconIndex = 0;
  int32_t TagItemIndex = 0;
};
using PNTFS_FIND_DATA = TNTFS_FIND_DATA*;

// The record that describes nothing (references -1 and -1).
extern const TNTFS_FIND_DATA EmptyFindData;

// Fills the whole record with zeros, then sets the two references and Node_Index.
void InitFindData(TNTFS_FIND_DATA& Data, int64_t Reference, int64_t ParentReference);

// The entry's name up to its terminating zero (at most 260 units).
std::u16string FindDataName(const TNTFS_FIND_DATA& Data);
// Stores Name into wFileName, cut to 259 units so that it stays zero-terminated.
void SetFindDataName(TNTFS_FIND_DATA& Data, std::u16string_view Name);

// File-system kinds; the values are stored and compared by number, so the order is binding.
enum TFileSystem : int32_t {
  fsUndetected = 0,
  fsNone,
  fsFAT,
  fsFAT12,
  fsFAT16,
  fsFAT32,
  fsNTFS,
  fsReFS,
  fsCDFS,
  fsVFS,
  fISO9660,
  fUDF,
  fsExt2,
  fsHFS,
  fsEXFAT,
  fsBitLocker,
  fsVMFS,
  fsReiserFS,
  fsReiser4,
  fsLinuxSwap,
  fsXFS,
  fsJFS,
  fsUFS,
  fsUFS2,
  fsBTR,
  fsLVM,
  fsNILFS2,
};

std::u16string FileSystemName(TFileSystem Kind);

// A reader's answer about one sector.
enum TSectorStatus : int32_t { ssFree = 0, ssUsed = 1, ssBadBlock = 2, ssUnknow = 3 };

// Progress callback: Percent 0..100, -1 when the operation has ended; Text may be null.
// Answering false asks the caller to stop.
using TExternalProgress = std::function<bool(int32_t Percent, const char16_t* Text)>;

// Severity that travels with each log line.
enum TErrorType : uint8_t { erDebug = 0, erNotify = 1, erQuery = 2, erCritical = 3, erMessageBox = 4, erNone = 5 };

struct TPowerSearchParams {
  bool ScanFreeSpaceOnly = false;
};

// One attribute or stream of an NTFS file.
struct TUSER_ADS_List_Item {
  std::u16string Name;
  uint32_t aType = 0;
  uint16_t Id = 0;
  uint16_t Flags = 0;
  int64_t Size = 0;
  bool System = false;
  bool AccessByType = false;
  int32_t SysIndex = 0;
};

class TUSER_ADS_List {
 public:
  void AddItem(const TUSER_ADS_List_Item& Item) { fItems.push_back(Item); }
  // A copy of the item at Index; an all-empty item outside the list.
  TUSER_ADS_List_Item GetItem(int32_t Index) const;
  bool ItemExists(uint32_t aType, std::u16string_view Name) const;
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  void Clear() { fItems.clear(); }

 private:
  std::vector<TUSER_ADS_List_Item> fItems;
};

bool IsDotName(std::u16string_view Name);
bool IsDotEntry(const TNTFS_FIND_DATA& Data);

// Process-wide switches. Only GlobalAbort and UIFontName change while the program runs.
extern std::atomic<bool> GlobalAbort;
extern bool FreeBlockBufferAtEnd;
extern bool FatSearchFolderStart;
extern bool PowerSearchEnabled;
extern bool ShowMetadataStorages;
extern bool GlobalEnableFloppySupport;
extern bool ShowWholeDevices;
extern std::u16string UIFontName;
extern bool UpdateFolderSizes;
