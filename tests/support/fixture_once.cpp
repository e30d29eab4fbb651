#include "tests/support/fixture_once.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#ifndef RL_TEST_TMP
#define RL_TEST_TMP "/tmp"
#endif

std::string MakeFixtureOnce(const std::string& Name, const std::string& Script) {
  const std::string dir = std::string(RL_TEST_TMP) + "/" + Name;
  const std::string stamp = dir + ".made";
  int lock = ::open((dir + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return {};
  while (::flock(lock, LOCK_EX) != 0) {
  }
  bool ok = ::access(stamp.c_str(), F_OK) == 0;
  if (!ok) {
    std::string cmd = "rm -rf '" + dir + "' && '" + Script + "' '" + dir + "' >'" + dir + ".log' 2>&1";
    ok = std::system(cmd.c_str()) == 0;
    if (ok) {
      int fd = ::open(stamp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ok = fd >= 0;
      if (fd >= 0) ::close(fd);
    }
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return ok ? dir : std::string();
}
