// The FAT reader through the reader interface: attached as the device manager attaches it,
// listed into its tree, files read through handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/fs/fat/fat_reader.h"
#include "core/platform/codepage.h"
#include "tests/core/fs/fat/fat_test_util.h"

using namespace fat_test;

namespace {

// Construct, InitVolume, SetVolumeParams, EnableUnerase: the device manager's order.
template <class Reader>
std::unique_ptr<Reader> Attach(TStorage& S, bool* Mounted = nullptr) {
  // The reader keeps using S, so the storage must outlive it. A failed InitVolume is only passed
  // out through Mounted and the remaining calls are still made, which lets tests look at a reader
  // without a volume.
  auto r = std::make_unique<Reader>(&S);
  bool ok = r->InitVolume();
  if (Mounted) *Mounted = ok;
  r->SetVolumeParams(0, nullptr);
  r->EnableUnerase();
  return r;
}

struct TReaderEntry {
  TListed Listed;
  TNTFS_FIND_DATA FD;
};

// Adds every entry below Folder to Out, a folder's own entries before those of its subfolders.
// Paths are built in lower case to match the oracle's.
void ListInto(FileSystem& R, const TNTFS_FIND_DATA& Folder, const std::string& Path, std::vector<TReaderEntry>& Out,
              int Depth = 0) {
  TNTFS_FIND_DATA fd;
  THandle h = R.FindFirstEx(Folder, fd, nullptr);
  ASSERT_FALSE(IsNoHandle(h));
  // FindFirstEx itself delivers this first entry, so the loop below starts with the one after it.
  EXPECT_EQ(FindDataName(fd), u"..");  // every listing begins with ".."
  std::vector<TNTFS_FIND_DATA> folders;
  while (R.FindNext(h, fd)) {
    if (IsDotEntry(fd)) continue;
    // Attribute 0x08 without the directory bit is a volume label, which is neither a file nor a
    // folder.
    if ((fd.dwFileAttributes & 0x08) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    EXPECT_EQ(fd.FileSystem, &R);
    TReaderEntry e;
    e.FD = fd;
    e.Listed.Folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.Listed.Deleted = (fd.dwFileAttributes & faDeleted) != 0;
    e.Listed.Path = Lower((Path.empty() ? "" : Path + "/") + WideToUtf8(FindDataName(fd)));
    Out.push_back(e);
    if (e.Listed.Folder) folders.push_back(fd);
  }
  R.FindClose(h);
  // Bounds the recursion should a folder lead back to one above it.
  if (Depth < 8)
    for (const auto& f : folders)
      ListInto(R, f, Lower((Path.empty() ? "" : Path + "/") + WideToUtf8(FindDataName(f))), Out, Depth + 1);
}

std::vector<TReaderEntry> ListAll(FileSystem& R) {
  std::vector<TReaderEntry> out;
  ListInto(R, R.Root_Inode, "", out);
  return out;
}

// Reads a whole file through a handle, opened with -5 for a deleted entry and -1 for a live one,
// and checks the size, the seek to the start and the closing on the way.
std::vector<uint8_t> ReadThrough(FileSystem& R, const TNTFS_FIND_DATA& F) {
  THandle h = R.ResetFileEx(F, (F.dwFileAttributes & faDeleted) ? -5 : -1);
  EXPECT_FALSE(IsNoHandle(h));
  std::vector<uint8_t> out, buf(size_t(R.GetBlockSize()) * 16);
  EXPECT_EQ(R.GetFileSize(h), F.FileSize);
  EXPECT_EQ(R.Seek(h, 0, kSeekFromBeginning), 0);
  while (!R.Eof(h)) {
    int64_t n = R.BlockRead(h, buf.data(), uint32_t(buf.size()));
    // Ends the loop when a read brings nothing although Eof is not yet reached.
    if (n <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  EXPECT_TRUE(R.CloseFile(h));
  // CloseFile sets the caller's handle to 0.
  EXPECT_EQ(h, 0);
  return out;
}

// Takes its list by value, so sorting leaves the caller's order alone. Sorted text makes the two
// listings comparable and shows the differing lines on failure.
std::string Joined(std::vector<TListed> L) {
  std::sort(L.begin(), L.end());
  std::string s;
  for (auto& l : L) s += ToString(l) + "\n";
  return s;
}

class FatReaderOnFixture : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FixtureDir().empty());
    base = FixtureDir() + "/" + GetParam();
    storage = std::make_unique<TFatImageStorage>(base + ".img");
  }
  std::string base;
  std::unique_ptr<TFatImageStorage> storage;
};

TEST_P(FatReaderOnFixture, DeletedEntriesModeListsWhatTheOracleListsAndReadsItBack) {
  bool mounted = false;
  auto r = Attach<TFAT_Unerase>(*storage, &mounted);
  ASSERT_TRUE(mounted);
  // FS() gives the family for all three kinds; FatKind() tells them apart.
  EXPECT_EQ(r->FS(), fsFAT);
  std::string name = GetParam();
  EXPECT_EQ(r->FatKind(), name.rfind("fat12", 0) == 0 ? fsFAT12 : name.rfind("fat16", 0) == 0 ? fsFAT16 : fsFAT32);
  // The storage counts sectors as the volume does.
  EXPECT_EQ(uint32_t(storage->SectorSize()), r->Volume().BytesPerSector());
  EXPECT_EQ(uint32_t(r->GetBlockSize()), r->Volume().ClusterSize());

  std::vector<TReaderEntry> all = ListAll(*r);
  std::vector<TListed> ours;
  for (auto& e : all) ours.push_back(e.Listed);
  EXPECT_EQ(Joined(ours), Joined(ReadFls(base + ".fls")));

  for (const TManifestLine& m : ReadManifest(base + ".manifest")) {
    if (m.State == "reused") continue;
    auto it = std::find_if(all.begin(), all.end(), [&](const TReaderEntry& e) {
      return !e.Listed.Folder && SamePath(e.Listed.Path, m.Path) && e.Listed.Deleted == (m.State == "deleted");
    });
    ASSERT_NE(it, all.end()) << m.Path;
    EXPECT_EQ(Sha256Hex(ReadThrough(*r, it->FD)), m.Sha256) << m.Path;
    // Its first sector, in the storage's own numbering, holds its first bytes.
    if (m.Size > 0) {
      std::vector<uint8_t> sector(size_t(storage->SectorSize()));
      ASSERT_TRUE(storage->ReadSector(r->GetFirstFileSector(it->FD), sector.data(), 1));
      std::vector<uint8_t> data = ReadThrough(*r, it->FD);
      // A file can be shorter than a sector, and only its own bytes are compared.
      size_t n = std::min(sector.size(), data.size());
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + n, sector.begin())) << m.Path;
    }
  }
  // Only a data cluster maps to a sector; a reference whose low 32 bits name one does not.
  ASSERT_FALSE(all.empty());
  TNTFS_FIND_DATA bogus = all.front().FD;
  // Clusters are numbered from 2, so the last is the count plus 1 and this is the first number
  // past it.
  const int64_t pastLast = int64_t(r->Volume().Table().CountofClusters()) + 2;
  // Cut to 32 bits, (1 << 32) + 2 would become 2, a real data cluster; the whole reference has to
  // be checked.
  for (int64_t ref : {int64_t(0), int64_t(1), pastLast, (int64_t(1) << 32) + 2, int64_t(-1)}) {
    bogus.MFT_Reference = ref;
    EXPECT_EQ(r->GetFirstFileSector(bogus), -1) << ref;
  }
  bogus.MFT_Reference = 2;
  EXPECT_NE(r->GetFirstFileSector(bogus), -1);
}

// The oracle also lists deleted entries, so they are taken out before the comparison.
TEST_P(FatReaderOnFixture, LiveModeListsOnlyLiveEntries) {
  auto r = Attach<TFAT_Reader>(*storage);
  std::vector<TListed> ours, live;
  for (auto& e : ListAll(*r)) ours.push_back(e.Listed);
  for (auto& l : ReadFls(base + ".fls"))
    if (!l.Deleted) live.push_back(l);
  EXPECT_EQ(Joined(ours), Joined(live));
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatReaderOnFixture, ::testing::ValuesIn(FixtureNames()),
                         [](const auto& info) { return info.param; });

TEST(FatReader, PathsTheTreeAndFoldersReadOnce) {
  ASSERT_FALSE(FixtureDir().empty());
  TFatImageStorage s(FixtureDir() + "/fat16_512.img");
  auto r = Attach<TFAT_Unerase>(s);
  EXPECT_EQ(FindDataName(r->Root_Inode), u"\\");
  EXPECT_EQ(r->Root_Inode.MFT_Parent_Reference, -1);

  // A path in other letter case, through folders not yet listed, down into a deleted folder.
  TNTFS_FIND_DATA fd;
  ASSERT_TRUE(r->FileNameToInode(u"\\DOCS\\address book.WAB", fd, nullptr, true));
  EXPECT_EQ(fd.FileSize, 5000);
  EXPECT_EQ(r->GetFullPath(fd), u"\\Docs\\Address Book.wab");
  // The same path fails when deleted entries are not asked for, so the last argument decides
  // whether they may match.
  EXPECT_FALSE(r->FileNameToInode(u"\\DOCS\\address book.WAB", fd, nullptr, false));
  EXPECT_FALSE(r->FileNameToInode(u"\\Nothing\\address book.WAB", fd, nullptr, true));
  TNTFS_FIND_DATA first;
  THandle h = r->FindFirst(u"\\Docs\\Sub", first);
  ASSERT_FALSE(IsNoHandle(h));
  int files = 0;
  while (r->FindNext(h, fd))
    if (!IsDotEntry(fd)) {
      EXPECT_NE(fd.dwFileAttributes & faDeleted, 0u);
      ++files;
    }
  r->FindClose(h);
  EXPECT_EQ(files, 2);

  // Listing a folder again reads nothing more from the storage and gives the same entries.
  auto count = [&](const TNTFS_FIND_DATA& folder) {
    TNTFS_FIND_DATA e;
    THandle hh = r->FindFirstEx(folder, e, nullptr);
    int n = 0;
    while (r->FindNext(hh, e)) ++n;
    r->FindClose(hh);
    return n;
  };
  int once = count(r->Root_Inode);
  // Taken after the first listing, so that any further read must come from the second.
  int reads = s.Reads;
  EXPECT_EQ(count(r->Root_Inode), once);
  EXPECT_EQ(s.Reads, reads);

  // A file listed as a folder gives ".." alone.
  ASSERT_TRUE(r->FileNameToInode(u"\\ADDRESS.WAB", fd, nullptr, true));
  EXPECT_EQ(count(fd), 0);
}

TEST(FatReader, NoHandleValuesAndForeignHandles) {
  ASSERT_FALSE(FixtureDir().empty());
  TFatImageStorage s(FixtureDir() + "/fat12_512.img");
  auto r = Attach<TFAT_Unerase>(s);
  uint8_t buf[4096];
  // None of these values was handed out by the reader. Each call has to refuse them with its own
  // failure value.
  for (THandle h : {THandle(0), THandle(-1), THandle(18)}) {
    EXPECT_EQ(r->BlockRead(h, buf, sizeof buf), 0);
    EXPECT_TRUE(r->Eof(h));
    EXPECT_EQ(r->GetFileSize(h), -1);
    EXPECT_EQ(r->Seek(h, 0, 0), -1);
    TNTFS_FIND_DATA fd;
    EXPECT_FALSE(r->FindNext(h, fd));
    // CloseFile can change its argument, so it gets a copy.
    THandle copy = h;
    EXPECT_FALSE(r->CloseFile(copy));
  }
  TNTFS_FIND_DATA fd;
  ASSERT_TRUE(r->FileNameToInode(u"\\ADDRESS.WAB", fd, nullptr, true));
  THandle h = r->ResetFileEx(fd, -1);
  // Keeps the old value, because closing sets `h` itself to 0 and the second close would otherwise
  // not test a stale handle.
  THandle again = h;
  EXPECT_TRUE(r->CloseFile(h));
  EXPECT_FALSE(r->CloseFile(again));  // closed already: never freed twice
  EXPECT_EQ(r->BlockRead(again, buf, sizeof buf), 0);
  EXPECT_EQ(r->Seek(again, 0, 0), -1);
  EXPECT_EQ(r->GetFileSectors(fd), "");
  // A handle left open is freed with the reader.
  r->ResetFileEx(fd, -5);
}

TEST(FatReader, AnUnusableBootRecordGivesAnEmptyVolume) {
  ASSERT_FALSE(FixtureDir().empty());
  std::vector<uint8_t> img = ReadWholeFile(FixtureDir() + "/fat12_512.img");
  img[13] = 0;  // no sectors per cluster
  TFatImageStorage s(img);
  // Starts as true, so that the false expected below must come from InitVolume.
  bool mounted = true;
  auto r = Attach<TFAT_Unerase>(s, &mounted);
  EXPECT_FALSE(mounted);
  EXPECT_EQ(r->FatKind(), fsUndetected);
  EXPECT_EQ(r->GetBlockSize(), 0);
  EXPECT_EQ(s.SectorSize(), 512);
  EXPECT_EQ(r->SectorStatus(100), ssUnknow);
  TNTFS_FIND_DATA fd;
  // The root can still be opened and gives its "..", with nothing after it.
  THandle h = r->FindFirst(u"\\", fd);
  ASSERT_FALSE(IsNoHandle(h));
  EXPECT_EQ(FindDataName(fd), u"..");
  EXPECT_FALSE(r->FindNext(h, fd));
  r->FindClose(h);
  // Builds a plain file entry of 100 bytes at cluster 3 from the root's record, so that opening it
  // fails for want of a volume and not because the entry is a folder or empty.
  TNTFS_FIND_DATA file = r->Root_Inode;
  file.MFT_Reference = 3;
  file.dwFileAttributes = 0x20;
  file.FileSize = 100;
  EXPECT_TRUE(IsNoHandle(r->ResetFileEx(file, -1)));
  EXPECT_EQ(r->GetFirstFileSector(file), -1);
}

}  // namespace
