// FAT folders: directory entries, long names, deleted entries and one open listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/types.h"

class TFatVolume;

// One entry as a listing returns it.
struct TFatEntry {
  uint32_t Attributes = 0;  // Windows bits, faDeleted for a deleted or lost entry
  FILETIME CreationTime;
  FILETIME LastAccessTime;
  FILETIME LastWriteTime;
  int64_t FileSize = 0;
  int64_t Cluster = 0;        // start cluster
  int64_t ParentCluster = 0;  // the listed folder's cluster
  std::u16string Name;
};

// A FAT date and time as a FILETIME, taken as they stand (no time-zone conversion). A value
// that names no real date or time gives a zero FILETIME and false.
bool FatDateTimeToFileTime(uint16_t Date, uint16_t Time, FILETIME& Result);

// The pieces of one long-name part, U+FFFF padding removed.
std::u16string FatLongNamePiece(const uint8_t* Entry);
// The checksum of a short entry's 11 name bytes that its long-name parts carry.
uint8_t FatShortNameChecksum(const uint8_t* Entry);
// The 8.3 name of a short entry, converted from the system's ANSI code page; a deleted
// entry's lost first byte shows as 'x', a leading 0x05 stands for 0xE5.
std::u16string FatShortName(const uint8_t* Entry);

class TFatListing {
 public:
  // Opens the folder whose start cluster is Reference (0: the root) below the folder Parent.
  // A folder whose first cluster no longer holds it is searched for among the free clusters
  // (at most MaxLostCandidates of them). False when there is nothing to list.
  bool Open(const TFatVolume& Volume, int64_t Reference, int64_t Parent, size_t MaxLostCandidates);
  // The ".." record: the folder actually listed and its parent.
  TFatEntry DotDot() const;
  // The next entry; false at the end.
  bool Next(TFatEntry& Entry);

  int64_t FolderCluster() const { return fFolder; }
  bool AllDeleted() const { return fDeleted; }
  // Tests hand a folder's raw entries directly.
  void Assign(const TFatVolume& Volume, std::vector<uint8_t> Raw, int64_t Folder, int64_t Parent, bool Deleted);

 private:
  const TFatVolume* fVolume = nullptr;
  std::vector<uint8_t> fBuffer;
  size_t fCursor = 0;
  int64_t fFolder = 0;
  int64_t fParent = 0;
  bool fDeleted = false;
};
