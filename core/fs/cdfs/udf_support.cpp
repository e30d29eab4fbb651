// The UDF descriptor support: tag checksums and CRCs, OSTA compressed Unicode, timestamps and
// the two File Entry layouts.
#include <array>

#include "core/base/bytes.h"
#include "core/base/numbers.h"
#include "core/fs/cdfs/udf.h"

namespace {

// Checks and decodes UDF descriptor bytes that callers have already read. UdfParseFileEntry tests
// the tag's identifier but not its checksum, so a caller that needs both also calls
// UdfTagChecksumValid. The times it returns are pointers into the caller's buffer, which must live
// until UdfTimeToFileTime has read them. The CRC table is built on first use, and a single content
// test is shared by all callers.
std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t c = uint16_t(i << 8);
    // One step per bit, top bit first: for i = 1, seven shifts bring 0x0100 to 0x8000 and the
    // eighth gives 0x1021, which becomes t[1].
    for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
    t[i] = c;
  }
  return t;
}

TUdfContentTest& ContentTest() {
  static TUdfContentTest test;
  return test;
}

}  // namespace

void SetUdfContentTest(TUdfContentTest Test) { ContentTest() = std::move(Test); }

std::string UdfContentTest(TStream& Stream) {
  const TUdfContentTest& test = ContentTest();
  return test ? test(Stream) : std::string();
}

bool UdfTagChecksumValid(const uint8_t* Tag) {
  if (Tag == nullptr) return false;
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = uint8_t(sum + Tag[i]);
  return sum == Tag[4];
}

uint16_t CrcCcittUpdate(uint16_t Crc, const uint8_t* Data, size_t Size) {
  static const std::array<uint16_t, 256> table = MakeCrcTable();
  for (size_t i = 0; i < Size; ++i) Crc = uint16_t((Crc << 8) ^ table[((Crc >> 8) ^ Data[i]) & 0xFF]);
  return Crc;
}

bool UdfTagCrcValid(const uint8_t* Buffer, size_t Size) {
  if (Buffer == nullptr || Size < 16) return false;
  const uint16_t crc = LoadU16LE(Buffer + 8), length = LoadU16LE(Buffer + 10);
  // A zero CRC over zero bytes would match whatever the descriptor holds, so it counts as a
  // failure.
  if (crc == 0 && length == 0) return false;
  const size_t n = std::min<size_t>(Size - 16, length);
  return CrcCcittUpdate(0, Buffer + 16, n) == crc;
}

int32_t DecodeOstaCs0(size_t Length, const uint8_t* Data, std::u16string& Out) {
  Out.clear();
  if (Length == 0 || Data == nullptr) return 0;
  const uint8_t id = Data[0];
  if (id == 8) {
    for (size_t i = 1; i < Length && Data[i] != 0; ++i) Out.push_back(char16_t(Data[i]));
  } else if (id == 16) {
    // The high byte comes first: 16, 0x00, 0x41, 0x00, 0x42 decodes to "AB" and returns 2.
    for (size_t i = 1; i < Length; i += 2) {
      // A lone last byte gives the high half of its unit.
      const char16_t u = char16_t(Data[i] << 8 | (i + 1 < Length ? Data[i + 1] : 0));
      if (u == 0) break;
      Out.push_back(u);
    }
  } else {
    return -1;
  }
  return int32_t(Out.size());
}

FILETIME UdfTimeToFileTime(const uint8_t* T) {
  FILETIME ft{};
  // Byte 9 centiseconds, 10 hundreds of microseconds, 11 microseconds (below a millisecond).
  const int32_t ms = int32_t(T[9] % 100) * 10 + int32_t(T[10] % 100) / 10;
  if (!EncodeFileTime(ms, T[5], int32_t(LoadU16LE(T + 2)) - 1900, T[4], T[6], T[7], T[8], ft)) return FILETIME{};
  return ft;
}

// S must hold at least 216 bytes, where the last field of the extended layout ends. On false the
// time pointers have not been set from S.
bool UdfParseFileEntry(const uint8_t* S, TUdfFileEntry& Fe) {
  Fe = TUdfFileEntry{};
  Fe.Tag = LoadU16LE(S);
  Fe.FileType = S[27];
  Fe.AllocationType = LoadU16LE(S + 34) & 7;
  Fe.InformationLength = LoadU64LE(S + 56);
  if (Fe.Tag == kUdfTagFileEntry) {
    Fe.Fixed = kUdfFileEntryFixed;
    Fe.AccessTime = S + 72;
    Fe.ModificationTime = S + 84;
    Fe.AttributeTime = S + 96;
    Fe.L_EA = LoadU32LE(S + 168);
    Fe.L_AD = LoadU32LE(S + 172);
    return true;
  }
  if (Fe.Tag == kUdfTagExtFileEntry) {
    Fe.Fixed = kUdfExtFileEntryFixed;
    Fe.AccessTime = S + 80;
    Fe.ModificationTime = S + 92;
    Fe.AttributeTime = S + 116;
    Fe.L_EA = LoadU32LE(S + 208);
    Fe.L_AD = LoadU32LE(S + 212);
    return true;
  }
  return false;
}
