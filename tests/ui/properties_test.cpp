// The properties of storages (partitions of real images, arrays over them, code pages) and of an
// emulated CD/DVD drive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/base/lng.h"
#include "core/base/numbers.h"
#include "core/base/settings.h"
#include "core/engine/device_manager.h"
#include "core/fs/cdfs/cd_drive.h"
#include "core/fs/cdfs/cd_manager.h"
#include "core/platform/codepage.h"
#include "core/storage/raid/raid_storage.h"
#include "tests/support/cd_emulator.h"
#include "tests/support/scratch_dir.h"
#include "tests/ui/fake_storages.h"
#include "tests/ui/qt_app.h"
#include "ui/cd_properties.h"
#include "ui/drive_properties.h"
#include "ui/form_helpers.h"

namespace {

// Runs a device manager over four empty directories that stand for the system roots, with an empty
// CD/DVD source, so the images a test connects are what it works on. noDrives is a member declared
// before dm, so the emulated source is in place before the manager is built and outlives it.
class PropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    FillMessageTable();
    SetSettingsFilePath(dir / "cfg/tolvane.ini");
    // The root folders are made before the manager is constructed, because it is handed their
    // paths at once.
    for (const char* d : {"sys", "dev", "proc", "udev"}) std::filesystem::create_directories(dir / d);
    TBlockRoots roots;
    roots.Sys = dir / "sys";
    roots.Dev = dir / "dev";
    roots.Proc = dir / "proc";
    roots.Udev = dir / "udev";
    dm = std::make_unique<TDeviceManager>(nullptr, roots);
  }
  void TearDown() override {
    // The manager goes first, while the scratch directory and the settings path still exist; the
    // members are destroyed only after TearDown.
    dm.reset();
    SetSettingsFilePath({});
  }
  // An image of 8 MiB made by Commands (with IMG standing for its path), connected.
  TStorageWithPartitions* Image(const std::string& Name, const std::string& Commands) {
    const std::string path = dir / Name;
    std::string script = Commands;
    // Each pass searches from the start again, so the path put in must not itself contain IMG in
    // capitals; the image names used here are lower-case.
    for (size_t at; (at = script.find("IMG")) != std::string::npos;) script.replace(at, 3, "'" + path + "'");
    // truncate makes a file of 8 MiB, which is 16384 sectors of 512 bytes, and && keeps Commands
    // from running if that fails. A failing script is only a non-fatal failure here, so callers
    // also check the returned pointer, which is null as well when the storage is not a
    // TStorageWithPartitions.
    EXPECT_EQ(std::system(("truncate -s 8M '" + path + "' && " + script).c_str()), 0) << script;
    return dynamic_cast<TStorageWithPartitions*>(dm->ConnectImage(Utf8ToWide(path), -1));
  }
  TScratchDir dir;
  TEmulatedDrivesScope noDrives{std::make_shared<TEmulatedDriveSource>()};
  std::unique_ptr<TDeviceManager> dm;
};

// Hidden tabs stay in pcProperties and still count, so they are filtered by visibility. The titles
// come back in tab order, which lets a test compare the whole list at once.
QStringList Pages(TfmDriveProperties& D) {
  QStringList pages;
  for (int i = 0; i < D.pcProperties->count(); ++i)
    if (D.pcProperties->isTabVisible(i)) pages << D.pcProperties->tabText(i);
  return pages;
}

TEST_F(PropertiesTest, PartitionKindsOfRealImages) {
  // The file system has to fill the partition exactly: mkfs.fat takes the offset in sectors but
  // the size in 1 KiB blocks, so 4096 blocks are the 8192 sectors given to sfdisk.
  const std::string fat = " && mkfs.fat --offset=2048 IMG 4096 >/dev/null 2>&1";
  struct Row {
    const char* Name;
    std::string Make;
    const char* Kind;
    int64_t Start;
  } const rows[] = {
      {"mbr.img", "echo 'start=2048, size=8192, type=c, bootable' | sfdisk -q IMG >/dev/null" + fat, "MBR Partition",
       2048},
      {"gpt.img", "echo 'start=2048, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7' | sfdisk -q --label gpt IMG "
                  ">/dev/null" + fat,
       "GPT Partition", 2048},
      {"whole.img", "mkfs.fat IMG >/dev/null", "Without Partition Table", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TStorageWithPartitions* disk = Image(row.Name, row.Make);
    ASSERT_NE(disk, nullptr);
    TPartition* volume = nullptr;
    // The volume is found by its first sector and not by its index, so other entries in the disk's
    // list do not matter. The loop stops at the first match, and no match leaves null for the
    // assertion below.
    for (int32_t i = 0; i < disk->GetVolumesCount() && !volume; ++i)
      if (auto* p = dynamic_cast<TPartition*>(disk->GetVolume(i)); p && p->FirstSector() == row.Start) volume = p;
    ASSERT_NE(volume, nullptr);
    TfmDriveProperties d(nullptr);
    d.SetDiskInfo(volume);
    EXPECT_EQ(Pages(d), QStringList({"Partition", "Physical Disk"}));
    EXPECT_EQ(d.lbPartitionType->text(), row.Kind);
    EXPECT_EQ(d.lbStartingOffset->text(), QString::number(row.Start));
    EXPECT_EQ(d.lbPartLen->text(), QString::number(volume->SizeInSectors()));
    EXPECT_TRUE(d.lbpartType->text().startsWith("FAT")) << d.lbpartType->text().toStdString();
    EXPECT_EQ(d.lbImageFile->toolTip().toStdString(), dir / row.Name);
    EXPECT_EQ(d.lbPartSize->text(), Q(IntToStrGrouped(volume->Size_in_bytes())).trimmed() + " b");
    // Only the MBR row is made bootable, so it alone expects message 36. The GPT row also starts
    // at 2048 but its Kind begins with G, and the unpartitioned row starts at 0, so both expect
    // 37.
    EXPECT_EQ(d.lbBootInd->text(), Q(GetLngString(row.Start == 2048 && row.Kind[0] == 'M' ? 36 : 37)));
    EXPECT_TRUE(d.pnlCodePage->isHidden());  // FAT keeps its own code page
    EXPECT_EQ(d.lbSecTotal->text(), Q(IntToStrGrouped(disk->SizeInSectors())).trimmed());
    EXPECT_EQ(d.lbbytespersector->text(), "512");
    EXPECT_EQ(d.lbSerialNumber->text(), "none");
    EXPECT_GE(d.lvVolume->topLevelItemCount(), 1);
    if (row.Kind[0] == 'G') {
      d.show();
      Shot(d, "drive_properties_partition");
    }
    // The same dialog is filled a second time, so the Partition page shown for the volume has to
    // be hidden again.
    d.SetDiskInfo(disk);  // the disk itself: no volume page
    EXPECT_EQ(Pages(d), QStringList({"Physical Disk"}));
  }
}

// Describes an array whose members each give 4096 sectors from sector 2048. A null member keeps
// its place and counts in disk_count, which is how a missing disk is expressed. The size leaves
// out one member: three disks of a RAID 5 give 8192 sectors, two of a mirror give 4096.
TRaidInfo Array(const char16_t* Name, RaidType Level, std::vector<TStorage*> Members, int32_t Stripe) {
  TRaidInfo r;
  r.Name = Name;
  r.Types = u"Linux Raid";
  r.Raid = Level;
  r.Base = rbLinux;
  r.disk_count = static_cast<int32_t>(Members.size());
  r.sector_size = 512;
  r.stripe_size = Stripe;
  r.Size_In_Sect = 4096 * (r.disk_count - 1);
  int i = 0;
  for (TStorage* m : Members) {
    TDiskInfo d;
    d.Storage = m;
    d.start = 2048;
    d.Logical_Disk_Start = 0;
    d.size = 4096;
    // The index follows the position in Members, null entries included, so in {a, nullptr, b} the
    // disk b gets index 2 and not 1.
    d.index = static_cast<uint8_t>(i++);
    r.Disk.push_back(d);
  }
  return r;
}

TEST_F(PropertiesTest, ArraysShowTheirMembersAndTheDisksTheArraysTheyArePartOf) {
  TStorageWithPartitions* a = Image("a.img", "true");
  TStorageWithPartitions* b = Image("b.img", "true");
  ASSERT_TRUE(a && b);
  auto md0 = TAbstractRaid::CreateAuto(Array(u"md0", rtRaid5, {a, nullptr, b}, 128));
  auto md1 = TAbstractRaid::CreateAuto(Array(u"md1", rtMirror, {a, b}, 0));
  ASSERT_TRUE(md0 && md1);
  // The callback is how the dialog learns of arrays; it captures md0 and md1 by reference, so both
  // are declared before the dialog and outlive it.
  TfmDriveProperties d(nullptr, [&] { return std::vector<TStorage*>{md0.get(), md1.get()}; });

  d.SetDiskInfo(md0.get());  // an array volume
  EXPECT_EQ(Pages(d), QStringList({"Partition", "Raid"}));
  EXPECT_EQ(d.lbRaidName->text(), Q(md0->Name(false)));
  EXPECT_EQ(d.lbRaidType->text(), "Linux Raid");
  // The stripe is given in sectors and shown in bytes: 128 * 512 = 65536.
  EXPECT_EQ(d.lbStripeSize->text(), Q(IntToStrGrouped(65536)).trimmed() + " b");
  EXPECT_EQ(d.lbDiskCount->text(), "3");
  EXPECT_EQ(d.lbRaidStatus->text(), "Recoverable");  // one member of a RAID 5 missing
  ASSERT_EQ(d.lvRaidDisks->topLevelItemCount(), 3);
  EXPECT_EQ(d.lvRaidDisks->topLevelItem(0)->text(0), Q(a->Name(false)));
  EXPECT_EQ(d.lvRaidDisks->topLevelItem(0)->text(4), Q(IntToStrGrouped(2048)).trimmed());
  EXPECT_EQ(d.lvRaidDisks->topLevelItem(0)->text(5), Q(IntToStrGrouped(4096)).trimmed());
  // The missing member keeps its row, so the rows below it still match the member indexes.
  EXPECT_EQ(d.lvRaidDisks->topLevelItem(1)->text(0), "none");
  d.show();
  d.pcProperties->setCurrentWidget(d.tsRaid);
  Shot(d, "drive_properties_raid");
  // Double-clicking a member shows it: a disk in both arrays.
  emit d.lvRaidDisks->itemDoubleClicked(d.lvRaidDisks->topLevelItem(2), 0);
  // Emitting the signal runs the handler before the next statement. Row 2 is b, because row 1 is
  // the empty place.
  EXPECT_EQ(d.Storage, b);
  EXPECT_EQ(Pages(d), QStringList({"Physical Disk"}));
  EXPECT_FALSE(d.lbPart->isHidden());
  // The names are joined in the order in which the callback returns the arrays.
  EXPECT_EQ(d.lbPart->text(), Q(md0->Name(false) + u", " + md1->Name(false)));

  d.SetDiskInfo(md1.get());  // the layout's own stripe for a mirror given none
  // The expected stripe is read back from the created array, since 0 was passed in. It is widened
  // to 64 bits before the multiplication, so a large stripe cannot overflow.
  EXPECT_EQ(d.lbStripeSize->text(), Q(IntToStrGrouped(int64_t{md1->Raid().stripe_size} * 512)).trimmed() + " b");
  EXPECT_EQ(d.lbRaidStatus->text(), "Ok");

  // An array shown as a disk (a dynamic-disk group, for instance): disk and array, no volume.
  TRaidInfo ldm = Array(u"Disk Group", rtSpan, {a, b}, 0);
  ldm.Base = rbLdm;
  ldm.Types = u"LDM";
  auto group = TAbstractRaid::CreateAuto(ldm);
  ASSERT_NE(group, nullptr);
  // The type and source are set after creation and before SetDiskInfo reads them. md0, which was
  // left without them, got the Partition page instead of Physical Disk.
  group->StorageType = stDynamicDisk;
  group->StorageSource = ssLdm;
  d.SetDiskInfo(group.get());
  EXPECT_EQ(Pages(d), QStringList({"Physical Disk", "Raid"}));
  EXPECT_EQ(d.lbDiskName->text(), Q(group->Name(false)));
  EXPECT_EQ(d.lbRaidType->text(), "LDM");

  TfmDriveProperties lone(nullptr);
  // The disk a is a member of both md0 and md1, yet the label stays hidden, because this dialog
  // was given no callback to ask.
  lone.SetDiskInfo(a);  // no array knows it
  EXPECT_TRUE(lone.lbPartOf->isHidden());
}

TEST_F(PropertiesTest, CodePageListSelectsAppendsAndRefuses) {
  TFakeVolume volume(u"ext volume", stPartition, fsExt2);
  volume.SetFileNameCharset(20866);
  TfmDriveProperties d(nullptr);
  std::vector<uint32_t> asked;
  // Records each number offered and then passes it to the dialog's own check. The old function is
  // copied into system before the assignment replaces it; calling d.IsValidCodePage from inside
  // would recurse without end.
  d.IsValidCodePage = [&asked, system = d.IsValidCodePage](uint32_t CodePage) {
    asked.push_back(CodePage);
    return system(CodePage);
  };
  d.SetDiskInfo(&volume);
  ASSERT_FALSE(d.pnlCodePage->isHidden());
  EXPECT_EQ(d.cbCodePage->currentData().toUInt(), 20866u);
  EXPECT_TRUE(d.cbCodePage->currentText().startsWith("20866 - ")) << d.cbCodePage->currentText().toStdString();
  d.show();
  Shot(d, "drive_properties_codepage");

  volume.SetFileNameCharset(61234);  // a number the table does not have
  d.SetDiskInfo(&volume);
  // An unknown number is appended as the last row, with the bare number as its text because there
  // is no name to add.
  EXPECT_EQ(d.cbCodePage->currentIndex(), d.cbCodePage->count() - 1);
  EXPECT_EQ(d.cbCodePage->currentText(), "61234");

  struct Row {
    const char* Typed;
    // The rows build on each other, since the charset is set only once before the loop. Text that
    // is no number is offered as 0 and refused, leaving 20866; 1251 is accepted; 99999 is offered
    // but refused, so the volume still has 1251.
    uint32_t Offered, After;
  } const rows[] = {{"abc", 0, 20866}, {"1251", 1251, 1251}, {"99999", 99999, 1251}};
  volume.SetFileNameCharset(20866);
  for (const Row& row : rows) {
    asked.clear();
    d.SetDiskInfo(&volume);
    d.cbCodePage->setEditText(row.Typed);
    d.btnOkClick();
    // The record is cleared before SetDiskInfo, so one entry means that filling the dialog asks
    // nothing and OK asks exactly once.
    ASSERT_EQ(asked.size(), 1u) << row.Typed;
    EXPECT_EQ(asked[0], row.Offered) << row.Typed;
    EXPECT_EQ(volume.FileNameCharset(), row.After) << row.Typed;
  }
  // A chosen row is taken as its number.
  d.SetDiskInfo(&volume);
  d.cbCodePage->setCurrentIndex(d.cbCodePage->findData(1251u));
  d.btnOkClick();
  EXPECT_EQ(volume.FileNameCharset(), 1251u);

  EXPECT_EQ(PartitionAttrToString(paLinuxRaidDisk), u"Linux raid disk");
  EXPECT_EQ(PartitionAttrToString(paLvm), u"");
}

// Builds a 28-byte capabilities page for the emulated drive. Byte 1 holds the length after the two
// header bytes, 28 - 2 = 26, and must change along with the size of the vector.
std::vector<uint8_t> SpeedPage(uint16_t MaxRead, uint16_t CurRead, uint16_t MaxWrite, uint16_t CurWrite) {
  std::vector<uint8_t> p(28, 0);
  p[0] = 0x2A;
  p[1] = 26;
  p[2] = 0x3B;
  p[3] = 0x13;
  // The speeds are stored high byte first: 7056 is 0x1B90, so 0x1B goes to At and 0x90 to At + 1.
  auto put = [&p](size_t At, uint16_t V) {
    p[At] = static_cast<uint8_t>(V >> 8);
    p[At + 1] = static_cast<uint8_t>(V);
  };
  put(8, MaxRead);
  put(14, CurRead);
  put(18, MaxWrite);
  put(20, CurWrite);
  return p;
}

TEST(CDProperties, ShowsTheDriveFromItsRepliesAndFallsBackForADeadOne) {
  TestApp();
  auto emulator = std::make_shared<TEmulatedCdDrive>();
  emulator->SetIdentity("RAVENEMU", "DVD WRITER 24", "1.07");
  emulator->SetCapabilitiesPage(SpeedPage(7056, 4234, 7056, 1411), SpeedPage(7056, 4234, 7056, 1411));
  auto source = std::make_shared<TEmulatedDriveSource>();
  source->Add(emulator, 1, 0);
  {
    // The scope must exist before the scan, because the manager finds the emulated drive through
    // it. The block ends before the second half, so the dialog, the manager and this scope are
    // gone when the empty source takes over.
    TEmulatedDrivesScope scope(source);
    TCDManager manager;
    manager.Scan();
    auto* drive = dynamic_cast<TCDDrive*>(manager.GetDevice(0));
    ASSERT_NE(drive, nullptr);
    TfmCDproperties d(nullptr);
    d.SetDiskInfo(drive);
    EXPECT_EQ(d.lbVendor->text(), "RAVENEMU");
    // The product field of the reply is 16 characters wide, so the 13 characters of the name are
    // followed by three spaces, which the dialog keeps.
    EXPECT_EQ(d.lbModel->text(), "DVD WRITER 24   ");  // as the drive reports it
    EXPECT_EQ(d.lbModelVersion->text(), "1.07");
    EXPECT_EQ(d.lbDeviceAddr->text(), "1:0:0");
    EXPECT_EQ(d.lbDeviceLetter->text(), "/dev/sr0");
    // The drive reports kilobytes per second at the audio rate, about 176.4 for 1X, while the
    // label counts 150 for 1X. So 7056 becomes 40X and 6000, 4234 becomes 24X and 3600, and 1411
    // becomes 8X and 1200.
    EXPECT_EQ(d.lbMaxReadSpeed->text(), "40X (6000 KB/Sec)");
    EXPECT_EQ(d.lbCurReadSpeed->text(), "24X (3600 KB/Sec)");
    EXPECT_EQ(d.lbCurWriteSpeed->text(), "8X (1200 KB/Sec)");
    EXPECT_TRUE(d.lbName->text().contains("RAVENEMU")) << d.lbName->text().toStdString();
    d.show();
    Shot(d, "cd_properties");
    emulator->SetMediumPresent(false);
    d.tbxbtnEject->click();  // an empty tray: nothing to see, nothing breaks
    d.tbxbtnLoad->click();
  }
  // A drive that answers nothing.
  TEmulatedDrivesScope none(std::make_shared<TEmulatedDriveSource>());
  // A drive built on no device has no replies to show, so the dialog must fall back to empty
  // names, zero speeds and a question mark.
  TCDDrive dead(nullptr);
  TfmCDproperties d(nullptr);
  d.SetDiskInfo(&dead);
  for (QLabel* l : {d.lbVendor, d.lbModel, d.lbModelVersion}) EXPECT_TRUE(l->text().isEmpty());
  for (QLabel* l : {d.lbMaxReadSpeed, d.lbMaxWriteSpeed, d.lbCurReadSpeed, d.lbCurWriteSpeed})
    EXPECT_EQ(l->text(), "0X (0 KB/Sec)");
  EXPECT_EQ(d.lbDeviceLetter->text(), "?");
  EXPECT_EQ(d.lbDeviceAddr->text(), "0:0:0");
}

}  // namespace
