/*
 * Shows the properties of one storage on a set of tabs and can change the charset of its file
 * names. The constructor builds the pages once; SetDiskInfo then decides what goes on the
 * partition, disk and array pages, and ShowVolume, ShowDisk and ShowArray fill them. It runs again
 * when a row of the volume or member list is double-clicked, so it first resets what an earlier
 * call showed. The rows carry raw storage pointers, which must stay valid while the dialog is
 * open. Ok writes the chosen charset back to the current storage, while Escape closes without
 * doing so.
 */
#include "ui/drive_properties.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStorageInfo>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "core/base/codepages.h"
#include "core/base/format.h"
#include "core/base/lng.h"
#include "core/base/numbers.h"
#include "core/base/settings.h"
#include "core/fs/file_tree.h"
#include "core/fs/filesystem.h"
#include "core/platform/codepage.h"
#include "core/storage/disks/hard_drive.h"
#include "core/storage/raid/raid_storage.h"
#include "ui/drive_list.h"
#include "ui/form_helpers.h"
#include "ui/mount_image_dialog.h"

namespace {

// Item data slot that Carry writes and ItemStorage reads; both must use the same column and the
// same integer type.
constexpr int kStorageRole = Qt::UserRole + 1;

// Grouped digits without the trailing blank of the grouped form.
QString Grouped(int64_t Value) { return Q(IntToStrGrouped(Value)).trimmed(); }
QString None() { return Q(GetLngString(105)); }
// A size in bytes as "n b"; empty for the all-bits-set size of an unknown length.
QString Bytes(int64_t Value) { return Value == -1 ? QString() : Grouped(Value) + " b"; }

// Accepts null and then gives the icon for index 16, which ShowArray relies on for missing
// members.
QIcon StorageIcon(TStorage* S) {
  int32_t index = 16;
  uint8_t group = 1;
  GetStorageIconIndexAndGroup(S, index, group);
  return DiskIcon(index);
}

QLabel* Value(QWidget* Parent, const char* Name) {
  auto* l = PlainLabel(QString(), Parent);
  l->setObjectName(Name);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long name is cut at the dialog's edge (and shown whole as the hint) rather than widening it.
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return l;
}

// A value label in bold, so headings share its selectable text and its shrinking width.
QLabel* Title(QWidget* Parent, const char* Name) {
  auto* l = Value(Parent, Name);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

QLabel* Picture(QWidget* Parent, const char* Name) {
  auto* l = new QLabel(Parent);
  l->setObjectName(Name);
  l->setFixedSize(48, 48);
  return l;
}

QTreeWidget* List(QWidget* Parent, const char* Name, const QStringList& Columns) {
  auto* t = new QTreeWidget(Parent);
  t->setObjectName(Name);
  t->setRootIsDecorated(false);
  t->setHeaderLabels(Columns);
  // Rows stay in the order they are added: ShowDisk sorts its volumes beforehand, and ShowArray
  // keeps the member order of the array.
  t->setSortingEnabled(false);
  return t;
}

// A caption column of one width on every form of a page, so that the panels line up.
void AddRow(QFormLayout* Form, const QString& Caption, QWidget* Field) {
  // The caption gets the field's parent, so hiding a panel such as pnlAdv hides the captions along
  // with the values.
  auto* caption = PlainLabel(Caption, Field->parentWidget());
  caption->setMinimumWidth(130);
  Form->addRow(caption, Field);
}

// The 48-pixel picture of a storage, scaled up where the style has only smaller ones.
QPixmap Picture48(const QIcon& Icon) {
  const QPixmap p = Icon.pixmap(QSize(48, 48));
  return p.width() >= 48 ? p : p.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// A picture and a bold name over a line, as each page begins.
QHBoxLayout* Heading(QLabel* Picture, QLabel* Name) {
  auto* h = new QHBoxLayout;
  h->addWidget(Picture);
  h->addWidget(Name, 1);
  return h;
}

// The state of an array from its members: complete, readable with what its redundancy covers,
// or broken.
TRaidState ArrayState(const TRaidInfo& R) {
  const int32_t missing = R.disk_count - CountRaidDisksPresent(R);
  if (missing <= 0) return rsComplete;
  // Kinds without a case tolerate nothing, so one missing disk makes them failed. With rtRaid6 and
  // six disks, four present means 2 missing, which is within 2 and readable; three present means 3
  // missing and a failed array. A mirror survives down to its last disk.
  int32_t tolerated = 0;
  switch (R.Raid) {
    case rtMirror:
      tolerated = R.disk_count - 1;
      break;
    case rtRaid1E:
    case rtRaid4:
    case rtRaid5:
    case rtRaid5R:
    case rtRaid5EE:
    case rtRaid01:
    case rtRaid10:
      tolerated = 1;
      break;
    case rtRaid6:
      tolerated = 2;
      break;
    default:
      break;
  }
  return missing <= tolerated ? rsRecover : rsFailed;
}

TStorage* ItemStorage(QTreeWidgetItem* Item) {
  // A row that never went through Carry has an empty variant, which converts to 0 and so to a null
  // pointer.
  return Item ? reinterpret_cast<TStorage*>(Item->data(0, kStorageRole).value<quintptr>()) : nullptr;
}

void Carry(QTreeWidgetItem* Item, TStorage* S) { Item->setData(0, kStorageRole, QVariant::fromValue(reinterpret_cast<quintptr>(S))); }

// Adds the children of Parent, not Parent itself, and calls itself for each of them, so the
// recursion is as deep as the tree. Into is null at the first level, where rows belong to the
// view. Links grows by one for each node without children, and Path collects the names on the way
// down.
void AddLinkNodes(TLinksTree& Tree, PTreeNode Parent, QTreeWidgetItem* Into, QTreeWidget* View,
                  const QString& Path, int& Links) {
  std::vector<PTreeNode> nodes;
  for (PTreeNode n = Parent ? Parent->Child : nullptr; n; n = n->Next) nodes.push_back(n);
  // Children are kept newest first; the table's order is the order they were added.
  std::reverse(nodes.begin(), nodes.end());
  for (PTreeNode n : nodes) {
    const QString name = Q(Tree.NodeNameAsString(n));
    // Relies on the nodes of a link table being TLinkTreeItem records; the function must not be
    // used on another kind of tree.
    const auto* item = reinterpret_cast<const TLinkTreeItem*>(n);
    const QString target = item->LinkContent ? Q(*item->LinkContent) : QString();
    auto* row = Into ? new QTreeWidgetItem(Into) : new QTreeWidgetItem(View);
    row->setText(0, name);
    row->setText(1, target);
    // A node without a target is a folder on the way to a link, so it gets the folder icon and an
    // empty second column.
    if (!item->LinkContent) row->setIcon(0, View->style()->standardIcon(QStyle::SP_DirIcon));
    if (!n->Child) {
      ++Links;
      // For a leaf "b" under "a" pointing to "c", the hint is "a\b\->" with "[c]" on the next
      // line.
      row->setToolTip(0, Path + name + "\\->\n[" + target + "]");
    }
    AddLinkNodes(Tree, n, row, View, Path + name + "\\", Links);
  }
}

}  // namespace

std::u16string PartitionAttrToString(TPartitionAttributes Attr) {
  switch (Attr) {
    case paPhysical: return u"MBR Partition";
    case paNoPartitionTable: return u"Without Partition Table";
    case paFloppy: return u"Floppy disk";
    case paVirtual: return u"Virtual Volume";
    case paRecoveredPartition: return u"Recovered Partition";
    case paNTVolume: return u"Direct Conected Disk";
    case paGPT: return u"GPT Partition";
    case paFreeSpace: return u"Unallocated space";
    case paDynamicDisk: return u"Dynamic Disk";
    case paLinuxRaidDisk: return u"Linux raid disk";
    case paApplePartitionTable: return u"Apple Partition";
    case paBSDPartitionTable: return u"BSD Partition";
    // An attribute without a text gives an empty string, and the Type field is then blank.
    default: return {};
  }
}

// Decides both whether ShowVolume offers the charset list and whether btnOkClick applies it, so
// the two cannot disagree about a file system.
bool HasChoosableCodePage(TFileSystem Kind) {
  return Kind == fsExt2 || Kind == fsReiserFS || Kind == fsReiser4 || Kind == fsUFS || Kind == fsUFS2;
}

TfmDriveProperties::TfmDriveProperties(QWidget* Owner, TArrays Arrays) : QDialog(Owner), fArrays(std::move(Arrays)) {
  setObjectName("fmDriveProperties");
  setWindowTitle("Properties");
  setProperty("HelpContext", 5);
  // The check btnOkClick makes before applying a charset, held in a member so that it can be
  // replaced. This default refuses 0, the value that stands there for unreadable input.
  IsValidCodePage = [](uint32_t CodePage) { return CodePage != 0 && CodePageSupported(CodePage); };
  pcProperties = new QTabWidget(this);
  pcProperties->setObjectName("pcProperties");

  // Partition
  tsPartition = new QWidget;
  tsPartition->setObjectName("tsPartition");
  imPartition = Picture(tsPartition, "imPartition");
  lbName = Title(tsPartition, "lbName");
  lbPartSize = Value(tsPartition, "lbPartSize");
  lbFreeSpace = Value(tsPartition, "lbFreeSpace");
  lbpartType = Value(tsPartition, "lbpartType");
  lbBootInd = Value(tsPartition, "lbBootInd");
  lbImageFile = Value(tsPartition, "lbImageFile");
  auto* pv = new QVBoxLayout(tsPartition);
  pv->addLayout(Heading(imPartition, lbName));
  auto* pf = new QFormLayout;
  AddRow(pf, "Partition size:", lbPartSize);
  AddRow(pf, "Free space:", lbFreeSpace);
  AddRow(pf, "File system:", lbpartType);
  AddRow(pf, "Active partition:", lbBootInd);
  AddRow(pf, "Image file:", lbImageFile);
  pv->addLayout(pf);
  pnlAdv = new QWidget(tsPartition);
  pnlAdv->setObjectName("pnlAdv");
  lbStartingOffset = new QLineEdit(pnlAdv);
  lbStartingOffset->setObjectName("lbStartingOffset");
  lbStartingOffset->setReadOnly(true);
  lbPartLen = new QLineEdit(pnlAdv);
  lbPartLen->setObjectName("lbPartLen");
  lbPartLen->setReadOnly(true);
  lbStartingOffset->setMaximumWidth(160);
  lbPartLen->setMaximumWidth(160);
  lbPartitionType = Value(pnlAdv, "lbPartitionType");
  auto* af = new QFormLayout(pnlAdv);
  af->setContentsMargins(0, 0, 0, 0);
  AddRow(af, "Start Sector", lbStartingOffset);
  AddRow(af, "Total Sectors", lbPartLen);
  AddRow(af, "Type", lbPartitionType);
  pv->addWidget(pnlAdv);
  pnlCodePage = new QWidget(tsPartition);
  pnlCodePage->setObjectName("pnlCodePage");
  cbCodePage = new QComboBox(pnlCodePage);
  cbCodePage->setObjectName("cbCodePage");
  // The user may type a number that is not listed. NoInsert keeps Enter from adding the typed text
  // as a row, which would have no code page in its item data.
  cbCodePage->setEditable(true);
  cbCodePage->setInsertPolicy(QComboBox::NoInsert);
  auto* cf = new QFormLayout(pnlCodePage);
  cf->setContentsMargins(0, 0, 0, 0);
  AddRow(cf, "File Name Charset", cbCodePage);
  pv->addWidget(pnlCodePage);
  pv->addStretch();

  // Physical disk
  tsPhysicalDisk = new QWidget;
  tsPhysicalDisk->setObjectName("tsPhysicalDisk");
  imDisk = Picture(tsPhysicalDisk, "imDisk");
  lbDiskName = Title(tsPhysicalDisk, "lbDiskName");
  lbDiskSize = Value(tsPhysicalDisk, "lbDiskSize");
  lbSecTotal = Value(tsPhysicalDisk, "lbSecTotal");
  lbbytespersector = Value(tsPhysicalDisk, "lbbytespersector");
  lbSerialNumber = Value(tsPhysicalDisk, "lbSerialNumber");
  // Made by hand rather than through AddRow because the caption must be kept in a member: ShowDisk
  // hides it together with its value when the disk is in no array.
  lbPartOf = PlainLabel("Part of:", tsPhysicalDisk);
  lbPartOf->setObjectName("lbPartOf");
  lbPartOf->setMinimumWidth(130);
  lbPart = Value(tsPhysicalDisk, "lbPart");
  lbPart->setWordWrap(true);
  lvVolume = List(tsPhysicalDisk, "lvVolume", {"Volume", "Capacity"});
  auto* dv = new QVBoxLayout(tsPhysicalDisk);
  dv->addLayout(Heading(imDisk, lbDiskName));
  auto* df = new QFormLayout;
  AddRow(df, "Capacity:", lbDiskSize);
  AddRow(df, "Total sectors:", lbSecTotal);
  AddRow(df, "Bytes per sector:", lbbytespersector);
  AddRow(df, "Serial number:", lbSerialNumber);
  df->addRow(lbPartOf, lbPart);
  dv->addLayout(df);
  dv->addWidget(PlainLabel("Volumes:", tsPhysicalDisk));
  dv->addWidget(lvVolume, 1);

  // Raid
  tsRaid = new QWidget;
  tsRaid->setObjectName("tsRaid");
  imRaid = Picture(tsRaid, "imRaid");
  lbRaidName = Title(tsRaid, "lbRaidName");
  lbRaidType = Value(tsRaid, "lbRaidType");
  lbStripeSize = Value(tsRaid, "lbStripeSize");
  lbDiskCount = Value(tsRaid, "lbDiskCount");
  lbRaidStatus = Value(tsRaid, "lbRaidStatus");
  lvRaidDisks = List(tsRaid, "lvRaidDisks", {"Name", "Size", "ID", "Serial number", "Start Sector", "Count Sector"});
  auto* rv = new QVBoxLayout(tsRaid);
  rv->addLayout(Heading(imRaid, lbRaidName));
  auto* rf = new QFormLayout;
  AddRow(rf, "Type:", lbRaidType);
  AddRow(rf, "Stripe size:", lbStripeSize);
  AddRow(rf, "Total disks:", lbDiskCount);
  AddRow(rf, "Status", lbRaidStatus);
  rv->addLayout(rf);
  rv->addWidget(lvRaidDisks, 1);

  tsContainer = new QWidget;
  tsContainer->setObjectName("tsContainer");

  tsStorageTree = new QWidget;
  tsStorageTree->setObjectName("tsStorageTree");
  tvStorageTree = new QTreeWidget(tsStorageTree);
  tvStorageTree->setObjectName("tvStorageTree");
  tvStorageTree->setHeaderLabels({"Name", "Size", "Region", "Group", "Properties", "Storage", "Manager", "Index",
                                  "Metadata", "Container", "Snapshot", "Allow Skip Bad Sector", "Valid Device",
                                  "Disk Image"});
  (new QVBoxLayout(tsStorageTree))->addWidget(tvStorageTree);

  tsFSLink = new QWidget;
  tsFSLink->setObjectName("tsFSLink");
  lbLinkCount = Value(tsFSLink, "lbLinkCount");
  tvLinks = new QTreeWidget(tsFSLink);
  tvLinks->setObjectName("tvLinks");
  tvLinks->setHeaderLabels({"From", "Target"});
  tvLinks->setSortingEnabled(true);
  auto* lv = new QVBoxLayout(tsFSLink);
  lv->addWidget(lbLinkCount);
  lv->addWidget(tvLinks, 1);

  fPages = {tsPartition, tsPhysicalDisk, tsRaid, tsContainer, tsStorageTree, tsFSLink};
  // The tab order matters: SetDiskInfo opens the first tab that is visible.
  pcProperties->addTab(tsPartition, "Partition");
  pcProperties->addTab(tsPhysicalDisk, "Physical Disk");
  pcProperties->addTab(tsRaid, "Raid");
  pcProperties->addTab(tsContainer, "Container");
  pcProperties->addTab(tsStorageTree, "Storage Tree");
  pcProperties->addTab(tsFSLink, "Links");

  btnOk = new QPushButton("Ok", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnHelp = new QPushButton("Help", this);
  btnHelp->setObjectName("btnHelp");
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
  auto* v = new QVBoxLayout(this);
  v->addWidget(pcProperties, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnHelp);
  v->addLayout(buttons);

  for (QTreeWidget* list : {lvVolume, lvRaidDisks})
    connect(list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* Item) {
      // The pointer is taken out of the row first, because SetDiskInfo clears these lists and
      // thereby deletes the row. A missing array member carries no storage, so double-clicking it
      // does nothing.
      if (TStorage* s = ItemStorage(Item)) SetDiskInfo(s);
    });
  resize(520, 460);
}

bool TfmDriveProperties::PageVisible(QWidget* Page) const {
  return pcProperties->isTabVisible(pcProperties->indexOf(Page));
}

void TfmDriveProperties::SetPageVisible(QWidget* Page, bool Visible) {
  // Tabs are hidden rather than removed, so indexOf keeps finding the page and the tab order does
  // not change.
  pcProperties->setTabVisible(pcProperties->indexOf(Page), Visible);
}

// Sorts the storage into up to three roles: the volume, the disk and the array device. A partition
// of a plain hard drive is the volume and its ParentHDD the disk, so both tabs show; the drive
// itself is only the disk. A role left null hides its page.
void TfmDriveProperties::SetDiskInfo(TStorage* DiskID) {
  // Set before the null test, so after a null call Ok has no storage to write to.
  Storage = DiskID;
  if (!DiskID) return;
  // The Show methods switch panels and pages on but mostly not off. Without this reset a second
  // call would leave parts of the previous storage in view.
  SetPageVisible(tsFSLink, false);
  SetPageVisible(tsStorageTree, false);
  SetPageVisible(tsPartition, true);
  SetPageVisible(tsPhysicalDisk, true);
  SetPageVisible(tsRaid, false);
  pnlAdv->setVisible(false);
  pnlCodePage->setVisible(false);
  lbPartOf->setVisible(false);
  lbPart->setVisible(false);

  auto* partition = dynamic_cast<TPartition*>(DiskID);
  auto* array = dynamic_cast<TAbstractRaid*>(DiskID);
  TStorage* volume = dynamic_cast<TDevice*>(DiskID) ? nullptr : DiskID;
  TStorage* disk = partition ? static_cast<TStorage*>(partition->ParentHDD()) : (volume ? nullptr : DiskID);

  // An array, or a partition of one.
  TAbstractRaid* device = array;
  if (!device && partition && (DiskID->StorageSource == ssRaid || DiskID->StorageSource == ssLdm))
    device = dynamic_cast<TAbstractRaid*>(static_cast<TStorage*>(partition->ParentHDD()));
  if (device || DiskID->StorageSource == ssRaid || DiskID->StorageSource == ssLdm) {
    if (array) {
      // An array volume belongs on the partition page, while other arrays are treated as disks.
      // This overrides the first guess made from the TDevice cast above.
      if (array->StorageType == stRaidVolume) {
        volume = array;
        disk = nullptr;
      } else {
        volume = nullptr;
        disk = array;
      }
    }
    if (device) {
      SetPageVisible(tsRaid, true);
      ShowArray(device);
    }
  }

  if (volume)
    ShowVolume(volume);
  else
    SetPageVisible(tsPartition, false);
  if (disk)
    ShowDisk(dynamic_cast<TStorageWithPartitions*>(disk));
  else
    SetPageVisible(tsPhysicalDisk, false);
  if (disk && !dynamic_cast<TStorageWithPartitions*>(disk)) {
    // An array shown as a disk: its geometry, no table of its own.
    lbDiskName->setText(Q(disk->Name(false)));
    lbDiskSize->setText(Bytes(disk->Size_in_bytes()));
    lbSecTotal->setText(Grouped(disk->SizeInSectors()));
    lbbytespersector->setText(QString::number(disk->SectorSize()));
    lbSerialNumber->setText(None());
    imDisk->setPixmap(Picture48(StorageIcon(disk)));
  }

  // Hidden on every pass, whatever the storage is.
  SetPageVisible(tsContainer, false);
  if (ReadSettingInt(skShowStorageTree, 0) != 0) {
    SetPageVisible(tsStorageTree, true);
    // Links are looked up only for a volume and only with the setting on; FillLinks itself decides
    // whether the Links tab appears.
    if (volume) FillLinks(volume);
  }
  // Must follow the decisions on both pages; the grip is offered only when one of the two tree
  // pages is shown.
  setSizeGripEnabled(PageVisible(tsStorageTree) || PageVisible(tsFSLink));
  for (int i = 0; i < pcProperties->count(); ++i)
    if (pcProperties->isTabVisible(i)) {
      pcProperties->setCurrentIndex(i);
      break;
    }
  // Runs after the texts are set, since it compares their width with the labels. If the dialog has
  // not been laid out yet, the show and resize events repeat the comparison with the real widths.
  UpdateHints();
}

void TfmDriveProperties::UpdateHints() {
  // The names take the width the page gives them; one that does not fit shows itself as its hint.
  for (QLabel* l : {lbDiskName, lbName, lbRaidName, lbRaidType})
    l->setToolTip(l->fontMetrics().horizontalAdvance(l->text()) > l->contentsRect().width() ? l->text() : QString());
}

void TfmDriveProperties::resizeEvent(QResizeEvent* Event) {
  QDialog::resizeEvent(Event);
  UpdateHints();
}

void TfmDriveProperties::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  UpdateHints();
}

void TfmDriveProperties::ShowArray(TStorage* Device) {
  auto* array = dynamic_cast<TAbstractRaid*>(Device);
  imRaid->setPixmap(Picture48(StorageIcon(Device)));
  lbRaidName->setText(Q(Device->Name(false)));
  // Cleared before the array test, so rows of an earlier array cannot remain.
  lvRaidDisks->clear();
  if (!array) return;
  const TRaidInfo& r = array->Raid();
  lbDiskCount->setText(QString::number(r.disk_count));
  lbRaidType->setText(Q(r.Types));
  // The stripe size is held in sectors: 128 sectors of 512 bytes show as 65536 bytes, with grouped
  // digits. The factor is widened to 64 bits before multiplying.
  lbStripeSize->setText(r.stripe_size == 0 ? None()
                                           : Grouped(static_cast<int64_t>(r.stripe_size) * r.sector_size) + " b");
  lbRaidStatus->setText(Q(RaidStateToText(ArrayState(r))));
  for (const TDiskInfo& d : r.Disk) {
    auto* item = new QTreeWidgetItem(lvRaidDisks);
    item->setIcon(0, StorageIcon(d.Storage));
    // An absent member still gets a row, so the list has as many rows as the array has entries. It
    // holds no pointer, which makes it inert to double-clicks.
    if (!d.Storage) {
      item->setText(0, None());
      continue;
    }
    item->setText(0, Q(d.Storage->Name(false)));
    item->setText(1, Q(SizeToStr(d.Storage->Size_in_bytes())));
    if (auto* hdd = dynamic_cast<THardDrive*>(d.Storage)) {
      // The ID column is filled only for a drive with block information and a number from 0 to
      // 255; otherwise it stays blank.
      if (hdd->BlockInfo() && hdd->DriveAddr >= 0 && hdd->DriveAddr <= 255) item->setText(2, QString::number(hdd->DriveAddr));
      item->setText(3, QString::fromStdString(hdd->sSerial));
    }
    // The two offsets are added to give the first sector: a logical disk at 63 with a start of 128
    // shows 191.
    item->setText(4, Grouped(d.Logical_Disk_Start + d.start));
    item->setText(5, Grouped(d.size));
    Carry(item, d.Storage);
  }
  for (int c = 0; c < lvRaidDisks->columnCount(); ++c) {
    lvRaidDisks->resizeColumnToContents(c);
    // Fits the column to its content but stops at 200 pixels, so one long name cannot push the
    // others out of view.
    lvRaidDisks->setColumnWidth(c, std::min(lvRaidDisks->columnWidth(c), 200));
  }
}

void TfmDriveProperties::ShowVolume(TStorage* V) {
  imPartition->setPixmap(Picture48(StorageIcon(V)));
  lbName->setText(Q(V->Name(false)));
  auto* partition = dynamic_cast<TPartition*>(V);
  if (partition) {
    // SetDiskInfo hid this panel, so it reappears only for partitions; an array shown as a volume
    // goes without sector fields.
    pnlAdv->setVisible(true);
    lbStartingOffset->setText(QString::number(partition->FirstSector()));
    lbPartLen->setText(QString::number(partition->SizeInSectors()));
    lbPartitionType->setText(Q(PartitionAttrToString(partition->PartitionAttr)));
  }
  auto* volume = dynamic_cast<TVolume*>(V);
  lbpartType->setText(volume ? Q(volume->FileSystemName()) : QString());
  // Text 36 needs both a partition and the bootable attribute; anything else gets 37.
  lbBootInd->setText(Q(GetLngString(partition && V->StorageAttr.Has(saBootable) ? 36 : 37)));
  // The image the sectors come from; a host disk is no image.
  std::u16string image = V->DriveImageFileName;
  // A partition takes the file name from its disk, even when that name is empty; its own is used
  // only if it has no parent disk.
  if (partition && partition->ParentHDD()) image = partition->ParentHDD()->DriveImageFileName;
  const QString imageText = !image.empty() && QFileInfo(Q(image)).isFile() ? Q(image) : None();
  // A long path is cut in the middle; the whole path is the hint.
  lbImageFile->setText(lbImageFile->fontMetrics().elidedText(imageText, Qt::ElideMiddle, 320));
  lbImageFile->setToolTip(imageText);
  lbPartSize->setText(Bytes(V->Size_in_bytes()));
  // Left blank unless the volume is mounted and ready, because the figure comes from the host's
  // mounted file system and not from the storage.
  lbFreeSpace->clear();
  const std::u16string mount = volume ? volume->GetMountPoint() : std::u16string();
  if (!mount.empty()) {
    const QStorageInfo info(Q(mount));
    if (info.isValid() && info.isReady()) lbFreeSpace->setText(Bytes(info.bytesAvailable()));
  }
  if (HasChoosableCodePage(V->FileSystem)) {
    cbCodePage->clear();
    int selected = -1;
    for (const TCodePageRow& row : CodePages) {
      // The count before addItem is the index the row is about to get, so it must be read first.
      if (row.CodePage == V->FileNameCharset()) selected = cbCodePage->count();
      cbCodePage->addItem(QString::number(row.CodePage) + " - " + Q(row.Name), row.CodePage);
    }
    // A charset missing from the table is added as a bare number. Thus the box shows the volume's
    // present value, and pressing Ok without touching it cannot switch to another one.
    if (selected < 0) {
      selected = cbCodePage->count();
      cbCodePage->addItem(QString::number(V->FileNameCharset()), V->FileNameCharset());
    }
    cbCodePage->setCurrentIndex(selected);
    pnlCodePage->setVisible(true);
  }
}

void TfmDriveProperties::ShowDisk(TStorageWithPartitions* D) {
  // SetDiskInfo passes the result of a cast, so null is an expected input here.
  if (!D) return;
  imDisk->setPixmap(Picture48(StorageIcon(D)));
  lbDiskSize->setText(Bytes(D->Size_in_bytes()));
  lbDiskName->setText(Q(D->Name(false)));
  lbSecTotal->setText(Grouped(D->SizeInSectors()));
  lbbytespersector->setText(QString::number(D->SectorSize()));
  QString serial;
  if (auto* hdd = dynamic_cast<THardDrive*>(D)) {
    serial = QString::fromStdString(hdd->sSerial).trimmed();
    // With drive number 1, a serial of "AB12" becomes "AB12 (Disk 1)" and an empty one becomes
    // "Disk 1". Outside 0 to 255, or without block information, the serial stands alone.
    if (hdd->BlockInfo() && hdd->DriveAddr >= 0 && hdd->DriveAddr <= 255)
      serial = serial.isEmpty() ? QString("Disk %1").arg(hdd->DriveAddr)
                                : QString("%1 (Disk %2)").arg(serial).arg(hdd->DriveAddr);
  }
  lbSerialNumber->setText(serial.isEmpty() ? None() : serial);

  std::vector<TVolume*> volumes;
  for (int32_t i = 0; i < D->GetVolumesCount(); ++i)
    if (TVolume* v = D->GetVolume(i)) volumes.push_back(v);
  std::stable_sort(volumes.begin(), volumes.end(), [](TVolume* A, TVolume* B) {
    // Puts ordinary volumes before metadata ones and orders each kind by name. The flags are
    // compared only when they differ, which keeps the ordering strict as the sort requires.
    if (A->IsMetadataStorage != B->IsMetadataStorage) return !A->IsMetadataStorage;
    return A->Name(false) < B->Name(false);
  });
  lvVolume->clear();
  for (TVolume* v : volumes) {
    auto* item = new QTreeWidgetItem(lvVolume);
    item->setText(0, Q(v->Name(false)));
    item->setText(1, Q(SizeToStr(v->Size_in_bytes())));
    item->setIcon(0, StorageIcon(v));
    if (const auto colour = StorageTextColor(v, false)) {
      item->setForeground(0, *colour);
      item->setForeground(1, *colour);
    }
    Carry(item, v);
  }
  lvVolume->resizeColumnToContents(0);
  lvVolume->setColumnWidth(0, std::min(lvVolume->columnWidth(0), 300));

  QStringList arrays;
  // The callback is optional and is asked anew for each disk, so the answer reflects the arrays
  // present at that moment. Without it the disk counts as part of none.
  if (fArrays)
    for (TStorage* s : fArrays())
      if (auto* a = dynamic_cast<TAbstractRaid*>(s))
        for (const TDiskInfo& d : a->Raid().Disk)
          if (d.Storage == D) {
            arrays << Q(a->Name(false));
            // Leaves only the member loop, so an array that lists the disk twice is still named
            // once, and the search goes on with the next array.
            break;
          }
  lbPart->setText(arrays.join(", "));
  lbPartOf->setVisible(!arrays.isEmpty());
  lbPart->setVisible(!arrays.isEmpty());
}

void TfmDriveProperties::FillLinks(TStorage* Volume) {
  tvLinks->clear();
  ::FileSystem* reader = Volume->StorageFileSystem();
  TLinksTree* links = reader ? reader->GetLinkTable() : nullptr;
  // Without a reader or a link table the tab stays hidden, as SetDiskInfo left it.
  if (!links) return;
  int count = 0;
  AddLinkNodes(*links, links->Root(), nullptr, tvLinks, QString(), count);
  tvLinks->expandAll();
  lbLinkCount->setText(Q(FormatStr(GetLngString(247), {count})));
  // A table whose root has no children brings up no tab.
  SetPageVisible(tsFSLink, tvLinks->topLevelItemCount() > 0);
}

// Applies the charset if one was offered, then closes in any case. The panel is asked with
// isHidden, which tells its own flag; isVisible would also be false while another tab is in front,
// and the choice would be lost.
void TfmDriveProperties::btnOkClick() {
  // The choice shown is the choice applied: any volume whose list was offered, a partition or an
  // array's volume alike.
  if (Storage && !pnlCodePage->isHidden() && HasChoosableCodePage(Storage->FileSystem)) {
    const int index = cbCodePage->currentIndex();
    uint32_t codePage = 0;
    // Typing into the box does not move the current index, so the text must also match that row.
    // With a listed row current and "1251" typed over it, the texts differ and the number is
    // parsed instead.
    if (index >= 0 && cbCodePage->currentText() == cbCodePage->itemText(index)) {
      codePage = cbCodePage->itemData(index).toUInt();
    } else {
      bool ok = false;
      // The whole text must be a number: "1251 x" fails and gives 0.
      const uint32_t typed = cbCodePage->currentText().trimmed().toUInt(&ok);
      codePage = ok ? typed : 0;
    }
    // A refused number is dropped silently and the storage keeps its charset.
    if (IsValidCodePage && IsValidCodePage(codePage)) Storage->SetFileNameCharset(codePage);
  }
  accept();
}

void TfmDriveProperties::btnHelpClick() { OpenHelpContext(property("HelpContext").toInt()); }

void TfmDriveProperties::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape) {
    // Closes without going through btnOkClick, so a charset picked but not confirmed is discarded.
    reject();
    return;
  }
  if (Event->key() == Qt::Key_F1) {
    btnHelpClick();
    return;
  }
  QDialog::keyPressEvent(Event);
}
