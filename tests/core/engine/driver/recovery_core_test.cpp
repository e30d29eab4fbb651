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
#include "core/engine/address_book_preview.h"
#include "core/engine/recovery_core.h"
#include "core/engine/sector_scan.h"
#include "core/platform/codepage.h"
#include "core/platform/nls.h"
#include "core/platform/registry.h"
#include "core/platform/tick_count.h"
#include "tests/core/engine/device_test_util.h"
#include "tests/core/engine/scan_fixture.h"
#include "tests/support/fixture_once.h"
#include "tests/support/scoped_switch.h"
#include "tests/support/sha256.h"

namespace fs = std::filesystem;

namespace {

// The books the images hold: file name -> bytes, with the contacts they hold.
struct TBook {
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

std::string Fixtures() {
  static const std::string dir = [] {
    const std::string books = std::string(RL_TEST_TMP) + "/driver_books";
    fs::create_directories(books);
    for (const auto& [name, book] : Books()) {
      // Every test process writes the same bytes; a rename keeps a reader from a half file.
      const std::string tmp = books + "/." + name + "." + std::to_string(::getpid());
      WriteFile(tmp, book.Bytes);
      fs::rename(tmp, books + "/" + name);
    }
    return MakeFixtureOnce("driver_images", std::string(RL_FIXTURE_DIR) + "/engine/make_driver_fixtures.sh");
  }();
  return dir;
}

std::string FileSha(const std::string& Path) { return Sha256OfBytes(ReadHostFile(Path)); }

// Byte offsets of the carve-only books: (image, book) -> offset.
std::map<std::pair<std::string, std::string>, int64_t> CarvedOffsets() {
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
    if (RecoverAnswers.empty()) return kRecoverErrorCancel;
    const int32_t a = RecoverAnswers.front();
    RecoverAnswers.erase(RecoverAnswers.begin());
    return a;
  }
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
    Core.OnGetFilePreview = [this](TNTFS_FIND_DATA& F, std::shared_ptr<void>&) {
      return PreviewAddressBook(F, Core.DeviceManager(), Core.Tags());
    };
    Core.OnProgressChanged = [this] {
      Steps.push_back({Core.ProgressStart, Core.ProgressLength, Core.LastPercent, Core.lbProgress});
    };
  }

  // The volume an image holds (its Index-th), else the image itself.
  TStorage* Connect(const std::string& Image, int32_t Index = 0) {
    TStorage* s = Core.DeviceManager().ConnectImage(Utf8ToWide(Image));
    auto* device = dynamic_cast<TDevice*>(s);
    if (device != nullptr && device->GetVolumesCount() > Index) return device->GetVolume(Index);
    return s;
  }

  std::vector<TNTFS_FIND_DATA> Found() {
    std::vector<TNTFS_FIND_DATA> out;
    for (int32_t i = 0; i < Core.FoundFiles().Count(); ++i) out.push_back(*Core.FoundFiles().Get(i));
    return out;
  }
  std::string Sha(const TNTFS_FIND_DATA& F) {
    std::vector<uint8_t> bytes;
    return ReadThroughManager(Core.DeviceManager(), F, bytes) ? Sha256OfBytes(bytes) : std::string("unreadable");
  }

  TScratchDir Dir;
  TFakeHost Host{Dir / "host"};
  std::shared_ptr<TEmulatedDriveSource> Drives = std::make_shared<TEmulatedDriveSource>();
  TEmulatedDrivesScope Scope{Drives};
  TDriverHooks Hooks;
  TScopedValue<bool> Quick{Quick_Scan, false};
  TRecoveryCore Core{Host.Roots};
  std::vector<std::pair<TPageType, TPageType>> Pages;
  std::vector<TProgressStep> Steps;
};

using TPages = std::vector<std::pair<TPageType, TPageType>>;
const TPages kFoundPages = {{ptNone, ptScanning}, {ptScanning, ptListOfFiles}};

bool IsCarved(const TNTFS_FIND_DATA& F) { return (F.dwFileAttributes & faPowerSearch) != 0; }
bool IsDeleted(const TNTFS_FIND_DATA& F) { return (F.dwFileAttributes & faDeleted) != 0; }

// One scan of the table: the books found through the tree (live or deleted) and by carving.
struct TScanCase {
  const char* Image;
  int32_t Volume;
  std::vector<std::pair<std::string, std::string>> Live;  // (path in the volume, book)
  std::vector<std::string> Deleted;
  std::vector<std::string> Carved;     // carve-only books, with their offset in carved.txt
  std::vector<std::string> AlsoCarved; // live books the signature scan finds again
  std::vector<std::string> NotCarved;  // live books it must not list again
};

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
  void SetUp() override { ASSERT_FALSE(Fixtures().empty()); }
};

void ExpectTag(TRecoveryCore& Core, const TNTFS_FIND_DATA& F, const TBook& Book) {
  TWAB_Tag tag;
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
  const std::string before = FileSha(image);
  TDriverRun run;
  TStorage* volume = run.Connect(image, c.Volume);
  ASSERT_NE(volume, nullptr);
  run.Core.SearchFiles(volume);
  EXPECT_EQ(run.Pages, kFoundPages);
  EXPECT_EQ(run.Core.CurrentOperation, opNone);

  const auto found = run.Found();
  std::multimap<std::string, TNTFS_FIND_DATA> bySha;
  for (const TNTFS_FIND_DATA& f : found) bySha.emplace(run.Sha(f), f);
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
    EXPECT_TRUE(SameTextW(FindDataName(*f), Utf8ToWide(path.substr(path.rfind('\\') + 1)))) << WideToUtf8(FindDataName(*f));
    ExpectTag(run.Core, *f, Books().at(book));
  }
  for (const std::string& book : c.Deleted) {
    SCOPED_TRACE(book);
    const TNTFS_FIND_DATA* f = find(book, [](const auto& F) { return !IsCarved(F) && IsDeleted(F); });
    ASSERT_NE(f, nullptr);
    ExpectTag(run.Core, *f, Books().at(book));
  }
  const auto offsets = CarvedOffsets();
  for (const std::string& book : c.Carved) {
    SCOPED_TRACE(book);
    const TNTFS_FIND_DATA* f = find(book, [](const auto& F) { return IsCarved(F); });
    ASSERT_NE(f, nullptr);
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
    if (s.Percent < 0) continue;
    EXPECT_GE(s.Percent, s.Start);
    EXPECT_LE(s.Percent, s.Start + s.Length);
  }
  EXPECT_EQ(WideToUtf8(run.Core.lbProgress),
            WideToUtf8(FormatStr(u"Recoverable files: %d    (%d%s)", {run.Core.iFilesFound, 100, u"%"})));
  EXPECT_EQ(FileSha(image), before);
}

INSTANTIATE_TEST_SUITE_P(Images, DriverScan, ::testing::ValuesIn(kScanCases), [](const auto& Info) {
  std::string n = Info.param.Image;
  n = n.substr(0, n.find('.')) + "_" + std::to_string(Info.param.Volume);
  return n;
});

}  // namespace
