// The reader interface every file-system reader implements: volume set-up, sector status, path
// lookup, folder enumeration, file handles and tree access. A reader is attached to one storage,
// reads it and never writes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/format.h"
#include "core/base/types.h"

class TStorage;
class TFileSystem_Tree;
class TLinksTree;
class TDirListEx;
struct TTreeNode;
using PTreeNode = TTreeNode*;

// Find and file handles are pointer-sized opaque values. 0, -1 and 18 mean "no handle" and are
// never dereferenced.
using THandle = intptr_t;
constexpr THandle kNoHandle = -1;
constexpr bool IsNoHandle(THandle H) { return H == 0 || H == -1 || H == 18; }

// A find handle is the address of a record whose first field is the reader that opened it, so
// a caller holding only the handle can send FindNext and FindClose to the right reader.
// Readers put this record first in their own handle records.
struct TFindHandleRecord {
  class FileSystem* Owner = nullptr;
};
// The reader that opened a find handle; nullptr for the no-handle values.
FileSystem* FindHandleOwner(THandle H);

// Seek origins of the file operations.
constexpr uint16_t kSeekFromBeginning = 0;  // the new position is Offset
constexpr uint16_t kSeekFromCurrent = 1;    // the current position + Offset
constexpr uint16_t kSeekFromEnd = 2;        // the file's size + Offset (Offset is usually <= 0)

// The position a seek asks for, or -1 for an origin above 2, a result below 0 or one that does
// not fit in 64 bits. Every reader's Seek starts from this.
int64_t SeekTarget(int64_t Position, int64_t Size, int64_t Offset, uint16_t Origin);

class FileSystem {
 public:
  // Binds the reader to DiskStorage (not owned): sector size, progress callback and file-name
  // code page are taken from it.
  explicit FileSystem(TStorage* DiskStorage);
  // Releases the storage (without freeing it) and frees the signature-search companion.
  virtual ~FileSystem();
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // Operations a reader does not supply log "not supported" and answer their failure value.
  virtual TFileSystem FS();
  virtual bool InitVolume();
  // Installs the progress callback (also on the storage); FatCopy is ignored. True.
  virtual bool SetVolumeParams(int32_t FatCopy, TExternalProgress PProc);
  virtual void EnableUnerase();
  virtual TSectorStatus SectorStatus(int64_t Sector);  // failure: ssUnknow
  virtual int64_t GetFirstFileSector(const TNTFS_FIND_DATA& FD);  // failure: -1

  // Resolves a volume path ("\" between components) from F_Start, or from Root_Inode when
  // F_Start is null, through the reader's own enumeration. With SearchFile false every
  // component, the last one included, must be a folder. An empty name gives false and leaves
  // FD as it was.
  virtual bool FileNameToInode(std::u16string_view FileName, TNTFS_FIND_DATA& FD, const TNTFS_FIND_DATA* F_Start,
                               bool SearchFile);
  // One component: the first entry of the folder ParentFD whose name matches case-insensitively
  // and which is a folder (or anything when IncludeFile). ParentFD and FileData may be the same
  // record.
  virtual bool LookUpFileName(const TNTFS_FIND_DATA& ParentFD, std::u16string_view FileName, TNTFS_FIND_DATA& FileData,
                              bool IncludeFile);
  // A path through the link table and the tree.
  virtual bool FileNameToFindDataInternal(std::u16string_view FileName, TNTFS_FIND_DATA& FD);

  // ---- The reader contract. Every reader answers these exactly so, because the device
  // manager sends each call to whichever reader holds the handle and reads the answers alike.
  // The no-handle values 0, -1 and 18 (IsNoHandle) are refused by every operation below and
  // never dereferenced; so is any handle the reader did not give out or has closed. A reader
  // keeps its open files and listings in tables that own them (handle_table.h) and frees what
  // nobody closed when it goes.

  // Folder enumeration. FindFirst lists the folder at Path; FindFirstEx the folder given by
  // Inode (CurrentPath is the folder's path when the caller knows it). Either fills FindData
  // with the listing's first entry, which is always "..", and answers the find handle: the
  // address of a record whose first member is a TFindHandleRecord naming this reader.
  // Failure: kNoHandle (-1).
  virtual THandle FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData);
  virtual THandle FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData,
                              const std::u16string* CurrentPath);
  // The listing's next entry; false at its end and for a handle that is not one of this
  // reader's open listings.
  virtual bool FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData);
  // Ends a listing and frees its record. Every listing is closed by its caller, once; a handle
  // that is not an open listing of this reader is refused (nothing is freed).
  virtual int32_t FindClose(THandle Hdl);

  // Opens a file (ResetFileEx) or one of its alternate streams (ResetFileADS) at position 0.
  // Params is the reader's own read mode. A failed open answers 0 (callers take 0 and -1 alike
  // as "no handle").
  virtual THandle ResetFileEx(const TNTFS_FIND_DATA& F, int32_t Params);
  virtual THandle ResetFileADS(const TNTFS_FIND_DATA& F, int32_t ADSType, const std::u16string& ADSName,
                               int32_t InternalIndex);
  // Reads from the position and moves it on; answers the number of bytes read, never negative.
  // A reader may deliver whole blocks only (GetBlockSize), so callers ask in whole blocks; it
  // never delivers bytes past the file's size. A bad handle, a read of 0 bytes, a read that
  // delivers nothing and a read at or past the end answer 0.
  virtual int64_t BlockRead(THandle hFile, void* pBuff, uint32_t BuffSize);
  // Frees the file, sets hFile to 0 and answers true for a handle this reader has open; false
  // (hFile untouched) for 0, -1, 18 and any handle it does not hold: a stale or double close.
  virtual bool CloseFile(THandle& hFile);
  // Moves the position (origins above: 0 from the start, 1 from the position, 2 from the
  // size) and answers the new position. A reader that reads in blocks may take the start of
  // the block holding the target, never less; it answers the position it took. A position
  // past the end is allowed: reads there answer 0 and Eof is true. A bad handle, an origin
  // above 2, a target below 0 or one that overflows answer -1 and leave the position as it was.
  virtual int64_t Seek(THandle hFile, int64_t Offset, uint16_t Origin);
  // Position >= size; true for a bad handle.
  virtual bool Eof(THandle hFile);
  // The file's size in bytes; -1 for a bad handle.
  virtual int64_t GetFileSize(THandle hFile);
  // ---- End of the reader contract.

  virtual int32_t GetBlockSize();  // fClusterSize
  virtual bool Get_ADS_List(const TNTFS_FIND_DATA& F, TUSER_ADS_List& ADS);
  virtual bool ADS_Is_Supported();
  virtual bool GetFreeSpace(int64_t& FreeSpace);
  virtual bool SaveFreeSpaceToFile(const std::string& FileName);
  virtual std::string GetFileSectors(const TNTFS_FIND_DATA& FD);
  virtual std::string GenerateReport();
  virtual void* GetUserData(const TNTFS_FIND_DATA& FD);
  virtual void SetUserData(const TNTFS_FIND_DATA& FD, void* CustomData);
  virtual TFileSystem_Tree* GetFileTree();
  virtual int32_t BuildListOfEncryptedFiles(TDirListEx& List);
  virtual bool GetFindData(void* Node, TNTFS_FIND_DATA& FindData);
  virtual int32_t TotalEncryptedFiles();
  // The tree's path of F's node ("\" before each name; the root gives the empty text).
  virtual std::u16string GetFullPath(const TNTFS_FIND_DATA& F);
  virtual bool GetParentFolder(PTreeNode N, TNTFS_FIND_DATA& FindData, bool& IsMyComp, bool& IsFsRoot);

  bool FileNameToFindData(std::u16string_view FileName, TNTFS_FIND_DATA& FD);
  // Makes an on-demand reader load every folder of the path into its tree.
  bool ForceOpenAllFoldersInPath(std::u16string_view FileName);
  // The tree's search; nullptr when the reader has no tree.
  std::unique_ptr<std::vector<PTreeNode>> Search(PTreeNode SearchInFolder, std::u16string_view Mask,
                                                 uint32_t MaxResults);
  void SetFileNameCharset(uint32_t Value);
  uint32_t FileNameCharset() const { return fFileNameCharset; }
  TLinksTree* GetLinkTable() { return LinkTable.get(); }
  bool UpdateFolderSize(bool IncludeExistingFiles, bool IncludeDeletedFiles);
  bool GetIsFolderSizeSupported();

  uint32_t fClusterSize = 0;
  uint32_t fFileNameCharset = 0;
  int32_t fSectorSize = 0;
  std::unique_ptr<TLinksTree> LinkTable;  // nullptr when the reader keeps none
  TStorage* Storage = nullptr;            // not owned
  bool Scanned = false;
  TNTFS_FIND_DATA Root_Inode;             // filled by the reader when it prepares its tree
  TExternalProgress fProgressProc;
  std::unique_ptr<FileSystem> VFS;        // signature-search companion, owned

 protected:
  // Logs that this reader does not supply Operation.
  void NotSupported(const char16_t* Operation) const;
};

// Plain debug-log lines of the readers and their trees.
void WriteDebugLog(std::u16string_view Text);
void WriteDebugLogFmt(std::u16string_view Format, std::initializer_list<TFormatArg> Args);
