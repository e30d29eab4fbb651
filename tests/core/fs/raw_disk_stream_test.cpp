#include "core/fs/raw_disk_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/fixture_once.h"
#include "tests/support/memory_reader.h"
#include "tests/support/memory_storage.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const std::string& RawFixtureDir() {
  static const std::string dir =
      MakeFixtureOnce("fsbase_raw", std::string(RL_FIXTURE_DIR) + "/fsbase/make_raw_image.sh");
  return dir;
}

TNTFS_FIND_DATA AtSector(int64_t Sector) {
  TNTFS_FIND_DATA f;
  f.MFT_Reference = Sector;
  return f;
}

// Reads through both read paths of the stream: the storage's large buffer (a reader's stream)
// and plain sector reads (a stream made from the storage).
TEST(RawDiskStream, EqualsDdOfTheSameRangeOfAFatImage) {
  const std::string dir = RawFixtureDir();
  ASSERT_FALSE(dir.empty());
  const std::vector<uint8_t> range = ReadFile(dir + "/range.bin");
  const std::vector<uint8_t> tail = ReadFile(dir + "/tail.bin");
  ASSERT_EQ(range.size(), 300u * 512);
  ASSERT_EQ(tail.size(), 10u * 512);

  TImageFileStorage image(dir + "/vol.img");
  ASSERT_EQ(image.SizeInSectors(), 2048);
  TMemoryReader reader(&image);
  image.Open(true, false, false);  // as the device manager does before it attaches a reader
  for (bool plain : {false, true}) {
    std::unique_ptr<TRawDiskStream> s = plain ? TRawDiskStream::CreateFromStorage(&image)
                                              : std::make_unique<TRawDiskStream>(&reader, AtSector(33), rmSolid);
    if (plain) s->Seek(33 * 512, soBeginning);
    const int64_t base = plain ? 33 * 512 : 0;
    struct Piece {
      int64_t offset, count;
    };
    for (const Piece& p : {Piece{0, 512}, Piece{1, 1}, Piece{700, 5000}, Piece{511, 2}, Piece{0, 153600},
                           Piece{153599, 1}, Piece{100000, 50000}}) {
      std::vector<uint8_t> buf(static_cast<size_t>(p.count), 0xCC);
      ASSERT_EQ(s->Seek(base + p.offset, soBeginning), base + p.offset);
      ASSERT_EQ(s->Read(buf.data(), p.count), p.count) << plain << " " << p.offset;
      EXPECT_TRUE(std::equal(buf.begin(), buf.end(), range.begin() + p.offset)) << plain << " " << p.offset;
      EXPECT_EQ(s->Position(), base + p.offset + p.count);
    }

    // Past the storage's end: the last ten sectors, then zeros.
    s->Reset(plain ? 0 : 2038);
    const int64_t at = plain ? 2038 * 512 : 0;
    s->Seek(at, soBeginning);
    std::vector<uint8_t> buf(20 * 512, 0xCC);
    ASSERT_EQ(s->Read(buf.data(), 20 * 512), 20 * 512);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), buf.begin()));
    EXPECT_TRUE(std::all_of(buf.begin() + 10 * 512, buf.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(s->Read(buf.data(), 10), 0);  // nothing left before the end
    EXPECT_EQ(s->Position(), at + 20 * 512);
    EXPECT_EQ(s->GetSize(), 1048576);
  }
  image.Close(false);
}

class RawStreamOnMemory : public ::testing::Test {
 protected:
  RawStreamOnMemory() : storage(512, 100), reader(&storage) {
    storage.FillSectorNumbers();
    storage.Open(true, false, false);
  }
  ~RawStreamOnMemory() override { storage.Close(false); }
  std::vector<uint8_t> Expected(int64_t Sector, int64_t Offset, int64_t Count) {
    const uint8_t* p = storage.SectorData(Sector) + Offset;
    return std::vector<uint8_t>(p, p + Count);
  }
  TMemoryStorage storage;
  TMemoryReader reader;
};

TEST_F(RawStreamOnMemory, ReadTable) {
  struct Case {
    int64_t first, position, count, result;
    int64_t zerosFrom;  // result bytes from here on are zeros (the storage's end)
  };
  const Case cases[] = {
      {0, 0, 512, 512, 512},
      {10, 100, 1000, 1000, 1000},
      {98, 0, 1024, 1024, 1024},
      {99, 256, 1024, 1024, 256},  // spans the last sector: zeros after the end
      {99, 512, 10, 0, 0},         // starts at the end
      {100, 0, 10, 0, 0},
      {150, 0, 10, 0, 0},
      {-1, 0, 10, 0, 0},
      {0, 0, 0, 0, 0},
      {0, 0, -5, 0, 0},
  };
  for (const Case& c : cases) {
    TRawDiskStream s(&reader, AtSector(c.first), rmFreeOnly);
    s.Seek(c.position, soBeginning);
    std::vector<uint8_t> buf(static_cast<size_t>(std::max<int64_t>(c.count, 0)) + 8, 0xCC);
    EXPECT_EQ(s.Read(buf.data(), c.count), c.result) << c.first << " " << c.position;
    EXPECT_EQ(s.Position(), c.position + c.result);
    if (c.result > 0) {
      const int64_t sector = c.first + c.position / 512;
      const std::vector<uint8_t> expected = Expected(sector, c.position % 512, c.zerosFrom);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buf.begin())) << c.first << " " << c.position;
      EXPECT_TRUE(std::all_of(buf.begin() + c.zerosFrom, buf.begin() + c.count, [](uint8_t b) { return b == 0; }));
    } else if (c.count > 0) {
      EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + c.count, [](uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(buf[static_cast<size_t>(std::max<int64_t>(c.count, 0))], 0xCC);  // nothing written past Count
  }
}

TEST_F(RawStreamOnMemory, AFailedReadGivesZerosAndKeepsThePosition) {
  storage.AddBadSector(20);
  TRawDiskStream s(&reader, AtSector(18), rmSolid);
  s.DisableBlockRead = true;
  std::vector<uint8_t> buf(2048, 0xCC);
  EXPECT_EQ(s.Read(buf.data(), 2048), 0);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Read(buf.data(), 1024), 1024);  // sectors 18 and 19 still read
}

TEST_F(RawStreamOnMemory, SeekTable) {
  TRawDiskStream s(&reader, AtSector(10), rmSolid);
  EXPECT_EQ(s.GetSize(), 51200);  // the whole storage, whatever the first sector
  struct Case {
    int64_t start, offset;
    TSeekOrigin origin;
    int64_t expected;
  };
  const Case cases[] = {
      {0, -1, soBeginning, 0},       {0, 1000000, soBeginning, 1000000}, {100, -50, soCurrent, 50},
      {100, -500, soCurrent, 0},     {0, 200, soEnd, 51000},            {0, -200, soEnd, 51400},
      {0, INT64_MIN, soEnd, INT64_MAX}, {5, INT64_MAX, soCurrent, INT64_MAX},
  };
  for (const Case& c : cases) {
    s.Seek(c.start, soBeginning);
    EXPECT_EQ(s.Seek(c.offset, c.origin), c.expected) << c.start << " " << c.offset;
  }
  s.Reset(3);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.fFirstSector, 3);
  uint8_t b[8];
  ASSERT_EQ(s.Read(b, 8), 8);
  EXPECT_TRUE(std::equal(b, b + 8, storage.SectorData(3)));
}

TEST_F(RawStreamOnMemory, ReadsLargerThanOneChunk) {
  TMemoryStorage big(512, 40000);  // 20 MB: several pieces of the stream's work buffer
  big.FillSectorNumbers();
  TMemoryReader r(&big);
  big.Open(true, false, false);
  {
    TRawDiskStream s(&r, AtSector(1), rmSolid);
    s.Seek(7, soBeginning);
    std::vector<uint8_t> buf(19000000);
    ASSERT_EQ(s.Read(buf.data(), static_cast<int64_t>(buf.size())), static_cast<int64_t>(buf.size()));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), big.Bytes().begin() + 512 + 7));
    EXPECT_EQ(big.OpenCount(), 2);
  }
  EXPECT_EQ(big.OpenCount(), 1);  // the stream closed what it opened
  big.Close(false);
}

TEST(RawDiskStreamStorage, WithoutAStorageNothingIsRead) {
  TMemoryReader r(nullptr);
  TRawDiskStream s(&r, AtSector(0), rmSolid);
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(s.Read(b, 4), 0);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(s.GetSize(), 0);
}

}  // namespace
