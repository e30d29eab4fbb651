/*
 * Builds a fixture folder by running a script and reuses it while its stamp file is at least as
 * new as the regular files beside the script. Callers of one name queue on an exclusive file lock,
 * then compare times; the stamp is written last, so a half-made folder has none.
 */
#include "tests/support/fixture_once.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#ifndef RL_TEST_TMP
#define RL_TEST_TMP "/tmp"
#endif

namespace {

// The newest change time of the files beside Script (the script and the helpers it calls).
timespec NewestBeside(const std::string& Script) {
  const size_t slash = Script.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : Script.substr(0, slash);
  timespec newest{};
  DIR* d = ::opendir(folder.c_str());
  if (!d) return newest;
  while (dirent* e = ::readdir(d)) {
    struct stat st;
    if (::stat((folder + "/" + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtim.tv_sec > newest.tv_sec ||
        (st.st_mtim.tv_sec == newest.tv_sec && st.st_mtim.tv_nsec > newest.tv_nsec))
      newest = st.st_mtim;
  }
  ::closedir(d);
  return newest;
}

// A fixture made before its script last changed is made again.
bool StampIsCurrent(const std::string& Stamp, const std::string& Script) {
  struct stat st;
  if (::stat(Stamp.c_str(), &st) != 0) return false;
  const timespec script = NewestBeside(Script);
  // Equal times count as current: script and stamp both at 100 s 5 ns need no rebuild.
  return st.st_mtim.tv_sec > script.tv_sec ||
         (st.st_mtim.tv_sec == script.tv_sec && st.st_mtim.tv_nsec >= script.tv_nsec);
}

}  // namespace

std::string MakeFixtureOnce(const std::string& Name, const std::string& Script) {
  const std::string dir = std::string(RL_TEST_TMP) + "/" + Name;
  const std::string stamp = dir + ".made";
  int lock = ::open((dir + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return {};
  // flock can return early on a signal, so it is tried again until the lock is held.
  while (::flock(lock, LOCK_EX) != 0) {
  }
  bool ok = StampIsCurrent(stamp, Script);
  // The old stamp goes first, so a build that fails or is killed midway is repeated by the next
  // caller.
  if (!ok) {
    ::unlink(stamp.c_str());
    // Stamp, lock and log lie beside the folder, out of reach of the rm.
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
