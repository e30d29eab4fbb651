/*
 * Binds a reader to one entry of the drive's table of contents and turns byte-counted reads into
 * whole-sector reads through the drive. Read rounds the size up, ReadBLock checks the sector range
 * and the drive does the transfer. The chosen entry is copied into the reader, while TrackSectors
 * looks up the next entry in the drive's table at each call.
 */
#include "core/fs/cdfs/cd_filesystem.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base/format.h"
#include "core/base/log.h"

namespace {

constexpr int64_t kMaxSector = 0xFFFFFFFFll;

}  // namespace

TCDFileSystem::TCDFileSystem(TCDDrive* cdRom, int32_t TrackNumber) : FileSystem(cdRom), OwnerCD(cdRom) {
  TrackId = TrackNumber;
  SelectTrack(TrackNumber);
}

bool TCDFileSystem::SelectTrack(int32_t TrackNumber) {
  if (OwnerCD == nullptr) return false;
  const TTOC& toc = OwnerCD->TOC();
  const int32_t n = std::min(toc.TrackCount, kMaxTocEntries);
  for (int32_t i = 0; i < n; ++i)
    if (toc.Tracks[i].TrackNumber == TrackNumber && TrackNumber >= 0) {
      CurrentTrackItemIndex = i;
      Track = toc.Tracks[i];
      return true;
    }
  return false;
}

int64_t TCDFileSystem::TrackSectors() const {
  if (OwnerCD == nullptr || CurrentTrackItemIndex < 0) return 0;
  const TTOC& toc = OwnerCD->TOC();
  const int32_t n = std::min(toc.TrackCount, kMaxTocEntries);
  // Entries starting at 16 and 1016 give 1000 sectors; a next entry that does not start later is
  // ignored in favour of the track information.
  if (CurrentTrackItemIndex + 1 < n) {
    const int64_t next = toc.Tracks[CurrentTrackItemIndex + 1].AbsAddress;
    if (next > int64_t(Track.AbsAddress)) return next - int64_t(Track.AbsAddress);
  }
  return Track.TI.TrackSize;
}

bool TCDFileSystem::ReadBLock(int64_t Sector, void* Buffer, int32_t Count) {
  // Sector + Count - 1 is the last sector read: 0xFFFFFFFF passes with Count 1 but not with Count
  // 2.
  if (OwnerCD == nullptr || Count <= 0 || Sector < 0 || Sector > kMaxSector || Sector + Count - 1 > kMaxSector)
    return false;
  return OwnerCD->ReadBlock(Sector, Buffer, Count);
}

bool TCDFileSystem::Read(int64_t OffsetSector, void* Buffer, uint32_t CountByte) {
  if (CountByte == 0) return true;
  // Rounds up: 2048 bytes take 1 sector, 2049 take 2. A count of 0 would wrap here, hence the
  // early return.
  const uint64_t sectors = (uint64_t(CountByte) - 1) / kCDSectorSize + 1;
  std::vector<uint8_t> work(sectors * kCDSectorSize, 0);
  const bool ok = ReadBLock(OffsetSector, work.data(), int32_t(sectors));
  if (!ok) {
    std::fill(work.begin(), work.end(), uint8_t{0});
    ReportError(29, 0, erDebug,
                FormatStr(u"CD read failed at sector %d (%d bytes); zeros handed on", {OffsetSector, CountByte}));
  }
  std::memcpy(Buffer, work.data(), CountByte);
  return ok;
}

void TCDFileSystem::ReportError(int32_t UnitErrorCode, int32_t SysErrorCode, TErrorType ErrorType,
                                std::u16string_view Params) {
  LogEvent(lcCDFS, UnitErrorCode, SysErrorCode, ErrorType, Params);
}
