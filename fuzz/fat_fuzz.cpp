// The FAT reader (deleted entries and lost folders included) over a volume made from the
// input: mount, the folder tree, file reads, sector states.
#include <cstddef>
#include <cstdint>

#include "core/fs/fat/fat_reader.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto storage = StorageFromInput(Data, Size);
  TFAT_Unerase reader(storage.get());
  if (!reader.InitVolume()) return 0;
  reader.SetVolumeParams(0, nullptr);
  reader.EnableUnerase();
  WalkAndRead(reader, 256, 32);
  for (int64_t s = 0; s < storage->SizeInSectors() && s < 64; ++s) reader.SectorStatus(s);
  return 0;
}
