// The UDF reader of one CD/DVD track (packet-written, DVD and BD discs): the anchor, partition
// and file set, block numbers through a virtual allocation table or a metadata partition,
// folders from their File Identifier Descriptors (deleted ones included), files through their
// allocation descriptors, and a virtual root folder "Deleted Files" that the lost-entry scan
// fills with File Entries no folder leads to any more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/stream.h"
#include "core/fs/cdfs/cd_filesystem.h"
#include "core/fs/dir_list.h"
#include "core/fs/handle_table.h"

// ---- On-disc support.
constexpr uint16_t kUdfTagPartition = 5, kUdfTagAnchor = 2, kUdfTagFileSet = 256, kUdfTagFid = 257,
                   kUdfTagFileEntry = 261, kUdfTagAed = 258, kUdfTagExtFileEntry = 266;
constexpr uint32_t kUdfFileEntryFixed = 176, kUdfExtFileEntryFixed = 216;
constexpr int64_t kUdfDeletedFolderRef = -4;

// The sum modulo 256 of tag bytes 0 to 15 except byte 4 equals byte 4.
bool UdfTagChecksumValid(const uint8_t* Tag);
// CRC-CCITT (polynomial 0x1021, initial value Crc).
uint16_t CrcCcittUpdate(uint16_t Crc, const uint8_t* Data, size_t Size);
// The tag's CRC over min(Size - 16, CRC length) bytes from byte 16 matches; false for a null
// buffer, a size below 16 and a tag whose CRC and CRC length are both 0.
bool UdfTagCrcValid(const uint8_t* Buffer, size_t Size);
// OSTA compressed Unicode: id 8 one byte a unit, id 16 big-endian pairs; -1 for any other id.
// Units go to Out (up to the first zero unit); the answer is their count.
int32_t DecodeOstaCs0(size_t Length, const uint8_t* Data, std::u16string& Out);
// An ECMA-167 timestamp (12 bytes) as a FILETIME; byte 11 is microseconds, the zone is ignored.
FILETIME UdfTimeToFileTime(const uint8_t* Timestamp);
// The fields of a File Entry (tag 261) or an Extended File Entry (266) the reader uses, read
// from their own places in either layout.
struct TUdfFileEntry {
  uint16_t Tag = 0;
  uint8_t FileType = 0;
  uint16_t AllocationType = 0;  // ICB flags & 7: 0 short, 1 long, 2 extended, 3 embedded
  uint64_t InformationLength = 0;
  uint32_t Fixed = 0;  // 176 or 216
  uint32_t L_EA = 0, L_AD = 0;
  const uint8_t* AccessTime = nullptr;
  const uint8_t* ModificationTime = nullptr;
  const uint8_t* AttributeTime = nullptr;
  // Fixed + L_EA + L_AD fits in the 2048-byte sector (the sum taken in 64 bits).
  bool Fits() const { return uint64_t(Fixed) + L_EA + L_AD <= 2048; }
};
// False unless the 2048-byte Sector holds a File Entry or an Extended File Entry (identifier
// only; the caller checks the checksum where it needs to).
bool UdfParseFileEntry(const uint8_t* Sector, TUdfFileEntry& Fe);

struct Short_ad {
  uint32_t ExtentLength = 0;  // top two bits: the extent type
  uint32_t ExtentPosition = 0;
};

// The content test the lost-entry scan names its files by (the signature search's); until the
// engine installs it, lost files get no extension.
using TUdfContentTest = std::function<std::string(TStream&)>;
void SetUdfContentTest(TUdfContentTest Test);
// The installed test's extension for the data at Stream's position; empty without one.
std::string UdfContentTest(TStream& Stream);

class TUDF;

class TUDF_Unerase : public FileSystem {
 public:
  explicit TUDF_Unerase(TUDF* MainFS);
  ~TUDF_Unerase() override;

  TFileSystem FS() override { return fsVFS; }
  // Runs the scan.
  bool InitVolume() override;
  void EnableUnerase() override {}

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

  bool ScanLostFileEntries();
  bool LoadScanSettings();
  // 2 when the sector is used by the live tree (only during the scan), else 0.
  int32_t FileAviable(int64_t FirstSector) const;

  const TDirListEx* Files() const { return fFiles.get(); }
  bool OwnsFind(THandle H) const { return fFinds.Find(H) != nullptr; }

  bool fSynhronizeSourceFile = true;
  bool fsynchronize = true;
  int64_t default_file_size = 32768;

 private:
  struct TFind {
    TFindHandleRecord Head;
    int32_t Index = 0;
    int64_t Folder = 0;
  };
  void InitSynchronize();
  void FreeSynchronize();
  void WalkLiveTree(const std::u16string& Dir, const TNTFS_FIND_DATA& DirEx, int Depth,
                    std::vector<int64_t>& OnPath);
  void MarkLiveEntry(const std::u16string& Dir, const TNTFS_FIND_DATA& Entry, int Depth, std::vector<int64_t>& OnPath);
  void MarkFileExtents(const TNTFS_FIND_DATA& Entry);
  void MarkSector(int64_t Sector);
  bool Progress(int32_t Percent, const std::u16string& Text);

  TUDF* fMainFS;  // not owned
  std::unique_ptr<TDirListEx> fFiles;
  std::vector<uint8_t> sectors_bitmap, Deleted_bitmap;
  TOpenFinds<TFind> fFinds;
  bool fCancelled = false;
};

class TUDF : public TCDFileSystem {
 public:
  TUDF(TCDDrive* cdRom, int32_t TrackNumber);
  ~TUDF() override;

  TFileSystem FS() override { return fUDF; }
  bool InitVolume() override;
  // The mount.
  void EnableUnerase() override;
  TSectorStatus SectorStatus(int64_t) override { return ssUnknow; }
  int64_t GetFirstFileSector(const TNTFS_FIND_DATA&) override { return 0; }
  int32_t GetFoldersCount() override { return 5; }
  int32_t GetBlockSize() override { return kCDSectorSize; }
  bool Mounted() const override { return ValidDrive; }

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

  // The folder's File Entry block a path names (Dir gets the folder's size), or -1.
  int64_t PathToInode(std::u16string_view FileName, TNTFS_FIND_DATA& Dir);
  int64_t LookUpBlock(const TNTFS_FIND_DATA& Parent, std::u16string_view FileName, TNTFS_FIND_DATA& Dir);
  // n through the VAT (UseVat) and then the metadata partition map.
  int64_t TranslateBlock(bool UseVat, int64_t n) const;
  // The first of Count sectors from Start whose tag has Identifier and a valid checksum; -1.
  int64_t FindDescriptor(int64_t Count, uint16_t Identifier, int64_t Start);
  // The absolute sector of an entry's File Entry (orphans carry it as they were found).
  int64_t EntrySector(const TNTFS_FIND_DATA& F) const;
  // The absolute sectors a file's data occupies (for the lost-entry scan); false when the
  // entry does not open.
  bool FileSectors(const TNTFS_FIND_DATA& F, std::vector<std::pair<int64_t, int64_t>>& Runs);

  TUDF_Unerase* Unerase() { return UDF_Unerase.get(); }
  size_t OpenListings() const { return fFinds.Count(); }
  size_t OpenFileCount() const { return fFiles.Count(); }
  // The disc's sectors as the drive reports them.
  int64_t DiscSectors();

  int64_t fRootDir = 0;
  int64_t PartitionLBA = 0;
  int64_t ParentID = 0;
  std::unique_ptr<TUDF_Unerase> UDF_Unerase;
  bool ValidDrive = false;
  std::vector<uint32_t> VAT;
  std::vector<Short_ad> MetadataPartition;
  int64_t SparingTableOffset = 0;
  int64_t StreamDir = -1;  // block of the file set's system stream directory, -1 none
  bool bExtUdfCheck = false;

  // An orphan's File Entry is addressed by its absolute sector (its Node_Index): this bit in its
  // MFT_Reference says so, and survives the whole-disc tree, which keeps both numbers.
  static constexpr int64_t kAbsoluteEntry = int64_t(1) << 40;

 private:
  struct TFind {
    TFindHandleRecord Head;
    std::vector<uint8_t> Data;
    uint32_t Cursor = 0;
    uint64_t Size = 0;
    int64_t Folder = 0;
    bool DeletedShown = false;
    bool ListDeleted = false;
    bool DotDotShown = false;
  };
  struct TExtent {
    uint32_t Length = 0;    // bytes (type bits masked off)
    uint32_t Position = 0;  // block
    bool Recorded = true;   // false: reads as zeros
    bool Mapped = true;     // the metadata map applies
  };
  struct TFile {
    int64_t ParentFE = 0;
    int64_t FileSize = 0;
    int64_t FilePointer = 0;
    std::vector<TExtent> Base;
    std::vector<uint8_t> FileSource;
    bool Embedded = false;
  };
  void ReadVat();
  void ReadMetadataPartition();
  void ReadSparingTable();
  // The File Entry at the absolute Sector in the extended layout; false when unreadable.
  bool ReadFileEntry(int64_t Sector, std::vector<uint8_t>& Fe, TUdfFileEntry& Parsed);
  // Bytes of one sector (at most 2048).
  bool ReadBLockBytes(int64_t Sector, uint8_t* Out, size_t Bytes);
  // The file whose File Entry stands at the absolute Sector; nullptr when it does not open.
  std::unique_ptr<TFile> OpenEntry(int64_t Sector);
  // The allocation descriptors of Fe (AED chains followed) as extents; false on a loop or a
  // damaged chain.
  bool CollectExtents(const uint8_t* Sector, const TUdfFileEntry& Fe, TFile& F);
  int64_t ReadOpenFile(TFile& F, void* Buffer, uint32_t Count);
  bool FindNextOnce(TFind& f, TNTFS_FIND_DATA& FindData, bool& Skip);
  void EnsureUnerase();
  void Log(const std::u16string& Text, TErrorType Type = erNotify);

  TOpenFinds<TFind> fFinds;
  TOpenFiles<TFile> fFiles;
  int32_t fUneraseDepth = 0;
};
