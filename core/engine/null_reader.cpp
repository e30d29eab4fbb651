#include "core/engine/null_reader.h"

THandle TUnknowFS::FindFirst(std::u16string_view /*Path*/, TNTFS_FIND_DATA& FindData) {
  FindData = TNTFS_FIND_DATA{};
  FindData.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  SetFindDataName(FindData, u"..");
  FindData.FileSystem = this;
  FindData.Storage = Storage;
  auto hdl = std::make_unique<TFindHandleRecord>();
  hdl->Owner = this;
  return fFinds.Add(std::move(hdl));
}

THandle TUnknowFS::FindFirstEx(const TNTFS_FIND_DATA& /*Inode*/, TNTFS_FIND_DATA& FindData,
                               const std::u16string* /*CurrentPath*/) {
  return FindFirst(u"", FindData);
}

bool TUnknowFS::FindNext(THandle /*Hdl*/, TNTFS_FIND_DATA& /*FindData*/) { return false; }

int32_t TUnknowFS::FindClose(THandle Hdl) {
  fFinds.Close(Hdl);
  return 0;
}
