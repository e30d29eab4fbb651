// Making writes fail in a test: a folder the process may not write to (root is not bound by
// permissions, so it acts as an unprivileged user meanwhile), and a file-size limit that makes a
// write fail part way. Both are undone when the scope ends.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class TReadOnlyFolderScope {
 public:
  explicit TReadOnlyFolderScope(const std::string& Folder) : fFolder(Folder) {
    ::chmod(fFolder.c_str(), 0555);
    if (::geteuid() == 0) fDropped = ::seteuid(65534) == 0;
    fActive = ::geteuid() != 0;
  }
  ~TReadOnlyFolderScope() {
    if (fDropped) (void)::seteuid(0);
    ::chmod(fFolder.c_str(), 0755);
  }
  // False when writes cannot be refused here (root that cannot give up its rights).
  bool Active() const { return fActive; }

 private:
  std::string fFolder;
  bool fDropped = false;
  bool fActive = false;
};

class TFileSizeLimitScope {
 public:
  explicit TFileSizeLimitScope(rlim_t Bytes) {
    ::getrlimit(RLIMIT_FSIZE, &fSaved);
    fSignal = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = fSaved;
    limit.rlim_cur = Bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimitScope() {
    ::setrlimit(RLIMIT_FSIZE, &fSaved);
    ::signal(SIGXFSZ, fSignal);
  }

 private:
  struct rlimit fSaved {};
  sighandler_t fSignal;
};
