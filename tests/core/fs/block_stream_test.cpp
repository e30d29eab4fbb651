/*
 * Checks the block-buffered file stream by comparing what it returns with a known byte pattern
 * held by an in-memory reader. The reader counts block reads and open files, and can shorten its
 * calls or stop delivering at an offset, which exposes caching, retries and zero filling. The
 * fixture supplies one 10000-byte file in 4096-byte blocks, so block 2 is partial and ends the
 * file. Tests that need other sizes build their own reader.
 */
#include "core/fs/block_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/log.h"
#include "tests/support/memory_reader.h"
#include "tests/support/memory_storage.h"
#include "tests/support/scoped_switch.h"

namespace {

std::vector<std::u16string> gLines;
void CollectLine(const std::u16string& Line, TErrorType) { gLines.push_back(Line); }

// Empties the shared list before installing the callback, so counts start from this object's
// creation. The callback is global, and destruction removes it rather than restoring an earlier
// one, so captures must not be nested.
class LogCapture {
 public:
  LogCapture() {
    gLines.clear();
    SetLogCallback(CollectLine);
  }
  ~LogCapture() { SetLogCallback(nullptr); }
  int Count(std::u16string_view Part) const {
    int n = 0;
    // The comparison adds 0 or 1, so a line holding the text twice still counts once.
    for (const auto& l : gLines) n += l.find(Part) != std::u16string::npos;
    return n;
  }
};

std::vector<uint8_t> Pattern(size_t N) {
  std::vector<uint8_t> v(N);
  // The i / 251 term breaks the 256-byte period of i * 7. Offset 4096 would otherwise give 0 like
  // offset 0, but gives 16, so a read served from the wrong block shows up.
  for (size_t i = 0; i < N; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

class BlockStream : public ::testing::Test {
 protected:
  static constexpr size_t kSize = 10000;
  BlockStream() : content(Pattern(kSize)), reader(nullptr, 4096) {
    file = reader.Entry(reader.AddFile(nullptr, u"book.wab", content));
  }
  std::vector<uint8_t> content;
  TMemoryReader reader;
  TNTFS_FIND_DATA file;
};

TEST_F(BlockStream, ReadsStopAtTheSize) {
  TBlockFileStreamStorage s(file, -1);
  ASSERT_TRUE(s.valid);
  EXPECT_EQ(s.GetSize(), 10000);
  EXPECT_EQ(s.fBlockSize, 4096);
  uint8_t buf[10];
  // Starts at 9996, leaving 4 bytes, so the request for 10 is cut short and the next one returns
  // 0.
  s.Seek(kSize - 4, soBeginning);
  EXPECT_EQ(s.Read(buf, 10), 4);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), std::vector<uint8_t>(content.end() - 4, content.end()));
  EXPECT_EQ(s.Read(buf, 10), 0);
  EXPECT_EQ(s.Write(buf, 10), 0);
  EXPECT_FALSE(s.SetSize(5));
  EXPECT_FALSE(s.Incomplete());
}

TEST_F(BlockStream, LargeRequestsEndExactlyAtTheSize) {
  TMemoryReader big(nullptr, 4096);
  const std::vector<uint8_t> bytes = Pattern(1300000);
  TBlockFileStreamStorage s(big.Entry(big.AddFile(nullptr, u"big", bytes)), -1);
  std::vector<uint8_t> got, buf(524288);
  std::vector<int64_t> counts;
  for (int64_t n; (n = s.Read(buf.data(), 524288)) > 0;) {
    counts.push_back(n);
    got.insert(got.end(), buf.begin(), buf.begin() + n);
  }
  // Two full requests cover 1048576 bytes and leave 251424. That remainder is not a multiple of
  // 4096, so the last request ends inside a block.
  EXPECT_EQ(counts, (std::vector<int64_t>{524288, 524288, 251424}));
  EXPECT_EQ(got, bytes);
}

TEST_F(BlockStream, TheLastBlockIsKept) {
  TBlockFileStreamStorage s(file, -1);
  uint8_t buf[5000];
  // Reset after the stream is opened, so that the counts below cover just the reads made here.
  reader.BlockReadCalls = 0;
  ASSERT_EQ(s.Read(buf, 100), 100);
  ASSERT_EQ(s.Read(buf, 100), 100);
  EXPECT_EQ(reader.BlockReadCalls, 1);  // both in block 0
  s.Seek(4000, soBeginning);
  ASSERT_EQ(s.Read(buf, 200), 200);  // 96 bytes from the kept block, the rest from block 1
  EXPECT_EQ(reader.BlockReadCalls, 2);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 200), std::vector<uint8_t>(content.begin() + 4000, content.begin() + 4200));
  s.Seek(0, soBeginning);
  // A single block is kept: loading block 1 replaced block 0, so going back costs a third reader
  // call.
  ASSERT_EQ(s.Read(buf, 10), 10);  // block 0 is gone from the cache
  EXPECT_EQ(reader.BlockReadCalls, 3);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 10), std::vector<uint8_t>(content.begin(), content.begin() + 10));
}

TEST_F(BlockStream, TheKeptBlockGoesAtTheEndWhenTheSwitchSaysSo) {
  for (bool freeAtEnd : {false, true}) {
    const TScopedValue atEnd(FreeBlockBufferAtEnd, freeAtEnd);
    TBlockFileStreamStorage s(file, -1);
    std::vector<uint8_t> buf(kSize);
    ASSERT_EQ(s.Read(buf.data(), kSize), static_cast<int64_t>(kSize));
    reader.BlockReadCalls = 0;
    // Offset 9990 lies in block 2, the last one loaded by the full read. If reaching the end freed
    // the buffer, these 10 bytes cost one new block read; otherwise they come from memory.
    s.Seek(-10, soEnd);
    ASSERT_EQ(s.Read(buf.data(), 10), 10);
    EXPECT_EQ(reader.BlockReadCalls, freeAtEnd ? 1 : 0);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 10), std::vector<uint8_t>(content.end() - 10, content.end()));
  }
}

TEST_F(BlockStream, SeekTable) {
  TBlockFileStreamStorage s(file, -1);
  struct Case {
    int64_t start, offset;
    TSeekOrigin origin;
    int64_t expected;
  };
  // From the end, the sign of the offset is ignored: 10 and -10 both give 9990. Targets outside
  // the file land on the size: 5 - 6 is negative and gives 10000, not 0. The INT64 extremes check
  // that the arithmetic does not wrap into a valid position.
  const Case cases[] = {
      {0, 10, soEnd, 9990},      {0, -10, soEnd, 9990},  {0, -1, soBeginning, 10000},
      {0, 10001, soBeginning, 10000}, {5, 3, soCurrent, 8}, {5, -6, soCurrent, 10000},
      {5, INT64_MAX, soCurrent, 10000}, {0, INT64_MIN, soEnd, 10000}, {0, 0, soEnd, 10000},
  };
  for (const Case& c : cases) {
    s.Seek(c.start, soBeginning);
    EXPECT_EQ(s.Seek(c.offset, c.origin), c.expected) << c.start << " " << c.offset << " " << c.origin;
  }
}

TEST_F(BlockStream, ShortReadsAreRepeatedUntilTheBlockIsFull) {
  // With 100 bytes per reader call, a 4096-byte block takes at least 41 calls, and the stream must
  // keep asking without reporting missing data.
  reader.ReadLimit = 100;
  TBlockFileStreamStorage s(file, -1);
  std::vector<uint8_t> buf(kSize);
  ASSERT_EQ(s.Read(buf.data(), kSize), static_cast<int64_t>(kSize));
  EXPECT_EQ(buf, content);
  EXPECT_FALSE(s.Incomplete());
}

TEST_F(BlockStream, SmallReadsAfterAShortReaderCallGetTheRestOfTheBlock) {
  // The reader stops inside a block once the bytes asked for are in; the kept block holds only
  // those, and the next small reads in the same block must not take its unread tail as zeros.
  for (uint32_t limit : {3000u, 1000u, 100u}) {
    reader.ReadLimit = limit;
    TBlockFileStreamStorage s(file, -1);
    std::vector<uint8_t> got;
    uint8_t buf[700];
    for (int64_t n; (n = s.Read(buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
    EXPECT_EQ(got, content) << limit;
    EXPECT_FALSE(s.Incomplete()) << limit;
  }
}

TEST_F(BlockStream, BytesTheReaderCannotDeliverAreZerosAndCounted) {
  LogCapture log;
  reader.DeliverUpTo = 5000;
  TBlockFileStreamStorage s(file, -1);
  // The 0xAA fill tells zeros written by the stream from bytes it left untouched.
  std::vector<uint8_t> buf(kSize, 0xAA);
  ASSERT_EQ(s.Read(buf.data(), 3000), 3000);
  // Covers offsets 3000 to 6999, so delivery stops in the middle of this read: 2000 real bytes,
  // then 2000 zeros. The last read adds 3000 more, which makes 5000 missing, yet the log line
  // appears once for both.
  ASSERT_EQ(s.Read(buf.data() + 3000, 4000), 4000);  // the full count all the same
  ASSERT_EQ(s.Read(buf.data() + 7000, 3000), 3000);
  std::vector<uint8_t> expected = content;
  std::fill(expected.begin() + 5000, expected.end(), 0);
  EXPECT_EQ(buf, expected);
  EXPECT_TRUE(s.Incomplete());
  EXPECT_EQ(s.MissingBytes(), 5000);
  EXPECT_EQ(log.Count(u"Incomplete read of \"book.wab\""), 1);
}

TEST(BlockStreamBlockSize, OnlyPowersOfTwoFrom512BytesTo2MiB) {
  struct Case {
    int64_t reported;
    int32_t used;
  };
  // Anything that is not a power of two within the range falls back to 65536. The 1 << 40 row must
  // be checked before narrowing, because its low 32 bits are zero.
  const Case cases[] = {{0, 65536},        {-4096, 65536},       {256, 65536},   {512, 512},
                        {1000, 65536},     {4096, 4096},         {6144, 65536},  {2097152, 2097152},
                        {4194304, 65536},  {int64_t{1} << 40, 65536}};
  for (const Case& c : cases) EXPECT_EQ(UsableBlockSize(c.reported), c.used) << c.reported;

  TMemoryReader odd(nullptr, 1000);
  TBlockFileStreamStorage s(odd.Entry(odd.AddFile(nullptr, u"f", Pattern(70000))), -1);
  EXPECT_EQ(s.fBlockSize, 65536);
  // 70000 bytes cross the fallback block size, leaving 4464 bytes for a second block, although the
  // reader itself reports blocks of 1000.
  std::vector<uint8_t> buf(70000);
  EXPECT_EQ(s.Read(buf.data(), 70000), 70000);
  EXPECT_EQ(buf, Pattern(70000));
}

TEST_F(BlockStream, OpeningFailsForAFolderOrWithoutAReader) {
  TBlockFileStreamStorage folder(reader.Entry(reader.AddFolder(nullptr, u"dir")), -1);
  EXPECT_FALSE(folder.valid);
  EXPECT_EQ(folder.GetSize(), 0);
  uint8_t buf[4];
  EXPECT_EQ(folder.Read(buf, 4), 0);

  // Without a reader there is nothing to ask for sizes, so the stream keeps its defaults of 65536
  // and 512.
  TNTFS_FIND_DATA orphan = file;
  orphan.FileSystem = nullptr;
  TBlockFileStreamStorage none(orphan, -1);
  EXPECT_FALSE(none.valid);
  EXPECT_EQ(none.fBlockSize, 65536);
  EXPECT_EQ(none.fSectorSize, 512);

  LogCapture log;  // this reader has no attribute streams
  auto ads = TBlockFileStreamStorage::CreateForADS(file, 0x80, u"x", 0);
  EXPECT_FALSE(ads->valid);
  EXPECT_EQ(log.Count(u"not supported"), 1);
}

TEST_F(BlockStream, HandleLifetimeAndParams) {
  {
    TBlockFileStreamStorage s(file, -5);
    EXPECT_EQ(reader.LastParams, -5);
    EXPECT_EQ(reader.OpenFiles, 1);
  }
  EXPECT_EQ(reader.OpenFiles, 0);
}

TEST_F(BlockStream, DecryptHookSeesEachBlockAndItsPosition) {
  TBlockFileStreamStorage s(file, -1);
  std::vector<int64_t> positions;
  // The position is the block's byte offset in the file. Flipping just the first byte of the
  // buffer marks where each call began: byte 4096 changes and 4097 does not.
  s.fDectyptedFunc = [&](void* p, int32_t, int64_t pos) {
    positions.push_back(pos);
    static_cast<uint8_t*>(p)[0] ^= 0xFF;
    return true;
  };
  reader.ReadLimit = 4096;  // one block per reader call
  std::vector<uint8_t> buf(kSize);
  ASSERT_EQ(s.Read(buf.data(), kSize), static_cast<int64_t>(kSize));
  EXPECT_EQ(positions, (std::vector<int64_t>{0, 4096, 8192}));
  EXPECT_EQ(buf[4096], static_cast<uint8_t>(content[4096] ^ 0xFF));
  EXPECT_EQ(buf[4097], content[4097]);
}

}  // namespace

namespace {

TEST(BlockStreamStorage, BlockAndSectorSizeComeFromTheReaderAndItsStorage) {
  TMemoryStorage storage(4096, 16);
  TMemoryReader reader(&storage, 8192);
  TNTFS_FIND_DATA f = reader.Entry(reader.AddFile(nullptr, u"a.vcf", Pattern(20000)));
  EXPECT_EQ(f.Storage, &storage);
  // Turned on beforehand so that the stream switching it off can be seen. The two sizes also
  // differ on purpose: 8192 must come from the reader and 4096 from the storage.
  storage.SetBufferedRead(true);
  {
    TBlockFileStreamStorage s(f, -1);
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.FS, &reader);
    EXPECT_EQ(s.fBlockSize, 8192);
    EXPECT_EQ(s.fSectorSize, 4096);
    EXPECT_FALSE(storage.BufferedRead());  // file reads go straight to the reader
    std::vector<uint8_t> buf(20000);
    EXPECT_EQ(s.Read(buf.data(), 20000), 20000);
    EXPECT_EQ(buf, Pattern(20000));
    EXPECT_EQ(reader.OpenFiles, 1);
  }
  EXPECT_EQ(reader.OpenFiles, 0);

  // An entry that names no reader, on a storage with none attached, opens nothing.
  f.FileSystem = nullptr;
  TBlockFileStreamStorage none(f, -1);
  EXPECT_FALSE(none.valid);
}

}  // namespace
