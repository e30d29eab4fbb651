// The signature search over a volume made from the input: the walk of the files its FAT reader
// lists (the null reader when it holds no FAT volume), the scan of every sector, and reads of
// what it carved.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/base/lng.h"
#include "core/engine/null_reader.h"
#include "core/engine/sector_scan.h"
#include "core/fs/fat/fat_reader.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FillMessageTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto storage = StorageFromInput(Data, Size);
  std::unique_ptr<FileSystem> reader = std::make_unique<TFAT_Unerase>(storage.get());
  if (reader->InitVolume()) {
    reader->SetVolumeParams(0, nullptr);
    reader->EnableUnerase();
  } else {
    reader = std::make_unique<TUnknowFS>(storage.get());
    reader->InitVolume();
  }
  TVFS vfs(reader.get());
  vfs.fProgressProc = [](int32_t, const char16_t*) { return true; };
  WalkAndRead(vfs, 8, 16);
  return 0;
}
