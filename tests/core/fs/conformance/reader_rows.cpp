#include "tests/core/fs/conformance/reader_rows.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/engine/null_reader.h"
#include "core/fs/cdfs/cdfs.h"
#include "core/fs/cdfs/udf.h"
#include "core/engine/sector_scan.h"
#include "core/fs/fat/fat_reader.h"
#include "core/fs/ntfs/ntfs_reader.h"
#include "core/platform/codepage.h"
#include "tests/support/fixture_once.h"
#include "tests/support/iso_fixtures.h"
#include "tests/support/memory_reader.h"
#include "tests/support/memory_storage.h"
#include "tests/support/wab_writer.h"

namespace {

std::vector<uint8_t> ReadAll(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The entries of a folder after its "..".
std::vector<TNTFS_FIND_DATA> Children(FileSystem& R, const TNTFS_FIND_DATA& Folder) {
  std::vector<TNTFS_FIND_DATA> out;
  TNTFS_FIND_DATA fd;
  THandle h = R.FindFirstEx(Folder, fd, nullptr);
  if (IsNoHandle(h)) return out;
  while (R.FindNext(h, fd)) out.push_back(fd);
  R.FindClose(h);
  return out;
}

// The reader for volumes no reader knows: no files at all.
class TNullRig : public TReaderUnderTest {
 public:
  TNullRig() : fStorage(512, 64), fReader(&fStorage) {
    fStorage.Open(true, false, false);
    fReader.InitVolume();
    fReader.EnableUnerase();
    SetFindDataName(File, u"ANYTHING.BIN");
    File.FileSize = 1000;
  }
  FileSystem& Reader() override { return fReader; }

 private:
  TMemoryStorage fStorage;
  TUnknowFS fReader;
};

// The FAT reader over a FAT12 volume made by mkfs.fat and mtools.
class TFatRig : public TReaderUnderTest {
 public:
  explicit TFatRig(const std::string& Dir) : fStorage(Dir + "/fat12.img") {
    fStorage.Open(true, false, false);
    fReader = std::make_unique<TFAT_Unerase>(&fStorage);
    EXPECT_TRUE(fReader->InitVolume());
    fReader->SetVolumeParams(0, nullptr);
    fReader->EnableUnerase();
    HasFile = fReader->FileNameToInode(u"\\KNOWN.BIN", File, nullptr, true);
    EXPECT_TRUE(HasFile);
    Bytes = ReadAll(Dir + "/known.bin");
    OpenParams = -1;
  }
  FileSystem& Reader() override { return *fReader; }

 private:
  TImageFileStorage fStorage;
  std::unique_ptr<TFAT_Unerase> fReader;
};

// The carving reader over a raw volume holding a vCard and a WAB file; the WAB is the file.
class TCarvingRig : public TReaderUnderTest {
 public:
  static constexpr int32_t kSector = 512;
  TCarvingRig() : fStorage(kSector, 1024) {
    const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Row;Carved\r\nFN:Carved Row\r\nEND:VCARD\r\n";
    std::copy(card.begin(), card.end(), fStorage.Bytes().begin() + 8 * kSector);
    TWabFixtureFile wab;
    for (int i = 0; i < 3; ++i) {
      TWabFixtureRecord r;
      r.Properties.push_back(WabText16(0x3001, Utf8ToWide("Contact " + std::to_string(i))));
      wab.Records.push_back(std::move(r));
    }
    Bytes = BuildWabFile(wab);
    std::copy(Bytes.begin(), Bytes.end(), fStorage.Bytes().begin() + 64 * kSector);

    fStorage.Open(true, false, false);
    fMain = std::make_unique<TUnknowFS>(&fStorage);
    fMain->InitVolume();
    fMain->EnableUnerase();
    fReader = std::make_unique<TVFS>(fMain.get());
    fReader->fProgressProc = [](int32_t, const char16_t*) { return true; };
    TNTFS_FIND_DATA folder;
    EXPECT_TRUE(fReader->FileNameToInode(u"\\Recovered files", folder, nullptr, false));
    for (const TNTFS_FIND_DATA& group : Children(*fReader, folder))
      for (const TNTFS_FIND_DATA& f : Children(*fReader, group))
        if (FindDataName(f).ends_with(u".wab")) {
          File = f;
          HasFile = true;
        }
    EXPECT_TRUE(HasFile);
    OpenParams = 0;
  }
  ~TCarvingRig() override {
    fReader.reset();
    fMain.reset();
  }
  FileSystem& Reader() override { return *fReader; }

 private:
  TMemoryStorage fStorage;
  std::unique_ptr<TUnknowFS> fMain;
  std::unique_ptr<TVFS> fReader;
};

// The NTFS readers over a volume made by mkntfs and ntfscp; the file is fragmented. The
// scanning reader takes its tree from every record of $MFT, the on-demand reader lists folders
// from their indexes.
template <class TReader>
class TNtfsRig : public TReaderUnderTest {
 public:
  explicit TNtfsRig(const std::string& Dir) : fStorage(Dir + "/ntfs512.img") {
    fStorage.Open(true, false, false);
    fReader = std::make_unique<TReader>(&fStorage);
    EXPECT_TRUE(fReader->InitVolume());
    fReader->SetVolumeParams(0, nullptr);
    fReader->EnableUnerase();
    HasFile = fReader->FileNameToInode(u"\\frag.bin", File, nullptr, true);
    EXPECT_TRUE(HasFile);
    Bytes = ReadAll(Dir + "/src/r1m");
    OpenParams = -1;
  }
  FileSystem& Reader() override { return *fReader; }

 private:
  TImageFileStorage fStorage;
  std::unique_ptr<TReader> fReader;
};

// The whole-disc CD reader over a genisoimage Joliet disc in the emulated drive, attached as the
// device manager attaches it (all tracks, the merged tree); the file is a 9000-byte book.
class TCdRig : public TReaderUnderTest {
 public:
  TCdRig(const std::string& Image, const std::string& Source) : fDisc(Image) {
    EXPECT_NE(fDisc.Drive(), nullptr);
    if (fDisc.Drive() == nullptr) return;
    fReader = std::make_unique<Tcdfs>(fDisc.Drive(), -1, true);
    EXPECT_TRUE(fReader->InitVolume());
    fReader->SetVolumeParams(0, nullptr);
    fReader->EnableUnerase();
    HasFile = fReader->FileNameToInode(u"\\BOOKS\\contacts.wab", File, nullptr, true);
    EXPECT_TRUE(HasFile);
    Bytes = ReadAll(Source + "/BOOKS/contacts.wab");
    OpenParams = 0;
  }
  ~TCdRig() override { fReader.reset(); }
  FileSystem& Reader() override { return *fReader; }

 private:
  TEmulatedDisc fDisc;
  std::unique_ptr<Tcdfs> fReader;
};

// The UDF reader of track 1 over the UDF side of a genisoimage -udf disc; the file is the same
// 9000-byte book, and the root also lists the virtual "Deleted Files" (the lost-entry scan).
class TUdfRig : public TReaderUnderTest {
 public:
  explicit TUdfRig(const std::string& Dir) : fDisc(Dir + "/hybrid.iso") {
    EXPECT_NE(fDisc.Drive(), nullptr);
    if (fDisc.Drive() == nullptr) return;
    fReader = std::make_unique<TUDF>(fDisc.Drive(), 1);
    fReader->SetVolumeParams(0, nullptr);
    EXPECT_TRUE(fReader->InitVolume());
    fReader->EnableUnerase();
    fReader->Root_Inode.FileSystem = fReader.get();
    HasFile = fReader->FileNameToInode(u"\\BOOKS\\contacts.wab", File, nullptr, true);
    EXPECT_TRUE(HasFile);
    Bytes = ReadAll(Dir + "/src/BOOKS/contacts.wab");
    OpenParams = 0;
  }
  ~TUdfRig() override { fReader.reset(); }
  FileSystem& Reader() override { return *fReader; }

 private:
  TEmulatedDisc fDisc;
  std::unique_ptr<TUDF> fReader;
};

template <class TReader>
std::unique_ptr<TReaderUnderTest> MakeNtfsRig() {
  const std::string dir = MakeFixtureOnce("ntfs_fixtures", std::string(RL_FIXTURE_DIR) + "/ntfs/make_ntfs_fixtures.sh");
  if (dir.empty()) return nullptr;
  return std::make_unique<TNtfsRig<TReader>>(dir);
}

// The in-memory reader the tests of the layers above use: it obeys the contract too.
class TMemoryRig : public TReaderUnderTest {
 public:
  TMemoryRig() : fReader(nullptr, 1024) {
    for (int i = 0; i < 5000; ++i) Bytes.push_back(static_cast<uint8_t>(i * 13 + 1));
    PTreeNode folder = fReader.AddFolder(nullptr, u"Folder");
    fReader.AddFile(folder, u"inner.txt", {1, 2, 3});
    File = fReader.Entry(fReader.AddFile(nullptr, u"known.bin", Bytes));
    HasFile = true;
    OpenParams = 0;
  }
  FileSystem& Reader() override { return fReader; }

 private:
  TMemoryReader fReader;
};

}  // namespace

const std::vector<TReaderRow>& ReaderRows() {
  static const std::vector<TReaderRow> rows = {
      {"Null", [] { return std::make_unique<TNullRig>(); }},
      {"Fat",
       []() -> std::unique_ptr<TReaderUnderTest> {
         const std::string dir = MakeFixtureOnce(
             "conformance_fat", std::string(RL_FIXTURE_DIR) + "/conformance/make_fat_volume.sh");
         if (dir.empty()) return nullptr;
         return std::make_unique<TFatRig>(dir);
       }},
      {"Ntfs", [] { return MakeNtfsRig<TNTFS_Grivlet>(); }},
      {"NtfsIndex", [] { return MakeNtfsRig<TNTFS_Reader>(); }},
      {"Carving", [] { return std::make_unique<TCarvingRig>(); }},
      {"Cd",
       []() -> std::unique_ptr<TReaderUnderTest> {
         const std::string dir = IsoFixtures();
         if (dir.empty()) return nullptr;
         auto rig = std::make_unique<TCdRig>(dir + "/joliet.iso", dir + "/src");
         return rig->HasFile ? std::move(rig) : nullptr;
       }},
      {"Udf",
       []() -> std::unique_ptr<TReaderUnderTest> {
         const std::string dir = UdfFixtures();
         if (dir.empty()) return nullptr;
         auto rig = std::make_unique<TUdfRig>(dir);
         return rig->HasFile ? std::move(rig) : nullptr;
       }},
      {"CdUdf",
       []() -> std::unique_ptr<TReaderUnderTest> {
         // The whole-disc reader over the same disc: its ISO 9660 and UDF trees merged.
         const std::string dir = UdfFixtures();
         if (dir.empty()) return nullptr;
         auto rig = std::make_unique<TCdRig>(dir + "/hybrid.iso", dir + "/src");
         return rig->HasFile ? std::move(rig) : nullptr;
       }},
      {"MemoryDouble", [] { return std::make_unique<TMemoryRig>(); }},
  };
  return rows;
}
