#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/platform/host_files.h"
#include "core/platform/host_paths.h"
#include "core/platform/last_error.h"
#include "core/platform/registry.h"
#include "core/platform/tick_count.h"
#include "tests/support/scoped_switch.h"
#include "tests/support/scratch_dir.h"

namespace {

TEST(HostPaths, ExecutableAndTempFolder) {
  std::string exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(std::filesystem::equivalent(exe, "/proc/self/exe"));
  EXPECT_EQ(ExecutableFolder() + ExecutableName(), exe);
  std::string tmp = TempFolder();
  EXPECT_EQ(tmp.back(), '/');
  EXPECT_EQ(HostTargetKind(tmp), THostPathKind::Folder);
}

TEST(HostPaths, SettingsFolderChoice) {
  TScratchDir dir;
  const TScopedEnv own("RAVENLARK_CONFIG_DIR", std::nullopt);
  const TScopedEnv xdg("XDG_CONFIG_HOME", dir / "xdg");
  const TScopedEnv home("HOME", std::nullopt);
  SetSettingsFolder({});
  const TOnScopeExit noFolder([] { SetSettingsFolder({}); });
  EXPECT_EQ(SettingsFolder(), dir / "xdg/ravenlark/");
  ::setenv("XDG_CONFIG_HOME", "relative/path", 1);  // ignored: only absolute paths count
  ::setenv("HOME", (dir / "home").c_str(), 1);
  EXPECT_EQ(SettingsFolder(), dir / "home/.config/ravenlark/");
  ::setenv("RAVENLARK_CONFIG_DIR", (dir / "env").c_str(), 1);
  EXPECT_EQ(SettingsFolder(), dir / "env/");
  SetSettingsFolder(dir / "set");
  EXPECT_EQ(SettingsFolder(), dir / "set/");
}

TEST(HostPaths, SettingsBesideTheExecutableWhenOneIsThere) {
  TScratchDir dir;
  std::string exe = dir / "bin";
  std::filesystem::create_directory(exe);
  const TScopedEnv own("RAVENLARK_CONFIG_DIR", std::nullopt);
  const TScopedEnv xdg("XDG_CONFIG_HOME", dir / "xdg");
  SetSettingsFolder({});
  EXPECT_EQ(ChooseSettingsFolder(exe), dir / "xdg/ravenlark/");
  WriteTextFile(exe + "/tolvane.ini", "[Main]\n");
  EXPECT_EQ(ChooseSettingsFolder(exe), exe + "/");
}

// The positioned-I/O loop: whole transfers, a short one only at the end, and a failure that
// keeps its errno in *Errno, errno and the thread's last error.
TEST(HostPositionedIo, ReadsWholeShortAtTheEndAndKeepsTheError) {
  TScratchDir dir;
  const std::string path = dir / "data";
  std::string text(10000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  int err = -1;
  EXPECT_EQ(HostWriteAt(fd, text.data(), 10000, 0, &err), 10000);
  EXPECT_EQ(err, 0);
  std::string back(12000, '\0');
  EXPECT_EQ(HostReadAt(fd, back.data(), 4000, 6000, &err), 4000);
  EXPECT_EQ(back.substr(0, 4000), text.substr(6000));
  EXPECT_EQ(HostReadAt(fd, back.data(), 12000, 0, &err), 10000);  // short: the end
  EXPECT_EQ(err, 0);
  EXPECT_EQ(HostReadAt(fd, back.data(), 10, 20000, &err), 0);
  ::close(fd);

  fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  SetLastError(0);
  EXPECT_EQ(HostReadAt(fd, back.data(), 10, 0, &err), 0);
  EXPECT_EQ(err, EBADF);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(GetLastError(), uint32_t(ERROR_INVALID_HANDLE));
  ::close(fd);
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(HostWriteAt(fd, text.data(), 10, 0, &err), 0);
  EXPECT_EQ(err, EBADF);
  ::close(fd);
}

TEST(TickCount, SteadyAndReplaceable) {
  uint64_t a = GetTickCount64();
  uint64_t b = GetTickCount64();
  EXPECT_LE(a, b);
  SetTickCountSource([] { return uint64_t{0x100000005}; });
  const TOnScopeExit realClock([] { SetTickCountSource(nullptr); });
  EXPECT_EQ(GetTickCount64(), 0x100000005u);
  EXPECT_EQ(GetTickCount(), 5u);  // wraps at 32 bits
  SetTickCountSource(nullptr);
  EXPECT_GE(GetTickCount64(), b);
}

TEST(Registry, UserAndMachineStores) {
  TScratchDir dir;
  SetSettingsFolder(dir / "cfg");
  SetMachineRegistryPath(dir / "etc/registry.ini");
  const TOnScopeExit stores([] {
    SetSettingsFolder({});
    SetMachineRegistryPath({});
  });
  const char16_t* key = u"SOFTWARE\\Dravimont\\Ravenlark\\";
  std::u16string v;

  // Reading creates nothing.
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, key));
  EXPECT_FALSE(RegReadString(HKEY_CURRENT_USER, key, u"Lng", v));
  EXPECT_FALSE(std::filesystem::exists(dir / "cfg"));

  EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, key, u"run", u"/opt/x"), ERROR_SUCCESS);
  EXPECT_EQ(RegistryStorePath(HKEY_CURRENT_USER), dir / "cfg/registry.ini");
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, u"software\\dravimont\\ravenlark"));  // same key
  ASSERT_TRUE(RegReadString(HKEY_CURRENT_USER, key, u"RUN", v));
  EXPECT_EQ(v, u"/opt/x");

  // The machine's folder is never made by us: a write there is refused by result.
  EXPECT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, key, u"Lng", u"1031"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, key), ERROR_ACCESS_DENIED);
  std::filesystem::create_directories(dir / "etc");
  EXPECT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, key, u"Lng", u"1031"), ERROR_SUCCESS);
  ASSERT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, key, u"Lng", v));
  EXPECT_EQ(v, u"1031");

  EXPECT_EQ(RegCreateKey(HKEY_CURRENT_USER, u"SOFTWARE\\Other\\"), ERROR_SUCCESS);
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, u"SOFTWARE\\Other"));
  EXPECT_FALSE(RegReadString(HKEY_CURRENT_USER, u"SOFTWARE\\Other", u"Lng", v));
}

}  // namespace
