// The ISO 9660 volume of one track: its volume descriptors, the root they name, the path table
// and paths resolved from the root.
#include <cstring>
#include <exception>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/fs/cdfs/iso9660.h"
#include "core/platform/codepage.h"

namespace {

// Mounts a volume by scanning descriptor sectors near the start of the track and keeping each
// accepted one with its root record. The root chosen for listing is moved to the back of
// fRootDirs, and path lookups and the path table both start from that last entry. A path is
// resolved one component at a time, each found folder becoming the parent of the next. The path
// table is loaded on first need and only counted. EnableUnerase must therefore run before any of
// the lookups; the descriptor report reads the disc on its own.
constexpr int64_t kFirstDescriptor = 16;
constexpr int64_t kLastDescriptor = 32;
constexpr uint8_t kPrimary = 1, kSupplementary = 2, kTerminator = 255;

// Byte 0 of a descriptor is its type, so the five-character identifier begins at byte 1.
bool HasIdentifier(const uint8_t* Sector, const char* Id) { return std::memcmp(Sector + 1, Id, 5) == 0; }

// Each byte becomes the UTF-16 unit of the same value. The field needs no terminator, as N bounds
// the loop.
std::u16string Latin(const uint8_t* P, size_t N) {
  std::u16string s;
  for (size_t i = 0; i < N && P[i] != 0; ++i) s.push_back(char16_t(P[i]));
  return s;
}

std::u16string Trimmed(std::u16string S) {
  while (!S.empty() && S.back() == u' ') S.pop_back();
  return S;
}

}  // namespace

// Reads up to byte 32, so P must have at least 33 bytes behind it. Nothing is checked here;
// FindNext and FindFirstEx test records with RecordFits first.
TISODirectoryRecord DecodeDirectoryRecord(const uint8_t* P) {
  TISODirectoryRecord r;
  r.LengthOfDirectoryRecord = P[0];
  r.ExtendedAttributeRecordLength = P[1];
  // The format stores this number twice, little-endian and then big-endian. Only the first copy is
  // read, which is why the next field starts at 10 and not at 6.
  r.LocationOfExtent = LoadU32LE(P + 2);
  r.DataLength = LoadU32LE(P + 10);
  r.Year = P[18];
  r.Month = P[19];
  r.Day = P[20];
  r.Hour = P[21];
  r.Min = P[22];
  r.Sec = P[23];
  // The offset is signed: byte 0xF0 is -16 quarter hours, four hours behind UTC. Without the cast
  // it would read as 240.
  r.TimeDiffernce = static_cast<int8_t>(P[24]);
  r.FileFlag = P[25];
  r.FileUnitSize = P[26];
  r.InterleaveGap = P[27];
  r.VolSeqnumber = LoadU16LE(P + 28);
  r.LenOfFileIdentifier = P[32];
  return r;
}

bool IsAcceptedVolumeDescriptor(const uint8_t* Sector) {
  static const char* const kIds[] = {"CD001", "BEA01", "BOOT2", "CDWO2", "NSR02", "NSR03", "TEA01"};
  bool known = false;
  for (const char* id : kIds) known = known || HasIdentifier(Sector, id);
  // The root record starts at byte 156 and its extent location 2 bytes in, at 158. A descriptor
  // with zero there names no root and is not accepted.
  return known && LoadU32LE(Sector + 158) != 0;
}

bool IsJolietDescriptor(const uint8_t* Sector) {
  // The escape sequence at byte 88 tells Joliet from other supplementary descriptors; its third
  // character gives the UCS-2 level: "@" for 1, "C" for 2, "E" for 3.
  const uint8_t* e = Sector + 88;
  return e[0] == '%' && e[1] == '/' && (e[2] == '@' || e[2] == 'C' || e[2] == 'E');
}

TISO9660::TISO9660(TCDDrive* cdRom, int32_t TrackNumber) : TCDFileSystem(cdRom, TrackNumber) {
  fClusterSize = kCDSectorSize;
}

TISO9660::~TISO9660() = default;

void TISO9660::EnableUnerase() {
  // Everything from an earlier mount is dropped first, so a repeated call starts clean and a
  // failed one leaves no old root behind.
  fRootDirs.clear();
  fUseJoliet = false;
  Root_Inode = TNTFS_FIND_DATA{};
  PathTable.clear();
  PathTableSize = 0;
  fPathTableRead = false;
  try {
    std::vector<uint8_t> sector(kCDSectorSize);
    // The root the volume is read from: the last Joliet descriptor, else the last primary or
    // supplementary one. A type-2 descriptor of another kind (ISO 9660:1999) has 8-bit names.
    int chosen = -1;
    for (int64_t s = kFirstDescriptor; s <= kLastDescriptor; ++s) {
      // Descriptor positions count from the start of the track, not of the disc. An unreadable
      // sector ends the scan, but what was found before it is still used.
      if (!ReadBLock(int64_t(Track.AbsAddress) + s, sector.data(), 1)) break;
      if (sector[0] == kTerminator && HasIdentifier(sector.data(), "CD001")) break;
      if (!IsAcceptedVolumeDescriptor(sector.data())) continue;
      LogEvent(lcCDFS, 0, 0, erNotify, u"ISO9660 Driver is enabled");
      TCdRootDir root;
      root.Track = CurrentTrackItemIndex;
      root.dir = DecodeDirectoryRecord(sector.data() + 156);
      // The whole sector is kept because ReadpathTable later takes the table's size and location
      // from it.
      root.VolumeDescriptor = sector;
      root.IsJoliet = sector[0] == kSupplementary && IsJolietDescriptor(sector.data());
      fRootDirs.push_back(root);
      LogFmt(u"Found Root Dir # %d:  Track  %d  StartSector  %d  Joliet %s",
             {int32_t(fRootDirs.size() - 1), root.Track, root.dir.LocationOfExtent,
              root.IsJoliet ? u"True" : u"False"});
      const bool usable = HasIdentifier(sector.data(), "CD001") &&
                          (sector[0] == kPrimary || sector[0] == kSupplementary) && root.dir.DataLength > 0;
      if (!usable) continue;
      // A later candidate wins unless it would replace a Joliet root with a plain one. With
      // primary, Joliet and plain supplementary descriptors in that order, chosen goes 0, 1 and
      // stays 1; the swap below then puts that root at index 2.
      if (chosen < 0 || root.IsJoliet || !fRootDirs[size_t(chosen)].IsJoliet) chosen = int(fRootDirs.size() - 1);
    }
    if (chosen < 0) {
      // Descriptors, but none that names a root to list: the track lists nothing.
      fRootDirs.clear();
      return;
    }
    // The chosen root goes last: every lookup starts from the last entry.
    if (size_t(chosen) != fRootDirs.size() - 1) std::swap(fRootDirs[size_t(chosen)], fRootDirs.back());
    const TCdRootDir& root = fRootDirs.back();
    // RecordName decodes names by this flag, so it has to match the root that was chosen.
    fUseJoliet = root.IsJoliet;
    InitFindData(Root_Inode, root.dir.LocationOfExtent, -1);
    SetFindDataName(Root_Inode, u"\\");
    Root_Inode.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    Root_Inode.FileSize = root.dir.DataLength;
    Root_Inode.FileSystem = this;
    Root_Inode.Storage = Storage;
    Root_Inode.Pointer_to_Node_Owner = this;
  } catch (const std::exception& e) {
    ReportError(29, 0, erCritical, u"Tcdfs.EnableUnerase" + Utf8ToWide(e.what()));
  }
}

int64_t TISO9660::GetFirstFileSector(const TNTFS_FIND_DATA& FD) {
  if (fRootDirs.empty()) return -1;
  return int64_t(FD.Node_Index);
}

bool TISO9660::ReadpathTable() {
  // Set before anything can fail, so GetFoldersCount does not retry a damaged table on each call.
  fPathTableRead = true;
  PathTable.clear();
  PathTableSize = 0;
  if (fRootDirs.empty()) return false;
  try {
    const uint8_t* vd = fRootDirs.back().VolumeDescriptor.data();
    // Bytes 132 and 140 hold the little-endian size of the path table and the sector of its
    // little-endian copy.
    const uint32_t size = LoadU32LE(vd + 132);
    const uint32_t location = LoadU32LE(vd + 140);
    // A table beyond 20 MiB or beyond the track is damage; the table only serves progress.
    const int64_t trackBytes = TrackSectors() * kCDSectorSize;
    if (size == 0 || size > kIsoMaxFolder || (trackBytes > 0 && int64_t(size) > trackBytes)) {
      ReportError(29, 0, erDebug, FormatStr(u"ReadPathTable error: size %d refused", {size}));
      return false;
    }
    // Rounds up to whole sectors: 2050 bytes take 2 sectors and a 4096-byte buffer.
    const uint32_t sectors = (size + kCDSectorSize - 1) / kCDSectorSize;
    PathTable.assign(size_t(sectors) * kCDSectorSize, 0);
    if (!Read(location, PathTable.data(), uint32_t(PathTable.size()))) {
      PathTable.clear();
      return false;
    }
    // Set only after the read succeeds. Until then it stays 0, which makes GetFoldersCount return
    // 0 without touching the table.
    PathTableSize = size;
    return true;
  } catch (const std::exception& e) {
    ReportError(29, 0, erCritical, u"ReadPathTable error: " + Utf8ToWide(e.what()));
    PathTable.clear();
    return false;
  }
}

int32_t TISO9660::GetFoldersCount() {
  if (!fPathTableRead) ReadpathTable();
  int32_t count = 0;
  uint64_t at = 0;
  while (at + 8 <= PathTableSize) {
    const uint32_t len = PathTable[at];
    // A record is 8 fixed bytes plus the name, padded to an even length: a 5-byte name takes 8 + 5
    // + 1 = 14.
    const uint64_t next = at + 8 + len + (len & 1);
    // The padding byte is left out of this test, so a last record without it still counts. A zero
    // length ends the walk.
    if (len == 0 || at + 8 + len > PathTableSize) break;
    ++count;
    at = next;
  }
  return count;
}

int64_t TISO9660::PathToInode(std::u16string_view FileName, TNTFS_FIND_DATA& Dir) {
  try {
    if (FileName.size() > size_t(kMaxPath)) return -1;
    if (fRootDirs.empty()) return -1;
    const TISODirectoryRecord& root = fRootDirs.back().dir;
    // The root has no parent folder to be looked up in, so its size is set here; LookUpSector
    // replaces Dir for deeper paths.
    Dir.FileSize = root.DataLength;
    int64_t current = root.LocationOfExtent;
    if (FileName == u"\\") return current;
    std::u16string path = ExcludeTrailingBackslashW(FileName);
    if (path.empty() || path[0] != u'\\') {
      ReportError(33, 0, erCritical, path);
      return -1;
    }
    size_t at = 1;
    // For "\DIR\SUB" the bounds are 1 to 4, then 5 to 8; at becomes 9, past the length of 8, and
    // the loop ends. Doubled backslashes give empty parts, which are skipped.
    while (at <= path.size()) {
      size_t end = path.find(u'\\', at);
      if (end == std::u16string::npos) end = path.size();
      const std::u16string_view part = std::u16string_view(path).substr(at, end - at);
      at = end + 1;
      if (part.empty()) continue;
      current = LookUpSector(current, part, Dir);
      if (current < 0) {
        ReportError(28, 0, erCritical, path);
        return -1;
      }
    }
    return current;
  } catch (const std::exception& e) {
    ReportError(29, 0, erCritical, u"Tcdfs.EnableUnerase" + Utf8ToWide(e.what()));
    return -1;
  }
}

std::u16string TISO9660::ReportDescriptorTable() {
  std::u16string out;
  if (TrackId >= 100) return out;
  std::vector<uint8_t> sector(kCDSectorSize);
  for (int64_t s = kFirstDescriptor; s <= kLastDescriptor; ++s) {
    if (!ReadBLock(int64_t(Track.AbsAddress) + s, sector.data(), 1)) break;
    // Sectors without an identifier are passed over. The mount's acceptance test is not applied,
    // so descriptors that name no root are reported too.
    if (sector[1] == 0) continue;
    const std::u16string id = Latin(sector.data() + 1, 5);
    out += FormatStr(
        u"%s%0.5s\r{\n\r\tpdType...............%d\n\r\tVolumeFlag...........%d\n\r\tVolumeSpaceSize......%d\n\r"
        u"\tEscapeChars..........%s\n\r\tIdSystem.............%s\n\r\tIdVolume.............%s\n\r}\n\r",
        {u"", id, sector[0], sector[7], LoadU32LE(sector.data() + 80), Latin(sector.data() + 88, 32),
         Trimmed(Latin(sector.data() + 8, 32)), Trimmed(Latin(sector.data() + 40, 32))});
    // Tested after the output, so the terminator itself appears in the report.
    if (sector[0] == kTerminator) break;
  }
  return out;
}
