#include "core/base/types.h"

#include <algorithm>
#include <cstring>

namespace {
TNTFS_FIND_DATA MakeEmptyFindData() {
  TNTFS_FIND_DATA d;
  InitFindData(d, -1, -1);
  d.Node_Index = 0;
  return d;
}
}  // namespace

const TNTFS_FIND_DATA EmptyFindData = MakeEmptyFindData();

std::atomic<bool> GlobalAbort{false};
bool FreeBlockBufferAtEnd = false;
bool FatSearchFolderStart = true;
bool PowerSearchEnabled = true;
bool ShowMetadataStorages = false;
bool GlobalEnableFloppySupport = true;
bool ShowWholeDevices = false;
std::u16string UIFontName = u"Tahoma";
bool UpdateFolderSizes = false;

void InitFindData(TNTFS_FIND_DATA& Data, int64_t Reference, int64_t ParentReference) {
  Data = TNTFS_FIND_DATA{};
  Data.MFT_Reference = Reference;
  Data.MFT_Parent_Reference = ParentReference;
  Data.Node_Index = static_cast<uint32_t>(static_cast<uint64_t>(Reference) & 0xFFFFFFFFu);
}

std::u16string FindDataName(const TNTFS_FIND_DATA& Data) {
  const char16_t* begin = Data.wFileName;
  const char16_t* end = std::find(begin, begin + kMaxPath, u'\0');
  return std::u16string(begin, end);
}

void SetFindDataName(TNTFS_FIND_DATA& Data, std::u16string_view Name) {
  size_t n = std::min<size_t>(Name.size(), kMaxPath - 1);
  std::fill(std::begin(Data.wFileName), std::end(Data.wFileName), u'\0');
  std::copy_n(Name.data(), n, Data.wFileName);
}

std::u16string FileSystemName(TFileSystem Kind) {
  static const char16_t* const kNames[] = {
      u"",          u"",      u"FAT",       u"FAT12",      u"FAT16",      u"FAT32",     u"NTFS",
      u"ReFS",      u"CDFS",  u"VFS",       u"Iso9660",    u"UDF",        u"Linux Ext", u"HFS+",
      u"exFAT",     u"BitLocker", u"VMFS",  u"ReiserFS",   u"Reiser4",    u"Linux Swap", u"XFS",
      u"JFS",       u"UFS",   u"UFS2",      u"Btrfs",      u"",           u"NILFS2"};
  auto i = static_cast<int32_t>(Kind);
  if (i < 0 || i >= static_cast<int32_t>(std::size(kNames))) return {};
  return kNames[i];
}

TUSER_ADS_List_Item TUSER_ADS_List::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= Count()) return {};
  return fItems[static_cast<size_t>(Index)];
}

bool TUSER_ADS_List::ItemExists(uint32_t aType, std::u16string_view Name) const {
  return std::any_of(fItems.begin(), fItems.end(),
                     [&](const TUSER_ADS_List_Item& it) { return it.aType == aType && it.Name == Name; });
}

bool IsDotName(std::u16string_view Name) { return Name == u"." || Name == u".."; }

bool IsDotEntry(const TNTFS_FIND_DATA& Data) { return IsDotName(FindDataName(Data)); }
