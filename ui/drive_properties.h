// "Properties" of a storage from the disk list: the volume, the disk that holds it and, for an
// array, the array and its members; for volumes with 8-bit file names, their code page.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <functional>
#include <string>
#include <vector>

#include "core/base/types.h"
#include "core/storage/partitions/partition_table.h"

class TStorage;

// The kind text of a partition-table entry.
std::u16string PartitionAttrToString(TPartitionAttributes Attr);
// Whether the file system stores 8-bit names whose code page the user may choose.
bool HasChoosableCodePage(TFileSystem Kind);

class TfmDriveProperties : public QDialog {
  Q_OBJECT
 public:
  // Arrays lists the arrays the device manager knows, for "Part of:"; none without it.
  using TArrays = std::function<std::vector<TStorage*>()>;
  // Accepts a code page for a volume (the system's code-page test).
  using TCodePageTest = std::function<bool(uint32_t CodePage)>;
  explicit TfmDriveProperties(QWidget* Owner, TArrays Arrays = nullptr);

  void SetDiskInfo(TStorage* DiskID);
  void btnOkClick();
  void btnHelpClick();

  TStorage* Storage = nullptr;
  TCodePageTest IsValidCodePage;

  QTabWidget* pcProperties;
  QWidget *tsPartition, *tsPhysicalDisk, *tsRaid, *tsContainer, *tsStorageTree, *tsFSLink;
  // Partition
  QLabel *imPartition, *lbName, *lbPartSize, *lbFreeSpace, *lbpartType, *lbBootInd, *lbImageFile;
  QWidget* pnlAdv;
  QLineEdit *lbStartingOffset, *lbPartLen;
  QLabel* lbPartitionType;
  QWidget* pnlCodePage;
  QComboBox* cbCodePage;
  // Physical disk
  QLabel *imDisk, *lbDiskName, *lbDiskSize, *lbSecTotal, *lbbytespersector, *lbSerialNumber, *lbPartOf, *lbPart;
  QTreeWidget* lvVolume;
  // Raid
  QLabel *imRaid, *lbRaidName, *lbRaidType, *lbStripeSize, *lbDiskCount, *lbRaidStatus;
  QTreeWidget* lvRaidDisks;
  // Storage tree and links
  QTreeWidget *tvStorageTree, *tvLinks;
  QLabel* lbLinkCount;
  QPushButton *btnOk, *btnHelp;

  bool PageVisible(QWidget* Page) const;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  void UpdateHints();
  void SetPageVisible(QWidget* Page, bool Visible);
  void ShowArray(TStorage* Device);
  void ShowVolume(TStorage* Volume);
  void ShowDisk(TStorageWithPartitions* Disk);
  void FillLinks(TStorage* Volume);
  TArrays fArrays;
  std::vector<QWidget*> fPages;
};
