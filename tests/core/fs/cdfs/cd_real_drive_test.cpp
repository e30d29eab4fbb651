// A check against a real drive with a disc in it, only when asked for: set RL_TEST_CD_DRIVE to
// the drive's node (for example /dev/sr0), and RL_TEST_CD_SHA256 to the disc image's digest to
// have the whole disc read and compared. Nothing else of the host is opened; the drive is only
// read. scripts/test-cd-qemu runs it against a virtual machine's SCSI CD-ROM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/fs/cdfs/aspi.h"
#include "core/fs/cdfs/cd_manager.h"
#include "tests/core/fs/cdfs/cd_test_util.h"
#include "tests/support/scratch_dir.h"

namespace {

// The host's drives, narrowed to the one named.
class TOneHostDrive : public TScsiDriveSource {
 public:
  explicit TOneHostDrive(std::string Path) : fPath(std::move(Path)), fHost(MakeHostScsiDriveSource()) {}
  std::vector<TScsiDriveEntry> Enumerate() override {
    std::vector<TScsiDriveEntry> list;
    for (auto& e : fHost->Enumerate())
      if (e.DevicePath == fPath) list.push_back(e);
    return list;
  }
  std::unique_ptr<TScsiPassThrough> Connect(const TScsiDriveEntry& Drive) override { return fHost->Connect(Drive); }

 private:
  std::string fPath;
  std::unique_ptr<TScsiDriveSource> fHost;
};

TEST(CDRealDrive, AnswersLikeADrive) {
  const char* path = std::getenv("RL_TEST_CD_DRIVE");
  if (!path || !*path) GTEST_SKIP() << "set RL_TEST_CD_DRIVE=/dev/srN to check a real drive with a disc";
  SetScsiDriveSource(std::make_shared<TOneHostDrive>(path));
  {
    TCDManager manager;
    ASSERT_TRUE(manager.Scan()) << "no drive answered at " << path;
    auto* drive = dynamic_cast<TCDDrive*>(manager.GetDevice(0));
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->InquiryData().PeripheralData & 0x1F, 5);
    EXPECT_EQ(drive->DriveInfo().DiskLetter, std::u16string(path, path + std::char_traits<char>::length(path)));

    uint32_t last = 0, blockSize = 0;
    ASSERT_TRUE(drive->ReadCapacity(last, blockSize)) << "no disc in the drive?";
    EXPECT_EQ(blockSize, 2048u);
    EXPECT_EQ(drive->SizeInSectors(), int64_t{last} + 1);

    ASSERT_TRUE(drive->Open(true, false, false));
    const TTOC& toc = drive->TOC();
    ASSERT_GE(toc.TrackCount, 2);
    EXPECT_EQ(toc.Tracks[0].AbsAddress, 0u);
    EXPECT_EQ(toc.Tracks[toc.TrackCount - 1].TrackNumber, 0xAA);
    EXPECT_EQ(toc.Tracks[toc.TrackCount - 1].AbsAddress, last + 1);

    std::vector<uint8_t> buffer(6 * 2048);
    EXPECT_TRUE(drive->ReadBlock(16, buffer.data(), 6));

    // One block past the end: the drive refuses it with LOGICAL BLOCK ADDRESS OUT OF RANGE.
    TSRB_ExecSCSICmd past;
    past.Flags = SRB_DIR_IN;
    past.CDBLen = 10;
    past.CDBCmd = 0x28;
    const uint32_t lba = last + 1;
    past.CDBByte[1] = static_cast<uint8_t>(lba >> 24);
    past.CDBByte[2] = static_cast<uint8_t>(lba >> 16);
    past.CDBByte[3] = static_cast<uint8_t>(lba >> 8);
    past.CDBByte[4] = static_cast<uint8_t>(lba);
    past.CDBByte[7] = 1;
    past.BufPointer = buffer.data();
    past.BufLen = 2048;
    ASSERT_EQ(drive->ExecScsiCommand(past, 10000), 1);
    EXPECT_EQ(past.Status, SS_ERR);
    EXPECT_EQ(past.SenseArea.SenseKey & 0x0F, 5);
    EXPECT_EQ(past.SenseArea.AddSenseCode, 0x21);
    EXPECT_EQ(past.SenseArea.AddSenQual, 0);

    const char* digest = std::getenv("RL_TEST_CD_SHA256");
    if (digest && *digest) {
      TScratchDir dir;
      const std::string dump = dir / "dump.iso";
      std::ofstream out(dump, std::ios::binary);
      std::vector<uint8_t> chunk(29 * 2048);  // groups of 4 and a remainder
      for (int64_t s = 0; s < drive->SizeInSectors(); s += 29) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(29, drive->SizeInSectors() - s));
        ASSERT_TRUE(drive->ReadBlock(s, chunk.data(), n)) << s;
        out.write(reinterpret_cast<const char*>(chunk.data()), n * 2048);
      }
      out.close();
      EXPECT_EQ(Sha256Of(dump), digest);
    }
  }
  SetScsiDriveSource(nullptr);
}

}  // namespace
