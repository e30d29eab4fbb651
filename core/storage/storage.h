// The sector-addressed storage model: storages, volumes, devices and the bus managers that own
// them, with the bounded read paths every reader goes through.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/stream.h"
#include "core/base/types.h"

class FileSystem;
class TBusManager;
class THeapCache;
class TStorageStream;
class TVolume;

enum TStorageType : uint8_t {
  stEmpty = 0,
  stHardDrive,
  stPartition,
  stFloppy,
  stCD,
  stEmptyHardDriveForPartition,
  stRaidVolume,
  stDynamicDisk,
  stContainer,
};

enum TStorageSource : uint8_t {
  ssPhysical = 0,
  ssRemovable,
  ssCD,
  ssFolder,
  ssImageFile,
  ssNetwork,
  ssRaid,
  ssLdm,
  ssMyComp,
};

enum TStorageAttrItem : uint8_t {
  saEmpty = 0,
  saBitlocker,
  saHidden,
  saUnallocatedFreeSpace,
  saBootable,
  saCompressed,
  saLVM,
};

// A set over TStorageAttrItem (one bit per item).
class TStorageAttr {
 public:
  bool Has(TStorageAttrItem Item) const { return (fBits >> Item) & 1u; }
  void Include(TStorageAttrItem Item) { fBits = static_cast<uint8_t>(fBits | (1u << Item)); }
  bool operator==(const TStorageAttr&) const = default;

 private:
  uint8_t fBits = 0;
};

// Sectors the large read buffer holds unless SetBuffSizeInSectors says otherwise.
constexpr uint32_t kLargeBufferSectors = 40960;
// Sectors the read-ahead window asks for.
constexpr uint32_t kHeapCacheSectors = 81920;
// UserFlags bit of a storage the user connected (an image and its partitions).
constexpr uint32_t kUserConnectedStorage = 2;

class TStorage {
 public:
  explicit TStorage(TBusManager* ParentBM = nullptr);
  virtual ~TStorage();
  TStorage(const TStorage&) = delete;
  TStorage& operator=(const TStorage&) = delete;

  // The raw read of the concrete class: no bounds check, no cache. Must be safe for two callers
  // at once (the scanning thread and the read-ahead thread): each read carries its own position.
  virtual bool ReadBlock(int64_t Sector, void* Buffer, int32_t Count) = 0;
  // Stores the code page and hands it to the attached reader.
  virtual void SetFileNameCharset(uint32_t Value);
  virtual bool Open(bool Read, bool Write, bool Exclusive) = 0;
  // The base frees the attached reader when CloseFileSystem is true.
  virtual void Close(bool CloseFileSystem);
  virtual std::u16string Name(bool ShortName) = 0;
  virtual bool Flush();
  virtual bool UnmountStorage(TStorage* Storage);
  virtual void SetMetadataStorageForChild(bool Metadata);

  // The bounded read every reader uses. A range outside the storage answers false with last
  // error 27 and leaves the buffer untouched. A failed device read is tried again sector by
  // sector: false, and only the sectors that cannot be read are zeros.
  bool ReadSector(int64_t Sector, void* pBuff, int32_t Count);
  // BufSize bytes from the start of sector SectorNo.
  bool ReadData(int64_t SectorNo, void* Buf, uint32_t BufSize);
  // BuffSize bytes at any byte position.
  bool ReadDataEx(int64_t PositionInBytes, void* Buff, int32_t BuffSize);
  // The buffered read (or the cache when one runs). A request that crosses the end is cut
  // there; Transfered receives the sectors covered.
  bool ReadWithLargeBuffer1(int64_t SectorNo, void* Buffer, int32_t Count, int32_t& Transfered);

  bool BufferedRead() const { return fBufferedRead; }
  void SetBufferedRead(bool Value);
  void SetBuffSizeInSectors(uint32_t SectCount);
  void SetParams(int32_t SectorSize);

  // Stops a running cache (its thread has ended when this returns); when Enabled starts a new one
  // whose window begins at sector 0.
  void EnableHeapCache(bool Enabled);
  void HeapCacheNewCurrentSector(int64_t Sector);
  // Offset of SubMem within the cached bytes from the start of SectorNo, between Start and Stop;
  // -1 without a cache, outside its window or when not found.
  int32_t FindSignature(int64_t SectorNo, int32_t Start, int32_t Stop, const void* SubMem, int32_t SubSize);
  THeapCache* HeapCache() const { return hc.get(); }

  // Copies sectors Start .. Start + RSize - 1 into a new file (Start -1: 0; RSize -1: to the end).
  // True only when every byte was written and synced; a failed copy leaves no file behind, and
  // a destination that exists is never replaced.
  bool CreateImage(const std::string& DestFileName, int64_t Start, int64_t RSize);

  TStream* OpenStreamInterface();
  void CloseStreamInterface();

  uint32_t FileNameCharset() const { return fFileNameCharset; }
  int32_t SectorSize() const { return fSector_Size; }
  // A new sector size ends the cache and drops the large buffer, which were laid out for the old one.
  void SetSectorSize(int32_t Value);
  int64_t Size_in_bytes() const { return fDevice_Size; }
  int64_t SizeInSectors() const { return fDevice_Size_In_Sect; }

  // The attached reader, owned. The deleter is made where the reader's type is complete, so this
  // header needs only the forward declaration.
  ::FileSystem* StorageFileSystem() const { return fStorageFileSystem.get(); }
  template <class T>
  void SetStorageFileSystem(std::unique_ptr<T> Reader) {
    FreeStorageFileSystem();
    if (!Reader) return;
    fStorageFileSystem = TOwnedReader(Reader.release(), [](::FileSystem* p) { delete static_cast<T*>(p); });
    fFileSystemCharset = [](::FileSystem* p, uint32_t Value) { static_cast<T*>(p)->SetFileNameCharset(Value); };
  }
  void FreeStorageFileSystem();

  bool UnmountWithRefresh = false;
  TExternalProgress fProgressProc;
  TFileSystem FileSystem = fsUndetected;
  TStorageType StorageType = stEmpty;
  TStorageSource StorageSource = ssPhysical;
  TStorageAttr StorageAttr;
  std::u16string DriveImageFileName;
  bool IsMetadataStorage = false;
  bool IsSourceForContainer = false;
  TStorage* StorageContainer = nullptr;  // not owned
  uint32_t UserFlags = 0;
  TBusManager* ParentBM = nullptr;  // not owned

 protected:
  // The host path of the file or device behind the storage; CreateImage refuses to write onto it.
  virtual std::string SourceHostPath() const;
  // Set by the concrete classes once they know their geometry.
  void SetGeometry(int32_t SectorSize, int64_t SizeInSectors);
  // The read-ahead thread calls the concrete ReadBlock, so a concrete class ends it in its own
  // destructor (the base destructor does it again, too late for a virtual call).
  void EndBackgroundReads() { EnableHeapCache(false); }

  uint32_t fFileNameCharset = 0;
  int32_t fSector_Size = 512;
  int64_t fDevice_Size = 0;
  int64_t fDevice_Size_In_Sect = 0;
  bool fBufferedRead = false;
  uint32_t dwLargeBufferSize = 0;

 private:
  struct TLargeBuffer;
  // Zero-fills, reads, and on a failure tries again sector by sector; the sectors that still
  // fail are zeros and, when asked, appended to Unreadable.
  bool ReadDirect(int64_t Sector, uint8_t* Buffer, int32_t Count, std::vector<int64_t>* Unreadable = nullptr);
  bool ReadThroughLargeBuffer(int64_t SectorNo, uint8_t* Buffer, int32_t Count);
  uint8_t* BounceBuffer();

  std::unique_ptr<TStorageStream> fStreamInterface;
  std::unique_ptr<TLargeBuffer> pBuffer;
  int32_t iBufferErr = 0;
  std::unique_ptr<THeapCache> hc;
  std::unique_ptr<uint8_t[]> buff_for_ReadData_1sector;
  int32_t fBounceSize = 0;
  using TOwnedReader = std::unique_ptr<::FileSystem, void (*)(::FileSystem*)>;
  TOwnedReader fStorageFileSystem{nullptr, nullptr};
  void (*fFileSystemCharset)(::FileSystem*, uint32_t) = nullptr;

 public:
  // Large-buffer state, for diagnostics and tests: first sector, sectors held (0 when none),
  // sectors of it that hold what the device returned, and the miss count.
  int64_t LargeBufferFirstSector() const;
  uint32_t LargeBufferSectors() const;
  uint32_t LargeBufferValidSectors() const;
  int32_t LargeBufferMisses() const { return iBufferErr; }
};

// A byte stream over a storage; opens the storage for reading while it exists.
class TStorageStream : public TStream {
 public:
  explicit TStorageStream(TStorage* Storage);
  ~TStorageStream() override;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override;

 private:
  TStorage* fstorage;
  int64_t StreamPosition = 0;
};

class TVolume : public TStorage {
 public:
  explicit TVolume(TBusManager* ParentBM = nullptr) : TStorage(ParentBM) {}

  virtual std::u16string GetMountPoint();
  // VolumeMountPointFileName made usable as a file name.
  std::u16string VolumeMountPoint() const;
  // The drive letter when VolumeMountPointFileName is exactly "X:", else empty.
  std::u16string VolumeLetter() const;
  std::u16string FileSystemName() const;

  std::u16string VolumeMountPointFileName;
  std::u16string VolumeNameFromFileSystem;
  std::u16string VolumeNamePartTable;
  std::u16string VolumeNameCustom;
  uint8_t FileSystemFromPartitionTable = 0;
};

class TDevice : public TVolume {
 public:
  TDevice(TBusManager* BusManager, uint32_t addr1, uint32_t addr2, uint32_t addr3, uint32_t addr4,
          const std::u16string& DriveImage);

  virtual void AnalyzeDiskAfterDeviceAdded() {}
  virtual int32_t GetVolumesCount() { return 0; }
  virtual TVolume* GetVolume(int32_t I) = 0;
  virtual bool RefreshVolumesInformation() = 0;
  virtual void FreeVolumesInformation() = 0;
  bool UnmountStorage(TStorage* Storage) override;
  void SetMetadataStorageForChild(bool Metadata) override;

  bool IsDiskImage = false;
  uint32_t faddr1 = 0, faddr2 = 0, faddr3 = 0, faddr4 = 0;
  bool IsValidDevice = false;
};

// One entry of a bus manager's device list, copied by value.
struct TDeviceRecord {
  uint32_t addr1 = 0, addr2 = 0, addr3 = 0, addr4 = 0;
  char16_t FileNameW[kMaxPath] = {};
  TDevice* Device = nullptr;  // not owned: the manager owns its devices; nullptr for none
  bool UpdateFlag = false;
  bool CanBeUpdated = false;

  void SetFileName(std::u16string_view Name);
  std::u16string FileName() const;
};

struct TConnectedImage {
  std::u16string ImgFileName;
  uint32_t Handle = 0;
};

using TOnMessagesInRefresh = std::function<bool(const std::u16string& Text)>;
using TUnMountStorage = std::function<void(TStorage* Storage)>;

constexpr int kFileSystemKinds = 27;

class TBusManager {
 public:
  TBusManager() = default;
  virtual ~TBusManager();
  TBusManager(const TBusManager&) = delete;
  TBusManager& operator=(const TBusManager&) = delete;

  // Appends DevRecord for Device (which may be empty) and keeps Device; DevRecord.Device is
  // set to it. During a refresh a record of the same identity and the same device is kept
  // instead and the new device freed. True when the record was appended.
  virtual bool AddDevice(const TDeviceRecord& DevRecord, std::unique_ptr<TDevice> Device);
  virtual bool Scan() = 0;
  virtual bool Refresh() = 0;
  virtual bool BeginRefresh();
  virtual bool EndRefresh();
  virtual int32_t GetCount() = 0;
  virtual TDevice* GetDevice(int32_t I) = 0;
  virtual TStorage* ConnectImage(const std::u16string& imFileName) = 0;
  virtual std::u16string UniqueVolumeMountPoint(TVolume* Volume);
  virtual bool UnMountStorage(TStorage* Storage);

  // A copy of record I; false (Result unchanged) for an index outside the list.
  bool DevRecord(int32_t I, TDeviceRecord& Result) const;
  int32_t DevRecordsCount() const { return static_cast<int32_t>(Devices.size()); }
  void ClearDevicesList();
  bool ShowUserMessages(const std::u16string& Text);
  void SetOnShowUserMessages(TOnMessagesInRefresh Handler) { FOnShowUserMessages = std::move(Handler); }
  const TOnMessagesInRefresh& OnShowUserMessages() const { return FOnShowUserMessages; }

  int32_t StoreImageFileName(const std::u16string& FileName);
  int32_t ImageFileNamesCount() const { return static_cast<int32_t>(ImgFileNames.size()); }
  void UpdateImage(int32_t Index, uint32_t Handle);
  uint32_t GetImageHandle(int32_t Index) const;

  std::vector<TConnectedImage> ImgFileNames;
  std::vector<TDeviceRecord> Devices;  // the records; their devices are in fDevices
  int32_t fUniqueIndex[kFileSystemKinds] = {};
  int32_t fUniqueMetdataIndex[kFileSystemKinds] = {};
  std::string Name;
  bool Updating = false;
  TExternalProgress fProgressProc;
  TUnMountStorage dm_UnmountStorage;

 protected:
  TOnMessagesInRefresh FOnShowUserMessages;

 private:
  // Frees the device of Devices[I] and removes the record (the last one takes its place).
  void RemoveRecord(size_t I);
  std::unordered_map<TDevice*, std::unique_ptr<TDevice>> fDevices;  // every record's device
};

// Process-wide: the first request for a mount point gives it unchanged, later ones append
// " 1", " 2", ...; an empty name is returned as it is.
std::u16string VerifyAndRenameExistingVolumeMountPoint(const std::u16string& MountPoint);
void ClearVerifiedMountPoints();
