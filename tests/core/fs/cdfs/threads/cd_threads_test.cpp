/*
 * Lets two threads read overlapping runs of sectors through one open drive and compares each block
 * with the same sectors of the image file. Each thread has a buffer of its own; the drive is
 * shared, and so are two atomic counters, which the main thread checks after both joins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/fs/cdfs/cd_manager.h"
#include "tests/support/cd_emulator.h"
#include "tests/support/scratch_dir.h"

namespace {

// The signature search and the read-ahead thread read one drive at once: every block each of
// them gets is the image's own.
TEST(CDDriveThreads, TwoReadersGetTheirOwnSectors) {
  TScratchDir dir;
  constexpr uint32_t kSectors = 600;
  const std::string image = MakeStampedImage(dir / "stamped.iso", kSectors);
  auto emulator = std::make_shared<TEmulatedCdDrive>(image);
  auto source = std::make_shared<TEmulatedDriveSource>();
  source->Add(emulator, 0, 0);
  TEmulatedDrivesScope scope(source);
  TCDManager manager;
  ASSERT_TRUE(manager.Scan());
  auto* drive = dynamic_cast<TCDDrive*>(manager.GetDevice(0));
  ASSERT_NE(drive, nullptr);
  ASSERT_TRUE(drive->Open(true, false, false));

  std::atomic<int> wrong{0}, failed{0};
  auto reader = [&](uint32_t First, uint32_t Step, int32_t Count) {
    std::vector<uint8_t> buffer(static_cast<size_t>(Count) * 2048);
    for (int pass = 0; pass < 3; ++pass) {
      for (uint32_t s = First; s + Count <= kSectors; s += Step) {
        if (!drive->ReadBlock(s, buffer.data(), Count)) {
          ++failed;
          continue;
        }
        // The expected bytes come from the image file and not through the drive, so data meant for
        // the other thread counts as wrong.
        if (buffer != FileSectors(image, s, static_cast<uint32_t>(Count))) ++wrong;
      }
    }
  };
  // One reads 6 sectors at 0, 7, 14 and so on, the other 9 at 3, 14, 25, so their ranges keep
  // crossing.
  std::thread scanner(reader, 0, 7, 6);
  std::thread ahead(reader, 3, 11, 9);
  scanner.join();
  ahead.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(failed, 0);
}

}  // namespace
