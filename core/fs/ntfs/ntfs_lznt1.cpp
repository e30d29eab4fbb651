#include "core/fs/ntfs/ntfs_lznt1.h"

#include <algorithm>
#include <cstring>

#include "core/base/bytes.h"

namespace {

constexpr uint32_t kChunkSize = 4096;

}  // namespace

TNTFS_Unpack::TNTFS_Unpack(uint32_t ClusterSize, uint32_t PackedUnitSize)
    : fClusterSize(ClusterSize), fPacked_Unit_Size(PackedUnitSize) {}

void TNTFS_Unpack::SetOutput(uint8_t* Base, uint32_t Size) {
  fOutBase = Base;
  fOutSize = Size;
  fOutCurrent = Base;
  fOutLeftBytes = Size;
}

void TNTFS_Unpack::SplitLznt1Token(uint16_t Token, uint32_t P, uint32_t& Length, uint32_t& Displacement) {
  // The displacement field grows by one bit for each doubling of the position past 16.
  uint32_t dispBits = 4;
  for (uint32_t q = P > 0 ? P - 1 : 0; q >= 16; q >>= 1) ++dispBits;
  dispBits = std::min<uint32_t>(dispBits, 12);
  const uint32_t lenBits = 16 - dispBits;
  Length = (Token & ((1u << lenBits) - 1)) + 3;
  Displacement = (uint32_t(Token) >> lenBits) + 1;
}

void TNTFS_Unpack::PutBytes(const uint8_t* Data, uint32_t Count) {
  const uint32_t n = std::min(Count, fOutLeftBytes);
  std::memcpy(fOutCurrent, Data, n);
  fOutCurrent += n;
  fOutLeftBytes -= n;
}

void TNTFS_Unpack::CopyMatch(uint32_t Length, uint32_t Displacement) {
  // A displacement reaching before the chunk's start copies nothing.
  if (Displacement > Written() || Displacement == 0) return;
  const uint32_t n = std::min(Length, fOutLeftBytes);
  const uint8_t* src = fOutCurrent - Displacement;
  if (Displacement >= n) {
    std::memcpy(fOutCurrent, src, n);
  } else {
    // Overlapping: the copy runs forward and repeats the last Displacement bytes.
    FillPattern(fOutCurrent, n, src, Displacement);
  }
  fOutCurrent += n;
  fOutLeftBytes -= n;
}

uint32_t TNTFS_Unpack::DecompressFlagGroup(const uint8_t* Data, uint32_t BytesLeft) {
  if (BytesLeft == 0 || fOutLeftBytes == 0) return 0;
  const uint8_t flags = Data[0];
  uint32_t used = 1;
  if (flags == 0 && BytesLeft >= 9) {
    PutBytes(Data + 1, 8);
    return 9;
  }
  for (int bit = 0; bit < 8 && used < BytesLeft && fOutLeftBytes > 0; ++bit) {
    if ((flags >> bit & 1) == 0) {
      PutBytes(Data + used, 1);
      ++used;
      continue;
    }
    // A token needs two bytes; a single byte left ends the chunk.
    if (BytesLeft - used < 2) return 0;
    uint32_t length = 0, displacement = 0;
    SplitLznt1Token(LoadU16LE(Data + used), Written(), length, displacement);
    used += 2;
    CopyMatch(length, displacement);
  }
  return used;
}

uint32_t TNTFS_Unpack::DecompressChunk(const uint8_t* Data, uint32_t Length) {
  uint32_t pos = 0;
  while (pos < Length && fOutLeftBytes > 0) {
    uint32_t used = DecompressFlagGroup(Data + pos, Length - pos);
    if (used == 0) break;
    pos += used;
  }
  return Written();
}

uint32_t TNTFS_Unpack::DecompressUnit(const uint8_t* inBuff, uint32_t inBuffSize, uint8_t* OutBuff,
                                      uint32_t OutBuffSize) {
  if (OutBuff == nullptr || OutBuffSize == 0) return 0;
  std::memset(OutBuff, 0, OutBuffSize);
  if (inBuff == nullptr) return 0;
  const uint32_t limit = std::min(OutBuffSize, fPacked_Unit_Size == 0 ? OutBuffSize : fPacked_Unit_Size);
  uint32_t produced = 0;
  uint64_t in = 0;
  for (uint32_t chunk = 0; in + 2 <= inBuffSize && uint64_t(chunk) * kChunkSize < limit; ++chunk) {
    const uint16_t h = LoadU16LE(inBuff + in);
    if (h == 0) break;
    const uint32_t n = (h & 0xFFFu) + 3;  // the chunk with its header
    const uint32_t outStart = chunk * kChunkSize;
    SetOutput(OutBuff + outStart, std::min(kChunkSize, limit - outStart));
    const uint64_t dataLeft = inBuffSize - in - 2;
    if (h & 0x8000) {
      // Compressed; a chunk reaching past the input is left zero.
      if (n - 2 <= dataLeft) produced += DecompressChunk(inBuff + in + 2, n - 2);
    } else {
      // Stored: its data bytes as they stand, as far as the input goes.
      PutBytes(inBuff + in + 2, uint32_t(std::min<uint64_t>(n - 2, dataLeft)));
      produced += Written();
    }
    in += n;
  }
  return produced;
}
