// The reader contract of filesystem.h, checked on every reader through the interface alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/base/lng.h"
#include "tests/core/fs/conformance/reader_rows.h"

namespace {

// The fixture builds a fresh reader for every test by calling the row's factory, so no test sees
// handles or positions left by another. Tests reach the reader only through R() and compare what
// it delivers with the known bytes in rig.
class ReaderContract : public ::testing::TestWithParam<TReaderRow> {
 protected:
  void SetUp() override {
    FillMessageTable();
    rig = GetParam().Make();
    // A factory answers null when its fixtures could not be made. The fatal failure here keeps the
    // test body from running, so R() never goes through a null rig; TearDown still runs, and
    // resetting an empty pointer is harmless.
    ASSERT_NE(rig, nullptr) << "the volume could not be made";
  }
  void TearDown() override { rig.reset(); }

  FileSystem& R() { return rig->Reader(); }
  int64_t Size() const { return static_cast<int64_t>(rig->Bytes.size()); }
  // The reader's block; reads are asked for in whole blocks.
  int64_t Block() { return std::max<int32_t>(R().GetBlockSize(), 1); }

  THandle Open() {
    THandle h = R().ResetFileEx(rig->File, rig->OpenParams);
    // An EXPECT, because the ASSERT macros return without a value and cannot stand in a function
    // that returns a handle. The test goes on with the bad handle and its later checks fail too.
    EXPECT_FALSE(IsNoHandle(h));
    return h;
  }
  // A seek by nothing from the current position is how the position is read, so each use also
  // relies on that seek moving nothing.
  int64_t Position(THandle h) { return R().Seek(h, 0, kSeekFromCurrent); }

  // After a seek that answered P for target Target: a block reader may round down to its
  // block, never further, and the bytes read there are the file's bytes at P.
  void ExpectAt(THandle h, int64_t P, int64_t Target) {
    EXPECT_LE(P, Target);
    // With blocks of 512 and Target 513, P must be above 1 and at most 513: the block start 512
    // passes, 0 is a block too far.
    EXPECT_GT(P, Target - Block());
    // Asked before the read below, which moves the position.
    EXPECT_EQ(Position(h), P);
    std::vector<uint8_t> buf(static_cast<size_t>(Block()));
    const int64_t n = R().BlockRead(h, buf.data(), static_cast<uint32_t>(buf.size()));
    // At or past the end the difference is zero or negative and the clamp makes it 0, so the same
    // check serves for seeks to the end. Near the end it gives the short rest of the file.
    const int64_t want = std::clamp<int64_t>(Size() - P, 0, Block());
    // Must be fatal: n is the length of the compare below. It leaves only this helper, so the
    // calling test goes on.
    ASSERT_EQ(n, want) << "at " << P;
    EXPECT_EQ(std::memcmp(buf.data(), rig->Bytes.data() + P, static_cast<size_t>(n)), 0) << "at " << P;
  }

  // Owns the reader, its volume and the expected bytes; a test may reset it early.
  std::unique_ptr<TReaderUnderTest> rig;
};

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper function the
// test body would run on.
#define REQUIRE_LISTINGS()                                                 \
  do {                                                                     \
    if (!rig->HasListings) GTEST_SKIP() << "this reader lists no folders"; \
  } while (0)

#define REQUIRE_FILE()                                                   \
  do {                                                                   \
    if (!rig->HasFile) GTEST_SKIP() << "this reader holds no files";     \
  } while (0)

TEST_P(ReaderContract, NoHandleIsRefusedByEveryFileOperation) {
  std::vector<THandle> handles = {0, -1, 18};
  if (rig->HasFile) {
    THandle closed = Open();
    // CloseFile sets its argument to zero, so a copy is closed and the stale value stays in closed
    // for the checks below.
    THandle copy = closed;
    ASSERT_TRUE(R().CloseFile(copy));
    handles.push_back(closed);
  }
  std::vector<uint8_t> buf(static_cast<size_t>(Block()) * 2, 0xEE);
  for (THandle h : handles) {
    SCOPED_TRACE(h);
    EXPECT_EQ(R().BlockRead(h, buf.data(), static_cast<uint32_t>(buf.size())), 0);
    for (uint16_t origin : {kSeekFromBeginning, kSeekFromCurrent, kSeekFromEnd}) EXPECT_EQ(R().Seek(h, 0, origin), -1);
    EXPECT_TRUE(R().Eof(h));
    EXPECT_EQ(R().GetFileSize(h), -1);
    THandle copy = h;
    EXPECT_FALSE(R().CloseFile(copy));
  }
}

TEST_P(ReaderContract, FailedOpenAnswersZero) {
  EXPECT_EQ(R().ResetFileADS(rig->File, 0, u"no such stream", 0), 0);
  // A row without files still fills in File where it can, as the null reader's row does with a
  // name and a size. The open must then fail although the record looks usable.
  if (!rig->HasFile) {
    EXPECT_EQ(R().ResetFileEx(rig->File, rig->OpenParams), 0);
    EXPECT_EQ(R().ResetFileEx(rig->File, 0), 0);
  }
}

TEST_P(ReaderContract, CloseSetsTheHandleToZeroOnce) {
  REQUIRE_FILE();
  THandle h = Open();
  THandle again = h;
  EXPECT_TRUE(R().CloseFile(h));
  EXPECT_EQ(h, 0);
  // Closing h zeroed only that variable; again still carries the old value and must be refused by
  // the reader itself.
  EXPECT_FALSE(R().CloseFile(again));  // a double close
  EXPECT_FALSE(R().CloseFile(h));
  // Two files open at once are two handles.
  THandle a = Open(), b = Open();
  EXPECT_NE(a, b);
  EXPECT_TRUE(R().CloseFile(a));
  // Closing one handle must leave the other open on the same file working.
  EXPECT_EQ(R().GetFileSize(b), Size());
  EXPECT_TRUE(R().CloseFile(b));
}

TEST_P(ReaderContract, ReadsDeliverTheFileAndAgreeWithEofAndSize) {
  REQUIRE_FILE();
  ASSERT_GT(Size(), 2 * Block()) << "the row's file must span blocks";
  THandle h = Open();
  EXPECT_EQ(R().GetFileSize(h), Size());
  EXPECT_EQ(Position(h), 0);
  EXPECT_FALSE(R().Eof(h));
  std::vector<uint8_t> got, buf(static_cast<size_t>(Block()) * 3);
  // The bound ends the test for a reader that never answers 0, which would otherwise hang it.
  // Short reads are allowed: only the joined bytes must match.
  for (int guard = 0; guard < 10000; ++guard) {
    const int64_t n = R().BlockRead(h, buf.data(), static_cast<uint32_t>(buf.size()));
    ASSERT_GE(n, 0);
    ASSERT_LE(n, static_cast<int64_t>(buf.size()));
    if (n == 0) break;
    // Checked before n bytes are appended, so it fails only when the whole file had already been
    // delivered.
    EXPECT_FALSE(got.size() >= rig->Bytes.size()) << "a read after the end delivered bytes";
    got.insert(got.end(), buf.begin(), buf.begin() + n);
  }
  EXPECT_EQ(got, rig->Bytes);
  EXPECT_TRUE(R().Eof(h));
  EXPECT_EQ(R().BlockRead(h, buf.data(), static_cast<uint32_t>(buf.size())), 0);
  EXPECT_EQ(R().GetFileSize(h), Size());
  EXPECT_TRUE(R().CloseFile(h));
}

TEST_P(ReaderContract, ReadsOfNothingAndOfMoreThanRemains) {
  REQUIRE_FILE();
  THandle h = Open();
  uint8_t one = 0;
  // A read of zero bytes must neither move the position nor set the end, even though it answers 0
  // as a read at the end does.
  EXPECT_EQ(R().BlockRead(h, &one, 0), 0);
  EXPECT_EQ(Position(h), 0);
  EXPECT_FALSE(R().Eof(h));
  // From the last block's start, a buffer of many blocks gets exactly what is left.
  const int64_t last = (Size() - 1) / Block() * Block();
  // With a size of 5000 and blocks of 1024, last is 4999 / 1024 * 1024 = 4096 and 904 bytes
  // remain. Taking one off the size first makes a file of exactly 4096 bytes give 3072, a full
  // block, instead of its end. A block start needs no rounding, so the answer must be exact.
  ASSERT_EQ(R().Seek(h, last, kSeekFromBeginning), last);
  std::vector<uint8_t> buf(static_cast<size_t>(Block()) * 8, 0xEE);
  const int64_t n = R().BlockRead(h, buf.data(), static_cast<uint32_t>(buf.size()));
  ASSERT_EQ(n, Size() - last);
  EXPECT_EQ(std::memcmp(buf.data(), rig->Bytes.data() + last, static_cast<size_t>(n)), 0);
  EXPECT_TRUE(R().Eof(h));
  EXPECT_EQ(R().BlockRead(h, buf.data(), static_cast<uint32_t>(buf.size())), 0);
  EXPECT_TRUE(R().CloseFile(h));
}

TEST_P(ReaderContract, SeeksOfEveryOrigin) {
  REQUIRE_FILE();
  THandle h = Open();
  const int64_t bs = Block(), size = Size();
  // Rows run in order; each reads one block where it lands, so a seek from the current
  // position starts behind that block.
  struct TCase {
    uint16_t Origin;
    int64_t Offset;
    int64_t Target;  // for origin 1: relative to the position before the seek
  };
  // In a file of four blocks or more the first rows run so: seek to bs, read to 2 bs; forward to 3
  // bs, read to 4 bs; back to 2 bs. Changing a row's place changes the rows that follow it.
  const std::vector<TCase> cases = {
      {kSeekFromBeginning, bs, bs},
      {kSeekFromCurrent, bs, bs},
      {kSeekFromCurrent, -2 * bs, -2 * bs},
      {kSeekFromEnd, -bs, size - bs},
      {kSeekFromBeginning, bs + 1, bs + 1},  // inside a block
      {kSeekFromEnd, 0, size},
      {kSeekFromBeginning, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "origin " << c.Origin << " offset " << c.Offset);
    // Taken before the seek, since a target relative to the current position cannot be worked out
    // afterwards.
    const int64_t before = Position(h);
    const int64_t target = c.Origin == kSeekFromCurrent ? before + c.Target : c.Target;
    const int64_t p = R().Seek(h, c.Offset, c.Origin);
    ASSERT_GE(p, 0);
    ExpectAt(h, p, target);
  }
  EXPECT_TRUE(R().CloseFile(h));
}

TEST_P(ReaderContract, SeekPastTheEndReadsNothing) {
  REQUIRE_FILE();
  THandle h = Open();
  const int64_t target = Size() + 3 * Block();
  const int64_t p = R().Seek(h, target, kSeekFromBeginning);
  EXPECT_LE(p, target);
  // The target lies three blocks past the end, so rounding down by less than a block still leaves
  // p beyond the file.
  EXPECT_GE(p, Size());
  EXPECT_TRUE(R().Eof(h));
  std::vector<uint8_t> buf(static_cast<size_t>(Block()));
  EXPECT_EQ(R().BlockRead(h, buf.data(), static_cast<uint32_t>(buf.size())), 0);
  EXPECT_EQ(R().GetFileSize(h), Size());
  // From the end with a positive offset: past the end as well.
  const int64_t q = R().Seek(h, 2 * Block(), kSeekFromEnd);
  EXPECT_LE(q, Size() + 2 * Block());
  // Rounding may take off less than one block. For 5000 bytes and blocks of 1024 the target is
  // 7048; the block start 6144 passes, being above 6024.
  EXPECT_GT(q, Size() + Block());
  EXPECT_TRUE(R().Eof(h));
  // And back: the file reads again.
  ASSERT_EQ(R().Seek(h, 0, kSeekFromBeginning), 0);
  EXPECT_FALSE(R().Eof(h));
  ExpectAt(h, 0, 0);
  EXPECT_TRUE(R().CloseFile(h));
}

TEST_P(ReaderContract, FailedSeeksAnswerMinusOneAndKeepThePosition) {
  REQUIRE_FILE();
  THandle h = Open();
  const int64_t start = R().Seek(h, Block(), kSeekFromBeginning);
  // The start is not zero, so a failed seek that resets the position to the beginning is noticed
  // below.
  ASSERT_EQ(start, Block());
  struct TCase {
    uint16_t Origin;
    int64_t Offset;
  };
  // Starting at Block(), an offset of -Block() - 1 lands on -1, as -Size() - 1 does from the end:
  // the nearest misses. INT64_MAX added to a positive position or size overflows, so the reader
  // must check before it adds. The last two rows use origins other than the three named ones.
  const std::vector<TCase> cases = {
      {kSeekFromBeginning, -1},
      {kSeekFromCurrent, -Block() - 1},
      {kSeekFromCurrent, INT64_MIN},
      {kSeekFromCurrent, INT64_MAX},
      {kSeekFromEnd, -Size() - 1},
      {kSeekFromEnd, INT64_MIN},
      {kSeekFromEnd, INT64_MAX},
      {3, 0},
      {0xFFFF, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "origin " << c.Origin << " offset " << c.Offset);
    EXPECT_EQ(R().Seek(h, c.Offset, c.Origin), -1);
    EXPECT_EQ(Position(h), start);
  }
  ExpectAt(h, start, start);
  EXPECT_TRUE(R().CloseFile(h));
}

// Lists Folder and every folder below it; each listing begins with ".." and is closed.
void Walk(FileSystem& R, const TNTFS_FIND_DATA& Folder, int Depth, int& Listings, std::vector<TNTFS_FIND_DATA>& Files) {
  TNTFS_FIND_DATA fd;
  THandle h = R.FindFirstEx(Folder, fd, nullptr);
  ASSERT_FALSE(IsNoHandle(h)) << "at depth " << Depth;
  ++Listings;
  EXPECT_EQ(FindDataName(fd), u"..");
  EXPECT_NE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // Subfolders are kept until this listing is closed, so the walk holds one find handle at a time
  // however deep it goes.
  std::vector<TNTFS_FIND_DATA> folders;
  // FindFirstEx has already put the first entry in fd, so the loop starts with the second.
  while (R.FindNext(h, fd)) {
    // Following a dot entry would lead the walk back to a folder it has already listed.
    if (IsDotEntry(fd)) continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      folders.push_back(fd);
    else
      Files.push_back(fd);
  }
  EXPECT_FALSE(R.FindNext(h, fd));  // stays at its end
  R.FindClose(h);
  // The root is depth 0, so folders down to depth 6 are listed and deeper ones are not entered.
  // This also ends the walk on a tree that loops.
  if (Depth < 6)
    for (const TNTFS_FIND_DATA& f : folders) Walk(R, f, Depth + 1, Listings, Files);
}

TEST_P(ReaderContract, EveryListingBeginsWithDotDot) {
  REQUIRE_LISTINGS();
  TNTFS_FIND_DATA fd;
  THandle h = R().FindFirst(u"\\", fd);
  ASSERT_FALSE(IsNoHandle(h));
  EXPECT_EQ(FindHandleOwner(h), &R());
  EXPECT_EQ(FindDataName(fd), u"..");
  R().FindClose(h);

  int listings = 0;
  std::vector<TNTFS_FIND_DATA> files;
  Walk(R(), R().Root_Inode, 0, listings, files);
  EXPECT_GE(listings, 1);
  if (rig->HasFile) {
    // Name and size must both match, in whichever folder the walk met the file.
    const bool listed = std::any_of(files.begin(), files.end(), [&](const TNTFS_FIND_DATA& f) {
      return FindDataName(f) == FindDataName(rig->File) && f.FileSize == Size();
    });
    EXPECT_TRUE(listed) << "the row's file is not in the listings";
  }
}

TEST_P(ReaderContract, StaleFindHandleIsRefused) {
  REQUIRE_LISTINGS();
  TNTFS_FIND_DATA fd;
  THandle h = R().FindFirst(u"\\", fd);
  ASSERT_FALSE(IsNoHandle(h));
  R().FindClose(h);
  EXPECT_FALSE(R().FindNext(h, fd));
  R().FindClose(h);  // refused, not freed twice
  for (THandle none : {THandle{0}, THandle{-1}, THandle{18}}) {
    EXPECT_FALSE(R().FindNext(none, fd));
    // No result is looked at: the check is that the call returns without harm.
    R().FindClose(none);
  }
}

// What a caller leaves open goes with the reader (LeakSanitizer checks at exit).
TEST_P(ReaderContract, HandlesNobodyClosedGoWithTheReader) {
  if (rig->HasListings) {
    TNTFS_FIND_DATA fd;
    EXPECT_FALSE(IsNoHandle(R().FindFirst(u"\\", fd)));
  }
  if (rig->HasFile) {
    Open();
    Open();
  }
  // Destroyed here, with the handles still open, so a crash falls inside this test. TearDown then
  // resets an empty pointer.
  rig.reset();
}

// Listing the rows builds nothing; each factory runs later, in SetUp. The row names become test
// name suffixes, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Readers, ReaderContract, ::testing::ValuesIn(ReaderRows()),
                         [](const ::testing::TestParamInfo<TReaderRow>& Info) { return Info.param.Name; });

}  // namespace
