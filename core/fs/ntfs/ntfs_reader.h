// The NTFS reader: mounting a volume (with its fall-backs when the boot sector or the start of
// $MFT is damaged), MFT records with their fix-ups, attribute tables, run lists, and file handles
// over resident, non-resident, sparse and compressed data. Nothing is ever written.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/fs/filesystem.h"
#include "core/fs/handle_table.h"
#include "core/fs/ntfs/ntfs_attributes.h"
#include "core/fs/ntfs/ntfs_boot.h"
#include "core/fs/ntfs/ntfs_file.h"
#include "core/fs/ntfs/ntfs_runs.h"
#include "core/fs/ntfs/ntfs_tree.h"

class TDirListEx;

// The resident $STANDARD_INFORMATION value.
struct STANDARD_INFORMATION {
  FILETIME C_Time, A_Time, M_Time, R_Time;
  uint32_t DOS_ATTR = 0;
  uint32_t Max_Numb_Ver = 0, Version_Numb = 0, Class_Id = 0, W2K_Owner_Id = 0, W2K_Security_Id = 0;
  uint64_t W2K_Quota_Charged = 0, W2K_USN = 0;
};

// Maps a record number to its sector when assigned (asked before the $MFT run list).
using TExternalInodeToSector = std::function<int64_t(int64_t Inode)>;

class TNTFS : public FileSystem {
 public:
  // UseUnerase: the tree comes from a scan of every record, deleted files included.
  TNTFS(TStorage* DiskStorage, bool UseUnerase);
  ~TNTFS() override;

  TFileSystem FS() override { return FFS; }
  // Mounts the volume; logs error 11 when no $MFT was found and still answers true.
  bool InitVolume() override;

  // Params is an attribute type (0x80 the data); a negative one means $DATA.
  THandle ResetFileEx(const TNTFS_FIND_DATA& F, int32_t Params) override;
  // One attribute of F's record: by type and name (InternalIndex -1) or by its index in the
  // record's attribute table. A failed open answers 0.
  THandle ResetFileADS(const TNTFS_FIND_DATA& F, int32_t ADSType, const std::u16string& ADSName,
                       int32_t InternalIndex) override;
  int64_t BlockRead(THandle hFile, void* pBuff, uint32_t BuffSize) override;
  bool CloseFile(THandle& hFile) override;
  // The position moves in whole clusters; -1 (position kept) for a bad handle, an origin above 2
  // or a target below 0.
  int64_t Seek(THandle hFile, int64_t Offset, uint16_t Origin) override;
  bool Eof(THandle hFile) override;
  int64_t GetFileSize(THandle hFile) override;
  // 65536, or the cluster size when that is larger.
  int32_t GetBlockSize() override;

  // --- folders, streams and free space ---
  // Loads $Bitmap, makes the tree and the link table; the scanning reader fills the tree from
  // every record of $MFT.
  void EnableUnerase() override;
  TSectorStatus SectorStatus(int64_t Sector) override;
  int64_t GetFirstFileSector(const TNTFS_FIND_DATA& FD) override;
  THandle FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData) override;
  THandle FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData,
                      const std::u16string* CurrentPath) override;
  bool FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) override;
  int32_t FindClose(THandle Hdl) override;
  // Every attribute of F's record in table order; $DATA and $LOGGED_UTILITY_STREAM once per name.
  bool Get_ADS_List(const TNTFS_FIND_DATA& F, TUSER_ADS_List& ADS) override;
  bool ADS_Is_Supported() override { return true; }
  bool GetFreeSpace(int64_t& FreeSpace) override;
  // Writes the bytes of every free cluster, in cluster order, to a new file.
  bool SaveFreeSpaceToFile(const std::string& FileName) override;
  // The unnamed $DATA's sectors as "%d," per 512 bytes, or the record's sector when resident.
  std::string GetFileSectors(const TNTFS_FIND_DATA& FD) override;
  int32_t BuildListOfEncryptedFiles(TDirListEx& List) override;
  void* GetUserData(const TNTFS_FIND_DATA& FD) override;
  void SetUserData(const TNTFS_FIND_DATA& FD, void* CustomData) override;
  TFileSystem_Tree* GetFileTree() override { return fFilesTree.get(); }
  bool GetFindData(void* Node, TNTFS_FIND_DATA& FindData) override;
  int32_t TotalEncryptedFiles() override;

  // Whether cluster C is clear in $Bitmap (every cluster without a bitmap byte counts as free).
  bool ClusterIsFree(int64_t C) const;
  void LoadBitmap();
  void FreeBitmap();
  // The live entries of folder record Inode's $I30 index; whether any was found.
  bool NTFSReadFolderToDirListEx(int64_t Inode, TDirListEx& List);
  // The target of the record's $REPARSE_POINT; empty when it has none.
  std::u16string GetSymbolicLink(const TNTFS_FIND_DATA& F);
  // One record parse: the chosen name, its fixed part with size and times, the parents.
  bool GetFileNameBuf(const TNtfs_File_Streams& Table, std::u16string& Name, TParsedFileRecord& P);
  // An encrypted file's unnamed data as the raw backup stream of encrypted files; 0 when the
  // file has no $EFS stream or no stream list.
  THandle ResetFileEx_EncryptedFile(const TNTFS_FIND_DATA& F);
  TNtfsFileTree* FilesTree() { return fFilesTree.get(); }

  // --- records ---
  // Reads record Inode whole and applies its fix-ups; Size must hold RecordSize() bytes. False
  // when the record cannot be located or read (a fix-up mismatch does not fail it).
  bool GetRecordWithFixUp(int64_t Inode, uint8_t* Buffer, uint32_t Size);
  // The volume sector that holds the record's first byte; -1 when no run covers it.
  int64_t Inode2Sector(int64_t Inode);
  // The sectors of the record's first byte and of its byte 512 (-1 where no run covers them).
  bool InodeSectorsEx(int64_t Inode, int64_t& FirstSector, int64_t& SecondSector);
  // Bytes of one MFT record on this volume.
  uint32_t RecordSize() const { return fRecordSize; }
  // A scanner reading $MFT in large pieces may hand the reader its current piece (fixed-up
  // records from FirstRecord on), so extension records inside it are not read again. The bytes
  // must stay valid until the window is cleared (Bytes 0).
  void SetMftRecordWindow(int64_t FirstRecord, const uint8_t* Records, uint64_t Bytes);

  // --- attributes ---
  // Describes every extent of the attribute of Type and Name (kAnyStreamName: any name) in
  // table order; answers whether any extent could be described.
  bool Attr_Reset(const TNtfs_File_Streams& Table, uint32_t Type, TLCNarray& Lcn, std::u16string_view Name);
  bool Attr_Reset_One(const TNtfs_File_Streams& Table, int32_t Index, TLCNarray& Lcn);
  // Describes the attribute whose header lies at Offset of Record; RunsValid false when its run
  // list ended at a run outside the volume.
  bool DescribeAttribute(const uint8_t* Record, uint32_t Size, uint32_t Offset, TLCNarray& Lcn, bool& RunsValid);
  // A new handle over Lcn (never fails).
  THandle ResetFileExEx(const TLCNarray& Lcn);
  THandle ResetFileInode(int32_t Params, int64_t Inode);
  int64_t GetLCNCorrectSize(const TLCNarray& Lcn, int64_t ClusterSize) const;
  // The 72-byte resident value; zeros and false when absent or not inside the record.
  bool GetStandartInfoStreams(const TNtfs_File_Streams& Table, STANDARD_INFORMATION& Info) const;
  // The open handle's record, nullptr for a handle this reader does not have open.
  TNTFSfile* FileOf(THandle H) const;

  // --- volume ---
  // Reads Size bytes at volume byte Offset (the recovery offset added).
  bool ReadVolumeBytes(int64_t Offset, void* Buffer, uint64_t Size);
  const NTFS_BOOT_RECORD& BootRecord() const { return fBOOT_RECORD; }
  bool Mounted() const { return RunListCoveredBytes(RecoveredMFT.LCN) > 0; }
  TRunGeometry RunGeometry() const;
  bool UseUnerase() const { return fUSE_NTFS_UNERASE; }
  // The mount path taken, for diagnostics and tests: "mft_main", "mft_mirror", "middle", "".
  const std::string& MountSource() const { return fMountSource; }

  TFileSystem FFS = fsNTFS;
  NTFS_BOOT_RECORD fBOOT_RECORD;
  int64_t FCurrent_Directory = 5;
  TLCNarray Mft_file, MftMirror_file;
  bool FAllowDosName = false;
  std::vector<uint8_t> FBITMAP;  // $Bitmap, loaded by the folder layer
  int64_t FBITMAP_Size = 0;
  bool FUnerase = false;
  TExternalInodeToSector fExternalInodeToSector;
  int64_t fFreeSpace = -1;
  uint32_t NTFS_Sectors_Per_Cluster = 8;
  uint32_t NTFS_Sector_Size = 512;
  int64_t NTFS_MFT_First_Sector = 0;
  bool fUSE_NTFS_UNERASE;
  TLCNarray RecoveredMFT;  // the $MFT run list every record lookup goes through
  int64_t fNTFSRecoveryDataStart = 0;
  std::unique_ptr<TNtfsFileTree> fFilesTree;

 protected:
  // --- mount ---
  bool BuildMFT();
  // Takes bytes per sector and sectors per cluster from Boot where valid; false when either was
  // refused.
  bool SetBootGeometry(const NTFS_BOOT_RECORD& Boot);
  // The $MFT run list from record 0 found at Sector; empty when that record cannot be parsed.
  TLCNarray LoadMftRunList(int64_t Sector);
  void SearchMFTInTheMiddle();

  // --- data ---
  int64_t ReadResidentData(TNTFSfile& F, uint8_t* Buffer, uint32_t Size);
  int64_t ReadNonResidentData(TNTFSfile& F, uint8_t* Buffer, uint32_t Size);
  // Size bytes of a non-compressed attribute at Position: real runs read, holes zero.
  bool ReadPlainRange(TNTFSfile& F, int64_t Position, uint8_t* Buffer, uint64_t Size);
  // The compression unit at UnitStart decoded into F.UnitData.
  bool ReadCompressionUnit(TNTFSfile& F, int64_t UnitStart);
  // Reads a listed folder into the tree once (the on-demand reader only).
  void LoadFolder(PTreeNode Node);

 private:
  bool Attr_Reset_Internal(const uint8_t* Record, uint32_t Size, uint32_t Offset, TLCNarray& Lcn, bool& RunsValid);
  // Reads the record at a volume sector without the run list (mount time).
  bool ReadRecordAtSector(int64_t Sector, uint8_t* Buffer, uint32_t Size);
  bool RecordFromWindow(int64_t Inode, uint8_t* Buffer, uint32_t Size);
  uint64_t StorageBytes() const;
  void ClearRecordCache() { fRecordCache.clear(); }

  uint32_t fRecordSize = 1024;
  std::string fMountSource;
  TOpenFiles<TNTFSfile> fFiles;
  // Handles served by a stream over other handles of this reader: closed first when it goes.
  std::vector<THandle> fStreamHandles;
  // A few recently read records (raw, before the fix-up), most recent first.
  std::list<std::pair<int64_t, std::vector<uint8_t>>> fRecordCache;
  int64_t fWindowFirst = -1;
  const uint8_t* fWindow = nullptr;
  uint64_t fWindowBytes = 0;
};

// Live entries only; folders are read from their indexes when first listed.
class TNTFS_Reader : public TNTFS {
 public:
  explicit TNTFS_Reader(TStorage* DiskStorage) : TNTFS(DiskStorage, false) {}
};

// The reader the device manager attaches: its tree comes from a scan of the whole $MFT.
class TNTFS_Grivlet : public TNTFS {
 public:
  explicit TNTFS_Grivlet(TStorage* DiskStorage) : TNTFS(DiskStorage, true) {}
};
