// Mounting: the boot sector, the $MFT run list and its fall-backs, and locating and reading MFT
// records through that run list.
#include <algorithm>
#include <cstring>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/fs/ntfs/ntfs_reader.h"
#include "core/fs/ntfs/ntfs_record.h"
#include "core/storage/storage.h"

namespace {

// Records kept after a read, so an attribute list's extension records are not read again.
constexpr size_t kRecordCacheSize = 32;
// Large reads go to the storage in pieces its 32-bit counts can carry.
constexpr uint64_t kReadPiece = 8 * 1024 * 1024;

void Debug(std::u16string_view Text) { LogEvent(lcNTFS, 0, 0, erDebug, Text); }

}  // namespace

uint64_t TNTFS::StorageBytes() const {
  return Storage != nullptr && Storage->Size_in_bytes() > 0 ? uint64_t(Storage->Size_in_bytes()) : 0;
}

TRunGeometry TNTFS::RunGeometry() const {
  TRunGeometry g;
  g.ClusterSize = fClusterSize;
  g.SectorsPerCluster = NTFS_Sectors_Per_Cluster;
  // A storage of unknown size (0 clusters) leaves the runs unbounded rather than refusing all.
  g.TotalClusters = fClusterSize > 0 ? int64_t(StorageBytes() / fClusterSize) : 0;
  return g;
}

// Offset counts from the volume's start, which lies fNTFSRecoveryDataStart sectors into the
// storage. A range that leaves the storage is refused before anything is read.
bool TNTFS::ReadVolumeBytes(int64_t Offset, void* Buffer, uint64_t Size) {
  if (Storage == nullptr || Buffer == nullptr || Offset < 0) return false;
  int64_t base = 0;
  if (__builtin_mul_overflow(fNTFSRecoveryDataStart, int64_t(NTFS_Sector_Size), &base) ||
      __builtin_add_overflow(Offset, base, &Offset))
    return false;
  const uint64_t total = StorageBytes();
  if (uint64_t(Offset) > total || Size > total - uint64_t(Offset)) return false;
  auto* dst = static_cast<uint8_t*>(Buffer);
  const int64_t ss = Storage->SectorSize();
  uint64_t pos = uint64_t(Offset);
  bool ok = true;
  while (Size > 0) {
    const uint64_t n = std::min(Size, kReadPiece);
    bool done;
    // Whole sectors go through ReadSector; a start or length off the sector grid, such as 512
    // bytes on a storage with 4096-byte sectors, needs ReadDataEx.
    if (ss > 0 && pos % uint64_t(ss) == 0 && n % uint64_t(ss) == 0)
      done = Storage->ReadSector(int64_t(pos / uint64_t(ss)), dst, int32_t(n / uint64_t(ss)));
    else
      done = Storage->ReadDataEx(int64_t(pos), dst, int32_t(n));
    // A failed piece makes the answer false but does not stop the loop, so the pieces after it are
    // still read.
    ok = ok && done;
    pos += n;
    dst += n;
    Size -= n;
  }
  return ok;
}

// A zero sector size or cluster factor from the boot record leaves the earlier setting in place,
// so BuildMFT puts in defaults before calling this. The geometry is updated even when the answer
// is false.
bool TNTFS::SetBootGeometry(const NTFS_BOOT_RECORD& Boot) {
  const uint32_t ss = NtfsBootSectorSize(Boot);
  const uint32_t spc = NtfsBootSectorsPerCluster(Boot, ss != 0 ? ss : NTFS_Sector_Size);
  if (ss != 0) NTFS_Sector_Size = ss;
  if (spc != 0) NTFS_Sectors_Per_Cluster = spc;
  fClusterSize = NTFS_Sector_Size * NTFS_Sectors_Per_Cluster;
  fSectorSize = int32_t(NTFS_Sector_Size);
  const uint32_t rs = ss != 0 && spc != 0 ? NtfsBootRecordSize(Boot, fClusterSize) : 0;
  fRecordSize = rs != 0 ? rs : (NTFS_Sector_Size == 512 ? 1024 : NTFS_Sector_Size);
  // The storage takes the volume's larger sector size, so a sector number means the same to the
  // reader and to the storage's other users (a 4096-byte-sector volume in an image read as 512).
  if (Storage != nullptr && Storage->SectorSize() > 0 && NTFS_Sector_Size > uint32_t(Storage->SectorSize()))
    Storage->SetParams(int32_t(NTFS_Sector_Size));
  if (ss == 0 || spc == 0) {
    Debug(u"Errors in boot record");
    return false;
  }
  return true;
}

bool TNTFS::ReadRecordAtSector(int64_t Sector, uint8_t* Buffer, uint32_t Size) {
  int64_t at = 0;
  if (Sector < 0 || __builtin_mul_overflow(Sector, int64_t(NTFS_Sector_Size), &at)) return false;
  return ReadVolumeBytes(at, Buffer, Size);
}

// RecoveredMFT is the working list here, because extension records are looked up through it while
// it grows. Each call replaces it, even one that fails, so BuildMFT keeps the returned copies and
// sets RecoveredMFT again afterwards.
TLCNarray TNTFS::LoadMftRunList(int64_t Sector) {
  ClearRecordCache();
  RecoveredMFT = TLCNarray{};
  std::vector<uint8_t> rec(fRecordSize);
  TNtfs_File_Streams table(this);
  bool parsed = ReadRecordAtSector(Sector, rec.data(), fRecordSize);
  if (parsed) {
    FixUp(rec.data(), fRecordSize);
    parsed = table.ParseMftRecord(rec.data(), fRecordSize, Sector, 0);
  }
  if (!parsed) {
    Debug(u"Can not parse Mft");
    return TLCNarray{};
  }
  // The record's own unnamed $DATA first, then its extents in list order; each extension record
  // is found through the part of the list built so far.
  bool haveOwn = false;
  for (int32_t i = 0; i < table.Count() && !haveOwn; ++i) {
    const TNtfs_File_Stream& s = table.Stream(i);
    if (s.aType != kAttrData || !s.Name.empty() || s.FromAttrList) continue;
    TLCNarray one;
    if (!Attr_Reset_One(table, i, one) || one.IsResident) continue;
    RecoveredMFT = std::move(one);
    haveOwn = true;
  }
  if (!haveOwn) return TLCNarray{};
  for (int32_t i = 0; i < table.Count(); ++i) {
    const TNtfs_File_Stream& s = table.Stream(i);
    if (s.aType != kAttrData || !s.Name.empty() || !s.FromAttrList) continue;
    TLCNarray one;
    if (!Attr_Reset_One(table, i, one) || one.IsResident) continue;
    ClearRecordCache();
    RecoveredMFT.LCN.insert(RecoveredMFT.LCN.end(), one.LCN.begin(), one.LCN.end());
  }
  ClearRecordCache();
  return RecoveredMFT;
}

// Last resort when neither boot sector led to a list: looks for $MFT's own record in 24 sectors
// around the middle of the storage. With 1,000,000 sectors it reads 499987 to 500010. A storage of
// 24 sectors or fewer gives a negative start and is left alone.
void TNTFS::SearchMFTInTheMiddle() {
  Debug(u"Calculating direct mft position");
  if (Storage == nullptr || Storage->SectorSize() <= 0) return;
  const int64_t ss = Storage->SectorSize();
  const int64_t start = (Storage->SizeInSectors() - 1) / 2 - 12;
  if (start < 0) return;
  std::vector<uint8_t> buf(size_t(24 * ss));
  if (!Storage->ReadSector(start, buf.data(), 24)) return;
  int64_t mftSector = -1;
  for (int64_t i = 0; i < 23; ++i) {
    if (uint64_t(i * ss) + 1024 > buf.size() || LoadU32LE(buf.data() + i * ss) != kFileRecordMagic) continue;
    std::vector<uint8_t> rec(buf.begin() + i * ss, buf.begin() + i * ss + 1024);
    FixUp(rec.data(), 1024);
    TNtfs_File_Streams table(this);
    if (!table.ParseMftRecord(rec.data(), 1024, start + i, 0)) continue;
    std::u16string name;
    TParsedFileRecord parsed;
    parsed.inSector = start + i;
    GetFileNameBuf(table, name, parsed);
    if (name == u"$MFT") {
      // Only noted for now: loading the run list has to wait until the $MFTMirr record has had its
      // chance to correct the cluster size.
      mftSector = start + i;
    } else if (name == u"$MFTMirr") {
      TLCNarray mirror;
      if (Attr_Reset(table, kAttrData, mirror, u"") && !mirror.LCN.empty() && mirror.LCN.front().Cluster > 0) {
        NTFS_BOOT_RECORD boot;
        boot.Bytes_Per_Sector = uint16_t(ss);
        // $MFTMirr is record 1, so with 1024-byte records on 512-byte sectors the mirror starts
        // two sectors earlier. Found at sector 500002 with first cluster 62500, it gives 500000 /
        // 62500 = 8 sectors per cluster.
        const int64_t spc = (start + i - 2) / mirror.LCN.front().Cluster;
        boot.Sectors_Per_Cluster = uint8_t(spc > 0 && spc <= 0x80 ? spc : NTFS_Sectors_Per_Cluster);
        SetBootGeometry(boot);
      }
      break;
    }
  }
  if (mftSector >= 0) {
    Mft_file = LoadMftRunList(mftSector);
    RecoveredMFT = Mft_file;
    if (!RecoveredMFT.LCN.empty() && RecoveredMFT.LCN.front().IsReal())
      NTFS_MFT_First_Sector = RecoveredMFT.LCN.front().Sector;
    fMountSource = "middle";
  }
}

// Tries the sources in order: the main boot sector, the backup at the end of the storage, then the
// middle. A later source is used only when both run lists from the earlier one cover nothing.
bool TNTFS::BuildMFT() {
  Debug(u"Build MFT");
  Debug(u"Loading Boot sector");
  fMountSource.clear();
  if (Storage == nullptr || Storage->SectorSize() <= 0) return false;
  NTFS_Sector_Size = uint32_t(Storage->SectorSize());
  NTFS_Sectors_Per_Cluster = 8;
  NTFS_MFT_First_Sector = 0;
  fClusterSize = NTFS_Sector_Size * NTFS_Sectors_Per_Cluster;
  fRecordSize = NTFS_Sector_Size == 512 ? 1024 : NTFS_Sector_Size;
  std::vector<uint8_t> boot(std::max<size_t>(512, NTFS_Sector_Size));
  if (Storage->ReadSector(0, boot.data(), 1)) {
    fBOOT_RECORD = ParseNtfsBootRecord(boot.data(), boot.size());
    SetBootGeometry(fBOOT_RECORD);
  }
  auto sectorOf = [&](uint64_t Cluster) -> int64_t {
    int64_t s = 0;
    // The -1 for a cluster number that overflows is turned down by ReadRecordAtSector, so the load
    // just gives an empty list.
    if (Cluster > uint64_t(INT64_MAX) || __builtin_mul_overflow(int64_t(Cluster), int64_t(NTFS_Sectors_Per_Cluster), &s))
      return -1;
    return s;
  };
  auto loadBoth = [&]() {
    NTFS_MFT_First_Sector = sectorOf(fBOOT_RECORD._MFT);
    Mft_file = LoadMftRunList(NTFS_MFT_First_Sector);
    // The mirror begins with a copy of record 0, so this list too describes $MFT itself, not the
    // mirror file, and the two can be compared by length.
    MftMirror_file = LoadMftRunList(sectorOf(fBOOT_RECORD._MFTMirr));
  };
  loadBoth();
  if (RunListCoveredBytes(Mft_file.LCN) == 0 && RunListCoveredBytes(MftMirror_file.LCN) == 0) {
    Debug(u"Loading backup Boot sector");
    // The copy sits in the volume's last sector; its size is not known yet when the first boot
    // sector is gone, so each sector size is tried from the end.
    const uint64_t total = StorageBytes();
    for (uint64_t size : {uint64_t(Storage->SectorSize()), uint64_t(512), uint64_t(1024), uint64_t(2048), uint64_t(4096)}) {
      if (size == 0 || total < size) continue;
      std::vector<uint8_t> b(size);
      if (!Storage->ReadDataEx(int64_t(total - size), b.data(), int32_t(size))) continue;
      NTFS_BOOT_RECORD backup = ParseNtfsBootRecord(b.data(), b.size());
      if (!IsNtfsSystemId(backup)) continue;
      fBOOT_RECORD = backup;
      SetBootGeometry(fBOOT_RECORD);
      loadBoth();
      break;
    }
  }
  const int64_t mainBytes = RunListCoveredBytes(Mft_file.LCN);
  const int64_t mirrorBytes = RunListCoveredBytes(MftMirror_file.LCN);
  // The longer list wins and a tie goes to the main one. RecoveredMFT has to be set in both
  // branches, since loading the mirror left its own result there.
  if (mirrorBytes > mainBytes) {
    Debug(u"Using mft_mirror");
    RecoveredMFT = MftMirror_file;
    fMountSource = "mft_mirror";
  } else {
    Debug(u"Using mft_main");
    RecoveredMFT = Mft_file;
    if (mainBytes > 0) fMountSource = "mft_main";
  }
  if (mainBytes == 0 && mirrorBytes == 0) SearchMFTInTheMiddle();
  ClearRecordCache();
  return Mounted();
}

bool TNTFS::InitVolume() {
  bool ok = false;
  try {
    ok = BuildMFT();
  } catch (const std::exception& e) {
    LogEvent(lcNTFS, 0, 0, erCritical, FormatStr(u"InitVolume %s", {std::string(e.what())}));
  }
  if (!ok) LogEvent(lcNTFS, 11, 0, erCritical, u"");
  return true;
}

// Finds two sectors because the halves of a 1024-byte record on 512-byte sectors may lie in
// different runs. With larger sectors SecondSector stays -1.
bool TNTFS::InodeSectorsEx(int64_t Inode, int64_t& FirstSector, int64_t& SecondSector) {
  FirstSector = SecondSector = -1;
  if (Inode < 0) return false;
  if (fExternalInodeToSector) {
    FirstSector = fExternalInodeToSector(Inode);
    if (FirstSector >= 0) {
      SecondSector = NTFS_Sector_Size == 512 ? FirstSector + 1 : -1;
      return true;
    }
  }
  const int64_t ss = NTFS_Sector_Size;
  int64_t at = 0;
  if (__builtin_mul_overflow(Inode, int64_t(fRecordSize), &at)) return false;
  auto sectorOf = [&](int64_t Byte) -> int64_t {
    const int64_t i = FindRun(RecoveredMFT.LCN, Byte);
    if (i < 0 || !RecoveredMFT.LCN[size_t(i)].IsReal()) return -1;
    const TLCN& r = RecoveredMFT.LCN[size_t(i)];
    // Record 5 of 1024 bytes starts at byte 5120, so in a run that begins at byte 0 and sector 800
    // it is at sector 810.
    return r.Sector + (Byte - r.StartSize) / ss;
  };
  FirstSector = sectorOf(at);
  // Record 0 describes the list itself, so it must be reachable through the known first sector
  // when the list does not cover it.
  if (FirstSector < 0 && Inode == 0) FirstSector = NTFS_MFT_First_Sector;
  if (fRecordSize > 512 && ss == 512) {
    SecondSector = sectorOf(at + 512);
    if (SecondSector < 0 && Inode == 0) SecondSector = FirstSector + 1;
  }
  return FirstSector >= 0;
}

int64_t TNTFS::Inode2Sector(int64_t Inode) {
  int64_t first = -1, second = -1;
  InodeSectorsEx(Inode, first, second);
  return first;
}

// The window borrows Records instead of copying them, so it must be cleared before that buffer is
// refilled or freed, as TNtfsFileTree::Init does after each piece. The records must be fixed up
// already, because RecordFromWindow hands them out as they are.
void TNTFS::SetMftRecordWindow(int64_t FirstRecord, const uint8_t* Records, uint64_t Bytes) {
  fWindowFirst = Records != nullptr && Bytes > 0 ? FirstRecord : -1;
  fWindow = fWindowFirst >= 0 ? Records : nullptr;
  fWindowBytes = fWindowFirst >= 0 ? Bytes : 0;
}

bool TNTFS::RecordFromWindow(int64_t Inode, uint8_t* Buffer, uint32_t Size) {
  if (fWindow == nullptr || Inode < fWindowFirst) return false;
  const uint64_t off = uint64_t(Inode - fWindowFirst) * fRecordSize;
  // The division catches a product that wrapped. With fWindowFirst 512 and 1024-byte records,
  // record 515 is at offset 3072.
  if (off / fRecordSize != uint64_t(Inode - fWindowFirst) || off > fWindowBytes || fWindowBytes - off < Size)
    return false;
  std::memcpy(Buffer, fWindow + off, Size);
  return true;
}

// Looks in the window, then in the cache, then on disk. True means the bytes were obtained, not
// that the check values matched, since FixUp's result is not passed on. Buffer needs room for a
// whole record, and no more than fRecordSize bytes of it are written.
bool TNTFS::GetRecordWithFixUp(int64_t Inode, uint8_t* Buffer, uint32_t Size) {
  if (Buffer == nullptr || Size < fRecordSize || Inode < 0) return false;
  if (RecordFromWindow(Inode, Buffer, fRecordSize)) return true;
  for (auto it = fRecordCache.begin(); it != fRecordCache.end(); ++it) {
    if (it->first != Inode) continue;
    std::memcpy(Buffer, it->second.data(), fRecordSize);
    // A hit moves to the front, which leaves the least recently used record at the back for
    // pop_back.
    fRecordCache.splice(fRecordCache.begin(), fRecordCache, it);
    FixUp(Buffer, fRecordSize);
    return true;
  }
  int64_t first = -1, second = -1;
  if (!InodeSectorsEx(Inode, first, second)) {
    Debug(FormatStr(u"Can'find record %d", {Inode}));
    return false;
  }
  // The record is read piece by piece through the run list, so one that spans two runs of
  // $MFT is read whole.
  bool ok = true;
  int64_t at = Inode * int64_t(fRecordSize);
  uint32_t done = 0;
  // These cases supply a sector but no run to follow, so the record is read as one contiguous
  // piece.
  if (fExternalInodeToSector || (Inode == 0 && FindRun(RecoveredMFT.LCN, 0) < 0)) {
    ok = ReadRecordAtSector(first, Buffer, fRecordSize);
  } else {
    while (done < fRecordSize && ok) {
      const int64_t i = FindRun(RecoveredMFT.LCN, at + done);
      if (i < 0 || !RecoveredMFT.LCN[size_t(i)].IsReal()) {
        ok = false;
        break;
      }
      const TLCN& r = RecoveredMFT.LCN[size_t(i)];
      // Stops at the run's end: if the run has 512 bytes left, a 1024-byte record takes those, and
      // the next pass gets the other 512 from the following run.
      const uint32_t n = uint32_t(std::min<int64_t>(fRecordSize - done, r.EndSize - (at + done)));
      int64_t vol = 0;
      if (__builtin_mul_overflow(r.Cluster, int64_t(fClusterSize), &vol) ||
          __builtin_add_overflow(vol, at + done - r.StartSize, &vol)) {
        ok = false;
        break;
      }
      ok = ReadVolumeBytes(vol, Buffer + done, n);
      done += n;
    }
  }
  if (!ok) return false;
  // Stored as read from disk, before FixUp, because a cache hit runs FixUp on its own copy and
  // needs the check values still in place.
  fRecordCache.emplace_front(Inode, std::vector<uint8_t>(Buffer, Buffer + fRecordSize));
  if (fRecordCache.size() > kRecordCacheSize) fRecordCache.pop_back();
  FixUp(Buffer, fRecordSize);
  return true;
}
