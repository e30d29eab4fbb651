// Whether this process may read whole disks: the meaning of "administrator" here.
#pragma once

#include <string>

// True for root and for members of the group that owns the disk devices ("disk"); only
// names and numbers are looked at, no device is opened.
bool IsRunningAsAdministrator();
// The same test for the given user and group numbers (tests).
bool CanReadWholeDisks(unsigned Uid, const unsigned* Groups, int GroupCount, const std::string& DiskGroup = "disk");
