// The reader on volumes damaged on purpose (made by mkfs.fat and mtools, then patched): folders
// cross-linked into 2^24 paths, and long names that do not belong to the entry after them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/fs/fat/fat_reader.h"
#include "core/platform/codepage.h"
#include "tests/core/fs/fat/fat_test_util.h"
#include "tests/support/fixture_once.h"

using namespace fat_test;

namespace {

const std::string& HostileDir() {
  static const std::string dir =
      MakeFixtureOnce("hostile_fat", std::string(RL_FIXTURE_DIR) + "/fat/make_hostile_fat.sh");
  return dir;
}

std::string Utf8(const std::u16string& S) { return WideToCodePage(CP_UTF8, S); }

struct TListedFolder {
  std::string Path;
  int64_t Cluster = 0;
  size_t Entries = 0;  // besides ".."
};

// Lists every folder of the reader's tree, descending into every folder entry it returns, at
// most Budget listings.
void WalkTree(TFAT& R, std::vector<TListed>& Entries, std::vector<TListedFolder>& Folders, int Budget = 1000) {
  struct TTodo {
    TNTFS_FIND_DATA Folder;
    std::string Path;
  };
  std::vector<TTodo> todo{{R.Root_Inode, ""}};
  while (!todo.empty() && Budget-- > 0) {
    TTodo t = todo.back();
    todo.pop_back();
    TListedFolder lf{t.Path, t.Folder.MFT_Reference, 0};
    TNTFS_FIND_DATA fd;
    THandle h = R.FindFirstEx(t.Folder, fd, nullptr);
    while (!IsNoHandle(h) && R.FindNext(h, fd)) {
      const std::string name = Utf8(FindDataName(fd));
      if (name == "." || name == "..") continue;
      if ((fd.dwFileAttributes & 0x08) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
      ++lf.Entries;
      TListed l;
      l.Folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      l.Deleted = (fd.dwFileAttributes & faDeleted) != 0;
      l.Path = Lower(t.Path.empty() ? name : t.Path + "/" + name);
      Entries.push_back(l);
      if (l.Folder) todo.push_back({fd, l.Path});
    }
    R.FindClose(h);
    Folders.push_back(lf);
  }
  ASSERT_TRUE(todo.empty()) << "the walk did not end";
  std::sort(Entries.begin(), Entries.end());
}

}  // namespace

TEST(FatHostile, CrossLinkedFoldersAreListedOnceEach) {
  ASSERT_FALSE(HostileDir().empty());
  TFatImageStorage storage(HostileDir() + "/crosslinked.img");
  TFAT_Unerase r(&storage);
  ASSERT_TRUE(r.InitVolume());
  r.SetVolumeParams(0, nullptr);
  r.EnableUnerase();
  std::vector<TListed> entries;
  std::vector<TListedFolder> folders;
  WalkTree(r, entries, folders);
  // The root and D01..D24 list their entries; each E<n> names a folder already listed and
  // lists nothing.
  std::map<int64_t, int> withEntries;
  std::string deepest;
  for (const TListedFolder& f : folders)
    if (f.Entries > 0) ++withEntries[f.Cluster];
  EXPECT_EQ(withEntries.size(), 25u);
  for (const auto& [cluster, times] : withEntries) EXPECT_EQ(times, 1) << "cluster " << cluster;
  // 48 folder entries (D and E at each level), BOOK.VCF once; listed once each.
  EXPECT_EQ(folders.size(), 49u);
  ASSERT_EQ(entries.size(), 49u);
  int books = 0;
  for (const TListed& l : entries)
    if (l.Path.size() > 8 && l.Path.substr(l.Path.size() - 8) == "book.vcf") {
      ++books;
      EXPECT_EQ(l.Path.size(), 24 * 4 + 8u) << l.Path;  // below D01/.../D24
    }
  EXPECT_EQ(books, 1);
  // A new tree lists each folder again, once.
  r.EnableUnerase();
  std::vector<TListed> again;
  folders.clear();
  WalkTree(r, again, folders);
  EXPECT_EQ(again.size(), entries.size());
  EXPECT_EQ(folders.size(), 49u);
}

TEST(FatHostile, LongNamesThatDoNotBelongToTheirEntryAreDropped) {
  ASSERT_FALSE(HostileDir().empty());
  TFatImageStorage storage(HostileDir() + "/longnames.img");
  TFAT_Unerase r(&storage);
  ASSERT_TRUE(r.InitVolume());
  r.SetVolumeParams(0, nullptr);
  r.EnableUnerase();
  std::vector<TListed> ours;
  std::vector<TListedFolder> folders;
  WalkTree(r, ours, folders);
  // The oracle tells long-name sequences apart by their checksum but never compares it with
  // the short entry, so it keeps "Orphan.vcf" on the entry renamed A.TXT (fsck.fat reports
  // that checksum as wrong); everything else it lists as we do: the orphan parts of
  // "Secret.vcf" in front of another whole name are dropped, the deleted long-named file keeps
  // its name.
  std::vector<TListed> oracle = ReadFls(HostileDir() + "/longnames.fls");
  bool renamed = false;
  for (TListed& l : oracle)
    if (l.Path == "orphan.vcf") {
      l.Path = "a.txt";
      renamed = true;
    }
  ASSERT_TRUE(renamed);
  std::sort(oracle.begin(), oracle.end());
  std::string a, b;
  for (const TListed& l : ours) a += ToString(l) + "\n";
  for (const TListed& l : oracle) b += ToString(l) + "\n";
  EXPECT_EQ(a, b);
  EXPECT_NE(a.find("r * old address book.wab\n"), std::string::npos);
}
