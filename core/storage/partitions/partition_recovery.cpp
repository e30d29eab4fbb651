#include "core/storage/partitions/partition_recovery.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/storage/storage.h"

namespace {

// Confirmed boot sectors (forward) or steps (backward) after which the search gives up.
constexpr int32_t kMaxSteps = 100;
// Where the backward pass looks when the last sector holds no boot sector.
constexpr int64_t kBackwardJump = 5103;
// How many 1 MiB boundaries the forward pass looks ahead behind a found volume (256 MiB: more
// than the reserved partitions of both Windows GPT layouts, 16 and 128 MiB).
constexpr int64_t kLookAhead = 256;

// A + B - C, false on overflow.
bool SectorAt(int64_t A, int64_t B, int64_t C, int64_t& Result) {
  int64_t sum;
  return !__builtin_add_overflow(A, B, &sum) && !__builtin_sub_overflow(sum, C, &Result);
}

// NTFS sectors per cluster: up to 128 as written; above that the byte is a negative power of two.
int64_t NtfsSectorsPerCluster(uint8_t B) {
  if (B <= 0x80) return B;
  const int shift = 256 - B;
  return shift <= 31 ? int64_t{1} << shift : 0;
}

bool IsMediaByte(uint8_t B) { return B == 0xF0 || B >= 0xF8; }

// Bytes 3..10 equal "NTFS    " regardless of case.
bool IsNtfsOemId(const uint8_t* S) {
  static const char kId[] = "NTFS    ";
  for (int i = 0; i < 8; ++i) {
    char c = static_cast<char>(S[3 + i]);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kId[i]) return false;
  }
  return true;
}

}  // namespace

TPartitionRecovery::TPartitionRecovery(TStorage* DiskID) : Storage(DiskID), tree(std::make_unique<TPartitionTree>()) {}

TPartitionRecovery::~TPartitionRecovery() = default;

bool TPartitionRecovery::CheckNtfsBootSector(const uint8_t* Sector, TPartitionRec& Rec) {
  if (!IsNtfsOemId(Sector) || LoadU32LE(Sector + 36) != 0x00800080) return false;
  const auto size = static_cast<int64_t>(LoadU64LE(Sector + 40));
  const int64_t spc = NtfsSectorsPerCluster(Sector[13]);
  const auto mft = static_cast<int64_t>(LoadU64LE(Sector + 48));
  const auto mirr = static_cast<int64_t>(LoadU64LE(Sector + 56));
  int64_t root, rootMirr;
  // The volume's sector count is its size + 1 (the backup boot sector behind it).
  if (size <= 0 || size == std::numeric_limits<int64_t>::max() || spc <= 0 || __builtin_mul_overflow(mft, spc, &root) || __builtin_mul_overflow(mirr, spc, &rootMirr))
    return false;
  Rec = {};
  Rec.VolumeSize = size;
  Rec.VolumeRoot = root;
  Rec.VolumeRootMirr = rootMirr;
  Rec.FileSystem = u"NTFS";
  Rec.fs = fsNTFS;
  return true;
}

bool TPartitionRecovery::CheckFatBootSector(const uint8_t* Sector, TPartitionRec& Rec) {
  const bool jump = (Sector[0] == 0xEB && Sector[2] == 0x90) || Sector[0] == 0xE9;
  const uint16_t bps = LoadU16LE(Sector + 11);
  const uint8_t spc = Sector[13];
  if (!jump || bps == 0 || bps % 512 != 0) return false;
  if (spc == 0 || (spc & (spc - 1)) != 0) return false;
  const int64_t rootSectors = (int64_t{LoadU16LE(Sector + 17)} * 32 + bps - 1) / bps;
  const uint16_t fatSize16 = LoadU16LE(Sector + 22);
  const int64_t fatSize = fatSize16 ? fatSize16 : LoadU32LE(Sector + 36);
  const uint16_t total16 = LoadU16LE(Sector + 19);
  const int64_t total = total16 ? total16 : LoadU32LE(Sector + 32);
  const int64_t reserved = LoadU16LE(Sector + 14);
  const int64_t fatCount = Sector[16];
  if (total == 0 || fatSize == 0 || fatCount == 0) return false;
  const int64_t clusters = (total - rootSectors - reserved - fatSize * fatCount) / spc;
  Rec = {};
  if (clusters <= 4084) {
    Rec.FileSystem = u"Fat12";
    Rec.fs = fsFAT12;
  } else if (clusters > 65524) {
    Rec.FileSystem = u"Fat32";
    Rec.fs = fsFAT32;
  } else {
    Rec.FileSystem = u"Fat16";
    Rec.fs = fsFAT16;
  }
  Rec.VolumeSize = total;
  if (Rec.fs == fsFAT32)
    Rec.VolumeRoot = reserved + fatCount * fatSize + (int64_t{LoadU32LE(Sector + 44)} - 2) * spc;
  else
    Rec.VolumeRoot = reserved + fatCount * fatSize16;
  Rec.VolumeRootMirr = Rec.VolumeRoot;
  Rec.FAT1 = static_cast<int32_t>(reserved);
  Rec.FAT2 = static_cast<int32_t>(reserved + fatSize);
  return true;
}

bool TPartitionRecovery::CheckFatSignature(const uint8_t* Sector, const TPartitionRec& Rec) {
  // The first entry holds the media byte (0xF0 on floppies, 0xF8 on fixed disks, ...); FAT32
  // entries have 28 bits, their top four are reserved and left as the formatter wrote them.
  if (!IsMediaByte(Sector[0]) || Sector[1] != 0xFF || Sector[2] != 0xFF) return false;
  if (Rec.fs == fsFAT12) return true;
  if (Rec.fs == fsFAT16) return Sector[3] == 0xFF;
  if (Rec.fs == fsFAT32)
    return (Sector[3] & 0x0F) == 0x0F && Sector[4] == 0xFF && Sector[5] == 0xFF && Sector[6] == 0xFF &&
           (Sector[7] & 0x0F) == 0x0F;
  return false;
}

bool TPartitionRecovery::SectorReadable(int64_t Sector) {
  return Storage->ReadSector(Sector, fScratch.data(), 1);
}

bool TPartitionRecovery::SectorBeginsWith(int64_t Sector, const char* Text) {
  return SectorReadable(Sector) && std::memcmp(fScratch.data(), Text, std::strlen(Text)) == 0;
}

bool TPartitionRecovery::FatSignatureAt(int64_t Sector, const TPartitionRec& Rec) {
  return SectorReadable(Sector) && CheckFatSignature(fScratch.data(), Rec);
}

void TPartitionRecovery::Report(const std::u16string& Text) {
  if (Callback) Callback(-1, Text);
}

bool TPartitionRecovery::CheckNtfs(TFoundPartition& Record, const uint8_t* Boot, int64_t Sector) {
  TPartitionRec r;
  if (!CheckNtfsBootSector(Boot, r)) return false;
  int64_t at1, at2;
  const bool primary = SectorAt(Sector, r.VolumeRoot, 0, at1) && SectorAt(Sector, r.VolumeRootMirr, 0, at2) &&
                       SectorBeginsWith(at1, "FILE") && SectorBeginsWith(at2, "FILE");
  bool backup = false;
  if (SectorAt(Sector, r.VolumeRoot, r.VolumeSize, at1) && at1 > 0 &&
      SectorAt(Sector, r.VolumeRootMirr, r.VolumeSize, at2))
    backup = SectorBeginsWith(at1, "FILE") && SectorBeginsWith(at2, "FILE");
  if (primary == backup) return false;
  const int64_t start = primary ? Sector : Sector - r.VolumeSize;
  int64_t end;
  if (!SectorAt(start, r.VolumeSize, -1, end)) return false;
  Record = {};
  Record.Verified = true;
  Record.StartSector = start;
  Record.PrimaryBootSector = primary ? Sector : -1;
  Record.BackupBootSector = primary ? -1 : Sector;
  Record.SectorsCount = r.VolumeSize + 1;
  Record.FileSystem = fsNTFS;
  AddFoundPartition(Record);
  Report(FormatStr(u"NTFS Volume: %d - %d. Size %d. %s sector %d",
                   {start, end, r.VolumeSize + 1,
                    primary ? u"Original boot" : u"Backup boot", Sector}));
  return true;
}

bool TPartitionRecovery::CheckFat(TFoundPartition& Record, const uint8_t* Boot, int64_t Sector) {
  TPartitionRec r;
  if (!CheckFatBootSector(Boot, r)) return false;
  int64_t at;
  const bool primary = SectorAt(Sector, r.VolumeRoot, 0, at) && SectorReadable(at) &&
                       (FatSignatureAt(Sector + r.FAT1, r) || FatSignatureAt(Sector + r.FAT2, r));
  // Only FAT32 keeps a backup boot sector, 6 sectors behind the volume's start. Read as one, a
  // FAT12/16 boot sector whose FATs are 6 sectors long would find its own first FAT and be
  // refused as ambiguous.
  const bool backup = r.fs == fsFAT32 && SectorAt(Sector, r.VolumeRoot, 6, at) && SectorReadable(at) &&
                      (FatSignatureAt(Sector - 6 + r.FAT1, r) || FatSignatureAt(Sector - 6 + r.FAT2, r));
  if (primary == backup) return false;
  Record = {};
  Record.Verified = true;
  Record.StartSector = primary ? Sector : Sector - 6;
  Record.PrimaryBootSector = primary ? Sector : -1;
  Record.BackupBootSector = primary ? -1 : Sector;
  Record.SectorsCount = r.VolumeSize;
  Record.FileSystem = r.fs;
  AddFoundPartition(Record);
  Report(FormatStr(u"%s Volume: %d - %d. Size %d. %s sector %d",
                   {r.FileSystem, Record.StartSector, Record.StartSector + r.VolumeSize, r.VolumeSize,
                    primary ? u"Original boot" : u"Backup boot", Sector}));
  return true;
}

bool TPartitionRecovery::CheckSectorForBootRecord(TFoundPartition& Record, const uint8_t* Data, int64_t Sector) {
  const size_t size = bb.size();
  if (!Data) {
    if (!Storage->ReadSector(Sector, bb.data(), 1)) return false;
    Data = bb.data();
  }
  if (Data[510] != 0x55 || Data[511] != 0xAA) return false;
  // Both tests look at this copy, whatever sectors the first one reads on the way.
  const std::vector<uint8_t> boot(Data, Data + size);
  const bool buffered = Storage->BufferedRead();
  Storage->SetBufferedRead(false);
  const bool found = CheckNtfs(Record, boot.data(), Sector) || CheckFat(Record, boot.data(), Sector);
  Storage->SetBufferedRead(buffered);
  return found;
}

void TPartitionRecovery::AddFoundPartition(const TFoundPartition& Record) {
  for (TFoundPartition& p : fPartList) {
    if (p.StartSector != Record.StartSector || p.SectorsCount != Record.SectorsCount) continue;
    if (Record.PrimaryBootSector != -1) p.PrimaryBootSector = Record.PrimaryBootSector;
    if (Record.BackupBootSector != -1) p.BackupBootSector = Record.BackupBootSector;
    if (Record.Verified) p.Verified = true;
    if (p.FileSystem != Record.FileSystem) p.FileSystem = fsNone;
    return;
  }
  fPartList.push_back(Record);
  const auto id = static_cast<int32_t>(fPartList.size() - 1);
  const auto sectorSize = static_cast<uint16_t>(Storage->SectorSize());
  if (fAddPartitionToIndex)
    fAddPartitionToIndex(Record.StartSector, Record.SectorsCount, Record.FileSystem, id, sectorSize);
  else
    tree->AddElement(Record.StartSector, Record.SectorsCount, Record.FileSystem, id, sectorSize);
}

int64_t TPartitionRecovery::AlignmentSectors() const {
  return std::max<int64_t>((int64_t{1} << 20) / Storage->SectorSize(), 1);
}

bool TPartitionRecovery::ForwardPass(int64_t Pos) {
  const int64_t total = Storage->SizeInSectors();
  const int64_t step = AlignmentSectors();
  int32_t confirmed = 0;
  while (Pos < total) {
    Storage->SetBufferedRead(false);
    TFoundPartition found;
    bool hit = CheckSectorForBootRecord(found, nullptr, Pos);
    // Behind a found volume the next one need not follow at once: a GPT disk as Windows lays it
    // out keeps a reserved partition without a file system between the system partition and the
    // main NTFS. Look a short way ahead at the boundaries partitions start on today.
    const int64_t last = Pos + kLookAhead * step;
    for (int64_t ahead = (Pos / step + 1) * step; !hit && confirmed > 0 && ahead < total && ahead <= last; ahead += step) {
      // The chain goes on only from a volume that starts there.
      if (CheckSectorForBootRecord(found, nullptr, ahead) && found.PrimaryBootSector == ahead) hit = true, Pos = ahead;
    }
    if (!hit) break;
    if (++confirmed > kMaxSteps) return false;
    if (found.SectorsCount <= 0 || __builtin_add_overflow(Pos, found.SectorsCount, &Pos)) break;
  }
  return true;
}

void TPartitionRecovery::BackwardPass() {
  const int64_t total = Storage->SizeInSectors();
  int64_t pos = total - 1;
  int32_t steps = 0;
  while (pos > 0) {
    Storage->SetBufferedRead(false);
    if (++steps > kMaxSteps) return;
    TFoundPartition found;
    if (CheckSectorForBootRecord(found, nullptr, pos)) {
      pos = pos - found.SectorsCount + 1;
    } else if (pos == total - 1) {
      pos = total - kBackwardJump;
    } else {
      return;
    }
    pos -= 1;
  }
}

int32_t TPartitionRecovery::ImideatlyScan() {
  try {
    const int32_t ss = Storage ? Storage->SectorSize() : 0;
    if (ss < 512) return 0;
    bb.assign(static_cast<size_t>(ss), 0);
    fScratch.assign(static_cast<size_t>(ss), 0);
    // Old disks put the first partition at sector 63, today's at 1 MiB (sector 2048 of 512 bytes,
    // 256 of 4096).
    const int64_t aligned = AlignmentSectors();
    if (ForwardPass(63) && (aligned == 63 || ForwardPass(aligned))) BackwardPass();
  } catch (...) {
    // The search is a best effort: whatever it found so far stands.
  }
  bb.clear();
  bb.shrink_to_fit();
  return 0;
}
