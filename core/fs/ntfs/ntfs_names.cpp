// One record parsed into what the tree shows: its chosen name with the name's fixed part, its
// size and first sector, its parents (hard links) and its link target.
#include <algorithm>
#include <cstring>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/fs/ntfs/ntfs_reader.h"
#include "core/fs/ntfs/ntfs_record.h"

namespace {

// The two reparse tags whose buffers GetSymbolicLinkBuff can read. Each has its own header length,
// and a buffer with another tag yields no target.
constexpr uint32_t kTagMountPoint = 0xA0000003;
constexpr uint32_t kTagSymbolicLink = 0xA000000C;
// Where the characters of a $FILE_NAME value begin: the length byte is at 64, the namespace byte
// at 65. GetFileNameBuf skips shorter values, which keeps LoadFileName's fixed offsets inside the
// buffer.
constexpr uint64_t kFileNameFixedBytes = 66;

// Bits the system gives its own meanings (deleted, found, link, raw, several parents); the disk
// never sets them.
constexpr uint32_t kSystemBits = 0x8000 | 0x10000 | 0x20000 | 0x40000 | 0x80000 | 0x100000 | 0x200000;

FILETIME LoadTime(const uint8_t* P) {
  FILETIME t;
  t.dwLowDateTime = LoadU32LE(P);
  t.dwHighDateTime = LoadU32LE(P + 4);
  return t;
}

bool IsZero(const FILETIME& T) { return T.dwLowDateTime == 0 && T.dwHighDateTime == 0; }

// The resident value of table entry I (its own record or an extension record); false when it
// is not resident or cannot be read.
bool ResidentValue(TNTFS& Ntfs, const TNtfs_File_Streams& Table, int32_t I, std::vector<uint8_t>& Value) {
  TLCNarray lcn;
  if (!Ntfs.Attr_Reset_One(Table, I, lcn) || !lcn.IsResident) return false;
  // Value changes only on success. GetFileNameBuf reuses one vector for all entries, so after
  // false it still holds the bytes of an earlier name.
  Value = std::move(lcn.ResidentData);
  return true;
}

}  // namespace

// A_Time, M_Time, Alloc_File_size and Flags are not tested, so a name that has only these set
// still counts as empty.
bool TNtfsFileName::Empty() const {
  return Parent_Dir == 0 && IsZero(C_Time) && IsZero(R_Time) && Real_File_Size == 0 && Filename_len == 0 &&
         Filename_namespace == 0;
}

// Takes no length, so the caller must guarantee 66 bytes at V. The characters after them are left
// for the caller to read.
TNtfsFileName LoadFileName(const uint8_t* V) {
  TNtfsFileName f;
  f.Parent_Dir = LoadU64LE(V);
  f.C_Time = LoadTime(V + 8);
  f.A_Time = LoadTime(V + 16);
  f.M_Time = LoadTime(V + 24);
  f.R_Time = LoadTime(V + 32);
  f.Alloc_File_size = int64_t(LoadU64LE(V + 40));
  f.Real_File_Size = int64_t(LoadU64LE(V + 48));
  f.Flags = LoadU32LE(V + 56);
  f.Filename_len = V[64];
  f.Filename_namespace = V[65];
  return f;
}

// For attributes that go out as Windows ones: 0x8020 comes back as 0x20. GetFileNameBuf masks
// kSystemBits itself instead, because it still needs kNtfsFolderFlag to tell folders from files.
uint32_t CleanNtfsAttributes(uint32_t Flags) {
  Flags &= ~kSystemBits;
  if (Flags & kNtfsFolderFlag) Flags = (Flags & ~kNtfsFolderFlag) | FILE_ATTRIBUTE_DIRECTORY;
  return Flags;
}

// A backslash inside a name would read as a path separator, so it becomes an underscore.
std::u16string NtfsNodeName(std::u16string_view Name) {
  std::u16string s(Name);
  std::replace(s.begin(), s.end(), u'\\', u'_');
  return s;
}

std::u16string GetSymbolicLinkBuff(const uint8_t* Data, uint64_t Size) {
  if (Data == nullptr || Size < 16) {
    LogEvent(lcNTFS, 0, 0, erDebug, FormatStr(u"Unknow link type: %x", {int64_t(Size >= 4 ? LoadU32LE(Data) : 0)}));
    return {};
  }
  const uint32_t tag = LoadU32LE(Data);
  uint64_t buffer = 0;
  if (tag == kTagMountPoint) {
    buffer = 16;
  } else if (tag == kTagSymbolicLink) {
    // A symbolic link buffer has a four-byte flags field before its path characters that a mount
    // point lacks, hence 20 and not 16.
    buffer = 20;
  } else {
    LogEvent(lcNTFS, 0, 0, erDebug, FormatStr(u"Unknow link type: %x", {int64_t(tag)}));
    return {};
  }
  // The name's offset at byte 8 counts from the path characters, not from the start of Data; its
  // length at byte 10 is in bytes. Subtracting in the second test avoids a sum that has to be
  // compared with Size.
  const uint64_t start = buffer + LoadU16LE(Data + 8), bytes = LoadU16LE(Data + 10);
  if (start > Size || bytes > Size - start) return {};
  std::u16string target;
  for (uint64_t i = 0; i + 2 <= bytes; i += 2) {
    const char16_t c = char16_t(LoadU16LE(Data + start + i));
    if (c == 0) break;
    target += c;
  }
  // Only absolute targets on a drive name a place on this volume; the drive is dropped.
  if (target.size() <= 4 || target.compare(0, 4, u"\\??\\") != 0) return {};
  target.erase(0, 4);
  LogEvent(lcNTFS, 0, 0, erDebug, u"Link: " + target);
  const size_t slash = target.find(u'\\');
  // The bound of 14 keeps the cut to short prefixes such as "C:". A longer first part, such as
  // "Volume{...}" with its GUID, stays in the target, as does a target without a backslash.
  if (slash != std::u16string::npos && slash >= 1 && slash <= 14) target.erase(0, slash);
  return target;
}

// The target of a resident $REPARSE_POINT inside the record; empty when none.
std::u16string GetSymbolicLinkStreams(const TNtfs_File_Streams& Table) {
  // The first entry that qualifies decides: if it lies outside the record or has no usable target,
  // later entries are not tried.
  const auto& rec = Table.MainMFTRecord();
  for (const TNtfs_File_Stream& s : Table.Streams()) {
    if (s.aType != kAttrReparsePoint || s.FromAttrList || !s.IsResident) continue;
    const uint64_t o = s.Offset_From_sector;
    if (o + 22 > rec.size()) return {};
    // Bytes 20 and 21 of a resident attribute header hold the value's offset from that header, so
    // a header at 0x100 with 0x18 there puts the value at 0x118. The test for o + 22 above covers
    // this read.
    const uint64_t at = o + LoadU16LE(rec.data() + o + 20);
    if (at >= rec.size()) return {};
    return GetSymbolicLinkBuff(rec.data() + at, std::min<uint64_t>(s.Resident.DataSize, rec.size() - at));
  }
  return {};
}

// The caller must have set P.inSector and P.inInode, which are used as fallbacks below. False
// comes back only for a record under 48 bytes; a record without any name still answers true, with
// a made-up one.
bool TNTFS::GetFileNameBuf(const TNtfs_File_Streams& Table, std::u16string& Name, TParsedFileRecord& P) {
  Name.clear();
  P.outPFN = TNtfsFileName{};
  P.outFirstFileSector = P.outFirstFileCluster = -1;
  P.outSizeSource = SizeError;
  P.HardLinksCount = 0;
  P.SymLink.clear();
  const auto& rec = Table.MainMFTRecord();
  if (rec.size() < 48) return false;

  std::u16string longName, dosName;
  TNtfsFileName longFixed, dosFixed;
  bool haveLong = false, haveDos = false;
  std::vector<uint8_t> value;
  for (int32_t i = 0; i < Table.Count(); ++i) {
    if (Table.Stream(i).aType != kAttrFileName) continue;
    // A name moved to an extension record is read there through the attribute list.
    if (!ResidentValue(*this, Table, i, value) || value.size() < kFileNameFixedBytes) continue;
    const TNtfsFileName fixed = LoadFileName(value.data());
    // Filename_len counts characters and is limited by what the value holds: a 70-byte value
    // claiming 5 characters gives min(4, 10) = 4 bytes, so 2 characters.
    const uint64_t bytes = std::min<uint64_t>(value.size() - kFileNameFixedBytes, uint64_t(fixed.Filename_len) * 2);
    std::u16string name(size_t(bytes / 2), u'\0');
    for (size_t k = 0; k < name.size(); ++k) name[k] = char16_t(LoadU16LE(value.data() + kFileNameFixedBytes + 2 * k));
    // Namespaces 1 and 3 take the long name even from an earlier entry, so the last of them wins.
    // Namespace 2, the DOS name, is kept aside, and other namespaces count only while no long name
    // is set.
    if (fixed.Filename_namespace == 1 || fixed.Filename_namespace == 3) {
      longName = name;
      longFixed = fixed;
      haveLong = true;
    } else if (fixed.Filename_namespace == 2) {
      if (!haveDos) {
        dosName = name;
        dosFixed = fixed;
        haveDos = true;
      }
    } else if (!haveLong) {
      longName = name;
      longFixed = fixed;
      haveLong = true;
    }
    // Keeps the low 32 bits, which drops the sequence number in the top 16. A parent is listed
    // once, so a long name and its DOS twin in one folder do not look like two hard links; parents
    // past kMaxHardLinkParents are left out.
    const uint32_t parent = uint32_t(fixed.Parent_Dir);
    if (std::find(P.HardLinkedFromFolder, P.HardLinkedFromFolder + P.HardLinksCount, parent) ==
            P.HardLinkedFromFolder + P.HardLinksCount &&
        P.HardLinksCount < kMaxHardLinkParents)
      P.HardLinkedFromFolder[P.HardLinksCount++] = parent;
  }
  if (haveLong) {
    Name = longName;
    P.outPFN = longFixed;
  } else if (haveDos) {
    Name = dosName;
    P.outPFN = dosFixed;
  }
  const TMftRecordHeader head = ReadMftRecordHeader(rec.data(), uint32_t(rec.size()));
  P.outRecAttr = head.Flags;

  TNtfsFileName& pfn = P.outPFN;
  // Must precede the lines that set faLink and faMultiParent, so that those bits come from this
  // parse and not from the disk.
  pfn.Flags &= ~kSystemBits;
  P.SymLink = GetSymbolicLinkStreams(Table);
  if (!P.SymLink.empty()) pfn.Flags |= faLink;

  const bool folder = (pfn.Flags & kNtfsFolderFlag) != 0;
  TLCNarray lcn;
  const bool described =
      folder ? Attr_Reset(Table, kAttrIndexRoot, lcn, u"$I30") : Attr_Reset(Table, kAttrData, lcn, u"");
  int64_t size = 0;
  if (described) {
    // 0x800, 0x4000 and 0x200 are the Windows attributes for compressed, encrypted and sparse.
    // They are added to the name's flags, never cleared from them.
    if (lcn.Attributes & kAttrCompressed) pfn.Flags |= 0x800;
    if (lcn.Attributes & kAttrEncrypted) pfn.Flags |= 0x4000;
    if (lcn.Attributes & kAttrSparse) pfn.Flags |= 0x200;
    if (folder) {
      P.outSizeSource = SizeFolder;
      TLCNarray alloc;
      // A small folder fits in its index root and has no allocation, so its first sector and
      // cluster stay -1.
      if (Attr_Reset(Table, kAttrIndexAllocation, alloc, u"$I30") && !alloc.LCN.empty()) {
        P.outFirstFileSector = alloc.LCN.front().Sector;
        P.outFirstFileCluster = alloc.LCN.front().Cluster;
      }
    } else if (lcn.IsResident) {
      size = int64_t(lcn.ResidentData.size());
      // Resident data lies inside the record, so the record's own sector stands for it and no
      // cluster is given.
      P.outFirstFileSector = P.inSector;
      P.outSizeSource = sizeByLcnResidenData;
    } else {
      if (lcn.AllFilesValid) {
        size = GetLCNCorrectSize(lcn, -1);
        P.outSizeSource = sizeByLcnRunList;
      } else {
        size = lcn.Real_size_attr;
        P.outSizeSource = sizeByLcnHeader;
      }
      if (!lcn.LCN.empty()) {
        P.outFirstFileSector = lcn.LCN.front().Sector;
        P.outFirstFileCluster = lcn.LCN.front().Cluster;
      }
    }
  } else if (lcn.ErrorCode == lcn_error_file_from_attrlist_invalid) {
    // The size stored with the name is the last resort for this one error. After other failures
    // the size stays 0 and the source SizeError.
    size = pfn.Real_File_Size;
    P.outSizeSource = sizeByFileName;
  }
  // Overwrites both sizes read from the name, so it has to follow the fallback above that still
  // reads Real_File_Size.
  pfn.Alloc_File_size = pfn.Real_File_Size = std::max<int64_t>(size, 0);
  if (P.HardLinksCount > 1) pfn.Flags |= faMultiParent;

  STANDARD_INFORMATION si;
  if (GetStandartInfoStreams(Table, si)) {
    // When $STANDARD_INFORMATION is readable its four times replace those of the name; of its
    // attributes only the system bit is taken over.
    pfn.C_Time = si.C_Time;
    pfn.A_Time = si.A_Time;
    pfn.M_Time = si.M_Time;
    pfn.R_Time = si.R_Time;
    if (si.DOS_ATTR & FILE_ATTRIBUTE_SYSTEM) pfn.Flags |= FILE_ATTRIBUTE_SYSTEM;
  }

  if (Name.empty()) {
    // A nameless record that still has data is shown as a part of its base record and keeps its
    // size and flags. Otherwise the fixed part is wiped, so the entry shows no size or times.
    if (P.outFirstFileSector > 0) {
      Name = FormatStr(u"PartOfFile %d", {int64_t(head.BaseRecord)});
    } else {
      Name = FormatStr(u"Unknow file $%x", {P.inInode});
      pfn = TNtfsFileName{};
    }
  }
  return true;
}
