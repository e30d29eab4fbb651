// Test images for the signature search: address books placed at known sectors of a raw
// image, and the host tools that check what the search carved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

// A WAB file of type A holding Count contacts: header, record index at 2212, five empty
// index areas and the records behind them. Its length is where its last record ends.
TBytes MakeTestWab(int Count, int Seed);
// Count vCards written one after another.
std::string MakeTestCards(int Count, int Seed, const char* Eol = "\r\n");
TBytes ToBytes(const std::string& Text);

// A sparse image file of Size bytes with pieces written at byte offsets.
class TImageBuilder {
 public:
  TImageBuilder(std::string Path, int64_t Size);
  void Put(int64_t Offset, const TBytes& Bytes);
  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
};

// Byte offsets where the pattern occurs in the file, as `grep -obUa` reports them; Pattern is
// a grep -P expression.
std::vector<int64_t> GrepOffsets(const std::string& File, const std::string& Pattern);
// Writes Bytes to Path (replacing it).
void WriteFile(const std::string& Path, const TBytes& Bytes);
// True when `cmp` finds the two files equal.
bool FilesEqual(const std::string& A, const std::string& B);
// A fresh scratch path below the test folder.
std::string TempPath(const std::string& Name);
// Runs a shell command; answers its exit status.
int RunShell(const std::string& Command);

#include "core/platform/device.h"
#include "core/storage/storage.h"

// A storage over an image file, read with positioned reads.
class TImageStorage : public TStorage {
 public:
  explicit TImageStorage(const std::string& Path, int32_t SectorSize = 512);
  ~TImageStorage() override { EndBackgroundReads(); }
  bool ReadBlock(int64_t Sector, void* Buffer, int32_t Count) override;
  bool Open(bool, bool, bool) override { return fDevice.IsOpen(); }
  std::u16string Name(bool) override { return u"image"; }
  // Sectors at or after this one fail to read (-1: none).
  int64_t FailFrom = -1;

 private:
  TReadOnlyDevice fDevice;
};
