// One partition: a volume that reads through its parent device.
#include <algorithm>
#include <cstring>

#include "core/base/format.h"
#include "core/base/log.h"
#include "core/fs/fs_detect.h"
#include "core/storage/partitions/partition_table.h"

namespace {

// Removes the characters 0..32 from both ends.
std::u16string Trim(std::u16string_view Text) {
  size_t b = 0, e = Text.size();
  while (b < e && Text[b] <= 32) ++b;
  while (e > b && Text[e - 1] <= 32) --e;
  return std::u16string(Text.substr(b, e - b));
}

// The boot code an iPod writes over the first sector of its hidden firmware volume.
constexpr char kHiddenIpod[] =
    "{{~~  /-----\\   "
    "{{~~ /       \\  "
    "{{~~|         | "
    "{{~~| S T O P | "
    "{{~~|         | "
    "{{~~ \\       /  "
    "{{~~  \\-----/   ";
// Seven rows of 16 characters. CheckHiddenIpodVolume compares exactly this many, without the
// literal's closing zero.
static_assert(sizeof(kHiddenIpod) - 1 == 112);

// Written in disk order, so E3C9E316 starts with 16 E3 C9 E3 and compares directly with the GUID
// loaded from the entry.
const TGuidBytes kMicrosoftReserved = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                       0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};

// A detection that throws leaves fsNone, so both values have to count as no result.
bool NoFileSystem(TFileSystem Kind) { return Kind == fsUndetected || Kind == fsNone; }

}  // namespace

// Each replaced character becomes one underscore, so "a/b:c" gives "a_b_c". An empty result, as
// for "..", makes AssignWindowsDiskLettersAndMountPoints go on to its next source.
std::u16string SafeVolumeName(std::u16string_view Name) {
  if (Name == u"." || Name == u"..") return {};
  std::u16string safe(Name);
  for (char16_t& c : safe)
    if (c == u'/' || c == u'\\' || c == u':' || c < 32 || c == 127) c = u'_';
  return safe;
}

// The steps build on each other: geometry before the first read, the boot record before detection
// and serial number, the file system before the GPT name, and the mount point last. Without a
// parent the object is still built, but Open and ReadBlock answer false.
TPartition::TPartition(TStorageWithPartitions* ParentHardDrive, const TPartitionInformation& PI)
    : TVolume(ParentHardDrive ? ParentHardDrive->ParentBM : nullptr), fParentHDD(ParentHardDrive) {
  TStorageWithPartitions* parent = fParentHDD;
  StartVolumeSector = PI.StartSector;
  // The table's count is kept in the entry; reads stay on the device.
  int64_t count = std::max<int64_t>(PI.TotalSectors, 0);
  const int32_t sectorSize = parent ? parent->SectorSize() : 512;
  if (parent) {
    // A parent of 1000 sectors and a start of 900 leave room for 100, so an entry of 200 is cut to
    // 100. A start past the end gives 0.
    const int64_t room = std::max<int64_t>(parent->SizeInSectors() - std::max<int64_t>(PI.StartSector, 0), 0);
    count = PI.StartSector < 0 ? 0 : std::min(count, room);
    StorageSource = parent->StorageSource;
    fProgressProc = parent->fProgressProc;
  }
  SetGeometry(sectorSize, count);
  GPT = PI.GPT;
  PartitionAttr = PI.Attr;
  VolumeNamePartTable = PI.PartVolumeName;
  VolumeNameCustom = PI.ExternalVolumeLabel;
  FileSystemFromPartitionTable = PI.FileSystemFromClassicPartTable;
  if (PI.Bootable) StorageAttr.Include(saBootable);
  // A file system set here or by the switch below keeps GetRealFileSystem from detecting one.
  if (PI.CustomFileSystem > fsNone) FileSystem = PI.CustomFileSystem;
  IsMetadataStorage = PI.IsMetadaPartition || (parent && parent->StorageContainer);

  const std::u16string letter = PI.ConnectedByDiskLetter ? std::u16string(1, char16_t(PI.ConnectedByDiskLetter)) + u":"
                                                         : std::u16string();
  switch (PI.Attr) {
    case paFloppy:
      StorageType = stFloppy;
      FileSystem = fsFAT12;
      VolumeMountPointFileName = letter;
      break;
    case paNTVolume:
      VolumeMountPointFileName = letter;
      break;
    case paFreeSpace:
      StorageAttr.Include(saUnallocatedFreeSpace);
      // 65536 sectors are 32 MiB at 512 bytes each; a smaller gap counts as metadata.
      if (count < 65536) IsMetadataStorage = true;
      break;
    case paBitLocker:
      FileSystem = fsBitLocker;
      StorageAttr.Include(saBitlocker);
      break;
    case paLvm:
      FileSystem = fsLVM;
      StorageAttr.Include(saLVM);
      break;
    default:
      break;
  }
  if (StorageType == stEmpty) StorageType = stPartition;
  if (StorageSource == ssRaid) StorageType = stRaidVolume;
  if (StorageSource == ssLdm) StorageType = stDynamicDisk;

  ReadBootSector();
  GetRealFileSystem();
  if (FileSystem == fsExt2 || FileSystem == fsReiserFS || FileSystem == fsReiser4 || FileSystem == fsUFS ||
      FileSystem == fsUFS2)
    SetFileNameCharset(65001);
  // UFS is in both conditions, so the order decides: 20866 is set last.
  if (FileSystem == fsUFS || FileSystem == fsUFS2) SetFileNameCharset(20866);
  if (PartitionAttr == paGPT) ParseGptPartition();
  GetRealVolumeName();
  PartitionSerialNumber = GetSerialFromBootSector();
  // Has to come before the mount point is chosen, since it may set VolumeNameCustom.
  CheckHiddenIpodVolume();
  if (parent) UserFlags |= parent->UserFlags & kUserConnectedStorage;
  // Repeated after the switch because detection or CustomFileSystem can give these kinds to a
  // partition whose Attr says otherwise.
  if (FileSystem == fsBitLocker) StorageAttr.Include(saBitlocker);
  if (FileSystem == fsLVM) StorageAttr.Include(saLVM);
  AssignWindowsDiskLettersAndMountPoints();
}

// Both calls belong here and not in a base destructor, which runs only after the TPartition part
// is gone.
TPartition::~TPartition() {
  // The read-ahead thread reads through ReadBlock below.
  EndBackgroundReads();
  FreeStorageFileSystem();
}

bool TPartition::ReadBlock(int64_t I, void* Buffer, int32_t Count) {
  if (!fParentHDD) return false;
  int64_t sector;
  // With a start of 2048, sector 10 is read from the parent's sector 2058. A sum beyond 64 bits
  // fails instead of wrapping.
  if (__builtin_add_overflow(StartVolumeSector, I, &sector)) return false;
  return fParentHDD->ReadSector(sector, Buffer, Count);
}

bool TPartition::Open(bool Read, bool Write, bool Exclusive) {
  return fParentHDD && fParentHDD->Open(Read, Write, Exclusive);
}

void TPartition::Close(bool CloseFileSystem) {
  TStorage::Close(CloseFileSystem);
  // The parent can serve other partitions too, so CloseFileSystem is not passed on.
  if (fParentHDD) fParentHDD->Close(false);
}

bool TPartition::Flush() { return fParentHDD && fParentHDD->Flush(); }

bool TPartition::UnmountStorage(TStorage* Storage) {
  if (Storage != this) return false;
  UnmountWithRefresh = true;
  // The callback gets the parent, not this partition, and only when the parent's own unmount
  // succeeded. The answer is true in either case.
  if (fParentHDD && fParentHDD->UnmountStorage(fParentHDD) && ParentBM && ParentBM->dm_UnmountStorage)
    ParentBM->dm_UnmountStorage(fParentHDD);
  return true;
}

void TPartition::ReadBootSector() {
  // The zeros stay when the open or the read fails; the serial number is then 0 and the iPod test
  // does not match.
  fBootRecord.fill(0);
  if (!fParentHDD || SizeInSectors() <= 0 || SectorSize() <= 0) return;
  // One sector, of which at most the record's size is kept.
  std::vector<uint8_t> sector(static_cast<size_t>(SectorSize()));
  if (!Open(true, false, false)) return;
  if (ReadSector(0, sector.data(), 1))
    std::memcpy(fBootRecord.data(), sector.data(), std::min(sector.size(), fBootRecord.size()));
  Close(false);
}

void TPartition::GetRealFileSystem() {
  if (!NoFileSystem(FileSystem)) return;
  if (!Open(true, false, false)) return;
  try {
    FileSystem = DetectVolumeFileSystem(*this, fBootRecord.data(),
                                        std::min<size_t>(fBootRecord.size(), static_cast<size_t>(SectorSize())));
  } catch (const std::exception&) {
    // The exception does not leave the function, so the Close below still runs and the constructor
    // goes on.
    FileSystem = fsNone;
  }
  Close(false);
}

void TPartition::ParseGptPartition() {
  if (GPT.PartitionTypeGUID == kMicrosoftReserved && NoFileSystem(FileSystem)) {
    IsMetadataStorage = true;
    return;
  }
  if (!NoFileSystem(FileSystem)) {
    // The cleared text held the type GUID that ReadGptArray appended. Name then shows the file
    // system's label or, without one, VolumeNameCustom.
    VolumeNamePartTable.clear();
    return;
  }
  const TGPT_Part_Def* row = FindGptPartitionType(GPT.PartitionTypeGUID);
  if (!row) return;
  const std::u16string name = GPT.Name();
  // An unnamed Linux swap entry gives "Linux Swap partition"; one named "data" gives "data,
  // Linux".
  VolumeNamePartTable = name.empty() ? Trim(FormatStr(u"%s %s", {row->System, row->Name}))
                                     : Trim(FormatStr(u"%s, %s", {name, row->System}));
}

void TPartition::GetRealVolumeName() {
  std::u16string mountPath, label;
  if (!Open(true, false, false)) return;
  try {
    ReadVolumeLabel(*this, mountPath, label);
    VolumeNameFromFileSystem = label;
    // A path recorded inside the file system is outside input.
    if (!mountPath.empty()) VolumeMountPointFileName = SafeVolumeName(mountPath);
  } catch (const std::exception&) {
    LogText(u"exception while reading volume caption");
  }
  Close(false);
}

int64_t TPartition::GetSerialFromBootSector() const {
  const uint8_t* b = fBootRecord.data();
  auto u32 = [b](size_t At) {
    // Put together as unsigned before widening, so FF FF FF FF gives 4294967295 and not -1.
    return static_cast<int64_t>(uint32_t{b[At]} | uint32_t{b[At + 1]} << 8 | uint32_t{b[At + 2]} << 16 |
                                uint32_t{b[At + 3]} << 24);
  };
  switch (FileSystem) {
    case fsFAT12:
    case fsFAT16: return u32(39);
    case fsFAT32: return u32(67);
    // The NTFS serial number has eight bytes; the low four are taken.
    case fsNTFS: return u32(72);
    default: return 0;
  }
}

void TPartition::CheckHiddenIpodVolume() {
  if (std::memcmp(fBootRecord.data(), kHiddenIpod, 112) != 0) return;
  VolumeNameCustom = u"Hidden iPod Volume";
  StorageAttr.Include(saHidden);
}

void TPartition::AssignWindowsDiskLettersAndMountPoints() {
  // A whole volume opened by name has no drive letter on this host: it is looked up like a
  // partition.
  if (VolumeMountPointFileName.empty() && PartitionAttr != paFloppy && PartitionAttr != paRecoveredPartition &&
      PartitionAttr != paVirtual) {
    // The owner finds the host's mount by where the partition lies, and by its serial number when
    // it has a usable one (0 otherwise).
    int64_t serial = PartitionSerialNumber;
    // Only a value that fits 32 bits is passed on; a negative one is still nonzero after the shift
    // and becomes 0 too.
    if (serial == -1 || (serial >> 32) != 0) serial = 0;
    if (fParentHDD && fParentHDD->MountPointResolver)
      VolumeMountPointFileName = fParentHDD->MountPointResolver(*this, serial);
  }
  // A name from the drive letter, the file system or the resolver goes first, then the custom
  // name, then one made by ParentBM.
  if (!VolumeMountPoint().empty()) {
    VolumeMountPointFileName = VerifyAndRenameExistingVolumeMountPoint(VolumeMountPoint());
  } else if (const std::u16string custom = SafeVolumeName(VolumeNameCustom); !custom.empty()) {
    VolumeMountPointFileName = custom;
  } else if (ParentBM) {
    VolumeMountPointFileName = ParentBM->UniqueVolumeMountPoint(this);
  }
}

std::u16string TPartition::Name(bool ShortName) {
  std::u16string label = VolumeNameFromFileSystem.empty() ? VolumeNamePartTable : VolumeNameFromFileSystem;
  if (PartitionAttr == paFreeSpace) {
    const std::u16string parent = fParentHDD ? fParentHDD->Name(true) : std::u16string();
    return Trim(FormatStr(u"%s, %s", {parent, VolumeNameCustom}));
  }
  if (StorageType == stDynamicDisk) {
    std::u16string tail = label + u", " + VolumeNameCustom;
    // With an empty label the text starts with the separator; dropping its two characters leaves
    // the custom name alone.
    if (tail.rfind(u", ", 0) == 0) tail.erase(0, 2);
    return Trim(FormatStr(u"%s (%s)", {VolumeMountPoint(), tail}));
  }
  if (label.empty()) label = VolumeNameCustom;
  if (StorageSource == ssRaid) {
    label += u", raid";
    if (label.rfind(u", ", 0) == 0) label.erase(0, 2);
  }
  const std::u16string name = Trim(VolumeMountPoint());
  // Mount point "C:" with label "Data" gives "C: (Data)", or just "C:" when ShortName is set.
  if (!ShortName && !label.empty()) return Trim(FormatStr(u"%s (%s)", {name, label}));
  return name;
}
