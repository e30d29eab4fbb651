// File-system detection and volume labels over a volume made from the input: the kind its
// signatures name, the label every kind's reader finds there (not only the detected kind's:
// each must hold on any bytes), and the md member check.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/fs/fs_detect.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto storage = StorageFromInput(Data, Size);
  // The first 4096 bytes, as the partition code reads them for detection.
  std::vector<uint8_t> boot(4096, 0);
  std::memcpy(boot.data(), Data, std::min(Size, boot.size()));
  DetectVolumeFileSystem(*storage, boot.data(), boot.size());
  std::u16string mountPath, label;
  for (int32_t k = fsNone; k <= fsNILFS2; ++k) {
    storage->FileSystem = TFileSystem(k);
    ReadVolumeLabel(*storage, mountPath, label);
  }
  IsLinuxRaidMember(*storage);
  IsBitLockerBootSector(boot.data(), 512);
  return 0;
}
