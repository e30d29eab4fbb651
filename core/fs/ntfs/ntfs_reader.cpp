// The reader's file handles: opening an attribute of a record, reading, seeking and closing.
#include "core/fs/ntfs/ntfs_reader.h"

#include <algorithm>
#include <cstring>

#include "core/base/format.h"
#include "core/base/log.h"
#include "core/fs/ntfs/ntfs_record.h"
#include "core/storage/storage.h"

namespace {

// A run list that starts late is read with zeros in front only within this bound.
constexpr int64_t kMaxGapBytes = 0x280000000;

}  // namespace

TNTFS::TNTFS(TStorage* DiskStorage, bool UseUnerase) : FileSystem(DiskStorage), fUSE_NTFS_UNERASE(UseUnerase) {
  FFS = fsNTFS;
  // Record 5 is the root directory of an NTFS volume.
  FCurrent_Directory = 5;
  fFreeSpace = -1;
}

TNTFS::~TNTFS() {
  // A stream's inputs are files of this reader and close themselves through it.
  for (THandle h : fStreamHandles)
    if (TNTFSfile* f = FileOf(h)) f->Stream.reset();
  fFilesTree.reset();
}

int32_t TNTFS::GetBlockSize() { return int32_t(std::max<uint32_t>(65536, fClusterSize)); }

TNTFSfile* TNTFS::FileOf(THandle H) const { return fFiles.Find(H); }

int64_t TNTFS::GetLCNCorrectSize(const TLCNarray& Lcn, int64_t ClusterSize) const {
  // The leading :: picks the free function of the same name; without it the lookup would find this
  // two-argument member.
  return ::GetLCNCorrectSize(Lcn, ClusterSize, fClusterSize);
}

// The handle works on its own copy of Lcn, so the gap and the size changes below do not reach the
// caller's description.
THandle TNTFS::ResetFileExEx(const TLCNarray& Lcn) {
  auto f = std::make_unique<TNTFSfile>();
  f->Lcn = Lcn;
  f->Attributes = Lcn.Attributes;
  f->Packed_Unit_Size = Lcn.Packed_Unit_Size;
  TrunList& runs = f->Lcn.LCN;
  const int64_t covered = RunListCoveredBytes(runs);
  // Makes the list begin at byte 0: with a first run at 0x10000 and 4096-byte clusters, a gap of
  // 16 clusters goes in front. Both the start and the covered bytes must be below the bound, else
  // the list stays as it is.
  if (!runs.empty() && runs.front().StartSize > 0 && runs.front().StartSize < kMaxGapBytes && covered > 0 &&
      covered < kMaxGapBytes) {
    TLCN gap;
    gap.StartSize = 0;
    gap.EndSize = runs.front().StartSize;
    gap.Sector = TLCN::kGap;
    gap.Cluster = TLCN::kSparse;
    gap.ClusterCount = fClusterSize > 0 ? gap.EndSize / fClusterSize : 0;
    runs.insert(runs.begin(), gap);
  }
  if (f->Lcn.IsResident) {
    f->Lcn.Real_size_attr = int64_t(f->Lcn.ResidentData.size());
    f->calculatedFileSize = f->Lcn.Real_size_attr;
  } else {
    const int64_t c = GetLCNCorrectSize(f->Lcn, -1);
    // The header's size is raised to the computed one when smaller, and cut down to it when more
    // than about ten times larger. With c = 1000, a header size of 9000 stays (900 is not above
    // 1000) but 12000 becomes 1000.
    if (f->Lcn.Real_size_attr < c) f->Lcn.Real_size_attr = c;
    if (c >= 0 && f->Lcn.Real_size_attr / 10 > c) f->Lcn.Real_size_attr = c;
    f->calculatedFileSize = c;
  }
  // Only a notice; the handle is still made and gives the attribute's stored data.
  if (Lcn.Attributes & kAttrEncrypted) LogEvent(lcNTFS, 8, 0, erNotify, u"");
  return fFiles.Add(std::move(f));
}

// Reads and parses the record anew for each open, describes the wanted attribute and hands it to
// ResetFileExEx. Exceptions thrown on the way are logged and answered with 0.
THandle TNTFS::ResetFileADS(const TNTFS_FIND_DATA& F, int32_t ADSType, const std::u16string& ADSName,
                            int32_t InternalIndex) {
  try {
    if (!Mounted()) return 0;
    // An encrypted file's main data is handed out as its raw backup stream when it can be.
    if (InternalIndex == -1 && ADSName.empty() && (ADSType < 0 || uint32_t(ADSType) == kAttrData) &&
        (F.dwFileAttributes & kAttrEncrypted) && !(F.dwFileAttributes & faRawEncrypted)) {
      THandle h = ResetFileEx_EncryptedFile(F);
      // Without a raw stream the open goes on below and reaches the data attribute itself.
      if (!IsNoHandle(h)) return h;
    }
    uint32_t type = uint32_t(ADSType);
    // A negative type means $DATA only in a lookup by name. With an index it means that the type
    // is not checked.
    if (InternalIndex == -1 && ADSType < 0) type = kAttrData;
    // The low 48 bits are the record number; the sequence number above them is ignored, so
    // 0x0003000000000005 opens record 5 whatever its current sequence.
    const int64_t inode = F.MFT_Reference & 0xFFFFFFFFFFFFll;
    std::vector<uint8_t> rec(fRecordSize);
    if (!GetRecordWithFixUp(inode, rec.data(), fRecordSize)) return 0;
    TNtfs_File_Streams table(this);
    if (!table.ParseMftRecord(rec.data(), fRecordSize, Inode2Sector(inode), inode)) return 0;
    TLCNarray lcn;
    bool ok;
    if (InternalIndex == -1) {
      ok = Attr_Reset(table, type, lcn, ADSName);
    } else {
      // An index names one entry; a type or name given with it must be that entry's.
      if (InternalIndex < 0 || InternalIndex >= table.Count()) return 0;
      const TNtfs_File_Stream& s = table.Stream(InternalIndex);
      if ((ADSType >= 0 && s.aType != uint32_t(ADSType)) || (!ADSName.empty() && s.Name != ADSName)) return 0;
      ok = Attr_Reset_One(table, InternalIndex, lcn);
    }
    if (!ok) return 0;
    THandle h = ResetFileExEx(lcn);
    // The result of FileOf needs no check here because ResetFileExEx has just added the handle.
    FileOf(h)->FileInode = inode;
    return h;
  } catch (const std::exception& e) {
    LogEvent(lcNTFS, 0, 0, erNotify, FormatStr(u"ResetFileADS %s", {std::string(e.what())}));
    return 0;
  }
}

THandle TNTFS::ResetFileEx(const TNTFS_FIND_DATA& F, int32_t Params) {
  return ResetFileADS(F, Params, std::u16string(), -1);
}

THandle TNTFS::ResetFileInode(int32_t Params, int64_t Inode) {
  TNTFS_FIND_DATA fd;
  // Only the reference is filled in; the attributes that ResetFileADS tests for encryption keep
  // the defaults of TNTFS_FIND_DATA.
  fd.MFT_Reference = Inode;
  return ResetFileEx(fd, Params);
}

// A negative stream result becomes 0, so a caller cannot tell a failed stream read, a bad handle
// and the end of the data apart by the return value.
int64_t TNTFS::BlockRead(THandle hFile, void* pBuff, uint32_t BuffSize) {
  TNTFSfile* f = FileOf(hFile);
  if (f == nullptr || pBuff == nullptr || fClusterSize == 0) return 0;
  if (f->OpenAsStream && f->Stream) return std::max<int64_t>(f->Stream->Read(pBuff, BuffSize), 0);
  auto* dst = static_cast<uint8_t*>(pBuff);
  if (f->Lcn.IsResident) return ReadResidentData(*f, dst, BuffSize);
  return ReadNonResidentData(*f, dst, BuffSize);
}

bool TNTFS::CloseFile(THandle& hFile) {
  TNTFSfile* f = FileOf(hFile);
  if (f == nullptr) return false;
  if (f->Stream) {
    // The destructor walks this list, so a handle being closed has to leave it.
    std::erase(fStreamHandles, hFile);
    // Its inputs close their own handles of this reader while it still stands in the table.
    f->Stream.reset();
  }
  return fFiles.Close(hFile);
}

int64_t TNTFS::Seek(THandle hFile, int64_t Offset, uint16_t Origin) {
  TNTFSfile* f = FileOf(hFile);
  if (f == nullptr) return -1;
  if (f->OpenAsStream && f->Stream) {
    // Stream handles move to the exact byte; the rounding to clusters below applies only to the
    // others.
    const int64_t target = SeekTarget(f->Stream->GetPosition(), f->Stream->GetSize(), Offset, Origin);
    return target < 0 ? -1 : f->Stream->Seek(target, soBeginning);
  }
  int64_t base = 0;
  switch (Origin) {
    case kSeekFromBeginning: base = 0; break;
    case kSeekFromCurrent: base = f->FilePointer; break;
    case kSeekFromEnd: base = GetFileSize(hFile); break;
    default: return -1;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, Offset, &target) || target < 0) return -1;
  // Rounds down: offset 10000 with 4096-byte clusters lands on 8192. The rounded position is
  // returned, so a caller after byte 10000 must skip the first 1808 bytes it reads.
  if (fClusterSize > 0) target = target / fClusterSize * fClusterSize;
  f->FilePointer = target;
  f->Curnode = 0;
  return target;
}

bool TNTFS::Eof(THandle hFile) {
  TNTFSfile* f = FileOf(hFile);
  // An unknown handle counts as at its end, so a loop that reads until Eof stops.
  if (f == nullptr) return true;
  if (f->OpenAsStream && f->Stream) return f->Stream->GetPosition() >= f->Stream->GetSize();
  if (f->Lcn.IsResident) return f->FilePointer >= int64_t(f->Lcn.ResidentData.size());
  return f->FilePointer >= f->Lcn.Real_size_attr;
}

int64_t TNTFS::GetFileSize(THandle hFile) {
  TNTFSfile* f = FileOf(hFile);
  if (f == nullptr) return -1;
  if (f->OpenAsStream && f->Stream) return f->Stream->GetSize();
  if (f->Lcn.IsResident) return int64_t(f->Lcn.ResidentData.size());
  const int64_t c = GetLCNCorrectSize(f->Lcn, -1);
  // Also changes the handle: Eof compares with Real_size_attr, so from here on it uses the
  // recomputed size and not the one settled at opening. A Seek from the end passes through here
  // too.
  f->Lcn.Real_size_attr = c;
  return c;
}
