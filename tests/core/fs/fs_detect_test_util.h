// Shared pieces of the detection and label tests: the images made by the file systems' own tools,
// what blkid says about them, storages over them, and a capture of the debug-log lines.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/types.h"
#include "tests/support/memory_storage.h"

namespace detect_test {

// The folder of the made images (empty when the tools failed).
const std::string& FixtureDir();
std::string ImagePath(const std::string& Name);
// The file's bytes, or its first MaxBytes.
std::vector<uint8_t> ReadWholeFile(const std::string& Path, size_t MaxBytes = SIZE_MAX);
// The image's bytes on a storage of SectorSize-byte sectors.
std::unique_ptr<TMemoryStorage> LoadImage(const std::string& Name, int32_t SectorSize);
// The keys of `blkid -p -o udev` for the image; *_ENC values decoded.
std::map<std::string, std::string> ReadBlkid(const std::string& Name);
// The value after "Key:" in a tool's text output, blanks trimmed; empty when absent.
std::string ToolField(const std::string& File, const std::string& Key);
std::string FirstLine(const std::string& File);

// The kind detection reports, given the volume's first 4096 bytes as the partition code reads them.
TFileSystem Detect(TVolume& Volume);
struct TLabel {
  std::u16string MountPath, Label;
};
TLabel ReadLabel(TVolume& Volume, TFileSystem Kind);
std::string Utf8(const std::u16string& Text);

// The debug-log lines written while it lives.
class TLogCapture {
 public:
  TLogCapture();
  ~TLogCapture();
  bool Has(const std::u16string& Part) const;
  const std::vector<std::u16string>& Lines() const;
};

// Little-endian stores into a byte buffer.
void Put16(std::vector<uint8_t>& B, size_t At, uint16_t V);
void Put32(std::vector<uint8_t>& B, size_t At, uint32_t V);
void Put64(std::vector<uint8_t>& B, size_t At, uint64_t V);
void PutText(std::vector<uint8_t>& B, size_t At, const std::string& Text);

}  // namespace detect_test
