// The reader of a whole CD/DVD drive: for every track its ISO 9660 and UDF readers, and either
// the readers of one chosen track or, for all tracks (track -1, as the device manager attaches
// it), the merged tree of every track's listings.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "core/fs/cdfs/cd_filesystem.h"
#include "core/fs/cdfs/cd_tree.h"

class Tcdfs : public TCDFileSystem {
 public:
  static constexpr int32_t kTrackSlots = 100;
  static constexpr int32_t kIsoFs = 0, kUdfFs = 1;

  // TrackNumber -1: all tracks through the merged tree.
  Tcdfs(TCDDrive* cdRom, int32_t TrackNumber, bool FreeCDDriveBeforeDestroy);
  ~Tcdfs() override;

  TFileSystem FS() override { return fsCDFS; }
  // False without a drive; true when the drive's table of contents has an entry.
  bool InitVolume() override;
  // Track -1: builds the merged tree once. A track: mounts its missing readers.
  void EnableUnerase() override;
  TSectorStatus SectorStatus(int64_t) override { return ssFree; }
  int64_t GetFirstFileSector(const TNTFS_FIND_DATA& FD) override;
  int32_t GetFoldersCount() override;
  int32_t GetBlockSize() override { return kCDSectorSize; }
  int32_t GetPercentCompleate() { return 0; }

  THandle FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData) override;
  THandle FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData,
                      const std::u16string* CurrentPath) override;
  bool FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) override;
  int32_t FindClose(THandle Hdl) override;

  THandle ResetFileEx(const TNTFS_FIND_DATA& F, int32_t Params) override;
  int64_t BlockRead(THandle hFile, void* pBuff, uint32_t BuffSize) override;
  bool CloseFile(THandle& hFile) override;
  int64_t Seek(THandle hFile, int64_t Offset, uint16_t Origin) override;
  bool Eof(THandle hFile) override;
  int64_t GetFileSize(THandle hFile) override;

  // The reader of a track: fsID 0 ISO 9660, 1 UDF, -1 the UDF reader when there is one, else
  // the ISO 9660 one (the choice is kept in Current_fs). nullptr outside tracks 1 to 99.
  TCDFileSystem* TrackId2Fs(int32_t trackID, int32_t fsID);
  // Stores FS as the track's reader of kind fsID, freeing a different one that stood there.
  int32_t AddTrackFIleSystem(int32_t trackID, int32_t fsID, std::unique_ptr<TCDFileSystem> FS);
  void FreeTrack_2_FileSystem_List();
  // The track reader an entry names, when it is one of this reader's; nullptr otherwise.
  TCDFileSystem* FIND_DATA_2_FS(const TNTFS_FIND_DATA& F) const;
  // The track holds an accepted ISO 9660 volume descriptor.
  bool IsValidISO9660();
  // The track holds a UDF anchor (an Anchor Volume Descriptor Pointer at its sector 256).
  virtual bool IsValidUDF();
  virtual std::unique_ptr<TCDFileSystem> NewUdfReader(int32_t TrackNumber);
  // TrackNumber -2: only the file-system choice; -1: all tracks (the tree); else that track.
  void SetNewTrack(int32_t TrackNumber, bool FullInit, int32_t fsID);

  TCDFileTree* Tree() { return cdfs_unerase.get(); }

  bool fUnerase = false;
  int32_t Track_to_FileSystem_used = 0;
  std::unique_ptr<TCDFileTree> cdfs_unerase;
  TCDFileSystem* cd = nullptr;  // not set by any operation
  int32_t Current_fs = -1;

 private:
  struct TTrackReaders {
    std::unique_ptr<TCDFileSystem> Iso, Udf;
  };
  // The reader of the chosen track, nullptr in tree mode.
  TCDFileSystem* CurrentReader();
  // Root_Inode := the chosen track reader's root, when a track reader is chosen.
  void TakeRootOfCurrentReader();
  // The reader a file handle was opened through.
  TCDFileSystem* FileOwner(THandle H) const;
  // Mounts a track's reader of one kind and stores it.
  void MountTrackReader(int32_t fsID, std::unique_ptr<TCDFileSystem> Reader, const char16_t* Name);

  TTrackReaders Track_to_FileSystem[kTrackSlots];
  std::unordered_map<THandle, TCDFileSystem*> fTrackFinds;  // listings of track readers
  std::unordered_map<THandle, TCDFileSystem*> fTrackFiles;  // files of track readers
};
