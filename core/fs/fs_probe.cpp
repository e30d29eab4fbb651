#include "core/fs/fs_probe.h"

#include <cstring>
#include <limits>

#include "core/base/bytes.h"
#include "core/platform/codepage.h"
#include "core/storage/storage.h"

namespace fs_probe {

TReadOpen::TReadOpen(TStorage& Storage) : fStorage(Storage), fOpened(Storage.Open(true, false, false)) {}

TReadOpen::~TReadOpen() {
  if (fOpened) fStorage.Close(false);
}

bool ReadBytes(TStorage& Storage, uint64_t Offset, size_t Length, std::vector<uint8_t>& Out) {
  Out.assign(Length, 0);
  if (Length == 0) return true;
  const int64_t ss = Storage.SectorSize();
  const int64_t sectors = Storage.SizeInSectors();
  if (ss <= 0 || sectors <= 0) return false;
  const uint64_t first = Offset / uint64_t(ss);
  const uint64_t end = Offset + Length;  // Length is a buffer size, Offset checked next
  if (end < Offset) return false;
  const uint64_t last = (end - 1) / uint64_t(ss);
  if (last >= uint64_t(sectors)) return false;
  const uint64_t count = last - first + 1;
  if (count > uint64_t(std::numeric_limits<int32_t>::max()) / uint64_t(ss)) return false;
  // The device read goes to a sector-aligned buffer of our own, zeroed so that a short read
  // hands on nothing stale.
  std::vector<uint8_t> sectorsBuf(size_t(count * uint64_t(ss)), 0);
  if (!Storage.ReadBlock(int64_t(first), sectorsBuf.data(), int32_t(count))) return false;
  std::memcpy(Out.data(), sectorsBuf.data() + (Offset - first * uint64_t(ss)), Length);
  return true;
}

bool ReadFatBootCounts(const uint8_t* Boot, TFatBootCounts& C) {
  C = TFatBootCounts{};
  const uint32_t bps = LoadU16LE(Boot + 11);
  if (bps < 512 || bps > 4096 || (bps & (bps - 1)) != 0) return false;
  C.BytesPerSector = bps;
  C.SectorsPerCluster = Boot[13];
  C.ReservedSectors = LoadU16LE(Boot + 14);
  C.Fats = Boot[16];
  C.SectorsPerFat16 = LoadU16LE(Boot + 22);
  C.RootSectors = (uint32_t(LoadU16LE(Boot + 17)) * 32 + bps - 1) / bps;
  uint32_t total = LoadU16LE(Boot + 19);
  if (total == 0) total = LoadU32LE(Boot + 32);
  if (C.SectorsPerCluster != 0)
    C.Clusters = (total - C.Fats * C.SectorsPerFat16 - C.ReservedSectors - C.RootSectors) / C.SectorsPerCluster;
  return true;
}

std::string_view DiskText(const uint8_t* P, size_t Max) {
  const void* zero = std::memchr(P, 0, Max);
  size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - P) : Max;
  return std::string_view(reinterpret_cast<const char*>(P), n);
}

bool TextAt(const std::vector<uint8_t>& Buffer, size_t Offset, size_t Max, std::string_view Expected) {
  if (Offset > Buffer.size() || Max > Buffer.size() - Offset) return false;
  return DiskText(Buffer.data() + Offset, Max) == Expected;
}

std::u16string LinuxText(std::string_view Bytes) {
  if (IsValidUtf8(Bytes)) return Utf8ToWide(Bytes);
  return CodePageToWide(CP_ACP, Bytes);
}

std::u16string AnsiText(std::string_view Bytes) { return CodePageToWide(CP_ACP, Bytes); }

std::u16string Utf16Text(const uint8_t* P, size_t MaxUnits) {
  std::u16string out;
  for (size_t i = 0; i < MaxUnits; ++i) {
    char16_t c = char16_t(LoadU16LE(P + 2 * i));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

}  // namespace fs_probe
