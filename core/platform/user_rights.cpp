#include "core/platform/user_rights.h"

#include <grp.h>
#include <unistd.h>

#include <vector>

bool CanReadWholeDisks(unsigned Uid, const unsigned* Groups, int GroupCount, const std::string& DiskGroup) {
  if (Uid == 0) return true;
  const group* g = getgrnam(DiskGroup.c_str());
  if (!g) return false;
  for (int i = 0; i < GroupCount; ++i)
    if (Groups[i] == static_cast<unsigned>(g->gr_gid)) return true;
  return false;
}

bool IsRunningAsAdministrator() {
  const int n = getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<size_t>(n > 0 ? n : 0) + 1);
  const int got = getgroups(n > 0 ? n : 0, groups.data());
  std::vector<unsigned> all;
  for (int i = 0; i < got; ++i) all.push_back(static_cast<unsigned>(groups[static_cast<size_t>(i)]));
  all.push_back(static_cast<unsigned>(getegid()));
  return CanReadWholeDisks(static_cast<unsigned>(geteuid()), all.data(), static_cast<int>(all.size()));
}
