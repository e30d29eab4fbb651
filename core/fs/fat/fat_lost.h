// Finding a folder whose first cluster no longer holds it: a deleted FAT32 folder whose
// entry lost its high cluster word, or whose chain was cleared and cluster reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TFatVolume;

// Free clusters above Cluster with the same low 16 bits, in ascending order, at most Max.
// Steps 65536 clusters at a time, so a large FAT32 volume costs a few thousand lookups.
std::vector<uint64_t> FatLostFolderCandidates(const TFatVolume& Volume, uint64_t Cluster, size_t Max);

// The first candidate that begins with "." and "..", or 0 when none does.
uint64_t FatFindLostFolder(const TFatVolume& Volume, uint64_t Cluster, size_t MaxCandidates);

// Reads a lost folder from its first cluster on, cluster after cluster (its chain is gone),
// at most MaxClusters; stops after a cluster that holds an end marker or an entry that names
// no data cluster. The raw entries.
std::vector<uint8_t> FatReadLostFolder(const TFatVolume& Volume, uint64_t First, uint64_t MaxClusters);
