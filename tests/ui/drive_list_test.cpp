#include "ui/drive_list.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTreeView>
#include <memory>

#include "core/base/lng.h"
#include "tests/support/scoped_switch.h"
#include "tests/ui/qt_app.h"

namespace {

class TFakeVolume : public TVolume {
 public:
  TFakeVolume(std::u16string Name, TStorageType Type, TFileSystem Kind) : fName(std::move(Name)) {
    StorageType = Type;
    FileSystem = Kind;
  }
  bool ReadBlock(int64_t, void*, int32_t) override { return false; }
  bool Open(bool, bool, bool) override { return false; }
  std::u16string Name(bool) override { return fName; }

 private:
  std::u16string fName;
};

class TFakeDevice : public TDevice {
 public:
  TFakeDevice(std::u16string Name, TStorageType Type, TStorageSource Source = ssPhysical)
      : TDevice(nullptr, 0, 0, 0, 0, u""), fName(std::move(Name)) {
    StorageType = Type;
    StorageSource = Source;
  }
  TFakeVolume* Add(std::u16string Name, TFileSystem Kind, TStorageType Type = stPartition) {
    fVolumes.push_back(std::make_unique<TFakeVolume>(std::move(Name), Type, Kind));
    fVolumes.back()->StorageSource = StorageSource;
    return fVolumes.back().get();
  }
  bool ReadBlock(int64_t, void*, int32_t) override { return false; }
  bool Open(bool, bool, bool) override { return false; }
  std::u16string Name(bool) override { return fName; }
  int32_t GetVolumesCount() override { return static_cast<int32_t>(fVolumes.size()); }
  TVolume* GetVolume(int32_t I) override { return fVolumes[static_cast<size_t>(I)].get(); }
  bool RefreshVolumesInformation() override { return true; }
  void FreeVolumesInformation() override {}

 private:
  std::u16string fName;
  std::vector<std::unique_ptr<TFakeVolume>> fVolumes;
};

class TFakeSource : public TDriveListSource {
 public:
  int32_t DeviceCount() override { return static_cast<int32_t>(Devices.size()); }
  TDevice* GetDevice(int32_t I) override { return Devices[static_cast<size_t>(I)].get(); }
  std::u16string VolumeName(TStorage* S, bool) override { return S->Name(false); }
  std::u16string VolumeSizeAsStr(TStorage*) override { return u"1 GB"; }
  TFakeDevice* Add(std::u16string Name, TStorageType Type, TStorageSource Source = ssPhysical) {
    Devices.push_back(std::make_unique<TFakeDevice>(std::move(Name), Type, Source));
    return Devices.back().get();
  }
  std::vector<std::unique_ptr<TFakeDevice>> Devices;
};

struct IconCase {
  TStorageType Type;
  TStorageSource Source;
  bool IsPartition;
  TPartitionAttrKind Attr;
  int32_t Icon;
  uint8_t Group;
};

TEST(StorageIcons, IconAndGroupFollowTypeThenSourceThenPartition) {
  const IconCase cases[] = {
      {stHardDrive, ssPhysical, false, paNone, 0, 4},
      {stEmptyHardDriveForPartition, ssPhysical, false, paNone, 0, 4},
      {stPartition, ssPhysical, true, paNone, 1, 1},
      {stFloppy, ssPhysical, false, paNone, 3, 3},
      {stCD, ssCD, false, paNone, 5, 3},
      {stContainer, ssPhysical, false, paNone, 17, 9},
      {stRaidVolume, ssRaid, false, paNone, 17, 1},
      {stDynamicDisk, ssLdm, false, paNone, 17, 1},
      {stEmpty, ssLdm, false, paNone, 17, 1},
      {stEmpty, ssPhysical, false, paNone, 16, 1},
      {stPartition, ssNetwork, false, paNone, 2, 5},
      {stHardDrive, ssImageFile, false, paNone, 2, 7},
      {stPartition, ssImageFile, true, paNone, 2, 1},
      {stHardDrive, ssRaid, false, paNone, 0, 6},
      {stPartition, ssRemovable, true, paNone, 4, 3},
      {stHardDrive, ssRemovable, false, paNone, 4, 4},
      {stFloppy, ssRemovable, false, paNone, 3, 3},
      {stPartition, ssPhysical, true, paRecoveredPartition, 1, 8},
      {stPartition, ssPhysical, true, paVirtual, 1, 8},
      {stPartition, ssPhysical, true, paFreeSpace, 16, 2},
      {stRaidVolume, ssRaid, true, paFreeSpace, 16, 2},
  };
  for (const auto& c : cases) {
    TStorageIconFacts f{true, c.Type, c.Source, c.IsPartition, c.Attr};
    int32_t icon = -1;
    uint8_t group = 255;
    EXPECT_EQ(GetStorageIconIndexAndGroup(f, icon, group), c.Icon) << int(c.Type) << "/" << int(c.Source);
    EXPECT_EQ(group, c.Group) << int(c.Type) << "/" << int(c.Source);
  }
  int32_t icon;
  uint8_t group;
  GetStorageIconIndexAndGroup(static_cast<TStorage*>(nullptr), icon, group);
  EXPECT_EQ(icon, 16);
  EXPECT_EQ(group, 1);
}

TEST(StorageIcons, GroupCaptionsAndColours) {
  FillMessageTable();
  EXPECT_EQ(DriveGroupCaption(0), u"Common folders");
  EXPECT_EQ(DriveGroupCaption(2), u"Unallocated space");
  EXPECT_EQ(DriveGroupCaption(8 | 0x80), u"Recovered Partitions");
  EXPECT_EQ(DriveGroupCaption(9), u"Containers");
  EXPECT_EQ(DriveGroupCaption(10), u"");

  TFakeVolume v(u"v", stPartition, fsNTFS);
  EXPECT_FALSE(StorageTextColor(&v, false));
  v.IsMetadataStorage = true;
  EXPECT_EQ(*StorageTextColor(&v, false), QColor(0x80, 0x80, 0x80));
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
  EXPECT_EQ(model.data(t.parent()).toString(), "Drives with Removeable Storage");
  EXPECT_EQ(model.data(model.IndexOf(ntfs).siblingAtColumn(2)).toString(), "NTFS");
  EXPECT_EQ(model.data(model.IndexOf(disk).siblingAtColumn(2)).toString(), "");
  // Groups in ascending order, each shown once.
  const auto& groups = model.VisibleGroups();
  EXPECT_TRUE(std::is_sorted(groups.begin(), groups.end()));
  EXPECT_EQ(model.rowCount(), static_cast<int>(groups.size()));

  {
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
