// Free space from $Bitmap, and where a file's data begins on the volume.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <memory>

#include "core/base/format.h"
#include "core/base/log.h"
#include "core/fs/ntfs/ntfs_reader.h"

namespace {

constexpr int64_t kBitmapRecord = 6;
constexpr uint32_t kReadPiece = 1 << 20;

}  // namespace

void TNTFS::FreeBitmap() {
  FBITMAP.clear();
  FBITMAP.shrink_to_fit();
  FBITMAP_Size = 0;
}

void TNTFS::LoadBitmap() {
  // Dropping the old bitmap first means that a failure below leaves an empty one, not the bits of
  // an earlier load.
  FreeBitmap();
  if (!Mounted()) return;
  THandle h = ResetFileInode(-1, kBitmapRecord);
  if (IsNoHandle(h)) {
    LogEvent(lcNTFS, 21, 0, erNotify, u"Error while retriving BitmapSize");
    return;
  }
  int64_t size = std::max<int64_t>(GetFileSize(h), 0);
  // A bitmap longer than the volume's clusters need (damage) is read only as far as they go.
  const int64_t clusters = RunGeometry().TotalClusters;
  // For 1000 clusters the limit is 125 + 8 = 133 bytes. With an unknown cluster count the file's
  // own size stands.
  if (clusters > 0) size = std::min<int64_t>(size, (clusters + 7) / 8 + 8);
  LogEvent(lcNTFS, 0, 0, erDebug, FormatStr(u"BitmapSize: %d", {size}));
  FBITMAP.assign(size_t(size), 0);
  int64_t done = 0;
  while (done < size) {
    const int64_t got = BlockRead(h, FBITMAP.data() + done, uint32_t(std::min<int64_t>(kReadPiece, size - done)));
    if (got <= 0) break;
    done += got;
  }
  CloseFile(h);
  // After a short read only the bytes really read are kept. The zeros behind them would otherwise
  // be counted as free clusters by GetFreeSpace.
  if (done != size) {
    LogEvent(lcNTFS, 21, 0, erNotify, FormatStr(u"File read error $BITMAP BitmapSize: %d", {size}));
    FBITMAP.resize(size_t(done));
  }
  FBITMAP_Size = int64_t(FBITMAP.size());
  // A negative value marks the total as not yet counted; GetFreeSpace then works it out from the
  // new bitmap.
  fFreeSpace = -1;
}

bool TNTFS::ClusterIsFree(int64_t C) const {
  // Clusters the bitmap does not cover count as free, so with no bitmap loaded every cluster does.
  if (C < 0 || uint64_t(C / 8) >= FBITMAP.size()) return true;
  // A set bit means in use, lowest bit first: cluster 13 is bit 5 of byte 1.
  return (FBITMAP[size_t(C / 8)] & (1u << (C % 8))) == 0;
}

TSectorStatus TNTFS::SectorStatus(int64_t Sector) {
  const int64_t spc = NTFS_Sectors_Per_Cluster > 0 ? NTFS_Sectors_Per_Cluster : 1;
  if (Sector < 0) return ssUnknow;
  return ClusterIsFree(Sector / spc) ? ssFree : ssUsed;
}

bool TNTFS::GetFreeSpace(int64_t& FreeSpace) {
  if (fFreeSpace < 0) {
    int64_t clear = 0;
    for (uint8_t b : FBITMAP) clear += 8 - std::popcount(b);
    // The bitmap's last byte may reach past the volume's last cluster.
    const int64_t clusters = RunGeometry().TotalClusters;
    // 1001 clusters take 126 bytes or 1008 bits; if all were clear, the count would be cut from
    // 1008 to 1001.
    if (clusters > 0) clear = std::min<int64_t>(clear, clusters);
    fFreeSpace = clear * int64_t(fClusterSize);
  }
  FreeSpace = fFreeSpace;
  // False means that no free space was found, which is also the result for an empty bitmap.
  return fFreeSpace != 0;
}

bool TNTFS::SaveFreeSpaceToFile(const std::string& FileName) {
  if (!Mounted() || fClusterSize == 0) return false;
  // The x in the mode makes the open fail when the file exists, so nothing is overwritten. The
  // pointer closes the file on every return.
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(FileName.c_str(), "wbx"), &std::fclose);
  if (!out) return false;
  const int64_t clusters = RunGeometry().TotalClusters;
  std::vector<uint8_t> buf(fClusterSize);
  int64_t total = 0;
  for (int64_t c = 0; c < clusters; ++c) {
    if (!ClusterIsFree(c)) continue;
    // An unreadable cluster is written as zeros, so the clusters after it keep their place in the
    // output.
    if (!ReadVolumeBytes(c * int64_t(fClusterSize), buf.data(), buf.size())) std::fill(buf.begin(), buf.end(), 0);
    if (std::fwrite(buf.data(), 1, buf.size(), out.get()) != buf.size()) return false;
    total += int64_t(buf.size());
  }
  LogEvent(lcNTFS, 0, 0, erNotify, FormatStr(u"Total free %d", {total}));
  return true;
}

int64_t TNTFS::GetFirstFileSector(const TNTFS_FIND_DATA& FD) {
  if (fUSE_NTFS_UNERASE) {
    // The node pointer is followed only while this object has a tree and the entry does not name
    // another file system as its owner.
    if (!fFilesTree || FD.Pointer_to_node == nullptr || (FD.FileSystem != nullptr && FD.FileSystem != this)) return -1;
    return AsNtfsNode(static_cast<PTreeNode>(FD.Pointer_to_node))->FirstFileSector;
  }
  const int64_t inode = FD.MFT_Reference & 0xFFFFFFFFFFFFll;
  THandle h = ResetFileInode(-1, inode);
  if (IsNoHandle(h)) return -1;
  // The record's own sector is the answer for resident data, and for a file whose runs are all
  // gaps.
  int64_t sector = Inode2Sector(inode);
  const TNTFSfile* f = FileOf(h);
  if (f != nullptr && !f->Lcn.IsResident)
    for (const TLCN& r : f->Lcn.LCN)
      if (r.Sector != TLCN::kGap) {
        sector = r.Sector;
        break;
      }
  CloseFile(h);
  return sector;
}

std::string TNTFS::GetFileSectors(const TNTFS_FIND_DATA& FD) {
  const int64_t inode = FD.MFT_Reference & 0xFFFFFFFFFFFFll;
  THandle h = ResetFileInode(-1, inode);
  if (IsNoHandle(h)) return {};
  std::string out;
  const TNTFSfile* f = FileOf(h);
  const int64_t ratio = std::max<int64_t>(NTFS_Sector_Size / 512, 1);
  if (f == nullptr || f->Lcn.IsResident) {
    out = std::to_string(Inode2Sector(inode)) + ",";
  } else {
    for (const TLCN& r : f->Lcn.LCN) {
      if (!r.IsReal()) continue;
      // Numbers are given in 512-byte units: with 4096-byte sectors, a one-sector run at sector 10
      // is listed as 80 to 87.
      const int64_t first = r.Sector * ratio, count = (r.EndSize - r.StartSize) / 512;
      for (int64_t k = 0; k < count; ++k) out += std::to_string(first + k) + ",";
    }
  }
  CloseFile(h);
  return out;
}
