/*
 * Drives the CD and DVD device class and its manager against an emulated drive that answers SCSI
 * commands from an image file, as a blank disc or with injected errors. A test sets up the
 * emulator, hands it to a TEmulatedManager and works with the TCDDrive found there, while the
 * shared emulator lets it change the medium or read back the commands sent. Media and capabilities
 * are set before the manager is built, because the drive is sized when it is found. The command
 * list is cleared right before the call whose commands are to be compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/lng.h"
#include "core/fs/cdfs/aspi.h"
#include "core/fs/cdfs/cd_manager.h"
#include "tests/core/fs/cdfs/cd_test_util.h"
#include "tests/support/scratch_dir.h"

namespace {

// Gives null when the fixture image could not be made, so callers check the pointer before they
// ask ImageOpen.
std::shared_ptr<TEmulatedCdDrive> TwoSessionDrive() {
  const std::string image = TwoSessionImage();
  if (image.empty()) return nullptr;
  return std::make_shared<TEmulatedCdDrive>(image);
}

// A capabilities page (code 0x2A, 28 bytes) with the given read/write bits and speeds in KB/s.
std::vector<uint8_t> CapabilitiesPage(uint8_t ReadBits, uint8_t WriteBits, uint8_t Misc, uint16_t MaxRead,
                                      uint16_t CurRead, uint16_t MaxWrite, uint16_t CurWrite) {
  std::vector<uint8_t> p(28, 0);
  p[0] = 0x2A;
  // The length byte counts what follows the two header bytes: 28 - 2 = 26.
  p[1] = 26;
  p[2] = ReadBits;
  p[3] = WriteBits;
  p[4] = Misc;
  // Mode page numbers are big-endian: 7056 is 0x1B90 and is stored as 1B 90.
  auto put = [&p](size_t At, uint16_t V) {
    p[At] = static_cast<uint8_t>(V >> 8);
    p[At + 1] = static_cast<uint8_t>(V);
  };
  put(8, MaxRead);
  put(14, CurRead);
  put(18, MaxWrite);
  put(20, CurWrite);
  return p;
}

TEST(CDDrive, TwoSessionDiscGivesTwoTracksAndTheLeadOut) {
  auto emulator = TwoSessionDrive();
  ASSERT_TRUE(emulator && emulator->ImageOpen()) << "genisoimage fixture missing";
  TEmulatedManager m(emulator);
  EXPECT_EQ(m.Manager().Name, "CD and DVD Manager");
  ASSERT_EQ(m.Manager().GetCount(), 1);
  TCDDrive* drive = m.Drive();
  ASSERT_NE(drive, nullptr);
  // The image's own length is the reference, so the test does not depend on the exact size
  // genisoimage produces.
  const uint32_t sectors = emulator->Sectors();
  EXPECT_EQ(drive->SizeInSectors(), sectors);  // last block + 1
  EXPECT_EQ(drive->Size_in_bytes(), int64_t{sectors} * 2048);
  EXPECT_EQ(drive->SectorSize(), 2048);
  EXPECT_EQ(drive->StorageType, stCD);
  EXPECT_EQ(drive->StorageSource, ssCD);
  EXPECT_EQ(drive->FileSystem, fsCDFS);
  EXPECT_EQ(drive->Name(false), u"/dev/sr0 (RAVENEMU CD-ROM EMULATOR)");
  EXPECT_EQ(drive->VolumeMountPointFileName, u"/dev/sr0");
  EXPECT_EQ(drive->faddr1, 1u);  // host adapter 1, target 0, LUN 0
  EXPECT_EQ(drive->GetVolumesCount(), 1);
  EXPECT_EQ(drive->GetVolume(0), drive);

  // Drops the commands sent while the drive was being found; the track queries counted below are
  // then those of Open alone.
  emulator->ClearCommands();
  ASSERT_TRUE(drive->Open(true, false, false));
  const TTOC& toc = drive->TOC();
  EXPECT_EQ(toc.FirstTrack, 1);
  EXPECT_EQ(toc.LastTrack, 2);
  // The lead-out has an entry of its own, so the count is one more than the last track's number.
  ASSERT_EQ(toc.TrackCount, 3);
  struct {
    uint8_t Number;
    uint32_t Start;
    uint32_t Size;
  } const rows[] = {{1, 0, 400}, {2, 400, sectors - 400}, {0xAA, sectors, 0}};
  // Each size is the distance to the next entry's start: 400 - 0 for track 1, the rest of the disc
  // for track 2 and 0 for the lead-out.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(toc.Tracks[i].TrackNumber, rows[i].Number);
    EXPECT_EQ(toc.Tracks[i].AbsAddress, rows[i].Start);
    // One byte holds two fields: the high half 1 is ADR, the low half 4 is the control value of a
    // data track.
    EXPECT_EQ(toc.Tracks[i].ADR, 0x14);
    EXPECT_EQ(toc.Tracks[i].TI.TrackSize, rows[i].Size);
  }
  EXPECT_EQ(toc.Tracks[0].TI.TrackMode, 4);
  EXPECT_EQ(toc.Tracks[0].TI.DataMode, 1);
  // Track information is asked for every entry, the lead-out's number 3 too.
  std::vector<uint32_t> asked;
  for (const auto& c : emulator->Commands())
    if (c.OpCode == 0x52) asked.push_back(c.Lba);
  // 0x52 is READ TRACK INFORMATION, and the command's address field carries a track number here,
  // not a sector.
  EXPECT_EQ(asked, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(drive->SessionsOnDisc(), 2);
  EXPECT_TRUE(drive->DiscValid());

  const TDisc disc = drive->GetDiskInfo();
  EXPECT_EQ(disc.DiscType, "CD-ROM");
  EXPECT_EQ(disc.FirstCompleteSession, 1);
  EXPECT_EQ(disc.LastCompleteSession, 2);
}

// A disc grown session by session by xorriso: one track per session where xorriso says the
// session starts, and each track's own volume descriptor at its sector 16 names a root folder
// inside that track.
TEST(CDDrive, XorrisoSessionsAreTracksOfTheirOwn) {
  const std::string image = XorrisoSessionsImage();
  ASSERT_FALSE(image.empty()) << "xorriso fixture missing";
  std::vector<uint32_t> starts;
  {
    // The sidecar lists the sessions' start sectors as numbers separated by white space, and the
    // loop ends at the first failed read.
    std::ifstream sidecar(image + ".tracks");
    for (uint32_t v; sidecar >> v;) starts.push_back(v);
  }
  ASSERT_EQ(starts.size(), 3u);
  auto emulator = std::make_shared<TEmulatedCdDrive>(image);
  TEmulatedManager m(emulator);
  TCDDrive* drive = m.Drive();
  ASSERT_NE(drive, nullptr);
  ASSERT_TRUE(drive->Open(true, false, false));
  const TTOC& toc = drive->TOC();
  ASSERT_EQ(toc.TrackCount, 4);
  EXPECT_EQ(toc.LastTrack, 3);
  EXPECT_EQ(drive->SessionsOnDisc(), 3);
  const TDisc disc = drive->GetDiskInfo();
  EXPECT_EQ(disc.FirstCompleteSession, 1);
  EXPECT_EQ(disc.LastCompleteSession, 3);
  EXPECT_EQ(toc.Tracks[3].TrackNumber, 0xAA);
  EXPECT_EQ(toc.Tracks[3].AbsAddress, emulator->Sectors());
  // Looking at entry i + 1 is valid for the last track too, since entry 3 is the lead-out.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TScsiTrackDescriptor& track = toc.Tracks[i];
    EXPECT_EQ(track.TrackNumber, i + 1);
    EXPECT_EQ(track.AbsAddress, starts[static_cast<size_t>(i)]);
    EXPECT_EQ(track.TI.TrackStartAddress, track.AbsAddress);
    const uint32_t end = toc.Tracks[i + 1].AbsAddress;
    EXPECT_EQ(track.TI.TrackSize, end - track.AbsAddress);
    std::vector<uint8_t> pvd(2048);
    // Sector 16 is counted from the track's start but addressed from the start of the disc, so
    // each session's own descriptor is read and not the first one's.
    ASSERT_TRUE(drive->ReadBlock(track.AbsAddress + 16, pvd.data(), 1));
    EXPECT_EQ(pvd[0], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd.data()) + 1, 5), "CD001");
    const uint32_t root = LoadU32LE(pvd.data() + 158);
    // The root's address counts from the start of the disc. It must come after the descriptor in
    // sector 16 and before the next track; a lower value would belong to an earlier session.
    EXPECT_GE(root, track.AbsAddress + 17);
    EXPECT_LT(root, end);
  }
}

TEST(CDDrive, BlockReadsGoInGroupsOfFour) {
  TScratchDir dir;
  const std::string image = MakeStampedImage(dir / "stamped.iso", 64);
  TEmulatedManager m(std::make_shared<TEmulatedCdDrive>(image));
  TCDDrive* drive = m.Drive();
  ASSERT_NE(drive, nullptr);
  // Sent lists the expected reads as start sector and count. Nine sectors from 10 go out as 4 at
  // 10, 4 at 14 and 1 at 18.
  struct {
    int32_t Count;
    std::vector<std::pair<uint32_t, uint32_t>> Sent;
  } const rows[] = {
      {6, {{10, 4}, {14, 2}}},
      {4, {{10, 4}}},
      {3, {{10, 3}}},
      {9, {{10, 4}, {14, 4}, {18, 1}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Count);
    m.Emulator().ClearCommands();
    // The 0xEE filling makes a sector that was never delivered differ from the file in the
    // comparison below.
    std::vector<uint8_t> buffer(static_cast<size_t>(row.Count) * 2048, 0xEE);
    ASSERT_TRUE(drive->ReadBlock(10, buffer.data(), row.Count));
    EXPECT_EQ(Reads(m.Emulator()), row.Sent);
    EXPECT_EQ(buffer, FileSectors(image, 10, static_cast<uint32_t>(row.Count)));
  }
}

TEST(CDDrive, ReadCdByKindOfSector) {
  TScratchDir dir;
  const std::string image = MakeStampedImage(dir / "stamped.iso", 32);
  TEmulatedManager m(std::make_shared<TEmulatedCdDrive>(image));
  TCDDrive* drive = m.Drive();
  ASSERT_NE(drive, nullptr);
  // SecType selects the kind of sector READ CD accepts: 0x00 any, 0x04 audio, 0x08 mode 1. Other
  // 0x10 asks for user data only.
  struct {
    const char* Name;
    uint8_t SecType, Other;
    bool Ok;
    uint8_t Asc;
  } const rows[] = {
      {"any kind, user data", 0x00, 0x10, true, 0},
      {"mode 1, user data", 0x08, 0x10, true, 0},
      {"audio from a data track", 0x04, 0x10, false, 0x64},
      {"past the end", 0x00, 0x10, false, 0x21},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // The image has sectors 0 to 31, so two sectors from 31 begin on the last valid one and run
    // one past the end. The other rows read well inside.
    const uint32_t lba = row.Asc == 0x21 ? 31 : 5;
    std::vector<uint8_t> buffer(2 * 2048, 0xEE);
    EXPECT_EQ(drive->ReadRaw(lba, 2, buffer.data(), static_cast<uint32_t>(buffer.size()), row.SecType, row.Other, 0),
              row.Ok);
    if (row.Ok) {
      EXPECT_EQ(buffer, FileSectors(image, lba, 2));
    } else {
      // Both refusals are ILLEGAL REQUEST; the additional code tells the wrong kind of sector
      // (0x64) from an address out of range (0x21).
      EXPECT_EQ(drive->fLastSense.SenseKey, 5);
      EXPECT_EQ(drive->fLastSense.AddSenseCode, row.Asc);
    }
  }
}

TEST(CDDrive, InjectedMediumErrorFailsTheReadAndStopsIt) {
  TScratchDir dir;
  const std::string image = MakeStampedImage(dir / "stamped.iso", 64);
  auto emulator = std::make_shared<TEmulatedCdDrive>(image);
  TEmulatedManager m(emulator);
  TCDDrive* drive = m.Drive();
  ASSERT_NE(drive, nullptr);
  TInjectedCheck bad;
  // Only the range is set here, so the sense values come from the defaults of TInjectedCheck.
  bad.FirstLba = bad.LastLba = 21;  // MEDIUM ERROR, UNRECOVERED READ ERROR
  emulator->Inject(bad);
  emulator->ClearCommands();

  std::vector<uint8_t> buffer(12 * 2048, 0xEE);
  // Twelve sectors from 16 would be three groups, at 16, 20 and 24; sector 21 lies in the second.
  EXPECT_FALSE(drive->ReadBlock(16, buffer.data(), 12));
  // The group holding sector 21 fails and no further group is asked for.
  EXPECT_EQ(Reads(*emulator), (std::vector<std::pair<uint32_t, uint32_t>>{{16, 4}, {20, 4}}));
  EXPECT_EQ(drive->fLastSense.SenseKey, 3);
  EXPECT_EQ(drive->fLastSense.AddSenseCode, 0x11);
  const std::vector<uint8_t> first = FileSectors(image, 16, 4);
  // A failed read still leaves the groups before the failure in the caller's buffer.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), buffer.begin()));

  // The same through the storage's bounded read, which tries the sectors one by one: all but
  // the bad one arrive, the bad one reads as zeros.
  std::vector<uint8_t> sectors(4 * 2048, 0xEE);
  // The result is false although three of the four sectors are good, so a caller must not take
  // false to mean that the buffer holds nothing.
  EXPECT_FALSE(drive->ReadSector(int64_t{20}, sectors.data(), 4));
  std::vector<uint8_t> expected = FileSectors(image, 20, 4);
  // Sector 21 is the second of the four, so it fills bytes 2048 to 4095.
  std::fill(expected.begin() + 2048, expected.begin() + 4096, 0);
  EXPECT_EQ(sectors, expected);

  // The request block tells the failure in words.
  TSRB_ExecSCSICmd failed;
  failed.Status = SS_ERR;
  // 0xF0 is the ordinary code 0x70 with its top bit set, and it must translate in the same way.
  failed.SenseArea.ErrorCode = 0xF0;  // valid information bytes
  failed.SenseArea.SenseKey = 3;
  failed.SenseArea.AddSenseCode = 0x11;
  EXPECT_EQ(drive->TraslateSense(failed), "MEDIUM ERROR (UNRECOVERED READ ERROR)");
  // The text is also kept in the drive, so it can be read after the call.
  EXPECT_EQ(drive->fErrorString, "MEDIUM ERROR (UNRECOVERED READ ERROR)");
}

TEST(CDDrive, FullDumpEqualsTheImage) {
  auto emulator = TwoSessionDrive();
  ASSERT_TRUE(emulator && emulator->ImageOpen()) << "genisoimage fixture missing";
  TEmulatedManager m(emulator);
  TCDDrive* drive = m.Drive();
  ASSERT_NE(drive, nullptr);
  ASSERT_TRUE(drive->Open(true, false, false));
  TScratchDir dir;
  const std::string dump = dir / "dump.iso";
  {
    // The stream lives only in this block: it must be closed, and with that flushed, before the
    // dump is hashed.
    std::ofstream out(dump, std::ios::binary);
    std::vector<uint8_t> chunk(37 * 2048);  // not a multiple of the 4-sector group
    for (int64_t s = 0; s < drive->SizeInSectors(); s += 37) {
      // The last chunk is cut to what is left, because a read that crosses the end of the disc
      // would not succeed as a whole.
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(37, drive->SizeInSectors() - s));
      ASSERT_TRUE(drive->ReadSector(s, chunk.data(), n)) << s;
      out.write(reinterpret_cast<const char*>(chunk.data()), n * 2048);
    }
  }
  const std::string expected = ReadTextFile(CdImagesFolder() + "/two-sessions.sha256");
  ASSERT_FALSE(expected.empty());
  // The stored hash file ends in a line break, which the computed text lacks.
  EXPECT_EQ(Sha256Of(dump) + "\n", expected);
  // Comparing with the image as well shows whether a mismatch above comes from the read or from a
  // fixture that differs from the stored hash.
  EXPECT_EQ(Sha256Of(dump), Sha256Of(TwoSessionImage()));
  // One past the end is refused by the storage before the drive is asked.
  std::vector<uint8_t> one(2048);
  EXPECT_FALSE(drive->ReadSector(drive->SizeInSectors(), one.data(), 1));
}

TEST(CDDrive, BlankRecordableDiscIsSizedThroughAtip) {
  struct {
    bool Rewritable;
    uint8_t M, S, F;
    uint8_t Kind;
    const char* Text;
    bool Erasable;
  } const rows[] = {
      {false, 79, 59, 74, 2, "CD-R", false},
      {true, 74, 33, 0, 3, "CD-RW", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Text);
    auto emulator = std::make_shared<TEmulatedCdDrive>();
    emulator->SetBlank(row.M, row.S, row.F, row.Rewritable);
    TEmulatedManager m(emulator);
    TCDDrive* drive = m.Drive();
    ASSERT_NE(drive, nullptr);
    uint32_t capacity = 0, size = 0;
    // A blank disc has no readable capacity, which is what makes the drive fall back on the
    // lead-out time.
    EXPECT_FALSE(drive->ReadCapacity(capacity, size));
    // A minute has 4500 sectors and a second 75: 79:59:74 gives 355500 + 4425 + 74 = 359999. The
    // usual offset of 150 sectors is not taken off.
    const uint32_t leadOut = row.M * 4500u + row.S * 75u + row.F;
    EXPECT_EQ(drive->TotalBlocksOnDisc(), leadOut);
    // The lead-out value is treated as the last block's number, so the size is one more, 360000
    // for the first row.
    EXPECT_EQ(drive->SizeInSectors(), int64_t{leadOut} + 1);
    EXPECT_EQ(drive->DiscType(), row.Kind);
    const TDisc disc = drive->GetDiskInfo();
    EXPECT_EQ(disc.DiscType, row.Text);
    EXPECT_EQ(disc.Eraseable, row.Erasable);
    EXPECT_EQ(disc.TotalBlocks, leadOut);
    // Nothing is recorded: the table of contents cannot be read, the capacity is known.
    EXPECT_TRUE(drive->GetToc());
    EXPECT_EQ(drive->TOC().TrackCount, 1);
    EXPECT_EQ(drive->TOC().Tracks[0].AbsAddress, 0u);
  }
}

TEST(CDDrive, EmptyTrayGivesADeviceOfNoSizeThatDoesNotOpen) {
  auto emulator = std::make_shared<TEmulatedCdDrive>();
  TEmulatedManager m(emulator);
  TCDDrive* drive = m.Drive();
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->SizeInSectors(), 0);
  // A drive without a disc is still a valid device, so the manager can go on listing it until a
  // disc goes in.
  EXPECT_TRUE(drive->ValidDrive());
  // With no capacity to fall back on, preparing, opening and reading the contents all fail, unlike
  // for the blank disc above.
  EXPECT_FALSE(drive->PrepareDrive());
  EXPECT_FALSE(drive->Open(true, false, false));
  EXPECT_FALSE(drive->GetToc());
}

TEST(CDDrive, LoadAndEject) {
  TScratchDir dir;
  auto emulator = std::make_shared<TEmulatedCdDrive>(MakeStampedImage(dir / "s.iso", 8));
  TEmulatedManager m(emulator);
  TCDDrive* drive = m.Drive();
  ASSERT_NE(drive, nullptr);
  // True ejects and false loads; the unit's readiness after each call shows that the tray really
  // moved.
  EXPECT_TRUE(drive->LoadMedium(true));
  EXPECT_FALSE(drive->TestUnitReady(5000));
  EXPECT_TRUE(drive->LoadMedium(false));
  EXPECT_TRUE(drive->TestUnitReady(5000));
  // A drive that refuses START STOP UNIT is asked through the host's own eject request.
  TInjectedCheck refuse;
  // 0x1B is START STOP UNIT, refused here with 5/0x20, the sense for an unknown command.
  refuse.OpCode = 0x1B;
  refuse.SenseKey = 5;
  refuse.Asc = 0x20;
  emulator->Inject(refuse);
  // The call must succeed even though the command was refused, and the next line checks that the
  // disc is really out.
  EXPECT_TRUE(drive->LoadMedium(true));
  EXPECT_FALSE(drive->TestUnitReady(5000));
}

TEST(CDDrive, FailedTocIsSurvivedAsOneTrackWhenTheCapacityIsKnown) {
  TScratchDir dir;
  auto emulator = std::make_shared<TEmulatedCdDrive>(MakeStampedImage(dir / "s.iso", 50));
  TEmulatedManager m(emulator);
  TCDDrive* drive = m.Drive();
  ASSERT_NE(drive, nullptr);
  TInjectedCheck toc;
  // 0x43 is the command that reads the table of contents; 5/0x24 reports an invalid field in it.
  toc.OpCode = 0x43;
  toc.SenseKey = 5;
  toc.Asc = 0x24;
  // Only one request is refused, and GetToc has to succeed in spite of it.
  toc.Times = 1;
  emulator->Inject(toc);
  ASSERT_TRUE(drive->GetToc());
  // The substitute table has the one track and no lead-out entry. A table really read from a
  // one-track disc counts 2, as at the end of the refresh test.
  EXPECT_EQ(drive->TOC().TrackCount, 1);
  EXPECT_EQ(drive->TOC().FirstTrack, 1);
  EXPECT_EQ(drive->TOC().LastTrack, 1);
  EXPECT_EQ(drive->TOC().Tracks[0].TrackNumber, 1);
}

TEST(CDDrive, TrackCountIsBoundByTheEntriesReceived) {
  TScratchDir dir;
  const std::string image = MakeStampedImage(dir / "s.iso", 90);
  // Three tracks and the lead-out make the four entries that really arrive.
  ASSERT_TRUE(WriteTrackSidecar(image, {0, 30, 60}));
  auto emulator = std::make_shared<TEmulatedCdDrive>(image);
  emulator->SetTocOverclaim(200);  // the header claims 203 entries, 4 arrive
  TEmulatedManager m(emulator);
  TCDDrive* drive = m.Drive();
  ASSERT_NE(drive, nullptr);
  ASSERT_TRUE(drive->GetToc());
  // The count follows the data received; trusting the header would take entries the drive never
  // sent for tracks.
  EXPECT_EQ(drive->TOC().TrackCount, 4);
  EXPECT_EQ(drive->TOC().Tracks[2].AbsAddress, 60u);
  EXPECT_EQ(drive->TOC().Tracks[3].TrackNumber, 0xAA);
}

TEST(CDDrive, CapabilitiesAndSpeeds) {
  // Page speeds are in KB/s and the expected values in multiples of CD speed, about 176 KB/s: 7056
  // gives 40, 4234 gives 24 and 1411 gives 8.
  struct {
    const char* Name;
    std::vector<uint8_t> Page;
    bool PlusWriter;
    uint32_t MaxRead, CurRead, MaxWrite, CurWrite;
    std::vector<TScsiDeviceCapabilities> Has;
  } const rows[] = {
      {"CD/DVD writer",
       CapabilitiesPage(0x3B, 0x13, 0x80, 7056, 4234, 7056, 1411),
       true,
       40,
       24,
       40,
       8,
       {dcReadCDR, dcReadCDRW, dcReadDVD, dcReadDVDR, dcReadDVDRW, dcReadDVDRAM, dcWriteCDR, dcWriteCDRW,
        dcWriteDVDR, dcWriteDVDRW, dcUnderrunProtection, dcReadDVDPLUSR, dcReadDVDPLUSRW, dcWriteDVDPLUSR,
        dcWriteDVDPLUSRW}},
      // No maximum read speed but DVD-RAM writing: at least 1X, write speeds count as 177 KB/s.
      {"RAM writer without speeds", CapabilitiesPage(0x01, 0x20, 0, 0, 0, 0, 0), false, 1, 0, 1, 1,
       {dcReadCDR, dcWriteDVDRAM}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    auto emulator = std::make_shared<TEmulatedCdDrive>();
    emulator->SetCapabilitiesPage(row.Page, row.Page);
    // This 0x2A is the DVD+RW feature, not the mode page of the same number. The page has no bits
    // for the plus formats, so they are expected only in the row that sets the feature.
    if (row.PlusWriter) emulator->SetFeature(0x2A, {1, 0, 0, 0});
    TEmulatedManager m(emulator);
    TCDDrive* drive = m.Drive();
    ASSERT_NE(drive, nullptr);
    ASSERT_TRUE(drive->GetDeviceCapabilities());
    const TCDDriveInfo& info = drive->DriveInfo();
    EXPECT_EQ(info.MaxReadSpeed, row.MaxRead);
    EXPECT_EQ(info.CurReadSpeed, row.CurRead);
    EXPECT_EQ(info.MaxWriteSpeed, row.MaxWrite);
    EXPECT_EQ(info.CurWriteSpeed, row.CurWrite);
    uint32_t expected = 0;
    // Each capability is the bit at its enum position, so reordering the enum changes the mask on
    // both sides alike.
    for (auto c : row.Has) expected |= 1u << c;
    // The whole mask is compared, so a capability reported without reason fails the row just as a
    // missing one does.
    EXPECT_EQ(info.fDevCaps.Bits(), expected);
  }
  // A drive without the page reports no capabilities.
  TEmulatedManager bare(std::make_shared<TEmulatedCdDrive>());
  ASSERT_NE(bare.Drive(), nullptr);
  EXPECT_FALSE(bare.Drive()->GetDeviceCapabilities());
  EXPECT_EQ(bare.Drive()->DriveInfo().fDevCaps.Bits(), 0u);

  // MODE SENSE zeroes exactly the bytes it is told to, and never asks for more than its work
  // buffer holds.
  std::vector<uint8_t> buffer(300, 0xEE);
  // The request fails, yet its first 8 bytes are cleared. Byte 8 keeps its filling, which shows
  // that the clearing length is separate from the 16 bytes asked for.
  EXPECT_FALSE(bare.Drive()->ModeSense10(0x2A, buffer.data(), 16, 8, false));
  EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + 8, 0), 8);
  EXPECT_EQ(buffer[8], 0xEE);
  auto paged = std::make_shared<TEmulatedCdDrive>();
  paged->SetCapabilitiesPage(rows[0].Page, rows[0].Page);
  TEmulatedManager withPage(paged);
  ASSERT_NE(withPage.Drive(), nullptr);
  paged->ClearCommands();
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  ASSERT_TRUE(withPage.Drive()->ModeSense10(0x2A, buffer.data(), 300, 300, false));
  ASSERT_EQ(paged->Commands().size(), 1u);
  // 300 bytes were asked for, but the command that reaches the drive is cut to 255.
  EXPECT_EQ(paged->Commands()[0].DataLength, 255u);
  // The 10-byte MODE SENSE puts an 8-byte header before the page, so the page code is at index 8.
  EXPECT_EQ(buffer[8], 0x2A);
  // No data arrives this far into the buffer; the zero comes from clearing all 300 bytes first.
  EXPECT_EQ(buffer[299], 0);
}

TEST(CDDrive, DiscKindTextsFollowTheCurrentProfile) {
  TScratchDir dir;
  const std::string image = MakeStampedImage(dir / "s.iso", 16);
  // Kind and text are looked up separately: profiles 0x13 and 0x14 share kind 7 but differ in
  // text, and an unlisted profile can have a kind while its text is "Unknown".
  struct {
    uint16_t Profile;
    uint8_t Kind;
    const char* Text;
    bool Erasable;
  } const rows[] = {
      {0x08, 1, "CD-ROM", false},      {0x09, 2, "CD-R", false},    {0x0A, 3, "CD-RW", true},
      {0x10, 4, "DVD-ROM", false},     {0x11, 5, "DVD-R", false},   {0x12, 6, "DVD-RAM", false},
      {0x13, 7, "DVD-RW Restricted Overwrite", true},               {0x14, 7, "DVD-RW Sequential Recording", true},
      {0x1A, 9, "DVD+RW", true},       {0x1B, 10, "DVD+R", false},  {0x22, 13, "DDCD-RW", true},
      {0x40, 2, "Unknown", false},  // a BD-ROM profile: kind from the disc information, text unknown
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Text);
    auto emulator = std::make_shared<TEmulatedCdDrive>(image);
    emulator->SetProfile(row.Profile);
    emulator->SetErasable(row.Erasable);
    TEmulatedManager m(emulator);
    TCDDrive* drive = m.Drive();
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->DiscType(), row.Kind);
    const TDisc disc = drive->GetDiskInfo();
    EXPECT_EQ(disc.DiscType, row.Text);
    // The profile number is passed on as it is, also for the one that has no text.
    EXPECT_EQ(disc.DiscTypeCode, row.Profile);
    EXPECT_EQ(disc.Eraseable, row.Erasable);
  }
}

TEST(CDDrive, StatusAndSenseTexts) {
  // Turning codes into text needs no device, so the drive is made without an owner; the cast tells
  // the compiler which pointer type the null stands for.
  TCDDrive probe(static_cast<TCDDrives*>(nullptr));
  // Status is the result of the request. For 4, an error, the words come from the host byte (9,
  // 17) or the target byte (2, 24); other values of Status have a text of their own or give
  // "UNKNOWN".
  struct {
    uint8_t Status, HaStat, TargStat;
    const char* Text;
  } const rows[] = {
      {1, 0, 0, ""},
      {2, 0, 0, "OPERATION ABORTED BY USER"},
      {4, 0, 2, "CHECK CONDITION"},
      {4, 0, 24, "TARGET RESERVATION CONFLICT"},
      {4, 9, 0, "COMMAND TIMEOUT"},
      {4, 17, 0, "SELECTION TIMEOUT"},
      {0x82, 0, 0, "NO DEVICE"},
      {0xE6, 0, 0, "BUFFER TOO BIG"},
      {0x55, 0, 0, "UNKNOWN"},
  };
  for (const auto& row : rows) EXPECT_EQ(probe.GetAspiError(row.Status, row.HaStat, row.TargStat), row.Text);
  // Checked first to show that none of the rows above sets the flag; target status 8 is what turns
  // it on.
  EXPECT_FALSE(probe.fTargetBusy);
  EXPECT_EQ(probe.GetAspiError(4, 0, 8), "TARGET BUSY");
  EXPECT_TRUE(probe.fTargetBusy);

  EXPECT_EQ(TCDDrive::AdditionalSenseInformation(0x04, 0x00), "LOGICAL UNIT NOT READY, CAUSE NOT REPORTABLE");
  EXPECT_EQ(TCDDrive::AdditionalSenseInformation(0x73, 0x00), "CD CONTROL ERROR");
  EXPECT_EQ(TCDDrive::AdditionalSenseInformation(0x21, 0x00), "LOGICAL BLOCK ADDRESS OUT OF RANGE");
  // A pair without a text is shown as its two numbers in decimal: 0xC8, 0x01 becomes "200,1".
  EXPECT_EQ(TCDDrive::AdditionalSenseInformation(0xC8, 0x01), "200,1");

  // Error code 0 means no sense data and gives an empty text. Bit 0x80 of the key is the filemark
  // flag, and an unknown error code such as 0x72 hides the key's name but not the additional text.
  struct {
    uint8_t ErrorCode, Key, Asc;
    const char* Text;
  } const senses[] = {
      {0x00, 3, 0x11, ""},
      {0x70, 0x80, 0x00, "FILEMARK (NO ADDITIONAL SENSE INFORMATION)"},
      {0x70, 0x00, 0x00, "NO ADDITIONAL SENSE INFORMATION (NO ADDITIONAL SENSE INFORMATION)"},
      {0x71, 2, 0x3A, "NOT READY (MEDIUM NOT PRESENT)"},
      {0x70, 5, 0x21, "ILLEGAL REQUEST (LOGICAL BLOCK ADDRESS OUT OF RANGE)"},
      {0x72, 5, 0x21, "UNKNOWN (LOGICAL BLOCK ADDRESS OUT OF RANGE)"},
  };
  for (const auto& s : senses) {
    // A new block for each row, so that no sense value carries over from the one before.
    TSRB_ExecSCSICmd r;
    r.Status = SS_ERR;
    r.SenseArea.ErrorCode = s.ErrorCode;
    r.SenseArea.SenseKey = s.Key;
    r.SenseArea.AddSenseCode = s.Asc;
    EXPECT_EQ(probe.TraslateSense(r), s.Text);
  }
}

TEST(CDManager, RefreshKeepsTheDriveUntilItsDiscChanges) {
  TScratchDir dir;
  const std::string image = MakeStampedImage(dir / "s.iso", 40);
  auto emulator = std::make_shared<TEmulatedCdDrive>(image);
  TEmulatedManager m(emulator);
  TDevice* first = m.Manager().GetDevice(0);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(m.Manager().Refresh());
  ASSERT_EQ(m.Manager().GetCount(), 1);
  // The same pointer, not just an equal device: while the disc is unchanged, a refresh must not
  // invalidate what callers hold.
  EXPECT_EQ(m.Manager().GetDevice(0), first);
  // The tray opens: the size changes, so a new device takes the old one's place.
  emulator->SetMediumPresent(false);
  ASSERT_TRUE(m.Manager().Refresh());
  ASSERT_EQ(m.Manager().GetCount(), 1);
  // The device is asked for again, because the pointer taken before the change must not be used
  // once it has been replaced.
  EXPECT_EQ(m.Manager().GetDevice(0)->SizeInSectors(), 0);
  // A disc goes in; the drive answers its first command with UNIT ATTENTION (medium may have
  // changed), as drives do. The next refresh still sizes the disc, and it opens.
  emulator->SetMediumPresent(true);
  TInjectedCheck changed;
  // 0xFF is not tied to one command here, so the attention meets whichever command the refresh
  // sends first.
  changed.OpCode = 0xFF;
  changed.SenseKey = 6;
  changed.Asc = 0x28;
  changed.Times = 1;
  emulator->Inject(changed);
  ASSERT_TRUE(m.Manager().Refresh());
  ASSERT_EQ(m.Manager().GetCount(), 1);
  // Taking the attention for a missing disc would give 0; the size of 40 shows that the drive was
  // asked again.
  EXPECT_EQ(m.Manager().GetDevice(0)->SizeInSectors(), 40);
  EXPECT_TRUE(m.Drive()->Open(true, false, false));
  // One track and the lead-out.
  EXPECT_EQ(m.Drive()->TOC().TrackCount, 2);
}

TEST(CDManager, TrackChoiceLists) {
  FillMessageTable();
  TScratchDir dir;
  const std::string image = MakeStampedImage(dir / "s.iso", 60);
  ASSERT_TRUE(WriteTrackSidecar(image, {0, 20}));
  TEmulatedManager m(std::make_shared<TEmulatedCdDrive>(image));
  ASSERT_NE(m.Drive(), nullptr);
  // The lists are built from the stored table of contents, so it has to be read first.
  ASSERT_TRUE(m.Drive()->GetToc());
  TChoiceList tracks, systems;
  cdGetTracksAndFileSystems(m.Drive()->TOC(), -1, tracks, systems);
  // Two tracks and the "All" item: the lead-out is in the table but is not offered as a choice.
  ASSERT_EQ(tracks.Items.size(), 3u);
  EXPECT_EQ(tracks.Items[0].Caption, u"Track 1");
  EXPECT_EQ(tracks.Items[1].Caption, u"Track 2");
  EXPECT_EQ(tracks.Items[1].Value, 2);
  EXPECT_EQ(tracks.Items[2].Caption, u"All (recommended)");
  EXPECT_EQ(tracks.Items[2].Value, -1);
  // The current choice is matched by value: -1 selects "All" at index 2, and track 2 selects index
  // 1 further down.
  EXPECT_EQ(tracks.ItemIndex, 2);
  ASSERT_EQ(systems.Items.size(), 1u);
  EXPECT_EQ(systems.Items[0].Caption, u"Auto");
  cdGetTracksAndFileSystems(m.Drive()->TOC(), 2, tracks, systems);
  EXPECT_EQ(tracks.ItemIndex, 1);

  cdQueryTrackFileSystems(true, true, 1, systems);
  ASSERT_EQ(systems.Items.size(), 2u);
  EXPECT_EQ(systems.Items[0].Caption, u"ISO 9660");
  EXPECT_EQ(systems.Items[1].Caption, u"UDF");
  EXPECT_EQ(systems.ItemIndex, 1);
  cdQueryTrackFileSystems(false, true, 1, systems);
  // ItemIndex is a position in the list, so with the first flag off and the other arguments the
  // same, the selection moves from 1 to 0.
  EXPECT_EQ(systems.ItemIndex, 0);
}

}  // namespace
