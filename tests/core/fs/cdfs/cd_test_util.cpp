/*
 * Turns fixture scripts into image paths, digests files through the shell, and puts a device
 * manager over one emulated drive. The script folders sit in function-local statics, so they are
 * asked for once per process. An empty folder stands for failure, and the image getters pass it on
 * as an empty path.
 */
#include "tests/core/fs/cdfs/cd_test_util.h"

#include <cstdio>

#include "tests/support/fixture_once.h"

std::string CdImagesFolder() {
  static const std::string folder =
      MakeFixtureOnce("cd_images", std::string(RL_FIXTURE_DIR) + "/cdfs/make_cd_images.sh");
  return folder;
}

std::string TwoSessionImage() {
  const std::string folder = CdImagesFolder();
  return folder.empty() ? std::string() : folder + "/two-sessions.iso";
}

std::string XorrisoSessionsImage() {
  static const std::string folder =
      MakeFixtureOnce("cd_xorriso_sessions", std::string(RL_FIXTURE_DIR) + "/cdfs/make_xorriso_sessions.sh");
  return folder.empty() ? std::string() : folder + "/xorriso-sessions.iso";
}

std::string Sha256Of(const std::string& Path) {
  const std::string command = "sha256sum '" + Path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  if (!got) return {};
  std::string text(line);
  // sha256sum prints the digest, then a space; the 64 hex digits fit the buffer even when a long
  // path cuts the line short.
  return text.substr(0, text.find(' '));
}

TEmulatedManager::TEmulatedManager(std::shared_ptr<TEmulatedCdDrive> Drive, uint32_t Host) : fDrive(std::move(Drive)) {
  auto source = std::make_shared<TEmulatedDriveSource>();
  source->Add(fDrive, Host, 0);
  // The scope stands before the manager scans and, declared ahead of it, is destroyed after it.
  fScope = std::make_unique<TEmulatedDrivesScope>(source);
  fManager = std::make_unique<TCDManager>();
  fManager->Scan();
}

TCDDrive* TEmulatedManager::Drive() { return dynamic_cast<TCDDrive*>(fManager->GetDevice(0)); }

std::vector<std::pair<uint32_t, uint32_t>> Reads(const TEmulatedCdDrive& Drive) {
  std::vector<std::pair<uint32_t, uint32_t>> reads;
  for (const TEmulatedCommand& c : Drive.Commands())
    if (c.OpCode == 0x28) reads.emplace_back(c.Lba, c.Blocks);
  return reads;
}
