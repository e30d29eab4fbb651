// The ISO 9660 reader of one CD/DVD track, with Joliet names when the volume's last
// supplementary descriptor is a Joliet one. Entries carry absolute sector numbers of the disc.
// ISO 9660 keeps no deleted entries; the whole-disc reader's merge decides what is deleted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/fs/cdfs/cd_filesystem.h"
#include "core/fs/handle_table.h"

// The 34 fixed bytes of a directory record (the identifier follows at byte 33).
struct TISODirectoryRecord {
  uint8_t LengthOfDirectoryRecord = 0;
  uint8_t ExtendedAttributeRecordLength = 0;
  uint32_t LocationOfExtent = 0;
  uint32_t DataLength = 0;
  uint8_t Year = 0, Month = 0, Day = 0, Hour = 0, Min = 0, Sec = 0;
  int8_t TimeDiffernce = 0;  // quarter hours from UTC
  uint8_t FileFlag = 0;
  uint8_t FileUnitSize = 0, InterleaveGap = 0;
  uint16_t VolSeqnumber = 0;
  uint8_t LenOfFileIdentifier = 0;
};

constexpr uint32_t kIsoRecordFixed = 33;       // bytes before the identifier
constexpr uint32_t kIsoMinRecord = 34;         // the shortest record
constexpr uint32_t kIsoMaxFolder = 0x1400000;  // 20 MiB: folders and path tables above are refused

// Decodes the fixed part of a record from at least 34 bytes.
TISODirectoryRecord DecodeDirectoryRecord(const uint8_t* P);
// One volume descriptor sector is accepted: a known identifier at bytes 1-5 and a root extent
// (byte 158) that is not 0.
bool IsAcceptedVolumeDescriptor(const uint8_t* Sector);
// The descriptor's escape sequences name a Joliet level.
bool IsJolietDescriptor(const uint8_t* Sector);

struct TCdRootDir {
  int32_t Track = 0;  // the reader's track index
  bool IsJoliet = false;
  TISODirectoryRecord dir;
  std::vector<uint8_t> VolumeDescriptor;  // the whole 2048-byte sector
};

class TISO9660 : public TCDFileSystem {
 public:
  TISO9660(TCDDrive* cdRom, int32_t TrackNumber);
  ~TISO9660() override;

  TFileSystem FS() override { return fISO9660; }
  bool InitVolume() override { return true; }
  // Reads the volume descriptors (sectors 16 to 32 of the track, to the terminator).
  void EnableUnerase() override;
  TSectorStatus SectorStatus(int64_t) override { return ssUnknow; }
  // The file's extent start, so a book listed on the disc is not carved a second time.
  int64_t GetFirstFileSector(const TNTFS_FIND_DATA& FD) override;
  int32_t GetFoldersCount() override;
  int32_t GetBlockSize() override { return kCDSectorSize; }

  THandle FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData) override;
  THandle FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData,
                      const std::u16string* CurrentPath) override;
  bool FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) override;
  int32_t FindClose(THandle Hdl) override;

  THandle ResetFileEx(const TNTFS_FIND_DATA& F, int32_t Params) override;
  int64_t BlockRead(THandle hFile, void* pBuff, uint32_t BuffSize) override;
  bool CloseFile(THandle& hFile) override;
  // The position moves to the start of the target's sector.
  int64_t Seek(THandle hFile, int64_t Offset, uint16_t Origin) override;
  bool Eof(THandle hFile) override;
  int64_t GetFileSize(THandle hFile) override;

  // The folder sector a path names (Dir gets the folder's size), or -1.
  int64_t PathToInode(std::u16string_view FileName, TNTFS_FIND_DATA& Dir);
  // The entry FileName of the folder at ParentCluster (Dir gets it), or -1.
  int64_t LookUpSector(int64_t ParentCluster, std::u16string_view FileName, TNTFS_FIND_DATA& Dir);
  bool ReadpathTable();
  // One text block per descriptor of the track; offered for reports.
  std::u16string ReportDescriptorTable();
  // Percent of the listing read.
  int32_t GetPercentCompleate(THandle hSearch);

  bool UseJoliet() const { return fUseJoliet; }
  const std::vector<TCdRootDir>& RootDirs() const { return fRootDirs; }
  size_t OpenListings() const { return fFinds.Count(); }
  size_t OpenFileCount() const { return fFiles.Count(); }

 private:
  struct TFind {
    TFindHandleRecord Head;
    std::vector<uint8_t> Data;
    uint32_t Cursor = 0;
    uint32_t Size = 0;
    int64_t Sector = 0;
  };
  struct TFile {
    int64_t FirstSector = 0;
    int64_t FileSize = 0;
    int64_t Position = 0;  // a multiple of 2048 unless at the end
  };
  // Fills FindData from the record at P (Length bytes, checked by the caller).
  void RecordToFindData(const uint8_t* P, int64_t FolderSector, TNTFS_FIND_DATA& FindData);
  std::u16string RecordName(const uint8_t* P);
  uint32_t CodePage() const;

  bool fUseJoliet = false;
  std::vector<TCdRootDir> fRootDirs;
  std::vector<uint8_t> PathTable;
  uint32_t PathTableSize = 0;
  bool fPathTableRead = false;
  TOpenFinds<TFind> fFinds;
  TOpenFiles<TFile> fFiles;
};
