/*
 * Connects prepared disk images through the disk manager and compares the partitions and gaps it
 * finds with lists that partition tools produced. FixtureDir has a script make the images once,
 * Probe turns the disk into text lines, and ReadLines loads the matching expected file. Log lines
 * are gathered in gLog through a callback that is set before each test and removed after it, so
 * the test can also count a particular message.
 */
#include "core/storage/partitions/partition_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/lng.h"
#include "core/base/log.h"
#include "core/platform/codepage.h"
#include "core/storage/disks/hard_drive.h"
#include "core/storage/disks/hdd_manager.h"
#include "probe.h"
#include "tests/support/fixture_once.h"

namespace {

// Guards gLog. The callback and the readers take it, so lines may also arrive from another thread.
std::mutex gLogLock;
std::vector<std::u16string> gLog;

void KeepLine(const std::u16string& Line, TErrorType) {
  std::lock_guard<std::mutex> lock(gLogLock);
  gLog.push_back(Line);
}

// Counts lines, not occurrences: a line that contains Text twice counts once. An empty Text would
// be found in every line.
int LogLinesWith(const std::u16string& Text) {
  std::lock_guard<std::mutex> lock(gLogLock);
  return static_cast<int>(std::count_if(gLog.begin(), gLog.end(), [&](const auto& l) { return l.find(Text) != l.npos; }));
}

// The static makes the script run on the first call, and later tests of the same process reuse the
// folder. An empty path means that the fixtures could not be made.
const std::string& FixtureDir() {
  static const std::string dir =
      MakeFixtureOnce("partitions", std::string(RL_SOURCE_DIR) + "/tests/fixtures/partitions/make_partition_fixtures.sh");
  return dir;
}

// A file that cannot be opened gives an empty list and no error, so callers must check for that
// themselves.
std::vector<std::string> ReadLines(const std::string& Path) {
  std::ifstream f(Path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(f, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

class PartitionFixture : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    FillMessageTable();
    SetLogCallback(KeepLine);
    std::lock_guard<std::mutex> lock(gLogLock);
    gLog.clear();
  }
  void TearDown() override { SetLogCallback(nullptr); }
};

TEST_P(PartitionFixture, ProbeMatchesWhatTheToolsSay) {
  ASSERT_FALSE(FixtureDir().empty());
  const std::string name = GetParam();
  // Connected as the user connects an image: the disk manager reads its tables.
  THddManager manager;
  // The cast gives null both for a failed connection and for a disk of another class, and the
  // assertion below stops the test in either case.
  auto* image = dynamic_cast<THardDrive*>(manager.ConnectImage(Utf8ToWide(FixtureDir() + "/" + name + ".img")));
  ASSERT_NE(image, nullptr);
  THardDrive& disk = *image;
  ASSERT_GT(disk.SizeInSectors(), 0);
  std::vector<std::string> got = Probe(disk);
  std::vector<std::string> want = ReadLines(FixtureDir() + "/" + name + ".expected");
  // Without this a missing expected file and a disk that yields nothing would compare as equal.
  ASSERT_FALSE(want.empty());
  // The tools list in their own order; entries and gaps are compared as sets, each once.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  // Reading the tables must close the disk as often as it opened it.
  EXPECT_EQ(disk.OpenCloseCounter, 0);
  for (int32_t i = 0; i < disk.GetVolumesCount(); ++i) {
    auto* p = static_cast<TPartition*>(disk.GetVolume(i));
    ASSERT_NE(p, nullptr);
    // A table may claim more sectors than the image has; the partition object itself must still
    // end within the disk.
    EXPECT_LE(p->FirstSector() + p->SizeInSectors(), disk.SizeInSectors());
  }
  if (name == std::string("mbr40")) {
    // The MBR and 32 extended boot records are read; the link in the last one is refused once.
    EXPECT_EQ(LogLinesWith(GetErrorText(38)), 1);
  } else {
    EXPECT_EQ(LogLinesWith(GetErrorText(38)), 0);
  }
}

// Each name stands for a pair of files, NAME.img and NAME.expected, so a new entry here needs the
// script to make both.
INSTANTIATE_TEST_SUITE_P(Fixtures, PartitionFixture,
                         ::testing::Values("mbr", "mbr40", "wiped", "wiped2048", "wiped12", "wipedgpt", "deleted", "tail", "gpt", "gpt_noprimary",
                                           "gpt_nobackup", "gpt_hybrid", "gpt_count4", "gpt_count129", "apm",
                                           "hybrid", "whole", "whole32", "wholentfs"));

}  // namespace
