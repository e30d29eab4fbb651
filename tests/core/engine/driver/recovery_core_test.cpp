// The recovery driver from the user's side, headless: images made by mkfs.fat/mtools, mkntfs and
// the ntfs-3g tools, sfdisk, sgdisk and mkfs.ext4 are connected, scanned through every phase,
// and the found address books saved and compared with what the tools themselves extract.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/base/format.h"
#include "core/base/lng.h"
#include "core/base/product.h"
#include "core/engine/address_book_preview.h"
#include "core/engine/recovery_core.h"
#include "core/engine/sector_scan.h"
#include "core/platform/codepage.h"
#include "core/platform/nls.h"
#include "core/platform/registry.h"
#include "core/platform/tick_count.h"
#include "core/platform/user_rights.h"
#include "tests/core/engine/device_test_util.h"
#include "tests/core/engine/scan_fixture.h"
#include "tests/support/fixture_once.h"
#include "tests/support/scoped_switch.h"
#include "tests/support/sha256.h"

namespace fs = std::filesystem;

namespace {

// The books the images hold: file name -> bytes, with the contacts they hold.
struct TBook {
  // The names and addresses hold only the first two contacts, the ones ExpectTag compares with the
  // summary of a found file.
  TBytes Bytes;
  int32_t Contacts = 0;
  std::u16string Names[2], EMails[2];
};

TBook Cards(int Count, int Seed) {
  TBook b;
  b.Bytes = ToBytes(MakeTestCards(Count, Seed));
  b.Contacts = Count;
  for (int i = 0; i < 2 && i < Count; ++i) {
    const std::string n = std::to_string(Seed) + "-" + std::to_string(i);
    b.Names[i] = Utf8ToWide("Person " + n);
    b.EMails[i] = Utf8ToWide("p" + n + "@example.org");
  }
  return b;
}

TBook Wab(int Count, int Seed) {
  TBook b;
  b.Bytes = MakeTestWab(Count, Seed);
  b.Contacts = Count;
  for (int i = 0; i < 2 && i < Count; ++i) {
    const std::string n = std::to_string(Seed) + "-" + std::to_string(i);
    b.Names[i] = Utf8ToWide("Contact " + n);
    b.EMails[i] = Utf8ToWide("c" + n + "@example.org");
  }
  return b;
}

// Each book has a seed of its own, so no two share their content. The tests identify a found file
// by its hash and depend on this. Each book also has at least two contacts, which fills both
// summary slots.
const std::map<std::string, TBook>& Books() {
  static const std::map<std::string, TBook> books = {
      {"family.vcf", Cards(3, 1)},      {"team.wab", Wab(4, 2)},         {"old.vcf", Cards(12, 3)},
      {"lost.vcf", Cards(5, 4)},        {"lost.wab", Wab(3, 5)},         {"fat32.vcf", Cards(4, 6)},
      {"lost32.wab", Wab(2, 7)},        {"ntfs_live.vcf", Cards(20, 8)}, {"ntfs_old.vcf", Cards(20, 9)},
      {"mbr_fat.vcf", Cards(3, 10)},    {"mbr_ntfs.vcf", Cards(20, 11)}, {"gpt_fat.vcf", Cards(3, 12)},
      {"gpt_ntfs.vcf", Cards(20, 13)},  {"ext.vcf", Cards(6, 14)},
  };
  return books;
}

// The books have to be on disk before the script that builds the images runs. The static makes
// this happen once per process, on the first call.
std::string Fixtures() {
  static const std::string dir = [] {
    const std::string books = std::string(RL_TEST_TMP) + "/driver_books";
    fs::create_directories(books);
    for (const auto& [name, book] : Books()) {
      // Every test process writes the same bytes; a rename keeps a reader from a half file.
      const std::string tmp = books + "/." + name + "." + std::to_string(::getpid());
      // The process id keeps two test processes from writing to the same temporary file. The file
      // lies in the target folder, so the rename stays within one file system and replaces the
      // book in a single step.
      WriteFile(tmp, book.Bytes);
      fs::rename(tmp, books + "/" + name);
    }
    return MakeFixtureOnce("driver_images", std::string(RL_FIXTURE_DIR) + "/engine/make_driver_fixtures.sh");
  }();
  return dir;
}

// A file that cannot be read hashes like an empty one, so two missing files would compare as
// equal.
std::string FileSha(const std::string& Path) { return Sha256OfBytes(ReadHostFile(Path)); }

// Byte offsets of the carve-only books: (image, book) -> offset.
std::map<std::pair<std::string, std::string>, int64_t> CarvedOffsets() {
  // Each entry is an image, a book and a decimal offset parted by white space. Reading stops at
  // the first entry that does not parse.
  std::map<std::pair<std::string, std::string>, int64_t> out;
  std::ifstream f(Fixtures() + "/carved.txt");
  std::string image, book;
  int64_t offset = 0;
  while (f >> image >> book >> offset) out[{image, book}] = offset;
  return out;
}

class TDriverHooks : public TScriptedHooks {
 public:
  int32_t ShowRecoverErrorDialog(std::u16string_view Message, std::u16string& Folder, bool) override {
    ErrorTexts.emplace_back(Message);
    (void)Folder;
    // With the script used up the answer is Cancel, so an unexpected error ends the save and
    // cannot make it retry forever.
    if (RecoverAnswers.empty()) return kRecoverErrorCancel;
    const int32_t a = RecoverAnswers.front();
    RecoverAnswers.erase(RecoverAnswers.begin());
    return a;
  }
  // Gives a test a way into a running operation: OnPump is called on the driver's own thread of
  // control each time it pumps messages.
  void ProcessMessages() override {
    ++Pumps;
    if (OnPump) OnPump();
  }
  void ShowAdminNotice() override { ++AdminNotices; }

  std::vector<int32_t> RecoverAnswers;
  std::vector<std::u16string> ErrorTexts;
  std::function<void()> OnPump;
  int32_t Pumps = 0, AdminNotices = 0;
};

struct TProgressStep {
  int32_t Start, Length, Percent;
  std::u16string Label;
};

// A driver over an empty fake machine, with the window's preview and the page changes recorded.
class TDriverRun {
 public:
  TDriverRun() {
    Core.fSearchMask = u"*.wab;*.vcf;";
    Core.OnChangePage = [this](TPageType Old, TPageType New) {
      Pages.emplace_back(Old, New);
      return 0;
    };
    // The found files get their summary through this callback, which reads them by way of the
    // driver's own device manager and stores the result in its tags.
    Core.OnGetFilePreview = [this](TNTFS_FIND_DATA& F, std::shared_ptr<void>&) {
      return PreviewAddressBook(F, Core.DeviceManager(), Core.Tags());
    };
    Core.OnProgressChanged = [this] {
      // Copies the phase's range together with the percent, because the range changes from phase
      // to phase and the check is made after the scan.
      Steps.push_back({Core.ProgressStart, Core.ProgressLength, Core.LastPercent, Core.lbProgress});
    };
  }

  // The volume an image holds (its Index-th), else the image itself.
  TStorage* Connect(const std::string& Image, int32_t Index = 0) {
    // For mbr.img an Index of 1 gives the second partition. If the image has no volume with that
    // index the device itself is returned, and a failed connection gives null.
    TStorage* s = Core.DeviceManager().ConnectImage(Utf8ToWide(Image));
    auto* device = dynamic_cast<TDevice*>(s);
    if (device != nullptr && device->GetVolumesCount() > Index) return device->GetVolume(Index);
    return s;
  }

  std::vector<TNTFS_FIND_DATA> Found() {
    std::vector<TNTFS_FIND_DATA> out;
    // Entries are copied, so the result does not follow later changes to the list. The storage and
    // reader pointers inside still refer to the driver's objects.
    for (int32_t i = 0; i < Core.FoundFiles().Count(); ++i) out.push_back(*Core.FoundFiles().Get(i));
    return out;
  }
  std::string Sha(const TNTFS_FIND_DATA& F) {
    std::vector<uint8_t> bytes;
    // Unreadable files all get the same word, which can never equal a hash and so never matches a
    // book.
    return ReadThroughManager(Core.DeviceManager(), F, bytes) ? Sha256OfBytes(bytes) : std::string("unreadable");
  }

  // The program fills its text table before it makes the driver, which takes texts from it.
  bool TextsFilled = (FillMessageTable(), true);
  TScratchDir Dir;
  TFakeHost Host{Dir / "host"};
  std::shared_ptr<TEmulatedDriveSource> Drives = std::make_shared<TEmulatedDriveSource>();
  TEmulatedDrivesScope Scope{Drives};
  TDriverHooks Hooks;
  // Carving is on by default here. The old value returns when the run is destroyed, which also
  // undoes a direct assignment to Quick_Scan such as the one in DriverSave::Scan.
  TScopedValue<bool> Quick{Quick_Scan, false};
  // Declared after the host, the emulated drives and the hooks, so these exist when the driver is
  // built and outlive it.
  TRecoveryCore Core{Host.Roots};
  std::vector<std::pair<TPageType, TPageType>> Pages;
  std::vector<TProgressStep> Steps;
};

using TPages = std::vector<std::pair<TPageType, TPageType>>;
// The page changes of a scan that found something; with nothing found the second step leads to
// ptDiskList.
const TPages kFoundPages = {{ptNone, ptScanning}, {ptScanning, ptListOfFiles}};

bool IsCarved(const TNTFS_FIND_DATA& F) { return (F.dwFileAttributes & faPowerSearch) != 0; }
bool IsDeleted(const TNTFS_FIND_DATA& F) { return (F.dwFileAttributes & faDeleted) != 0; }

// One scan of the table: the books found through the tree (live or deleted) and by carving.
struct TScanCase {
  // An empty list asserts nothing. The wiped.img rows, for instance, leave open whether their live
  // books are carved as well.
  const char* Image;
  int32_t Volume;
  std::vector<std::pair<std::string, std::string>> Live;  // (path in the volume, book)
  std::vector<std::string> Deleted;
  std::vector<std::string> Carved;     // carve-only books, with their offset in carved.txt
  std::vector<std::string> AlsoCarved; // live books the signature scan finds again
  std::vector<std::string> NotCarved;  // live books it must not list again
};

// In fat16.img both live books come through the tree, but only team.wab may appear a second time
// by its signature, while family.vcf must not. The image names and books have to match what the
// fixture script and Books() provide.
const std::vector<TScanCase> kScanCases = {
    {"fat16.img", 0, {{"Contacts\\family.vcf", "family.vcf"}, {"Contacts\\Work\\team.wab", "team.wab"}},
     {"old.vcf"}, {"lost.vcf", "lost.wab"}, {"team.wab"}, {"family.vcf"}},
    {"fat32.img", 0, {{"fat32.vcf", "fat32.vcf"}}, {}, {"lost32.wab"}, {}, {"fat32.vcf"}},
    {"ntfs.img", 0, {{"live.vcf", "ntfs_live.vcf"}}, {"ntfs_old.vcf"}, {}, {}, {"ntfs_live.vcf"}},
    {"mbr.img", 0, {{"mbr_fat.vcf", "mbr_fat.vcf"}}, {}, {}, {}, {"mbr_fat.vcf"}},
    {"mbr.img", 1, {{"mbr_ntfs.vcf", "mbr_ntfs.vcf"}}, {}, {}, {}, {"mbr_ntfs.vcf"}},
    {"gpt.img", 0, {{"gpt_fat.vcf", "gpt_fat.vcf"}}, {}, {}, {}, {"gpt_fat.vcf"}},
    {"gpt.img", 1, {{"gpt_ntfs.vcf", "gpt_ntfs.vcf"}}, {}, {}, {}, {"gpt_ntfs.vcf"}},
    {"wiped.img", 0, {{"mbr_fat.vcf", "mbr_fat.vcf"}}, {}, {}, {}, {}},
    {"wiped.img", 1, {{"mbr_ntfs.vcf", "mbr_ntfs.vcf"}}, {}, {}, {}, {}},
    // No reader for ext4: the book is found by its signature only.
    {"ext4.img", 0, {}, {}, {"ext.vcf"}, {}, {}},
};

class DriverScan : public ::testing::TestWithParam<TScanCase> {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a missing tool chain shows up as
  // one clear message per test.
  void SetUp() override { ASSERT_FALSE(Fixtures().empty()); }
};

void ExpectTag(TRecoveryCore& Core, const TNTFS_FIND_DATA& F, const TBook& Book) {
  TWAB_Tag tag;
  // The assertion leaves only this helper, not the calling test. It keeps the lines below from
  // comparing a tag that was never filled.
  ASSERT_EQ(Core.Tags().Get(F.TagItemIndex, tag), ttWAB);
  EXPECT_EQ(tag.ContactCount, Book.Contacts);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(WideToUtf8(tag.Names[i]), WideToUtf8(Book.Names[i]));
    EXPECT_EQ(WideToUtf8(tag.EMails[i]), WideToUtf8(Book.EMails[i]));
  }
}

TEST_P(DriverScan, FindsEveryBookWithItsSummaryThroughEveryPhase) {
  const TScanCase& c = GetParam();
  const std::string image = Fixtures() + "/" + c.Image;
  // Taken before the image is connected and compared at the end, because a scan must not change a
  // single byte of its source.
  const std::string before = FileSha(image);
  TDriverRun run;
  TStorage* volume = run.Connect(image, c.Volume);
  ASSERT_NE(volume, nullptr);
  run.Core.SearchFiles(volume);
  EXPECT_EQ(run.Pages, kFoundPages);
  EXPECT_EQ(run.Core.CurrentOperation, opNone);

  const auto found = run.Found();
  // Keyed by content and not by name, since a carved file need not carry its old name. It is a
  // multimap because one book can turn up both in the tree and by its signature.
  std::multimap<std::string, TNTFS_FIND_DATA> bySha;
  for (const TNTFS_FIND_DATA& f : found) bySha.emplace(run.Sha(f), f);
  // Returns the first file with the book's content that also passes the test, or null. The pointer
  // leads into bySha, which is not changed after this point.
  auto find = [&](const std::string& Book, auto Test) -> const TNTFS_FIND_DATA* {
    auto [a, b] = bySha.equal_range(Sha256OfBytes(Books().at(Book).Bytes));
    for (auto it = a; it != b; ++it)
      if (Test(it->second)) return &it->second;
    return nullptr;
  };
  for (const auto& [path, book] : c.Live) {
    SCOPED_TRACE(path);
    const TNTFS_FIND_DATA* f = find(book, [](const auto& F) { return !IsCarved(F) && !IsDeleted(F); });
    ASSERT_NE(f, nullptr);
    // Takes the part after the last backslash: "Contacts\Work\team.wab" gives "team.wab". Without
    // a backslash rfind returns npos, and adding 1 wraps to 0, so the whole path is used.
    EXPECT_TRUE(SameTextW(FindDataName(*f), Utf8ToWide(path.substr(path.rfind('\\') + 1)))) << WideToUtf8(FindDataName(*f));
    ExpectTag(run.Core, *f, Books().at(book));
  }
  for (const std::string& book : c.Deleted) {
    SCOPED_TRACE(book);
    // Only content and summary are checked for deleted files, not the name.
    const TNTFS_FIND_DATA* f = find(book, [](const auto& F) { return !IsCarved(F) && IsDeleted(F); });
    ASSERT_NE(f, nullptr);
    ExpectTag(run.Core, *f, Books().at(book));
  }
  const auto offsets = CarvedOffsets();
  for (const std::string& book : c.Carved) {
    SCOPED_TRACE(book);
    const TNTFS_FIND_DATA* f = find(book, [](const auto& F) { return IsCarved(F); });
    ASSERT_NE(f, nullptr);
    // carved.txt holds byte offsets and the reader answers in sectors, hence the division: byte
    // 1048576 would be sector 2048. A book missing from the file makes at() throw and fails the
    // test.
    EXPECT_EQ(f->FileSystem->GetFirstFileSector(*f), offsets.at({c.Image, book}) / 512);
    ExpectTag(run.Core, *f, Books().at(book));
  }
  for (const std::string& book : c.AlsoCarved)
    EXPECT_NE(find(book, [](const auto& F) { return IsCarved(F); }), nullptr) << book;
  for (const std::string& book : c.NotCarved)
    EXPECT_EQ(find(book, [](const auto& F) { return IsCarved(F); }), nullptr) << book;

  // Every file is shown, checked; every progress value lies in the range of its phase.
  EXPECT_EQ(run.Core.DisplayedFiles().Count(), static_cast<int32_t>(found.size()));
  EXPECT_EQ(run.Core.TotalCheckedFiles(), static_cast<int32_t>(found.size()));
  ASSERT_FALSE(run.Steps.empty());
  for (const TProgressStep& s : run.Steps) {
    // Negative values are no percentages, so they have no range to lie in.
    if (s.Percent < 0) continue;
    EXPECT_GE(s.Percent, s.Start);
    EXPECT_LE(s.Percent, s.Start + s.Length);
  }
  // The closing label has to agree with the driver's own counter and stand at 100 percent.
  EXPECT_EQ(WideToUtf8(run.Core.lbProgress),
            WideToUtf8(FormatStr(u"Recoverable files: %d    (%d%s)", {run.Core.iFilesFound, 100, u"%"})));
  EXPECT_EQ(FileSha(image), before);
}

INSTANTIATE_TEST_SUITE_P(Images, DriverScan, ::testing::ValuesIn(kScanCases), [](const auto& Info) {
  // Test names may not contain a dot, so the extension is cut off and the volume added: "mbr.img"
  // with volume 1 becomes "mbr_1".
  std::string n = Info.param.Image;
  n = n.substr(0, n.find('.')) + "_" + std::to_string(Info.param.Volume);
  return n;
});

// ---------------------------------------------------------------------------------------------
// Saving

std::vector<std::string> FolderFiles(const std::string& Folder) {
  std::vector<std::string> names;
  // Subfolders are listed too, which is why a folder with five saved files and a "custom" folder
  // counts as 6.
  for (const auto& e : fs::directory_iterator(Folder)) names.push_back(e.path().filename().string());
  // The order of a directory iterator is unspecified, so comparisons with a fixed list need the
  // sort.
  std::sort(names.begin(), names.end());
  return names;
}

class DriverSave : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Fixtures().empty()); }
  // Scans the image's first volume; Quick: without carving.
  void Scan(const std::string& Image, bool Quick) {
    Quick_Scan = Quick;
    image = Fixtures() + "/" + Image;
    TStorage* volume = run.Connect(image);
    ASSERT_NE(volume, nullptr);
    run.Core.SearchFiles(volume);
    // The scan must end on the file list, since saving works on the files shown there. Clearing
    // the pages afterwards leaves only those of the save for the test to compare.
    ASSERT_EQ(run.Pages.back(), std::make_pair(ptScanning, ptListOfFiles));
    run.Pages.clear();
  }
  std::string Out() { return run.Dir / "out"; }
  // Returns the hash of what the command prints. For a pipeline the exit status checked is that of
  // the last command.
  std::string Extract(const std::string& Command) {
    const std::string file = TempPath("extract");
    EXPECT_EQ(RunShell(Command + " > '" + file + "' 2>/dev/null"), 0) << Command;
    return FileSha(file);
  }

  TDriverRun run;
  std::string image;
};

// Builds the set of hashes that may appear in the output folder, from the external tools, the
// known deleted books and the raw sectors of carved files, then saves and looks up each file in
// it.
TEST_F(DriverSave, EverySavedFileEqualsWhatTheToolsExtract) {
  struct TCase {
    const char* Image;
    std::vector<std::string> Tools;   // commands that print one live file
    std::vector<std::string> Deleted; // books only the recovery reaches
  };
  const std::vector<TCase> cases = {
      {"fat16.img",
       {"mcopy -n -i '%I' ::/Contacts/family.vcf -", "mcopy -n -i '%I' ::/Contacts/Work/team.wab -"},
       {"old.vcf"}},
      {"ntfs.img", {"ntfscat '%I' live.vcf"}, {"ntfs_old.vcf"}},
      {"ext4.img", {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Image);
    run.Pages.clear();
    // All cases save to the same folder, and files left by the last image would spoil the count
    // and get new names for the next one.
    fs::remove_all(Out());
    Scan(c.Image, false);
    const std::string before = FileSha(image);
    std::set<std::string> want;
    for (std::string cmd : c.Tools) {
      // Puts the image path in place of the two characters %I, which each command in the table
      // holds once.
      cmd.replace(cmd.find("%I"), 2, image);
      want.insert(Extract("MTOOLS_SKIP_CHECK=1 " + cmd));
    }
    // The listed commands print live files only, so deleted books are compared with the bytes they
    // were made from.
    for (const std::string& book : c.Deleted) want.insert(Sha256OfBytes(Books().at(book).Bytes));
    // Carved files: the bytes at their first sector, as long as the entry says.
    for (const TNTFS_FIND_DATA& f : run.Found())
      if (IsCarved(f))
        want.insert(Extract("dd if='" + image + "' bs=512 skip=" +
                            std::to_string(f.FileSystem->GetFirstFileSector(f)) + " status=none | head -c " +
                            std::to_string(f.FileSize)));
    const int32_t total = run.Core.TotalCheckedFiles();
    ASSERT_GT(total, 0);
    EXPECT_EQ(run.Core.RecoverFiles(Utf8ToWide(Out())), total);
    EXPECT_EQ(run.Pages, (TPages{{ptNone, ptRecovering}, {ptRecovering, ptDone}}));
    EXPECT_EQ(run.Core.pbRecovery, 100);
    EXPECT_EQ(WideToUtf8(run.Core.lbRecovery), "File " + std::to_string(total) + " of " + std::to_string(total));
    const auto saved = FolderFiles(Out());
    // Compared with the number of checked files and not with the size of the set, because files of
    // equal content share one hash there. In fat16.img team.wab is found twice and both copies are
    // saved.
    EXPECT_EQ(saved.size(), static_cast<size_t>(total));
    for (const std::string& name : saved) EXPECT_EQ(want.count(FileSha(Out() + "/" + name)), 1u) << name;
    EXPECT_TRUE(run.Hooks.ErrorTexts.empty());
    EXPECT_EQ(FileSha(image), before);
  }
}

TEST_F(DriverSave, NamesNeverCollideAndStayInsideTheFolder) {
  Scan("dups.img", true);
  ASSERT_EQ(run.Core.TotalCheckedFiles(), 5);
  EXPECT_EQ(run.Core.RecoverFiles(Utf8ToWide(Out())), 5);
  // The first file keeps its name and each later one gets a counter before the extension.
  EXPECT_EQ(FolderFiles(Out()), (std::vector<std::string>{"X.VCF", "X[1].VCF", "X[2].VCF", "X[3].VCF", "X[4].VCF"}));

  // Names a callback gives pass the same cleaning.
  const std::u16string cjk(300, u'\u6F22');
  // A path separator, a parent folder, no name, a name that is too long and a lone surrogate. The
  // long one has 300 characters of 3 bytes in UTF-8, 904 bytes with its extension, against the
  // limit of 255 checked below.
  const std::vector<std::u16string> names = {u"a/b", u"..", u"", cjk + u".vcf", std::u16string(u"x\xD800y.vcf")};
  size_t next = 0;
  run.Core.OnGetCustomFileName = [&](const TNTFS_FIND_DATA&, std::u16string& Name) {
    // The index wraps, so it stays in range even if the driver asks more than five times.
    Name = names[next++ % names.size()];
    return true;
  };
  const std::string out2 = Out() + "/custom";
  EXPECT_EQ(run.Core.RecoverFiles(Utf8ToWide(out2)), 5);
  const auto saved = FolderFiles(out2);
  ASSERT_EQ(saved.size(), 5u);
  for (const std::string& name : saved) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_regular_file(out2 + "/" + name));
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_NE(name, "..");
    // All five files in dups.img have the same content, so each can be checked without knowing
    // which entry it came from.
    EXPECT_EQ(FileSha(out2 + "/" + name), Sha256OfBytes(Books().at("family.vcf").Bytes));
  }
  // Nothing was written beside the folder.
  EXPECT_EQ(FolderFiles(Out()).size(), 6u);
}

TEST_F(DriverSave, CancelOnTheSecondOfFiveSavesOne) {
  Scan("dups.img", true);
  ASSERT_EQ(run.Core.TotalCheckedFiles(), 5);
  // The second file's storage is gone: it cannot be read.
  run.Core.DisplayedFiles().Get(run.Core.lvFiles[1].Data)->Storage = nullptr;
  // The first file is already saved when the error comes up, and Cancel gives up the other three
  // along with the failed one.
  run.Hooks.RecoverAnswers = {kRecoverErrorCancel};
  EXPECT_EQ(run.Core.RecoverFiles(Utf8ToWide(Out())), 1);
  EXPECT_EQ(run.Hooks.ErrorTexts.size(), 1u);
  // The bar ends at 100 even after a cancel; the count of saved files is what tells the two
  // endings apart.
  EXPECT_EQ(run.Core.pbRecovery, 100);
  EXPECT_EQ(run.Core.TotalRecoveredFiles, 1);
  EXPECT_EQ(run.Pages.back(), std::make_pair(ptRecovering, ptDone));
  EXPECT_EQ(FolderFiles(Out()).size(), 1u);
}

TEST_F(DriverSave, SkipKeepsTheCountAndRetryGetsANewName) {
  Scan("dups.img", true);
  run.Core.DisplayedFiles().Get(run.Core.lvFiles[0].Data)->Storage = nullptr;
  // The storage stays gone, so the retry fails again and asks a second time. Skip then leaves out
  // this one file: two messages, and 5 - 1 = 4 files saved.
  run.Hooks.RecoverAnswers = {kRecoverErrorRetry, kRecoverErrorSkip};
  EXPECT_EQ(run.Core.RecoverFiles(Utf8ToWide(Out())), 4);
  EXPECT_EQ(run.Hooks.ErrorTexts.size(), 2u);
  EXPECT_EQ(FolderFiles(Out()).size(), 4u);
  // The label counts the files saved, not the files tried.
  EXPECT_EQ(WideToUtf8(run.Core.lbRecovery), "File 4 of 5");
}

TEST_F(DriverSave, AFileSizeLimitFailsTheSaveAndLeavesNoPartialFile) {
  Scan("ntfs.img", true);
  // The limit is set in a child process because a lowered hard limit cannot be raised again
  // without privileges and would hit every later test.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status alone: 0 when nothing was saved and an error was
  // shown. It leaves by _exit, which skips destructors and exit handlers that belong to the
  // parent.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Both limits are 1024 bytes. With SIGXFSZ ignored a longer write fails with an error code and
    // does not kill the process, so the driver gets to handle it.
    struct rlimit limit {1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    run.Hooks.RecoverAnswers = {kRecoverErrorSkip, kRecoverErrorSkip, kRecoverErrorSkip};
    const int32_t saved = run.Core.RecoverFiles(Utf8ToWide(Out()));
    ::_exit(saved == 0 && !run.Hooks.ErrorTexts.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The folder itself has to exist, since listing a missing one would throw; only the truncated
  // files must be gone.
  EXPECT_TRUE(FolderFiles(Out()).empty());
}

TEST_F(DriverSave, AnEmptyOrUncreatableFolderGoesBackToTheFolderPage) {
  Scan("dups.img", true);
  EXPECT_EQ(run.Core.RecoverFiles(u""), 0);
  // The path below names a folder inside a regular file, which no file system call can create.
  WriteFile(Out(), {1});  // a file where the folder should be
  EXPECT_EQ(run.Core.RecoverFiles(Utf8ToWide(Out() + "/sub")), 0);
  EXPECT_EQ(run.Pages, (TPages{{ptRecovering, ptSelectFolder}, {ptRecovering, ptSelectFolder}}));
}

// ---------------------------------------------------------------------------------------------
// Scan variants

TEST(DriverScanRun, QuickScanCarvesNothing) {
  ASSERT_FALSE(Fixtures().empty());
  TDriverRun run;
  // Has to be set before the search, as it decides whether the signature phases run.
  run.Core.SetQuickScan(true);
  run.Core.SearchFiles(run.Connect(Fixtures() + "/fat16.img"));
  for (const TNTFS_FIND_DATA& f : run.Found()) EXPECT_FALSE(IsCarved(f));
  EXPECT_EQ(run.Found().size(), 3u);  // two live books, one deleted
  EXPECT_EQ(run.Pages, kFoundPages);
}

TEST(DriverScanRun, AnAbortInEachPhaseKeepsWhatWasFound) {
  ASSERT_FALSE(Fixtures().empty());
  // A clock that moves 400 ms per look, so every pump point is reached.
  uint64_t now = 0;
  // The lambda holds a reference to a local variable, so the source must be reset before this test
  // returns.
  SetTickCountSource([&] { return now += 400; });
  struct TCase {
    // The phase is recognised by where its progress range begins: 5, 11 or 51.
    int32_t PhaseStart;
    size_t MinFound;  // at least this many files are kept (the three carved ones, or the three walked)
    bool Carved;      // carved files among them
  };
  for (const TCase& c : std::vector<TCase>{{5, 3, true}, {11, 3, true}, {51, 3, false}}) {
    SCOPED_TRACE(c.PhaseStart);
    TDriverRun run;
    bool aborted = false;
    int32_t pumps = 0;
    // The second pump of the phase: the first may come before the phase clears the flag.
    run.Hooks.OnPump = [&] {
      // The counter stands last in the condition, so only pumps inside the wanted phase of a
      // running search are counted.
      if (!aborted && run.Core.ProgressStart == c.PhaseStart && run.Core.CurrentOperation == opSearchFiles &&
          ++pumps == 2) {
        aborted = true;
        GlobalAbort = true;
      }
    };
    run.Core.SearchFiles(run.Connect(Fixtures() + "/fat16.img"));
    // Catches a phase that was never reached, where the other checks could pass without any abort.
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(GlobalAbort);
    EXPECT_EQ(run.Core.CurrentOperation, opNone);
    const auto found = run.Found();
    EXPECT_GE(found.size(), c.MinFound);
    if (c.Carved) {
      EXPECT_TRUE(std::any_of(found.begin(), found.end(), IsCarved));
    }
    // An aborted scan still opens the file list if it found anything; the disk list returns only
    // for an empty result.
    EXPECT_EQ(run.Pages.back().second, found.empty() ? ptDiskList : ptListOfFiles);
  }
  SetTickCountSource(nullptr);
  // The flag is global and was left set by the last case, so it would abort whatever runs next in
  // this process.
  GlobalAbort = false;
}

TEST(DriverScanRun, AnUnreadableStorageIsReportedAndTheDiskListReturns) {
  TDriverRun run;
  auto bus = std::make_unique<TFakeBus>();
  // The disk is added through the bus before the bus is handed over; afterwards the pointer stays
  // good because the driver's manager keeps the bus.
  TMemoryDisk* disk = bus->Add(std::make_unique<TMemoryDisk>(bus.get(), std::vector<uint8_t>(1 << 20)));
  disk->FailOpen = true;
  run.Core.DeviceManager().SetBusManager(TDeviceManager::kSlotExternal, std::move(bus));
  run.Core.SearchFiles(disk);
  EXPECT_EQ(run.Pages, (TPages{{ptNone, ptScanning}, {ptScanning, ptDiskList}}));
  EXPECT_EQ(run.Hooks.Texts.size(), 1u);
}

TEST(DriverScanRun, DisplayFilterBySizeAndCheckMarks) {
  ASSERT_FALSE(Fixtures().empty());
  TDriverRun run;
  run.Core.SetQuickScan(true);
  run.Core.SearchFiles(run.Connect(Fixtures() + "/fat16.img"));
  ASSERT_EQ(run.Core.FoundFiles().Count(), 3);
  const int64_t size = static_cast<int64_t>(Books().at("team.wab").Bytes.size());
  // Starts from the saved parameters so that only the fields changed here differ from the filter
  // in use.
  TSearchParams p = run.Core.fSavedDisplayParams;
  p.flags = spMinSize | spMaxSize;
  // Equal bounds keep only files of exactly this size, which singles out team.wab.
  p.MinSize = p.MaxSize = size;
  run.Core.ApplyDisplayFilter(p);
  ASSERT_EQ(run.Core.lvFiles.size(), 1u);
  EXPECT_TRUE(run.Core.IsFilterWorks());
  EXPECT_TRUE(SameTextW(run.Core.FilesListGetCaption(0, 0), u"team.wab"));
  p.flags = 0;
  p.IncludeExisting = false;  // deleted entries only
  run.Core.ApplyDisplayFilter(p);
  // Of the three found files only the deleted one is left.
  ASSERT_EQ(run.Core.lvFiles.size(), 1u);
  // Filtering hides entries but does not lose them: with the search's own parameters all three are
  // back and checked.
  run.Core.ApplyDisplayFilter(run.Core.fSearchParams);
  EXPECT_EQ(run.Core.TotalCheckedFiles(), 3);
  // An index of -1 stands for every item in the list.
  run.Core.ItemChecked(-1, false);
  EXPECT_EQ(run.Core.TotalCheckedFiles(), 0);
  run.Core.ItemChecked(2, true);
  run.Core.ItemChecked(7, true);  // outside the list: nothing
  EXPECT_EQ(run.Core.TotalCheckedFiles(), 1);
}

// ---------------------------------------------------------------------------------------------
// Cancel and start-up

TEST(DriverStartUp, CancelAsksToAbortWhileBusyAndToCloseWhenIdle) {
  TDriverRun run;
  // Used up in order: Yes and No for the question about closing, then Yes for the question about
  // aborting.
  run.Hooks.Answers = {IDYES, IDNO, IDYES};
  EXPECT_EQ(run.Core.Cancel(), crCanClose);
  EXPECT_EQ(run.Core.Cancel(), crNothing);
  // Set by hand to make the driver look busy without a scan. Cancel then only raises GlobalAbort
  // and still answers crNothing, since the operation has to wind down first.
  run.Core.CurrentOperation = opSearchFiles;
  GlobalAbort = false;
  EXPECT_EQ(run.Core.Cancel(), crNothing);
  EXPECT_TRUE(GlobalAbort);
  GlobalAbort = false;
  run.Core.CurrentOperation = opNone;
  EXPECT_EQ(WideToUtf8(run.Hooks.Texts[0]), "Do you really want to close the program?");
  EXPECT_EQ(WideToUtf8(run.Hooks.Texts[2]), "Abort current operation?");
}

TEST(DriverStartUp, TheArgumentNamesADriveAFolderOrAnImage) {
  ASSERT_FALSE(Fixtures().empty());
  TDriverRun run;
  // Points the machine registry at a scratch file, so the "run" value read back below comes from
  // this test. The path is reset at the end for later tests.
  SetMachineRegistryPath(run.Dir / "machine.ini");
  SelectOwnProduct();
  EXPECT_EQ(run.Core.ParseCommandLine({}), u"");
  EXPECT_EQ(WideToUtf8(run.Core.ParseCommandLine({u"-DRIVE_/dev/sdz1"})), "/dev/sdz1");
  const std::string folder = run.Dir / "host";
  EXPECT_EQ(WideToUtf8(run.Core.ParseCommandLine({Utf8ToWide(folder)})), folder);
  // "-DRIVE_" counts only at the start; a name that is no folder is an image.
  EXPECT_EQ(run.Core.ParseCommandLine({u"x-DRIVE_y"}), u"");
  // An image is connected as a side effect and gives no start folder, hence the empty result. The
  // disk list below shows that it was taken in.
  EXPECT_EQ(run.Core.ParseCommandLine({Utf8ToWide(Fixtures() + "/fat16.img")}), u"");
  run.Core.EnumDisks();
  EXPECT_EQ(run.Pages.back(), std::make_pair(ptNone, ptDiskList));
  ASSERT_FALSE(run.Core.lvDisks.empty());
  EXPECT_EQ(dynamic_cast<TDevice*>(run.Core.lvDisks[0].Storage)->DriveImageFileName,
            Utf8ToWide(Fixtures() + "/fat16.img"));
  std::u16string recorded;
  EXPECT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, GetProgramKey(), u"run", recorded));
  EXPECT_FALSE(recorded.empty());
  // A drive no listed volume lies on scans nothing.
  run.Pages.clear();
  run.Core.MainFormActivate({u"-DRIVE_/nonexistent"});
  EXPECT_EQ(run.Pages, (TPages{{ptNone, ptDiskList}}));
  run.Core.MainFormActivate({u"-DRIVE_/nonexistent"});  // once only
  EXPECT_EQ(run.Pages.size(), 1u);
  SetMachineRegistryPath("");
}

TEST(DriverStartUp, TheAdminNoticeFollowsTheRightToReadDisks) {
  TDriverRun run;
  run.Core.CheckAdminRights();
  // The expected number depends on who runs the test, so it passes both with and without
  // administrator rights.
  EXPECT_EQ(run.Hooks.AdminNotices, IsRunningAsAdministrator() ? 0 : 1);
}

TEST_F(DriverSave, AGarbageSizeNeverFillsTheDestination) {
  Scan("dups.img", true);
  run.Core.ItemChecked(-1, false);
  run.Core.ItemChecked(0, true);
  // Claims 1 TiB for a file inside a small image. Only this entry is checked, so whatever is
  // written comes from the false size, and it must not exceed the image.
  run.Core.DisplayedFiles().Get(run.Core.lvFiles[0].Data)->FileSize = int64_t{1} << 40;
  run.Core.RecoverFiles(Utf8ToWide(Out()));
  for (const std::string& name : FolderFiles(Out()))
    EXPECT_LE(static_cast<int64_t>(fs::file_size(Out() + "/" + name)), static_cast<int64_t>(fs::file_size(image)));
}

TEST_F(DriverSave, ASnapshotIsScannedInPlaceOfTheStorage) {
  Scan("fat32.img", true);
  const size_t found = run.Found().size();
  run.Pages.clear();
  const std::string snapshot = run.Dir / "snapshot.img";
  // Copies the storage to the file and scans the copy. Equal hashes show a complete copy, and an
  // equal count of files shows that it scans like the original, still without carving.
  run.Core.ScanDriveUsingSnapshot(run.Connect(image), Utf8ToWide(snapshot));
  EXPECT_EQ(FileSha(snapshot), FileSha(image));
  EXPECT_EQ(run.Pages, kFoundPages);
  EXPECT_EQ(run.Found().size(), found);
}

TEST(DriverStartUp, AFolderMapsToTheLongestMountAboveIt) {
  TScratchDir dir;
  // Mountinfo writes a space in a path as the octal escape \040, which has to be decoded before
  // paths are compared.
  WriteFile(dir / "mountinfo",
            ToBytes("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                    "23 22 8:2 / /media/my\\040disk rw - vfat /dev/sda2 rw\n"
                    "24 22 8:3 / /media/my rw - vfat /dev/sda3 rw\n"));
  // A mount counts only at a component boundary: "/media/my" is a prefix of "/media/myother" as
  // text but not as a folder, so the root is the answer there.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/media/my disk/Contacts", "/media/my disk"},
      {"/media/my", "/media/my"},
      {"/media/myother", "/"},
      {"/home/user", "/"},
  };
  for (const auto& [path, mount] : cases) EXPECT_EQ(LongestMountPrefix(dir / "mountinfo", path), mount) << path;
  // A table that cannot be read gives an empty string and not the root.
  EXPECT_EQ(LongestMountPrefix(dir / "missing", "/x"), "");
}

}  // namespace
