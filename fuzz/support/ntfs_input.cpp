#include "fuzz/support/ntfs_input.h"

#include <algorithm>
#include <vector>

#include "core/fs/fs_detect.h"
#include "core/fs/ntfs/ntfs_lznt1.h"
#include "core/fs/ntfs/ntfs_reader.h"
#include "fuzz/support/fuzz_support.h"

namespace {

// Bounds that keep one input quick: records opened, bytes read from each.
constexpr int64_t kRecords = 96;
constexpr int64_t kBytesPerStream = 1 << 20;
constexpr int kListings = 200;
constexpr int kEntries = 2000;

}  // namespace

void ExerciseNtfsFolders(TNTFS& Reader) {
  Reader.EnableUnerase();
  std::vector<TNTFS_FIND_DATA> folders{Reader.Root_Inode};
  int listings = 0, entries = 0;
  while (!folders.empty() && listings < kListings && entries < kEntries) {
    const TNTFS_FIND_DATA folder = folders.back();
    folders.pop_back();
    TNTFS_FIND_DATA fd;
    THandle h = Reader.FindFirstEx(folder, fd, nullptr);
    if (IsNoHandle(h)) continue;
    ++listings;
    Reader.GetFullPath(folder);
    while (Reader.FindNext(h, fd) && ++entries < kEntries) {
      if (IsDotEntry(fd)) continue;
      TUSER_ADS_List ads;
      Reader.Get_ADS_List(fd, ads);
      Reader.SectorStatus(Reader.GetFirstFileSector(fd));
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back(fd);
    }
    Reader.FindClose(h);
  }
  int64_t free = 0;
  Reader.GetFreeSpace(free);
}

void RunNtfsFuzzInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return;
  const auto owned = StorageFromInput(Data, Size);
  TMemoryStorage& storage = *owned;

  {
    TNTFS_Grivlet reader(&storage);
    reader.InitVolume();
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
  {
    TNTFS_Grivlet scan(&storage);
    scan.InitVolume();
    ExerciseNtfsFolders(scan);
    TNTFS_Reader index(&storage);
    index.InitVolume();
    ExerciseNtfsFolders(index);
  }
  GetNtfsVolumeLabel(storage);

  TNTFS_Unpack unpack(4096, 65536);
  std::vector<uint8_t> out(65536);
  unpack.DecompressUnit(Data, uint32_t(std::min<size_t>(Size, 65536)), out.data(), uint32_t(out.size()));
}

