// The partition probe of the tests: one line per table entry in the form the fixtures' expected
// files use, KIND START COUNT TYPE FS NAME | LABEL.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/platform/codepage.h"
#include "core/storage/partition_kinds.h"
#include "core/storage/partitions/partition_table.h"

// A kind without a word of its own is printed with its number, so a surprise shows up in the
// comparison as a readable difference.
inline std::string ProbeKind(TPartitionAttributes Attr) {
  switch (Attr) {
    case paPhysical: return "physical";
    case paNoPartitionTable: return "whole";
    case paGPT: return "gpt";
    case paFreeSpace: return "free";
    case paApplePartitionTable: return "apple";
    case paBSDPartitionTable: return "bsd";
    default: return "kind" + std::to_string(static_cast<int>(Attr));
  }
}

// Fields without a value become "-", which keeps the columns in place: an MBR entry of type 07
// without a known file system reads "physical 100 200 07 - - | -". PartitionClass may be null, and
// then the file system and label stay dashes.
inline std::string ProbeLine(const TPartitionInformation& PI) {
  const TPartition* p = PI.PartitionClass;
  const auto orDash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  std::string type = "-";
  std::string name;
  if (PI.Attr == paPhysical) {
    // Room for two hex digits and the terminating zero; type 7 prints as "07", the form the
    // expected files use.
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", PI.FileSystemFromClassicPartTable);
    type = hex;
  } else if (PI.Attr == paGPT) {
    type = WideToUtf8(GuidToString(PI.GPT.PartitionTypeGUID));
    name = WideToUtf8(PI.GPT.Name());
  } else if (PI.Attr == paApplePartitionTable) {
    name = WideToUtf8(PI.PartVolumeName);
  } else if (PI.Attr == paFreeSpace) {
    name = WideToUtf8(PI.ExternalVolumeLabel);
  }
  std::string fs = "-", label = "-";
  // IsFatNtfsCdfs accepts CDFS too, so it is excluded here and its entries keep both dashes.
  if (p && IsFatNtfsCdfs(p->FileSystem) && p->FileSystem != fsCDFS) {
    fs = WideToUtf8(FileSystemName(p->FileSystem));
    label = orDash(WideToUtf8(p->VolumeNameFromFileSystem));
  }
  return ProbeKind(PI.Attr) + " " + std::to_string(PI.StartSector) + " " + std::to_string(PI.TotalSectors) + " " +
         type + " " + fs + " " + orDash(name) + " | " + label;
}

// Partitions first, then the gaps, each in table order.
inline std::vector<std::string> Probe(const TStorageWithPartitions& Disk) {
  std::vector<std::string> lines, gaps;
  // The conditional picks one of the two vectors by reference, so a single pass splits the entries
  // and keeps table order within each group.
  for (const auto& pi : Disk.Partitions()) (pi.Attr == paFreeSpace ? gaps : lines).push_back(ProbeLine(pi));
  lines.insert(lines.end(), gaps.begin(), gaps.end());
  return lines;
}
