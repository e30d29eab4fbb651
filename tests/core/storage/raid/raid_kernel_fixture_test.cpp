// Arrays the Linux md driver wrote (tests/fixtures/raid/make_raid_fixtures.sh): their metadata
// gives the expected description and the layout storage rebuilds the stamped content exactly,
// healthy and with members left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <random>
#include <string>

#include "core/base/bytes.h"
#include "core/storage/raid/raid_detect.h"
#include "tests/core/storage/raid/raid_test_util.h"
#include "tests/support/fixture_once.h"

using namespace raid_test;

namespace {

// The function-local static runs the unpacking at the first call and keeps its result, so later
// calls in the same process return the same string. An empty string means the unpacking failed,
// and the tests assert on that before they build paths from it.
const std::string& FixtureDir() {
  static const std::string dir =
      MakeFixtureOnce("raid_fixtures", std::string(RL_FIXTURE_DIR) + "/raid/unpack_raid_fixtures.sh");
  return dir;
}

// The sector the generator wrote at logical sector Lba of array Name.
void StampSector(const std::string& Name, int64_t Lba, uint8_t* Out) {
  // The text is repeated until 512 bytes are full. For "r5ls" it is 28 characters long, so a
  // sector holds 18 whole copies and the first 8 characters of another. snprintf returns the
  // untruncated length, so names must stay within 39 characters for i % n to remain inside the
  // buffer.
  char line[64];
  const int n = std::snprintf(line, sizeof line, "LBA %012lld ARRAY %s\n", static_cast<long long>(Lba), Name.c_str());
  for (int i = 0; i < 512; ++i) Out[i] = static_cast<uint8_t>(line[i % n]);
}

int64_t LogicalSectors(const std::string& Name) {
  std::ifstream f(FixtureDir() + "/" + Name + ".size");
  // A missing or unreadable size file leaves 0 here, which then shows up as a size mismatch in the
  // comparison with Size_In_Sect.
  int64_t n = 0;
  f >> n;
  return n;
}

// A window of a storage, standing for a partition of a member disk.
class TWindowStorage : public TStorage {
 public:
  // The base is held by reference and not owned, so it has to outlive the window.
  TWindowStorage(TStorage& Base, int64_t Start, int64_t Sectors) : fBase(Base), fStart(Start) {
    StorageType = stPartition;
    SetGeometry(Base.SectorSize(), Sectors);
  }
  bool ReadBlock(int64_t Sector, void* Buffer, int32_t Count) override {
    // The bounds are those of the window, not of the disk: a read that runs past the window's end
    // fails even where the disk has more sectors. With fStart 2048, window sector 10 is read from
    // disk sector 2058.
    return Sector >= 0 && Sector + Count <= SizeInSectors() && fBase.ReadBlock(fStart + Sector, Buffer, Count);
  }
  bool Open(bool Read, bool Write, bool Exclusive) override { return fBase.Open(Read, Write, Exclusive); }
  void Close(bool CloseFileSystem) override { fBase.Close(CloseFileSystem); }
  std::u16string Name(bool) override { return u"window"; }

 private:
  TStorage& fBase;
  int64_t fStart;
};

// A field of the mdadm --examine text saved beside the fixture, empty when it is not there.
std::string Examined(const std::string& Name, const std::string& Field) {
  // Only the text saved for member 0 is consulted, so the fields used must be ones that describe
  // the array and not a single member.
  std::ifstream f(FixtureDir() + "/" + Name + ".0.img.examine");
  for (std::string line; std::getline(f, line);) {
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    // A line that contains the separator has a non-blank character, so a start is found. "   Magic
    // : a92b4efc" gives the field "Magic", and the value begins three characters after the
    // separator's position.
    const size_t first = line.find_first_not_of(' ');
    if (line.substr(first, colon - first) == Field) return line.substr(colon + 3);
  }
  return {};
}

struct TFixture {
  std::string Name;
  int32_t Members;
  RaidType Raid;
  RaidBase Base;
  int32_t DiskCount;  // of the description
  // Counted in 512-byte sectors: a 16 KiB chunk is 32. Mirrors written by md and linear arrays are
  // expected to report 0.
  int32_t Stripe;
  int32_t MayLose;  // members that may be left out at once and still read
  bool Partitions = false;
  // GoogleTest finds this by argument-dependent lookup and prints the fixture's name in messages
  // instead of the raw bytes of the struct.
  friend void PrintTo(const TFixture& F, std::ostream* Out) { *Out << F.Name; }
};

class RaidKernelFixture : public ::testing::TestWithParam<TFixture> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FixtureDir().empty()) << "unpacking the RAID fixtures failed";
    const TFixture& f = GetParam();
    for (int32_t k = 0; k < f.Members; ++k) {
      // The storage is stored before it is opened, so TearDown also reaches it when a later
      // assertion ends SetUp early.
      fDisks.push_back(std::make_unique<TImageFileStorage>(FixtureDir() + "/" + f.Name + "." + std::to_string(k) + ".img"));
      ASSERT_TRUE(fDisks.back()->Open(true, false, false));
      TStorage* member = fDisks.back().get();
      if (f.Partitions) {
        uint8_t mbr[512];
        ASSERT_TRUE(member->ReadBlock(0, mbr, 1));
        // The first entry of an MBR partition table starts at byte 446. Its start sector is at
        // offset 8 (byte 454) and its sector count at offset 12 (byte 458), both little-endian.
        fParts.push_back(std::make_unique<TWindowStorage>(*member, LoadU32LE(mbr + 454), LoadU32LE(mbr + 458)));
      }
    }
    // Line k is the serial of member k. Without such a file the list stays empty and the test
    // passes an empty serial.
    std::ifstream serials(FixtureDir() + "/" + f.Name + ".serials");
    for (std::string line; std::getline(serials, line);) fSerials.push_back(line);
  }
  void TearDown() override {
    for (auto& d : fDisks) d->Close(false);
  }

  // Serial: the drive's (Intel arrays bind by it).
  static bool Detect(TStorage& S, TRaidInfoArray& Arrays, const std::string& Serial = {}) {
    // Detection works on the last kRaidTailBytes of the storage. Arrays is carried from call to
    // call, which is how the separately detected members come together in one description.
    std::vector<uint8_t> tail(kRaidTailBytes);
    const int64_t at = S.Size_in_bytes() - static_cast<int64_t>(tail.size());
    EXPECT_TRUE(S.ReadDataEx(at, tail.data(), static_cast<int32_t>(tail.size())));
    return DetectRaidMetadata(tail.data(), tail.size(), &S, Arrays, Serial);
  }

  // Reads the whole array in pieces of Chunk sectors: the pieces read, and whether every
  // piece that read is the stamp.
  static void Verify(TAbstractRaid& Raid, const std::string& Name, int32_t Chunk, int64_t& Failed, int64_t& Wrong) {
    // Both counts are in pieces, not sectors: the comparison of a piece stops at its first
    // differing sector. A piece that fails to read counts as failed only, and its buffer is not
    // compared.
    Failed = Wrong = 0;
    std::vector<uint8_t> b(static_cast<size_t>(Chunk) * 512), want(512);
    for (int64_t s = 0; s < Raid.SizeInSectors(); s += Chunk) {
      // The last piece is shortened to end at the array's size, so no read goes past the end.
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(Chunk, Raid.SizeInSectors() - s));
      if (!Raid.ReadBlock(s, b.data(), n)) {
        ++Failed;
        continue;
      }
      for (int32_t i = 0; i < n; ++i) {
        StampSector(Name, s + i, want.data());
        if (std::memcmp(b.data() + 512 * i, want.data(), 512) != 0) {
          ++Wrong;
          break;
        }
      }
    }
  }

  // Declared before fParts so that it is destroyed after it: the windows hold references to these
  // disks.
  std::vector<std::unique_ptr<TImageFileStorage>> fDisks;
  std::vector<std::unique_ptr<TWindowStorage>> fParts;
  std::vector<std::string> fSerials;
};

}  // namespace

TEST_P(RaidKernelFixture, RebuildsTheStampedImage) {
  const TFixture& f = GetParam();
  TRaidInfoArray arrays;
  // Members are found in reverse order: the description must not depend on it.
  for (int32_t k = f.Members - 1; k >= 0; --k) {
    const std::string serial = static_cast<size_t>(k) < fSerials.size() ? fSerials[static_cast<size_t>(k)] : "";
    EXPECT_TRUE(Detect(*fDisks[static_cast<size_t>(k)], arrays, serial)) << k;
    // Both the whole disk and its window must yield metadata, yet the checks below still want one
    // array with f.Members present. Seeing the same member twice must not add a second one.
    if (f.Partitions) {
      EXPECT_TRUE(Detect(*fParts[static_cast<size_t>(k)], arrays)) << k;
    }
  }
  // This has to be fatal, because arrays[0] is used right after it.
  ASSERT_EQ(arrays.size(), 1u);
  TRaidInfo& r = arrays[0];
  EXPECT_EQ(r.Raid, f.Raid);
  EXPECT_EQ(r.Base, f.Base);
  EXPECT_EQ(r.disk_count, f.DiskCount);
  EXPECT_EQ(r.stripe_size, f.Stripe);
  EXPECT_EQ(r.sector_size, 512);
  EXPECT_EQ(r.Size_In_Sect, LogicalSectors(f.Name));
  EXPECT_EQ(CountRaidDisksPresent(r), f.Members);
  // The partition is the member, whichever was seen first.
  for (size_t k = 0; k < fParts.size(); ++k) EXPECT_EQ(r.Disk[k].Storage, fParts[k].get()) << k;
  // mdadm's own reading of an md superblock as a second oracle.
  if (Examined(f.Name, "Magic") == "a92b4efc") {
    char uuid[40];
    // mdadm prints the identifier as four 32-bit words, and here each is read little-endian: the
    // stored bytes 01 02 03 04 appear as 04030201.
    std::snprintf(uuid, sizeof uuid, "%08x:%08x:%08x:%08x", LoadU32LE(r.ID.data()), LoadU32LE(r.ID.data() + 4),
                  LoadU32LE(r.ID.data() + 8), LoadU32LE(r.ID.data() + 12));
    EXPECT_EQ(Examined(f.Name, "UUID"), uuid);
    const std::string size = Examined(f.Name, "Array Size");  // linear arrays have none
    if (!size.empty()) {
      // mdadm gives the size in KiB, followed by other text at which atoll stops. Twice that
      // number is the count of 512-byte sectors.
      EXPECT_EQ(std::atoll(size.c_str()) * 2, r.Size_In_Sect);
    }
    const std::string chunk = Examined(f.Name, "Chunk Size");
    // Linear arrays are described with a stripe of 0, so a chunk size in their metadata has
    // nothing to be compared with.
    if (!chunk.empty() && f.Raid != rtSpan) {
      EXPECT_EQ(std::atoi(chunk.c_str()) * 2, r.stripe_size);
    }
  }
  // CreateAuto refuses a description without a name, and not every kind of metadata has to supply
  // one.
  if (r.Name.empty()) r.Name = u"array";

  auto raid = TAbstractRaid::CreateAuto(r);
  ASSERT_NE(raid, nullptr);
  int64_t failed = 0, wrong = 0;
  // 77 is no multiple of the 32-sector stripe, so the pieces start at varying offsets within a
  // stripe and cross three or four stripes each.
  Verify(*raid, f.Name, 77, failed, wrong);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(wrong, 0);

  // Each round starts from a fresh copy of the full description, so exactly one member is missing
  // at a time. Arrays without redundancy have MayLose 0 and skip the loop.
  for (size_t gone = 0; f.MayLose > 0 && gone < r.Disk.size(); ++gone) {
    TRaidInfo degraded = r;
    degraded.Disk[gone].Storage = nullptr;
    auto d = TAbstractRaid::CreateAuto(degraded);
    Verify(*d, f.Name, 50, failed, wrong);
    EXPECT_EQ(failed, 0) << "without member " << gone;
    EXPECT_EQ(wrong, 0) << "without member " << gone;
  }
  if (f.Raid == rtRaid5 || f.Raid == rtRaid4) {
    // Two members gone: their pieces fail, and nothing that reads is wrong.
    TRaidInfo broken = r;
    broken.Disk[0].Storage = nullptr;
    broken.Disk[1].Storage = nullptr;
    auto d = TAbstractRaid::CreateAuto(broken);
    // Pieces of 32 sectors match the stripe size of these fixtures, so each piece lies on a single
    // member. Pieces on the remaining members can therefore still be read and compared.
    Verify(*d, f.Name, 32, failed, wrong);
    EXPECT_GT(failed, 0);
    EXPECT_EQ(wrong, 0);
  }
}

// The values follow the field order of TFixture. The lambda makes the fixture name part of the
// test name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kernel, RaidKernelFixture,
    ::testing::Values(TFixture{"r1", 2, rtMirror, rbLinux, 2, 0, 1}, TFixture{"r5ls", 4, rtRaid5, rbLinux, 4, 32, 1},
                      TFixture{"r5la", 4, rtRaid5, rbRaid5_parityN, 4, 32, 1},
                      TFixture{"r5ra", 3, rtRaid5, rbRaid5_parity0, 3, 32, 1},
                      TFixture{"r5rs", 3, rtRaid5, rbRaid5_parity0_restart, 3, 32, 1},
                      TFixture{"r4", 3, rtRaid4, rbLinux, 3, 32, 1},
                      TFixture{"r10n3", 3, rtRaid1E, rbRaid1E_continue, 3, 32, 1},
                      TFixture{"r10n4", 4, rtRaid10, rbLinux, 4, 32, 1}, TFixture{"lin", 3, rtSpan, rbLinux, 3, 0, 0},
                      TFixture{"r5part", 3, rtRaid5, rbLinux, 3, 32, 1, true},
                      TFixture{"ddf5", 3, rtRaid5, rbRaid5_restart, 3, 32, 1},
                      TFixture{"ddf0", 2, rtStripe, rbDDF, 2, 32, 0},
                      TFixture{"imsm1", 2, rtMirror, rbIntel, 2, 128, 1}),
    [](const ::testing::TestParamInfo<TFixture>& I) { return I.param.Name; });

TEST(RaidKernelFixtureMd, ChecksumOffByThreeIsAcceptedOffByFiveRejected) {
  ASSERT_FALSE(FixtureDir().empty());
  TImageFileStorage disk(FixtureDir() + "/r5ls.0.img");
  ASSERT_TRUE(disk.Open(true, false, false));
  std::vector<uint8_t> tail(kRaidTailBytes);
  ASSERT_TRUE(disk.ReadDataEx(disk.Size_in_bytes() - 131072, tail.data(), 131072));
  disk.Close(false);
  // The superblock starts 64 KiB before the disk's end rounded down to 64 KiB. Counted from the
  // start of the last 128 KiB, that is 65536 minus the remainder: 65536 for an aligned size, 61440
  // when 4096 bytes are left over.
  const size_t sb = 65536 - static_cast<size_t>(disk.Size_in_bytes() % 65536);
  TMemoryStorage copy(512, static_cast<int64_t>(tail.size() / 512));
  // (5 below the stored sum is not tried: the plain sum's carries may bring it within 4 of
  // the other way of summing, which is accepted too.)
  for (const int off : {3, -3, 5}) {
    copy.Bytes() = tail;
    // The stored checksum is at byte 152 of the superblock. Unsigned addition wraps, so the offset
    // -3 really lowers the sum by three.
    const uint32_t sum = LoadU32LE(tail.data() + sb + 152) + static_cast<uint32_t>(off);
    std::memcpy(copy.Bytes().data() + sb + 152, &sum, 4);
    TLogCapture log;
    TRaidInfoArray arrays;
    const bool found = DetectRaidMetadata(copy.Bytes().data(), copy.Bytes().size(), &copy, arrays);
    EXPECT_EQ(found, std::abs(off) <= 4) << off;
    EXPECT_EQ(log.Lines().size(), found ? 0u : 3u) << off;
    if (!found) {
      EXPECT_TRUE(log.Has(u"Linux detect. CheckSum Error"));
      EXPECT_TRUE(log.Has(u"Linux.Detect.CheckSum linux: "));
      EXPECT_TRUE(log.Has(u"Linux.Detect.CheckSum default: "));
    }
  }
}

TEST(RaidKernelFixtureMangled, FlippedBitsInRealMetadataAreHandledSafely) {
  ASSERT_FALSE(FixtureDir().empty());
  // The fixed seed makes every run flip the same bits, so a failing round can be repeated.
  std::mt19937 rng(99);
  for (const char* name : {"r5ls.0", "ddf5.0", "imsm1.0", "r10n3.1"}) {
    TImageFileStorage disk(FixtureDir() + "/" + name + ".img");
    ASSERT_TRUE(disk.Open(true, false, false));
    TMemoryStorage copy(512, disk.SizeInSectors());
    ASSERT_TRUE(disk.ReadDataEx(0, copy.Bytes().data(), static_cast<int32_t>(copy.Bytes().size())));
    disk.Close(false);
    std::vector<uint8_t>& bytes = copy.Bytes();
    for (int round = 0; round < 150; ++round) {
      // Bits flipped in the last MiB, where every reader's metadata lies, then flipped back.
      std::vector<size_t> flips;
      for (int i = 0; i < 1 + round % 9; ++i) {
        // Odd rounds aim at the last 4096 bytes only, so that more of the flips land close to the
        // end; even rounds spread over the whole MiB.
        const size_t at = bytes.size() - 1 - rng() % std::min<size_t>(bytes.size(), round % 2 ? 4096 : 1 << 20);
        const uint8_t bit = static_cast<uint8_t>(1u << (rng() % 8));
        bytes[at] ^= bit;
        // Byte offset and bit number share one value: bit 4 of byte 5 is stored as 5 * 8 + 4 = 44,
        // and 44 >> 3 and 44 & 7 give them back.
        flips.push_back(at << 3 | static_cast<size_t>(__builtin_ctz(bit)));
      }
      TRaidInfoArray arrays;
      std::vector<uint8_t> tail(bytes.end() - kRaidTailBytes, bytes.end());
      // The result is ignored on purpose: damaged metadata may be accepted or refused. What is
      // checked is that any description produced is consistent and can be built and read without a
      // crash.
      DetectRaidMetadata(tail.data(), tail.size(), &copy, arrays, "XA0RAVENIMSM001");
      for (TRaidInfo& r : arrays) {
        EXPECT_EQ(r.Disk.size(), static_cast<size_t>(r.disk_count));
        r.Name = u"x";
        if (auto raid = TAbstractRaid::CreateAuto(r)) {
          std::vector<uint8_t> b(64 * 512);
          raid->ReadBlock(0, b.data(), 64);
          // For an array shorter than 64 sectors the start is held at 0, and the read then runs
          // past the array's end. Its result does not matter here.
          raid->ReadBlock(std::max<int64_t>(0, raid->SizeInSectors() - 64), b.data(), 64);
        }
      }
      // Applying each flip once more restores the image even if the same bit was picked twice in a
      // round.
      for (const size_t f : flips) bytes[f >> 3] ^= static_cast<uint8_t>(1u << (f & 7));
    }
  }
}
