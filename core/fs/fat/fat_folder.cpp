#include "core/fs/fat/fat_folder.h"

#include <algorithm>
#include <string>

#include "core/base/bytes.h"
#include "core/base/log.h"
#include "core/fs/fat/fat_lost.h"
#include "core/fs/fat/fat_volume.h"
#include "core/platform/codepage.h"
#include "core/platform/decimal_text.h"
#include "core/platform/last_error.h"

namespace {

constexpr uint64_t kLostFolderClusters = 100;

// Days from 1601-01-01 to the given civil date.
int64_t DaysSince1601(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t fromEpoch1970 = era * 146097 + doe - 719468;
  return fromEpoch1970 + 134774;  // 1601-01-01 .. 1970-01-01
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A legal first byte of a short name as stored (0x05 stands for 0xE5).
bool IsShortNameStart(uint8_t C) {
  if (C == 0x05) return true;
  if (C <= 0x20 || C == 0x7F || C == 0xE5 || (C >= 'a' && C <= 'z')) return false;
  static constexpr char kForbidden[] = "\"*+,./:;<=>?[\\]|";
  return std::char_traits<char>::find(kForbidden, sizeof kForbidden - 1, char(C)) == nullptr;
}

// Whether a deleted short entry, whose first byte is lost, can be the one a long name with
// checksum Sum belongs to. The checksum is a bijection of that first byte, so exactly one byte
// matches: the name belongs when that byte may start a short name.
bool DeletedEntryMatches(const uint8_t* Entry, uint8_t Sum) {
  uint8_t name[11];
  std::copy(Entry, Entry + 11, name);
  for (int c = 0; c < 256; ++c) {
    name[0] = uint8_t(c);
    if (FatShortNameChecksum(name) == Sum) return IsShortNameStart(uint8_t(c));
  }
  return false;
}

}  // namespace

uint8_t FatShortNameChecksum(const uint8_t* Entry) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + Entry[i]);
  return sum;
}

bool FatDateTimeToFileTime(uint16_t Date, uint16_t Time, FILETIME& Result) {
  Result = FILETIME{};
  int sec = (Time & 0x1F) * 2, min = (Time >> 5) & 0x3F, hour = (Time >> 11) & 0x1F;
  int day = Date & 0x1F, month = (Date >> 5) & 0x0F, year = ((Date >> 9) & 0x7F) + 1980;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  int dim = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
  if (day > dim || hour > 23 || min > 59 || sec > 59) return false;
  uint64_t secs = uint64_t(DaysSince1601(year, month, day)) * 86400 + hour * 3600 + min * 60 + sec;
  uint64_t ticks = secs * 10000000ULL;
  Result.dwLowDateTime = uint32_t(ticks);
  Result.dwHighDateTime = uint32_t(ticks >> 32);
  return true;
}

std::u16string FatLongNamePiece(const uint8_t* Entry) {
  std::u16string out;
  auto piece = [&](size_t off, size_t units) {
    for (size_t i = 0; i < units; ++i) {
      char16_t u = char16_t(LoadU16LE(Entry + off + 2 * i));
      if (u == 0) return;
      if (u != 0xFFFF) out.push_back(u);
    }
  };
  piece(1, 5);
  piece(14, 6);
  piece(28, 2);
  return out;
}

std::u16string FatShortName(const uint8_t* Entry) {
  uint8_t n[11];
  std::copy(Entry, Entry + 11, n);
  if (n[0] == 0xE5) n[0] = 'x';
  else if (n[0] == 0x05) n[0] = 0xE5;
  for (int i = 1; i < 11; ++i)
    if (n[i] == ' ') n[i] = 0;
  std::string bytes;
  for (int i = 0; i < 8 && n[i] != 0; ++i) bytes.push_back(char(n[i]));
  if (n[8] != 0) {
    bytes.push_back('.');
    for (int i = 8; i < 11 && n[i] != 0; ++i) bytes.push_back(char(n[i]));
  }
  return CodePageToWide(CP_ACP, bytes);
}

bool TFatListing::Open(const TFatVolume& Volume, int64_t Reference, int64_t Parent, size_t MaxLostCandidates) {
  fVolume = &Volume;
  fBuffer.clear();
  fCursor = 0;
  fDeleted = false;
  fFolder = Reference;
  fParent = Parent;
  if (!Volume.Mounted()) return false;
  if ((Reference == 0 && Parent == 0) || Reference == -1 || Reference < 0) return false;

  const TFatGeometry& g = Volume.Geometry();
  const TFatTable& fat = Volume.Table();
  const uint64_t cs = Volume.ClusterSize();
  // Only reference 0 is the root. On FAT32 an entry naming the root's cluster is a deleted
  // folder that lost its high word (the root has no "." entries, so it is searched for).
  const bool root = Reference == 0;

  auto readChain = [&](uint64_t first) {
    uint64_t n = std::min(fat.ChainLength(first), Volume.MaxFolderClusters());
    fBuffer.assign(n * cs, 0);
    uint64_t next = 0;
    uint64_t got = Volume.ReadClusterChain(fBuffer.data(), n, next, first);
    fBuffer.resize(got * cs);
  };

  if (root && g.Kind != fsFAT32) {
    fBuffer.assign(g.RootDirSectors * g.BytsPerSec, 0);
    if (!Volume.ReadSectors(g.RootDirStart(), g.RootDirSectors, fBuffer.data())) fBuffer.clear();
  } else if (root) {
    readChain(g.RootClus);
  } else if (Volume.IsValidDir(uint64_t(Reference))) {
    readChain(uint64_t(Reference));
  } else if (FatSearchFolderStart) {
    uint64_t found = FatFindLostFolder(Volume, uint64_t(Reference), MaxLostCandidates);
    if (found != 0) {
      fBuffer = FatReadLostFolder(Volume, found, std::min(kLostFolderClusters, Volume.MaxFolderClusters()));
      LogEvent(lcFAT, 0, 0, erDebug, u"Found valid dir at:" + DecimalW(found));
      fFolder = int64_t(found);
    }
  }
  fDeleted = !root && fat.IsFree(uint64_t(fFolder));
  return true;
}

void TFatListing::Assign(const TFatVolume& Volume, std::vector<uint8_t> Raw, int64_t Folder, int64_t Parent,
                         bool Deleted) {
  fVolume = &Volume;
  fBuffer = std::move(Raw);
  fCursor = 0;
  fFolder = Folder;
  fParent = Parent;
  fDeleted = Deleted;
}

TFatEntry TFatListing::DotDot() const {
  TFatEntry e;
  e.Attributes = FILE_ATTRIBUTE_DIRECTORY;
  e.Name = u"..";
  e.Cluster = fFolder;
  e.ParentCluster = fParent;
  return e;
}

bool TFatListing::Next(TFatEntry& Entry) {
  // The long name gathered in front of the next short entry. Its parts come last part first,
  // each with the part's number and the short name's checksum. A live name is a whole
  // sequence ending in part 1 directly before the short entry and carries that entry's
  // checksum; a deleted name's parts have lost their numbers, so they only have to agree on
  // one checksum that the deleted short entry can have. Anything else is dropped, as other FAT
  // readers do: an orphan part must not give an unrelated entry its name.
  std::u16string longName;
  bool gathering = false;
  bool deletedParts = false;
  uint8_t sum = 0;
  int expected = 0;  // the next part number of a live name
  const bool fat32 = fVolume != nullptr && fVolume->Kind() == fsFAT32;
  while (fCursor + 32 <= fBuffer.size()) {
    uint8_t* d = fBuffer.data() + fCursor;
    fCursor += 32;
    uint32_t lo = LoadU16LE(d + 26);
    if (d[0] == 0 && lo == 0) {
      // Past the end marker only deleted entries can follow.
      fDeleted = true;
      continue;
    }
    if (d[11] == 0x0F && d[12] == 0) {
      const uint8_t seq = d[0], partSum = d[13];
      const bool deletedPart = seq == 0xE5;
      if (deletedPart ? !(gathering && deletedParts && partSum == sum) : (seq & 0x40) != 0) {
        // The start of a name.
        longName.clear();
        gathering = true;
        deletedParts = deletedPart;
        sum = partSum;
        expected = deletedPart ? 0 : (seq & 0x1F) - 1;
        if (!deletedPart && ((seq & 0x1F) == 0 || (seq & 0x1F) > 20)) gathering = false;
      } else if (!deletedPart) {
        // A middle part: it has to be the one expected.
        if (!gathering || deletedParts || partSum != sum || seq != expected || expected < 1) {
          gathering = false;
          longName.clear();
          continue;
        }
        --expected;
      }
      if (!gathering) continue;
      // Only the first kMaxPath characters are ever used, so a folder full of parts (damage)
      // cannot make the gathering quadratic.
      longName.insert(0, FatLongNamePiece(d));
      if (longName.size() > size_t(kMaxPath)) longName.resize(kMaxPath);
      continue;
    }
    if (gathering) {
      const bool whole = !deletedParts && expected == 0;
      gathering = d[0] == 0xE5 ? (deletedParts || whole) && DeletedEntryMatches(d, sum)
                               : whole && FatShortNameChecksum(d) == sum;
    }
    if (!gathering) longName.clear();
    Entry = TFatEntry{};
    Entry.Attributes = d[11];
    FatDateTimeToFileTime(uint16_t(LoadU16LE(d + 16)), uint16_t(LoadU16LE(d + 14)), Entry.CreationTime);
    FatDateTimeToFileTime(uint16_t(LoadU16LE(d + 24)), uint16_t(LoadU16LE(d + 22)), Entry.LastWriteTime);
    Entry.LastAccessTime = Entry.LastWriteTime;
    Entry.FileSize = LoadU32LE(d + 28);
    if (d[0] == 0xE5 || fDeleted) Entry.Attributes |= faDeleted;
    // The high word is the cluster's on FAT32 only; FAT12/16 keep other data there.
    uint64_t hi = fat32 ? LoadU16LE(d + 20) : 0;
    Entry.Cluster = int64_t(hi << 16 | lo);
    Entry.ParentCluster = fFolder;
    if (!longName.empty()) {
      Entry.Name = longName.substr(0, kMaxPath);
    } else {
      Entry.Name = FatShortName(d);
    }
    if (Entry.Name.empty()) Entry.Name = u"RECOVERED_FOLDER_" + DecimalW(uint64_t(Entry.Cluster));
    return true;
  }
  return false;
}
