// The whole-disc reader over multi-session and mixed-mode discs through the emulated drive, and
// the merge rule of its tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/base/lng.h"
#include "core/fs/cdfs/cdfs.h"
#include "core/fs/cdfs/iso9660.h"
#include "core/platform/codepage.h"
#include "core/platform/last_error.h"
#include "tests/core/fs/cdfs/cd_test_util.h"
#include "tests/core/fs/cdfs/iso_oracles.h"
#include "tests/support/iso_fixtures.h"

namespace {

// Fixture for tests that mount an image in the emulated drive. The reader is built on the disc's
// drive, so disc is declared before reader: members are destroyed in reverse order, and the reader
// goes first. The walked list is a snapshot taken once after mounting; Named and Deleted work on
// it, not on the live tree.
class WholeDisc : public ::testing::Test {
 protected:
  void SetUp() override {
    FillMessageTable();
    dir = IsoFixtures();
    ASSERT_FALSE(dir.empty()) << "the ISO fixtures could not be made";
  }
  // Attaches the reader as the device manager does: all tracks, then the merged tree.
  void Attach(const std::string& Image) {
    disc = std::make_unique<TEmulatedDisc>(dir + "/" + Image);
    ASSERT_NE(disc->Drive(), nullptr);
    // Track -1 asks for the whole disc with its merged tree; a track number, as in the
    // chosen-track test, lists that track alone.
    reader = std::make_unique<Tcdfs>(disc->Drive(), -1, true);
    ASSERT_TRUE(reader->InitVolume());
    // Keeps each percentage the reader reports; the grown-disc test checks that the last one is
    // -1.
    reader->SetVolumeParams(0, [this](int32_t Percent, const char16_t*) {
      progress.push_back(Percent);
      return true;
    });
    reader->EnableUnerase();
    ASSERT_NE(reader->Tree(), nullptr);
    walked = WalkReader(*reader, reader->Root_Inode);
  }
  // Returns every entry with exactly this path, case included. There can be two, since a live file
  // and the deleted copy from an earlier session share one path. The pointers lead into walked and
  // last until it is filled again.
  std::vector<const TWalkedEntry*> Named(std::u16string_view Path) const {
    std::vector<const TWalkedEntry*> out;
    for (const TWalkedEntry& e : walked)
      if (e.Path == Path) out.push_back(&e);
    return out;
  }
  // Takes a pointer so that it can go straight to count_if over the result of Named.
  static bool Deleted(const TWalkedEntry* E) { return (E->Data.dwFileAttributes & faDeleted) != 0; }

  std::string dir;
  std::unique_ptr<TEmulatedDisc> disc;
  std::unique_ptr<Tcdfs> reader;
  std::vector<TWalkedEntry> walked;
  std::vector<int32_t> progress;
};

// The grown disc covers each outcome of a merge: a file dropped, a file rewritten, a folder in
// both sessions, a file carried over unchanged and a file added later. isoinfo's listings of the
// two sessions serve as the independent answer.
TEST_F(WholeDisc, GrownSessionsShowTheRemovedFileAsDeletedAndReadItBack) {
  Attach("grow.cue");
  const auto first = ParseIsoinfo(dir + "/grow.isoinfo1");
  const auto second = ParseIsoinfo(dir + "/grow.isoinfo2");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // The merged listing is the union of both sessions' paths.
  std::set<std::u16string> want, got;
  for (const auto& [path, e] : first) want.insert(path);
  for (const auto& [path, e] : second) want.insert(path);
  for (const TWalkedEntry& e : walked) got.insert(e.Path);
  // Sets hide duplicates, so a path listed twice passes here; the node counts below catch that.
  EXPECT_EQ(got, want);

  struct TCase {
    const char16_t* Path;
    size_t Nodes;
    size_t DeletedNodes;
  };
  const std::vector<TCase> cases = {
      {u"\\removed.vcf", 1, 1},       // dropped by the second session
      {u"\\changed.txt", 2, 1},       // rewritten: the first session's copy is deleted
      {u"\\BOOKS", 1, 0},             // in both: one live folder
      {u"\\BOOKS\\kept.vcf", 1, 0},   // the same extent in both: listed once, live
      {u"\\BOOKS\\second.vcf", 1, 0}, // the second session's only
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.Path));
    const auto nodes = Named(c.Path);
    EXPECT_EQ(nodes.size(), c.Nodes);
    EXPECT_EQ(size_t(std::count_if(nodes.begin(), nodes.end(), Deleted)), c.DeletedNodes);
  }
  // The two are removed.vcf and the first session's changed.txt. Counting over the whole walk
  // shows that no path outside the table is deleted either.
  EXPECT_EQ(size_t(std::count_if(walked.begin(), walked.end(), [](const TWalkedEntry& e) { return Deleted(&e); })), 2u);

  // Every file reads back byte-exact: the deleted ones as the first session wrote them.
  for (const TWalkedEntry& e : walked) {
    if (e.Folder()) continue;
    SCOPED_TRACE(WideToUtf8(e.Path));
    std::string host = WideToUtf8(e.Path);
    std::replace(host.begin(), host.end(), '\\', '/');
    // changed.txt exists in both source folders with different content, so a deleted entry must be
    // compared with the first session's copy even though grow.s2 has that name. A live file
    // missing from grow.s2 was carried over and is compared with grow.s1.
    const bool inSecond = !Deleted(&e) && std::ifstream(dir + "/grow.s2" + host).good();
    EXPECT_EQ(ReadThrough(*reader, e.Data), ReadHostFile(dir + (inSecond ? "/grow.s2" : "/grow.s1") + host));
    // A listed book is not carved again: its first sector is its extent.
    const auto& oracle = Deleted(&e) ? first : second;
    EXPECT_EQ(reader->GetFirstFileSector(e.Data), oracle.at(e.Path).Extent);
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), -1);
}

TEST_F(WholeDisc, ThreeSessionsGrownInPlaceByXorriso) {
  // xorriso grows the disc image itself; each session is a track where xorriso reports it.
  const std::string image = XorrisoSessionsImage();
  ASSERT_FALSE(image.empty());
  disc = std::make_unique<TEmulatedDisc>(image);
  ASSERT_NE(disc->Drive(), nullptr);
  reader = std::make_unique<Tcdfs>(disc->Drive(), -1, true);
  ASSERT_TRUE(reader->InitVolume());
  reader->EnableUnerase();
  // Track 3 decides what is live: noise.bin is missing from it and so comes out deleted, while
  // one.vcf and two.vcf are still listed there.
  EXPECT_EQ(reader->Tree()->LastFileSystemTrack(), 3);
  walked = WalkReader(*reader, reader->Root_Inode);
  struct TCase {
    const char16_t* Path;
    bool Deleted;
  };
  for (const TCase& c : {TCase{u"\\noise.bin", true}, TCase{u"\\BOOKS", false}, TCase{u"\\BOOKS\\one.vcf", false},
                         TCase{u"\\BOOKS\\two.vcf", false}}) {
    SCOPED_TRACE(WideToUtf8(c.Path));
    const auto nodes = Named(c.Path);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(Deleted(nodes[0]), c.Deleted);
  }
  // Together with the four cases above, each matching one node, this leaves no room for an
  // unexpected entry.
  EXPECT_EQ(walked.size(), 4u);
}

TEST_F(WholeDisc, SessionsThatKeepEveryFileListEachOnceAndLive) {
  Attach("merge.cue");
  const auto second = ParseIsoinfo(dir + "/merge.isoinfo2");
  ASSERT_FALSE(second.empty());
  ASSERT_EQ(walked.size(), second.size());
  for (const TWalkedEntry& e : walked) {
    SCOPED_TRACE(WideToUtf8(e.Path));
    EXPECT_FALSE(Deleted(&e));
    ASSERT_EQ(second.count(e.Path), 1u);
    // Folder sizes are not compared, only those of files.
    if (!e.Folder()) {
      EXPECT_EQ(e.Data.FileSize, second.at(e.Path).Size);
    }
  }
  const auto one = Named(u"\\BOOKS\\one.vcf");
  ASSERT_EQ(one.size(), 1u);
  // Live in the merged listing, yet the bytes are those of the first session's source.
  EXPECT_EQ(ReadThrough(*reader, one[0]->Data), ReadHostFile(dir + "/merge.s1/BOOKS/one.vcf"));
}

TEST_F(WholeDisc, MixedModeDiscHasNothingDeleted) {
  Attach("mixed.cue");
  // The drive's table of contents is the one cd-info reads from the cue sheet.
  const TTOC& toc = disc->Drive()->TOC();
  ASSERT_EQ(toc.LastTrack, 2);
  const std::vector<uint32_t> tracks = ParseCdInfoTracks(dir + "/mixed.cdinfo");
  // An empty list means there is no cd-info to compare with; the checks after this one still run.
  if (!tracks.empty()) {
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(toc.Tracks[0].AbsAddress, tracks[0]);
    EXPECT_EQ(toc.Tracks[1].AbsAddress, tracks[1]);
  }
  // Bit 0x04 of the control field marks a data track, so it must be clear for audio.
  EXPECT_EQ(toc.Tracks[1].ADR & 0x04, 0) << "track 2 is audio";
  // The last track with a file system is 1, although the disc's last track is 2. If the audio
  // track counted, everything on track 1 would look dropped by a later session and be marked
  // deleted.
  EXPECT_EQ(reader->Tree()->LastFileSystemTrack(), 1);
  EXPECT_EQ(reader->TrackId2Fs(2, 0), nullptr);
  ASSERT_EQ(walked.size(), 2u);
  for (const TWalkedEntry& e : walked) EXPECT_FALSE(Deleted(&e)) << WideToUtf8(e.Path);
  const auto book = Named(u"\\BOOKS\\mixed.vcf");
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(ReadThrough(*reader, book[0]->Data), ReadHostFile(dir + "/mixed.src/BOOKS/mixed.vcf"));
}

TEST_F(WholeDisc, GrownCueTracksAreWhereCdInfoPutsThem) {
  Attach("grow.cue");
  const std::vector<uint32_t> tracks = ParseCdInfoTracks(dir + "/grow.cdinfo");
  if (tracks.empty()) GTEST_SKIP() << "cd-info is not installed";
  const TTOC& toc = disc->Drive()->TOC();
  // Track numbers start at 1, so the last number equals the count, while the Tracks array is
  // indexed from 0.
  ASSERT_EQ(uint32_t(toc.LastTrack), tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(toc.Tracks[i].AbsAddress, tracks[i]);
}

TEST_F(WholeDisc, SingleSessionNothingDeletedAndPathsResolve) {
  Attach("joliet.iso");
  ASSERT_FALSE(walked.empty());
  for (const TWalkedEntry& e : walked) EXPECT_FALSE(Deleted(&e)) << WideToUtf8(e.Path);
  TCDFileTree& tree = *reader->Tree();
  struct TCase {
    const char16_t* Path;
    bool Found;
  };
  // A path needs its leading backslash: \BOOKS is found, BOOKS is not. Letter case does not matter
  // in a lookup, ".." steps back to the parent, and a trailing backslash is accepted.
  for (const TCase& c : {TCase{u"\\", true}, TCase{u"\\books\\ADA.VCF", true}, TCase{u"\\BOOKS\\..\\MANY", true},
                         TCase{u"\\Deep\\Er\\", true}, TCase{u"Unknown files", false}, TCase{u"BOOKS", false},
                         TCase{u"\\BOOKS\\none.vcf", false}}) {
    SCOPED_TRACE(WideToUtf8(c.Path));
    EXPECT_EQ(tree.FileNameToNode(c.Path) >= 0, c.Found);
    TNTFS_FIND_DATA fd;
    // The reader's own search must agree with the tree's lookup for the same path, and the handle
    // must name this reader as its owner.
    const THandle h = reader->FindFirst(c.Path, fd);
    EXPECT_EQ(!IsNoHandle(h), c.Found);
    if (!IsNoHandle(h)) {
      EXPECT_EQ(FindHandleOwner(h), reader.get());
    }
    reader->FindClose(h);
  }
  // Cleared first, so that the code read below can only come from this failed lookup.
  SetLastError(0);
  EXPECT_EQ(tree.FileNameToNode(u"\\BOOKS\\none.vcf"), -1);
  EXPECT_EQ(GetLastError(), 28u);
}

TEST_F(WholeDisc, OneChosenTrackIsListedThroughItsOwnReader) {
  disc = std::make_unique<TEmulatedDisc>(dir + "/grow.cue");
  ASSERT_NE(disc->Drive(), nullptr);
  Tcdfs r(disc->Drive(), 2, true);
  ASSERT_TRUE(r.InitVolume());
  r.EnableUnerase();
  ASSERT_NE(r.TrackId2Fs(2, -1), nullptr);
  EXPECT_EQ(r.Current_fs, Tcdfs::kIsoFs);  // no UDF reader on the track: ISO 9660
  // Track 1 holds a file system as well, but only the chosen track has a reader until SetNewTrack
  // moves to it. Track numbers 0 and 100 give null rather than an error.
  EXPECT_EQ(r.TrackId2Fs(1, Tcdfs::kIsoFs), nullptr);
  EXPECT_EQ(r.TrackId2Fs(0, -1), nullptr);
  EXPECT_EQ(r.TrackId2Fs(100, -1), nullptr);
  // Lists the root of the current track. The entry that FindFirst itself returns is not collected;
  // the names come from FindNext. The owner is looked up anew for each entry, so the same lambda
  // serves after a change of track.
  auto names = [&r]() {
    std::set<std::u16string> out;
    TNTFS_FIND_DATA fd;
    const THandle h = r.FindFirst(u"\\", fd);
    EXPECT_FALSE(IsNoHandle(h));
    while (r.FindNext(h, fd)) {
      out.insert(FindDataName(fd));
      EXPECT_EQ(fd.Pointer_to_Node_Owner, r.TrackId2Fs(r.TrackId, r.Current_fs));
    }
    EXPECT_EQ(r.FindClose(h), 0);
    return out;
  };
  // No merge takes place for a chosen track: track 2 does not show removed.vcf at all, not even as
  // deleted, and track 1 lists it as an ordinary name.
  EXPECT_EQ(names(), (std::set<std::u16string>{u"BOOKS", u"changed.txt"}));
  r.SetNewTrack(1, true, -1);
  EXPECT_EQ(names(), (std::set<std::u16string>{u"BOOKS", u"changed.txt", u"removed.vcf"}));
  TNTFS_FIND_DATA removed;
  ASSERT_TRUE(r.FileNameToInode(u"\\removed.vcf", removed, nullptr, true));
  EXPECT_EQ(ReadThrough(r, removed), ReadHostFile(dir + "/grow.s1/removed.vcf"));
  EXPECT_EQ(r.GetFoldersCount(), 2);
  // A track not on the disc changes only the track number.
  r.SetNewTrack(7, true, -1);
  EXPECT_EQ(r.TrackId, 7);
  // The count of 2 from track 1 must not linger once the track number points nowhere.
  EXPECT_EQ(r.GetFoldersCount(), -1);
}

// An entry handed back to the reader carries a node number and pointers that a caller could have
// altered. Each case spoils one part of a genuine entry and expects the reader to refuse it before
// using it, or to open it only through a real track reader.
TEST_F(WholeDisc, ForgedReferencesAreRefused) {
  Attach("joliet.iso");
  TNTFS_FIND_DATA fd, forged;
  ASSERT_TRUE(reader->FileNameToInode(u"\\BOOKS\\contacts.wab", fd, nullptr, true));
  struct TCase {
    const char* What;
    std::function<void(TNTFS_FIND_DATA&)> Forge;
    bool OpenRefused = true;
  };
  // Static, so the lambda below can use its address without a capture. It is a valid address of
  // something that is not a reader.
  static int notAReader = 0;
  const std::vector<TCase> cases = {
      {"node beyond the table", [](TNTFS_FIND_DATA& F) { F.MFT_Reference = 1 << 30; }},
      {"negative node", [](TNTFS_FIND_DATA& F) { F.MFT_Reference = -7; }},
      // Not the tree's entry: not listed as one; a track reader's own entry still opens.
      {"another reader's entry", [](TNTFS_FIND_DATA& F) { F.FileSystem = nullptr; }, false},
      {"owner that is no track reader", [](TNTFS_FIND_DATA& F) {
         F.FileSystem = nullptr;
         F.Pointer_to_Node_Owner = &notAReader;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Starts again from the genuine entry, so that the changes of one case do not carry into the
    // next.
    forged = fd;
    c.Forge(forged);
    TNTFS_FIND_DATA out;
    EXPECT_TRUE(IsNoHandle(reader->FindFirstEx(forged, out, nullptr)));
    const THandle h = reader->ResetFileEx(forged, 0);
    // A refused open gives handle 0, which is then passed to CloseFile as well.
    EXPECT_EQ(h == 0, c.OpenRefused);
    THandle copy = h;
    reader->CloseFile(copy);
  }
  // The real entry still opens.
  EXPECT_EQ(ReadThrough(*reader, fd), ReadHostFile(dir + "/src/BOOKS/contacts.wab"));
}

// ---- The merge rule on listings made by hand: track 2 is the last one with a file system.

TNTFS_FIND_DATA Listed(std::u16string_view Name, bool Folder, uint32_t Extent, int64_t Size, int64_t Seconds) {
  TNTFS_FIND_DATA fd;
  SetFindDataName(fd, Name);
  fd.dwFileAttributes = Folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_READONLY;
  fd.Node_Index = Extent;
  fd.MFT_Reference = Extent;
  fd.FileSize = Size;
  const uint64_t t = uint64_t(Seconds) * 10000000ull + 130000000000000000ull;
  fd.ftCreationTime = fd.ftLastWriteTime = FILETIME{uint32_t(t), uint32_t(t >> 32)};
  return fd;
}

// Fixture with a tree that holds just a root, added with no parent and no track (-1 for both). The
// last file system track is set before any other entry is added, because whether an entry counts
// as live depends on it.
class MergeRule : public ::testing::Test {
 protected:
  void SetUp() override {
    TNTFS_FIND_DATA root;
    SetFindDataName(root, u"\\");
    root.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    tree.fRoot = tree.AddFileToTree(-1, root, -1);
    tree.SetLastFileSystemTrack(2);
  }
  // Follows the child link to the first entry and then the next links, until a negative index ends
  // the chain.
  std::vector<const TCDTree*> Children(int32_t Folder) {
    std::vector<const TCDTree*> out;
    for (int32_t c = tree.Node(Folder)->child; c >= 0; c = tree.Node(c)->next) out.push_back(tree.Node(c));
    return out;
  }
  TCDFileTree tree;
};

TEST_F(MergeRule, EdgeCases) {
  struct TAdd {
    int32_t Track;
    TNTFS_FIND_DATA Fd;
  };
  struct TCase {
    const char* What;
    std::vector<TAdd> Adds;
    size_t Nodes;
    size_t DeletedNodes;
  };
  // Across tracks a file matches when name, extent and size are equal, whatever its time: 5
  // against 9 is still one node. A folder matches by name although its extent moves from 40 to 90.
  // Within one track, time and size decide and the extent does not: 30 and 31 merge, but times 5
  // and 6 give two live nodes. A file and a folder never match, even with equal numbers.
  const std::vector<TCase> cases = {
      {"one track only, the last", {{2, Listed(u"a", false, 30, 100, 5)}}, 1, 0},
      {"same place and size in both tracks", {{1, Listed(u"a", false, 30, 100, 5)}, {2, Listed(u"a", false, 30, 100, 9)}}, 1, 0},
      {"only in the earlier track", {{1, Listed(u"a", false, 30, 100, 5)}}, 1, 1},
      {"moved in the later track", {{1, Listed(u"a", false, 30, 100, 5)}, {2, Listed(u"a", false, 80, 100, 5)}}, 2, 1},
      {"resized in the later track", {{1, Listed(u"a", false, 30, 100, 5)}, {2, Listed(u"a", false, 30, 120, 5)}}, 2, 1},
      {"name differs in case", {{1, Listed(u"a", false, 30, 100, 5)}, {2, Listed(u"A", false, 30, 100, 5)}}, 2, 1},
      {"folder in both", {{1, Listed(u"d", true, 40, 2048, 5)}, {2, Listed(u"d", true, 90, 2048, 7)}}, 1, 0},
      {"same track, equal times and sizes", {{2, Listed(u"a", false, 30, 100, 5)}, {2, Listed(u"a", false, 31, 100, 5)}}, 1, 0},
      {"same track, another time", {{2, Listed(u"a", false, 30, 100, 5)}, {2, Listed(u"a", false, 30, 100, 6)}}, 2, 0},
      {"a file that took a folder's name", {{1, Listed(u"x", true, 40, 2048, 5)}, {2, Listed(u"x", false, 40, 2048, 5)}}, 2, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A tree of its own for each case, so that nodes left by one cannot match the entries of
    // another.
    TCDFileTree t;
    TNTFS_FIND_DATA root;
    root.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    t.fRoot = t.AddFileToTree(-1, root, -1);
    t.SetLastFileSystemTrack(2);
    // An entry from track 1 is marked deleted as soon as it is added; a match from track 2 clears
    // the mark, so no closing step is needed before counting.
    for (const TAdd& a : c.Adds) t.AddFileToTree(t.fRoot, a.Fd, a.Track);
    size_t nodes = 0, deleted = 0;
    for (int32_t n = t.Node(t.fRoot)->child; n >= 0; n = t.Node(n)->next, ++nodes)
      deleted += (t.Node(n)->dwFileAttributes & faDeleted) != 0;
    EXPECT_EQ(nodes, c.Nodes);
    EXPECT_EQ(deleted, c.DeletedNodes);
  }
}

TEST_F(MergeRule, SameTrackListingsCompareWholeSeconds) {
  // ISO 9660 keeps seconds, UDF hundreds of nanoseconds: the same file of one track is one node.
  TNTFS_FIND_DATA iso = Listed(u"book.vcf", false, 30, 100, 5), udf = iso;
  // At 5 seconds the low half is 2949116032, so adding 1234567 stays below 2^32 and needs no carry
  // into the high half.
  udf.ftLastWriteTime.dwLowDateTime += 1234567;  // 0.12 s later
  udf.Node_Index = 500;                          // UDF gives no ISO extent
  tree.AddFileToTree(tree.fRoot, iso, 2);
  tree.AddFileToTree(tree.fRoot, udf, 2);
  EXPECT_EQ(Children(tree.fRoot).size(), 1u);
}

TEST_F(MergeRule, ChildrenAreNewestFirstAndFolderChildrenMerge) {
  const int32_t d1 = tree.AddFileToTree(tree.fRoot, Listed(u"d", true, 40, 2048, 5), 1);
  tree.AddFileToTree(d1, Listed(u"old.txt", false, 41, 10, 5), 1);
  const int32_t d2 = tree.AddFileToTree(tree.fRoot, Listed(u"d", true, 90, 2048, 5), 2);
  // Adding a known folder returns the node it already has, so what track 2 puts in the folder
  // lands beside the children from track 1.
  ASSERT_EQ(d1, d2);
  tree.AddFileToTree(d2, Listed(u"new.txt", false, 91, 10, 5), 2);
  const auto kids = Children(d1);
  ASSERT_EQ(kids.size(), 2u);
  // Both files have time 5, so this order comes from the adding: the entry added last heads the
  // list.
  EXPECT_EQ(kids[0]->FileName, u"new.txt");
  EXPECT_EQ(kids[1]->FileName, u"old.txt");
  // old.txt was never seen on track 2 and stays deleted, while the folder around it is live.
  EXPECT_NE(kids[1]->dwFileAttributes & faDeleted, 0u);
  EXPECT_EQ(tree.Node(d1)->dwFileAttributes & faDeleted, 0u);
}

TEST_F(MergeRule, FiftyThousandEntryFolderMerges) {
  // Each entry finds its match by name, not by a walk of the whole folder.
  constexpr int kEntries = 50000;
  // Comparing each new entry with all those before it would take about 1.25 billion comparisons
  // for the first track alone (50000 * 49999 / 2).
  const int32_t folder = tree.AddFileToTree(tree.fRoot, Listed(u"big", true, 40, 2048, 5), 1);
  for (int track = 1; track <= 2; ++track)
    for (int i = 0; i < kEntries; ++i)
      tree.AddFileToTree(folder, Listed(u"entry" + Utf8ToWide(std::to_string(i)), false, uint32_t(100 + i), i, 5), track);
  // The root, the folder and one node per name: the second pass finds a match each time and adds
  // nothing. Extent and size depend on i alone, so they agree between the tracks, also for entry0
  // with its size of 0.
  EXPECT_EQ(tree.NodeCount(), 2 + kEntries);
  size_t deleted = 0;
  for (int32_t n = tree.Node(folder)->child; n >= 0; n = tree.Node(n)->next)
    deleted += (tree.Node(n)->dwFileAttributes & faDeleted) != 0;
  EXPECT_EQ(deleted, 0u);
}

// A listing starts with "..", even in the root, and goes on with the children. Reaching the end
// does not close the handle: the first close still returns 0, and after that the handle is refused
// like one that was never given out.
TEST_F(MergeRule, TreeListingsRefuseForeignHandles) {
  tree.AddFileToTree(tree.fRoot, Listed(u"a", false, 30, 100, 5), 2);
  TNTFS_FIND_DATA fd;
  const THandle h = tree.TreeFindFirst(tree.fRoot, fd);
  ASSERT_FALSE(IsNoHandle(h));
  EXPECT_EQ(FindDataName(fd), u"..");
  EXPECT_TRUE(tree.TreeFindNext(h, fd));
  EXPECT_EQ(FindDataName(fd), u"a");
  EXPECT_FALSE(tree.TreeFindNext(h, fd));
  EXPECT_EQ(tree.TreeFindClose(h), 0);
  EXPECT_EQ(tree.TreeFindClose(h), -1);
  EXPECT_FALSE(tree.TreeFindNext(h, fd));
  for (THandle none : {THandle{0}, THandle{-1}, THandle{18}}) {
    EXPECT_FALSE(tree.TreeFindNext(none, fd));
    EXPECT_EQ(tree.TreeFindClose(none), -1);
  }
  // The tree has two nodes, the root and "a", so index 99 is beyond the table and yields no
  // handle.
  EXPECT_TRUE(IsNoHandle(tree.TreeFindFirst(99, fd)));
}

}  // namespace
