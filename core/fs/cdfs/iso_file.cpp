// ISO 9660 files: one extent read sector by sector from its start, never past its size.
#include <algorithm>
#include <cstring>

#include "core/base/format.h"
#include "core/fs/cdfs/iso9660.h"

// Opens, reads and positions files that lie in one unbroken run of sectors. Opening only stores
// the start sector and size under a handle; the other calls look that handle up and share its
// position. Reads work in whole sectors, so a seek rounds down to a sector start to match.
THandle TISO9660::ResetFileEx(const TNTFS_FIND_DATA& F, int32_t) {
  if (OwnerCD == nullptr || fRootDirs.empty() || F.FileSize < 0) return 0;
  auto f = std::make_unique<TFile>();
  f->FirstSector = F.Node_Index;
  f->FileSize = F.FileSize;
  return fFiles.Add(std::move(f));
}

int64_t TISO9660::BlockRead(THandle hFile, void* pBuff, uint32_t BuffSize) {
  TFile* f = fFiles.Find(hFile);
  if (f == nullptr || pBuff == nullptr || f->Position >= f->FileSize) return 0;
  // Whole sectors only, and no more of them than the file has left.
  const int64_t left = f->FileSize - f->Position;
  // With 2048-byte sectors, 5000 bytes left and an 8192-byte buffer give min(3, 4) = 3 sectors. A
  // buffer smaller than one sector gets 0.
  const int64_t n = std::min<int64_t>((left + kCDSectorSize - 1) / kCDSectorSize, BuffSize / kCDSectorSize);
  if (n <= 0) return 0;
  const int64_t sector = f->FirstSector + f->Position / kCDSectorSize;
  auto* out = static_cast<uint8_t*>(pBuff);
  if (!ReadBLock(sector, out, int32_t(n))) {
    // Sector by sector; what cannot be read is handed on as zeros.
    int64_t failed = 0;
    for (int64_t i = 0; i < n; ++i)
      if (!ReadBLock(sector + i, out + i * kCDSectorSize, 1)) {
        std::memset(out + i * kCDSectorSize, 0, kCDSectorSize);
        ++failed;
      }
    if (failed > 0)
      ReportError(29, 0, erDebug,
                  FormatStr(u"ISO9660 read of %d sectors at %d: %d unreadable, zeros handed on", {n, sector, failed}));
  }
  // The buffer receives whole sectors, but only bytes of the file are counted: 5000 in that case,
  // not 6144.
  const int64_t got = std::min<int64_t>(n * kCDSectorSize, left);
  f->Position += got;
  return got;
}

bool TISO9660::CloseFile(THandle& hFile) { return fFiles.Close(hFile); }

int64_t TISO9660::Seek(THandle hFile, int64_t Offset, uint16_t Origin) {
  TFile* f = fFiles.Find(hFile);
  if (f == nullptr) return -1;
  const int64_t target = SeekTarget(f->Position, f->FileSize, Offset, Origin);
  if (target < 0) return -1;
  // BlockRead starts at a sector boundary, so a target of 5000 becomes 4096, and the caller must
  // use the returned position.
  f->Position = target / kCDSectorSize * kCDSectorSize;
  return f->Position;
}

bool TISO9660::Eof(THandle hFile) {
  TFile* f = fFiles.Find(hFile);
  return f == nullptr || f->Position >= f->FileSize;
}

int64_t TISO9660::GetFileSize(THandle hFile) {
  TFile* f = fFiles.Find(hFile);
  return f == nullptr ? -1 : f->FileSize;
}
