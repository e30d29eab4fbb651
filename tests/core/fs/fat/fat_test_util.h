// Helpers of the FAT tests: the fixture volumes made by mkfs.fat and mtools, a file-backed
// source, the oracle's listing and a small SHA-256.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/fs/fat/fat_folder.h"
#include "core/fs/fat/fat_volume.h"
#include "core/storage/storage.h"

namespace fat_test {

// Makes the fixture volumes once per test run; answers their folder ("" when the script fails).
const std::string& FixtureDir();
// The volumes the script makes.
const std::vector<std::string>& FixtureNames();

// Reads an image file through the program's own image storage (the large sparse volumes are never
// loaded whole).
class TFatFileSource : public TFatSource {
 public:
  explicit TFatFileSource(const std::string& Path);
  ~TFatFileSource() override;
  bool Read(uint64_t Offset, void* Buffer, size_t Size) override;
  uint64_t Size() const override { return fSize; }
  bool IsOpen() const { return fSize > 0; }

 private:
  std::unique_ptr<TStorage> fImage;
  uint64_t fSize = 0;
};

// A storage over an image file (read through the program's own image storage) or bytes in memory,
// with 512-byte sectors; counts its reads.
class TFatImageStorage : public TStorage {
 public:
  explicit TFatImageStorage(const std::string& Path);
  explicit TFatImageStorage(std::vector<uint8_t> Bytes);
  ~TFatImageStorage() override;
  bool ReadBlock(int64_t Sector, void* Buffer, int32_t Count) override;
  bool Open(bool, bool, bool) override { return true; }
  std::u16string Name(bool) override { return u"fat image"; }
  int32_t Reads = 0;

 private:
  std::unique_ptr<TStorage> fImage;
  std::vector<uint8_t> fBytes;
  uint64_t fSize = 0;
};

std::vector<uint8_t> ReadWholeFile(const std::string& Path);

struct TManifestLine {
  std::string State;  // live, deleted, reused
  std::string Sha256;
  uint64_t Size = 0;
  std::string Path;
};
std::vector<TManifestLine> ReadManifest(const std::string& Path);

// One listed entry as "d|r *|- path" with the path in lower case.
struct TListed {
  bool Folder = false;
  bool Deleted = false;
  std::string Path;
  bool operator<(const TListed& o) const;
  bool operator==(const TListed& o) const;
};
std::string ToString(const TListed& L);

// The oracle's listing (fls -r -p), without its virtual files, dot entries and volume labels;
// a '_' that stands for the lost first character of a deleted short name becomes 'x'.
std::vector<TListed> ReadFls(const std::string& Path);

struct TWalked {
  TListed Listed;
  TFatEntry Entry;
};
// Every entry below the root but dot entries and volume labels, folders descended into once.
// At most MaxEntries entries (damaged volumes can claim a great many).
std::vector<TWalked> WalkVolume(const TFatVolume& V, size_t MaxEntries = SIZE_MAX);
// A file's data as the reader returns it: deleted files as contiguous clusters. At most
// MaxBytes.
std::vector<uint8_t> ReadFatFile(const TFatVolume& V, const TFatEntry& E, uint64_t MaxBytes = UINT64_MAX);

// Whether our path of an entry names the file put on the volume at Original: letter case aside,
// and a deleted short name shows 'x' for its lost first character.
bool SamePath(const std::string& Ours, const std::string& Original);

std::string Sha256Hex(const std::vector<uint8_t>& Data);
std::string Lower(std::string S);

}  // namespace fat_test
