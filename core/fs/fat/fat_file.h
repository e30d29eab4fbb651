// An open FAT file: read cluster by cluster in one of three modes.
#pragma once

#include <cstdint>

class TFatVolume;

struct TFATfile {
  uint64_t StartCluster = 0;
  uint64_t CurrentCluster = 0;  // the next cluster to read
  int64_t Position = 0;         // always a whole number of clusters
  int64_t FileSize = 0;
  int32_t Params = -1;  // TFatVolume::kFollowChain, kContiguous or kFreeOnly
};

// Reads whole clusters into Buffer (Size div cluster size of them); answers the bytes that lie
// before the file's end.
int64_t FatBlockRead(const TFatVolume& Volume, TFATfile& File, void* Buffer, uint64_t Size);
// Origin 0 from the start, 1 from the current position, 2 from the end. The position is
// rounded down to a whole cluster. Answers the new position, or -1 (the file unchanged) for a
// target before the start or an unknown origin.
int64_t FatSeek(const TFatVolume& Volume, TFATfile& File, int64_t Offset, int32_t Origin);
inline bool FatEOF(const TFATfile& File) { return File.Position >= File.FileSize; }
