// The mount dialog with its list of recent images, and the recovery snapshot: its checks, its
// failures and its bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/base/lng.h"
#include "core/base/settings.h"
#include "core/base/types.h"
#include "core/engine/device_manager.h"
#include "core/platform/codepage.h"
#include "core/platform/host_paths.h"
#include "core/storage/partition_kinds.h"
#include "core/storage/partitions/partition_table.h"
#include "tests/support/cd_emulator.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_window_hooks.h"
#include "tests/ui/qt_app.h"
#include "ui/device_drive_source.h"
#include "ui/drive_list.h"
#include "ui/mount_image_dialog.h"
#include "ui/snapshot_dialog.h"

namespace {

// The list is stored under decimal keys: Key(0) is "0", and Key(19) is the last of the twenty.
std::u16string Key(int I) { return Utf8ToWide(std::to_string(I)); }

// Reads two keys past the limit, so that a test can see an entry written beyond the end. A key
// that does not exist reads as empty text.
std::vector<std::u16string> KnownImages() {
  std::vector<std::u16string> list;
  for (int i = 0; i < kKnowImagesCount + 2; ++i) list.push_back(ReadSettingStr(kKnowImagesSection, Key(i), u""));
  return list;
}

// Reads in binary mode so that no byte is changed. A file that cannot be opened gives an empty
// vector.
std::vector<char> FileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MountDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    FillMessageTable();
    SetSettingsFilePath(dir / "cfg/tolvane.ini");
    // Makes one file more than the list can hold: disk0 to disk19 fill the list below, and disk20
    // exists on disk but is not yet known.
    for (int i = 0; i <= kKnowImagesCount; ++i) {
      images.push_back(dir / ("disk" + std::to_string(i) + ".img"));
      WriteTextFile(images.back(), "image");
    }
    // The oldest at "19".
    for (int i = 0; i < kKnowImagesCount; ++i) WriteSettingStr(kKnowImagesSection, Key(i), Utf8ToWide(images[i]));
  }
  void TearDown() override { SetSettingsFilePath({}); }
  TScratchDir dir;
  std::vector<std::string> images;
};

TEST_F(MountDialogTest, RecentImagesTable) {
  TScriptedWindowHooks hooks;
  std::vector<std::u16string> mounted;
  // Stands in for the real mounting: it notes the file and reports success, so the count at the
  // end tells how often the dialog mounted.
  auto connect = [&mounted](const std::u16string& File) {
    mounted.push_back(File);
    return true;
  };
  {
    // The 21st image comes first; the oldest drops out.
    TfmConnectImage d(nullptr, connect);
    ASSERT_EQ(d.cbImageName->count(), kKnowImagesCount);
    EXPECT_TRUE(d.cbImageName->currentText().isEmpty());
    d.show();
    Shot(d, "mount_image");
    d.cbImageName->setEditText(QString::fromStdString(images[20]));
    d.btConnectClick();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.ImageFileName().toStdString(), images[20]);
    const auto list = KnownImages();
    EXPECT_EQ(list[0], Utf8ToWide(images[20]));
    // Every older entry moves down by one: images[0] is now at "1" and images[18] at "19", which
    // pushes images[19] out.
    for (int i = 1; i < kKnowImagesCount; ++i) EXPECT_EQ(list[i], Utf8ToWide(images[i - 1])) << i;
    EXPECT_EQ(list[20], u"");
  }
  const auto before = KnownImages();
  {
    // One already listed keeps its place; Enter in the box mounts.
    TfmConnectImage d(nullptr, connect);
    d.cbImageName->setEditText(QString::fromStdString(images[5]));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // The key goes straight to the line edit inside the combo box, so the test does not depend on
    // which window has the focus.
    QApplication::sendEvent(d.cbImageName->lineEdit(), &enter);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(KnownImages(), before);
  }
  {
    // Empty text: the file dialog; cancelling it leaves the dialog open and the list as it was.
    TfmConnectImage d(nullptr, connect);
    d.show();
    bool browsed = false;
    // Queued before the click, because the file dialog blocks until it is closed; the timer fires
    // in the dialog's event loop and rejects it.
    QTimer::singleShot(0, [&browsed] {
      auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      browsed = picker != nullptr;
      if (picker) picker->reject();
    });
    d.btConnect->click();
    EXPECT_TRUE(browsed);
    EXPECT_TRUE(d.isVisible());
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(KnownImages(), before);
  }
  // The new image and the listed one were mounted; the cancelled file dialog added nothing.
  EXPECT_EQ(mounted.size(), 2u);
  EXPECT_TRUE(hooks.Boxes.empty());
}

TEST_F(MountDialogTest, APathThatCannotBeMountedIsSaidAndNotRemembered) {
  TScriptedWindowHooks hooks;
  const auto before = KnownImages();
  // Two separate causes of failure: a file that is missing although the callback would accept it,
  // and a file that exists but that the callback refuses.
  struct Row {
    std::string Path;
    bool Connects;
  } const rows[] = {{dir / "missing.img", true}, {images[20], false}};
  for (const Row& row : rows) {
    TfmConnectImage d(nullptr, [&row](const std::u16string&) { return row.Connects; });
    d.cbImageName->setEditText(QString::fromStdString(row.Path));
    d.btConnectClick();
    EXPECT_NE(d.result(), QDialog::Accepted) << row.Path;
  }
  ASSERT_EQ(hooks.Boxes.size(), 2u);
  EXPECT_NE(hooks.Boxes[0].Text.find(Utf8ToWide(rows[0].Path)), std::u16string::npos);
  EXPECT_EQ(KnownImages(), before);
}

// A device manager over a host with no disks and no CD/DVD drives of its own.
class TImageHost {
 public:
  // The four root folders are created empty inside the scratch folder, and the device manager is
  // built over them, so it finds no disk of the machine running the test.
  explicit TImageHost(const TScratchDir& Dir) : fNoDrives(std::make_shared<TEmulatedDriveSource>()) {
    for (const char* d : {"sys", "dev", "proc", "udev"}) std::filesystem::create_directories(Dir / d);
    TBlockRoots roots;
    roots.Sys = Dir / "sys";
    roots.Dev = Dir / "dev";
    roots.Proc = Dir / "proc";
    roots.Udev = Dir / "udev";
    Dm = std::make_unique<TDeviceManager>(nullptr, roots);
  }
  // Fits CreateImage to the signature CreateRecoverySnapshot expects. The returned function holds
  // a pointer to this host, so the host must outlive it.
  TfmPopup::TWrite Writer() {
    return [this](TStorage* S, const std::u16string& File) { return Dm->CreateImage(S, 0, -1, WideToUtf8(File)); };
  }
  // The volumes the disk list shows.
  std::vector<TDriveListModel::TItem> Listed() {
    // Refresh comes first, so that the list is filled from the current devices, images connected a
    // moment ago included.
    Dm->Refresh();
    TDeviceManagerDriveSource source(*Dm);
    TDriveListModel model;
    FillDriveList(model, source, true);
    return model.Items();
  }

 private:
  // Declared before Dm, so it is constructed first and destroyed last: the emulated, empty drive
  // source is in place for the device manager's whole life.
  TEmulatedDrivesScope fNoDrives;

 public:
  std::unique_ptr<TDeviceManager> Dm;
};

// The image a storage reads, for a partition its disk's.
std::u16string ImageOf(TStorage* S) {
  // A partition is judged by its parent disk's image name; a storage that is no partition, or has
  // no parent disk, by its own.
  if (auto* p = dynamic_cast<TPartition*>(S); p && p->ParentHDD()) return p->ParentHDD()->DriveImageFileName;
  return S->DriveImageFileName;
}

// Returns the first FAT partition in volume order, or null when Disk is null, is not a TDevice or
// has no such partition.
TPartition* FatPartition(TStorage* Disk) {
  auto* device = dynamic_cast<TDevice*>(Disk);
  for (int32_t i = 0; device && i < device->GetVolumesCount(); ++i)
    if (auto* p = dynamic_cast<TPartition*>(device->GetVolume(i)); p && IsFatFileSystem(p->FileSystem)) return p;
  return nullptr;
}

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    FillMessageTable();
  }
  TScratchDir dir;
};

TEST_F(SnapshotTest, AFatVolumeOfAPartitionedImageIsCopiedExactlyAndMountsAsOneVolume) {
  TScriptedWindowHooks hooks;
  const std::string image = dir / "parted.img";
  WriteTextFile(dir / "ann.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEND:VCARD\r\n");
  // The numbers must agree with each other. The partition starts at sector 2048, which is 2048 *
  // 512 = 1048576 bytes, the offset given to mcopy. Its 10240 sectors are 5120 blocks of 1 KiB,
  // the size given to mkfs.fat. The steps are joined with &&, so one that fails makes the whole
  // command fail.
  const std::string make = "truncate -s 8M '" + image + "' && echo 'start=2048, size=10240, type=c' | sfdisk -q '" +
                           image + "' >/dev/null && mkfs.fat --offset=2048 '" + image + "' 5120 >/dev/null 2>&1 && mcopy -i '" +
                           image + "@@1048576' '" + (dir / "ann.vcf") + "' ::/ann.vcf";
  ASSERT_EQ(std::system(make.c_str()), 0);
  TImageHost host(dir);
  TStorage* disk = host.Dm->ConnectImage(Utf8ToWide(image), -1);
  ASSERT_NE(disk, nullptr);
  TPartition* fat = FatPartition(disk);
  ASSERT_NE(fat, nullptr);
  EXPECT_EQ(fat->FirstSector(), 2048);

  const std::string snapshot = dir / "snap/fat.dsk";
  ASSERT_TRUE(CreateRecoverySnapshot(nullptr, fat, Utf8ToWide(snapshot), host.Writer(), [] { return crNothing; }));
  EXPECT_TRUE(hooks.Boxes.empty());
  // The reference copy is made without the program's own code: dd cuts the same run of sectors out
  // of the image, starting at 2048 and as long as the partition says it is.
  const std::string cut = dir / "dd.bin";
  ASSERT_EQ(std::system(("dd if='" + image + "' of='" + cut + "' bs=512 skip=2048 count=" +
                         std::to_string(fat->SizeInSectors()) + " status=none")
                            .c_str()),
            0);
  EXPECT_EQ(FileBytes(snapshot), FileBytes(cut));

  // The partitioned image is still connected, so the loop below counts only the items that read
  // the snapshot. The count must be one: a volume without a partition table may not be listed both
  // as a disk and as a partition.
  ASSERT_NE(host.Dm->ConnectImage(Utf8ToWide(snapshot), -1), nullptr);
  int listed = 0;
  for (const auto& item : host.Listed())
    if (ImageOf(item.Storage) == Utf8ToWide(snapshot)) {
      ++listed;
      EXPECT_TRUE(item.FileSystem.startsWith("FAT")) << item.FileSystem.toStdString();
    }
  EXPECT_EQ(listed, 1);
}

TEST_F(SnapshotTest, RefusesItsOwnSourceAndAnyExistingFile) {
  TScriptedWindowHooks hooks;
  const std::string image = dir / "books.img";
  ASSERT_EQ(std::system(("mkfs.fat -C '" + image + "' 1024 >/dev/null").c_str()), 0);
  const auto before = FileBytes(image);
  const std::string other = dir / "other.img";
  WriteTextFile(other, "keep");
  TImageHost host(dir);
  TStorage* disk = host.Dm->ConnectImage(Utf8ToWide(image), -1);
  ASSERT_NE(disk, nullptr);
  int writes = 0;
  // Writes nothing and only counts, so any call at all shows that a target was not refused in
  // time.
  auto write = [&writes](TStorage*, const std::u16string&) { return ++writes > 0; };
  // The second target is the source under another spelling, which a plain comparison of the two
  // path texts would miss.
  for (const std::string& target : {image, dir / "./books.img", other}) {
    EXPECT_FALSE(CreateRecoverySnapshot(nullptr, disk, Utf8ToWide(target), write, [] { return crNothing; }));
  }
  EXPECT_EQ(writes, 0);
  ASSERT_EQ(hooks.Boxes.size(), 3u);
  EXPECT_NE(hooks.Boxes[0].Text.find(u"disk image it is made of"), std::u16string::npos);
  EXPECT_NE(hooks.Boxes[2].Text.find(u"new file"), std::u16string::npos);
  EXPECT_EQ(FileBytes(image), before);
  EXPECT_EQ(FileBytes(other), std::vector<char>({'k', 'e', 'e', 'p'}));
}

TEST_F(SnapshotTest, AFailedWriteIsReportedAndLeavesNoFile) {
  TScriptedWindowHooks hooks;
  const std::string image = dir / "big.img";
  ASSERT_EQ(std::system(("mkfs.fat -C '" + image + "' 4096 >/dev/null").c_str()), 0);
  TImageHost host(dir);
  TStorage* disk = host.Dm->ConnectImage(Utf8ToWide(image), -1);
  ASSERT_NE(disk, nullptr);
  std::filesystem::create_directories(dir / "out");
  const std::string snapshot = dir / "out/big.dsk";

  // A file-size limit below the image: the write fails with EFBIG (the signal is ignored).
  struct sigaction ignore {}, saved {};
  // The default action of SIGXFSZ ends the process. When it is ignored, the write returns an error
  // instead, which is the case under test.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // The limit is 1 MiB and the image 4 MiB, so the write begins normally and fails part way. Only
  // the soft limit is lowered, since a process may raise that again up to the unchanged hard
  // limit.
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written =
      CreateRecoverySnapshot(nullptr, disk, Utf8ToWide(snapshot), host.Writer(), [] { return crNothing; });
  // The limit holds for the whole process, so it is put back before the checks, and before the
  // signal's old handling returns.
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &saved, nullptr);

  EXPECT_FALSE(written);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));  // neither the image nor a partial file
  ASSERT_EQ(hooks.Boxes.size(), 1u);
  EXPECT_EQ(hooks.Boxes[0].Text, u"The recovery snapshot was not written completely.");
}

TEST_F(SnapshotTest, CancelStopsTheWritingWhenTheDriverLetsGo) {
  TScriptedWindowHooks hooks;
  TImageHost host(dir);
  const std::string image = dir / "books.img";
  ASSERT_EQ(std::system(("mkfs.fat -C '" + image + "' 1024 >/dev/null").c_str()), 0);
  TStorage* disk = host.Dm->ConnectImage(Utf8ToWide(image), -1);
  ASSERT_NE(disk, nullptr);
  // The cancel button is pressed in both rounds; the answer decides what follows. crNothing lets
  // the writing go on to its end, crCanClose stops it.
  for (const TCancelResult answer : {crNothing, crCanClose}) {
    int steps = 0;
    bool stopped = false;
    bool abortSeen = false;
    // Plays a slow writer: up to 400 steps of at least 1 ms, reporting 0 to 99 percent. It gives
    // up as soon as fProgressProc returns false, which is how a cancel reaches the writing code.
    // It creates no file, so both rounds can use the same target name.
    auto write = [&](TStorage* S, const std::u16string&) {
      for (steps = 0; steps < 400; ++steps) {
        if (steps == 5) {
          auto* popup = qobject_cast<TfmPopup*>(QApplication::activeModalWidget());
          if (popup) {
            Shot(*popup, "recovery_snapshot");
            // The click is queued, not made here, so it runs from the event loop and not in the
            // middle of this step. With the button as the timer's context, the click is dropped if
            // the button is gone by then.
            QTimer::singleShot(0, popup->btCreateSnapShotCancel, &QPushButton::click);
          }
        }
        if (!S->fProgressProc(steps / 4, u"")) {
          stopped = true;
          // Read at the moment of stopping, because the flag is down again once
          // CreateRecoverySnapshot has returned.
          abortSeen = GlobalAbort;
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return true;
    };
    const bool written =
        CreateRecoverySnapshot(nullptr, disk, Utf8ToWide(dir / "c.dsk"), write, [answer] { return answer; });
    EXPECT_EQ(written, answer == crNothing);
    EXPECT_EQ(stopped, answer == crCanClose);
    EXPECT_EQ(abortSeen, answer == crCanClose);
    EXPECT_FALSE(GlobalAbort);  // lowered again once the snapshot ended
  }
  EXPECT_TRUE(hooks.Boxes.empty());  // a cancelled snapshot is no failure to report
}

}  // namespace
