// What the drive says about its disc: table of contents, capacities, disc kind, capabilities
// and speeds, and waiting for the unit to become ready.
#include <algorithm>
#include <cstring>
#include <exception>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/platform/codepage.h"
#include "core/fs/cdfs/cd_drive.h"
#include "core/platform/last_error.h"

namespace {

// Four header bytes, then one 8-byte descriptor per entry: 804 bytes hold 100 entries.
constexpr uint16_t kTocBufferLength = 4 + 8 * kMaxTocEntries;  // 804
constexpr uint16_t kConfigLength = 114;
constexpr uint16_t kAtipLength = 26;
constexpr uint16_t kModePageAlloc = 128;
constexpr uint8_t kCapabilitiesPage = 0x2A;
// The last field read from the page is the 16-bit speed at offset 20, which ends at byte 21.
constexpr size_t kPageBytes = 22;

// The lead-out start of an ATIP answer (minutes, seconds, frames at bytes 12 to 14).
uint32_t AtipLeadOut(const uint8_t* Atip) { return Atip[12] * 4500u + Atip[13] * 75u + Atip[14]; }

// Where the capabilities page starts in a MODE SENSE(10) answer.
size_t LocatePage(const uint8_t* Answer, size_t Fallback) {
  // The MODE SENSE(10) header takes 8 bytes, so the page starts at 16 behind an 8-byte block
  // descriptor and at 8 without one. The first position holding the page code wins; with no match
  // the caller's fallback is returned unchecked.
  for (size_t at : {size_t{16}, size_t{8}, size_t{7}})
    if (Answer[at] == kCapabilitiesPage) return at;
  return Fallback;
}

struct TProfileName {
  uint16_t Profile;
  const char* Name;
  bool Erasable;
};

constexpr TProfileName kProfiles[] = {
    {0x01, "Non-removable disk", false},
    {0x02, "Removable disk", false},
    {0x03, "MO Eraseable", true},
    {0x04, "MO Write Once", false},
    {0x05, "AS-MO", false},
    {0x08, "CD-ROM", false},
    {0x09, "CD-R", false},
    {0x0A, "CD-RW", true},
    {0x10, "DVD-ROM", false},
    {0x11, "DVD-R", false},
    {0x12, "DVD-RAM", false},
    {0x13, "DVD-RW Restricted Overwrite", true},
    {0x14, "DVD-RW Sequential Recording", true},
    {0x1A, "DVD+RW", true},
    {0x1B, "DVD+R", false},
    {0x20, "DDCD-ROM", false},
    {0x21, "DDCD-R", false},
    {0x22, "DDCD-RW", true},
};

}  // namespace

// Fills fTOC from the drive. When the table cannot be read but the disc has a known size, a single
// track at address 0 stands in for it and the result is still true. False means neither table nor
// size was found, or an exception was caught.
bool TCDDrive::GetToc() {
  try {
    uint8_t toc[kTocBufferLength] = {};
    uint32_t received = 0;
    int32_t entries;
    fTOC = TTOC();
    if (ReadTOC(0, toc, sizeof toc, 0, false, 0, &received)) {
      const uint32_t length = LoadU16BE(toc);
      // The length field counts the bytes after itself: two track numbers, then 8 per descriptor.
      // A length of 18 gives (18 - 2) / 8 = 2 entries. Below 2 the subtraction would wrap, hence
      // the test.
      const uint32_t declared = length >= 2 ? (length - 2) / 8 : 0;
      const uint32_t arrived = received >= 4 ? (received - 4) / 8 : 0;
      // The smallest count keeps the loop inside the buffer and on descriptors that really
      // arrived. With 20 bytes received, (20 - 4) / 8 = 2 entries are taken even if the drive
      // declares more.
      entries = static_cast<int32_t>(std::min<uint32_t>({kMaxTocEntries, declared, arrived}));
      fTOC.FirstTrack = toc[2];
      fTOC.LastTrack = toc[3];
    } else {
      const bool known = TotalBlocksOnDisc() != 0;
      LogEvent(lcCDFS, 0, static_cast<int32_t>(GetLastError()), erDebug, u"Read Toc Error");
      // A failed read may have left bytes here, and the substitute entry must decode as zeros.
      std::memset(toc, 0, sizeof toc);
      entries = 1;
      fTOC.FirstTrack = 1;
      fTOC.LastTrack = 1;
      if (!known) {
        fTOC.TrackCount = 1;
        return false;
      }
    }
    fTOC.TrackCount = entries;
    for (int32_t i = 0; i < entries; ++i) {
      const uint8_t* entry = toc + 4 + 8 * i;
      TScsiTrackDescriptor& track = fTOC.Tracks[i];
      track.AbsAddress = LoadU32BE(entry + 4);
      track.ADR = entry[1];
      // Tracks are numbered by position from 1. A number above 99 is kept, because the lead-out is
      // listed as 0xAA (170).
      track.TrackNumber = entry[2] > 99 ? entry[2] : static_cast<uint8_t>(i + 1);
      // The result can be ignored: the call resets TI first, so a track without information keeps
      // default values.
      ReadTrackInformation(static_cast<uint32_t>(i + 1), track.TI);
      // Adding half a megabyte rounds to the nearest one: 1000 blocks are 2048000 bytes and give
      // 2. The 64-bit cast comes before the product, which would overflow 32 bits on a DVD-sized
      // track.
      const int64_t megabytes = (static_cast<int64_t>(track.TI.TrackSize) * 2048 + 524288) / 1048576;
      LogFmt(u"Track %d  adr %d   SIZE %d  TrackMode: %d  DataMode:  %d",
             {static_cast<int32_t>(track.TrackNumber), track.AbsAddress, megabytes,
              static_cast<int32_t>(track.TI.TrackMode), static_cast<int32_t>(track.TI.DataMode)});
    }
    return true;
  } catch (const std::exception& e) {
    LogEvent(lcCDFS, 29, 0, erCritical, u"TCDDrives.GetToc " + Utf8ToWide(e.what()));
    return false;
  }
}

// Tries READ CAPACITY, then the ATIP lead-out, then the track information, and takes the first
// that answers. If the capacity found is zero, or nothing answers, the used blocks are returned
// instead. READ CAPACITY yields the address of the last block, not a count.
uint32_t TCDDrive::TotalBlocksOnDisc() {
  const uint16_t sessions = SessionsOnDisc();
  uint32_t capacity = 0, sectorSize = 0;
  uint8_t atip[kAtipLength] = {};
  TTrackInformationBlock ti;
  if (ReadCapacity(capacity, sectorSize)) {
    // the last block's address
  } else if (ReadTOC(4, atip, sizeof atip, 0, true, 0)) {
    // A lead-out at 79:59:74 gives 79 * 4500 + 59 * 75 + 74 = 359999 frames.
    capacity = AtipLeadOut(atip);
    uint32_t second = 0;
    // A lead-out below 20000 frames (about 4 minutes 27 seconds) is checked against a second READ
    // CAPACITY, which replaces it only when larger.
    if (capacity < 20000 && ReadCapacity(second, sectorSize) && second > capacity) capacity = second;
  } else if (ReadTrackInformation(sessions + 1u, ti)) {
    return ti.FreeBlocks + ti.TrackStartAddress;
  }
  return capacity != 0 ? capacity : UsedBlocksOnDisc();
}

uint32_t TCDDrive::UsedBlocksOnDisc() {
  const uint16_t sessions = SessionsOnDisc();
  TTrackInformationBlock ti;
  // The session count plus one serves as the track number, so a disc without sessions asks about
  // track 1. There a next writable address of 0 is a valid answer, nothing written yet; with
  // sessions present, 0 counts as no answer and the search goes on.
  if (ReadTrackInformation(sessions + 1u, ti) && (sessions == 0 || ti.NextWritableAddress != 0))
    return ti.NextWritableAddress;
  uint32_t capacity = 0, sectorSize = 0;
  if (ReadCapacity(capacity, sectorSize)) {
    // A capacity of 0x7F000001 or more is not taken as a size. The format capacity decides then,
    // and 0 is returned if that fails too.
    if (capacity < 0x7F000001u) return capacity;
    uint32_t formatted = 0;
    return GetFormatCapacity(formatted, sectorSize) ? formatted : 0;
  }
  if (ReadTrackInformation(sessions + 1u, ti)) return ti.FreeBlocks;
  return 0;
}

// Returns a small code, 0 for unknown. Each later probe runs only while the code is still 0, so
// the current profile outranks the ATIP, the ATIP the disc information, and that the plain
// readiness test. GetDiskInfo relies on the CD kinds staying below 4.
uint8_t TCDDrive::DiscType() {
  uint8_t config[kConfigLength] = {};
  uint8_t kind = 0;
  if (GetConfigData(2, 0, config, sizeof config)) {
    // Bytes 6 and 7 of the configuration header hold the current profile. A profile not listed
    // here leaves 0 and so starts the probes below.
    switch (LoadU16BE(config + 6)) {
      case 0x08: kind = 1; break;
      case 0x09: kind = 2; break;
      case 0x0A: kind = 3; break;
      case 0x10: kind = 4; break;
      case 0x11: kind = 5; break;
      case 0x12: kind = 6; break;
      case 0x13:
      case 0x14: kind = 7; break;
      case 0x1A: kind = 9; break;
      case 0x1B: kind = 10; break;
      case 0x20: kind = 11; break;
      case 0x21: kind = 12; break;
      case 0x22: kind = 13; break;
      default: kind = 0;
    }
  }
  if (kind == 0) {
    uint8_t atip[kAtipLength] = {};
    // Both top bits of byte 6 matter: 0xC0 gives 3 (rewritable), 0x80 gives 2 (recordable), and a
    // clear top bit gives 1.
    if (ReadTOC(4, atip, sizeof atip, 0, true, 0)) kind = (atip[6] & 0x80) ? ((atip[6] & 0x40) ? 3 : 2) : 1;
  }
  if (kind == 0 && ReadDiscCapacity()) kind = (DiscInfo.DiscStatus & 0x10) ? 3 : 2;
  if (kind == 0 && TestUnitReady(5000)) kind = 1;
  return kind;
}

// Collects the answers in a fixed order, later ones overwriting earlier ones. No failure is
// reported: a field whose commands all fail keeps its default.
TDisc TCDDrive::GetDiskInfo() {
  TDisc disc;
  uint8_t buffer[kConfigLength] = {};
  if (ReadTOC(0, buffer, sizeof buffer, 0, false, 0)) {
    const uint8_t lastTrack = buffer[3];
    ReadTOC(0, buffer, sizeof buffer, lastTrack, false, 0);
    uint8_t sessions[4] = {};
    if (ReadTOC(1, sessions, sizeof sessions, 0, false, 0)) {
      disc.FirstCompleteSession = sessions[2];
      disc.LastCompleteSession = sessions[3];
    }
    uint8_t atip[kAtipLength] = {};
    disc.TotalBlocks = ReadTOC(4, atip, sizeof atip, 0, true, 0) ? AtipLeadOut(atip) : 0;
    disc.DiscType = "CD-ROM";
  }
  // The buffer still holds table-of-contents bytes, which must not be read as a profile.
  std::memset(buffer, 0, sizeof buffer);
  if (GetConfigData(2, 0, buffer, sizeof buffer)) {
    const uint16_t profile = LoadU16BE(buffer + 6);
    // Replaces the "CD-ROM" set above, so a profile missing from the table shows as unknown.
    disc.DiscType = "Unknown";
    for (const TProfileName& p : kProfiles) {
      if (p.Profile != profile) continue;
      disc.DiscType = p.Name;
      if (p.Erasable) disc.Eraseable = true;
    }
    disc.DiscTypeCode = profile;
    TTrackInformationBlock ti;
    // CD kinds, and the unknown kind 0, ask for track 0xFF, which in MMC means the incomplete
    // track; the DVD and DDCD kinds ask for track 1.
    if (ReadTrackInformation(DiscType() < 4 ? 0xFF : 1, ti)) {
      disc.UsedBlocks = ti.NextWritableAddress;
      disc.TotalBlocks = ti.NextWritableAddress + ti.FreeBlocks;
      disc.BlockLength = kCDSectorSize;
      ReadDiscCapacity();
    } else {
      uint32_t used = 0, length = 0;
      if (GetFormatCapacity(used, length)) {
        disc.UsedBlocks = used;
        disc.BlockLength = length;
      }
      disc.TotalBlocks = std::max(disc.TotalBlocks, disc.UsedBlocks);
    }
  }
  if (ReadDiscCapacity()) {
    // The disc's own erasable bit overrules the guess made from the profile table.
    disc.Eraseable = (DiscInfo.DiscStatus & 0x10) != 0;
    disc.LastSession = DiscInfo.DiscStatus & 0x03;
  } else {
    uint32_t used = 0, length = 0;
    if (ReadCapacity(used, length)) {
      disc.UsedBlocks = used;
      disc.BlockLength = length;
    }
    TTrackInformationBlock ti;
    if (ReadTrackInformation(0, ti)) disc.DiscType = "CD-ROM";
  }
  // Repeated because the capacity fallback may have raised UsedBlocks since; the total never ends
  // up below it.
  disc.TotalBlocks = std::max(disc.TotalBlocks, disc.UsedBlocks);
  return disc;
}

// Reads the capabilities page twice: first its default values, for the capability set and the
// maximum speeds, then its current values, for the speeds in force. Only the second read decides
// the result, so true can come with an empty capability set.
bool TCDDrive::GetDeviceCapabilities() {
  TCDDriveInfo& d = fDrive;
  d.fDevCaps.Clear();
  d.MaxReadSpeed = 0;
  d.MaxWriteSpeed = 0;
  uint8_t answer[kModePageAlloc] = {};
  size_t at = 8;
  if (ModeSense10(kCapabilitiesPage, answer, sizeof answer, sizeof answer, true)) {
    at = LocatePage(answer, 8);
    const uint8_t* page = answer + at;
    // Proves that a page at the farthest position, 16, still lies inside the answer.
    static_assert(16 + kPageBytes <= kModePageAlloc);
    // The row number is the bit number in page byte 2, so the order must not change. Bit 4 (0x10)
    // adds both DVD-R and DVD-RW; a row with a single capability names it twice.
    const TScsiDeviceCapabilities readBits[6][2] = {{dcReadCDR, dcReadCDR},     {dcReadCDRW, dcReadCDRW},
                                                     {dcReadMethod2, dcReadMethod2}, {dcReadDVD, dcReadDVD},
                                                     {dcReadDVDR, dcReadDVDRW}, {dcReadDVDRAM, dcReadDVDRAM}};
    for (int bit = 0; bit < 6; ++bit) {
      if (!(page[2] >> bit & 1)) continue;
      d.fDevCaps.Include(readBits[bit][0]);
      d.fDevCaps.Include(readBits[bit][1]);
    }
    if (page[3] & 0x01) d.fDevCaps.Include(dcWriteCDR);
    if (page[3] & 0x02) d.fDevCaps.Include(dcWriteCDRW);
    if (page[3] & 0x04) d.fDevCaps.Include(dcWriteTest);
    if (page[3] & 0x10) {
      d.fDevCaps.Include(dcWriteDVDR);
      d.fDevCaps.Include(dcWriteDVDRW);
    }
    if (page[3] & 0x20) d.fDevCaps.Include(dcWriteDVDRAM);
    if (page[4] & 0x80) d.fDevCaps.Include(dcUnderrunProtection);
    const bool ramWriter = (page[3] & 0x20) != 0;
    if (const uint16_t maxWrite = LoadU16BE(page + 18)) {
      d.MaxWriteSpeed = KBytesToX(maxWrite);
    } else if (ramWriter) {
      d.MaxWriteSpeed = 1;
    }
    d.CurReadSpeed = KBytesToX(LoadU16BE(page + 14));
    d.CurWriteSpeed = KBytesToX(LoadU16BE(page + 20));
    if (const uint16_t maxRead = LoadU16BE(page + 8)) {
      d.MaxReadSpeed = KBytesToX(maxRead);
    } else if (ramWriter) {
      d.MaxReadSpeed = 1;
    }

    uint8_t config[kConfigLength] = {};
    // The descriptor follows the 8-byte header. Its code is compared because a drive lacking the
    // feature can still complete the command without returning it.
    if (GetConfigData(2, 0x2A, config, sizeof config) && LoadU16BE(config + 8) == 0x2A) {
      d.fDevCaps.Include(dcReadDVDPLUSR);
      d.fDevCaps.Include(dcReadDVDPLUSRW);
      if (config[12] == 1) {
        d.fDevCaps.Include(dcWriteDVDPLUSR);
        d.fDevCaps.Include(dcWriteDVDPLUSRW);
      }
    }
    // Stale bytes of the previous feature must not pass the next check.
    std::memset(config, 0, sizeof config);
    if (GetConfigData(2, 0x2F, config, sizeof config) && LoadU16BE(config + 8) == 0x2F) {
      d.fDevCaps.Include(dcReadDVDR);
      d.fDevCaps.Include(dcReadDVDRW);
      if (config[12] == 1) {
        d.fDevCaps.Include(dcWriteDVDR);
        d.fDevCaps.Include(dcWriteDVDRW);
      }
    }
  }

  std::memset(answer, 0, sizeof answer);
  // A failure here leaves the capabilities and maximum speeds of the first pass in place.
  if (!ModeSense10(kCapabilitiesPage, answer, sizeof answer, sizeof answer, false)) return false;
  // When the page code is not found, the position from the first pass is used.
  at = LocatePage(answer, at);
  const uint8_t* page = answer + at;
  const bool ramWriter = (page[3] & 0x20) != 0;
  // For DVD-RAM writers the reported figure is replaced by 177, which KBytesToX turns into 1x.
  const uint32_t curWrite = ramWriter ? 177 : LoadU16BE(page + 20);
  const uint32_t maxWrite = ramWriter ? 177 : LoadU16BE(page + 18);
  d.CurWriteSpeed = KBytesToX(curWrite);
  d.CurReadSpeed = KBytesToX(LoadU16BE(page + 14));
  // The current values may raise a maximum from the first pass but never lower it.
  d.MaxWriteSpeed = std::max(d.MaxWriteSpeed, KBytesToX(maxWrite));
  d.MaxReadSpeed = std::max(d.MaxReadSpeed, KBytesToX(LoadU16BE(page + 8)));
  return true;
}

bool TCDDrive::PrepareDrive() {
  bool ready = TestDriveReady(5000);
  if (!ready) {
    // The result is ignored since the test that follows decides. With a budget of 3000 ms and
    // steps of 5000 ms, the wait is at most one pause.
    WaitForDriveReady(3000, 5000);
    ready = TestDriveReady(5000);
  }
  fDiscValid = ready;
  return ready;
}

// Waits in three phases that share one budget: disc information, then readiness tests, then
// REQUEST SENSE. Each pass costs one Step, slept or not, and false is returned as soon as the
// budget drops below zero, even if the drive has just become ready. The first two phases repeat
// while the additional sense code is 4, "not ready"; a successful command clears fLastSense and so
// ends them.
bool TCDDrive::WaitForDriveReady(int32_t TimeOut, int32_t Step) {
  uint8_t sense[40] = {};
  // Byte 12 is the additional sense code in fixed-format sense data, so REQUEST SENSE writes the
  // flag that ends the last loop.
  auto stopFlag = [&sense]() -> uint8_t& { return sense[12]; };
  if (MediumIs != 6) {
    do {
      CDSleep(static_cast<uint32_t>(Step));
      ReadDiscCapacity();
      TimeOut -= Step;
      if (TimeOut < 0) return false;
    } while (fLastSense.AddSenseCode == 4);
  }
  if (TestDriveReady(5000) && stopFlag() == 0) return true;
  do {
    CDSleep(static_cast<uint32_t>(Step));
    TimeOut -= Step;
    if (TimeOut < 0) return false;
    TestDriveReady(5000);
  } while (fLastSense.AddSenseCode == 4);
  do {
    RequestSense(sense, sizeof sense);
    TimeOut -= Step;
    if (TimeOut < 0) return false;
    // 0xF0 marks a current error with valid information; it is handled like "not ready" and forces
    // another pass.
    if (sense[0] == 0xF0) stopFlag() = 4;
    if (stopFlag() == 4) CDSleep(static_cast<uint32_t>(Step));
  } while (stopFlag() != 0);
  return true;
}
