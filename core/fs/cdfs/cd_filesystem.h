// The common base of the CD/DVD readers: the drive read, the track a reader serves and 2048-byte
// block reads through the drive.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/fs/cdfs/cd_drive.h"
#include "core/fs/filesystem.h"

class TCDFileSystem : public FileSystem {
 public:
  // Binds the reader to the drive and, when the drive's table of contents holds an entry with
  // that track number (the first one), to that entry. TrackNumber -1: all tracks.
  TCDFileSystem(TCDDrive* cdRom, int32_t TrackNumber);

  // Count sectors at the absolute Sector through the drive. False without a drive, for a count
  // below 1 and for a sector number that is negative or does not fit in 32 bits (the drive
  // addresses 32-bit blocks; a wider number would read some other sector).
  bool ReadBLock(int64_t Sector, void* Buffer, int32_t Count);
  // CountByte bytes from OffsetSector on, in whole sectors. After a failed read the bytes handed
  // on are zeros (and the failure is logged), never what a work buffer happened to hold.
  bool Read(int64_t OffsetSector, void* Buffer, uint32_t CountByte);
  // A line in the CD readers' log category.
  void ReportError(int32_t UnitErrorCode, int32_t SysErrorCode, TErrorType ErrorType, std::u16string_view Params);

  // Folders on the track (the path table's records); supplied by the track readers.
  virtual int32_t GetFoldersCount() { return -1; }
  // The track reader found a file system to list: it has a root.
  virtual bool Mounted() const { return !FindDataName(Root_Inode).empty(); }

  // Sectors of the track from its start to the next table-of-contents entry (the lead-out after
  // the last track); the track information's size when the table gives none; 0 unknown.
  int64_t TrackSectors() const;

  TCDDrive* OwnerCD = nullptr;  // not owned
  int32_t TrackId = -1;
  int32_t CurrentTrackItemIndex = -1;
  TScsiTrackDescriptor Track;
  bool fFreeCDDriveBeforeDestroy = false;

 protected:
  // Points the reader at the table-of-contents entry of TrackNumber; false when there is none.
  bool SelectTrack(int32_t TrackNumber);
};
