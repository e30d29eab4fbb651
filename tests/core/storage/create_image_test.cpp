#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/base/lng.h"
#include "core/base/log.h"
#include "core/platform/codepage.h"
#include "core/storage/storage.h"
#include "tests/support/memory_storage.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::u16string> gLog;
void Capture(const std::u16string& Line, TErrorType) { gLog.push_back(Line); }

class CreateImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(RL_TEST_TMP) / ("create-image-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    gLog.clear();
    SetLogCallback(Capture);
    FillMessageTable();
  }
  void TearDown() override {
    SetLogCallback(nullptr);
    fs::remove_all(dir);
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  std::vector<uint8_t> ReadAll(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // Only the files the test made itself are in the folder: no partial image is left behind.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string MakeRandomImage(int64_t Bytes) {
    std::string path = Path("source.img");
    std::vector<uint8_t> data(static_cast<size_t>(Bytes));
    std::mt19937 rng(7);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), Bytes);
    return path;
  }
  bool Logged(std::u16string_view Text) const {
    for (auto& line : gLog)
      if (line.find(Text) != std::u16string::npos) return true;
    return false;
  }
  fs::path dir;
};

TEST_F(CreateImageTest, ARangeEqualsWhatDdCopies) {
  std::string src = MakeRandomImage(3 << 20);
  TImageFileStorage st(src);
  ASSERT_TRUE(st.IsValidDevice);
  ASSERT_EQ(st.SizeInSectors(), 6144);
  std::string out = Path("range.img");
  ASSERT_TRUE(st.CreateImage(out, 100, 3000));
  std::string dd = "dd if='" + src + "' of='" + Path("dd.img") + "' bs=512 skip=100 count=3000 status=none";
  ASSERT_EQ(std::system(dd.c_str()), 0);
  EXPECT_EQ(std::system(("cmp -s '" + out + "' '" + Path("dd.img") + "'").c_str()), 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"dd.img", "range.img", "source.img"}));

  // The whole image, under the longest name the folder allows.
  const std::string longName = std::string(251, 'w') + ".img";
  ASSERT_TRUE(st.CreateImage(Path(longName), -1, -1));
  EXPECT_EQ(std::system(("cmp -s '" + Path(longName) + "' '" + src + "'").c_str()), 0);
}

TEST_F(CreateImageTest, WholeStorageInTwoChunksWithProgress) {
  TMemoryStorage st(512, 20000);
  st.FillSectorNumbers();
  std::vector<int32_t> percents;
  std::vector<std::u16string> texts;
  st.fProgressProc = [&](int32_t p, const char16_t* t) {
    percents.push_back(p);
    texts.push_back(t ? t : u"");
    return true;
  };
  std::string out = Path("sub/dir/whole.img");  // folders are made as needed
  ASSERT_TRUE(st.CreateImage(out, -1, -1));
  EXPECT_EQ(percents, (std::vector<int32_t>{0, 81, 100, 100, -1}));
  EXPECT_EQ(texts.front().size(), out.size());
  EXPECT_EQ(texts.back(), u"");
  std::vector<TReadCall> reads = st.Reads();
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].Count, 16384);
  EXPECT_EQ(reads[1].Count, 3616);
  EXPECT_EQ(ReadAll(out), st.Bytes());
  EXPECT_EQ(st.OpenCount(), 0);
}

TEST_F(CreateImageTest, OnlyUnreadableSectorsBecomeZeros) {
  TMemoryStorage st(512, 20000);
  st.FillSectorNumbers();
  for (int64_t s : {5000, 5001, 19999}) st.AddBadSector(s);
  std::string out = Path("bad.img");
  ASSERT_TRUE(st.CreateImage(out, -1, -1));
  std::vector<uint8_t> expected = st.Bytes();
  for (int64_t s : {5000, 5001, 19999}) std::fill_n(expected.begin() + s * 512, 512, 0);
  EXPECT_EQ(ReadAll(out), expected);
  EXPECT_TRUE(Logged(u"Sectors 5000 to 5001"));
  EXPECT_TRUE(Logged(u"Sectors 19999 to 19999"));
  // A bad sector is asked for twice (with its chunk, then alone), good ones no more than twice.
  std::vector<int32_t> asked(20000, 0);
  for (const auto& r : st.Reads())
    for (int64_t s = r.Sector; s < r.Sector + r.Count; ++s) ++asked[static_cast<size_t>(s)];
  EXPECT_EQ(asked[5000], 2);
  EXPECT_EQ(asked[19999], 2);
  EXPECT_EQ(*std::max_element(asked.begin(), asked.end()), 2);
}

TEST_F(CreateImageTest, RefusesWhatItMustNotWrite) {
  std::string src = MakeRandomImage(64 * 512);
  TImageFileStorage st(src);
  fs::create_directories(dir / "folder");
  std::ofstream(Path("target")) << "keep";
  fs::create_symlink(dir / "target", dir / "link");
  struct Case {
    const char* name;
    std::string dest;
    int64_t start, size;
  };
  const Case cases[] = {
      {"name too short", "ab", -1, -1},
      {"a folder", Path("folder"), -1, -1},
      {"a link", Path("link"), -1, -1},
      {"a file that exists", Path("target"), -1, -1},
      {"the source itself", src, -1, -1},
      {"start past the end", Path("x.img"), 64, 1},
      {"range past the end", Path("x.img"), 60, 5},
      {"empty range", Path("x.img"), 0, 0},
      {"negative start", Path("x.img"), -2, 5},
      {"folder under a file", Path("target/x.img"), -1, -1},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> percents;
    st.fProgressProc = [&](int32_t p, const char16_t*) {
      percents.push_back(p);
      return true;
    };
    EXPECT_FALSE(st.CreateImage(c.dest, c.start, c.size)) << c.name;
    EXPECT_EQ(percents, std::vector<int32_t>{-1}) << c.name;
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"folder", "link", "source.img", "target"}));
  EXPECT_EQ(ReadAll(Path("target")).size(), 4u);
  EXPECT_EQ(ReadAll(src).size(), 64u * 512);
}

// The source is the block device that holds the destination folder: nothing is written there,
// not even the folders the destination asks for.
TEST_F(CreateImageTest, WritesNothingOntoTheSourceDevice) {
  struct stat folder{};
  ASSERT_EQ(::stat(dir.c_str(), &folder), 0);
  const std::string node = Path("source-node");
  if (::mknod(node.c_str(), S_IFBLK | 0600, folder.st_dev) != 0) GTEST_SKIP() << "cannot make a device node here";
  TMemoryStorage st(512, 64);
  st.DriveImageFileName = Utf8ToWide(node);
  EXPECT_FALSE(st.CreateImage(Path("made/on/source.img"), -1, -1));
  EXPECT_FALSE(st.CreateImage(Path("here.img"), -1, -1));
  EXPECT_EQ(Files(), std::vector<std::string>{"source-node"});
}

TEST_F(CreateImageTest, AnAbortLeavesNoFile) {
  TMemoryStorage st(512, 40000);
  st.fProgressProc = [](int32_t p, const char16_t*) { return p <= 0; };
  EXPECT_FALSE(st.CreateImage(Path("aborted.img"), -1, -1));
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(Logged(u"Image creation was aborted by user"));
}

// A file-size limit makes a write fail part way: no file is left and the answer is false.
TEST_F(CreateImageTest, AWriteFailureLeavesNoFile) {
  TMemoryStorage st(512, 8192);  // 4 MiB
  std::string out = Path("limited.img");
  fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    bool ok = st.CreateImage(out, -1, -1);
    // 3 only when the failure was the write's.
    ::_exit(ok ? 0 : Logged(u"exceeds the limit") ? 3 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_TRUE(Files().empty());
}

}  // namespace
