// LZNT1, the compression of NTFS compressed files: one compression unit of LZNT1 chunks back to
// its bytes.
#pragma once

#include <cstdint>

class TNTFS_Unpack {
 public:
  // A decoder for units of PackedUnitSize bytes (2^exponent clusters).
  TNTFS_Unpack(uint32_t ClusterSize, uint32_t PackedUnitSize);

  // Decodes one unit into OutBuff (at most OutBuffSize bytes, the rest of it zero) and answers
  // the bytes produced. Chunk i is written from offset i * 4096, so a damaged chunk leaves its
  // 4096 bytes zero and never shifts the chunks after it. A zero header ends the unit.
  uint32_t DecompressUnit(const uint8_t* inBuff, uint32_t inBuffSize, uint8_t* OutBuff, uint32_t OutBuffSize);

  uint32_t ClusterSize() const { return fClusterSize; }
  uint32_t PackedUnitSize() const { return fPacked_Unit_Size; }

  // The length and displacement of a copy token at position P inside the current chunk's output.
  static void SplitLznt1Token(uint16_t Token, uint32_t P, uint32_t& Length, uint32_t& Displacement);

 private:
  // The output window of the chunk being decoded.
  void SetOutput(uint8_t* Base, uint32_t Size);
  uint32_t DecompressChunk(const uint8_t* Data, uint32_t Length);
  // Answers the bytes consumed, 0 when the chunk ends.
  uint32_t DecompressFlagGroup(const uint8_t* Data, uint32_t BytesLeft);
  void CopyMatch(uint32_t Length, uint32_t Displacement);
  void PutBytes(const uint8_t* Data, uint32_t Count);
  uint32_t Written() const { return uint32_t(fOutCurrent - fOutBase); }

  uint32_t fClusterSize;
  uint32_t fPacked_Unit_Size;
  uint8_t* fOutBase = nullptr;
  uint32_t fOutSize = 0;
  uint8_t* fOutCurrent = nullptr;
  uint32_t fOutLeftBytes = 0;
};
