// The signature-search companion of a volume's reader: a reader of its own whose only folder,
// "Recovered files", holds what a scan of every raw sector of the volume carved out by
// signature. The scan runs the first time that folder is listed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/engine/power_search.h"
#include "core/engine/sector_map.h"
#include "core/engine/vfs_tree.h"
#include "core/fs/filesystem.h"
#include "core/fs/handle_table.h"

// When on, a scan reads nothing and "Recovered files" stays empty.
extern bool Quick_Scan;
// When on, only sectors the accompanied reader does not report as used are scanned, and no map
// of existing files is built. Cleared whenever a companion is made.
extern bool ScanFreeSpaceOnly;
// Every carved file passes this hook before it is kept; false drops it. StoreCustomData may
// receive data that is kept with the found file.
using TFileFoundHook =
    std::function<bool(TNTFS_FIND_DATA& F, const std::u16string& Text, std::shared_ptr<void>& StoreCustomData)>;
extern TFileFoundHook OnFileFound;

class TVFS : public FileSystem {
 public:
  // StorageFS: the reader accompanied (not owned); its storage and progress callback are used.
  explicit TVFS(FileSystem* StorageFS);
  ~TVFS() override;

  TFileSystem FS() override { return fsVFS; }
  // The scan; true when it got past its preparation.
  bool InitVolume() override;
  void EnableUnerase() override {}
  int64_t GetFirstFileSector(const TNTFS_FIND_DATA& FD) override;
  THandle FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData) override;
  // The first listing starts the scan.
  THandle FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData,
                      const std::u16string* CurrentPath) override;
  bool FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) override;
  int32_t FindClose(THandle Hdl) override;
  // A found file is read as consecutive sectors from its first sector.
  THandle ResetFileEx(const TNTFS_FIND_DATA& F, int32_t Params) override;
  int64_t BlockRead(THandle hFile, void* pBuff, uint32_t BuffSize) override;
  bool CloseFile(THandle& hFile) override;
  // The position moves to the start of the target's sector.
  int64_t Seek(THandle hFile, int64_t Offset, uint16_t Origin) override;
  bool Eof(THandle hFile) override;
  int64_t GetFileSize(THandle hFile) override;
  int32_t GetBlockSize() override;
  void* GetUserData(const TNTFS_FIND_DATA& FD) override;
  void SetUserData(const TNTFS_FIND_DATA& FD, void* CustomData) override;
  TFileSystem_Tree* GetFileTree() override { return fFiles.get(); }

  void SetPowerSearchParams(const TPowerSearchParams& WithParams) { ScanFreeSpaceOnly = WithParams.ScanFreeSpaceOnly; }
  // Clears Recovered_Folder and fills FindData with the "Recovered files" entry.
  bool InsertRecoveredFilesFolder(TNTFS_FIND_DATA& FindData);
  // Offers one sector to the registered types; Buff nil reads it from the storage.
  bool ProcessSector(int64_t iSector, const uint8_t* Buff, int32_t BSize);
  // 2 when a known or found file occupies the sector, else 0.
  int32_t FileAviable(int64_t FirstSector) const { return sectors_bitmap.IsSet(FirstSector) ? 2 : 0; }
  const TSectorMap& SectorMap() const { return sectors_bitmap; }
  TVFS_Tree& Files() { return *fFiles; }

  // Set when the volume's root is listed: that listing then also returns "Recovered files".
  bool Recovered_Folder = false;

 private:
  // An open found file: consecutive sectors from its first.
  struct TFileHandle {
    int64_t FirstSector = 0;
    int64_t CurrentSector = 0;
    int64_t Position = 0;  // a whole number of sectors but at the end
    int64_t Size = 0;
    int32_t Mode = 0;
  };
  bool ScanVolume();
  void InitPowerSearch();
  void InitSynchronize();
  void SyncWalkFolder(std::u16string Path, const TNTFS_FIND_DATA& Inode);
  void SyncAddEntry(const std::u16string& Path, TNTFS_FIND_DATA FD);
  void FinishPowerSearch();
  void FreeSynchronize();
  // Releases what a scan holds (the cache, the buffers, the map, the detector's stream).
  void ReleaseScan();
  bool SectorAviableForScan(int64_t iSector);
  bool Progress(int32_t Percent, const std::u16string& Text);

  std::vector<uint8_t> pSectorBuff;
  FileSystem* fMainFS;
  bool fsynchronize = true;
  TSectorMap sectors_bitmap;
  // References of the folders the walk of existing files has entered.
  std::unordered_set<int64_t> fWalkedFolders;
  TExInfo Global_FileInfo;
  std::unique_ptr<TPowerSearchManager> psm;
  std::unique_ptr<TVFS_Tree> fFiles;
  TOpenFiles<TFileHandle> fOpenFiles;
};
