// The UDF volume of one track: the anchor, partition and file set that lead to the root, and
// the block maps (virtual allocation table, metadata partition, sparing table).
#include <algorithm>
#include <exception>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/fs/cdfs/udf.h"
#include "core/platform/codepage.h"

namespace {

constexpr int64_t kAnchorSector = 256;
constexpr uint64_t kMaxVatBytes = 64ull << 20;
constexpr uint32_t kVatHeaderMax = 2 * 65535;

bool IsFileEntryTag(const uint8_t* P) {
  const uint16_t id = LoadU16LE(P);
  return (id == kUdfTagFileEntry || id == kUdfTagExtFileEntry) && UdfTagChecksumValid(P);
}

}  // namespace

TUDF::TUDF(TCDDrive* cdRom, int32_t TrackNumber) : TCDFileSystem(cdRom, TrackNumber) { fClusterSize = kCDSectorSize; }

TUDF::~TUDF() {
  // The lost-entry reader calls back into this one while it goes.
  UDF_Unerase.reset();
}

void TUDF::Log(const std::u16string& Text, TErrorType Type) { ReportError(0, 0, Type, Text); }

bool TUDF::InitVolume() {
  VAT.clear();
  MetadataPartition.clear();
  SparingTableOffset = 0;
  bExtUdfCheck = false;
  return OwnerCD != nullptr && OwnerCD->TOC().TrackCount > 0;
}

int64_t TUDF::DiscSectors() {
  // The drive reports its last block.
  const int64_t last = OwnerCD != nullptr ? int64_t(OwnerCD->TotalBlocksOnDisc()) : 0;
  return last > 0 ? last + 1 : 0;
}

int64_t TUDF::FindDescriptor(int64_t Count, uint16_t Identifier, int64_t Start) {
  uint8_t tag[16];
  for (int64_t i = 0; i < Count; ++i) {
    if (!ReadBLockBytes(Start + i, tag, sizeof tag)) continue;
    if (LoadU16LE(tag) == Identifier && UdfTagChecksumValid(tag)) return Start + i;
  }
  return -1;
}

int64_t TUDF::TranslateBlock(bool UseVat, int64_t n) const {
  if (UseVat && !VAT.empty() && n >= 0 && n < int64_t(VAT.size())) n = VAT[size_t(n)];
  int64_t s = 0;
  for (const Short_ad& ad : MetadataPartition) {
    const int64_t length = ad.ExtentLength;
    if (n >= s && n < s + length) return int64_t(ad.ExtentPosition) + (n - s);
    s += length;
  }
  return n;
}

int64_t TUDF::EntrySector(const TNTFS_FIND_DATA& F) const {
  if (F.MFT_Reference >= 0 && (F.MFT_Reference & kAbsoluteEntry) != 0) return F.Node_Index;
  return PartitionLBA + TranslateBlock(true, F.Node_Index);
}

bool TUDF::ReadBLockBytes(int64_t Sector, uint8_t* Out, size_t Bytes) {
  uint8_t sector[kCDSectorSize];
  if (Bytes > kCDSectorSize || !ReadBLock(Sector, sector, 1)) return false;
  std::copy(sector, sector + Bytes, Out);
  return true;
}

void TUDF::EnableUnerase() {
  ValidDrive = false;
  StreamDir = -1;
  Root_Inode = TNTFS_FIND_DATA{};
  try {
    const int64_t track = int64_t(Track.AbsAddress);
    uint8_t d[512] = {};
    // Only an anchor descriptor counts: a zero tag has a valid checksum too.
    if (!ReadBLockBytes(track + kAnchorSector, d, sizeof d) || LoadU16LE(d) != kUdfTagAnchor ||
        !UdfTagChecksumValid(d)) {
      Log(u"Damaged UDF header. Avdp");
      return;
    }
    const uint32_t seqLength = LoadU32LE(d + 16), seqLocation = LoadU32LE(d + 20);
    const int64_t seqSectors = std::min<int64_t>((int64_t(seqLength) + kCDSectorSize - 1) / kCDSectorSize, 256);
    const int64_t pd = FindDescriptor(seqSectors, kUdfTagPartition, seqLocation);
    if (pd < 0) Log(u"Damaged UDF header. RootDir");
    if (pd < 0 || !ReadBLockBytes(pd, d, sizeof d) || !UdfTagChecksumValid(d)) {
      Log(u"Damaged UDF header. Pd");
      return;
    }
    PartitionLBA = LoadU32LE(d + 188);
    ReadVat();
    ReadMetadataPartition();
    ReadSparingTable();

    const int64_t start = SparingTableOffset > 0 ? SparingTableOffset : track + PartitionLBA;
    const int64_t fsd = FindDescriptor(256, kUdfTagFileSet, start);
    uint32_t rootBlock = 0;
    if (fsd >= 0) {
      if (!ReadBLockBytes(fsd, d, sizeof d) || !UdfTagChecksumValid(d)) {
        Log(u"Damaged UDF header. Fsd");
        return;
      }
      ParentID = -1;
      rootBlock = LoadU32LE(d + 404);
      // The system stream directory (UDF 2.00 and later) holds the volume's own files.
      StreamDir = (LoadU32LE(d + 464) & 0x3FFFFFFF) != 0 ? int64_t(LoadU32LE(d + 468)) : -1;
      fRootDir = rootBlock;
      uint8_t tag[16];
      if (ReadBLockBytes(PartitionLBA + TranslateBlock(true, fRootDir), tag, 16) && IsFileEntryTag(tag)) {
        ValidDrive = true;
      }
    }
    if (!ValidDrive) {
      // No file set, or its root is no File Entry: the first File Entry of the partition is
      // taken as the root, and the partition start follows from its tag location.
      int64_t root = int64_t(rootBlock) + PartitionLBA;
      uint8_t tag[16] = {};
      if (!ReadBLockBytes(root, tag, 16) || !IsFileEntryTag(tag)) {
        root = FindDescriptor(256, kUdfTagFileEntry, track + PartitionLBA);
        if (root < 0) root = FindDescriptor(256, kUdfTagExtFileEntry, track + PartitionLBA);
        if (root < 0 || !ReadBLockBytes(root, tag, 16)) {
          LogText(u"FileEntry Root Directory not found ");
          return;
        }
      }
      const int64_t location = LoadU32LE(tag + 12);
      PartitionLBA = root - location;
      // The root is addressed like every other entry, by its block in the partition; the
      // maps no longer apply to a root found this way.
      VAT.clear();
      MetadataPartition.clear();
      fRootDir = location;
      ValidDrive = true;
    }
    TNTFS_FIND_DATA root;
    InitFindData(root, fRootDir, -1);
    root.Node_Index = uint32_t(fRootDir);
    root.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    root.Pointer_to_Node_Owner = this;
    root.FileSystem = this;
    std::vector<uint8_t> fe;
    TUdfFileEntry parsed;
    if (ReadFileEntry(EntrySector(root), fe, parsed)) root.FileSize = int64_t(parsed.InformationLength);
    SetFindDataName(root, u"\\");
    Root_Inode = root;
  } catch (const std::exception& e) {
    ValidDrive = false;
    ReportError(29, 0, erCritical, u"Tcdfs.EnableUnerase " + Utf8ToWide(e.what()));
  }
}

bool TUDF::ReadFileEntry(int64_t Sector, std::vector<uint8_t>& Fe, TUdfFileEntry& Parsed) {
  Fe.assign(kCDSectorSize, 0);
  if (!ReadBLock(Sector, Fe.data(), 1)) return false;
  return UdfParseFileEntry(Fe.data(), Parsed);
}

void TUDF::ReadVat() {
  VAT.clear();
  const int64_t disc = DiscSectors();
  if (disc < 2) return;
  uint8_t tag[16];
  int64_t at = disc - 1;
  if (!ReadBLockBytes(at, tag, 16) || !IsFileEntryTag(tag)) {
    at = disc - 2;
    if (!ReadBLockBytes(at, tag, 16) || !IsFileEntryTag(tag)) return;
  }
  std::vector<uint8_t> sector;
  TUdfFileEntry fe;
  if (!ReadFileEntry(at, sector, fe) || !fe.Fits()) return;
  // A table holds 4 bytes for each block of the disc, after a header.
  const uint64_t cap = std::min<uint64_t>(kMaxVatBytes, uint64_t(disc) * 4 + kVatHeaderMax);
  if (fe.InformationLength == 0 || fe.InformationLength > cap) return;
  std::unique_ptr<TFile> f = OpenEntry(at);
  if (!f || f->FileSize != int64_t(fe.InformationLength)) return;
  std::vector<uint8_t> data(size_t(f->FileSize));
  if (ReadOpenFile(*f, data.data(), uint32_t(data.size())) != int64_t(data.size())) return;
  if (data.size() < 4) return;
  const uint64_t used = uint64_t(LoadU16LE(data.data())) + LoadU16LE(data.data() + 2);
  if (used > data.size()) return;
  const size_t count = (data.size() - size_t(used)) / 4;
  VAT.resize(count);
  for (size_t i = 0; i < count; ++i) VAT[i] = LoadU32LE(data.data() + used + 4 * i);
}

void TUDF::ReadMetadataPartition() {
  MetadataPartition.clear();
  if (PartitionLBA < 0 || PartitionLBA >= DiscSectors()) return;
  std::vector<uint8_t> sector;
  TUdfFileEntry fe;
  if (!ReadFileEntry(PartitionLBA, sector, fe) || !UdfTagChecksumValid(sector.data())) return;
  // Only the metadata file (ICB file type 250) maps blocks; any other entry that happens to
  // stand at the partition's first block is not a map.
  if (fe.FileType != 250 || !fe.Fits()) return;
  const uint32_t size = fe.AllocationType == 1 ? 16 : fe.AllocationType == 0 ? 8 : 0;
  if (size == 0) return;
  const uint8_t* ad = sector.data() + fe.Fixed + fe.L_EA;
  for (uint32_t i = 0; i + size <= fe.L_AD; i += size) {
    const uint32_t length = LoadU32LE(ad + i) & 0x3FFFFFFF;
    if (length == 0) break;
    MetadataPartition.push_back({length / kCDSectorSize, LoadU32LE(ad + i + 4)});
  }
}

void TUDF::ReadSparingTable() {
  SparingTableOffset = 0;
  if (PartitionLBA < 0 || PartitionLBA >= DiscSectors()) return;
  uint8_t s[kCDSectorSize];
  if (!ReadBLock(PartitionLBA, s, 1) || !UdfTagChecksumValid(s)) return;
  const uint32_t n = std::min<uint32_t>(LoadU16LE(s + 48), (kCDSectorSize - 56) / 8);
  if (n == 0 || !UdfTagCrcValid(s, n * 8 + 56)) return;
  SparingTableOffset = LoadU32LE(s + 56 + (n - 1) * 8 + 4);
}
