/*
 * Reads and seeks in an open FAT file by whole clusters. The file record carries Position and
 * CurrentCluster from call to call: a read starts at CurrentCluster and stores the cluster to read
 * next, while a seek to a different cluster finds it by walking the FAT in the file's mode.
 */
#include "core/fs/fat/fat_file.h"

#include <algorithm>
#include <string>

#include "core/base/log.h"
#include "core/fs/fat/fat_volume.h"
#include "core/fs/filesystem.h"
#include "core/platform/decimal_text.h"

namespace {

// The cluster N clusters after From in the file's mode; an end mark once the file's clusters
// run out. Never more steps than the FAT has entries, so a looping chain cannot hold it.
uint64_t Walk(const TFatVolume& Volume, int32_t Mode, uint64_t From, uint64_t N) {
  const TFatTable& fat = Volume.Table();
  uint64_t cur = From;
  if (!fat.IsDataCluster(From)) return N == 0 ? From : TFatTable::kNoEntry;
  switch (Mode) {
    case TFatVolume::kFollowChain:
      for (uint64_t i = 0; i < N; ++i) {
        if (!fat.IsDataCluster(cur) || i > fat.EntryCount()) return TFatTable::kNoEntry;
        uint32_t v = fat.Entry(cur);
        // A zero entry names no successor, so the walk goes on with the neighbouring cluster.
        cur = v == 0 ? cur + 1 : v;
      }
      return cur;
    case TFatVolume::kContiguous:
      return N > UINT64_MAX - cur ? TFatTable::kNoEntry : cur + N;
    case TFatVolume::kFreeOnly:
      // A start cluster in use is not counted as a step; counting begins at the next free one.
      if (!fat.IsFree(cur)) cur = fat.NextFree(cur);
      for (uint64_t i = 0; i < N && cur != TFatTable::kNone; ++i) cur = fat.NextFree(cur);
      return cur == TFatTable::kNone ? TFatTable::kNoEntry : cur;
    default:
      return From;
  }
}

}  // namespace

int64_t FatBlockRead(const TFatVolume& Volume, TFATfile& File, void* Buffer, uint64_t Size) {
  const uint64_t cs = Volume.ClusterSize();
  if (cs == 0 || Buffer == nullptr) return 0;
  // Rounds down: 10000 bytes with 4096-byte clusters reads two, and a Size below one cluster reads
  // nothing.
  uint64_t clusters = Size / cs;
  if (clusters == 0) return 0;
  uint64_t next = File.CurrentCluster;
  uint64_t got;
  if (File.Params == TFatVolume::kFollowChain)
    got = Volume.ReadClusterChain(static_cast<uint8_t*>(Buffer), clusters, next, File.CurrentCluster);
  else
    got = Volume.ReadClusterChainEx(static_cast<uint8_t*>(Buffer), clusters, File.Params, next, File.CurrentCluster);
  int64_t before = File.Position;
  File.CurrentCluster = next;
  File.Position += int64_t(got * cs);
  if (before >= File.FileSize) return 0;
  // Position advances by whole clusters, but the answer stops at the file's end: reading 8192
  // bytes of a 5000-byte file from 0 answers 5000 and leaves Position at 8192.
  return std::min<int64_t>(int64_t(got * cs), File.FileSize - before);
}

int64_t FatSeek(const TFatVolume& Volume, TFATfile& File, int64_t Offset, int32_t Origin) {
  const int64_t cs = Volume.ClusterSize();
  if (cs == 0) return -1;
  const int64_t target = SeekTarget(File.Position, File.FileSize, Offset, uint16_t(Origin));
  // The full Origin is checked before target is used, since the 16-bit cast above would turn 65536
  // into 0.
  if (Origin < 0 || Origin > kSeekFromEnd) {
    LogEvent(lcFAT, 0, 0, erNotify, u"Error: FAT_FUNC.TFAT.Seek().Origin =" + DecimalW(Origin));
    return -1;
  }
  if (target < 0) return -1;
  int64_t newPos = target / cs * cs;
  // Within the same cluster CurrentCluster already fits, so no walk is needed.
  if (newPos / cs != File.Position / cs) {
    bool known = File.Params == TFatVolume::kFollowChain || File.Params == TFatVolume::kContiguous ||
                 File.Params == TFatVolume::kFreeOnly;
    if (!known) {
      LogEvent(lcFAT, 0, 0, erNotify, u"FAT_FUNC.TFAT.Seek():FATFILE.params = " + DecimalW(File.Params));
    } else if (newPos > File.Position) {
      File.CurrentCluster = Walk(Volume, File.Params, File.CurrentCluster, uint64_t((newPos - File.Position) / cs));
    } else {
      // FAT links lead only forward, so going back restarts at StartCluster: with 4096-byte
      // clusters, moving from 12288 to 8192 takes two steps from there.
      File.CurrentCluster = Walk(Volume, File.Params, File.StartCluster, uint64_t(newPos / cs));
    }
  }
  File.Position = newPos;
  return newPos;
}
