/*
 * Turns storages into the grouped rows of a disk list. FillDriveList walks the devices of a
 * source, picks the volumes and devices to list, has each one's icon and group worked out, and
 * hands the items to the model. SetItems sorts them and builds the group tables that the index,
 * parent and data methods read. The model keeps raw storage pointers and reads through them when a
 * view asks for colours, so the storages must live until the items are replaced. The colour and
 * folder-picker functions stand apart from the model.
 */
#include "ui/drive_list.h"

#include <QApplication>
#include <QFileDialog>
#include <QStyle>
#include <QFileInfo>
#include <QFont>
#include <algorithm>

#include "core/base/lng.h"
#include "core/base/types.h"
#include "core/storage/partition_kinds.h"
#include "ui/form_helpers.h"

namespace {

// Text numbers indexed by group, so the order here must match the group numbers set in
// GetStorageIconIndexAndGroup.
constexpr int32_t kGroupTexts[kDriveGroups] = {84, 85, 897, 86, 87, 895, 898, 88, 896, 899};
// Items carry the position of their group as internal id. Groups are bytes, so that position stays
// far below this all-ones value and the two kinds of row cannot be confused.
constexpr quintptr kGroupRow = ~quintptr(0);  // internal id of a group row

}  // namespace

// Several indexes share a picture, and those without a case, such as 16 and 17, get the computer
// icon. It asks the application's style, so a QApplication must exist.
QIcon DiskIcon(int32_t IconIndex) {
  QStyle* s = QApplication::style();
  switch (IconIndex) {
    case 0:
    case 1:
      return s->standardIcon(QStyle::SP_DriveHDIcon);
    case 2:
      return s->standardIcon(QStyle::SP_DriveNetIcon);
    case 3:
      return s->standardIcon(QStyle::SP_DriveFDIcon);
    case 4:
      return s->standardIcon(QStyle::SP_DriveHDIcon);
    case 5:
      return s->standardIcon(QStyle::SP_DriveCDIcon);
    default:
      return s->standardIcon(QStyle::SP_ComputerIcon);
  }
}

TStorageIconFacts IconFactsOf(TStorage* Storage) {
  TStorageIconFacts f;
  // A null storage keeps HasStorage false, which later yields icon 16 and group 1.
  if (!Storage) return f;
  f.HasStorage = true;
  f.StorageType = Storage->StorageType;
  f.StorageSource = Storage->StorageSource;
  if (auto* p = dynamic_cast<TPartition*>(Storage)) {
    f.IsPartition = true;
    f.PartitionAttr = p->PartitionAttr;
  }
  return f;
}

// Works in layers, later ones overriding earlier ones: the storage type gives a first pair, the
// source may replace either half, and the partition attribute has the last word. A partition
// starts as icon 1, group 1; on a removable disk it becomes icon 4, group 3; if it is free space
// it ends as icon 16, group 2. Changing the order of the tests changes the result.
int32_t GetStorageIconIndexAndGroup(const TStorageIconFacts& F, int32_t& IconIndex, uint8_t& Group) {
  IconIndex = 16;
  Group = 1;
  if (!F.HasStorage) return IconIndex;
  switch (F.StorageType) {
    case stHardDrive:
    case stEmptyHardDriveForPartition:
      IconIndex = 0, Group = 4;
      break;
    case stPartition:
      IconIndex = 1, Group = 1;
      break;
    case stFloppy:
      IconIndex = 3, Group = 3;
      break;
    case stCD:
      IconIndex = 5, Group = 3;
      break;
    case stContainer:
      IconIndex = 17, Group = 9;
      break;
    case stRaidVolume:
    case stDynamicDisk:
      IconIndex = 17, Group = 1;
      break;
    default:
      IconIndex = F.StorageSource == ssLdm ? 17 : 16;
      Group = 1;
      break;
  }
  if (F.StorageSource == ssNetwork) IconIndex = 2, Group = 5;
  if (F.StorageSource == ssImageFile) {
    // Only whole hard drives move to group 7. A partition inside an image gets icon 2 but stays in
    // group 1.
    IconIndex = 2;
    if (F.StorageType == stHardDrive) Group = 7;
  }
  if (F.StorageSource == ssRaid && F.StorageType != stRaidVolume) Group = 6;
  if (F.StorageSource == ssRemovable && F.StorageType != stFloppy) {
    IconIndex = 4;
    Group = F.StorageType == stHardDrive ? 4 : 3;
  }
  // Changes the group alone, so a recovered partition keeps the icon its type and source gave it.
  if (F.IsPartition && (F.PartitionAttr == paVirtual || F.PartitionAttr == paRecoveredPartition)) Group = 8;
  if (F.IsPartition && (F.StorageType == stPartition || F.StorageType == stRaidVolume) &&
      F.PartitionAttr == paFreeSpace)
    IconIndex = 16, Group = 2;
  return IconIndex;
}

int32_t GetStorageIconIndexAndGroup(TStorage* Storage, int32_t& IconIndex, uint8_t& Group) {
  return GetStorageIconIndexAndGroup(IconFactsOf(Storage), IconIndex, Group);
}

std::u16string DriveGroupCaption(uint8_t Group) {
  // The top bit is masked off before the lookup: 0x84 becomes 4 and gives text 87, while 0x0A is
  // past the table and gives an empty caption.
  const uint8_t g = Group & 0x7F;
  return g < kDriveGroups ? GetLngString(kGroupTexts[g]) : std::u16string();
}

std::optional<QColor> StorageTextColor(TStorage* Storage, bool Selected) {
  // A selected row gets no colour of its own, so the caller's selection colour stays in force.
  if (Selected || !Storage) return std::nullopt;
  // Tested before the metadata flag, so a storage with both is red.
  if (Storage->UserFlags & kUserConnectedStorage) return QColor(0xFF, 0, 0);
  if (Storage->IsMetadataStorage) return QColor(0x80, 0x80, 0x80);
  return std::nullopt;
}

void SetStorageTextColor(TStorage* Storage, QPainter& Canvas, bool Selected) {
  // Leaves the painter's pen as it was when there is no special colour.
  if (const auto c = StorageTextColor(Storage, Selected)) Canvas.setPen(*c);
}

// ---- model ----------------------------------------------------------------------------------

TDriveListModel::TDriveListModel(QObject* Parent) : QAbstractItemModel(Parent) {}

// Views drop their old indexes through the reset, so the tables may be rebuilt freely between its
// two ends. The sort must come first, since the loop opens a new group whenever the number
// changes. Items of groups 4, 1, 4 sort to 1, 4, 4 and give fGroups {1, 4} and fByGroup {{0}, {1,
// 2}}; unsorted, group 4 would appear twice.
void TDriveListModel::SetItems(std::vector<TItem> Items) {
  beginResetModel();
  fItems = std::move(Items);
  std::stable_sort(fItems.begin(), fItems.end(), [](const TItem& a, const TItem& b) {
    if (a.Group != b.Group) return a.Group < b.Group;
    return QString::localeAwareCompare(a.Caption, b.Caption) < 0;
  });
  fGroups.clear();
  fByGroup.clear();
  for (int i = 0; i < static_cast<int>(fItems.size()); ++i) {
    const uint8_t g = fItems[static_cast<size_t>(i)].Group;
    if (fGroups.empty() || fGroups.back() != g) {
      fGroups.push_back(g);
      fByGroup.emplace_back();
    }
    fByGroup.back().push_back(i);
  }
  endResetModel();
}

// At the top level Row picks a group; below a group it picks one of its items, and the group's
// position goes into the internal id. Items have no children, so an item as parent gives an
// invalid index.
QModelIndex TDriveListModel::index(int Row, int Column, const QModelIndex& Parent) const {
  if (Column < 0 || Column >= 3 || Row < 0) return {};
  if (!Parent.isValid())
    return Row < static_cast<int>(fGroups.size()) ? createIndex(Row, Column, kGroupRow) : QModelIndex();
  if (Parent.internalId() != kGroupRow) return {};
  const auto& rows = fByGroup[static_cast<size_t>(Parent.row())];
  if (Row >= static_cast<int>(rows.size())) return {};
  return createIndex(Row, Column, static_cast<quintptr>(Parent.row()));
}

QModelIndex TDriveListModel::parent(const QModelIndex& Child) const {
  if (!Child.isValid() || Child.internalId() == kGroupRow) return {};
  // The internal id of an item is the row of its group. Column 0 is used because only that column
  // has children, as rowCount also states.
  return createIndex(static_cast<int>(Child.internalId()), 0, kGroupRow);
}

int TDriveListModel::rowCount(const QModelIndex& Parent) const {
  if (!Parent.isValid()) return static_cast<int>(fGroups.size());
  if (Parent.internalId() == kGroupRow && Parent.column() == 0)
    return static_cast<int>(fByGroup[static_cast<size_t>(Parent.row())].size());
  return 0;
}

int TDriveListModel::columnCount(const QModelIndex&) const { return 3; }

TStorage* TDriveListModel::StorageAt(const QModelIndex& Index) const {
  if (!Index.isValid() || Index.internalId() == kGroupRow) return nullptr;
  // Two steps: group position and row give an item number, and that number gives the item.
  const int item = fByGroup[static_cast<size_t>(Index.internalId())][static_cast<size_t>(Index.row())];
  return fItems[static_cast<size_t>(item)].Storage;
}

QModelIndex TDriveListModel::IndexOf(TStorage* Storage) const {
  // Searches in display order and returns column 0 of the first match, or an invalid index if the
  // storage is not listed.
  for (size_t g = 0; g < fByGroup.size(); ++g)
    for (size_t r = 0; r < fByGroup[g].size(); ++r)
      if (fItems[static_cast<size_t>(fByGroup[g][r])].Storage == Storage)
        return createIndex(static_cast<int>(r), 0, static_cast<quintptr>(g));
  return {};
}

QVariant TDriveListModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid()) return {};
  if (Index.internalId() == kGroupRow) {
    const uint8_t g = fGroups[static_cast<size_t>(Index.row())];
    if (Role == Qt::DisplayRole && Index.column() == 0) return Q(DriveGroupCaption(g));
    if (Role == Qt::FontRole) {
      QFont f;
      f.setBold(true);
      return f;
    }
    if (Role == GroupRole) return g;
    return {};
  }
  const int i = fByGroup[static_cast<size_t>(Index.internalId())][static_cast<size_t>(Index.row())];
  const TItem& item = fItems[static_cast<size_t>(i)];
  switch (Role) {
    case Qt::DisplayRole:
      return Index.column() == 0 ? item.Caption : Index.column() == 1 ? item.Size : item.FileSystem;
    case Qt::ToolTipRole:
      return Index.column() == 0 ? item.Caption.toHtmlEscaped() : QVariant();
    case Qt::DecorationRole:
      return Index.column() == 0 ? DiskIcon(item.Icon) : QVariant();
    case Qt::ForegroundRole:
      if (const auto c = StorageTextColor(item.Storage, false)) return *c;
      return {};
    case StorageRole:
      // Stored as void*, so whoever reads this role must take out a void* and cast it; asking the
      // variant for another pointer type gives null.
      return QVariant::fromValue(static_cast<void*>(item.Storage));
    case IconIndexRole:
      return item.Icon;
    case GroupRole:
      return item.Group;
    default:
      return {};
  }
}

QVariant TDriveListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
  static const char* const kNames[] = {"Name", "Size", "File System"};
  return Section >= 0 && Section < 3 ? QString(kNames[Section]) : QVariant();
}

Qt::ItemFlags TDriveListModel::flags(const QModelIndex& Index) const {
  if (!Index.isValid()) return Qt::NoItemFlags;
  // Group rows are enabled, so they can be opened and closed, but they cannot be selected.
  if (Index.internalId() == kGroupRow) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Volumes are gathered first and devices second, but SetItems sorts them, so that order shows only
// between items with equal group and caption. Metadata storages are left out of both passes unless
// ShowMetadataStorages is set.
int32_t FillDriveList(TDriveListModel& Model, TDriveListSource& Source, bool WithDevices) {
  std::vector<TDriveListModel::TItem> items;
  auto add = [&](TStorage* s, const std::u16string& fileSystem) {
    TDriveListModel::TItem item;
    item.Storage = s;
    GetStorageIconIndexAndGroup(s, item.Icon, item.Group);
    item.Caption = Q(Source.VolumeName(s, true));
    item.Size = Q(Source.VolumeSizeAsStr(s));
    item.FileSystem = Q(fileSystem);
    items.push_back(std::move(item));
  };
  const int32_t devices = Source.DeviceCount();
  for (int32_t d = 0; d < devices; ++d) {
    TDevice* dev = Source.GetDevice(d);
    if (!dev) continue;
    for (int32_t v = 0; v < dev->GetVolumesCount(); ++v) {
      TVolume* vol = dev->GetVolume(v);
      if (!vol || (vol->IsMetadataStorage && !ShowMetadataStorages)) continue;
      if (!IsFatNtfsCdfs(vol->FileSystem)) continue;
      add(vol, vol->FileSystemName());
    }
  }
  if (WithDevices) {
    for (int32_t d = 0; d < devices; ++d) {
      TDevice* dev = Source.GetDevice(d);
      if (!dev) continue;
      // Comes before the filters, so devices that end up unlisted are logged too.
      Source.LogLongName(dev->Name(false));
      if (dev->IsMetadataStorage && !ShowMetadataStorages) continue;
      if (!ShowWholeDevices && dev->StorageType == stEmptyHardDriveForPartition) {
        // Listed only when its one volume is of a kind the volume pass left out.
        TVolume* only = dev->GetVolumesCount() == 1 ? dev->GetVolume(0) : nullptr;
        if (!only || IsFatNtfsCdfs(only->FileSystem)) continue;
      }
      // Such drives are represented by their volumes alone.
      if (dev->StorageType == stCD || dev->StorageType == stFloppy) continue;
      add(dev, u"");
    }
  }
  Model.SetItems(std::move(items));
  return static_cast<int32_t>(Model.Items().size());
}

bool BrowseForFolder(QWidget* Parent, const QString& Title, const QString& RootPath, uint8_t Mode,
                     std::u16string& Path) {
  if (Mode > 1) return false;
  try {
    QFileDialog dialog(Parent, Title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ReadOnly, Mode == 0);  // no new-folder button
    // RootPath is only a starting folder, not a limit on where the user may go. The directory from
    // Path is set after it and wins when both exist.
    if (!RootPath.isEmpty() && QFileInfo(RootPath).isDir()) dialog.setDirectory(RootPath);
    const QString start = Q(Path);
    if (!start.isEmpty() && QFileInfo(start).isDir()) dialog.setDirectory(start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    const QString chosen = dialog.selectedFiles().first();
    // Path is written only after this check, so cancelling, a vanished folder or an exception
    // leaves the caller's value as it was.
    if (!QFileInfo(chosen).isDir()) return false;
    Path = W(chosen);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
