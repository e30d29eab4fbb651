// The ISO 9660 discs made at test time (tests/fixtures/cdfs/make_iso_fixtures.sh), a drive that
// plays one of them, and walks of a reader's folders.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/fs/cdfs/cd_drive.h"
#include "core/fs/cdfs/cd_manager.h"
#include "core/fs/filesystem.h"
#include "tests/support/cd_emulator.h"

// The fixture folder, empty when the script failed.
std::string IsoFixtures();
// The UDF discs (tests/fixtures/cdfs/make_udf_fixtures.sh), empty when the script failed.
std::string UdfFixtures();

// One emulated drive playing Image (an image of 2048-byte sectors or a cue sheet), found by a
// CD manager's scan and opened, as the device manager finds a drive.
class TEmulatedDisc {
 public:
  explicit TEmulatedDisc(const std::string& Image);
  ~TEmulatedDisc();
  TCDDrive* Drive() { return fDrive; }  // nullptr when the drive did not open
  TEmulatedCdDrive& Emulator() { return *fEmulator; }

 private:
  std::shared_ptr<TEmulatedCdDrive> fEmulator;
  std::unique_ptr<TEmulatedDrivesScope> fScope;
  std::unique_ptr<TCDManager> fManager;
  TCDDrive* fDrive = nullptr;
};

// An entry found by walking a reader, with its volume path ("\BOOKS\ada.vcf").
struct TWalkedEntry {
  std::u16string Path;
  TNTFS_FIND_DATA Data;
  bool Folder() const { return (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};
// Every entry below Folder (dot entries left out), folders before their contents; at most
// MaxDepth levels.
std::vector<TWalkedEntry> WalkReader(FileSystem& R, const TNTFS_FIND_DATA& Folder, int MaxDepth = 64);
// A file's bytes read through the reader in blocks of BlockBytes.
std::vector<uint8_t> ReadThrough(FileSystem& R, const TNTFS_FIND_DATA& F, uint32_t BlockBytes = 65536);
std::vector<uint8_t> ReadHostFile(const std::string& Path);
