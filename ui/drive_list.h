// The window layer's shared pieces for storages and folders: the grouped disk list of the
// wizard as a model, the icon and group of a storage, the captions of the storage groups, the
// text colour of flagged storages, and the folder picker.
#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/wizard_driver.h"
#include "core/storage/partitions/partition_table.h"
#include "core/storage/storage.h"

// What the icon and group of a storage depend on. Partitions tell whether they are virtual,
// recovered or free space.
struct TStorageIconFacts {
  bool HasStorage = false;
  TStorageType StorageType = stEmpty;
  TStorageSource StorageSource = ssPhysical;
  bool IsPartition = false;
  TPartitionAttributes PartitionAttr = paPhysical;
};
TStorageIconFacts IconFactsOf(TStorage* Storage);

// Icon index into the 18-picture disk image lists and the storage group; answers the icon.
int32_t GetStorageIconIndexAndGroup(const TStorageIconFacts& Facts, int32_t& IconIndex, uint8_t& Group);
int32_t GetStorageIconIndexAndGroup(TStorage* Storage, int32_t& IconIndex, uint8_t& Group);
// The picture of a disk-list icon index.
QIcon DiskIcon(int32_t IconIndex);
// The caption of a storage group (low 7 bits); empty for a group that has none.
std::u16string DriveGroupCaption(uint8_t Group);
constexpr int kDriveGroups = 10;
// The text colour of an unselected storage: red for one the user connected or the program
// assembled, grey for a metadata storage; none for the others.
std::optional<QColor> StorageTextColor(TStorage* Storage, bool Selected);
void SetStorageTextColor(TStorage* Storage, QPainter& Canvas, bool Selected);

// The disk list: the storage groups at the top level (only those that hold an item are
// shown), the storages below them with the columns "Name", "Size", "File System".
class TDriveListModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  struct TItem {
    TStorage* Storage = nullptr;
    QString Caption, Size, FileSystem;
    int32_t Icon = 16;
    uint8_t Group = 1;
  };
  enum { StorageRole = Qt::UserRole + 1, IconIndexRole, GroupRole };

  explicit TDriveListModel(QObject* Parent = nullptr);
  QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& Child) const override;
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;

  // The storage of an item; nullptr for a group row.
  TStorage* StorageAt(const QModelIndex& Index) const;
  void SetItems(std::vector<TItem> Items);
  const std::vector<TItem>& Items() const { return fItems; }
  // The visible groups in ascending order.
  const std::vector<uint8_t>& VisibleGroups() const { return fGroups; }
  QModelIndex IndexOf(TStorage* Storage) const;

 private:
  std::vector<TItem> fItems;                // sorted by group, then caption
  std::vector<uint8_t> fGroups;             // groups that hold items
  std::vector<std::vector<int>> fByGroup;   // item indexes per visible group
};

// Fills the model with the volumes a scan can read and, WithDevices, the whole devices that
// have nothing listed otherwise; answers the number of items.
int32_t FillDriveList(TDriveListModel& Model, TDriveListSource& Source, bool WithDevices);

// The folder picker. Mode 0: folders; 1: folders with a new-folder button; 2 (computers of
// the network) is not offered here and answers false. Path holds the first selection on entry
// (ignored when it no longer exists) and the choice on exit.
class QWidget;
bool BrowseForFolder(QWidget* Parent, const QString& Title, const QString& RootPath, uint8_t Mode,
                     std::u16string& Path);
