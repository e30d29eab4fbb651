/*
 * Checks how storages are turned into rows of the drive list: their icon, group, text colour and
 * whether they are listed at all. The icon and colour rules are tested directly on facts and
 * single fake storages. The list test then builds a source of fake devices and volumes, fills one
 * model from it several times with different settings, and compares the listed pointers with the
 * ones it kept while building.
 */
#include "ui/drive_list.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTreeView>
#include <memory>

#include "core/base/lng.h"
#include "tests/support/scoped_switch.h"
#include "tests/ui/fake_storages.h"
#include "tests/ui/qt_app.h"

namespace {

// The first four fields are the facts handed to the function, the last two the icon and group
// expected from them.
struct IconCase {
  TStorageType Type;
  TStorageSource Source;
  bool IsPartition;
  TPartitionAttributes Attr;
  int32_t Icon;
  uint8_t Group;
};

// The rows show which fact wins. A floppy from a removable source keeps icon 3, while a hard drive
// from the same source gets 4. A recovered or virtual partition keeps icon 1 but moves to group 8,
// and free space gives icon 16 and group 2 even on a RAID source.
TEST(StorageIcons, IconAndGroupFollowTypeThenSourceThenPartition) {
  const IconCase cases[] = {
      {stHardDrive, ssPhysical, false, paPhysical, 0, 4},
      {stEmptyHardDriveForPartition, ssPhysical, false, paPhysical, 0, 4},
      {stPartition, ssPhysical, true, paPhysical, 1, 1},
      {stFloppy, ssPhysical, false, paPhysical, 3, 3},
      {stCD, ssCD, false, paPhysical, 5, 3},
      {stContainer, ssPhysical, false, paPhysical, 17, 9},
      {stRaidVolume, ssRaid, false, paPhysical, 17, 1},
      {stDynamicDisk, ssLdm, false, paPhysical, 17, 1},
      {stEmpty, ssLdm, false, paPhysical, 17, 1},
      {stEmpty, ssPhysical, false, paPhysical, 16, 1},
      {stPartition, ssNetwork, false, paPhysical, 2, 5},
      {stHardDrive, ssImageFile, false, paPhysical, 2, 7},
      {stPartition, ssImageFile, true, paPhysical, 2, 1},
      {stHardDrive, ssRaid, false, paPhysical, 0, 6},
      {stPartition, ssRemovable, true, paPhysical, 4, 3},
      {stHardDrive, ssRemovable, false, paPhysical, 4, 4},
      {stFloppy, ssRemovable, false, paPhysical, 3, 3},
      {stPartition, ssPhysical, true, paRecoveredPartition, 1, 8},
      {stPartition, ssPhysical, true, paVirtual, 1, 8},
      {stPartition, ssPhysical, true, paFreeSpace, 16, 2},
      {stRaidVolume, ssRaid, true, paFreeSpace, 16, 2},
  };
  for (const auto& c : cases) {
    TStorageIconFacts f{true, c.Type, c.Source, c.IsPartition, c.Attr};
    int32_t icon = -1;
    // No row expects 255, so a group that is left unwritten fails the check.
    uint8_t group = 255;
    EXPECT_EQ(GetStorageIconIndexAndGroup(f, icon, group), c.Icon) << int(c.Type) << "/" << int(c.Source);
    EXPECT_EQ(group, c.Group) << int(c.Type) << "/" << int(c.Source);
  }
  int32_t icon;
  uint8_t group;
  // The cast selects the overload that takes a storage pointer. A null storage gets icon 16 and
  // group 1, the same as an empty physical one.
  GetStorageIconIndexAndGroup(static_cast<TStorage*>(nullptr), icon, group);
  EXPECT_EQ(icon, 16);
  EXPECT_EQ(group, 1);
}

TEST(StorageIcons, GroupCaptionsAndColours) {
  FillMessageTable();
  EXPECT_EQ(DriveGroupCaption(0), u"Common folders");
  EXPECT_EQ(DriveGroupCaption(2), u"Unallocated space");
  // The 0x80 bit is ignored when the caption is looked up, so this reads as group 8. Group 10 lies
  // past the last caption and gives an empty string.
  EXPECT_EQ(DriveGroupCaption(8 | 0x80), u"Recovered Partitions");
  EXPECT_EQ(DriveGroupCaption(9), u"Containers");
  EXPECT_EQ(DriveGroupCaption(10), u"");

  TFakeVolume v(u"v", stPartition, fsNTFS);
  // An empty result means that the storage has no colour of its own.
  EXPECT_FALSE(StorageTextColor(&v, false));
  v.IsMetadataStorage = true;
  EXPECT_EQ(*StorageTextColor(&v, false), QColor(0x80, 0x80, 0x80));
  // The metadata mark is still set here, so red for a connected storage wins over grey. Passing
  // true below yields no colour although both marks are present.
  v.UserFlags = kUserConnectedStorage;
  EXPECT_EQ(*StorageTextColor(&v, false), QColor(0xFF, 0, 0));
  EXPECT_FALSE(StorageTextColor(&v, true));
}

TEST(DriveList, VolumesOfReadableKindsThenDevicesWithNothingElseListed) {
  TestApp();
  FillMessageTable();
  TFakeSource src;
  TFakeDevice* disk = src.Add(u"Disk 0", stHardDrive);
  TFakeVolume* ntfs = disk->Add(u"C (NTFS)", fsNTFS);
  disk->Add(u"ext", fsExt2);
  TFakeDevice* image = src.Add(u"fat.img", stEmptyHardDriveForPartition, ssImageFile);
  TFakeVolume* fat = image->Add(u"FAT volume", fsFAT16);
  TFakeDevice* other = src.Add(u"ext.img", stEmptyHardDriveForPartition, ssImageFile);
  other->Add(u"ext only", fsExt2);
  TFakeDevice* cd = src.Add(u"CD drive", stCD, ssCD);
  TFakeVolume* track = cd->Add(u"Disc", fsCDFS, stCD);
  TFakeDevice* hidden = src.Add(u"metadata", stHardDrive);
  hidden->IsMetadataStorage = true;

  TDriveListModel model;
  // Without devices the list holds the NTFS, FAT and CD volumes. With devices the disk and the ext
  // image join them, which makes 5; the ext volumes stay out both times. The model is filled again
  // without being cleared by the test, so a fill has to replace the earlier rows.
  EXPECT_EQ(FillDriveList(model, src, false), 3);
  EXPECT_EQ(FillDriveList(model, src, true), 5);
  std::vector<TStorage*> listed;
  for (const auto& item : model.Items()) listed.push_back(item.Storage);
  // The FAT image is listed once (as its volume), the ext image as the device.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), fat), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), image), 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), other), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), disk), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), ntfs), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), cd), 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), hidden), 0);

  const QModelIndex t = model.IndexOf(track);
  ASSERT_TRUE(t.isValid());
  EXPECT_EQ(model.data(t, TDriveListModel::IconIndexRole).toInt(), 5);
  // The parent of a storage row is its group row, whose text is the group caption.
  EXPECT_EQ(model.data(t.parent()).toString(), "Drives with Removeable Storage");
  EXPECT_EQ(model.data(model.IndexOf(ntfs).siblingAtColumn(2)).toString(), "NTFS");
  // Column 2 holds the file system, which a whole device leaves blank.
  EXPECT_EQ(model.data(model.IndexOf(disk).siblingAtColumn(2)).toString(), "");
  // Groups in ascending order, each shown once.
  const auto& groups = model.VisibleGroups();
  EXPECT_TRUE(std::is_sorted(groups.begin(), groups.end()));
  EXPECT_EQ(model.rowCount(), static_cast<int>(groups.size()));

  {
    // With this switch on, the metadata disk that was skipped above becomes the sixth row.
    TScopedValue<bool> show(ShowMetadataStorages, true);
    EXPECT_EQ(FillDriveList(model, src, true), 6);
  }

  QTreeView view;
  view.setModel(&model);
  view.expandAll();
  view.resize(500, 300);
  view.header()->resizeSection(0, 260);
  view.show();
  Shot(view, "drive_list");
}

}  // namespace
