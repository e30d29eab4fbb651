// The reads and text helpers the detection and label probes share. A probe reads the storage
// directly (never through its large read buffer) and only inside the storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TStorage;

namespace fs_probe {

// Opens the storage for reading while it lives; closes it again (its reader untouched) only
// when the open succeeded.
class TReadOpen {
 public:
  explicit TReadOpen(TStorage& Storage);
  ~TReadOpen();
  TReadOpen(const TReadOpen&) = delete;
  TReadOpen& operator=(const TReadOpen&) = delete;

 private:
  TStorage& fStorage;
  bool fOpened;
};

// Length bytes at byte Offset of the storage into Out (resized to Length). False when the range
// is not wholly inside the storage or the device read fails.
bool ReadBytes(TStorage& Storage, uint64_t Offset, size_t Length, std::vector<uint8_t>& Out);

// The text stored at P, at most Max bytes, ending early at its first zero byte.
std::string_view DiskText(const uint8_t* P, size_t Max);
// True when Buffer holds Max bytes from Offset and the text there (ending early at a zero byte)
// is Expected.
bool TextAt(const std::vector<uint8_t>& Buffer, size_t Offset, size_t Max, std::string_view Expected);

// A label of a Linux file system: UTF-8 when the bytes are well-formed UTF-8, else the system
// code page.
std::u16string LinuxText(std::string_view Bytes);
// A label of a Windows-family file system: the system ANSI code page.
std::u16string AnsiText(std::string_view Bytes);
// UTF-16 little-endian text of at most MaxUnits units, ending early at the first zero unit.
std::u16string Utf16Text(const uint8_t* P, size_t MaxUnits);

// The FAT boot-sector values detection and the label reader both judge a volume by.
struct TFatBootCounts {
  uint32_t BytesPerSector = 0;
  uint32_t SectorsPerCluster = 0;
  uint32_t ReservedSectors = 0;
  uint32_t Fats = 0;
  uint32_t SectorsPerFat16 = 0;
  uint32_t RootSectors = 0;
  // In unsigned 32-bit arithmetic: areas larger than the volume give a huge count (a FAT32).
  // 0 when SectorsPerCluster is 0.
  uint32_t Clusters = 0;
};
// False when bytes per sector (offset 11) is not a power of two from 512 to 4096. Boot holds at
// least 90 bytes.
bool ReadFatBootCounts(const uint8_t* Boot, TFatBootCounts& Counts);

// A * B, false when the product does not fit 64 bits.
inline bool MulU64(uint64_t A, uint64_t B, uint64_t& Product) { return !__builtin_mul_overflow(A, B, &Product); }

}  // namespace fs_probe
