#include "core/engine/sector_scan.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "core/base/lng.h"
#include "core/base/log.h"
#include "core/engine/null_reader.h"
#include "core/fs/fat/fat_reader.h"
#include "core/platform/codepage.h"
#include "core/platform/device.h"
#include "core/platform/tick_count.h"
#include "formats/address_book_file.h"
#include "formats/contact.h"
#include "formats/vcard_reader.h"
#include "scan_fixture.h"
#include "tests/support/memory_reader.h"
#include "tests/support/memory_storage.h"
#include "tests/support/scoped_switch.h"
#include "tests/support/wab_writer.h"

namespace {

constexpr int64_t kSector = 512;

struct TFound {
  std::u16string Group;
  std::u16string Name;
  TNTFS_FIND_DATA Entry;
};

// A volume over an image file with the null reader and its signature-search companion.
class TScanRig {
 public:
  explicit TScanRig(const std::string& Image) : storage(Image), reader(OpenFor(storage)), vfs(&reader) {
    vfs.fProgressProc = [this](int32_t Percent, const char16_t* Text) {
      calls.emplace_back(Percent, Text ? std::u16string(Text) : std::u16string());
      return !(StopAt >= 0 && Percent >= StopAt);
    };
  }

  // The attaching side opens the storage for the reader, whose destruction closes it.
  static TStorage* OpenFor(TStorage& S) {
    S.Open(true, false, false);
    return &S;
  }

  // Lists "Recovered files" and every group below it.
  std::vector<TFound> List() {
    std::vector<TFound> out;
    TNTFS_FIND_DATA folder;
    if (!vfs.FileNameToInode(u"\\Recovered files", folder, nullptr, false)) return out;
    for (const TNTFS_FIND_DATA& group : Children(folder))
      for (const TNTFS_FIND_DATA& file : Children(group)) out.push_back({FindDataName(group), FindDataName(file), file});
    return out;
  }

  std::vector<TNTFS_FIND_DATA> Children(const TNTFS_FIND_DATA& Folder) {
    std::vector<TNTFS_FIND_DATA> out;
    TNTFS_FIND_DATA fd;
    THandle h = vfs.FindFirstEx(Folder, fd, nullptr);
    if (IsNoHandle(h)) return out;
    EXPECT_EQ(FindDataName(fd), u"..");
    while (vfs.FindNext(h, fd)) out.push_back(fd);
    vfs.FindClose(h);
    return out;
  }

  TBytes ReadFound(const TNTFS_FIND_DATA& F, uint32_t Block = 65536) {
    TBytes out;
    THandle h = vfs.ResetFileEx(F, 0);
    std::vector<uint8_t> buf(Block);
    for (;;) {
      const int64_t n = vfs.BlockRead(h, buf.data(), Block);
      if (n <= 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    EXPECT_TRUE(vfs.Eof(h));
    vfs.CloseFile(h);
    return out;
  }

  int ScansStarted() const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.first == 0; }));
  }

  TImageFileStorage storage;
  TUnknowFS reader;
  TVFS vfs;
  std::vector<std::pair<int32_t, std::u16string>> calls;
  int32_t StopAt = -1;
};

class SectorScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FillMessageTable();
    // Every look at the clock is 301 ms later: the scan reports after every chunk.
    SetTickCountSource([this] { return fClock += 301; });
  }
  void TearDown() override {
    SetTickCountSource({});
    Quick_Scan = false;
    ScanFreeSpaceOnly = false;
    OnFileFound = nullptr;
    GlobalAbort = false;
  }
  std::string Path(const std::string& Name) {
    return TempPath(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" + Name);
  }
  uint64_t fClock = 0;
};

// Start sectors of the files grep finds at sector starts, leaving out those inside a file
// found before (text files claim their sectors).
std::set<int64_t> ExpectedStarts(const std::string& Image, const std::string& Pattern,
                                 const std::map<int64_t, int64_t>& Claimed = {}) {
  std::set<int64_t> out;
  for (int64_t off : GrepOffsets(Image, Pattern)) {
    if (off % kSector != 0) continue;
    bool inside = false;
    for (const auto& [first, size] : Claimed)
      if (off / kSector > first && off < first * kSector + size) inside = true;
    if (!inside) out.insert(off / kSector);
  }
  return out;
}

const char* kVCardPattern = "(\\xEF\\xBB\\xBF)?BEGIN:VCARD";
const char* kWabPattern = "\\x9C\\xCB\\xCB\\x8D\\x13\\x75\\xD2\\x11";

TEST_F(SectorScanTest, RawImageCarvesEveryBookWithItsBytes) {
  // Books at known sectors of a 16 MiB image, with text that only looks like a card.
  struct TPlaced {
    int64_t Sector;
    TBytes Bytes;
  };
  std::string cards200 = MakeTestCards(200, 7);
  std::string cards200blank;
  for (int i = 0; i < 3; ++i) cards200blank += (i ? "\r\n\r\n" : "") + MakeTestCards(1, 100 + i);
  const std::vector<TPlaced> books = {
      {100, ToBytes(MakeTestCards(1, 1))},
      {3000, ToBytes(cards200)},
      {8000, MakeTestWab(3, 1)},
      {20000, MakeTestWab(5, 2)},
      {25000, ToBytes(MakeTestCards(2, 3, "\n"))},
      {26000, ToBytes("\xEF\xBB\xBF" + MakeTestCards(1, 4))},
      {27000, ToBytes(cards200blank)},
  };
  const std::string image = Path("raw.img");
  TImageBuilder img(image, 16 << 20);
  for (const auto& b : books) img.Put(b.Sector * kSector, b.Bytes);
  img.Put(30000 * kSector + 7, ToBytes("BEGIN:VCARD\r\nFN:not at a sector start\r\nEND:VCARD\r\n"));
  img.Put(31000 * kSector, ToBytes("BEGIN:VCARD\r\nFN:never ends\r\n"));

  TScanRig rig(image);
  const auto found = rig.List();

  std::map<int64_t, TFound> bySector;
  for (const auto& f : found) bySector[f.Entry.MFT_Reference] = f;
  std::map<int64_t, int64_t> claimed;
  std::set<int64_t> vcf, wab;
  for (const auto& [s, f] : bySector) {
    if (f.Name.ends_with(u".vcf")) {
      vcf.insert(s);
      claimed[s] = f.Entry.FileSize;
    } else {
      EXPECT_TRUE(f.Name.ends_with(u".wab")) << std::string(f.Name.begin(), f.Name.end());
      wab.insert(s);
    }
  }
  EXPECT_EQ(vcf, ExpectedStarts(image, kVCardPattern, claimed));
  EXPECT_EQ(wab, ExpectedStarts(image, kWabPattern));
  EXPECT_EQ(vcf, (std::set<int64_t>{100, 3000, 25000, 26000, 27000, 31000}));
  EXPECT_EQ(wab, (std::set<int64_t>{8000, 20000}));

  // Carved bytes equal the originals.
  for (const auto& b : books) {
    ASSERT_TRUE(bySector.count(b.Sector)) << b.Sector;
    const TFound& f = bySector[b.Sector];
    EXPECT_EQ(f.Entry.FileSize, static_cast<int64_t>(b.Bytes.size())) << b.Sector;
    const std::string original = Path(std::to_string(b.Sector) + ".orig");
    const std::string carved = Path(std::to_string(b.Sector) + ".carved");
    WriteFile(original, b.Bytes);
    WriteFile(carved, rig.ReadFound(f.Entry));
    EXPECT_TRUE(FilesEqual(original, carved)) << b.Sector;
  }
  // A card whose end line is gone keeps its lines of text, and nothing of the zeros after them.
  EXPECT_EQ(bySector[31000].Entry.FileSize, 28);

  // The carved run of 200 cards holds all 200 contacts.
  const TBytes run = rig.ReadFound(bySector[3000].Entry, 4096);
  TWAB_Arr contacts;
  ASSERT_TRUE(VCard_ParseCards(std::string_view(reinterpret_cast<const char*>(run.data()), run.size()), contacts));
  EXPECT_EQ(contacts.size(), 200u);

  // Two groups, the one made last (WAB, first met at sector 8000) listed first.
  ASSERT_FALSE(found.empty());
  EXPECT_TRUE(found.front().Group.ends_with(u"(wab)"));
  EXPECT_TRUE(found.back().Group.ends_with(u"(vcf)"));
}

TEST_F(SectorScanTest, NamesCountFromOneInListingAndLookup) {
  const std::string image = Path("names.img");
  TImageBuilder img(image, 2 << 20);
  for (int i = 0; i < 3; ++i) img.Put((100 + 50 * i) * kSector, ToBytes(MakeTestCards(1, i)));
  TScanRig rig(image);
  const auto found = rig.List();
  ASSERT_EQ(found.size(), 3u);
  // Newest first: the card found last is 00000001.
  EXPECT_EQ(found[0].Name, u"00000001.vcf");
  EXPECT_EQ(found[0].Entry.MFT_Reference, 200);
  EXPECT_EQ(found[2].Name, u"00000003.vcf");
  EXPECT_EQ(found[2].Entry.MFT_Reference, 100);
  for (const auto& f : found) {
    TNTFS_FIND_DATA byPath;
    ASSERT_TRUE(rig.vfs.FileNameToInode(u"\\Recovered files\\" + f.Group + u"\\" + f.Name, byPath, nullptr, true));
    EXPECT_EQ(byPath.MFT_Reference, f.Entry.MFT_Reference);
    EXPECT_EQ(rig.vfs.GetFirstFileSector(byPath), f.Entry.MFT_Reference);
    EXPECT_EQ(byPath.dwFileAttributes, faPowerSearch | faDeleted);
  }
  // The folder entries carry the folder bit and the total size.
  TNTFS_FIND_DATA folder;
  ASSERT_TRUE(rig.vfs.InsertRecoveredFilesFolder(folder));
  EXPECT_EQ(FindDataName(folder), u"Recovered files");
  EXPECT_EQ(folder.MFT_Reference, -2);
  EXPECT_EQ(folder.dwFileAttributes, faPowerSearch | faDeleted | FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(folder.FileSize, found[0].Entry.FileSize * 3);
}

// A caller that closes nothing: files open mid-read and listings never ended go with the
// reader (the sanitizers' leak check fails the test otherwise).
TEST_F(SectorScanTest, AScanWhoseCallerClosesNothingLeaksNothing) {
  const std::string image = Path("unclosed.img");
  TImageBuilder img(image, 2 << 20);
  img.Put(100 * kSector, ToBytes(MakeTestCards(3, 1)));
  img.Put(400 * kSector, MakeTestWab(4, 2));
  auto rig = std::make_unique<TScanRig>(image);
  const auto found = rig->List();
  ASSERT_EQ(found.size(), 2u);
  std::vector<uint8_t> buf(700);
  for (const auto& f : found)
    for (int i = 0; i < 2; ++i) {
      const THandle h = rig->vfs.ResetFileEx(f.Entry, 0);
      ASSERT_FALSE(IsNoHandle(h));
      EXPECT_GT(rig->vfs.BlockRead(h, buf.data(), static_cast<uint32_t>(buf.size())), 0);
    }
  TNTFS_FIND_DATA fd;
  EXPECT_FALSE(IsNoHandle(rig->vfs.FindFirst(u"\\", fd)));
  EXPECT_FALSE(IsNoHandle(rig->vfs.FindFirst(u"\\Recovered files", fd)));
  THandle group = rig->vfs.FindFirst(u"\\Recovered files\\" + found[0].Group, fd);
  ASSERT_FALSE(IsNoHandle(group));
  EXPECT_TRUE(rig->vfs.FindNext(group, fd));
  rig.reset();
}

TEST_F(SectorScanTest, ProgressListingTwiceAndQuickScan) {
  const std::string image = Path("progress.img");
  TImageBuilder img(image, 1000 * kSector);
  img.Put(10 * kSector, ToBytes(MakeTestCards(1, 1)));
  {
    TScanRig rig(image);
    EXPECT_EQ(rig.List().size(), 1u);
    EXPECT_EQ(rig.List().size(), 1u);
    EXPECT_EQ(rig.ScansStarted(), 1);
    EXPECT_TRUE(rig.vfs.Scanned);
    std::vector<int32_t> loop;
    for (const auto& c : rig.calls)
      if (c.second.starts_with(u"Search by signatures. Found")) loop.push_back(c.first);
    ASSERT_FALSE(loop.empty());
    EXPECT_GE(*std::min_element(loop.begin(), loop.end()), 10);
    EXPECT_LE(*std::max_element(loop.begin(), loop.end()), 99);
    ASSERT_GE(rig.calls.size(), 2u);
    EXPECT_EQ(rig.calls[rig.calls.size() - 2], std::make_pair(100, std::u16string(u"Done")));
    EXPECT_EQ(rig.calls.back().first, -1);
    // Nothing stays allocated or running once the scan is over.
    EXPECT_EQ(rig.storage.HeapCache(), nullptr);
    EXPECT_FALSE(rig.storage.BufferedRead());
    EXPECT_FALSE(rig.vfs.SectorMap().Allocated());
  }
  Quick_Scan = true;
  TScanRig quick(image);
  EXPECT_TRUE(quick.List().empty());
  TNTFS_FIND_DATA folder;
  ASSERT_TRUE(quick.vfs.FileNameToInode(u"\\Recovered files", folder, nullptr, false));
  EXPECT_TRUE(quick.Children(folder).empty());
  EXPECT_FALSE(quick.vfs.Scanned);
  EXPECT_EQ(quick.ScansStarted(), 0);
}

TEST_F(SectorScanTest, AbortKeepsWhatWasFound) {
  const std::string image = Path("abort.img");
  const int64_t sectors = 20000;
  TImageBuilder img(image, sectors * kSector);
  // Two books early, two late.
  for (int64_t s : {500, 4000, 16000, 19000}) img.Put(s * kSector, ToBytes(MakeTestCards(1, static_cast<int>(s))));
  TScanRig rig(image);
  rig.StopAt = 40;
  std::set<int64_t> sectorsFound;
  for (const auto& f : rig.List()) sectorsFound.insert(f.Entry.MFT_Reference);
  EXPECT_EQ(sectorsFound, (std::set<int64_t>{500, 4000}));
  EXPECT_TRUE(rig.vfs.Scanned);
  // Listing again shows the same and does not scan again.
  rig.StopAt = -1;
  EXPECT_EQ(rig.List().size(), 2u);
  EXPECT_EQ(rig.ScansStarted(), 1);

  // The stop flag ends the scan the same way.
  TScanRig flagged(image);
  int seen = 0;
  flagged.vfs.fProgressProc = [&](int32_t Percent, const char16_t*) {
    if (Percent >= 40 && ++seen == 1) GlobalAbort = true;
    return true;
  };
  std::set<int64_t> flaggedFound;
  for (const auto& f : flagged.List()) flaggedFound.insert(f.Entry.MFT_Reference);
  EXPECT_EQ(flaggedFound, (std::set<int64_t>{500, 4000}));
}

TEST_F(SectorScanTest, HookDecidesAndClaimedSectorsStayClaimed) {
  const std::string image = Path("hook.img");
  TImageBuilder img(image, 4000 * kSector);
  // A card without a length gets 5120 bytes and claims 10 sectors: the card 9 sectors later is
  // inside it; the one 10 sectors later is not.
  img.Put(100 * kSector, ToBytes("BEGIN:VCARD\r\n\x01\x02"));
  img.Put(109 * kSector, ToBytes(MakeTestCards(1, 1)));
  img.Put(110 * kSector, ToBytes(MakeTestCards(1, 2)));
  img.Put(1000 * kSector, MakeTestWab(2, 1));
  std::vector<std::u16string> offered;
  OnFileFound = [&](TNTFS_FIND_DATA& F, const std::u16string& Text, std::shared_ptr<void>& Data) {
    offered.push_back(FindDataName(F) + u"|" + Text);
    EXPECT_EQ(F.dwFileAttributes, faPowerSearch);
    Data = std::make_shared<int>(static_cast<int>(F.MFT_Reference));
    return F.MFT_Reference != 110;  // the hook drops this one
  };
  TScanRig rig(image);
  const auto found = rig.List();
  EXPECT_EQ(offered, (std::vector<std::u16string>{u"File.vcf|vcf", u"File.vcf|vcf", u"File.wab|wab"}));
  ASSERT_EQ(found.size(), 2u);
  for (const auto& f : found) {
    void* data = rig.vfs.GetUserData(f.Entry);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(*static_cast<int*>(data), f.Entry.MFT_Reference);
  }
}

// A type whose header check throws on one marker, registered behind the address-book types.
bool ThrowingCheck(TPWS_Data& Data) {
  if (Data.buffSize >= 8 && std::memcmp(Data.pBuff, "THROWME!", 8) == 0) throw std::runtime_error("bad candidate");
  return false;
}

std::vector<std::u16string> gLogLines;
void CollectLog(const std::u16string& Line, TErrorType) { gLogLines.push_back(Line); }

TEST_F(SectorScanTest, AFailingDetectorDoesNotEndTheScan) {
  RegisterAddressBookFileTypes();
  TPowerSearchFileInfo t;
  SetPwsExtension(t.Extension, "bad");
  t.CheckHeaderProc = ThrowingCheck;
  ASSERT_TRUE(RegisterPowerSearchFile(t));
  const std::string image = Path("throw.img");
  TImageBuilder img(image, 2000 * kSector);
  img.Put(50 * kSector, ToBytes("THROWME!"));
  img.Put(60 * kSector, ToBytes(MakeTestCards(1, 1)));
  SetLogCallback(CollectLog);
  const TOnScopeExit quiet([] { SetLogCallback(nullptr); });
  TScanRig rig(image);
  const auto found = rig.List();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Entry.MFT_Reference, 60);
  EXPECT_TRUE(rig.vfs.Scanned);
  EXPECT_TRUE(std::any_of(gLogLines.begin(), gLogLines.end(),
                          [](const std::u16string& l) { return l.find(u"bad candidate") != std::u16string::npos; }));
}

TEST_F(SectorScanTest, FoundFileReadsAndSeeks) {
  TMemoryStorage storage(512, 100);
  TBytes content(1500);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  std::copy(content.begin(), content.end(), storage.Bytes().begin() + 20 * kSector);
  TUnknowFS reader(&storage);
  TVFS vfs(&reader);
  TNTFS_FIND_DATA f;
  f.MFT_Reference = 20;
  f.FileSize = 1000;
  THandle h = vfs.ResetFileEx(f, 0);
  EXPECT_EQ(vfs.GetFileSize(h), 1000);
  std::vector<uint8_t> buf(65536);
  EXPECT_EQ(vfs.BlockRead(h, buf.data(), 65536), 1000);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 1000, content.begin()));
  EXPECT_TRUE(vfs.Eof(h));
  EXPECT_EQ(vfs.Seek(h, -100, kSeekFromEnd), 512);
  EXPECT_EQ(vfs.BlockRead(h, buf.data(), 65536), 488);
  EXPECT_EQ(buf[0], content[512]);
  // A buffer that is not a whole number of sectors: the file still comes whole, in order.
  vfs.Seek(h, 0, kSeekFromBeginning);
  TBytes again;
  for (int64_t n; (n = vfs.BlockRead(h, buf.data(), 700)) > 0;) again.insert(again.end(), buf.begin(), buf.begin() + n);
  EXPECT_EQ(again, TBytes(content.begin(), content.begin() + 1000));
  EXPECT_EQ(vfs.Seek(h, -5, kSeekFromBeginning), -1);
  EXPECT_TRUE(vfs.CloseFile(h));
  EXPECT_EQ(h, 0);
  EXPECT_EQ(vfs.GetFileSize(-1), -1);
  EXPECT_EQ(vfs.BlockRead(18, buf.data(), 512), 0);

  // A read error ends the block early with what was read.
  f.FileSize = 1500;
  storage.AddBadSector(22);
  h = vfs.ResetFileEx(f, 0);
  EXPECT_EQ(vfs.BlockRead(h, buf.data(), 65536), 1024);
  vfs.CloseFile(h);
}

// Scans the companion's volume and answers the first sectors of what it carved.
std::set<int64_t> ScanFirstSectors(TVFS& Vfs) {
  Vfs.fProgressProc = [](int32_t, const char16_t*) { return true; };
  TNTFS_FIND_DATA folder;
  std::set<int64_t> found;
  if (!Vfs.FileNameToInode(u"\\Recovered files", folder, nullptr, false)) return found;
  for (PTreeNode g = Vfs.Files().RecoveredFilesFolder()->Child; g; g = g->Next)
    for (PTreeNode f = g->Child; f; f = f->Next) found.insert(TVFS_Tree::AsVfsNode(f)->Ref);
  return found;
}

// A card of Size bytes whose end line is its last line.
std::string CardOfSize(int Seed, size_t Size) {
  const std::string head = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:P" + std::to_string(Seed) + "\r\nNOTE:";
  const std::string tail = "\r\nEND:VCARD\r\n";
  return head + std::string(Size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(SectorScanTest, BooksWhereTheReadAheadWindowMovesOrEnds) {
  // 200000 sectors: the window of 81920 sectors slides several times and its ring wraps at
  // multiples of 81920. Books straddle those places, the end of the volume and sector ends.
  const int64_t total = 200000;
  std::map<int64_t, TBytes> books;
  for (int64_t s : {81919, 81921, 98431, 114815, 131199, 163839, 163841}) books[s] = ToBytes(CardOfSize(static_cast<int>(s), 955));
  const std::string endAcross = CardOfSize(1, 512 + 510 + 11);  // end line from byte 510 of its second sector
  books[50000] = ToBytes(endAcross);
  books[81800] = ToBytes(MakeTestCards(300, 9));  // a run across the first seam
  books[60000] = ToBytes(CardOfSize(2, 100));
  books[60001] = ToBytes(CardOfSize(3, 100));  // right behind another book
  books[70000] = MakeTestWab(3, 1);
  books[total - 4] = ToBytes(CardOfSize(5, 1024));
  books[total - 1] = ToBytes(CardOfSize(4, 512));  // ends with the volume
  const std::string image = Path("edges.img");
  TImageBuilder img(image, total * kSector);
  for (const auto& [s, b] : books) img.Put(s * kSector, b);

  TScanRig rig(image);
  std::map<int64_t, TBytes> carved;
  for (const auto& f : rig.List()) carved[f.Entry.MFT_Reference] = rig.ReadFound(f.Entry);
  EXPECT_EQ(carved.size(), books.size());
  for (const auto& [s, b] : books) EXPECT_TRUE(carved[s] == b) << s;

  // The same on a storage of 4096-byte sectors.
  const int32_t big = 4096;
  TMemoryStorage storage(big, 30000);
  std::map<int64_t, TBytes> bigBooks = {{10, ToBytes(CardOfSize(6, 5000))}, {12, MakeTestWab(4, 2)},
                                        {200, ToBytes(MakeTestCards(200, 3))}, {29999, ToBytes(CardOfSize(7, 3000))}};
  for (const auto& [s, b] : bigBooks) std::copy(b.begin(), b.end(), storage.Bytes().begin() + s * big);
  TUnknowFS reader(&storage);
  TVFS vfs(&reader);
  const std::set<int64_t> found = ScanFirstSectors(vfs);
  EXPECT_EQ(found.size(), bigBooks.size());
  for (PTreeNode g = vfs.Files().RecoveredFilesFolder()->Child; g; g = g->Next)
    for (PTreeNode f = g->Child; f; f = f->Next) {
      TNTFS_FIND_DATA fd;
      vfs.Files().GetFindData(f, fd);
      ASSERT_TRUE(bigBooks.count(fd.MFT_Reference)) << fd.MFT_Reference;
      const TBytes& b = bigBooks[fd.MFT_Reference];
      TBytes out(b.size() + big);
      THandle h = vfs.ResetFileEx(fd, 0);
      out.resize(static_cast<size_t>(std::max<int64_t>(vfs.BlockRead(h, out.data(), static_cast<uint32_t>(out.size())), 0)));
      vfs.CloseFile(h);
      EXPECT_TRUE(out == b) << fd.MFT_Reference;
    }
}

TEST_F(SectorScanTest, UnreadableSectorsAreOfferedAsZeros) {
  TMemoryStorage storage(512, 4000);
  const TBytes card = ToBytes(MakeTestCards(1, 1));
  for (int64_t s : {100, 105, 130}) std::copy(card.begin(), card.end(), storage.Bytes().begin() + s * kSector);
  // The chunk holding sector 129 cannot be read whole; its other sectors still count, and none
  // of them shows bytes of the chunk before it.
  storage.AddBadSector(129);
  TUnknowFS reader(&storage);
  TVFS vfs(&reader);
  const std::set<int64_t> found = ScanFirstSectors(vfs);
  EXPECT_EQ(found, (std::set<int64_t>{100, 105, 130}));
  EXPECT_TRUE(vfs.Scanned);
  // Cards that end before the bad sector keep their own length, so they claim no neighbour.
  for (PTreeNode f = vfs.Files().RecoveredFilesFolder()->Child->Child; f; f = f->Next)
    EXPECT_EQ(TVFS_Tree::AsVfsNode(f)->Size, static_cast<int64_t>(card.size())) << TVFS_Tree::AsVfsNode(f)->Ref;
}

// A volume whose reader knows some of the books: it reports each known file's first sector.
class TKnownFilesReader : public TMemoryReader {
 public:
  using TMemoryReader::TMemoryReader;
  int64_t GetFirstFileSector(const TNTFS_FIND_DATA& FD) override {
    auto it = FirstSectors.find(FD.MFT_Reference);
    return it == FirstSectors.end() ? -1 : it->second;
  }
  std::map<int64_t, int64_t> FirstSectors;  // reference -> first sector
};

TEST_F(SectorScanTest, KnownTextFilesAreNotCarvedAgain) {
  TMemoryStorage storage(512, 4000);
  const TBytes card = ToBytes(MakeTestCards(1, 1));
  const TBytes wab = MakeTestWab(2, 1);
  for (int64_t s : {100, 200, 300}) std::copy(card.begin(), card.end(), storage.Bytes().begin() + s * kSector);
  std::copy(wab.begin(), wab.end(), storage.Bytes().begin() + 1000 * kSector);

  TKnownFilesReader reader(&storage);
  PTreeNode books = reader.AddFolder(nullptr, u"books");
  PTreeNode live = reader.AddFile(books, u"live.vcf", card);
  PTreeNode gone = reader.AddFile(nullptr, u"gone.vcf", {}, faDeleted);  // deleted, size 0
  PTreeNode book = reader.AddFile(books, u"book.wab", wab);
  reader.FirstSectors[reader.Entry(live).MFT_Reference] = 100;
  reader.FirstSectors[reader.Entry(gone).MFT_Reference] = 200;
  reader.FirstSectors[reader.Entry(book).MFT_Reference] = 1000;
  // The sector at 300 belongs to a book whose folder entry is gone: only carving finds it.
  TVFS vfs(&reader);
  const std::set<int64_t> found = ScanFirstSectors(vfs);
  // WAB is not text-like: a known WAB file is carved as well.
  EXPECT_EQ(found, (std::set<int64_t>{300, 1000}));

  // Scanning free space only: a reader that reports every sector used leaves nothing to scan.
  TKnownFilesReader used(&storage);
  TVFS onlyFree(&used);
  TPowerSearchParams params;
  params.ScanFreeSpaceOnly = true;
  onlyFree.SetPowerSearchParams(params);
  EXPECT_TRUE(ScanFirstSectors(onlyFree).empty());
  EXPECT_TRUE(onlyFree.Scanned);
}

TEST_F(SectorScanTest, FatBooksTheReaderListsAreNotCarvedAgain) {
  if (RunShell("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null") != 0) GTEST_SKIP() << "mtools missing";
  const std::string dir = Path("fatsrc");
  RunShell("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
  const std::map<std::string, TBytes> books = {
      {"GONE.VCF", ToBytes(MakeTestCards(200, 1))}, {"GONE.WAB", MakeTestWab(9, 1)},
      {"LIVE.VCF", ToBytes(MakeTestCards(3, 2))},   {"LIVE.WAB", MakeTestWab(4, 2)},
      {"DEAD.VCF", ToBytes(MakeTestCards(2, 3))},
  };
  for (const auto& [name, bytes] : books) WriteFile(dir + "/" + name, bytes);
  WriteFile(dir + "/E1", {});
  WriteFile(dir + "/E2", {});
  const std::string image = Path("fat.img");
  const std::string m = "mtools_skip_check=1 ";
  // GONE.* are deleted and their folder entries then taken by two empty files (which take no
  // cluster, so the books' data stays); DEAD.VCF is deleted with its entry kept.
  const std::string script = "rm -f '" + image + "' && mkfs.fat -C -F 16 -S 512 -s 4 '" + image +
                             "' 16384 >/dev/null && cd '" + dir + "' && " + m + "mmd -i '" + image + "' ::/BOOKS && " + m +
                             "mcopy -i '" + image + "' GONE.VCF GONE.WAB LIVE.VCF LIVE.WAB DEAD.VCF ::/BOOKS && " + m +
                             "mdel -i '" + image + "' ::/BOOKS/GONE.VCF ::/BOOKS/GONE.WAB && " + m + "mcopy -i '" + image +
                             "' E1 E2 ::/BOOKS && " + m + "mdel -i '" + image + "' ::/BOOKS/DEAD.VCF";
  ASSERT_EQ(RunShell(script), 0);

  TImageFileStorage storage(image);
  storage.Open(true, false, false);
  TFAT reader(&storage, true);
  ASSERT_TRUE(reader.InitVolume());
  reader.SetVolumeParams(0, nullptr);
  reader.EnableUnerase();
  TVFS vfs(&reader);
  vfs.fProgressProc = [](int32_t, const char16_t*) { return true; };
  TNTFS_FIND_DATA folder;
  ASSERT_TRUE(vfs.FileNameToInode(u"\\Recovered files", folder, nullptr, false));
  std::map<int64_t, TNTFS_FIND_DATA> carved;
  for (PTreeNode g = vfs.Files().RecoveredFilesFolder()->Child; g; g = g->Next)
    for (PTreeNode f = g->Child; f; f = f->Next) {
      TNTFS_FIND_DATA fd;
      vfs.Files().GetFindData(f, fd);
      carved[fd.MFT_Reference] = fd;
    }

  // Where each book starts on the volume, found by its bytes.
  auto startOf = [&](const std::string& Name) {
    const TBytes& b = books.at(Name);
    int64_t found = -1;
    TReadOnlyDevice dev;
    dev.Open(image);
    std::vector<uint8_t> sector(512);
    for (int64_t s = 0; s * 512 < dev.Size() && found < 0; ++s)
      if (dev.ReadAt(s * 512, sector.data(), 512) == 512 &&
          std::equal(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(512, b.size())), sector.begin()))
        found = s;
    return found;
  };
  std::set<int64_t> expected = {startOf("GONE.VCF"), startOf("GONE.WAB"), startOf("LIVE.WAB")};
  EXPECT_EQ(expected.count(-1), 0u);
  std::set<int64_t> got;
  for (const auto& [s, fd] : carved) got.insert(s);
  EXPECT_EQ(got, expected);
  ASSERT_GE(startOf("LIVE.VCF"), 0);
  ASSERT_GE(startOf("DEAD.VCF"), 0);
  EXPECT_EQ(carved.count(startOf("LIVE.VCF")), 0u);
  EXPECT_EQ(carved.count(startOf("DEAD.VCF")), 0u);

  // Hits equal grep's offsets at sector starts, less the text books the reader still lists.
  std::set<int64_t> grepVcf = ExpectedStarts(image, kVCardPattern, {});
  grepVcf.erase(startOf("LIVE.VCF"));
  grepVcf.erase(startOf("DEAD.VCF"));
  std::set<int64_t> grepBooks = ExpectedStarts(image, kWabPattern);
  grepBooks.insert(grepVcf.begin(), grepVcf.end());
  EXPECT_EQ(got, grepBooks);

  for (const std::string name : {"GONE.VCF", "GONE.WAB"}) {
    const TNTFS_FIND_DATA& fd = carved[startOf(name)];
    THandle h = vfs.ResetFileEx(fd, 0);
    TBytes out(static_cast<size_t>(fd.FileSize));
    int64_t at = 0;
    for (int64_t n; at < fd.FileSize && (n = vfs.BlockRead(h, out.data() + at, static_cast<uint32_t>(out.size() - at))) > 0;) at += n;
    vfs.CloseFile(h);
    const std::string carvedPath = Path(name + ".carved");
    WriteFile(carvedPath, out);
    EXPECT_TRUE(FilesEqual(carvedPath, dir + "/" + name)) << name;
  }
}

TEST_F(SectorScanTest, Ext4BooksAreFoundOnlyByCarving) {
  if (RunShell("command -v mkfs.ext4 >/dev/null") != 0) GTEST_SKIP() << "mkfs.ext4 missing";
  const std::string dir = Path("ext4src");
  RunShell("rm -rf '" + dir + "' && mkdir -p '" + dir + "/books'");
  const TBytes wab = MakeTestWab(12, 9);
  const TBytes vcf = ToBytes(MakeTestCards(200, 9));
  WriteFile(dir + "/books/home.wab", wab);
  WriteFile(dir + "/books/people.vcf", vcf);
  const std::string image = Path("ext4.img");
  ASSERT_EQ(RunShell("rm -f '" + image + "' && mkfs.ext4 -q -F -b 4096 -d '" + dir + "' '" + image + "' 8M >/dev/null 2>&1"), 0);

  TScanRig rig(image);
  const auto found = rig.List();
  std::set<int64_t> expected = ExpectedStarts(image, kVCardPattern, {});
  EXPECT_EQ(expected.size(), 1u);
  const std::set<int64_t> wabStarts = ExpectedStarts(image, kWabPattern);
  expected.insert(wabStarts.begin(), wabStarts.end());
  std::set<int64_t> got;
  std::map<std::u16string, int> kinds;
  for (const auto& f : found) {
    const std::u16string ext = f.Name.substr(f.Name.size() - 3);
    ++kinds[ext];
    got.insert(f.Entry.MFT_Reference);
    const std::string carved = Path(std::to_string(f.Entry.MFT_Reference) + ".carved");
    WriteFile(carved, rig.ReadFound(f.Entry));
    EXPECT_TRUE(FilesEqual(carved, dir + (ext == u"wab" ? "/books/home.wab" : "/books/people.vcf")));
  }
  EXPECT_EQ(kinds[u"wab"], 1);
  EXPECT_EQ(kinds[u"vcf"], 1);
  EXPECT_EQ(got, expected);
}

TBytes RandomBytes(size_t Count, uint32_t Seed) {
  std::mt19937 random(Seed);
  TBytes b(Count);
  for (uint8_t& c : b) c = static_cast<uint8_t>(random());
  return b;
}

TBytes ReadWholeFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The contacts the address-book file object reads from carved bytes; -1 when it sees no book.
int ContactsIn(const TBytes& Bytes, TWAB_Arr* Contacts = nullptr) {
  TMemoryStream s(Bytes);
  TAddressBookFile_Parse book(&s);
  if (!book.Assign(&s)) return -1;
  const int n = book.ParseFile() ? static_cast<int>(book.Records().size()) : 0;
  if (Contacts != nullptr) *Contacts = book.Records();
  return n;
}

bool SameSha256(const std::string& A, const std::string& B) {
  return RunShell("[ \"$(sha256sum < '" + A + "')\" = \"$(sha256sum < '" + B + "')\" ]") == 0;
}

// Copies of one test, and two tests that place the same exports, run as processes at the same
// time: what one writes at a scratch path is never what the other reads there.
TEST(ScanScratchTest, TwoProcessesNeverShareAScratchPath) {
  const std::string mine = TempPath("shared-name");
  WriteFile(mine, ToBytes("first process"));
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other process writes at the same name and tells where that was.
    ::close(out[0]);
    int rc = 1;
    try {
      const std::string theirs = TempPath("shared-name");
      WriteFile(theirs, ToBytes("second process"));
      rc = ::write(out[1], theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size()) ? 0 : 1;
    } catch (const std::exception&) {
    }
    ::_exit(rc);
  }
  ::close(out[1]);
  std::string theirs;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) theirs.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(ReadWholeFile(mine), ToBytes("first process"));
  if (!theirs.empty() && theirs != mine) std::filesystem::remove_all(std::filesystem::path(theirs).parent_path());
}

// 25-card exports by four independent vCard libraries, card 2 with a photo of 50 KB and card 11
// with one of 2 MB (random bytes), and the forms other programs store them in: UTF-16 of either
// byte order with and without a mark, CR-only line ends, lower and mixed case, a byte-order mark
// and blank lines before the first card. Answers file name -> bytes.
std::map<std::string, TBytes> PhotoExports(const std::string& Dir) {
  std::map<std::string, TBytes> out;
  if (RunShell("rm -rf '" + Dir + "' && mkdir -p '" + Dir + "/out'") != 0) return out;
  WriteFile(Dir + "/small.jpg", RandomBytes(50 * 1024, 2));
  WriteFile(Dir + "/large.jpg", RandomBytes(2 * 1024 * 1024, 11));
  const std::string o = "'" + Dir + "/out/";
  const std::string script =
      "sh '" + std::string(RL_FIXTURE_DIR) + "/vcard/make_photo_cards.sh' '" + Dir + "/out' '" + Dir + "/small.jpg' '" +
      Dir + "/large.jpg' >/dev/null && cd '" + Dir + "/out' && iconv -f UTF-8 -t UTF-16LE vobject-photos.vcf > utf16le.vcf" +
      " && { printf '\\376\\377'; iconv -f UTF-8 -t UTF-16BE textvcard-photos.vcf; } > utf16be-mark.vcf" +
      " && tr -d '\\n' < ezvcard-photos.vcf > cr-only.vcf" +
      " && sed 's/^BEGIN:VCARD/begin:vcard/; s/^END:VCARD/End:VCard/' sabre-photos.vcf > mixed-case.vcf" +
      " && { printf '\\357\\273\\277\\r\\n\\r\\n'; cat vobject-photos.vcf; } > mark-and-blank-lines.vcf";
  if (RunShell(script) != 0) return out;
  for (const auto& entry : std::filesystem::directory_iterator(Dir + "/out"))
    out[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
  return out;
}

// Made once for the tests that place them.
const std::map<std::string, TBytes>& SharedPhotoExports() {
  static const std::map<std::string, TBytes> exports = PhotoExports(TempPath("photo-exports"));
  return exports;
}

// Every carved file of the volume by its first sector.
std::map<int64_t, TNTFS_FIND_DATA> CarvedFiles(TVFS& Vfs) {
  Vfs.fProgressProc = [](int32_t, const char16_t*) { return true; };
  std::map<int64_t, TNTFS_FIND_DATA> carved;
  TNTFS_FIND_DATA folder;
  if (!Vfs.FileNameToInode(u"\\Recovered files", folder, nullptr, false)) return carved;
  for (PTreeNode g = Vfs.Files().RecoveredFilesFolder()->Child; g; g = g->Next)
    for (PTreeNode f = g->Child; f; f = f->Next) {
      TNTFS_FIND_DATA fd;
      Vfs.Files().GetFindData(f, fd);
      carved[fd.MFT_Reference] = fd;
    }
  return carved;
}

TBytes ReadCarved(TVFS& Vfs, const TNTFS_FIND_DATA& F) {
  TBytes out(static_cast<size_t>(std::max<int64_t>(F.FileSize, 0)));
  THandle h = Vfs.ResetFileEx(F, 0);
  int64_t at = 0;
  for (int64_t n; at < F.FileSize && (n = Vfs.BlockRead(h, out.data() + at, static_cast<uint32_t>(out.size() - at))) > 0;)
    at += n;
  Vfs.CloseFile(h);
  out.resize(static_cast<size_t>(at));
  return out;
}

TEST_F(SectorScanTest, PhotoExportsOfEveryProducerAndFormAreCarvedWhole) {
  const std::map<std::string, TBytes>& exports = SharedPhotoExports();
  ASSERT_EQ(exports.size(), 9u);
  // One after another from sector 70000, each behind a zero-filled gap: one of them crosses
  // the read-ahead window's seam at sector 81920.
  const std::string image = Path("photos.img");
  TImageBuilder img(image, int64_t{120} << 20);
  std::map<int64_t, std::string> placed;
  int64_t sector = 70000;
  bool crossesSeam = false;
  for (const auto& [name, bytes] : exports) {
    img.Put(sector * kSector, bytes);
    placed[sector] = name;
    const int64_t next = sector + static_cast<int64_t>(bytes.size() + kSector - 1) / kSector;
    crossesSeam = crossesSeam || (sector < 81920 && next > 81920);
    sector = next + 16;
  }
  ASSERT_TRUE(crossesSeam);
  ASSERT_LT(sector * kSector, int64_t{120} << 20);

  TScanRig rig(image);
  std::map<int64_t, TFound> found;
  for (const auto& f : rig.List()) found[f.Entry.MFT_Reference] = f;
  EXPECT_EQ(found.size(), placed.size());
  for (const auto& [s, name] : placed) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(found.count(s));
    const TBytes& original = exports.at(name);
    EXPECT_EQ(found[s].Entry.FileSize, static_cast<int64_t>(original.size()));
    const TBytes carved = rig.ReadFound(found[s].Entry);
    EXPECT_TRUE(carved == original);
    TWAB_Arr contacts;
    EXPECT_EQ(ContactsIn(carved, &contacts), 25);
    if (contacts.size() == 25u) {
      EXPECT_EQ(contacts[24].Name.Display, u"Person 25");
    }
  }
}

TEST_F(SectorScanTest, PhotoExportsOnFatAfterTheirFolderEntriesAreGone) {
  if (RunShell("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null") != 0) GTEST_SKIP() << "mtools missing";
  const std::string dir = Path("fatphotos");
  RunShell("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
  const std::map<std::string, TBytes>& exports = SharedPhotoExports();
  ASSERT_EQ(exports.size(), 9u);
  // The four producers' own files and one in UTF-16.
  const std::vector<std::string> names = {"ezvcard-photos.vcf", "sabre-photos.vcf", "textvcard-photos.vcf",
                                          "vobject-photos.vcf", "utf16le.vcf"};
  const std::string image = Path("photos-fat.img");
  const std::string m = "mtools_skip_check=1 ";
  std::string copy, del, shortNames;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string shortName = "P" + std::to_string(i) + ".VCF";
    WriteFile(dir + "/" + shortName, exports.at(names[i]));
    shortNames += " " + shortName;
    del += " ::/BOOKS/" + shortName;
  }
  for (int i = 0; i < 5; ++i) WriteFile(dir + "/E" + std::to_string(i), {});
  // Deleted, then their folder entries taken by empty files (which take no cluster).
  const std::string script = "rm -f '" + image + "' && mkfs.fat -C -F 16 -S 512 -s 4 '" + image +
                             "' 40960 >/dev/null && cd '" + dir + "' && " + m + "mmd -i '" + image + "' ::/BOOKS && " + m +
                             "mcopy -i '" + image + "'" + shortNames + " ::/BOOKS && " + m + "mdel -i '" + image + "'" + del +
                             " && " + m + "mcopy -i '" + image + "' E0 E1 E2 E3 E4 ::/BOOKS";
  ASSERT_EQ(RunShell(script), 0);

  TImageFileStorage storage(image);
  storage.Open(true, false, false);
  TFAT reader(&storage, true);
  ASSERT_TRUE(reader.InitVolume());
  reader.SetVolumeParams(0, nullptr);
  reader.EnableUnerase();
  TVFS vfs(&reader);
  const std::map<int64_t, TNTFS_FIND_DATA> carved = CarvedFiles(vfs);
  EXPECT_EQ(carved.size(), names.size());
  std::set<std::string> whole;
  for (const auto& [s, fd] : carved) {
    const TBytes bytes = ReadCarved(vfs, fd);
    for (const std::string& name : names)
      if (bytes == exports.at(name)) whole.insert(name);
    EXPECT_EQ(ContactsIn(bytes), 25) << s;
  }
  EXPECT_EQ(whole, std::set<std::string>(names.begin(), names.end()));
}

// A storage in memory whose read-ahead thread fails every read that reaches a given sector: the
// window then holds less than the scan and the card tracer ask for, or nothing at all.
class TShortWindowStorage : public TMemoryStorage {
 public:
  TShortWindowStorage(int64_t Sectors, int64_t WindowFailsFrom) : TMemoryStorage(512, Sectors), fFrom(WindowFailsFrom) {}
  ~TShortWindowStorage() override { EndBackgroundReads(); }
  bool ReadBlock(int64_t Sector, void* Buffer, int32_t Count) override {
    if (std::this_thread::get_id() != fScanThread && Sector + Count > fFrom) {
      ++fRefused;
      return false;
    }
    return TMemoryStorage::ReadBlock(Sector, Buffer, Count);
  }
  int Refused() const { return fRefused; }

 private:
  std::atomic<int> fRefused{0};
  const std::thread::id fScanThread = std::this_thread::get_id();
  const int64_t fFrom;
};

TEST_F(SectorScanTest, PhotoExportsAreCarvedTheSameWhateverTheReadAheadWindowHolds) {
  const std::map<std::string, TBytes>& exports = SharedPhotoExports();
  ASSERT_EQ(exports.size(), 9u);
  // A 2 MB photo card in each; the second export crosses the first window's end at 81920.
  const std::map<int64_t, TBytes> placed = {{70000, exports.at("ezvcard-photos.vcf")},
                                            {80000, exports.at("utf16le.vcf")}};
  ASSERT_GT(80000 + static_cast<int64_t>(placed.at(80000).size()) / kSector, 81920);
  // The window holds everything, nothing, or ends inside a photo's base64 or before its seam.
  for (const int64_t failsFrom : {INT64_MAX, int64_t{0}, int64_t{72000}, int64_t{81000}}) {
    SCOPED_TRACE(failsFrom);
    TShortWindowStorage storage(100000, failsFrom);
    for (const auto& [s, b] : placed) std::copy(b.begin(), b.end(), storage.Bytes().begin() + s * kSector);
    TUnknowFS reader(&storage);
    TVFS vfs(&reader);
    std::map<int64_t, TBytes> carved;
    for (const auto& [s, fd] : CarvedFiles(vfs)) carved[s] = ReadCarved(vfs, fd);
    EXPECT_EQ(storage.Refused() > 0, failsFrom != INT64_MAX);
    EXPECT_EQ(carved.size(), placed.size());
    for (const auto& [s, b] : placed) {
      EXPECT_EQ(carved[s].size(), b.size()) << s;
      EXPECT_TRUE(carved[s] == b) << s;
    }
  }
}

TEST_F(SectorScanTest, WabsOfEverySizeAreCarvedWithExactlyTheirBytes) {
  struct TBook {
    std::string Name;
    TBytes Bytes;
    int Contacts;
    std::u16string LastNote;
  };
  std::vector<TBook> books;
  const std::u16string longNote(32768, u'n');  // a value block of 64 KB
  for (bool b : {false, true}) {
    for (int count : {0, 1, 50, 2000, -1}) {
      TWabFixtureFile f;
      f.SignatureB = b;
      const int n = count < 0 ? 3 : count;
      f.IndexCapacity = std::max(4000, (8 * n + 3999) / 4000 * 4000);
      for (int i = 0; i < n; ++i) {
        TWabFixtureRecord r;
        r.Properties.push_back(WabText16(0x3001, Utf8ToWide("Contact " + std::to_string(i))));
        r.Properties.push_back(WabText16(0x3003, Utf8ToWide("c" + std::to_string(i) + "@example.org")));
        if (count < 0 && i == n - 1) r.Properties.push_back(WabText16(0x3004, longNote));
        f.Records.push_back(std::move(r));
      }
      books.push_back({std::string(b ? "B" : "A") + (count < 0 ? "-long-note" : "-" + std::to_string(count)),
                       BuildWabFile(f), n, count < 0 ? longNote : u""});
    }
  }
  // Each book behind random bytes, which a carved file too long would take in.
  const std::string image = Path("wabs.img");
  TImageBuilder img(image, 64 << 20);
  std::map<int64_t, const TBook*> placed;
  int64_t sector = 100;
  for (const TBook& book : books) {
    img.Put(sector * kSector, book.Bytes);
    const int64_t end = sector * kSector + static_cast<int64_t>(book.Bytes.size());
    img.Put(end, RandomBytes(200000, static_cast<uint32_t>(sector)));
    placed[sector] = &book;
    sector = (end + 200000) / kSector + 8;
  }
  ASSERT_LT(sector * kSector, 64 << 20);

  TScanRig rig(image);
  std::map<int64_t, TFound> found;
  for (const auto& f : rig.List()) found[f.Entry.MFT_Reference] = f;
  EXPECT_EQ(found.size(), placed.size());
  for (const auto& [s, book] : placed) {
    SCOPED_TRACE(book->Name);
    ASSERT_TRUE(found.count(s));
    const TBytes carved = rig.ReadFound(found[s].Entry);
    const std::string original = Path(book->Name + ".wab");
    const std::string carvedPath = Path(book->Name + ".carved");
    WriteFile(original, book->Bytes);
    WriteFile(carvedPath, carved);
    EXPECT_TRUE(SameSha256(original, carvedPath));
    TWAB_Arr contacts;
    EXPECT_EQ(ContactsIn(carved, &contacts), book->Contacts);
    if (!contacts.empty()) {
      EXPECT_EQ(contacts.back().Name.Display, Utf8ToWide("Contact " + std::to_string(book->Contacts - 1)));
      EXPECT_EQ(contacts.back().Other.Notes, book->LastNote);
    }
  }
}

}  // namespace
