#include <gtest/gtest.h>

#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/device.h"
#include "core/platform/last_error.h"

namespace fs = std::filesystem;

namespace {

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(RL_TEST_TMP) / ("device-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string MakeFile(const std::string& name, size_t bytes) {
    std::string path = (dir / name).string();
    std::vector<char> data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 7);
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
    return path;
  }
  fs::path dir;
};

TEST_F(DeviceTest, PositionedReadsStopOnlyAtTheEnd) {
  TReadOnlyDevice dev;
  ASSERT_TRUE(dev.Open(MakeFile("img", 1000)));
  EXPECT_EQ(dev.Size(), 1000);
  EXPECT_EQ(dev.SectorSize(), 512);
  EXPECT_FALSE(dev.IsBlockDevice());
  struct Case {
    int64_t offset, count, expected;
  };
  const Case cases[] = {{0, 512, 512}, {512, 512, 488}, {999, 10, 1}, {1000, 10, 0}, {5000, 1, 0}, {-1, 1, -1}, {0, -1, -1}};
  std::vector<uint8_t> buf(512);
  for (const auto& c : cases) {
    EXPECT_EQ(dev.ReadAt(c.offset, buf.data(), c.count), c.expected) << c.offset << "+" << c.count;
    if (c.expected > 0) {
      EXPECT_EQ(buf[0], static_cast<uint8_t>(c.offset * 7)) << c.offset;
    }
  }

  // Two threads reading one descriptor at their own positions.
  std::vector<int64_t> wrong(2, 0);
  auto reader = [&](int id) {
    uint8_t b[100];
    for (int i = 0; i < 2000; ++i) {
      int64_t at = (id * 450 + i) % 900;
      if (dev.ReadAt(at, b, 100) != 100 || b[0] != static_cast<uint8_t>(at * 7)) ++wrong[static_cast<size_t>(id)];
    }
  };
  std::thread a(reader, 0), b(reader, 1);
  a.join();
  b.join();
  EXPECT_EQ(wrong, (std::vector<int64_t>{0, 0}));

  dev.Close();
  EXPECT_EQ(dev.ReadAt(0, buf.data(), 1), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceTest, OpensOnlyFilesAndBlockDevices) {
  TReadOnlyDevice dev;
  EXPECT_FALSE(dev.Open((dir / "missing").string()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(dev.Open(dir.string()));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(dev.Open("/dev/null"));  // a character device
  EXPECT_FALSE(dev.IsOpen());
}

TEST_F(DeviceTest, HostFolders) {
  struct Case {
    const char* path;
    const char* folder;
  };
  const Case cases[] = {{"/a/b/c.img", "/a/b"}, {"c.img", "."}, {"/c.img", "/"}, {"a//b", "a"}, {"/a/b/", "/a"}};
  for (const auto& c : cases) EXPECT_EQ(HostFolderOf(c.path), c.folder) << c.path;

  std::string deep = (dir / "x/y/z").string();
  EXPECT_TRUE(MakeHostDirectories(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  std::string file = MakeFile("plain", 10);
  EXPECT_FALSE(MakeHostDirectories(file + "/sub"));
  THostFileInfo info;
  ASSERT_TRUE(GetHostFileInfo(file, info, false));
  EXPECT_TRUE(info.Exists && info.IsRegular);
  fs::create_symlink(file, dir / "link");
  ASSERT_TRUE(GetHostFileInfo((dir / "link").string(), info, false));
  EXPECT_TRUE(info.IsLink);
  ASSERT_TRUE(GetHostFileInfo((dir / "none").string(), info, true));
  EXPECT_FALSE(info.Exists);
  EXPECT_GT(HostFreeBytes(dir.string()), 0);

  // A move never replaces what exists at the target, not even a link.
  std::string moved = MakeFile("moved", 3);
  EXPECT_FALSE(RenameHostFile(moved, file));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_FALSE(RenameHostFile(moved, (dir / "link").string()));
  EXPECT_EQ(fs::file_size(file), 10u);
  EXPECT_TRUE(RenameHostFile(moved, (dir / "new").string()));
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_EQ(fs::file_size(dir / "new"), 3u);
}

// A disk and its partitions as sysfs shows them: partitions live below their disk.
TEST_F(DeviceTest, APartitionLiesWithinItsDisk) {
  fs::path sys = dir / "sys";
  fs::create_directories(sys / "devices/pci/block/sda/sda1");
  fs::create_directories(sys / "devices/pci/block/sdb");
  fs::create_directories(sys / "dev/block");
  fs::create_directory_symlink("../../devices/pci/block/sda", sys / "dev/block/8:0");
  fs::create_directory_symlink("../../devices/pci/block/sda/sda1", sys / "dev/block/8:1");
  fs::create_directory_symlink("../../devices/pci/block/sdb", sys / "dev/block/8:16");
  const uint64_t sda = makedev(8, 0), sda1 = makedev(8, 1), sdb = makedev(8, 16), unknown = makedev(9, 9);
  struct Case {
    uint64_t outer, inner;
    bool within;
  };
  const Case cases[] = {{sda, sda1, true}, {sda, sda, true}, {sda1, sda, false}, {sda, sdb, false}, {sdb, sda1, false},
                        {sda, unknown, false}};
  for (const auto& c : cases)
    EXPECT_EQ(BlockDeviceWithin(sys.string(), c.outer, c.inner), c.within) << major(c.outer) << ":" << minor(c.outer)
                                                                            << " " << minor(c.inner);
}

}  // namespace
