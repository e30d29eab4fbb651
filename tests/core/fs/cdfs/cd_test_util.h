// Emulated drives for the CD/DVD tests: a manager scanned over one emulated drive, and the disc
// images the fixture scripts make with genisoimage and xorriso.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/fs/cdfs/cd_manager.h"
#include "tests/support/cd_emulator.h"

// The folder of the genisoimage-made images (empty when the script failed).
std::string CdImagesFolder();
std::string TwoSessionImage();
// Three sessions grown by xorriso, with the sidecar of session starts xorriso reports (empty
// when the script failed).
std::string XorrisoSessionsImage();

// sha256sum of a file, lower-case hex.
std::string Sha256Of(const std::string& Path);

// One emulated drive at Host:0:0:0 under a manager that has scanned it.
class TEmulatedManager {
 public:
  explicit TEmulatedManager(std::shared_ptr<TEmulatedCdDrive> Drive, uint32_t Host = 1);
  TCDManager& Manager() { return *fManager; }
  TCDDrive* Drive();  // the first device, or nullptr
  TEmulatedCdDrive& Emulator() { return *fDrive; }

 private:
  std::shared_ptr<TEmulatedCdDrive> fDrive;
  std::unique_ptr<TEmulatedDrivesScope> fScope;
  std::unique_ptr<TCDManager> fManager;
};

// The READ(10) requests the drive received, as (LBA, blocks).
std::vector<std::pair<uint32_t, uint32_t>> Reads(const TEmulatedCdDrive& Drive);
