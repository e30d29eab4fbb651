// UDF files: data embedded in the File Entry or in extents named by its allocation descriptors,
// which may continue in chains of Allocation Extent Descriptors.
#include <algorithm>
#include <cstring>
#include <set>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/fs/cdfs/udf.h"

namespace {

// Opens files from their File Entries and reads them by byte position. OpenEntry checks the entry,
// then either copies embedded data or has CollectExtents turn the allocation descriptors into a
// flat list of extents. ResetFileEx puts the result under a handle, and ReadOpenFile finds the
// extent under the file pointer for each piece it delivers. FileSectors opens an entry the same
// way without a handle, to list the sectors its data occupies.
constexpr int kMaxAedHops = 1024;
constexpr uint32_t kAedHeader = 24;
// Bounds one disc read, and with it the work buffer, however large the caller's request is.
constexpr uint32_t kReadChunk = 64 * 1024;

// One common shape for the three descriptor layouts, so that the code after AppendAds need not
// tell them apart.
struct TRawAd {
  uint32_t Length = 0;  // with the type bits
  uint32_t Position = 0;
  uint16_t Partition = 0;
};

// Type 0 and unlisted values give 8-byte descriptors. Embedded data, type 3, does not get this
// far: OpenEntry returns before it.
uint32_t AdSize(uint16_t AllocationType) { return AllocationType == 1 ? 16 : AllocationType == 2 ? 20 : 8; }

void AppendAds(const uint8_t* P, uint32_t Bytes, uint32_t Size, std::vector<TRawAd>& Out) {
  // A partial descriptor at the end is ignored: 30 bytes of 8-byte descriptors give 3 entries.
  for (uint32_t i = 0; i + Size <= Bytes; i += Size) {
    TRawAd ad;
    ad.Length = LoadU32LE(P + i);
    if (Size == 20) {
      // Extended descriptors: extent length, recorded length, information length, location.
      ad.Position = LoadU32LE(P + i + 12);
      ad.Partition = LoadU16LE(P + i + 16);
    } else {
      ad.Position = LoadU32LE(P + i + 4);
      ad.Partition = Size == 16 ? LoadU16LE(P + i + 8) : 0;
    }
    Out.push_back(ad);
  }
}

}  // namespace

bool TUDF::CollectExtents(const uint8_t* Sector, const TUdfFileEntry& Fe, TFile& F) {
  const uint32_t size = AdSize(Fe.AllocationType);
  const bool shortAds = size == 8;
  std::vector<TRawAd> ads;
  AppendAds(Sector + Fe.Fixed + Fe.L_EA, Fe.L_AD, size, ads);
  std::set<uint32_t> visited;
  int hops = 0;
  std::vector<uint8_t> aed(kCDSectorSize);
  // Type 3 in the last descriptor points to a block with more of them. It is removed and that
  // block's descriptors take its place, so the list grows until it ends in an ordinary one.
  while (!ads.empty() && (ads.back().Length >> 30) == 3) {
    const TRawAd next = ads.back();
    ads.pop_back();
    // A chain that runs on forever or comes back to a block it passed is damaged.
    if (++hops > kMaxAedHops || !visited.insert(next.Position).second) {
      Log(FormatStr(u"UUDF:ResetFile. AED chain loops at block %d", {int64_t(next.Position)}), erDebug);
      return false;
    }
    const int64_t b = TranslateBlock(false, next.Position);
    if (!ReadBLock(PartitionLBA + b, aed.data(), 1)) return false;
    const uint32_t l = LoadU32LE(aed.data() + 20);
    // Limits l to 2048 - 24 = 2024 before it is used, which keeps both the CRC and AppendAds
    // inside the one-sector buffer.
    if (uint64_t(l) + kAedHeader > kCDSectorSize) {
      Log(FormatStr(u"We need to check this! %d", {F.ParentFE}), erDebug);
      return false;
    }
    if (!UdfTagCrcValid(aed.data(), l + kAedHeader)) {
      // What was collected so far is all the file has.
      Log(u"UUDF:ResetFile. Tag not FullChackSum::: AED", erDebug);
      break;
    }
    AppendAds(aed.data() + kAedHeader, l, size, ads);
  }
  // Summed in 64 bits, as many extents of up to 1 GiB can pass 32. It caps the size: 8192 bytes of
  // extents under a recorded length of 10000 give a file of 8192.
  uint64_t sum = 0;
  for (const TRawAd& ad : ads) {
    // The low 30 bits are the length and the top two the type: 0x40000800 is 2048 bytes of type 1.
    const uint32_t length = ad.Length & 0x3FFFFFFF;
    const uint32_t type = ad.Length >> 30;
    if (length == 0) break;  // the descriptors end here
    if (type == 3) continue;
    TExtent e;
    e.Length = length;
    e.Position = ad.Position;
    // Types 1 and 2 have no recorded data. They still take up room in the file, so they are kept
    // as extents and read as zeros.
    e.Recorded = type == 0;
    // Long descriptors name their partition: file data on the physical one (reference 0) is
    // not mapped through the metadata partition.
    e.Mapped = shortAds || ad.Partition != 0;
    F.Base.push_back(e);
    sum += length;
  }
  // Bytes past the recorded extents are nowhere on the disc.
  F.FileSize = int64_t(std::min<uint64_t>(sum, uint64_t(F.FileSize)));
  return true;
}

std::unique_ptr<TUDF::TFile> TUDF::OpenEntry(int64_t Sector) {
  std::vector<uint8_t> s;
  TUdfFileEntry fe;
  if (!ReadFileEntry(Sector, s, fe)) return nullptr;
  if (!UdfTagChecksumValid(s.data())) {
    Log(u"ResetFile: FE", erDebug);
    return nullptr;
  }
  // Must come before the CRC and any use of the descriptor area, because those lengths come from
  // the disc and index into the sector.
  if (!fe.Fits()) return nullptr;
  if (bExtUdfCheck && !UdfTagCrcValid(s.data(), fe.Fixed + fe.L_EA + fe.L_AD)) return nullptr;
  auto f = std::make_unique<TFile>();
  f->ParentFE = Sector;
  if (fe.AllocationType == 3) {
    f->Embedded = true;
    // Embedded data lies in the descriptor area, so it cannot be longer than L_AD, whatever the
    // entry claims.
    f->FileSize = int64_t(std::min<uint64_t>(fe.InformationLength, fe.L_AD));
    const uint8_t* data = s.data() + fe.Fixed + fe.L_EA;
    f->FileSource.assign(data, data + f->FileSize);
    return f;
  }
  f->FileSize = int64_t(std::min<uint64_t>(fe.InformationLength, uint64_t(INT64_MAX)));
  if (fe.L_AD == 0) {
    // Without descriptors only an empty file makes sense; a length with nowhere to read it from
    // does not open.
    if (fe.InformationLength != 0) return nullptr;
    return f;
  }
  if (!CollectExtents(s.data(), fe, *f)) return nullptr;
  return f;
}

THandle TUDF::ResetFileEx(const TNTFS_FIND_DATA& F, int32_t) {
  // The virtual folder of deleted files has no File Entry on the disc to open.
  if (!ValidDrive || F.MFT_Reference == kUdfDeletedFolderRef) return 0;
  std::unique_ptr<TFile> f = OpenEntry(EntrySector(F));
  if (!f) return 0;
  return fFiles.Add(std::move(f));
}

int64_t TUDF::ReadOpenFile(TFile& F, void* Buffer, uint32_t Count) {
  if (Buffer == nullptr || Count == 0 || F.FilePointer >= F.FileSize) return 0;
  const int64_t want = std::min<int64_t>(Count, F.FileSize - F.FilePointer);
  auto* out = static_cast<uint8_t*>(Buffer);
  if (F.Embedded) {
    std::memcpy(out, F.FileSource.data() + F.FilePointer, size_t(want));
    F.FilePointer += want;
    return want;
  }
  int64_t done = 0;
  std::vector<uint8_t> work;
  while (done < want) {
    // The extent holding the pointer.
    int64_t start = 0;
    const TExtent* e = nullptr;
    for (const TExtent& x : F.Base) {
      // With extents of 4096 and 6000 bytes and the pointer at 5000, the first is passed, start
      // becomes 4096 and the second is taken at offset 904.
      if (F.FilePointer < start + x.Length) {
        e = &x;
        break;
      }
      start += x.Length;
    }
    if (e == nullptr) break;
    const int64_t offset = F.FilePointer - start;
    // A piece stops at the end of its extent because the next one may lie elsewhere on the disc.
    const int64_t chunk = std::min<int64_t>({want - done, int64_t(e->Length) - offset, int64_t(kReadChunk)});
    if (!e->Recorded) {
      std::memset(out + done, 0, size_t(chunk));
    } else {
      const int64_t block = int64_t(e->Position) + offset / kCDSectorSize;
      const int64_t sector = PartitionLBA + (e->Mapped ? TranslateBlock(false, block) : block);
      const int64_t inSector = offset % kCDSectorSize;
      // Reads start on a sector boundary, so the buffer also holds the bytes before the wanted
      // ones: at offset 904 it is 904 bytes longer than the piece.
      work.resize(size_t(inSector + chunk));
      Read(sector, work.data(), uint32_t(work.size()));
      std::memcpy(out + done, work.data() + inSector, size_t(chunk));
    }
    done += chunk;
    F.FilePointer += chunk;
  }
  return done;
}

int64_t TUDF::BlockRead(THandle hFile, void* pBuff, uint32_t BuffSize) {
  TFile* f = fFiles.Find(hFile);
  return f == nullptr ? 0 : ReadOpenFile(*f, pBuff, BuffSize);
}

bool TUDF::CloseFile(THandle& hFile) { return fFiles.Close(hFile); }

int64_t TUDF::Seek(THandle hFile, int64_t Offset, uint16_t Origin) {
  TFile* f = fFiles.Find(hFile);
  if (f == nullptr) return -1;
  const int64_t target = SeekTarget(f->FilePointer, f->FileSize, Offset, Origin);
  if (target < 0) return -1;
  // Kept to the byte, with no rounding to a sector, since ReadOpenFile can start in the middle of
  // one.
  f->FilePointer = target;
  return target;
}

bool TUDF::Eof(THandle hFile) {
  TFile* f = fFiles.Find(hFile);
  // An unknown handle counts as the end, so a loop that reads until Eof stops.
  return f == nullptr || f->FilePointer >= f->FileSize;
}

int64_t TUDF::GetFileSize(THandle hFile) {
  TFile* f = fFiles.Find(hFile);
  return f == nullptr ? -1 : f->FileSize;
}

// Each run is a first sector and a count. An embedded file gives true with no runs, as its data
// lies in the File Entry's own sector.
bool TUDF::FileSectors(const TNTFS_FIND_DATA& F, std::vector<std::pair<int64_t, int64_t>>& Runs) {
  Runs.clear();
  std::unique_ptr<TFile> f = OpenEntry(EntrySector(F));
  if (!f) return false;
  for (const TExtent& e : f->Base) {
    if (!e.Recorded) continue;
    // Rounds up: 2049 bytes take 2 blocks. Length is at least 1 here, because CollectExtents stops
    // at a zero length.
    const int64_t blocks = (int64_t(e.Length) - 1) / kCDSectorSize + 1;
    if (!e.Mapped || MetadataPartition.empty()) {
      Runs.emplace_back(PartitionLBA + e.Position, blocks);
    } else {
      // The metadata map may send neighbouring blocks to separate places, so each block is
      // translated and becomes a run of its own.
      for (int64_t i = 0; i < blocks; ++i) Runs.emplace_back(PartitionLBA + TranslateBlock(false, e.Position + i), 1);
    }
  }
  return true;
}
