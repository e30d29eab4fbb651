/*
 * Emulates a CD drive at the SCSI command level, so that a command layer can be tested against
 * image files. A TEmulatedDriveSource lists its drives and hands out channels by name; a channel
 * passes commands on only while open, and several channels may share one drive.
 * TEmulatedCdDrive::Execute logs the command, lets an injected error take precedence, otherwise
 * has Answer build the reply from the track tables, then copies data and sense to the caller. The
 * drive's own mutex is held through that whole path, so Answer, ReadToc, ReadUserData, Check and
 * Injected take no lock themselves. The functions at the end write and read image files for tests.
 */
#include "tests/support/cd_emulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

constexpr uint32_t kSector = 2048;

// SCSI fields are big-endian, so the high byte goes first: 34 is stored as 00 22.
void Put16(uint8_t* P, uint32_t V) {
  P[0] = static_cast<uint8_t>(V >> 8);
  P[1] = static_cast<uint8_t>(V);
}
void Put32(uint8_t* P, uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = static_cast<uint8_t>(V >> (24 - 8 * i));
}
uint32_t Get32(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) << 24 | static_cast<uint32_t>(P[1]) << 16 | static_cast<uint32_t>(P[2]) << 8 | P[3];
}

// Address as the TOC gives it: LBA, or 0 M S F of LBA + 150.
void PutAddress(uint8_t* P, uint32_t Lba, bool Msf) {
  if (!Msf) {
    Put32(P, Lba);
    return;
  }
  // The MSF form counts 75 frames to the second and 4500 to the minute, starting two seconds in.
  // LBA 16 becomes 166, which is stored as 0, 0, 2, 16.
  const uint32_t a = Lba + 150;
  P[0] = 0;
  P[1] = static_cast<uint8_t>(a / 4500);
  P[2] = static_cast<uint8_t>(a / 75 % 60);
  P[3] = static_cast<uint8_t>(a % 75);
}

// Reads one start sector per line from the file beside the image. The result is sorted, free of
// duplicates and never empty, so a missing file means a single track starting at sector 0.
std::vector<uint32_t> ReadSidecar(const std::string& ImagePath) {
  std::vector<uint32_t> starts;
  std::ifstream in(ImagePath + ".tracks");
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find returns npos and substr keeps the whole line. A line that holds only a
    // comment becomes empty and then fails the number parse, so it is skipped.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    uint64_t value;
    if (words >> value && value <= 0xFFFFFFFFu) starts.push_back(static_cast<uint32_t>(value));
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  if (starts.empty()) starts.push_back(0);
  return starts;
}

// A channel handed to the command layer; the drive itself is shared with the test.
class TEmulatorChannel : public TScsiPassThrough {
 public:
  // The channel starts closed; Execute answers EBADF until Open succeeds.
  explicit TEmulatorChannel(std::shared_ptr<TEmulatedCdDrive> Drive) : fDrive(std::move(Drive)) {}
  ~TEmulatorChannel() override { Close(); }
  bool Open() override {
    std::lock_guard<std::mutex> lock(fLock);
    if (fOpen) return true;
    // OpenErrno lets a test make opening fail. The value is kept for LastOpenErrno, and a
    // successful open resets it to 0.
    if ((fErrno = fDrive->OpenErrno()) != 0) return false;
    fOpen = true;
    fDrive->ChannelOpened(1);
    return true;
  }
  void Close() override {
    std::lock_guard<std::mutex> lock(fLock);
    // Closing twice must not lower the drive's channel count twice. The destructor calls Close as
    // well, so an explicit Close followed by destruction counts once.
    if (!fOpen) return;
    fOpen = false;
    fDrive->ChannelOpened(-1);
  }
  bool IsOpen() const override {
    std::lock_guard<std::mutex> lock(fLock);
    return fOpen;
  }
  int LastOpenErrno() const override { return fErrno; }
  TScsiOutcome Execute(const TScsiCommand& Command) override {
    // IsOpen releases the channel lock before the drive is called, so a long command does not
    // block Close or IsOpen. Sent keeps its default here because the command never reached the
    // drive, and it is not logged.
    if (!IsOpen()) {
      TScsiOutcome out;
      out.Errno = EBADF;
      return out;
    }
    return fDrive->Execute(Command);
  }
  // Changes the medium state of the shared drive directly, so other channels see it too. It adds
  // nothing to the command log and works on a closed channel.
  bool LoadMediumFallback(bool Eject) override {
    fDrive->SetMediumPresent(!Eject);
    return true;
  }

 private:
  std::shared_ptr<TEmulatedCdDrive> fDrive;
  mutable std::mutex fLock;
  bool fOpen = false;
  int fErrno = 0;
};

}  // namespace

// The reply under construction. Good starts out true, so a command that just fills Data, or leaves
// it empty, succeeds; Check is what turns the reply into a failure.
struct TEmulatedCdDrive::TAnswer {
  std::vector<uint8_t> Data;
  bool Good = true;
  uint8_t Sense[18] = {};
};

// One track start is present even without an image, because TrackEnd and the track counts rely on
// fTrackStarts having an entry.
TEmulatedCdDrive::TEmulatedCdDrive() { fTrackStarts.push_back(0); }

TEmulatedCdDrive::TEmulatedCdDrive(const std::string& ImagePath) {
  if (ImagePath.size() > 4 && ImagePath.compare(ImagePath.size() - 4, 4, ".cue") == 0) {
    // A failed parse may have stored some files and tracks already. They are dropped, which leaves
    // a drive without a medium instead of half a disc.
    if (!LoadCueSheet(ImagePath)) {
      fFiles.clear();
      fTracks.clear();
      fSectors = 0;
      fTrackStarts.assign(1, 0);
    }
    fMedium = !fFiles.empty();
    return;
  }
  auto image = std::make_unique<TReadOnlyDevice>();
  fTrackStarts = ReadSidecar(ImagePath);
  if (!image->Open(ImagePath)) return;
  // Rounds up so that a partial last sector still counts: 2049 bytes give 2 sectors. ReadUserData
  // pads the rest with zeros.
  fSectors = static_cast<uint32_t>((image->Size() + kSector - 1) / kSector);
  fFiles.push_back(std::move(image));
  fMedium = true;
  for (size_t i = 0; i < fTrackStarts.size(); ++i) {
    TTrackSource t;
    t.Start = fTrackStarts[i];
    // A start beyond the end of the image gives an empty track instead of a wrapped unsigned
    // length: start 500 in a 300-sector image gives 0 sectors.
    t.Sectors = TrackEnd(i) > t.Start ? TrackEnd(i) - t.Start : 0;
    t.Offset = static_cast<int64_t>(t.Start) * kSector;
    fTracks.push_back(t);
  }
}

// Builds fFiles and fTracks from the FILE, TRACK and INDEX 01 lines and ignores other keywords.
// Files are laid end to end on the disc. On false the members may be partly filled, and the
// constructor clears them.
bool TEmulatedCdDrive::LoadCueSheet(const std::string& CuePath) {
  std::ifstream in(CuePath);
  if (!in) return false;
  const std::string folder = CuePath.find('/') == std::string::npos ? "." : CuePath.substr(0, CuePath.rfind('/'));
  std::string line;
  uint32_t fileBase = 0;  // the disc sector of the current file's first byte
  TTrackSource pending;
  bool havePending = false;
  // Fixes the track lengths of the current file, walking back from its last track; each earlier
  // track ends where the next one's bytes begin. It also moves fileBase to the end of the last
  // track, so it has to run before the next FILE is pushed and once more after the last line.
  auto closeFile = [&]() {
    // The last track of a file runs to the file's end.
    if (fFiles.empty()) return;
    const int64_t bytes = fFiles.back()->Size();
    for (auto it = fTracks.rbegin(); it != fTracks.rend() && it->File == fFiles.size() - 1; ++it) {
      const int64_t end = it == fTracks.rbegin() ? bytes : (it - 1)->Offset;
      it->Sectors = static_cast<uint32_t>((end - it->Offset + it->SectorBytes - 1) / it->SectorBytes);
      if (it == fTracks.rbegin()) fileBase = it->Start + it->Sectors;
    }
  };
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "FILE") {
      const size_t open = line.find('"'), close = line.rfind('"');
      if (open == std::string::npos || close <= open) return false;
      closeFile();
      auto file = std::make_unique<TReadOnlyDevice>();
      if (!file->Open(folder + "/" + line.substr(open + 1, close - open - 1))) return false;
      fFiles.push_back(std::move(file));
    } else if (key == "TRACK") {
      std::string number, mode;
      words >> number >> mode;
      if (fFiles.empty()) return false;
      // Starts from defaults so that nothing, such as the Audio flag, carries over from the track
      // before.
      pending = TTrackSource();
      pending.File = fFiles.size() - 1;
      // Plain 2048-byte sectors need no change to the defaults; the branch exists so that this
      // mode is not rejected below.
      if (mode == "MODE1/2048") {
      } else if (mode == "MODE1/2352") {
        // A raw mode 1 sector has 12 sync bytes and a 4-byte header ahead of the user data.
        pending.SectorBytes = 2352, pending.DataOffset = 16;
      } else if (mode == "MODE2/2352") {
        // Mode 2 adds an 8-byte subheader after the header, so the user data starts at 24.
        pending.SectorBytes = 2352, pending.DataOffset = 24;
      } else if (mode == "AUDIO") {
        pending.SectorBytes = 2352, pending.Audio = true;
      } else {
        return false;
      }
      havePending = true;
    } else if (key == "INDEX") {
      std::string index, msf;
      words >> index >> msf;
      unsigned m = 0, sec = 0, f = 0;
      // Only the first INDEX 01 after a TRACK places the track. INDEX 00 is skipped, so a pregap
      // inside a file counts towards the track before it.
      if (index != "01" || !havePending || std::sscanf(msf.c_str(), "%u:%u:%u", &m, &sec, &f) != 3) continue;
      const uint32_t inFile = m * 4500 + sec * 75 + f;
      // Start is a disc sector, while Offset is a byte position within the file. With fileBase
      // 1000 and 00:02:00 in a 2352-byte track, Start is 1150 and Offset is 150 * 2352 = 352800.
      pending.Start = fileBase + inFile;
      pending.Offset = static_cast<int64_t>(inFile) * pending.SectorBytes;
      if (!fTracks.empty() && fTracks.back().File == pending.File)
        fTracks.back().Sectors = pending.Start - fTracks.back().Start;
      fTracks.push_back(pending);
      havePending = false;
    }
  }
  closeFile();
  if (fTracks.empty()) return false;
  fTrackStarts.clear();
  for (const TTrackSource& t : fTracks) fTrackStarts.push_back(t.Start);
  fSectors = fTracks.back().Start + fTracks.back().Sectors;
  return true;
}

// Copies up to Bytes bytes of user data, taking one run of sectors per track. Out must already be
// zeroed, because gaps and the space past a file's end are skipped, not written. On failure the
// sense is already in A, and its data is dropped.
bool TEmulatedCdDrive::ReadUserData(uint32_t Lba, uint32_t Blocks, uint8_t* Out, uint64_t Bytes, TAnswer& A) {
  for (uint32_t s = Lba; s < Lba + Blocks && uint64_t(s - Lba) * kSector < Bytes;) {
    const TTrackSource* t = nullptr;
    for (const TTrackSource& c : fTracks)
      if (s >= c.Start && s < c.Start + c.Sectors) t = &c;
    uint8_t* out = Out + uint64_t(s - Lba) * kSector;
    if (t == nullptr) {  // a gap between files: nothing recorded, read as zeros
      ++s;
      continue;
    }
    if (t->Audio) {
      Check(A, 5, 0x64, 0);  // ILLEGAL MODE FOR THIS TRACK
      return false;
    }
    // A run stops at the track's end, as the next track may use another file or sector size.
    // Reading 4 blocks from 98 with a track boundary at 100 takes two runs of 2.
    const uint32_t run = std::min(Lba + Blocks, t->Start + t->Sectors) - s;
    const TReadOnlyDevice& file = *fFiles[t->File];
    // A partial last sector of a file reads as zeros past the file's end.
    auto readAt = [&file](int64_t At, uint8_t* Dst, uint64_t Want) {
      // A position at or past the end of the file clamps to 0, which counts as success and leaves
      // the zeros in place. A real short read still reports failure.
      const int64_t avail = std::max<int64_t>(0, std::min<int64_t>(static_cast<int64_t>(Want), file.Size() - At));
      return avail == 0 || file.ReadAt(At, Dst, avail) == avail;
    };
    // The caller's buffer may be shorter than the blocks asked for, so each copy is also limited
    // by what remains of Bytes.
    const uint64_t room = Bytes - uint64_t(s - Lba) * kSector;
    bool ok = true;
    // Cooked sectors lie back to back and can be read in one go. Raw ones have framing between the
    // user data, so they are read sector by sector.
    if (t->SectorBytes == kSector) {
      ok = readAt(t->Offset + int64_t(s - t->Start) * kSector, out, std::min<uint64_t>(uint64_t(run) * kSector, room));
    } else {
      for (uint32_t i = 0; ok && i < run && uint64_t(i) * kSector < room; ++i)
        ok = readAt(t->Offset + int64_t(s + i - t->Start) * t->SectorBytes + t->DataOffset, out + uint64_t(i) * kSector,
                    std::min<uint64_t>(kSector, room - uint64_t(i) * kSector));
    }
    if (!ok) {
      // Medium error, unrecovered read error.
      Check(A, 3, 0x11, 0);
      return false;
    }
    s += run;
  }
  return true;
}

void TEmulatedCdDrive::SetIdentity(const std::string& Vendor, const std::string& Product, const std::string& Revision) {
  fVendor = Vendor;
  fProduct = Product;
  fRevision = Revision;
}

// Turns the disc into an empty recordable one. The blank flag outweighs a loaded image: reads,
// capacity and the normal TOC are refused, while the ATIP carries the lead-out given here. The
// profile is CD-RW (0x0A) or CD-R (0x09).
void TEmulatedCdDrive::SetBlank(uint8_t Minutes, uint8_t Seconds, uint8_t Frames, bool Rewritable) {
  fBlank = true;
  fMedium = true;
  fRewritable = Rewritable;
  fErasable = Rewritable;
  fLeadOut[0] = Minutes;
  fLeadOut[1] = Seconds;
  fLeadOut[2] = Frames;
  fProfile = Rewritable ? 0x0A : 0x09;
}

void TEmulatedCdDrive::SetMediumPresent(bool Present) {
  std::lock_guard<std::mutex> lock(fLock);
  fMedium = Present;
}

void TEmulatedCdDrive::SetCapabilitiesPage(std::vector<uint8_t> Current, std::vector<uint8_t> Defaults) {
  std::lock_guard<std::mutex> lock(fLock);
  fPageCurrent = std::move(Current);
  fPageDefaults = std::move(Defaults);
}

// Entries are tried in the order they were added, and the first match wins.
void TEmulatedCdDrive::Inject(const TInjectedCheck& Check) {
  std::lock_guard<std::mutex> lock(fLock);
  fInjected.push_back(Check);
}

void TEmulatedCdDrive::ClearInjected() {
  std::lock_guard<std::mutex> lock(fLock);
  fInjected.clear();
}

std::vector<TEmulatedCommand> TEmulatedCdDrive::Commands() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fCommands;
}

void TEmulatedCdDrive::ClearCommands() {
  std::lock_guard<std::mutex> lock(fLock);
  fCommands.clear();
}

int32_t TEmulatedCdDrive::OpenChannels() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fOpenChannels;
}

void TEmulatedCdDrive::ChannelOpened(int Delta) {
  std::lock_guard<std::mutex> lock(fLock);
  fOpenChannels += Delta;
}

// The first sector after the track: the next track's start, or the disc's end for the last one.
// With starts 0 and 100 on 300 sectors, the ends are 100 and 300.
uint32_t TEmulatedCdDrive::TrackEnd(size_t Index) const {
  return Index + 1 < fTrackStarts.size() ? fTrackStarts[Index + 1] : fSectors;
}

// Fills in fixed-format sense; byte 7 is the 10 bytes that follow the first 8, 18 in all. Clearing
// Data matters because a command may fail after filling its buffer, and Execute would otherwise
// copy it out.
void TEmulatedCdDrive::Check(TAnswer& A, uint8_t Key, uint8_t Asc, uint8_t Ascq) {
  A.Good = false;
  A.Data.clear();
  std::memset(A.Sense, 0, sizeof A.Sense);
  A.Sense[0] = 0x70;
  A.Sense[2] = Key;
  A.Sense[7] = 10;
  A.Sense[12] = Asc;
  A.Sense[13] = Ascq;
}

// Finds the first injected error for this command and uses up one of its repeats. Opcode 0xFF
// matches every command, and a Times of 0 never runs out.
bool TEmulatedCdDrive::Injected(uint8_t OpCode, uint32_t Lba, uint32_t Blocks, TInjectedCheck& Hit) {
  for (auto it = fInjected.begin(); it != fInjected.end(); ++it) {
    if (it->OpCode != 0xFF && it->OpCode != OpCode) continue;
    // Reads match when their range overlaps the entry's: 4 blocks from 98 end at 101 and hit an
    // entry for sector 100. A read of zero blocks is ruled out first, since its last sector would
    // fall before its first. Other opcodes ignore the range.
    if ((OpCode == 0x28 || OpCode == 0xBE) && (Blocks == 0 || Lba > it->LastLba || Lba + Blocks - 1 < it->FirstLba)) continue;
    // Copied before the erase, which invalidates the iterator.
    Hit = *it;
    if (it->Times > 0 && --it->Times == 0) fInjected.erase(it);
    return true;
  }
  return false;
}

TScsiOutcome TEmulatedCdDrive::Execute(const TScsiCommand& Command) {
  std::lock_guard<std::mutex> lock(fLock);
  TScsiOutcome out;
  out.Sent = true;
  const uint8_t* cdb = Command.Cdb;
  TEmulatedCommand seen;
  seen.OpCode = cdb[0];
  seen.DataLength = Command.DataLength;
  if (cdb[0] == 0x28) {
    seen.Lba = Get32(cdb + 2);
    seen.Blocks = static_cast<uint32_t>(cdb[7]) << 8 | cdb[8];
  } else if (cdb[0] == 0xBE) {
    seen.Lba = Get32(cdb + 2);
    seen.Blocks = static_cast<uint32_t>(cdb[6]) << 16 | static_cast<uint32_t>(cdb[7]) << 8 | cdb[8];
  } else if (cdb[0] == 0x52) {
    // For READ TRACK INFORMATION this field holds the track number asked for.
    seen.Lba = Get32(cdb + 2);
  }
  // Logged before the outcome is known, so commands that fail or hit an injected error show up in
  // Commands() too.
  fCommands.push_back(seen);

  TAnswer a;
  TInjectedCheck hit;
  if (Injected(cdb[0], seen.Lba, seen.Blocks, hit)) {
    Check(a, hit.SenseKey, hit.Asc, hit.Ascq);
  } else {
    Answer(a, cdb, Command.CdbLength, Command.DataLength);
  }

  // Without a buffer, or in another direction, there is no room and nothing is copied. Otherwise
  // Residual is the unused part: 96 bytes of room and 36 of data leave 60.
  const uint32_t room = Command.Direction == sdFromDevice && Command.Data ? Command.DataLength : 0;
  const uint32_t n = std::min<uint32_t>(room, static_cast<uint32_t>(a.Data.size()));
  if (n) std::memcpy(Command.Data, a.Data.data(), n);
  out.Residual = static_cast<int32_t>(room - n);
  if (a.Good) {
    out.Ok = true;
    // Sense lasts only until the next successful command, so REQUEST SENSE has to follow the
    // failure directly to see it.
    std::memset(fLastSense, 0, sizeof fLastSense);
    return out;
  }
  std::memcpy(fLastSense, a.Sense, sizeof fLastSense);
  out.ScsiStatus = 2;       // CHECK CONDITION
  out.DriverStatus = 0x08;  // sense delivered
  out.Residual = static_cast<int32_t>(room);
  out.SenseWritten = static_cast<uint8_t>(std::min<uint32_t>(Command.SenseLength, sizeof a.Sense));
  if (Command.Sense) std::memcpy(Command.Sense, a.Sense, out.SenseWritten);
  return out;
}

void TEmulatedCdDrive::Answer(TAnswer& A, const uint8_t* Cdb, uint8_t CdbLength, uint32_t DataLength) {
  auto& d = A.Data;
  const bool recorded = fMedium && !fBlank && fSectors > 0;
  switch (Cdb[0]) {
    case 0x12: {  // INQUIRY
      d.assign(96, 0);
      d[0] = fPeripheralType;
      d[1] = 0x80;
      d[2] = 5;
      d[3] = 0x32;
      // Additional length counts the bytes after this one: 96 - 5 = 91. It stays 91 even when the
      // reply is cut to the allocation length.
      d[4] = 91;
      auto put = [&d](size_t At, const std::string& Text, size_t Width) {
        // Identity fields have fixed widths; short text is padded with spaces and long text is
        // cut.
        for (size_t i = 0; i < Width; ++i) d[At + i] = i < Text.size() ? static_cast<uint8_t>(Text[i]) : ' ';
      };
      put(8, fVendor, 8);
      put(16, fProduct, 16);
      put(32, fRevision, 4);
      d.resize(std::min<size_t>(d.size(), Cdb[4]));
      return;
    }
    case 0x00:  // TEST UNIT READY
      if (!fMedium) Check(A, 2, 0x3A, 0);
      return;
    case 0x03:  // REQUEST SENSE
      d.assign(fLastSense, fLastSense + sizeof fLastSense);
      // With nothing stored, the reply is still valid sense data with key 0, meaning no error.
      if (d[0] == 0) d[0] = 0x70, d[7] = 10;
      d.resize(std::min<size_t>(d.size(), Cdb[4]));
      std::memset(fLastSense, 0, sizeof fLastSense);
      return;
    case 0x1B:  // START STOP UNIT
      // Only the load/eject bit changes the medium. Ejecting always removes it; loading brings it
      // back only if there is an image or a blank disc to load.
      if (Cdb[4] & 0x02) fMedium = !(Cdb[4] & 0x01) ? false : (!fFiles.empty() || fBlank);
      return;
    case 0x25:  // READ CAPACITY
      if (!fMedium) return Check(A, 2, 0x3A, 0);
      if (!recorded) return Check(A, 5, 0x24, 0);
      d.assign(8, 0);
      // The reply is the last address, not the count: 300 sectors give 299.
      Put32(d.data(), fSectors - 1);
      Put32(d.data() + 4, kSector);
      return;
    case 0x23: {  // READ FORMAT CAPACITIES
      if (!fMedium) return Check(A, 2, 0x3A, 0);
      d.assign(12, 0);
      d[3] = 8;
      Put32(d.data() + 4, recorded ? fSectors : 0);
      d[8] = recorded ? 2 : 3;
      // The block length takes three bytes, 9 to 11; 2048 is 00 08 00, so only the middle one is
      // set.
      d[10] = kSector >> 8;
      return;
    }
    case 0x43:  // READ TOC
      return ReadToc(A, Cdb);
    case 0x51: {  // READ DISC INFORMATION
      if (!fMedium) return Check(A, 2, 0x3A, 0);
      d.assign(34, 0);
      Put16(d.data(), 32);
      const uint8_t last = static_cast<uint8_t>(fTrackStarts.size());
      d[2] = static_cast<uint8_t>((fBlank ? 0 : 0x0E) | (fErasable ? 0x10 : 0));
      d[3] = 1;
      d[4] = fBlank ? 1 : last;
      d[5] = fBlank ? 1 : last;
      d[6] = fBlank ? 1 : last;
      return;
    }
    case 0x52: {  // READ TRACK INFORMATION
      if (!fMedium) return Check(A, 2, 0x3A, 0);
      const uint32_t number = Get32(Cdb + 2);
      d.assign(36, 0);
      Put16(d.data(), 34);
      if (fBlank) {
        if (number != 1 && number != 0xFF) return Check(A, 5, 0x24, 0);
        const uint32_t free = fLeadOut[0] * 4500u + fLeadOut[1] * 75u + fLeadOut[2];
        d[2] = 1;
        d[3] = 1;
        d[5] = 0x04;
        d[6] = 0x40 | 0x01;  // blank, mode 1
        d[7] = 0x01;         // next writable address valid
        Put32(d.data() + 16, free);
        Put32(d.data() + 24, free);
        return;
      }
      if (number == 0 || number > fTrackStarts.size()) return Check(A, 5, 0x24, 0);
      const size_t i = number - 1;
      d[2] = static_cast<uint8_t>(number);
      d[3] = static_cast<uint8_t>(number);
      // fTracks can be empty while fTrackStarts has an entry, as after the default constructor;
      // such a track counts as data.
      const bool audio = i < fTracks.size() && fTracks[i].Audio;
      d[5] = audio ? 0x00 : 0x04;  // audio, or a data track recorded uninterrupted
      d[6] = audio ? 0x0F : 0x01;  // mode 1
      Put32(d.data() + 8, fTrackStarts[i]);
      Put32(d.data() + 24, TrackEnd(i) - fTrackStarts[i]);
      // The last sector is inclusive: a track from 100 to an end of 300 has size 200 and last
      // address 299.
      Put32(d.data() + 28, TrackEnd(i) - 1);
      return;
    }
    case 0x46: {  // GET CONFIGURATION
      const uint16_t start = static_cast<uint16_t>(Cdb[2] << 8 | Cdb[3]);
      d.assign(8, 0);
      Put16(d.data() + 6, fMedium ? fProfile : 0);
      // Feature 0 is the profile list and is built here. Another number returns that one feature
      // if fFeatures has it, or just the 8-byte header if not.
      if (start == 0) {
        d.insert(d.end(), {0, 0, 0x03, 4, static_cast<uint8_t>(fProfile >> 8), static_cast<uint8_t>(fProfile), 1, 0});
      } else if (auto it = fFeatures.find(start); it != fFeatures.end()) {
        d.insert(d.end(), {static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start), 0x01,
                           static_cast<uint8_t>(it->second.size())});
        d.insert(d.end(), it->second.begin(), it->second.end());
      }
      // The length leaves out its own 4 bytes, so it is set once the reply is complete: header
      // plus profile list is 16 bytes and reports 12.
      Put32(d.data(), static_cast<uint32_t>(d.size() - 4));
      return;
    }
    case 0x5A: {  // MODE SENSE(10)
      const uint8_t page = Cdb[2] & 0x3F;
      // The top two bits choose the set of values: 2 asks for the defaults, and the others get the
      // current page.
      const bool defaults = (Cdb[2] >> 6) == 2;
      const std::vector<uint8_t>& bytes = defaults ? fPageDefaults : fPageCurrent;
      if (page != 0x2A || bytes.empty()) return Check(A, 5, 0x24, 0);
      d.assign(8, 0);
      d.insert(d.end(), bytes.begin(), bytes.end());
      Put16(d.data(), static_cast<uint32_t>(d.size() - 2));
      return;
    }
    case 0xBE:    // READ CD: the user data of data sectors only
    case 0x28: {  // READ(10)
      if (!fMedium) return Check(A, 2, 0x3A, 0);
      if (!recorded) return Check(A, 5, 0x64, 0);
      const uint32_t lba = Get32(Cdb + 2);
      uint32_t blocks = static_cast<uint32_t>(Cdb[7]) << 8 | Cdb[8];
      if (Cdb[0] == 0xBE) {
        const uint8_t kind = (Cdb[1] >> 2) & 7;  // 0 any, 1 CD-DA, 2 mode 1, ...
        if (kind != 0 && kind != 2) return Check(A, 5, 0x64, 0);  // ILLEGAL MODE FOR THIS TRACK
        if (Cdb[9] != 0x10 || Cdb[10] != 0) return Check(A, 5, 0x24, 0);  // headers, EDC or subchannels
        // READ CD has a 24-bit block count with its high byte in byte 6; READ(10) has just the 16
        // bits read above.
        blocks |= static_cast<uint32_t>(Cdb[6]) << 16;
      }
      // Added in 64 bits, because an address near 0xFFFFFFFF would wrap in 32 and pass the test.
      if (static_cast<uint64_t>(lba) + blocks > fSectors) return Check(A, 5, 0x21, 0);
      const uint64_t bytes = std::min<uint64_t>(static_cast<uint64_t>(blocks) * kSector, DataLength);
      // These zeros are what gaps and partial sectors return. The result of ReadUserData can be
      // ignored since a failure is already recorded in A.
      d.assign(bytes, 0);
      ReadUserData(lba, blocks, d.data(), bytes, A);
      return;
    }
    default:
      (void)CdbLength;
      return Check(A, 5, 0x20, 0);
  }
}

void TEmulatedCdDrive::ReadToc(TAnswer& A, const uint8_t* Cdb) {
  if (!fMedium) return Check(A, 2, 0x3A, 0);
  const bool msf = (Cdb[1] & 0x02) != 0;
  const uint8_t format = Cdb[2] & 0x0F;
  auto& d = A.Data;
  if (format == 4) {  // ATIP: only recordable discs carry it
    if (!fBlank) return Check(A, 5, 0x24, 0);
    d.assign(28, 0);
    Put16(d.data(), 26);
    d[6] = static_cast<uint8_t>(0x80 | (fRewritable ? 0x40 : 0));
    d[8] = 97;
    d[9] = 26;
    d[10] = 66;
    d[12] = fLeadOut[0];
    d[13] = fLeadOut[1];
    d[14] = fLeadOut[2];
    return;
  }
  if (fBlank || fSectors == 0) return Check(A, 5, 0x24, 0);
  const uint8_t last = static_cast<uint8_t>(fTrackStarts.size());
  // Session information: there is one session, and the address is the start of the last track, not
  // of the first.
  if (format == 1) {
    d.assign(12, 0);
    Put16(d.data(), 10);
    d[2] = 1;
    d[3] = last;
    d[5] = 0x14;
    d[6] = last;
    PutAddress(d.data() + 8, fTrackStarts.back(), msf);
    return;
  }
  if (format != 0) return Check(A, 5, 0x24, 0);
  // Track 0 means from the first track, and 0xAA asks for the lead-out alone. With 3 tracks,
  // starting at 2 returns entries 2, 3 and 0xAA.
  const uint8_t from = std::max<uint8_t>(Cdb[6], 1);
  if (from > last && from != 0xAA) return Check(A, 5, 0x24, 0);
  d.assign(4, 0);
  d[2] = 1;
  d[3] = last;
  auto entry = [&d, msf, this](uint8_t Number, uint32_t Lba) {
    // The lead-out number 0xAA goes through the same bounds test, so with fewer tracks than that
    // it is marked as data.
    const bool audio = Number <= fTracks.size() && fTracks[Number - 1u].Audio;
    uint8_t e[8] = {0, static_cast<uint8_t>(audio ? 0x10 : 0x14), Number, 0};
    PutAddress(e + 4, Lba, msf);
    d.insert(d.end(), e, e + 8);
  };
  for (uint8_t t = from; t <= last && from != 0xAA; ++t) entry(t, fTrackStarts[t - 1u]);
  entry(0xAA, fSectors);
  // fTocOverclaim makes the length promise entries that are not sent. Three entries make 28 bytes
  // and report 26; an overclaim of 1 reports 34 with the data still 28 bytes.
  Put16(d.data(), static_cast<uint32_t>(d.size() - 2 + 8 * fTocOverclaim));
}

// ---------------------------------------------------------------------------------------------

void TEmulatedDriveSource::Add(std::shared_ptr<TEmulatedCdDrive> Drive, uint32_t Host, uint32_t Target,
                               bool HasAddress) {
  TScsiDriveEntry entry;
  // Numbered by order of adding: sr0, sr1 and so on. The count must be taken before the new drive
  // is stored, and names stay unique because Connect looks drives up by name alone.
  entry.Name = "sr" + std::to_string(fDrives.size());
  entry.DevicePath = "/dev/" + entry.Name;
  entry.HasAddress = HasAddress;
  entry.Host = Host;
  entry.Target = Target;
  fDrives.emplace_back(entry, std::move(Drive));
}

std::vector<TScsiDriveEntry> TEmulatedDriveSource::Enumerate() {
  std::vector<TScsiDriveEntry> list;
  for (const auto& [entry, drive] : fDrives) list.push_back(entry);
  return list;
}

// Every call makes a new, closed channel onto the shared drive, so state such as sense and the
// command log is common to all of them. An unknown name gives nullptr.
std::unique_ptr<TScsiPassThrough> TEmulatedDriveSource::Connect(const TScsiDriveEntry& Drive) {
  for (const auto& [entry, drive] : fDrives)
    if (entry.Name == Drive.Name) return std::make_unique<TEmulatorChannel>(drive);
  return nullptr;
}

// Writes the format that ReadSidecar reads. Call it before creating the drive, whose constructor
// reads the starts once.
bool WriteTrackSidecar(const std::string& ImagePath, const std::vector<uint32_t>& Starts) {
  std::ofstream out(ImagePath + ".tracks", std::ios::trunc);
  for (uint32_t s : Starts) out << s << "\n";
  return static_cast<bool>(out);
}

std::string MakeStampedImage(const std::string& Path, uint32_t Sectors) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> sector(2048);
  for (uint32_t s = 0; s < Sectors; ++s) {
    for (uint32_t at = 0; at < 2048; at += 8) {
      // Every 8 bytes carry their own sector number and offset, in host byte order, so misplaced
      // data can be traced: offset 16 of sector 5 holds 5 and 16.
      const uint32_t words[2] = {s, at};
      std::memcpy(sector.data() + at, words, 8);
    }
    out.write(reinterpret_cast<const char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
  }
  return Path;
}

std::vector<uint8_t> FileSectors(const std::string& Path, uint32_t First, uint32_t Count) {
  std::ifstream in(Path, std::ios::binary);
  // The result always has Count * 2048 bytes; whatever lies past the end of the file stays zero,
  // as it does in the drive's own reads.
  std::vector<uint8_t> bytes(static_cast<size_t>(Count) * 2048);
  in.seekg(static_cast<std::streamoff>(First) * 2048);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

