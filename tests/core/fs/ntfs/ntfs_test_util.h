// Helpers of the NTFS tests: the fixture volumes made by mkntfs and the ntfs-3g tools, a storage
// over an image file that can flip bytes as they are read, and the oracle's manifests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/fs/ntfs/ntfs_reader.h"
#include "core/storage/storage.h"

namespace ntfs_test {

// Makes the fixture volumes once per build tree; their folder ("" when the script failed).
const std::string& FixtureDir();
std::string ImagePath(const std::string& Volume);

// A storage over an image file with 512-byte sectors to start with, read through the host read loop in whatever
// sector size the reader sets. Bytes listed in Flips are XORed as they are read.
class TNtfsImageStorage : public TVolume {
 public:
  explicit TNtfsImageStorage(const std::string& Path);
  ~TNtfsImageStorage() override;
  bool ReadBlock(int64_t Sector, void* Buffer, int32_t Count) override;
  bool Open(bool, bool, bool) override { return fFd >= 0; }
  std::u16string Name(bool) override { return u"ntfs image"; }
  bool IsOpen() const { return fFd >= 0; }
  std::map<uint64_t, uint8_t> Flips;

 private:
  int fFd = -1;
  uint64_t fSize = 0;
};

// One stream the oracle read: "INODE TYPE NAME SHA256 SIZE PATH".
struct TManifestLine {
  int64_t Inode = 0;
  int32_t Type = 0x80;
  std::string Stream;  // "" for the unnamed stream
  std::string Sha256;
  int64_t Size = 0;
  std::string Path;
};
std::vector<TManifestLine> ReadManifest(const std::string& Volume);

// Opens the stream of a manifest line; 0 when it cannot be opened.
THandle OpenStream(TNTFS& Reader, const TManifestLine& Line);
struct TReadBack {
  std::string Sha256;
  int64_t Size = 0;
};
// Reads the handle from where it stands to its end in pieces of Piece bytes (at most MaxBytes).
TReadBack ReadToEnd(TNTFS& Reader, THandle H, uint32_t Piece, int64_t MaxBytes = INT64_MAX);

std::u16string Wide(const std::string& S);

}  // namespace ntfs_test
