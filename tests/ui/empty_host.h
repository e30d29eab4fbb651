// A host with no disks of its own, for the widget tests that connect image files: the device
// tree the disk slot reads is a set of empty folders inside a scratch folder.
#pragma once

#include <filesystem>

#include "core/platform/block_devices.h"
#include "tests/support/scratch_dir.h"

inline TBlockRoots EmptyHostRoots(const TScratchDir& Dir) {
  TBlockRoots roots;
  roots.Sys = Dir / "sys";
  roots.Dev = Dir / "dev";
  roots.Proc = Dir / "proc";
  roots.Udev = Dir / "udev";
  for (const std::string* d : {&roots.Sys, &roots.Dev, &roots.Proc, &roots.Udev})
    std::filesystem::create_directories(*d);
  return roots;
}
