/*
 * Feeds one block of bytes to the NTFS code in two ways: as a volume that is mounted, read record
 * by record and asked for its label, and as raw input to the LZNT1 decoder. Results are dropped;
 * they only steer the loops.
 */
#include "tests/core/fs/ntfs/ntfs_fuzz_target.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/fs/fs_detect.h"
#include "core/fs/ntfs/ntfs_lznt1.h"
#include "core/fs/ntfs/ntfs_reader.h"
#include "tests/support/memory_storage.h"

namespace {

// Bounds that keep one input quick: records opened, bytes read from each.
constexpr int64_t kRecords = 96;
constexpr int64_t kBytesPerStream = 1 << 20;

}  // namespace

void RunNtfsFuzzInput(const uint8_t* Data, size_t Size) {
  // Rounding up gives the tail its own sector, so 513 bytes need 2 and the copy below fits.
  const int64_t sectors = int64_t((Size + 511) / 512);
  if (sectors == 0) return;
  TMemoryStorage storage(512, sectors);
  std::memcpy(storage.Bytes().data(), Data, Size);
  storage.Open(true, false, false);

  {
    TNTFS_Grivlet reader(&storage);
    reader.InitVolume();
    // At least 4096 bytes, whatever block size the input led to, so the reads never ask for zero
    // bytes.
    std::vector<uint8_t> buf(size_t(std::max(reader.GetBlockSize(), 4096)));
    for (int64_t inode = 0; inode < kRecords && reader.Mounted(); ++inode) {
      THandle h = reader.ResetFileInode(-1, inode);
      if (IsNoHandle(h)) continue;
      reader.GetFileSize(h);
      for (int64_t done = 0; done < kBytesPerStream;) {
        const int64_t n = reader.BlockRead(h, buf.data(), uint32_t(buf.size()));
        if (n <= 0) break;
        done += n;
      }
      reader.Seek(h, 0, kSeekFromEnd);
      reader.Eof(h);
      reader.CloseFile(h);
    }
  }
  GetNtfsVolumeLabel(storage);

  TNTFS_Unpack unpack(4096, 65536);
  std::vector<uint8_t> out(65536);
  unpack.DecompressUnit(Data, uint32_t(std::min<size_t>(Size, 65536)), out.data(), uint32_t(out.size()));
}

// The entry point a fuzzing engine calls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  RunNtfsFuzzInput(Data, Size);
  return 0;
}
