#include "fuzz/support/fuzz_support.h"

#include <algorithm>
#include <cstring>
#include <vector>

std::unique_ptr<TMemoryStorage> StorageFromInput(const uint8_t* Data, size_t Size) {
  const int64_t sectors = static_cast<int64_t>((Size + 511) / 512);
  auto s = std::make_unique<TMemoryStorage>(512, std::max<int64_t>(sectors, 1));
  if (Size > 0) std::memcpy(s->Bytes().data(), Data, Size);
  s->Open(true, false, false);
  return s;
}

void WalkAndRead(FileSystem& R, int MaxFolders, int MaxFiles) {
  std::vector<TNTFS_FIND_DATA> todo{R.Root_Inode};
  std::vector<uint8_t> buffer;
  while (!todo.empty() && MaxFolders-- > 0) {
    const TNTFS_FIND_DATA folder = todo.back();
    todo.pop_back();
    TNTFS_FIND_DATA fd;
    THandle h = R.FindFirstEx(folder, fd, nullptr);
    if (IsNoHandle(h)) continue;
    while (R.FindNext(h, fd)) {
      if (IsDotEntry(fd) || IsDotName(FindDataName(fd))) continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        todo.push_back(fd);
        continue;
      }
      R.GetFirstFileSector(fd);
      if (MaxFiles-- <= 0) continue;
      const int32_t params = (fd.dwFileAttributes & faDeleted) ? -5 : -1;
      THandle f = R.ResetFileEx(fd, params);
      if (IsNoHandle(f)) continue;
      const int32_t block = std::clamp(R.GetBlockSize(), 512, 1 << 20);
      buffer.resize(static_cast<size_t>(block) * 2);
      for (int i = 0; i < 3 && !R.Eof(f); ++i) R.BlockRead(f, buffer.data(), static_cast<uint32_t>(buffer.size()));
      R.Seek(f, -1, 2);
      R.Seek(f, block, 0);
      R.BlockRead(f, buffer.data(), static_cast<uint32_t>(buffer.size()));
      R.GetFileSize(f);
      R.CloseFile(f);
    }
    R.FindClose(h);
  }
}
