// An open NTFS attribute: the reader's file handle record.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/stream.h"
#include "core/fs/ntfs/ntfs_lznt1.h"
#include "core/fs/ntfs/ntfs_runs.h"

struct TNTFSfile {
  int64_t FilePointer = 0;
  uint32_t Attributes = 0;
  uint32_t Packed_Unit_Size = 0;
  TLCNarray Lcn;         // with its own copy of the run list
  size_t Curnode = 0;    // the run the last read ended in; reset by Seek
  int64_t FileInode = -1;
  bool OpenAsStream = false;
  std::unique_ptr<TStream> Stream;  // serves every read when set
  int64_t calculatedFileSize = 0;
  std::unique_ptr<TNTFS_Unpack> Unpacker;  // made on the first compressed unit

  // The last decoded compression unit (compressed data is decoded a unit at a time).
  int64_t UnitStart = -1;
  std::vector<uint8_t> UnitData;
};
