// The NTFS tree against The Sleuth Kit on a volume changed through libntfs-3g: live and deleted
// files, hard links with names in extension records, a junction, lost files and parent loops;
// the on-demand reader's index listings; streams, free clusters and the raw encrypted stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "core/base/bytes.h"
#include "core/base/lng.h"
#include "core/base/log.h"
#include "core/base/stream.h"
#include "core/fs/dir_list.h"
#include "core/fs/ntfs/ntfs_efs.h"
#include "core/fs/ntfs/ntfs_folder.h"
#include "core/fs/ntfs/ntfs_reader.h"
#include "core/platform/codepage.h"
#include "core/platform/tick_count.h"
#include "fuzz/support/ntfs_input.h"
#include "tests/core/fs/ntfs/ntfs_test_util.h"
#include "tests/support/fixture_once.h"

namespace {

using ntfs_test::TNtfsImageStorage;

// These helpers write byte by byte, lowest byte first, so the built records come out the same on
// any host and need no aligned target.
void StoreU16LE(uint8_t* P, uint16_t V) { P[0] = uint8_t(V); P[1] = uint8_t(V >> 8); }
void StoreU32LE(uint8_t* P, uint32_t V) { for (int i = 0; i < 4; ++i) P[i] = uint8_t(V >> (8 * i)); }
void StoreU64LE(uint8_t* P, uint64_t V) { for (int i = 0; i < 8; ++i) P[i] = uint8_t(V >> (8 * i)); }

// The function's static runs the script on the first call only; later calls return the same
// folder. It is empty when the volume could not be made, which SetUp of the fixture class checks.
const std::string& TreeDir() {
  static const std::string dir = MakeFixtureOnce("ntfs_tree", std::string(RL_FIXTURE_DIR) + "/ntfs/make_ntfs_tree.sh");
  return dir;
}

// Empty lines are dropped, so an index into the result counts filled lines only. A file that does
// not open gives an empty list, and callers that use at() then fail with an exception.
std::vector<std::string> Lines(const std::string& Name) {
  std::ifstream f(TreeDir() + "/" + Name);
  std::vector<std::string> out;
  std::string l;
  while (std::getline(f, l))
    if (!l.empty()) out.push_back(l);
  return out;
}

// Turns the oracle's relative path into the reader's form: "Docs/old.wab" becomes "\Docs\old.wab".
std::u16string VolumePath(const std::string& P) {
  std::string s = "\\" + P;
  std::replace(s.begin(), s.end(), '/', '\\');
  return Utf8ToWide(s);
}

// The records the fixture script patched: orphan, misplaced, CycA, CycB, SelfLoop, then the
// live contacts file, the deleted .wab and the encrypted file.
struct TCases {
  int64_t Orphan, Misplaced, CycA, CycB, Self, Contacts, Old, Secret;
};
TCases Cases() {
  std::istringstream s(Lines("tree.cases").at(0));
  TCases c{};
  // The order of reading must match the order in which the script writes the numbers. A short line
  // leaves the later fields at 0.
  s >> c.Orphan >> c.Misplaced >> c.CycA >> c.CycB >> c.Self >> c.Contacts >> c.Old >> c.Secret;
  return c;
}

// Runs the same setup for the scanning reader and the on-demand one: mount, set the parameters and
// the progress callback, then enable deleted entries. The callback has to be in place before
// EnableUnerase, as the aborted scan test relies on being asked during that setup.
template <class TReader>
struct TRig {
  // Declared before Reader so that it is destroyed after it; the reader keeps working on this
  // storage through a pointer.
  TNtfsImageStorage Storage{TreeDir() + "/tree.img"};
  std::unique_ptr<TReader> Reader;
  explicit TRig(TExternalProgress Progress = nullptr) {
    Reader = std::make_unique<TReader>(&Storage);
    EXPECT_TRUE(Reader->InitVolume());
    Reader->SetVolumeParams(0, Progress);
    Reader->EnableUnerase();
  }
};

// Every node of the tree below the root, with its full path.
std::vector<std::pair<std::u16string, TNTFS_FIND_DATA>> Dump(TNTFS& R) {
  std::vector<std::pair<std::u16string, TNTFS_FIND_DATA>> out;
  TNtfsFileTree* t = R.FilesTree();
  // An explicit stack replaces recursion, so deep trees cost no call depth. Each popped node has
  // its children walked along Next, and every child is both listed and pushed. The root is never a
  // child here, so it is not in the result. The walk ends only if the links form no loop.
  std::vector<PTreeNode> stack{t->Root()};
  while (!stack.empty()) {
    PTreeNode n = stack.back();
    stack.pop_back();
    for (PTreeNode c = n->Child; c != nullptr; c = c->Next) {
      TNTFS_FIND_DATA fd;
      t->NodeDataToFindData(c, fd);
      out.emplace_back(t->GetFullPath(c), fd);
      stack.push_back(c);
    }
  }
  return out;
}

// Cuts at the last backslash: "\Docs\old.wab" gives "\Docs", and "\a" gives an empty string, which
// stands for the root.
std::u16string ParentPath(const std::u16string& P) { return P.substr(0, P.rfind(u'\\')); }

// Hashes a file through its find data. When it does not open, the result is "" and Size keeps the
// caller's value, so callers set it to 0 first.
std::string ReadSha(TNTFS& R, const TNTFS_FIND_DATA& F, int64_t& Size) {
  THandle h = R.ResetFileEx(F, -1);
  if (IsNoHandle(h)) return "";
  const ntfs_test::TReadBack b = ntfs_test::ReadToEnd(R, h, 65536);
  R.CloseFile(h);
  Size = b.Size;
  return b.Sha256;
}

class NtfsTree : public ::testing::Test {
 protected:
  // The message table is filled before any reader is made, because the scan can log and the abort
  // test looks up a message by number.
  void SetUp() override {
    FillMessageTable();
    ASSERT_FALSE(TreeDir().empty()) << "the tree volume could not be made";
  }
};

TEST_F(NtfsTree, ScanTreeHoldsWhatTheOracleListsLiveAndDeleted) {
  TRig<TNTFS_Grivlet> rig;
  const auto dump = Dump(*rig.Reader);
  const TCases c = Cases();
  // These five records no longer sit where the listing says, so they are left out here; the test
  // of lost files and parent loops checks their places.
  const std::set<int64_t> patched = {c.Orphan, c.Misplaced, c.CycA, c.CycB, c.Self};
  for (const std::string& line : Lines("tree.fls")) {
    std::istringstream s(line);
    int64_t ino = 0;
    int deleted = 0;
    std::string path;
    s >> ino >> deleted;
    std::getline(s >> std::ws, path);
    if (patched.count(ino)) continue;
    SCOPED_TRACE(line);
    const std::u16string want = VolumePath(path);
    // A hard-linked file shows one chosen name under every parent.
    auto it = std::find_if(dump.begin(), dump.end(), [&](const auto& e) {
      // Only the record number and the parent are matched, not the name, because a node with
      // several parents may carry another of its names than the one on this line.
      return e.second.MFT_Reference == ino && ParentPath(e.first) == ParentPath(want);
    });
    ASSERT_NE(it, dump.end());
    EXPECT_EQ((it->second.dwFileAttributes & faDeleted) != 0, deleted == 1);
    // With a single parent there is no choice of name, so the whole path must agree.
    if (!(it->second.dwFileAttributes & faMultiParent)) {
      EXPECT_EQ(it->first, want);
    }
  }
  // The file with nine names (most in extension records) stands under all nine parents.
  const int64_t shared = std::stoll(Lines("tree.files").at(2));
  // The number is the first field of the third filled line of tree.files. The multi-parent flag
  // must be set on each of the nine nodes, so a node without it lowers the count and fails the
  // test.
  EXPECT_EQ(std::count_if(dump.begin(), dump.end(),
                          [&](const auto& e) {
                            return e.second.MFT_Reference == shared && (e.second.dwFileAttributes & faMultiParent);
                          }),
            9);
  // Its extension records, which hold most of those names, are no files of their own.
  for (int k = 1; k <= 8; ++k) {
    const std::u16string folder = u"\\L" + Utf8ToWide(std::to_string(k));
    // Each of the folders L1 to L8 may hold one child only. An extension record taken for a file
    // of its own would add a second.
    EXPECT_EQ(std::count_if(dump.begin(), dump.end(), [&](const auto& e) { return ParentPath(e.first) == folder; }), 1);
  }
  // The empty reserved records make no node, and nothing is listed twice under one path.
  std::set<std::u16string> paths;
  for (const auto& e : dump) {
    EXPECT_FALSE(e.second.MFT_Reference >= 16 && e.second.MFT_Reference <= 23) << WideToUtf8(e.first);
    // insert reports false when the path is already in the set, so this catches a node linked
    // twice as well as two entries with one name in a folder.
    EXPECT_TRUE(paths.insert(e.first).second) << WideToUtf8(e.first);
  }
}

TEST_F(NtfsTree, FilesLiveAndDeletedReadAsTheOracleReadsThem) {
  TRig<TNTFS_Grivlet> rig;
  const auto dump = Dump(*rig.Reader);
  for (const std::string& line : Lines("tree.files")) {
    SCOPED_TRACE(line);
    std::istringstream s(line);
    int64_t ino = 0, size = 0;
    std::string sha, path;
    s >> ino >> sha >> size >> path;
    // The first node with the record number will do: with hard links the others lead to the same
    // record and so to the same data.
    auto it = std::find_if(dump.begin(), dump.end(), [&](const auto& e) { return e.second.MFT_Reference == ino; });
    ASSERT_NE(it, dump.end());
    EXPECT_EQ(it->second.FileSize, size);
    int64_t got = 0;
    EXPECT_EQ(ReadSha(*rig.Reader, it->second, got), sha);
    // The size is checked twice, once as the tree states it and once as the count of bytes that
    // were read.
    EXPECT_EQ(got, size);
  }
  // The deleted address book stays in its live folder.
  TNTFS_FIND_DATA old;
  ASSERT_TRUE(rig.Reader->FileNameToFindData(u"\\Docs\\old.wab", old));
  EXPECT_NE(old.dwFileAttributes & faDeleted, 0u);
  EXPECT_EQ(old.MFT_Reference, Cases().Old);
}

TEST_F(NtfsTree, LostFilesAndParentLoopsEndInUnknownFiles) {
  TRig<TNTFS_Grivlet> rig;
  const TCases c = Cases();
  struct TRow {
    std::u16string Path;
    int64_t Ref;
  };
  const std::vector<TRow> rows = {
      {u"\\Unknown files\\Folder_5000\\orphan.txt", c.Orphan},  // a parent never seen
      {u"\\Unknown files\\misplaced.txt", c.Misplaced},         // a parent that is a file
      {u"\\Unknown files\\CycB\\CycA", c.CycA},                 // two folders naming each other
      {u"\\Unknown files\\CycB", c.CycB},
      {u"\\Unknown files\\SelfLoop", c.Self},                   // a folder naming itself
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(WideToUtf8(r.Path));
    TNTFS_FIND_DATA fd;
    ASSERT_TRUE(rig.Reader->FileNameToFindData(r.Path, fd));
    EXPECT_EQ(fd.MFT_Reference, r.Ref);
    // The way back is checked too: the find data got from a path must lead to that same path. For
    // the looped folders this also shows that the walk up through the parents ends.
    EXPECT_EQ(rig.Reader->GetFullPath(fd), r.Path);
  }
  TNTFS_FIND_DATA lost;
  ASSERT_TRUE(rig.Reader->FileNameToFindData(u"Unknown files", lost));
  // The attributes are compared whole, not bit by bit: the collecting folder has no record behind
  // it and carries exactly these two flags. The path is given here without its leading backslash,
  // which the lookup accepts.
  EXPECT_EQ(lost.dwFileAttributes, faDeleted | FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(NtfsTree, AbortedScanLeavesALinkedTreeAndSaysSo) {
  // The log callback captures nothing, so what it uses has to be static. The list is therefore
  // cleared at the start, in case the test runs again in the same process.
  static std::vector<std::u16string> lines;
  static std::mutex m;
  lines.clear();
  SetLogCallback([](const std::u16string& Line, TErrorType) {
    std::lock_guard<std::mutex> g(m);
    lines.push_back(Line);
  });
  // Every look at the clock is a second later, so progress is asked for after each record.
  std::atomic<uint64_t> now{0};
  // The source captures a local by reference, so it is taken out again below before that local
  // goes away.
  SetTickCountSource([&] { return now += 1000; });
  int calls = 0;
  // Calls with a negative percentage go on without being counted. Of the others, the first 39
  // return true and the 40th returns false, which stops the scan.
  TRig<TNTFS_Grivlet> rig([&](int32_t Percent, const char16_t*) { return Percent < 0 || ++calls < 40; });
  SetTickCountSource(nullptr);
  SetLogCallback(nullptr);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::u16string& l) { return l.find(GetLngString(92)) != std::u16string::npos; }));
  const auto dump = Dump(*rig.Reader);
  EXPECT_FALSE(dump.empty());
  // A node that the stop had left unlinked would show up as a path without the leading backslash.
  for (const auto& e : dump) EXPECT_EQ(e.first.front(), u'\\');
  // Records after the stop are not there.
  EXPECT_FALSE(std::any_of(dump.begin(), dump.end(), [](const auto& e) { return e.second.MFT_Reference > 60; }));
}

// The on-demand reader lists exactly the live names the oracle lists, deleted ones never.
TEST_F(NtfsTree, IndexListingsMatchTheOracle) {
  TRig<TNTFS_Reader> rig;
  std::set<std::u16string> got, want;
  // The walk starts from the root's find data with an empty path, so its entries get paths such as
  // "\Docs". Each folder found is put on the list with its own find data, and no path is looked up
  // by name.
  std::vector<std::pair<std::u16string, TNTFS_FIND_DATA>> todo = {{u"", rig.Reader->Root_Inode}};
  while (!todo.empty()) {
    auto [path, folder] = todo.back();
    todo.pop_back();
    TNTFS_FIND_DATA fd;
    THandle h = rig.Reader->FindFirstEx(folder, fd, nullptr);
    ASSERT_FALSE(IsNoHandle(h));
    // Entries are taken from FindNext alone, the first one included; what FindFirstEx leaves in fd
    // is not looked at.
    while (rig.Reader->FindNext(h, fd)) {
      const std::u16string name = FindDataName(fd);
      // Names starting with "$" are skipped in the root only, where the volume's own files stand.
      // In any other folder such a name counts as an ordinary file.
      if (IsDotEntry(fd) || (path.empty() && name.starts_with(u"$"))) continue;
      EXPECT_EQ(fd.dwFileAttributes & faDeleted, 0u);
      got.insert(path + u"\\" + name);
      // Links are listed but not entered. Going into \Junction would add the files of \Docs a
      // second time, under paths that the oracle does not list.
      if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & faLink))
        todo.emplace_back(path + u"\\" + name, fd);
    }
    rig.Reader->FindClose(h);
  }
  for (const std::string& line : Lines("tree.fls")) {
    std::istringstream s(line);
    int64_t ino = 0;
    int deleted = 0;
    std::string path;
    s >> ino >> deleted;
    std::getline(s >> std::ws, path);
    if (!deleted) want.insert(VolumePath(path));
  }
  // Comparing whole sets fails in both directions, for a name too many as well as for one that is
  // missing.
  EXPECT_EQ(got, want);

  // The junction records its target without the drive (the link table ends folders with "\\"),
  // and lists it.
  EXPECT_EQ(rig.Reader->GetLinkTable()->GetRealPathWithoutLink(u"\\Junction\\contacts.wab"), u"\\Docs\\contacts.wab\\");
  TRig<TNTFS_Grivlet> scan;
  // The scanning reader fills its link table on another path than the on-demand one, and both must
  // resolve the junction alike.
  EXPECT_EQ(scan.Reader->GetLinkTable()->GetRealPathWithoutLink(u"\\Junction\\contacts.wab"), u"\\Docs\\contacts.wab\\");
  TNTFS_FIND_DATA fd;
  THandle h = rig.Reader->FindFirst(u"\\Junction", fd);
  ASSERT_FALSE(IsNoHandle(h));
  bool contacts = false;
  while (rig.Reader->FindNext(h, fd)) contacts |= FindDataName(fd) == u"contacts.wab";
  rig.Reader->FindClose(h);
  EXPECT_TRUE(contacts);
}

TEST_F(NtfsTree, StreamListAndFreeClustersAgreeWithTheOracle) {
  TRig<TNTFS_Grivlet> rig;
  const TCases c = Cases();
  TNTFS_FIND_DATA f;
  ASSERT_TRUE(rig.Reader->FileNameToFindData(u"\\Docs\\contacts.wab", f));
  TUSER_ADS_List list;
  ASSERT_TRUE(rig.Reader->Get_ADS_List(f, list));
  // istat: "Type: $DATA (128-4)   Name: meta   Resident   size: 700"
  std::map<std::string, int64_t> istat;
  std::ifstream in(TreeDir() + "/tree.istat." + std::to_string(c.Contacts));
  std::string l;
  while (std::getline(in, l)) {
    if (!l.starts_with("Type: $DATA")) continue;
    const size_t n = l.find("Name: "), z = l.find("size: ");
    // The name runs from behind "Name: " to the next space, so the sample line above gives "meta".
    // Stream names with spaces in them would be cut short here.
    std::string name = l.substr(n + 6, l.find(' ', n + 6) - n - 6);
    istat[name == "N/A" ? "" : name] = std::stoll(l.substr(z + 6));
  }
  ASSERT_EQ(istat.size(), 2u);
  int data = 0;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TUSER_ADS_List_Item it = list.GetItem(i);
    // The list also holds attributes of other types; only type 0x80, the data streams, has a
    // counterpart in the map.
    if (it.aType != 0x80) continue;
    ++data;
    SCOPED_TRACE(WideToUtf8(it.Name));
    ASSERT_TRUE(istat.count(WideToUtf8(it.Name)));
    EXPECT_EQ(it.Size, istat[WideToUtf8(it.Name)]);
    // Only the unnamed stream is marked System; a named one is the user's own.
    EXPECT_EQ(it.System, it.Name.empty());
    EXPECT_TRUE(it.AccessByType);
  }
  EXPECT_EQ(data, 2);

  // SectorStatus takes 512-byte sectors while the oracle's lines give clusters, so this is the
  // factor between them.
  const int64_t spc = rig.Reader->fClusterSize / 512;
  for (const std::string& line : Lines("tree.blkstat")) {
    SCOPED_TRACE(line);
    std::istringstream s(line);
    int64_t cluster = 0;
    std::string state;
    s >> cluster >> state;
    // The last sector of the cluster is asked for, which shows that the division rounds down: with
    // 8 sectors per cluster, cluster 10 is asked for as sector 87, and 87 / 8 is 10 again.
    EXPECT_EQ(rig.Reader->SectorStatus(cluster * spc + spc - 1), state == "Free" ? ssFree : ssUsed);
  }
  // The first sector of a file's data.
  TNTFS_FIND_DATA old;
  ASSERT_TRUE(rig.Reader->FileNameToFindData(u"\\Docs\\old.wab", old));
  // The second line of tree.blkstat must therefore name the first cluster of old.wab; stoll stops
  // at the space behind the number.
  EXPECT_EQ(rig.Reader->GetFirstFileSector(old), std::stoll(Lines("tree.blkstat").at(1)) * spc);
}

TEST(NtfsIndexEntries, DamagedAndDosEntries) {
  // One entry: file reference, length, key length, flags, then the $FILE_NAME key.
  auto entry = [](uint32_t Ref, uint16_t Length, uint16_t Flags, uint32_t Attr, int64_t Size, uint8_t NameLen,
                  uint8_t Ns, std::u16string_view Name) {
    // The buffer never gets smaller than 84 bytes, so the fixed fields, the last of them at 81,
    // fit even when the stated Length is 0. Length itself is stored as given, which lets a case
    // lie about it.
    std::vector<uint8_t> e(std::max<size_t>(Length, 84), 0);
    StoreU32LE(e.data(), Ref);
    StoreU16LE(e.data() + 8, Length);
    StoreU16LE(e.data() + 12, Flags);
    StoreU64LE(e.data() + 16, 5);
    StoreU64LE(e.data() + 64, uint64_t(Size));
    StoreU32LE(e.data() + 72, Attr);
    e[80] = NameLen;
    e[81] = Ns;
    // Characters that do not fit are left out. With Length 86 the first goes to bytes 82 and 83
    // and the second to 84 and 85; a third would need byte 87, so "longname" is stored as "lo".
    for (size_t i = 0; i < Name.size() && 82 + 2 * i + 1 < e.size(); ++i) StoreU16LE(e.data() + 82 + 2 * i, Name[i]);
    return e;
  };
  struct TCase {
    const char* What;
    std::vector<std::vector<uint8_t>> Entries;
    std::vector<std::u16string> Listed;
  };
  // Each row has one fault or rule of its own. The sizes are judged against the device size of
  // 2^30 passed below, so 2^40 is beyond it. In the two rows on ending the walk, a second entry
  // that is sound in itself follows, and its absence shows that the walk stopped.
  const std::vector<TCase> cases = {
      {"win32 and dos names: the win32 one",
       {entry(70, 88, 0, 0x20, 10, 3, 1, u"abc"), entry(70, 88, 0, 0x20, 10, 3, 2, u"ABC")},
       {u"abc"}},
      {"a file with only a dos name is not listed", {entry(71, 88, 0, 0x20, 10, 3, 2, u"DOS")}, {}},
      {"the last entry ends the walk", {entry(72, 88, 2, 0, 0, 1, 1, u"x"), entry(73, 88, 0, 0, 0, 1, 1, u"y")}, {}},
      {"an entry length of 0 ends the walk", {entry(74, 0, 0, 0, 0, 1, 1, u"z"), entry(75, 88, 0, 0, 0, 1, 1, u"w")}, {}},
      {"a size beyond the device", {entry(76, 88, 0, 0x20, int64_t(1) << 40, 1, 1, u"big")}, {}},
      {"a negative size", {entry(77, 88, 0, 0x20, -5, 1, 1, u"neg")}, {}},
      {"a folder with a size", {entry(78, 88, 0, 0x10000000, 4096, 1, 1, u"dir")}, {}},
      {"a name longer than the span is cut", {entry(79, 86, 0, 0x20, 1, 200, 1, u"longname")}, {u"lo"}},
      {"a reparse point becomes a link", {entry(80, 88, 0, 0x400 | 0x10000000, 0, 1, 1, u"j")}, {u"j"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<uint8_t> span;
    // The entries are laid end to end, as they stand in an index block, so the parser can find the
    // second one only through the first one's length.
    for (const auto& e : c.Entries) span.insert(span.end(), e.begin(), e.end());
    TDirListEx list;
    ParseIRecords(span.data(), int64_t(span.size()), false, int64_t(1) << 30, list);
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < list.Count(); ++i) names.push_back(FindDataName(*list.Get(i)));
    EXPECT_EQ(names, c.Listed);
    if (std::string(c.What) == "a reparse point becomes a link") {
      // The index marks a folder with 0x10000000; the listing must turn that into the usual
      // directory attribute, add faLink and keep the reparse bit 0x400.
      EXPECT_EQ(list.Get(0)->dwFileAttributes, 0x400 | faLink | FILE_ATTRIBUTE_DIRECTORY);
    }
  }
  // A root whose first-entry offset points past its value, and one of another index type.
  std::vector<uint8_t> root(64, 0);
  StoreU32LE(root.data(), 0x30);
  StoreU32LE(root.data() + 16, 0x7FFFFFF0);
  // Both damaged roots are parsed into this one list, so a count of 0 at the end covers the two of
  // them.
  TDirListEx none;
  ParseResidentFolderRoot(root.data(), int64_t(root.size()), 1 << 30, none);
  // Now the offset is a plausible 16 and only the index type is wrong, so this call fails for that
  // reason alone.
  StoreU32LE(root.data(), 0x50);
  StoreU32LE(root.data() + 16, 16);
  ParseResidentFolderRoot(root.data(), int64_t(root.size()), 1 << 30, none);
  EXPECT_EQ(none.Count(), 0);
}

TEST(NtfsLinkTargets, JunctionsAndSymbolicLinks) {
  auto reparse = [](uint32_t Tag, std::u16string_view Target) {
    // The names start at byte 20 in a symbolic link, which has a 4-byte flags field ahead of them,
    // and at byte 16 in a junction.
    const size_t at = Tag == 0xA000000C ? 20 : 16;
    std::vector<uint8_t> d(at + Target.size() * 2, 0);
    StoreU32LE(d.data(), Tag);
    StoreU16LE(d.data() + 8, 0);
    // The length counts bytes, not characters, so it is twice the size of the target.
    StoreU16LE(d.data() + 10, uint16_t(Target.size() * 2));
    for (size_t i = 0; i < Target.size(); ++i) StoreU16LE(d.data() + at + 2 * i, Target[i]);
    return d;
  };
  struct TCase {
    uint32_t Tag;
    std::u16string Target, Want;
  };
  // The prefix and the drive are dropped from absolute targets. A relative target, a prefix with
  // nothing behind it and a tag that is neither a junction nor a symbolic link all give an empty
  // string.
  const std::vector<TCase> cases = {
      {0xA0000003, u"\\??\\C:\\Data", u"\\Data"},
      {0xA000000C, u"\\??\\D:\\Users\\x", u"\\Users\\x"},
      {0xA000000C, u"..\\relative", u""},
      {0xA0000003, u"\\??\\", u""},
      {0x80000017, u"\\??\\C:\\Data", u""},
  };
  for (const TCase& c : cases) {
    const auto d = reparse(c.Tag, c.Target);
    EXPECT_EQ(GetSymbolicLinkBuff(d.data(), d.size()), c.Want) << WideToUtf8(c.Target);
  }
  // A substitute name claimed past the data's end.
  auto d = reparse(0xA0000003, u"\\??\\C:\\Data");
  // The data is 38 bytes long, 16 of header and 22 for 11 characters, so a name of 400 bytes would
  // run far past it.
  StoreU16LE(d.data() + 10, 400);
  EXPECT_EQ(GetSymbolicLinkBuff(d.data(), d.size()), u"");
  // Twelve bytes end before the names begin at 16, so the header itself is cut.
  EXPECT_EQ(GetSymbolicLinkBuff(d.data(), 12), u"");
}

// The raw backup layout written out sequentially from its tables, to hold the stream's
// random-access reads against.
std::vector<uint8_t> GoldenRaw(const std::vector<uint8_t>& Efs,
                               const std::vector<std::pair<std::u16string, std::vector<uint8_t>>>& Streams) {
  std::vector<uint8_t> out;
  // The wider writers are built on this one, low half first, so all numbers are little-endian. The
  // text writer uses it as well, so each character takes two bytes.
  auto u16 = [&](uint16_t v) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(uint16_t(v)); u16(uint16_t(v >> 16)); };
  auto u64 = [&](uint64_t v) { u32(uint32_t(v)); u32(uint32_t(v >> 32)); };
  auto text = [&](std::u16string_view t) { for (char16_t c : t) u16(c); };
  auto zeros = [&](size_t n) { out.insert(out.end(), n, 0); };
  const size_t efs = std::min<size_t>(Efs.size(), 65536);
  // This header is 50 bytes long; the 16 bytes of the next line bring the $EFS data to offset 66.
  u32(0x100); text(u"ROBS"); zeros(8); u32(30); text(u"NTFS"); zeros(12); u32(2); u16(0x1910);
  u32(uint32_t(efs + 16)); text(u"GURE"); u32(0);
  out.insert(out.end(), Efs.begin(), Efs.begin() + long(efs));
  for (const auto& [name, data] : Streams) {
    // The main stream's name becomes "::$DATA", 7 characters, so its header takes 28 + 14 = 42
    // bytes.
    const std::u16string n = u":" + name + u":$DATA";
    u32(uint32_t(28 + 2 * n.size())); text(u"NTFS"); zeros(12); u32(uint32_t(2 * n.size())); text(n);
    // The test is on the block's start, so a size of 131072 gives two full blocks and no empty
    // third, and an empty stream gives its header and no block.
    for (size_t k = 0; k * 65536 < data.size(); ++k) {
      const size_t rest = data.size() - k * 65536;
      const bool full = rest >= 65536;
      // For 70000 bytes, r is 4464 and r512 is 4608, the next multiple of 512.
      const uint32_t r = uint32_t(data.size() % 65536), r512 = (r + 511) / 512 * 512;
      const size_t start = out.size();
      // A block's stated length includes its 512-byte header: 65536 + 512 = 66048 for a full one.
      u32(full ? 66048 : r512 + 512); text(u"GURE"); u32(0); u64(k * 65536); u32(0x1F0);
      u32(full ? 65536 : r); u32(full ? 65536 : r);
      // A full block has the same value here for any stream; only in the short last block does it
      // depend on whether the stream has a name.
      u32(full ? 0x10100000 : (name.empty() ? 0x0F0F0000 : 0x09090000)); u32(0x00010109); u32(full ? 65536 : r512);
      // The fields fill 48 bytes, and zeros bring the header to 512.
      zeros(512 - (out.size() - start));
      const size_t take = full ? 65536 : r512;
      // The short block is written up to r512, with zeros behind the real data.
      for (size_t i = 0; i < take; ++i) out.push_back(k * 65536 + i < data.size() ? data[k * 65536 + i] : 0);
    }
  }
  return out;
}

std::unique_ptr<TStream> Memory(const std::vector<uint8_t>& B) {
  auto m = std::make_unique<TMemoryStream>();
  m->Write(B.data(), int64_t(B.size()));
  // Writing leaves the position at the end, so the stream is wound back for its reader.
  m->Seek(0, soBeginning);
  return m;
}

TEST(NtfsEncryptedRaw, MatchesTheLayoutReadWholeOrInPieces) {
  // A fixed seed gives the same contents, offsets and lengths on every run, so a failure can be
  // repeated.
  std::mt19937 rnd(7);
  auto bytes = [&](size_t n) {
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = uint8_t(rnd());
    return b;
  };
  struct TCase {
    const char* What;
    size_t Efs;
    std::vector<std::pair<std::u16string, size_t>> Streams;
  };
  // The sizes sit on the edges of the 64 KiB blocks. The stream of 65537 bytes, for one, gives a
  // full block and then a block with a single real byte, padded to 512.
  const std::vector<TCase> cases = {
      {"70000 bytes: one full block and a short one", 300, {{u"", 70000}}},
      {"a multiple of 64 KiB: full blocks only", 300, {{u"", 131072}}},
      {"a named stream after the main data", 1000, {{u"", 5000}, {u"ads", 65537}}},
      {"a $EFS above 64 KiB gives its first 64 KiB", 70000, {{u"", 100}}},
      {"an empty file", 200, {{u"", 0}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::vector<uint8_t> efs = bytes(c.Efs);
    std::vector<std::pair<std::u16string, std::vector<uint8_t>>> streams;
    TAdsStreams inputs;
    for (const auto& [name, size] : c.Streams) {
      streams.emplace_back(name, bytes(size));
      // The stored bytes reach the next 512 as encrypted data does on disk.
      std::vector<uint8_t> stored = streams.back().second;
      // 5000 bytes are stored as 5120, while RealFileSize keeps the 5000. The filling is zeros,
      // the same as GoldenRaw writes, or the two would differ at the end of a short block.
      stored.resize((size + 511) / 512 * 512, 0);
      TAdsStream in;
      in.Name = name;
      in.RealFileSize = int64_t(size);
      in.Stream = Memory(stored);
      inputs.push_back(std::move(in));
    }
    const std::vector<uint8_t> golden = GoldenRaw(efs, streams);
    TEncryptedFileRaw raw(Memory(efs), std::move(inputs));
    ASSERT_EQ(raw.GetSize(), int64_t(golden.size()));
    // The buffer is 100 bytes larger than the stream, so the read has to stop at the end by itself
    // and return the shorter count.
    std::vector<uint8_t> whole(golden.size() + 100, 0xEE);
    EXPECT_EQ(raw.Read(whole.data(), int64_t(whole.size())), int64_t(golden.size()));
    whole.resize(golden.size());
    EXPECT_EQ(whole, golden);
    // Random pieces from random places.
    for (int k = 0; k < 200; ++k) {
      // The + 1 lets a read start exactly at the end, where the expected count is 0. Lengths go up
      // to 69999, more than a whole block, so pieces also cross headers and block borders.
      const int64_t at = int64_t(rnd() % (golden.size() + 1));
      const int64_t n = int64_t(rnd() % 70000);
      std::vector<uint8_t> piece(static_cast<size_t>(n));
      ASSERT_EQ(raw.Seek(at, soBeginning), at);
      const int64_t got = raw.Read(piece.data(), n);
      ASSERT_EQ(got, std::min<int64_t>(n, int64_t(golden.size()) - at));
      ASSERT_TRUE(std::equal(piece.begin(), piece.begin() + got, golden.begin() + at)) << "at " << at;
    }
    // A seek to before the start does not return -1 here but the size of the stream, unlike Seek
    // on a reader's handle.
    EXPECT_EQ(raw.Seek(-1, soBeginning), raw.GetSize());
  }
  // The 70000-byte file's last block header, as the layout gives it.
  const std::vector<uint8_t> g = GoldenRaw(std::vector<uint8_t>(300), {{u"", std::vector<uint8_t>(70000)}});
  // Fixed header and $EFS lead, 66 + 300, then the stream's name header of 42 and one full block
  // of 66048: the last block starts at 66456.
  const size_t last = 66 + 300 + 42 + 66048;
  EXPECT_EQ(LoadU32LE(g.data() + last), 512u + 4608u);
  EXPECT_EQ(LoadU32LE(g.data() + last + 28), 4464u);
  EXPECT_EQ(LoadU32LE(g.data() + last + 44), 4608u);
  EXPECT_EQ(LoadU32LE(g.data() + last + 36), 0x0F0F0000u);
  // The same size without the headers in front: one full block, then a 512-byte header with 4608
  // bytes of data.
  EXPECT_EQ(TEncryptedFileRaw::StreamRawSize(70000), 66048 + 512 + 4608);
}

// Flipped bits in the records of the files, folders, links and deleted entries: both readers
// list, name and open what is left, and every walk ends.
TEST_F(NtfsTree, SeededByteFlipsInTheRecordsStayClean) {
  uint64_t mft = 0;
  {
    std::ifstream f(TreeDir() + "/tree.img", std::ios::binary);
    uint8_t boot[512];
    f.read(reinterpret_cast<char*>(boot), sizeof boot);
    // The boot sector holds the cluster of $MFT at 48, the sectors per cluster at 13 and the bytes
    // per sector at 11; the product is a byte offset. Cluster 4 with 8 sectors of 512 bytes would
    // give 16384.
    mft = LoadU64LE(boot + 48) * boot[13] * LoadU16LE(boot + 11);
  }
  std::mt19937_64 rng(20261227);
  for (int round = 0; round < 40; ++round) {
    TNtfsImageStorage storage(TreeDir() + "/tree.img");
    const int flips = 1 + int(rng() % 24);
    // With records of 1024 bytes, the range from 64 KiB on, 32 KiB long, covers records 64 to 95.
    // Each flip changes one bit; since it is XORed into the map, drawing the same bit twice takes
    // it back.
    for (int i = 0; i < flips; ++i) storage.Flips[mft + 64 * 1024 + rng() % (32 * 1024)] ^= uint8_t(1u << (rng() % 8));
    TNTFS_Grivlet scan(&storage);
    // The result of the mount is not checked, since damage may change it; what counts is that the
    // calls below come to an end.
    scan.InitVolume();
    ExerciseNtfsFolders(scan);
    for (const auto& e : Dump(scan)) EXPECT_FALSE(e.first.empty());
    TNTFS_Reader index(&storage);
    index.InitVolume();
    ExerciseNtfsFolders(index);
  }
}

// A storage whose sectors in [Bad, Bad + Count) cannot be read.
class TBadSectorStorage : public TNtfsImageStorage {
 public:
  TBadSectorStorage(const std::string& Path, int64_t Bad, int64_t Count)
      : TNtfsImageStorage(Path), fBad(Bad), fCount(Count) {}
  bool ReadBlock(int64_t Sector, void* Buffer, int32_t Count) override {
    // fBad and fCount are in 512-byte sectors, while the reader may have set larger ones. At 4096
    // bytes ss is 8, and Sector 3 covers 24 to 31.
    const int64_t ss = SectorSize() / 512;
    // Any overlap fails the whole read, so a reader that fetches many records at once has to try
    // again in smaller pieces to get the good ones.
    if (Sector * ss < fBad + fCount && (Sector + Count) * ss > fBad) return false;
    return TNtfsImageStorage::ReadBlock(Sector, Buffer, Count);
  }

 private:
  int64_t fBad, fCount;
};

// An unreadable sector inside $MFT loses the records it holds, not the pass.
TEST_F(NtfsTree, AnUnreadableMftSectorLosesOnlyItsRecord) {
  int64_t mftSector = 0;
  {
    std::ifstream f(TreeDir() + "/tree.img", std::ios::binary);
    uint8_t boot[512];
    f.read(reinterpret_cast<char*>(boot), sizeof boot);
    // No factor for the sector size here: the result is a sector number, as the storage below
    // takes it.
    mftSector = int64_t(LoadU64LE(boot + 48)) * boot[13];
  }
  const TCases c = Cases();
  // A record is two sectors long, so this is the first sector of the contacts record. The sum
  // holds as long as $MFT lies in one piece up to there.
  auto storage = std::make_unique<TBadSectorStorage>(TreeDir() + "/tree.img", mftSector + 2 * c.Contacts, 1);
  auto reader = std::make_unique<TNTFS_Grivlet>(storage.get());
  ASSERT_TRUE(reader->InitVolume());
  reader->EnableUnerase();
  const auto dump = Dump(*reader);
  // The file patched to name the lost record as its parent now stands in "Folder_%d".
  auto has = [&](int64_t Ref) {
    return std::any_of(dump.begin(), dump.end(), [&](const auto& e) {
      return e.second.MFT_Reference == Ref && !FindDataName(e.second).starts_with(u"Folder_");
    });
  };
  EXPECT_FALSE(has(c.Contacts));
  TNTFS_FIND_DATA fd;
  EXPECT_TRUE(reader->FileNameToFindData(u"\\Unknown files\\Folder_" + Utf8ToWide(std::to_string(c.Contacts)) +
                                             u"\\misplaced.txt", fd));
  // The records right before and after the bad one are the ones most easily lost with it, as they
  // are read in the same stretch.
  for (int64_t ref : {c.Contacts - 1, c.Contacts + 1, c.Old, c.Secret}) EXPECT_TRUE(has(ref)) << ref;
  reader.reset();
}

std::vector<uint8_t> SourceBytes(const std::string& Name) {
  std::ifstream f(TreeDir() + "/tree-src/" + Name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// An encrypted file on the volume opens as its raw backup stream: its $EFS (kept in an
// extension record) and both data streams, still as they are stored.
TEST_F(NtfsTree, EncryptedFileOpensAsItsRawBackupStream) {
  TRig<TNTFS_Grivlet> rig;
  TNTFS_FIND_DATA f;
  ASSERT_TRUE(rig.Reader->FileNameToFindData(u"\\secret.wab", f));
  EXPECT_EQ(f.MFT_Reference, Cases().Secret);
  EXPECT_NE(f.dwFileAttributes & 0x4000, 0u);
  EXPECT_EQ(rig.Reader->TotalEncryptedFiles(), 1);
  // The order matters: the raw stream puts the unnamed data first and the named stream behind it.
  const std::vector<uint8_t> golden =
      GoldenRaw(SourceBytes("efs"), {{u"", SourceBytes("secret.wab")}, {u"more", SourceBytes("more")}});
  THandle h = rig.Reader->ResetFileEx(f, -1);
  ASSERT_FALSE(IsNoHandle(h));
  EXPECT_EQ(rig.Reader->GetFileSize(h), int64_t(golden.size()));
  // The spare 4096 bytes give the last call, which returns 0, a full piece of room behind the
  // data.
  std::vector<uint8_t> got(golden.size() + 4096);
  int64_t done = 0;
  for (int64_t n; (n = rig.Reader->BlockRead(h, got.data() + done, 4096)) > 0;) done += n;
  got.resize(size_t(done));
  EXPECT_EQ(got, golden);
  EXPECT_TRUE(rig.Reader->Eof(h));
  EXPECT_EQ(rig.Reader->Seek(h, -1, kSeekFromBeginning), -1);
  EXPECT_TRUE(rig.Reader->CloseFile(h));
  // Marked raw, the same file reads its stored bytes; a handle left open goes with the reader.
  TNTFS_FIND_DATA raw = f;
  raw.dwFileAttributes |= faRawEncrypted;
  THandle r = rig.Reader->ResetFileEx(raw, -1);
  // This is the size of the main data alone, without the headers, the $EFS or the second stream
  // that the raw backup form adds.
  EXPECT_EQ(rig.Reader->GetFileSize(r), 70000);
  rig.Reader->CloseFile(r);
  EXPECT_FALSE(IsNoHandle(rig.Reader->ResetFileEx(f, -1)));
}

}  // namespace

namespace {

// Streams spread over extension records are each listed once, at the oracle's sizes.
TEST(NtfsStreams, AStreamListBehindAnAttributeList) {
  ASSERT_FALSE(ntfs_test::FixtureDir().empty());
  for (const char* volume : {"ntfs512", "ntfs4k"}) {
    SCOPED_TRACE(volume);
    TNtfsImageStorage storage(ntfs_test::ImagePath(volume));
    TNTFS_Grivlet reader(&storage);
    ASSERT_TRUE(reader.InitVolume());
    std::map<std::string, int64_t> sizes;
    int64_t inode = -1;
    for (const ntfs_test::TManifestLine& l : ntfs_test::ReadManifest(volume))
      if (l.Path == "many.bin") {
        inode = l.Inode;
        // The sizes are collected by stream name, with "" for the main data, for comparison with
        // the list below.
        sizes[l.Stream] = l.Size;
      }
    TNTFS_FIND_DATA f;
    // Only the record number is filled in; the list has to be built from the record and not from
    // other find data.
    f.MFT_Reference = inode;
    TUSER_ADS_List list;
    ASSERT_TRUE(reader.Get_ADS_List(f, list));
    std::map<std::u16string, int> seen;
    for (int32_t i = 0; i < list.Count(); ++i) {
      const TUSER_ADS_List_Item it = list.GetItem(i);
      if (it.aType != 0x80) continue;
      ++seen[it.Name];
      // Asking count first keeps operator[] from adding a name that the manifest does not have.
      // Such a name is not compared by size but still counts in the total below.
      if (sizes.count(WideToUtf8(it.Name))) {
        EXPECT_EQ(it.Size, sizes[WideToUtf8(it.Name)]) << WideToUtf8(it.Name);
      }
    }
    EXPECT_EQ(seen.size(), 32u);  // the main data, stream1 to stream30 and big
    // A stream found both through the attribute list and in its extension record would be counted
    // twice here, while the number of names would stay 32.
    for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << WideToUtf8(name);
  }
}

}  // namespace
