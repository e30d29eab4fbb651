// The FAT layer on damaged volumes: looping chains, a FAT32 folder that lost its high cluster
// word, crafted boot records and a seeded byte-flip sweep; and file positioning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "core/fs/fat/fat_file.h"
#include "core/fs/fat/fat_folder.h"
#include "core/fs/fat/fat_lost.h"
#include "core/fs/fat/fat_reader.h"
#include "core/fs/fat/fat_volume.h"
#include "tests/core/fs/fat/fat_test_util.h"
#include "tests/support/scoped_switch.h"

using namespace fat_test;

namespace {

// Damages FAT fixture images in memory and checks that mounting, listing, seeking and reading
// still end and still give the expected entries and bytes. The hand-made tests walk an intact
// image first, patch FAT entries or 32-byte folder entries with the little-endian writers, then
// mount again or attach the reader and compare with what the first walk or the manifest says. The
// positioning tests share one fixture that sets up a 70000-byte file and its reference contents.
// The seeded sweeps change random bytes, push each result through a routine that mounts, lists and
// reads within fixed limits, and so repeat exactly on every run.
void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
// The whole value goes to the first call because its byte casts drop the upper half: 0x0FFFFFFF
// becomes FF FF FF 0F.
void Put32(uint8_t* p, uint32_t v) { Put16(p, v); Put16(p + 2, v >> 16); }

// A fixture volume in memory, to be patched.
struct TPatched {
  // A failed mount is only recorded, so each test asserts `mounted` before it uses the volume.
  explicit TPatched(const std::string& Name) : src(ReadWholeFile(FixtureDir() + "/" + Name + ".img")) {
    Remount();
  }
  void Remount() { mounted = volume.Mount(&src); }
  std::vector<uint8_t>& Bytes() { return src.Bytes(); }
  // Byte position of a cluster in the image, which starts at the volume's first sector. Nothing
  // checks C, so pass a data cluster.
  uint64_t ClusterOffset(uint64_t C) { return volume.ClusterToAbsSector(C) * volume.BytesPerSector(); }
  // Writes the first FAT copy only, with 2 bytes per entry on FAT16 and 4 otherwise, so it suits
  // FAT16 and FAT32 images but not the packed entries of FAT12. Cluster 5 lies 10 bytes into a
  // FAT16 table and 20 bytes into a FAT32 one.
  void SetEntry(uint64_t C, uint32_t V) {
    uint64_t fat = uint64_t(volume.Geometry().RsvdSecCnt) * volume.BytesPerSector();
    if (volume.Kind() == fsFAT16) Put16(&Bytes()[fat + 2 * C], V);
    else Put32(&Bytes()[fat + 4 * C], V);
  }
  // Compares exactly, so Path must be spelled as the walk lists it, in lower case. The result
  // points into All and is good only while that vector lives unchanged; null means not found.
  const TWalked* Find(const std::vector<TWalked>& All, const std::string& Path) {
    for (const TWalked& w : All)
      if (w.Listed.Path == Path) return &w;
    return nullptr;
  }
  // Declared before the volume, which reads through a pointer to it, so that it is destroyed after
  // the volume.
  TFatMemorySource src;
  TFatVolume volume;
  bool mounted = false;
};

// Path must have the manifest's own letter case, unlike the lower-case paths of a walk. A missing
// line gives an empty string, which no real hash equals, so the comparison fails instead of
// passing unnoticed.
std::string ManifestSha(const std::string& Name, const std::string& Path) {
  for (const TManifestLine& m : ReadManifest(FixtureDir() + "/" + Name + ".manifest"))
    if (m.Path == Path) return m.Sha256;
  return "";
}

TEST(FatDamage, LoopingChainsEnd) {
  ASSERT_FALSE(FixtureDir().empty());
  TPatched p("fat16_512");
  ASSERT_TRUE(p.mounted);
  auto all = WalkVolume(p.volume);
  const TWalked* many = p.Find(all, "many");
  const TWalked* docs = p.Find(all, "docs");
  const TWalked* frag = p.Find(all, "fragmented file.bin");
  ASSERT_TRUE(many && docs && frag);

  // The big folder's last cluster points back to its first; the Docs folder to itself; the
  // fragmented file's last cluster back to its second.
  const TFatTable& fat = p.volume.Table();
  // Stops only at an end mark, so it must run on a chain before that chain is made to loop;
  // afterwards it would never return.
  auto lastOf = [&](uint64_t c) {
    while (!fat.EndsChain(fat.Entry(c))) c = fat.Entry(c);
    return c;
  };
  // The lengths of the intact chains are the expected values later: a chain that turns back on
  // itself must count each of its clusters once.
  uint64_t manyLen = fat.ChainLength(uint64_t(many->Entry.Cluster));
  uint64_t fragLen = fat.ChainLength(uint64_t(frag->Entry.Cluster));
  p.SetEntry(lastOf(uint64_t(many->Entry.Cluster)), uint32_t(many->Entry.Cluster));
  p.SetEntry(uint64_t(docs->Entry.Cluster), uint32_t(docs->Entry.Cluster));
  p.SetEntry(lastOf(uint64_t(frag->Entry.Cluster)), fat.Entry(uint64_t(frag->Entry.Cluster)));
  p.Remount();
  EXPECT_EQ(p.volume.Table().ChainLength(uint64_t(many->Entry.Cluster)), manyLen);
  EXPECT_EQ(p.volume.Table().ChainLength(uint64_t(frag->Entry.Cluster)), fragLen);

  // Entries are counted, not just looked for, because a loop followed for a second round would
  // list the same names again.
  auto looped = WalkVolume(p.volume);
  EXPECT_EQ(std::count_if(looped.begin(), looped.end(), [](const TWalked& w) { return w.Listed.Path.rfind("many/", 0) == 0; }),
            3000);
  EXPECT_EQ(std::count_if(looped.begin(), looped.end(),
                          [](const TWalked& w) { return w.Listed.Path == "docs/address book.wab"; }),
            1);
  // A file over a looping chain still ends at its size.
  EXPECT_EQ(ReadFatFile(p.volume, frag->Entry).size(), uint64_t(frag->Entry.FileSize));
}

TEST(FatDamage, DeletedFat32FolderWithClearedHighWordIsFoundAgain) {
  ASSERT_FALSE(FixtureDir().empty());
  for (bool namesRoot : {false, true}) {
    SCOPED_TRACE(namesRoot ? "low word names the root" : "low word names a reused cluster");
    // A new image for each case, since the patches below are never undone.
    TPatched p("fat32_512");
    ASSERT_TRUE(p.mounted);
    auto all = WalkVolume(p.volume);
    const TWalked* docs = p.Find(all, "docs");
    ASSERT_TRUE(docs);
    const uint64_t docsAt = uint64_t(docs->Entry.Cluster);
    const uint64_t low = namesRoot ? p.volume.Geometry().RootClus : docsAt;
    // Differs from `low` only in the high word, so clearing that word turns one into the other:
    // 0x10002 becomes 2.
    const uint64_t real = low + 0x10000;
    const uint32_t cs = p.volume.ClusterSize();
    // The trick needs a volume with more than 0x10000 clusters, and a free target, or the copy
    // below would overwrite another file's data.
    ASSERT_TRUE(p.volume.Table().IsDataCluster(real));
    ASSERT_TRUE(p.volume.Table().IsFree(real));

    // The folder really lay at `real`; it was deleted (chain cleared, entry marked) and its
    // entry lost the high word, so it names `low`: a cluster another file took over, or the
    // root's.
    std::vector<uint8_t>& b = p.Bytes();
    // Copies a single cluster, so all the entries the test looks for have to lie in the folder's
    // first one.
    std::memcpy(&b[p.ClusterOffset(real)], &b[p.ClusterOffset(docsAt)], cs);
    if (!namesRoot) {
      // Makes the old place look like a file's: contents that are no folder entries, and an end
      // mark so that it counts as used. The root case skips this, as the root must stay listable.
      std::memset(&b[p.ClusterOffset(low)], 'A', cs);
      p.SetEntry(low, 0x0FFFFFFF);
    }
    p.SetEntry(real, 0);
    uint64_t root = p.ClusterOffset(p.volume.Geometry().RootClus);
    bool marked = false;
    // Looks through the first cluster of the root only, one 32-byte entry at a time; the name
    // compared is the blank-padded 8.3 form.
    for (uint64_t e = root; e < root + cs; e += 32)
      if (std::memcmp(&b[e], "DOCS       ", 11) == 0) {
        // 0xE5 in the first name byte marks an entry as deleted. The start cluster is split, with
        // its high word at offset 20 and its low word at offset 26.
        b[e] = 0xE5;
        Put16(&b[e + 20], 0);
        Put16(&b[e + 26], uint32_t(low));
        marked = true;
      }
    ASSERT_TRUE(marked);
    p.Remount();

    TFatListing l;
    ASSERT_TRUE(l.Open(p.volume, int64_t(low), 0, 512));
    // Open was given `low`, so this shows that the search moved the listing to the folder's real
    // place.
    EXPECT_EQ(l.FolderCluster(), int64_t(real));
    EXPECT_TRUE(l.AllDeleted());
    EXPECT_EQ(l.DotDot().Cluster, int64_t(real));

    auto lost = WalkVolume(p.volume);
    const TWalked* folder = p.Find(lost, "docs");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->Listed.Deleted);
    const TWalked* book = p.Find(lost, "docs/address book.wab");
    ASSERT_TRUE(book);
    EXPECT_TRUE(book->Listed.Deleted);
    EXPECT_TRUE(p.Find(lost, "docs/exactly one cluster.bin"));
    EXPECT_TRUE(p.Find(lost, "docs/sub"));
    EXPECT_FALSE(p.Find(lost, "docs/address.wab"));  // not the root's entries
    // Names alone could come from the copied folder cluster; the hash shows that the entry also
    // still leads to the file's data.
    EXPECT_EQ(Sha256Hex(ReadFatFile(p.volume, book->Entry)), ManifestSha("fat32_512", "Docs/Address Book.wab"));

    // Without the search the folder lists nothing.
    const TScopedValue noSearch(FatSearchFolderStart, false);
    TFatListing off;
    ASSERT_TRUE(off.Open(p.volume, int64_t(low), 0, 512));
    TFatEntry e;
    EXPECT_FALSE(off.Next(e));
  }
}

// How deep the reader's tree goes when every folder is descended into, dot entries aside;
// at most Budget folders are listed.
int TreeDepth(FileSystem& R, const TNTFS_FIND_DATA& Folder, int Depth, int& Budget) {
  // Budget is shared by the whole recursion, so it limits the total number of listings and not
  // those of one branch. A tree without an end thus returns a depth of up to 40, and the caller's
  // check fails instead of hanging.
  if (Depth >= 40 || --Budget < 0) return Depth;
  TNTFS_FIND_DATA fd;
  THandle h = R.FindFirstEx(Folder, fd, nullptr);
  // Subfolders are collected first and entered after the handle is closed, so only one listing is
  // open at a time however deep the tree is.
  std::vector<TNTFS_FIND_DATA> folders;
  while (!IsNoHandle(h) && R.FindNext(h, fd))
    if (!IsDotEntry(fd) && !IsDotName(FindDataName(fd)) && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      folders.push_back(fd);
  R.FindClose(h);
  int deepest = Depth;
  for (const TNTFS_FIND_DATA& f : folders) deepest = std::max(deepest, TreeDepth(R, f, Depth + 1, Budget));
  return deepest;
}

TEST(FatDamage, FolderEntriesNamingTheirOwnFolderOrOneAboveEndTheTree) {
  ASSERT_FALSE(FixtureDir().empty());
  for (const char* name : {"fat16_512", "fat32_512"}) {
    TPatched p(name);
    ASSERT_TRUE(p.mounted);
    auto all = WalkVolume(p.volume);
    const TWalked* docs = p.Find(all, "docs");
    ASSERT_TRUE(docs);
    // Two files of Docs become folders: one names Docs itself, one the root (cluster 0, as
    // ".." does).
    std::vector<uint8_t>& b = p.Bytes();
    uint64_t at = p.ClusterOffset(uint64_t(docs->Entry.Cluster));
    int patched = 0;
    for (uint64_t e = at; e < at + p.volume.ClusterSize(); e += 32) {
      if (std::memcmp(&b[e], "EXACTL~1BIN", 11) == 0 || std::memcmp(&b[e], "ADDRES~1WAB", 11) == 0) {
        // Whichever of the two files comes first in the cluster gets Docs itself as its target;
        // the other gets 0.
        uint32_t target = patched++ == 0 ? uint32_t(docs->Entry.Cluster) : 0;
        b[e + 11] = FILE_ATTRIBUTE_DIRECTORY;
        Put16(&b[e + 20], target >> 16);
        Put16(&b[e + 26], target & 0xFFFF);
      }
    }
    // With only one match, the link to the root would go untested.
    ASSERT_EQ(patched, 2) << name;
    // The storage is made after the patching, so the reader meets the damaged entries from its
    // first read on.
    TFatImageStorage storage(b);
    TFAT_Unerase r(&storage);
    ASSERT_TRUE(r.InitVolume());
    r.SetVolumeParams(0, nullptr);
    r.EnableUnerase();
    // Root, Docs, the patched entries (listing nothing), Docs/Sub: the tree stays finite.
    int budget = 200;
    // The root is depth 0, Docs 1 and the folders in it 2. Following the entry that names Docs
    // would pass 3 after two more rounds.
    EXPECT_LE(TreeDepth(r, r.Root_Inode, 0, budget), 3) << name;
    TNTFS_FIND_DATA fd;
    // The patched entries are listed, as folders.
    EXPECT_TRUE(r.FileNameToInode(u"\\Docs\\Address Book.wab", fd, nullptr, false));
    EXPECT_TRUE(r.FileNameToInode(u"\\Docs\\Exactly one cluster.bin", fd, nullptr, false));
  }
}

TEST(FatDamage, LostFolderCandidatesMatchAScanOfTheWholeFat) {
  ASSERT_FALSE(FixtureDir().empty());
  TFatFileSource src(FixtureDir() + "/fat32_4096.img");
  TFatVolume v;
  ASSERT_TRUE(v.Mount(&src));
  const TFatTable& fat = v.Table();
  for (uint64_t from : std::vector<uint64_t>{2, 3, 1000, 4000, 65535}) {
    std::vector<uint64_t> scan;
    // Plain scan for what the function under test should find: free clusters above `from` with the
    // same low word, in ascending order, at most 512. From 2 the places to test are 65538, 131074
    // and so on.
    for (uint64_t c = from + 1; c < fat.EntryCount() && scan.size() < 512; ++c)
      if (fat.Entry(c) == 0 && (c & 0xFFFF) == (from & 0xFFFF)) scan.push_back(c);
    EXPECT_EQ(FatLostFolderCandidates(v, from, 512), scan) << from;
  }
}

// Drives the file functions directly on a file of 70000 bytes in 512-byte clusters: 136 full ones
// and 368 bytes in the last, so the chain covers 70144 bytes.
class FatFilePosition : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FixtureDir().empty());
    src = std::make_unique<TFatFileSource>(FixtureDir() + "/fat16_512.img");
    ASSERT_TRUE(v.Mount(src.get()));
    for (const TWalked& w : WalkVolume(v))
      if (w.Listed.Path == "contacts list.vcf") entry = w.Entry;
    // Also catches the case where the walk did not find the file and `entry` kept its defaults.
    ASSERT_EQ(entry.FileSize, 70000);
    whole = ReadFatFile(v, entry);
    // Both clusters have to be set: the current one is where reading goes on, the start is where a
    // backward seek begins again.
    f.StartCluster = f.CurrentCluster = uint64_t(entry.Cluster);
    f.FileSize = entry.FileSize;
    f.Params = TFatVolume::kFollowChain;
  }
  // Reads at the current position and does not seek: Pos only says where in the reference the
  // bytes should come from, so the caller must already be there. The buffer is cut to what was
  // read, and a negative result counts as nothing.
  std::vector<uint8_t> At(int64_t Pos, size_t Clusters) {
    std::vector<uint8_t> b(Clusters * 512);
    int64_t n = FatBlockRead(v, f, b.data(), b.size());
    b.resize(size_t(std::max<int64_t>(n, 0)));
    EXPECT_EQ(std::vector<uint8_t>(whole.begin() + Pos, whole.begin() + Pos + int64_t(b.size())), b) << Pos;
    return b;
  }
  std::unique_ptr<TFatFileSource> src;
  TFatVolume v;
  TFatEntry entry;
  std::vector<uint8_t> whole;
  TFATfile f;
};

TEST_F(FatFilePosition, SeeksFromEachOriginOrAnswersMinusOne) {
  ASSERT_EQ(whole.size(), 70000u);
  // 70000 - 1000 = 69000, rounded down to a multiple of 512, is 68608.
  EXPECT_EQ(FatSeek(v, f, -1000, 2), 68608);  // whole clusters only
  EXPECT_EQ(At(68608, 2).size(), 1024u);
  // Four clusters are asked for but 368 bytes remain. The position still moves by the whole
  // cluster, to 70144 and not to 70000.
  EXPECT_EQ(At(69632, 4).size(), 368u);  // the last cluster: up to the size
  EXPECT_TRUE(FatEOF(f));
  // 70144 - 70145 is -1, and from the end 70000 - 70001 is -1 too. An unknown origin is refused
  // likewise, and the refused seeks leave the position at the end.
  EXPECT_EQ(FatSeek(v, f, -70145, 1), -1);  // before the start (70144 after the last cluster)
  EXPECT_EQ(FatSeek(v, f, -70001, 2), -1);
  EXPECT_EQ(FatSeek(v, f, 0, 3), -1);
  EXPECT_TRUE(FatEOF(f));
  // Back from the current position (70144 after the last cluster) walks again from the start.
  EXPECT_EQ(FatSeek(v, f, -60000, 1), 9728);
  // 70144 - 60000 = 10144 rounds down to 9728, which is cluster 19 of the file counted from 0.
  EXPECT_EQ(At(9728, 3).size(), 1536u);
  EXPECT_EQ(FatSeek(v, f, 100, 0), 0);
  EXPECT_EQ(At(0, 1).size(), 512u);
  // 512 + 40000 = 40512 rounds down to 40448.
  EXPECT_EQ(FatSeek(v, f, 40000, 1), 40448);  // forward from 512
  EXPECT_EQ(At(40448, 1).size(), 512u);
  // Positions are 64-bit: far past the end is a position, with nothing to read there.
  EXPECT_EQ(FatSeek(v, f, int64_t(1) << 33, 0), int64_t(1) << 33);
  EXPECT_TRUE(FatEOF(f));
  std::vector<uint8_t> b(512);
  EXPECT_EQ(FatBlockRead(v, f, b.data(), b.size()), 0);
  // A buffer smaller than a cluster reads nothing.
  EXPECT_EQ(FatSeek(v, f, 0, 0), 0);
  EXPECT_EQ(FatBlockRead(v, f, b.data(), 511), 0);
  // A refused read must not move the position.
  EXPECT_EQ(f.Position, 0);
}

TEST_F(FatFilePosition, StartClustersOutsideTheDataAreaGiveNoData) {
  std::vector<uint8_t> b(4096);
  // Data clusters are numbered from 2 to CountofClusters + 1, so these are the two numbers below,
  // the first one above and a far one.
  for (uint64_t start : {uint64_t(0), uint64_t(1), v.Geometry().CountofClusters + 2, uint64_t(0xFFFFFFFF)}) {
    for (int32_t mode : {TFatVolume::kFollowChain, TFatVolume::kContiguous, TFatVolume::kFreeOnly}) {
      TFATfile g;
      g.StartCluster = g.CurrentCluster = start;
      g.FileSize = 4096;
      g.Params = mode;
      EXPECT_EQ(FatBlockRead(v, g, b.data(), b.size()), 0) << start << " " << mode;
      // Seeking works on the position and still succeeds without a usable cluster; only reading
      // gives nothing.
      EXPECT_EQ(FatSeek(v, g, 2048, 0), 2048);
      EXPECT_EQ(FatBlockRead(v, g, b.data(), b.size()), 0) << start << " " << mode;
    }
  }
}

TEST_F(FatFilePosition, FreeOnlyModeReadsNothingButFreeClusters) {
  TFATfile g;
  g.StartCluster = g.CurrentCluster = uint64_t(entry.Cluster);
  // Far larger than the five clusters read, so the size cannot end the loop early.
  g.FileSize = 1 << 20;
  g.Params = TFatVolume::kFreeOnly;
  std::vector<uint8_t> b(512);
  const TFatTable& fat = v.Table();
  uint64_t expect = fat.NextFree(uint64_t(entry.Cluster));
  for (int i = 0; i < 5; ++i) {
    // Until the first read the current cluster is still the file's own, used one, and the read has
    // to skip to the next free cluster. After that it already names the cluster to be read next.
    uint64_t at = g.CurrentCluster == uint64_t(entry.Cluster) ? expect : g.CurrentCluster;
    ASSERT_TRUE(fat.IsFree(at));
    EXPECT_EQ(FatBlockRead(v, g, b.data(), b.size()), 512);
    EXPECT_TRUE(fat.IsFree(g.CurrentCluster));
  }
}

}  // namespace

namespace {

// Mounts what is there and reads all it lists, within bounds that a damaged volume cannot
// push out; the sanitizers judge the rest.
size_t Exercise(TFatSource& Source) {
  TFatVolume v;
  // Refusing the volume is a valid outcome and counts as 0 bytes.
  if (!v.Mount(&Source)) return 0;
  size_t bytes = 0;
  for (const TWalked& w : WalkVolume(v, 1000)) {
    if (w.Listed.Folder) continue;
    // The size in a damaged entry can be huge, so the amount read per file is capped.
    bytes += ReadFatFile(v, w.Entry, 16 * 1024).size();
    TFATfile f;
    f.StartCluster = f.CurrentCluster = uint64_t(w.Entry.Cluster);
    f.FileSize = w.Entry.FileSize;
    FatSeek(v, f, -1, 2);
    // One whole cluster, since a smaller buffer would read nothing.
    std::vector<uint8_t> b(v.ClusterSize());
    FatBlockRead(v, f, b.data(), b.size());
  }
  // The step of 997 spreads the 64 queries up to sector 62811, which may lie past the end of a
  // small or damaged volume.
  for (int64_t s = 0; s < 64; ++s) v.SectorStatus(s * 997);
  return bytes;
}

TEST(FatFuzz, CraftedBootRecordsNeverCrash) {
  ASSERT_FALSE(FixtureDir().empty());
  const std::vector<uint8_t> original = ReadWholeFile(FixtureDir() + "/fat12_512.img");
  TFatMemorySource src(original);
  std::mt19937 rng(4114);
  const uint32_t interesting16[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x200, 0x1000, 0x7FFF, 0x8000, 0xFFFF};
  const uint32_t interesting32[] = {0, 1, 0xFFFF, 0x10000, 0x0FFFFFF7, 0x0FFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  // Offsets and widths in bytes of the boot record's geometry fields.
  struct Field {
    size_t off, width;
  } fields[] = {{11, 2}, {13, 1}, {14, 2}, {16, 1}, {17, 2}, {19, 2}, {22, 2}, {32, 4}, {36, 4}, {44, 4}};
  for (int i = 0; i < 800; ++i) {
    std::vector<uint8_t>& b = src.Bytes();
    // Only the first 512 bytes are ever changed, so restoring them is enough and saves copying the
    // image 800 times.
    std::copy(original.begin(), original.begin() + 512, b.begin());
    int changes = 1 + int(rng() % 4);
    for (int c = 0; c < changes; ++c) {
      const Field& f = fields[rng() % std::size(fields)];
      uint32_t v = rng() % 3 == 0 ? uint32_t(rng())
                   : f.width == 4 ? interesting32[rng() % std::size(interesting32)]
                                  : interesting16[rng() % std::size(interesting16)];
      // Little-endian; a one-byte field keeps only the low byte, so 0x1000 becomes 0 there.
      for (size_t k = 0; k < f.width; ++k) b[f.off + k] = uint8_t(v >> (8 * k));
    }
    if (rng() % 4 == 0) std::memcpy(&b[82], "FAT32   ", 8);
    Exercise(src);
  }
}

TEST(FatFuzz, SeededByteFlipSweepStaysClean) {
  ASSERT_FALSE(FixtureDir().empty());
  for (const char* name : {"fat12_512", "fat16_512", "fat32_512", "fat12_4096"}) {
    const std::vector<uint8_t> original = ReadWholeFile(FixtureDir() + "/" + name + ".img");
    TFatMemorySource src(original);
    // Mounted before any damage, to take the limits of the sweep from intact geometry.
    TFatVolume clean;
    ASSERT_TRUE(clean.Mount(&src));
    // The boot record, the FATs, the root and the first folders and files.
    uint64_t span = std::min<uint64_t>(original.size(),
                                       (clean.Geometry().FirstDataSector + 64 * clean.Geometry().SecPerClus) *
                                           clean.BytesPerSector());
    size_t total = 0;
    std::mt19937 rng(20261221);
    for (int i = 0; i < 300; ++i) {
      std::vector<std::pair<size_t, uint8_t>> flips;
      int n = 1 + int(rng() % 16);
      for (int k = 0; k < n; ++k) {
        size_t at = rng() % span;
        // Records the byte as it is just before this flip, which may already be the result of an
        // earlier one.
        flips.emplace_back(at, src.Bytes()[at]);
        src.Bytes()[at] ^= uint8_t(1u << (rng() % 8));
      }
      total += Exercise(src);
      // Undone last to first because an offset can be hit twice: 0x10 flipped to 0x11 and then to
      // 0x13 leaves the records 0x10 and 0x11, and only the reverse order ends at 0x10.
      for (auto it = flips.rbegin(); it != flips.rend(); ++it) src.Bytes()[it->first] = it->second;
    }
    // Shows that the sweep did read file data and did not merely have every mount refused.
    EXPECT_GT(total, 0u) << name;
    EXPECT_EQ(src.Bytes(), original);
  }
}

// The same through the reader: its tree, its handles and the storage's bounded reads.
size_t ExerciseReader(const std::vector<uint8_t>& Image) {
  TFatImageStorage storage(Image);
  TFAT_Unerase r(&storage);
  // The result is ignored on purpose: a reader without a usable volume has to answer the calls
  // below as well.
  r.InitVolume();
  r.SetVolumeParams(0, nullptr);
  r.EnableUnerase();
  size_t entries = 0, bytes = 0;
  std::vector<TNTFS_FIND_DATA> folders = {r.Root_Inode};
  // The block size is 0 when nothing was mounted; the minimum keeps the buffer from being empty.
  std::vector<uint8_t> buf(std::max(r.GetBlockSize(), 512) * 4);
  while (!folders.empty() && entries < 1000) {
    TNTFS_FIND_DATA folder = folders.back(), fd;
    folders.pop_back();
    THandle h = r.FindFirstEx(folder, fd, nullptr);
    while (!IsNoHandle(h) && entries < 1000 && r.FindNext(h, fd)) {
      ++entries;
      // Damage can turn an ordinary name into a dot name, so both the entry and its name are
      // tested. They still count towards the limit of 1000.
      if (IsDotEntry(fd) || IsDotName(FindDataName(fd))) continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        folders.push_back(fd);
        continue;
      }
      // This may give no handle at all; Eof then answers true, the read loop is skipped, and Seek
      // and CloseFile are tried on it too.
      THandle f = r.ResetFileEx(fd, (fd.dwFileAttributes & faDeleted) ? -5 : -1);
      for (int k = 0; k < 4 && !r.Eof(f); ++k) {
        int64_t n = r.BlockRead(f, buf.data(), uint32_t(buf.size()));
        if (n <= 0) break;
        bytes += size_t(n);
      }
      r.Seek(f, -1, kSeekFromEnd);
      r.CloseFile(f);
    }
    r.FindClose(h);
  }
  return bytes;
}

TEST(FatFuzz, ByteFlipSweepThroughTheReader) {
  ASSERT_FALSE(FixtureDir().empty());
  const std::vector<uint8_t> original = ReadWholeFile(FixtureDir() + "/fat12_512.img");
  std::mt19937 rng(4101);
  size_t total = 0;
  for (int i = 0; i < 150; ++i) {
    int n = 1 + int(rng() % 16);
    std::vector<uint8_t> flipped = original;
    // Each round flips bits in a new copy, so nothing has to be undone. The offsets stay within
    // the first 64 KB, which the image must be large enough to hold.
    for (int k = 0; k < n; ++k) flipped[rng() % (64 * 1024)] ^= uint8_t(1u << (rng() % 8));
    total += ExerciseReader(flipped);
  }
  EXPECT_GT(total, 0u);
}

}  // namespace
