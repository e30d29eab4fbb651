// The program's main window: a wizard that lists disks, scans the chosen one, lists the
// address books found with their contact counts and first contacts, and saves the checked
// ones into a folder. Long work is the driver's; the window turns the driver's page requests
// into pages and keeps a second action from starting while one runs.
#pragma once

#include <QAbstractTableModel>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeView>
#include <functional>

#include "core/engine/wizard_driver.h"
#include "formats/contact.h"
#include "ui/drive_list.h"
#include "ui/driver_dialogs.h"

// The found-files list as a model over the driver's displayed files.
class TFoundFilesModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TFoundFilesModel(QObject* Parent) : QAbstractTableModel(Parent) {}
  void SetDriver(TWizardDriver* Driver) { fDriver = Driver; }
  void Reset();
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  // The found files' column texts.
  std::u16string OnlvFileGetCaption(const TNTFS_FIND_DATA& F, int Column) const;

 signals:
  void CheckChanged();

 private:
  TWizardDriver* fDriver = nullptr;
};

// "%s, %s" of a name and an address, the one present, or "<Empty>".
std::u16string FormatContactPair(const std::u16string& Name, const std::u16string& Address);
// The display form of a destination: below the documents folder from that folder's own name.
std::u16string ShortenFolderPath(const std::u16string& Path, const std::u16string& Documents);
// The contacts of a found file as the formats read them (every card of a vCard file); none
// when it does not parse.
TWAB_Arr LoadAddressBook(TWizardDriver& Driver, const TNTFS_FIND_DATA& F);

class TfmWabMain : public QMainWindow {
  Q_OBJECT
 public:
  // The wizard's pages, in notebook order.
  enum TWizardPage { Welcome, DiskList, Scanning, Files_list, SelectFolder, Export, ThankYou, PageCount };

  explicit TfmWabMain(TWizardDriver& Driver, QWidget* Parent = nullptr);
  ~TfmWabMain() override;

  TWizardPage CurrentPage() const { return static_cast<TWizardPage>(PageWizard->currentIndex()); }
  void ShowPage(TWizardPage Page);
  // The driver's page request; answers 0.
  int32_t OnChangePage(TPageType OldPage, TPageType NewPage);
  bool OnGetFilePreview(TNTFS_FIND_DATA& F);
  void AdjustLayout();
  void CheckSelected();
  void FillDestinationList();
  std::u16string GetDestinationFolder(bool Create = true);
  // The documents folder the destination list starts with (tests point it elsewhere).
  void SetDocumentsFolder(const QString& Folder) { fDocuments = Folder; }
  // The preview window; without one a preview only reads the contacts.
  std::function<void(const TWAB_Arr& Contacts)> OnShowPreview;
  // An operation or a modal handler of the window is running.
  bool Busy() const;

  void btNextClick();
  void btBackClick();
  void FillDiskList();

  QStackedWidget* PageWizard;
  QWidget* pnlTop;
  QLabel* imgIcon;
  QLabel* lbPageTitle;
  QLabel* lbPageSubTitle;
  QPushButton* btHelp;
  QPushButton* btBack;
  QPushButton* btNext;
  QPushButton* btCancel;
  QTreeView* lvDisks;
  TDriveListModel* fDisks;
  QLabel* lblBehindAnimate;
  QProgressBar* pbScanDisk;
  QLabel* lbProgress;
  QTreeView* lvFiles;
  TFoundFilesModel* fFiles;
  QLabel* lbNothingFound;
  QLabel* pnlStatusText;
  QPushButton* btPreview;
  QPushButton* btClearAll;
  QPushButton* btSelectAll;
  QLineEdit* edImagesGroup;
  QComboBox* cbPath;
  QPushButton* btBrowse;
  QLabel* lbRecovery;
  QProgressBar* pbRecovery;
  QLabel* lbImgRecovered;
  TPathLink* lnkDestFolder;
  QLabel* lnkScanAnother;
  QMenu* ppHelp;
  QMenu* ppDiskMenu;
  QMenu* ppFiles;
  QAction* miMountImage;
  QAction* miScanDrive;
  QAction* miCreateSnapshot;
  QAction* miMountSnapshot;
  QAction* miFastScan;
  QAction* miFullScan;
  QAction* miProperties;
  QAction* miRefresh;

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  QWidget* MakePage(TWizardPage Page);
  void MakeMenus();
  // Runs a handler; an exception is reported once and the window stays usable.
  void Guarded(const std::function<void()>& Handler);
  // Runs a disk-menu action only on the disk-list page while nothing else runs.
  void DiskAction(const std::function<void()>& Action);
  TStorage* SelectedStorage() const;
  void DiskSelectionChanged();
  void Preview();
  void MountImageFile(const QString& Title);
  void CreateSnapshot();
  // The storage or CD/DVD properties of the selected storage.
  void ShowProperties();
  void OpenHelp();

  TWizardDriver& fDriver;
  QFrame* fHeaderLine;
  TStorage* fScannedStorage = nullptr;  // the storage of the last scan (its files are saved)
  QString fDocuments;
  int fHandlerDepth = 0;  // handlers running that pump messages (a scan, a save, a dialog)
  bool fReportingError = false;
};
