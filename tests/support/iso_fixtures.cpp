/*
 * Supplies CD tests with fixture folders, an opened emulated drive and helpers that walk or read
 * through a file system reader. A disc object links emulator, source, scope and manager in that
 * order, since the scan must find the emulated source already installed.
 */
#include "tests/support/iso_fixtures.h"

#include <fstream>
#include <iterator>

#include "tests/support/fixture_once.h"

std::string IsoFixtures() {
  // The static runs the script check once per process; an empty result from a failure is kept as
  // well.
  static const std::string folder =
      MakeFixtureOnce("cd_iso", std::string(RL_FIXTURE_DIR) + "/cdfs/make_iso_fixtures.sh");
  return folder;
}

std::string UdfFixtures() {
  static const std::string folder =
      MakeFixtureOnce("cd_udf", std::string(RL_FIXTURE_DIR) + "/cdfs/make_udf_fixtures.sh");
  return folder;
}

TEmulatedDisc::TEmulatedDisc(const std::string& Image) : fEmulator(std::make_shared<TEmulatedCdDrive>(Image)) {
  auto source = std::make_shared<TEmulatedDriveSource>();
  source->Add(fEmulator, 1, 0);
  fScope = std::make_unique<TEmulatedDrivesScope>(source);
  fManager = std::make_unique<TCDManager>();
  fManager->Scan();
  auto* drive = dynamic_cast<TCDDrive*>(fManager->GetDevice(0));
  // fDrive stays null when the scan found no CD drive or Open failed.
  if (drive != nullptr && drive->Open(true, false, false)) fDrive = drive;
}

TEmulatedDisc::~TEmulatedDisc() {
  // The manager goes while the emulated source is still installed, before the scope resets it.
  fManager.reset();
  fScope.reset();
}

namespace {

void Walk(FileSystem& R, const TNTFS_FIND_DATA& Folder, const std::u16string& Path, int Depth, int MaxDepth,
          std::vector<TWalkedEntry>& Out) {
  TNTFS_FIND_DATA fd;
  const THandle h = R.FindFirstEx(Folder, fd, &Path);
  if (IsNoHandle(h)) return;
  // The folder is read to its end and its handle closed before descending, so one listing is open
  // at a time at any depth.
  std::vector<TWalkedEntry> here;
  while (R.FindNext(h, fd))
    if (!IsDotEntry(fd)) here.push_back({Path + u"\\" + FindDataName(fd), fd});
  R.FindClose(h);
  for (const TWalkedEntry& e : here) {
    Out.push_back(e);
    if (e.Folder() && Depth < MaxDepth) Walk(R, e.Data, e.Path, Depth + 1, MaxDepth, Out);
  }
}

}  // namespace

std::vector<TWalkedEntry> WalkReader(FileSystem& R, const TNTFS_FIND_DATA& Folder, int MaxDepth) {
  std::vector<TWalkedEntry> out;
  Walk(R, Folder, u"", 0, MaxDepth, out);
  return out;
}

std::vector<uint8_t> ReadThrough(FileSystem& R, const TNTFS_FIND_DATA& F, uint32_t BlockBytes) {
  std::vector<uint8_t> out, buf(BlockBytes);
  THandle h = R.ResetFileEx(F, 0);
  if (IsNoHandle(h)) return out;
  // The guard ends the loop even if a reader never stops returning data. A failed read ends it
  // like the end of file, leaving the bytes read so far.
  for (int guard = 0; guard < 1000000; ++guard) {
    const int64_t n = R.BlockRead(h, buf.data(), BlockBytes);
    if (n <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  R.CloseFile(h);
  return out;
}

std::vector<uint8_t> ReadHostFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
