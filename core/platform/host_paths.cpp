#include "core/platform/host_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/platform/host_files.h"

namespace {

std::mutex gLock;
std::string gSettingsOverride;

std::string WithSlash(std::string s) {
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

std::string EnvFolder(const char* name) {
  const char* v = std::getenv(name);
  // Relative values are ignored: they would depend on the current directory.
  if (!v || v[0] != '/') return {};
  return v;
}

std::string HomeFolder() {
  std::string home = EnvFolder("HOME");
  if (!home.empty()) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

}  // namespace

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    if (buf.size() >= (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string ExecutableFolder() {
  std::string exe = ExecutablePath();
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

std::string ExecutableName() {
  std::string exe = ExecutablePath();
  size_t slash = exe.rfind('/');
  std::string name = slash == std::string::npos ? exe : exe.substr(slash + 1);
  return name.empty() ? "ravenlark" : name;
}

std::string TempFolder() {
  std::string t = EnvFolder("TMPDIR");
  if (t.empty() || HostTargetKind(t) != THostPathKind::Folder) t = "/tmp";
  return WithSlash(t);
}

std::string SettingsFolder() { return ChooseSettingsFolder(ExecutableFolder()); }

std::string ChooseSettingsFolder(const std::string& ExeFolderIn) {
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (!gSettingsOverride.empty()) return WithSlash(gSettingsOverride);
  }
  std::string env = EnvFolder("RAVENLARK_CONFIG_DIR");
  if (!env.empty()) return WithSlash(env);
  std::string exeFolder = WithSlash(ExeFolderIn);
  if (!exeFolder.empty()) {
    std::string ini = exeFolder + "tolvane.ini";
    // Portable use: a settings file beside the program that we may rewrite (rename needs the folder).
    if (HostTargetKind(ini) == THostPathKind::File && ::access(ini.c_str(), W_OK) == 0 && ::access(exeFolder.c_str(), W_OK) == 0)
      return exeFolder;
  }
  std::string base = EnvFolder("XDG_CONFIG_HOME");
  if (base.empty()) {
    std::string home = HomeFolder();
    base = home.empty() ? TempFolder() + ".config" : WithSlash(home) + ".config";
  }
  return WithSlash(base) + "ravenlark/";
}

void SetSettingsFolder(const std::string& Folder) {
  std::lock_guard<std::mutex> lock(gLock);
  gSettingsOverride = Folder;
}

