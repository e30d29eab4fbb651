// ISO 9660 folders: a folder's records read whole, listed one by one, names in Joliet UTF-16 or
// 8-bit text, and lookups of one name in a folder.
#include <algorithm>
#include <exception>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/numbers.h"
#include "core/fs/cdfs/iso9660.h"
#include "core/platform/codepage.h"
#include "core/platform/nls.h"

namespace {

// The record at Cursor fits the folder and holds its identifier.
bool RecordFits(const std::vector<uint8_t>& Data, uint32_t Cursor, uint32_t Size) {
  // Keeps the reads of Data below inside the buffer, whatever size the folder claims.
  if (Cursor >= Size || Size > Data.size()) return false;
  const uint32_t len = Data[Cursor];
  // The sum is taken in 64 bits so it cannot wrap. Byte 32, the identifier's length, is read only
  // once the whole record is known to lie inside the folder.
  if (len < kIsoMinRecord || uint64_t(Cursor) + len > Size) return false;
  return kIsoRecordFixed + uint32_t(Data[Cursor + 32]) <= len;
}

// The result is past Cursor even when Cursor stands on a boundary: 100 gives 2048 and 2048 gives
// 4096. FindNext relies on this to move forward.
uint32_t NextSectorBoundary(uint32_t Cursor) { return (Cursor / kCDSectorSize + 1) * kCDSectorSize; }

// The record's moment as a FILETIME in UTC: the recorded local time less its offset from UTC
// (in quarter hours, -48 to +52; an offset outside that range is ignored).
FILETIME RecordTime(const TISODirectoryRecord& R) {
  FILETIME t;
  if (!EncodeFileTime(0, R.Day, R.Year, R.Month, R.Hour, R.Min, R.Sec, t)) return FILETIME{};
  if (R.TimeDiffernce >= -48 && R.TimeDiffernce <= 52) {
    uint64_t v = uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime;
    // FILETIME counts units of 100 ns, so an offset of 4 quarter hours (UTC+1) is 4 * 900 *
    // 10000000 = 36000000000 units.
    const int64_t shift = int64_t(R.TimeDiffernce) * 15 * 60 * 10000000ll;
    // A negative shift turned unsigned wraps, so subtracting it adds the hours back. A positive
    // shift larger than the time itself is skipped, which keeps the result from wrapping below
    // zero.
    if ((shift > 0 && v >= uint64_t(shift)) || shift <= 0) v -= uint64_t(shift);
    t.dwLowDateTime = uint32_t(v);
    t.dwHighDateTime = uint32_t(v >> 32);
  }
  return t;
}

}  // namespace

uint32_t TISO9660::CodePage() const { return fFileNameCharset != 0 ? fFileNameCharset : SystemAnsiCodePage(); }

// Turns the identifier at P into a name; the caller must already know that the record and its
// identifier fit the buffer. Which decoding applies depends on fUseJoliet, set when the volume is
// mounted.
std::u16string TISO9660::RecordName(const uint8_t* P) {
  const uint32_t len = P[32];
  const uint8_t* id = P + kIsoRecordFixed;
  if (len == 1 && id[0] == 0) return u".";
  if (len == 1 && (id[0] == 1 || id[0] == 2)) return u"..";
  std::u16string name;
  // A one-byte identifier cannot hold a UTF-16 unit, so it is taken as 8-bit text even on a Joliet
  // volume.
  if (fUseJoliet && len > 1) {
    for (uint32_t i = 0; i + 1 < len; i += 2) {
      // Joliet stores the high byte first: 00 41 gives "A". An odd last byte is left out by the
      // loop's bound.
      const char16_t u = char16_t(id[i] << 8 | id[i + 1]);
      if (u == 0) break;
      name.push_back(u);
    }
  } else {
    uint32_t n = 0;
    while (n < len && id[n] != 0) ++n;
    name = CodePageToWide(CodePage(), std::string_view(reinterpret_cast<const char*>(id), n));
  }
  // The version suffix goes; a trailing dot stays.
  if (size_t semi = name.find(u';'); semi != std::u16string::npos) name.resize(semi);
  return name;
}

// Fills FindData from scratch, so nothing of an earlier entry survives in a reused structure.
void TISO9660::RecordToFindData(const uint8_t* P, int64_t FolderSector, TNTFS_FIND_DATA& FindData) {
  const TISODirectoryRecord r = DecodeDirectoryRecord(P);
  FindData = TNTFS_FIND_DATA{};
  FindData.dwFileAttributes = FILE_ATTRIBUTE_READONLY;
  if (r.FileFlag & 0x01) FindData.dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
  if (r.FileFlag & 0x02) FindData.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
  const FILETIME t = RecordTime(r);
  FindData.ftCreationTime = FindData.ftLastAccessTime = FindData.ftLastWriteTime = t;
  FindData.FileSize = r.DataLength;
  FindData.MFT_Reference = r.LocationOfExtent;
  // The extent's first sector serves as the entry's identity. FindFirstEx opens a folder by
  // MFT_Reference and ResetFileEx a file by Node_Index, so both must carry it.
  FindData.Node_Index = r.LocationOfExtent;
  FindData.MFT_Parent_Reference = FolderSector;
  FindData.Pointer_to_Node_Owner = this;
  FindData.FileSystem = this;
  FindData.Storage = Storage;
  SetFindDataName(FindData, RecordName(P));
}

THandle TISO9660::FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData) {
  TNTFS_FIND_DATA dir;
  const int64_t inode = PathToInode(Path, dir);
  if (inode < 0) return kNoHandle;
  TNTFS_FIND_DATA start;
  InitFindData(start, inode, -1);
  return FindFirstEx(start, FindData, nullptr);
}

// Loads the whole folder into memory and answers with its ".." entry; FindNext then goes on from
// the record after it. The "." record is used only for its size and is not listed.
THandle TISO9660::FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData, const std::u16string*) {
  if (Inode.MFT_Reference <= 0 || Inode.MFT_Reference > 0xFFFFFFFFll || fRootDirs.empty()) return kNoHandle;
  const int64_t sector = Inode.MFT_Reference;
  // The folder's size is not taken from the caller: it stands in the folder's own first record, so
  // one sector has to be read before the buffer can be sized.
  std::vector<uint8_t> first(kCDSectorSize);
  if (!Read(sector, first.data(), kCDSectorSize)) return kNoHandle;
  if (first[0] < kIsoMinRecord) return kNoHandle;
  const uint32_t size = LoadU32LE(first.data() + 10);
  // Rounds up to whole sectors in 64 bits: a size of 3000 gives 4096, and a size near 4 GiB cannot
  // wrap to a small one.
  const uint64_t rounded = (uint64_t(size) + kCDSectorSize - 1) / kCDSectorSize * kCDSectorSize;
  if (rounded == 0) return kNoHandle;
  if (size > kIsoMaxFolder) {
    LogFmt(u"Folder too large: %d  MemSize: %d", {size, rounded});
    return kNoHandle;
  }
  auto find = std::make_unique<TFind>();
  find->Head.Owner = this;
  find->Sector = sector;
  find->Size = size;
  find->Data.resize(size_t(rounded));
  std::copy(first.begin(), first.end(), find->Data.begin());
  if (rounded > kCDSectorSize)
    Read(sector + 1, find->Data.data() + kCDSectorSize, uint32_t(rounded - kCDSectorSize));
  // "." first, then "..".
  const uint32_t dotdot = find->Data[0];
  if (!RecordFits(find->Data, dotdot, size)) return kNoHandle;
  RecordToFindData(find->Data.data() + dotdot, sector, FindData);
  SetFindDataName(FindData, u"..");
  // Replaces the attributes taken from the record, so ".." carries the directory bit alone,
  // without the read-only one.
  FindData.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  find->Cursor = dotdot + find->Data[dotdot];
  return fFinds.Add(std::move(find));
}

// Returns the next record that fits and leaves Cursor just behind it. False means an unknown
// handle or the end of the folder.
bool TISO9660::FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) {
  TFind* f = fFinds.Find(Hdl);
  if (f == nullptr) return false;
  while (f->Cursor < f->Size) {
    const uint32_t len = f->Data[f->Cursor];
    if (len == 0) {
      // Records never cross a sector: zeros pad to the next one, and a sector that begins
      // with zeros ends the folder.
      if (f->Cursor % kCDSectorSize == 0) return false;
      f->Cursor = NextSectorBoundary(f->Cursor);
      continue;
    }
    // The length of a damaged record cannot be used to find the one after it, so listing resumes
    // at the next sector, where a record starts afresh.
    if (!RecordFits(f->Data, f->Cursor, f->Size)) {
      f->Cursor = NextSectorBoundary(f->Cursor);
      continue;
    }
    RecordToFindData(f->Data.data() + f->Cursor, f->Sector, FindData);
    f->Cursor += len;
    return true;
  }
  return false;
}

int32_t TISO9660::FindClose(THandle Hdl) {
  fFinds.Close(Hdl);
  return 0;
}

int32_t TISO9660::GetPercentCompleate(THandle hSearch) {
  TFind* f = fFinds.Find(hSearch);
  if (f == nullptr || f->Size == 0) return 0;
  // Cursor can jump past Size at a sector boundary, so it is capped to keep the answer within 100.
  // Half of Size is added to round: 2000 of 3000 gives 201500 / 3000 = 67.
  return int32_t((uint64_t(std::min(f->Cursor, f->Size)) * 100 + f->Size / 2) / f->Size);
}

// Lists the folder at ParentCluster until a name matches, and returns that entry's first sector or
// -1. Dir changes only on a match. The listing begins with "..", so a path may use it to go up;
// files match as well as folders.
int64_t TISO9660::LookUpSector(int64_t ParentCluster, std::u16string_view FileName, TNTFS_FIND_DATA& Dir) {
  TNTFS_FIND_DATA folder, fd;
  InitFindData(folder, ParentCluster, -1);
  THandle h = kNoHandle;
  int64_t answer = -1;
  try {
    h = FindFirstEx(folder, fd, nullptr);
    if (IsNoHandle(h)) return -1;
    bool more = true;
    while (more) {
      if (SameTextW(FindDataName(fd), FileName)) {
        Dir = fd;
        answer = fd.MFT_Reference;
        break;
      }
      more = FindNext(h, fd);
    }
  } catch (const std::exception& e) {
    ReportError(29, 0, erCritical, Utf8ToWide(e.what()));
    answer = -1;
  }
  // A match, an exhausted folder and an exception all come through here, so an opened listing is
  // released on each of these ways out.
  FindClose(h);
  return answer;
}
