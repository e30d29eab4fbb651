/*
 * Presents an encrypted file's raw backup image as a stream whose bytes are computed when asked
 * for. ResetFileEx_EncryptedFile opens the $EFS attribute and each listed $DATA stream and hands
 * them to TEncryptedFileRaw, whose constructor prepares the headers and works out the sizes. Read
 * then maps fPos to the file header or to one stream's region, and ReadRegion splits that region
 * into name header, block fields, zero fill and stored data. The sizes worked out first and the
 * bytes produced later must follow the same block arithmetic, or later streams would be found at
 * wrong offsets.
 */
#include "core/fs/ntfs/ntfs_efs.h"

#include <algorithm>
#include <cstring>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/fs/block_stream.h"
#include "core/fs/ntfs/ntfs_reader.h"

namespace {

constexpr int64_t kRawHeaderBytes = 66;
constexpr int64_t kEfsMaxBytes = 65536;
constexpr int64_t kBlockData = 65536;
constexpr int64_t kBlockHeader = 512;
constexpr int64_t kBlockFields = 48;
constexpr int64_t kFullBlock = kBlockData + kBlockHeader;  // 66048

// For V of 0 or more: 1000 gives 1024, while 0 and 512 stay as they are.
int64_t RoundUp512(int64_t V) { return (V + 511) / 512 * 512; }

// The Put helpers write little-endian whatever the host and do not grow B, so the caller must have
// sized it for At plus the width written.
void PutU16(std::vector<uint8_t>& B, size_t At, uint16_t V) {
  B[At] = uint8_t(V);
  B[At + 1] = uint8_t(V >> 8);
}
void PutU32(std::vector<uint8_t>& B, size_t At, uint32_t V) {
  for (int i = 0; i < 4; ++i) B[At + size_t(i)] = uint8_t(V >> (8 * i));
}
void PutU64(std::vector<uint8_t>& B, size_t At, uint64_t V) {
  for (int i = 0; i < 8; ++i) B[At + size_t(i)] = uint8_t(V >> (8 * i));
}
// Writes no terminator; zeros after the text come from the buffer's initial fill.
void PutText(std::vector<uint8_t>& B, size_t At, std::u16string_view T) {
  for (size_t i = 0; i < T.size(); ++i) PutU16(B, At + 2 * i, T[i]);
}

// The 48 field bytes of block K of a stream of Size bytes.
std::vector<uint8_t> BlockFields(int64_t K, int64_t Size, bool Named) {
  std::vector<uint8_t> f(kBlockFields, 0);
  const int64_t rest = Size - K * kBlockData;
  const bool full = rest >= kBlockData;
  // Taken from Size and not from rest, so it is the length of the final partial block, and K must
  // not go past that block.
  const uint32_t r = uint32_t(Size % kBlockData);
  // For Size 70000 block 0 is full and gets 66048; block 1 has r = 4464, which rounds to 4608 and
  // gives 5120.
  PutU32(f, 0, full ? uint32_t(kFullBlock) : uint32_t(RoundUp512(r) + kBlockHeader));
  PutText(f, 4, u"GURE");
  PutU64(f, 16, uint64_t(K * kBlockData));
  PutU32(f, 24, 0x1F0);
  PutU32(f, 28, full ? uint32_t(kBlockData) : r);
  PutU32(f, 32, full ? uint32_t(kBlockData) : r);
  PutU32(f, 36, full ? 0x10100000u : (Named ? 0x09090000u : 0x0F0F0000u));
  PutU32(f, 40, 0x00010109);
  PutU32(f, 44, full ? uint32_t(kBlockData) : uint32_t(RoundUp512(r)));
  return f;
}

}  // namespace

// 70000 bytes take 66048 + 5120 = 71168. An exact multiple of 65536 gets no partial block, and an
// empty stream gets no block at all, just its name header.
int64_t TEncryptedFileRaw::StreamRawSize(int64_t Size) {
  if (Size <= 0) return 0;
  const int64_t r = Size % kBlockData;
  return Size / kBlockData * kFullBlock + (r > 0 ? RoundUp512(r) + kBlockHeader : 0);
}

TEncryptedFileRaw::TEncryptedFileRaw(std::unique_ptr<TStream> EfsStream, TAdsStreams Ads)
    : fEfsStream(std::move(EfsStream)), fInputAdsStreams(std::move(Ads)) {
  BuildRawHeaders();
}

TEncryptedFileRaw::TEncryptedFileRaw(std::unique_ptr<TStream> EfsStream, std::unique_ptr<TStream> FileStream)
    : fEfsStream(std::move(EfsStream)) {
  TAdsStream s;
  // Asked before the stream is moved away on the next line; a null stream counts as 0 bytes and
  // still gets a name header.
  s.RealFileSize = FileStream ? FileStream->GetSize() : 0;
  s.Stream = std::move(FileStream);
  fInputAdsStreams.push_back(std::move(s));
  BuildRawHeaders();
}

void TEncryptedFileRaw::BuildRawHeaders() {
  fSize = 0;
  // Without an $EFS stream the object stays empty: fSize is 0 and Read returns 0.
  if (!fEfsStream) return;
  for (const TAdsStream& in : fInputAdsStreams) {
    TStream_0x80 s;
    // An empty name gives ::$DATA, 7 characters or 14 bytes, so the whole name header takes 28 +
    // 14 = 42 bytes.
    const std::u16string text = u":" + in.Name + u":$DATA";
    const size_t nameBytes = text.size() * 2;
    s.NtfsHeader.assign(28 + nameBytes, 0);
    PutU32(s.NtfsHeader, 0, uint32_t(28 + nameBytes));
    PutText(s.NtfsHeader, 4, u"NTFS");
    PutU32(s.NtfsHeader, 24, uint32_t(nameBytes));
    PutText(s.NtfsHeader, 28, text);
    s.RealSize = std::max<int64_t>(in.RealFileSize, 0);
    s.Size = int64_t(s.NtfsHeader.size()) + StreamRawSize(s.RealSize);
    s.Named = !in.Name.empty();
    // A borrowed pointer: fInputAdsStreams keeps the ownership and has to live as long as fStreams
    // is used.
    s.Stream = in.Stream.get();
    fSize += s.Size;
    fStreams.push_back(std::move(s));
  }
  const int64_t efs = std::clamp<int64_t>(fEfsStream->GetSize(), 0, kEfsMaxBytes);
  fHeader.assign(size_t(kRawHeaderBytes + efs), 0);
  PutU32(fHeader, 0, 0x100);
  PutText(fHeader, 4, u"ROBS");
  PutU32(fHeader, 20, 30);
  PutText(fHeader, 24, u"NTFS");
  PutU32(fHeader, 44, 2);
  PutU16(fHeader, 48, 0x1910);
  // Counts from offset 50 to the end of the header: 16 bytes up to offset 66, then the $EFS bytes.
  PutU32(fHeader, 50, uint32_t(efs + 16));
  PutText(fHeader, 54, u"GURE");
  fEfsStream->Seek(0, soBeginning);
  int64_t got = 0;
  while (got < efs) {
    const int64_t n = fEfsStream->Read(fHeader.data() + kRawHeaderBytes + got, efs - got);
    // A short read leaves the rest of the $EFS area zero; the header keeps the length already
    // written into it.
    if (n <= 0) break;
    got += n;
  }
  fEfsStream.reset();
  fSize += int64_t(fHeader.size());
}

// Returns one piece at a time, ending at each boundary, so Read calls it again for the rest.
// Inside a block, w below 48 is in the fields, 48 to 511 in the zero gap, and 512 onward in the
// data.
int64_t TEncryptedFileRaw::ReadRegion(const TStream_0x80& S, int64_t D, uint8_t* Out, int64_t Count) {
  const int64_t nh = int64_t(S.NtfsHeader.size());
  if (D < nh) {
    const int64_t n = std::min(Count, nh - D);
    std::memcpy(Out, S.NtfsHeader.data() + D, size_t(n));
    return n;
  }
  D -= nh;
  const int64_t k = D / kFullBlock, w = D % kFullBlock;
  if (w < kBlockFields) {
    const std::vector<uint8_t> f = BlockFields(k, S.RealSize, S.Named);
    const int64_t n = std::min(Count, kBlockFields - w);
    std::memcpy(Out, f.data() + w, size_t(n));
    return n;
  }
  if (w < kBlockHeader) return std::min(Count, kBlockHeader - w);  // the buffer is zeroed
  const int64_t rest = S.RealSize - k * kBlockData;
  // The last block is read up to the next 512 boundary: with 1000 bytes left, 1024 stored bytes
  // are asked for.
  const int64_t data = rest >= kBlockData ? kBlockData : RoundUp512(rest);
  const int64_t at = w - kBlockHeader;
  if (S.Stream == nullptr || at >= data) return 0;
  if (S.Stream->Seek(k * kBlockData + at, soBeginning) < 0) return 0;
  return std::max<int64_t>(S.Stream->Read(Out, std::min(Count, data - at)), 0);
}

int64_t TEncryptedFileRaw::Read(void* Buffer, int64_t Count) {
  if (Buffer == nullptr || Count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  // ReadRegion only counts the gap bytes between block fields and data and does not write them, so
  // they must be zero beforehand.
  std::memset(out, 0, size_t(Count));
  int64_t done = 0;
  const int64_t header = int64_t(fHeader.size());
  if (fPos < header) {
    const int64_t n = std::min(Count, header - fPos);
    std::memcpy(out, fHeader.data() + fPos, size_t(n));
    done = n;
    fPos += n;
  }
  while (done < Count && fPos < fSize) {
    int64_t start = header;
    const TStream_0x80* s = nullptr;
    // Regions follow the file header in fStreams order; start adds up those passed, which makes
    // fPos - start the offset inside the region found.
    for (const TStream_0x80& c : fStreams) {
      if (fPos < start + c.Size) {
        s = &c;
        break;
      }
      start += c.Size;
    }
    if (s == nullptr) break;
    const int64_t n = ReadRegion(*s, fPos - start, out + done, std::min(Count - done, start + s->Size - fPos));
    if (n <= 0) break;
    done += n;
    fPos += n;
  }
  return done;
}

int64_t TEncryptedFileRaw::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t target = fSize;
  bool ok = true;
  switch (Origin) {
    case soBeginning: target = Offset; break;
    case soCurrent: ok = !__builtin_add_overflow(fPos, Offset, &target); break;
    // The sign is ignored: 10 and -10 both give fSize - 10. INT64_MIN is refused because it cannot
    // be negated.
    case soEnd: ok = Offset != INT64_MIN && !__builtin_sub_overflow(fSize, Offset < 0 ? -Offset : Offset, &target); break;
    default: ok = false;
  }
  if (!ok || target < 0 || target > fSize) target = fSize;
  fPos = target;
  return fPos;
}

THandle TNTFS::ResetFileEx_EncryptedFile(const TNTFS_FIND_DATA& F) {
  try {
    TNTFS_FIND_DATA fd = F;
    fd.FileSystem = this;
    fd.Storage = Storage;
    TUSER_ADS_List list;
    if (!Get_ADS_List(fd, list) || list.Count() == 0) return 0;
    TAdsStreams inputs;
    std::unique_ptr<TStream> efs;
    for (int32_t i = 0; i < list.Count(); ++i) {
      const TUSER_ADS_List_Item item = list.GetItem(i);
      if (item.aType == kAttrData) {
        TAdsStream in;
        in.Name = item.Name;
        in.RealFileSize = item.Size;
        in.Stream = TBlockFileStreamStorage::CreateForEncryptedADS(fd, int32_t(kAttrData), item.Name, -1);
        inputs.push_back(std::move(in));
      } else if (item.aType == kAttrLoggedUtilityStream && item.Name == u"$EFS" && !efs) {
        efs = TBlockFileStreamStorage::CreateForADS(fd, int32_t(kAttrLoggedUtilityStream), item.Name, -1);
      }
    }
    // A file without $EFS gets no handle; 0 is also the answer when listing fails or an exception
    // is caught.
    if (!efs) return 0;
    auto f = std::make_unique<TNTFSfile>();
    f->Attributes = F.dwFileAttributes;
    // The low 48 bits of a file reference are the record number; the upper 16 are its sequence
    // number.
    f->FileInode = F.MFT_Reference & 0xFFFFFFFFFFFFll;
    f->OpenAsStream = true;
    f->Stream = std::make_unique<TEncryptedFileRaw>(std::move(efs), std::move(inputs));
    const THandle h = fFiles.Add(std::move(f));
    fStreamHandles.push_back(h);
    return h;
  } catch (const std::exception& e) {
    LogEvent(lcNTFS, 0, 0, erNotify, FormatStr(u"ResetFileADS %s", {std::string(e.what())}));
    return 0;
  }
}
