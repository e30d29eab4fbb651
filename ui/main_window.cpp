/*
 * Runs the address book recovery wizard in one window: a stack of pages above shared Back, Next,
 * Cancel and Help buttons. Clicks go through Guarded() to btNextClick() or btBackClick(), which
 * call the driver. The driver answers through callbacks that change the page, move the progress
 * bars and refill the disk and file lists. The file model keeps no rows of its own but reads them
 * from the driver, so Reset() must follow a change of its list. Work can pump messages while it
 * runs, so handlers ask Busy() before starting more, and AdjustLayout() must follow a page change
 * to bring header and buttons into line.
 */
#include "ui/main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "core/base/lng.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/base/product.h"
#include "core/engine/address_book_preview.h"
#include "core/engine/output_folder.h"
#include "core/fs/cdfs/cd_drive.h"
#include "core/platform/codepage.h"
#include "core/platform/host_paths.h"
#include "core/platform/nls.h"
#include "core/platform/window_hooks.h"
#include "formats/address_book_file.h"
#include "ui/form_helpers.h"
#include "ui/about_box.h"
#include "ui/cd_properties.h"
#include "ui/drive_properties.h"
#include "ui/mount_image_dialog.h"
#include "ui/snapshot_dialog.h"
#include "ui/tools_menu.h"
#include "ui/web_links.h"

namespace {

// One row of kPages, which is indexed by TWizardPage. HelpContext is not the page number plus one
// throughout: SelectFolder, at index 5, has context 6. The two must therefore not be computed from
// each other.
struct TPageInfo {
  int HelpContext;
  const char* Title;
  const char* SubTitle;
};

// Help contexts and header texts of the pages in notebook order (Welcome and Thank You! show
// no header).
const TPageInfo kPages[TfmWabMain::PageCount] = {
    {1, "", ""},
    {2, "Select the disk to scan",
     "Recoverable Windows Address Books (WABs) will be found on the selected disk. To start searching, select the "
     "disk and click \"Next\"."},
    {3, "Searching for recoverable files",
     "Wait till the wizard scans the disk and finds lost Windows Address Books."},
    {4, "Choose WABs to Recover",
     "WABs with check marks will be recovered. To view contacts in WAB, click it, and then click \"Preview\" "
     "button."},
    {6, "WAB Name and Destination", "Select a name and destination for your WABs."},
    {7, "Recovering Windows Address Books", "Please wait while the wizard recovers your Windows Address Books."},
    {8, "", ""},
};

// Header texts by column number. The length must agree with the 6 in columnCount() and
// headerData(), and the order with the column cases in OnlvFileGetCaption().
const char* const kFileColumns[] = {"Filename",
                                    "Contacts",
                                    "File Size",
                                    "First Contact (Name, EMail)",
                                    "Second Contact (Name, EMail)",
                                    "Third Contact (Name, EMail)"};

// "Disk Image (*.dsk;*.ima;*.img;*.bin)|...|All files (*.*)|*.*" in the form of the file dialogs.
QString QtFilter() { return "Disk Image (*.dsk *.ima *.img *.bin);;All files (*)"; }

// Paints the picture in code, so no image resource is needed. The frame follows Size but the ruled
// lines keep a fixed step of 6 pixels, so a larger picture gets more lines instead of thicker
// ones: size 48 draws them at y = 16, 22, 28 and 34, size 128 draws 17 of them.
QPixmap DrawLogo(int Size) {
  QPixmap p(Size, Size);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(QColor(0x2a, 0x5d, 0x9f));
  g.setPen(Qt::NoPen);
  g.drawRoundedRect(QRectF(2, 6, Size - 8, Size - 10), 4, 4);
  g.setBrush(QColor(0xf2, 0xf2, 0xf2));
  g.drawRect(QRectF(6, 10, Size - 16, Size - 18));
  g.setPen(QPen(QColor(0x2a, 0x5d, 0x9f), 2));
  for (int y = 16; y < Size - 10; y += 6) g.drawLine(10, y, Size - 14, y);
  g.setBrush(QColor(0xe0, 0x8a, 0x1e));
  g.setPen(Qt::NoPen);
  g.drawEllipse(QRectF(Size - 16, Size - 16, 14, 14));
  return p;
}

// Delta is added to the label's default size in points, so headings follow the user's font
// setting; 0 leaves the size alone.
QLabel* Bold(const QString& Text, QWidget* Parent, int Delta = 0) {
  QLabel* l = PlainLabel(Text, Parent);
  QFont f = l->font();
  f.setBold(true);
  if (Delta) f.setPointSize(f.pointSize() + Delta);
  l->setFont(f);
  return l;
}

QLabel* Link(const QString& Text, QWidget* Parent) {
  QLabel* l = PlainLabel(Text, Parent);
  StyleAsLink(l);
  return l;
}

// A label that reports a click.
class TClickFilter : public QObject {
 public:
  // The parent owns the filter through the Qt object tree. Passing the watched label as Parent
  // makes the filter, and whatever its callback captured, go away together with the label.
  TClickFilter(QObject* Parent, std::function<void()> OnClick) : QObject(Parent), fOnClick(std::move(OnClick)) {}
  // Reacts to the release of a mouse button and answers false, so the label still gets the event
  // and handles it as usual.
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::MouseButtonRelease) fOnClick();
    return false;
  }

 private:
  std::function<void()> fOnClick;
};

}  // namespace

// ---- helpers --------------------------------------------------------------------------------

std::u16string FormatContactPair(const std::u16string& Name, const std::u16string& Address) {
  // Joins what is present: "Ann" and "ann@host" give "Ann, ann@host", one of them alone is shown
  // without the comma, and two empty strings give the placeholder, so a cell is never blank.
  if (!Name.empty() && !Address.empty()) return Name + u", " + Address;
  if (!Name.empty()) return Name;
  if (!Address.empty()) return Address;
  return u"<Empty>";
}

// Makes a path short enough to show by dropping what it shares with the documents folder. The
// result is for display only and cannot be opened as a path. The comparison is by character and
// case-sensitive.
std::u16string ShortenFolderPath(const std::u16string& Path, const std::u16string& Documents) {
  size_t common = 0;
  while (common < Path.size() && common < Documents.size() && Path[common] == Documents[common]) ++common;
  // Fewer than 5 shared characters means the paths have little more than the root in common. With
  // documents in "/home/u/Documents", "/mnt/x/" shares only the first slash and stays whole.
  if (common < 5) return Path;
  // Keep from the folder name the common part ends in.
  const size_t cut = Path.rfind(u'/', common == 0 ? 0 : common - 1);
  // Without a slash in the common part there is no folder boundary to cut at.
  if (cut == std::u16string::npos) return Path;
  // A folder below the documents folder starts with that folder's own name.
  if (common == Documents.size() && common < Path.size() && Path[common] == u'/') {
    // Example: "/home/u/Documents/Old/" shares all 17 characters of "/home/u/Documents". The last
    // slash of the documents path is at 7, so the answer is "Documents/Old/".
    const size_t own = Documents.rfind(u'/', Documents.size() - 1);
    return own == std::u16string::npos ? Path : Path.substr(own + 1);
  }
  // Paths that part in the middle of a name are cut before that name: "/home/u/Desktop/Old/"
  // matches as far as "/home/u/D", the last slash in that part is at 7, and "Desktop/Old/"
  // remains.
  return Path.substr(cut + 1);
}

// Gets the contacts of a found file for both the list summary and the preview. An empty result can
// mean an empty book, a file that did not open, an unknown format or a failed parse; callers
// cannot tell these apart.
TWAB_Arr LoadAddressBook(TWizardDriver& Driver, const TNTFS_FIND_DATA& F) {
  TWAB_Arr contacts;
  // The driver may deliver the contacts itself. Only when it declines is the file opened and
  // parsed here, and whatever it left in contacts is then ignored.
  if (Driver.LoadFoundBook(F, contacts)) return contacts;
  try {
    std::unique_ptr<TStream> stream = Driver.OpenFoundFile(F);
    if (!stream) return {};
    // The parser gets a bare pointer to the stream. The stream is declared first and so destroyed
    // last, which keeps it alive for the parser's whole life.
    TAddressBookFile_Parse book(stream.get());
    // The type is tested first, so ParseFile() is not run on content of an unknown format.
    if (book.Type() == abUnknown || !book.ParseFile()) return {};
    return book.Records();
  } catch (const std::exception&) {
    return {};  // a damaged file lists with no contacts
  }
}

// ---- found files ----------------------------------------------------------------------------

void TFoundFilesModel::Reset() {
  // The rows live in the driver, so an empty reset is enough to make the view ask for them again.
  // A reset also drops the selection without a selectionChanged signal, which is why callers
  // follow it with CheckSelected() to update the Preview button.
  beginResetModel();
  endResetModel();
}

// The table is flat: a valid parent has no children. Without a driver the model is empty, so the
// view can be attached to it before SetDriver() is called.
int TFoundFilesModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() || !fDriver ? 0 : fDriver->DisplayedCount();
}

int TFoundFilesModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : 6; }

// Builds the cell text on demand. The columns that need a tag use fDriver without a test, so the
// caller must have checked it, as data() does.
std::u16string TFoundFilesModel::OnlvFileGetCaption(const TNTFS_FIND_DATA& F, int Column) const {
  const std::u16string name(F.wFileName);
  TWAB_Tag tag;
  // TagItemIndex was stored in the file's record by OnGetFilePreview(). The lookup is made only
  // for the columns that show contact data.
  if (Column == 1 || Column == 3 || Column == 4) fDriver->Tags().Get(F.TagItemIndex, tag);
  switch (Column) {
    case 0: {
      // Found names may carry a path with either kind of slash, so both are searched for; the full
      // name remains available as the tooltip.
      const size_t slash = name.find_last_of(u"\\/");
      return slash == std::u16string::npos ? name : name.substr(slash + 1);
    }
    case 1:
      return QString::number(tag.ContactCount).toStdU16String();
    case 2:
      return SizeToStr(F.FileSize);
    case 3:
      return FormatContactPair(tag.Names[0], tag.EMails[0]);
    case 4:
      return FormatContactPair(tag.Names[1], tag.EMails[1]);
    default:
      return {};
  }
}

QVariant TFoundFilesModel::data(const QModelIndex& Index, int Role) const {
  // The driver's list can become shorter before the view has heard of a reset, so the row is
  // checked against the present count and not the one the view knew.
  if (!fDriver || !Index.isValid() || Index.row() >= fDriver->DisplayedCount()) return {};
  const TNTFS_FIND_DATA* f = fDriver->DisplayedFile(Index.row());
  if (!f) return {};
  if (Role == Qt::DisplayRole) return Q(OnlvFileGetCaption(*f, Index.column()));
  // Qt shows tooltips that look like rich text as such. Escaping makes a file name with angle
  // brackets or ampersands appear literally.
  if (Role == Qt::ToolTipRole && Index.column() == 0) return Q(f->wFileName).toHtmlEscaped();
  if (Role == Qt::CheckStateRole && Index.column() == 0)
    return fDriver->IsChecked(Index.row()) ? Qt::Checked : Qt::Unchecked;
  if (Role == Qt::TextAlignmentRole && (Index.column() == 1 || Index.column() == 2))
    return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

// The check marks are kept in the driver, not here. dataChanged repaints the one cell, while
// CheckChanged makes the window count again and update its buttons and status text.
bool TFoundFilesModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  // An invalid index has column -1 and is refused here. That matters because its row is also -1,
  // which the Select All and Clear All buttons pass to ItemChecked() to mean the whole list.
  if (!fDriver || Role != Qt::CheckStateRole || Index.column() != 0) return false;
  fDriver->ItemChecked(Index.row(), Value.toInt() == Qt::Checked);
  emit dataChanged(Index, Index, {Qt::CheckStateRole});
  emit CheckChanged();
  return true;
}

QVariant TFoundFilesModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole || Section < 0 || Section >= 6) return {};
  return QString(kFileColumns[Section]);
}

Qt::ItemFlags TFoundFilesModel::flags(const QModelIndex& Index) const {
  if (!Index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // The check box works only because this flag and the check state answered by data() are both
  // given for column 0; a change to one needs the other.
  if (Index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

// ---- window ---------------------------------------------------------------------------------

TfmWabMain::TfmWabMain(TWizardDriver& Driver, QWidget* Parent) : QMainWindow(Parent), fDriver(Driver) {
  // The order of construction matters: header and pages, then buttons, then menus, then the
  // driver's callbacks, which use widgets from all of these. ShowPage() comes last because
  // AdjustLayout() touches the header and the buttons.
  setObjectName("fmWabMain");
  // Kept for two uses: as the first proposed destination and as the base that ShortenFolderPath()
  // compares the shown folder with.
  fDocuments = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* all = new QVBoxLayout(central);
  all->setContentsMargins(0, 0, 0, 0);
  all->setSpacing(0);

  pnlTop = new QWidget(central);
  pnlTop->setObjectName("pnlTop");
  pnlTop->setAutoFillBackground(true);
  QPalette white = pnlTop->palette();
  white.setColor(QPalette::Window, Qt::white);
  pnlTop->setPalette(white);
  auto* top = new QHBoxLayout(pnlTop);
  top->setContentsMargins(16, 8, 12, 8);
  auto* titles = new QVBoxLayout;
  lbPageTitle = Bold(QString(), pnlTop);
  lbPageTitle->setObjectName("lbPageTitle");
  lbPageSubTitle = PlainLabel(QString(), pnlTop);
  lbPageSubTitle->setObjectName("lbPageSubTitle");
  lbPageSubTitle->setWordWrap(true);
  lbPageSubTitle->setContentsMargins(16, 0, 0, 0);
  // Reserves two text lines from the start, so the pages below do not move when a subtitle wraps.
  // A line spacing of 16 gives 34 pixels.
  lbPageSubTitle->setMinimumHeight(lbPageSubTitle->fontMetrics().lineSpacing() * 2 + 2);
  titles->addWidget(lbPageTitle);
  titles->addWidget(lbPageSubTitle);
  top->addLayout(titles, 1);
  imgIcon = new QLabel(pnlTop);
  imgIcon->setObjectName("imgIcon");
  imgIcon->setPixmap(DrawLogo(48));
  top->addWidget(imgIcon, 0, Qt::AlignTop);
  all->addWidget(pnlTop);
  fHeaderLine = new QFrame(central);
  fHeaderLine->setFrameShape(QFrame::HLine);
  fHeaderLine->setFrameShadow(QFrame::Sunken);
  all->addWidget(fHeaderLine);

  PageWizard = new QStackedWidget(central);
  PageWizard->setObjectName("PageWizard");
  // Pages are added in enum order, so a stack index equals its TWizardPage value. The casts, the
  // setCurrentIndex() calls and the lookup in kPages depend on that.
  for (int p = 0; p < PageCount; ++p) PageWizard->addWidget(MakePage(static_cast<TWizardPage>(p)));
  all->addWidget(PageWizard, 1);

  auto* line2 = new QFrame(central);
  line2->setFrameShape(QFrame::HLine);
  line2->setFrameShadow(QFrame::Sunken);
  all->addWidget(line2);
  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(12, 8, 12, 10);
  btHelp = new QPushButton("Help", central);
  btHelp->setObjectName("btHelp");
  btBack = new QPushButton("< Back", central);
  btBack->setObjectName("btBack");
  btBack->hide();
  btNext = new QPushButton("Next >", central);
  btNext->setObjectName("btNext");
  btNext->setDefault(true);
  btCancel = new QPushButton("Cancel", central);
  btCancel->setObjectName("btCancel");
  for (QPushButton* b : {btHelp, btBack, btNext, btCancel}) b->setMinimumWidth(88);
  bottom->addWidget(btHelp);
  bottom->addStretch(1);
  bottom->addWidget(btBack);
  bottom->addSpacing(2);
  bottom->addWidget(btNext);
  bottom->addSpacing(8);
  bottom->addWidget(btCancel);
  all->addLayout(bottom);

  // Must follow the page loop, because the context menus are connected to lvDisks and lvFiles,
  // which MakePage() creates.
  MakeMenus();
  connect(btNext, &QPushButton::clicked, this, [this] { Guarded([this] { btNextClick(); }); });
  connect(btBack, &QPushButton::clicked, this, [this] { Guarded([this] { btBackClick(); }); });
  // Only asks to close. closeEvent() decides, so during an operation the same button serves to
  // abort it.
  connect(btCancel, &QPushButton::clicked, this, [this] { close(); });
  connect(btHelp, &QPushButton::clicked, this,
          [this] { ppHelp->popup(btHelp->mapToGlobal(QPoint(0, btHelp->height()))); });

  resize(792, 521);
  setMinimumSize(569, 487);
  if (const QScreen* s = QApplication::primaryScreen())
    move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));

  // The driver's four callbacks and its bars.
  fDriver.OnChangePage = [this](TPageType o, TPageType n) { return OnChangePage(o, n); };
  fDriver.OnGetFilePreview = [this](TNTFS_FIND_DATA& F) { return OnGetFilePreview(F); };
  fDriver.OnScanProgress = [this](int32_t p, const std::u16string& t) {
    pbScanDisk->setValue(p);
    lbProgress->setText(Q(t));
  };
  fDriver.OnRecoveryProgress = [this](int32_t p, const std::u16string& t) {
    pbRecovery->setValue(p);
    lbRecovery->setText(Q(t));
  };
  fDriver.OnDisksChanged = [this] { FillDiskList(); };
  fDriver.OnFilesChanged = [this] {
    // Order counts: the reset clears the selection and switches between list and notice, then
    // CheckSelected() reads the new state.
    fFiles->Reset();
    CheckSelected();
  };
  fFiles->SetDriver(&fDriver);
  fDriver.SetCaptions();
  ShowPage(Welcome);
}

TfmWabMain::~TfmWabMain() {
  // The driver is held by reference and can outlive the window, as it does in main(). The
  // callbacks capture this, so they are removed before the widgets they use are destroyed.
  fDriver.OnChangePage = nullptr;
  fDriver.OnGetFilePreview = nullptr;
  fDriver.OnScanProgress = nullptr;
  fDriver.OnRecoveryProgress = nullptr;
  fDriver.OnDisksChanged = nullptr;
  fDriver.OnFilesChanged = nullptr;
}

// Builds one page and, as a side effect, sets the member pointers to its controls. The page
// belongs to PageWizard and the controls to the page, so nothing is deleted by hand. Run it once
// per page, since a second run would redirect those pointers to new controls.
QWidget* TfmWabMain::MakePage(TWizardPage Page) {
  auto* page = new QWidget(PageWizard);
  auto* l = new QVBoxLayout(page);
  l->setContentsMargins(24, 14, 24, 10);
  switch (Page) {
    case Welcome: {
      page->setObjectName("Welcome");
      auto* row = new QHBoxLayout;
      auto* pic = new QLabel(page);
      pic->setPixmap(DrawLogo(128));
      row->addWidget(pic, 0, Qt::AlignTop);
      auto* text = new QVBoxLayout;
      text->addWidget(Bold("Welcome to the address book recovery wizard", page, 6));
      QLabel* intro = PlainLabel(
          "This wizard finds lost and deleted address books (Windows Address Book and vCard files) on your disks, "
          "shows their contacts and saves them to a safe place. Nothing is ever written to the disk being "
          "scanned.\n\nTo continue, click \"Next\".",
          page);
      intro->setWordWrap(true);
      text->addSpacing(12);
      text->addWidget(intro);
      text->addStretch(1);
      row->addSpacing(16);
      row->addLayout(text, 1);
      l->addLayout(row, 1);
      break;
    }
    case DiskList: {
      page->setObjectName("DiskList");
      fDisks = new TDriveListModel(this);
      lvDisks = new QTreeView(page);
      lvDisks->setObjectName("lvDisks");
      lvDisks->setModel(fDisks);
      lvDisks->setUniformRowHeights(true);
      lvDisks->setIconSize(QSize(32, 32));
      // With this policy the view emits customContextMenuRequested instead of handling the click
      // itself; MakeMenus() connects that signal to the disk menu.
      lvDisks->setContextMenuPolicy(Qt::CustomContextMenu);
      lvDisks->header()->setStretchLastSection(false);
      lvDisks->header()->setSectionResizeMode(0, QHeaderView::Stretch);
      lvDisks->header()->resizeSection(1, 110);
      lvDisks->header()->resizeSection(2, 110);
      // Connected after setModel(), because setting a model gives the view a new selection model
      // and a connection to an earlier one would hear nothing.
      connect(lvDisks->selectionModel(), &QItemSelectionModel::selectionChanged, this,
              [this] { DiskSelectionChanged(); });
      connect(lvDisks, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        // A row without a storage behind it does not advance the wizard; the double click is then
        // left to the tree view.
        if (fDisks->StorageAt(i)) Guarded([this] { btNextClick(); });
      });
      l->addWidget(lvDisks);
      break;
    }
    case Scanning: {
      page->setObjectName("Scanning");
      lblBehindAnimate = PlainLabel(
          "The disk is read sector by sector; nothing is written to it. Address books are recognised by their "
          "contents, so files whose names were lost are found too. This can take a while on a large disk.",
          page);
      lblBehindAnimate->setObjectName("lblBehindAnimate");
      lblBehindAnimate->setWordWrap(true);
      lblBehindAnimate->setAlignment(Qt::AlignHCenter);
      l->addWidget(lblBehindAnimate);
      l->addStretch(1);
      l->addWidget(PlainLabel("Total progress", page));
      pbScanDisk = new QProgressBar(page);
      pbScanDisk->setObjectName("pbScanDisk");
      pbScanDisk->setRange(0, 100);
      l->addWidget(pbScanDisk);
      lbProgress = PlainLabel(QString(), page);
      lbProgress->setObjectName("lbProgress");
      l->addWidget(lbProgress);
      l->addStretch(2);
      break;
    }
    case Files_list: {
      page->setObjectName("Files_list");
      auto* bar = new QHBoxLayout;
      btPreview = new QPushButton("Preview", page);
      btPreview->setObjectName("btPreview");
      btClearAll = new QPushButton("Clear All", page);
      btClearAll->setObjectName("btClearAll");
      btSelectAll = new QPushButton("Select All", page);
      btSelectAll->setObjectName("btSelectAll");
      bar->addWidget(btPreview);
      bar->addStretch(1);
      bar->addWidget(btClearAll);
      bar->addWidget(btSelectAll);
      l->addLayout(bar);
      fFiles = new TFoundFilesModel(this);
      // Holds the list at index 0 and the notice at index 1; the modelReset handler below picks
      // one by the row count.
      auto* stack = new QStackedWidget(page);
      lvFiles = new QTreeView(stack);
      lvFiles->setObjectName("lvFiles");
      lvFiles->setRootIsDecorated(false);
      lvFiles->setUniformRowHeights(true);
      lvFiles->setModel(fFiles);
      lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
      lvFiles->header()->resizeSection(0, 150);
      lvFiles->header()->resizeSection(1, 64);
      lvFiles->header()->resizeSection(2, 72);
      lvFiles->header()->resizeSection(3, 200);
      lvFiles->header()->resizeSection(4, 200);
      lbNothingFound = PlainLabel("Nothing is found. Please change the Filter params", stack);
      lbNothingFound->setAlignment(Qt::AlignCenter);
      stack->addWidget(lvFiles);
      stack->addWidget(lbNothingFound);
      l->addWidget(stack, 1);
      pnlStatusText = PlainLabel(QString(), page);
      pnlStatusText->setObjectName("pnlStatusText");
      l->addWidget(pnlStatusText);
      connect(fFiles, &TFoundFilesModel::CheckChanged, this, [this] { CheckSelected(); });
      connect(fFiles, &QAbstractItemModel::modelReset, this, [this, stack] {
        stack->setCurrentIndex(fFiles->rowCount() == 0 ? 1 : 0);
      });
      connect(lvFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { CheckSelected(); });
      connect(lvFiles, &QTreeView::doubleClicked, this, [this] { Guarded([this] { Preview(); }); });
      connect(btPreview, &QPushButton::clicked, this, [this] { Guarded([this] { Preview(); }); });
      connect(btSelectAll, &QPushButton::clicked, this, [this] {
        // Index -1 addresses the whole list. This bypasses setData(), so no cell reports a change
        // and the view needs the reset to show the new marks.
        fDriver.ItemChecked(-1, true);
        fFiles->Reset();
        CheckSelected();
      });
      connect(btClearAll, &QPushButton::clicked, this, [this] {
        fDriver.ItemChecked(-1, false);
        fFiles->Reset();
        CheckSelected();
      });
      break;
    }
    case SelectFolder: {
      page->setObjectName("SelectFolder");
      auto* g = new QGridLayout;
      g->addWidget(Bold("1.", page), 0, 0, Qt::AlignTop);
      g->addWidget(PlainLabel("Type a name for this group of WABs:", page), 0, 1);
      edImagesGroup = new QLineEdit("Recovered WABs", page);
      edImagesGroup->setObjectName("edImagesGroup");
      g->addWidget(edImagesGroup, 1, 1, 1, 2);
      g->setRowMinimumHeight(2, 18);
      g->addWidget(Bold("2.", page), 3, 0, Qt::AlignTop);
      g->addWidget(PlainLabel("Choose a place to recover this group of WABs:", page), 3, 1);
      cbPath = new QComboBox(page);
      cbPath->setObjectName("cbPath");
      cbPath->setEditable(true);
      // Enter in the edit field must not add an entry: an entry made that way would have no path
      // in its item data, which GetDestinationFolder() reads for chosen items.
      cbPath->setInsertPolicy(QComboBox::NoInsert);
      // Sizes the box without regard to the longest entry, so a long path does not widen the page.
      cbPath->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
      btBrowse = new QPushButton("Browse ...", page);
      btBrowse->setObjectName("btBrowse");
      g->addWidget(cbPath, 4, 1);
      g->addWidget(btBrowse, 4, 2);
      g->setColumnStretch(1, 1);
      l->addLayout(g);
      l->addStretch(1);
      connect(btBrowse, &QPushButton::clicked, this, [this] {
        Guarded([this] {
          std::u16string path = W(cbPath->currentText());
          // When the folder dialog is not confirmed, the list and the current text stay as they
          // were.
          if (!WindowHooks().BrowseForFolder(u"Select folder", u"", 1, path)) return;
          // The path is given as text and as item data, because GetDestinationFolder() takes the
          // data of a selected entry. The new entry is the last one, hence count() - 1 below.
          cbPath->addItem(Q(path), Q(path));
          cbPath->setCurrentIndex(cbPath->count() - 1);
        });
      });
      break;
    }
    case Export: {
      page->setObjectName("Export");
      l->addWidget(PlainLabel("To stop recovering, click Cancel.", page));
      l->addStretch(1);
      lbRecovery = PlainLabel(QString(), page);
      lbRecovery->setObjectName("lbRecovery");
      l->addWidget(lbRecovery);
      pbRecovery = new QProgressBar(page);
      pbRecovery->setObjectName("pbRecovery");
      pbRecovery->setRange(0, 100);
      l->addWidget(pbRecovery);
      l->addStretch(2);
      break;
    }
    case ThankYou: {
      page->setObjectName("ThankYou");
      l->addStretch(1);
      l->addWidget(Bold("The wizard has finished recovering your address books", page, 4));
      l->addSpacing(16);
      lbImgRecovered = PlainLabel("0 WAB(s) were recovered", page);
      lbImgRecovered->setObjectName("lbImgRecovered");
      l->addWidget(lbImgRecovered);
      l->addSpacing(16);
      l->addWidget(PlainLabel("To see your WABs on your computer or network, click the location below:", page));
      lnkDestFolder = new TPathLink(page);
      lnkDestFolder->setObjectName("lnkDestFolder");
      lnkDestFolder->SetPath("Recovered Windows Address Books");
      l->addWidget(lnkDestFolder);
      l->addSpacing(16);
      l->addWidget(PlainLabel("To scan another disk, click the link below:", page));
      lnkScanAnother = Link("Scan another disk", page);
      lnkScanAnother->setObjectName("lnkScanAnother");
      l->addWidget(lnkScanAnother, 0, Qt::AlignLeft);
      l->addStretch(2);
      connect(lnkDestFolder, &TPathLink::clicked, this, [this] {
        // The link text may be shortened, so the full path is worked out again from the
        // destination controls, with false so that a click creates no folder.
        Guarded([this] { WindowHooks().OpenFolder(GetDestinationFolder(false)); });
      });
      lnkScanAnother->installEventFilter(new TClickFilter(lnkScanAnother, [this] {
        Guarded([this] {
          if (Busy()) return;
          ++fHandlerDepth;
          fDriver.ScanAnotherDisk();
          --fHandlerDepth;
          AdjustLayout();
        });
      }));
      break;
    }
    case PageCount:
      break;
  }
  return page;
}

// Items that act on the disk list go through DiskAction(), which also checks page and state; most
// others need only Guarded(). The pages must exist already.
void TfmWabMain::MakeMenus() {
  ppHelp = new QMenu(this);
  QAction* topics = ppHelp->addAction("Help Topics");
  topics->setShortcut(QKeySequence(Qt::Key_F1));
  // Adding the action to the window as well lets F1 work while the menu is closed.
  addAction(topics);
  connect(topics, &QAction::triggered, this, [this] { Guarded([this] { OpenHelp(); }); });
  QAction* support = ppHelp->addAction("Online support");
  connect(support, &QAction::triggered, this, [this] { Guarded([] { OpenSupportPage(); }); });
  ppHelp->addSeparator();
  miMountImage = ppHelp->addAction("Mount Image");
  connect(miMountImage, &QAction::triggered, this,
          [this] { DiskAction([this] { MountImageFile("Mount Image"); }); });
  ppHelp->addSeparator();
  CreateToolsMenu(ppHelp->addMenu("Tools"));
  QAction* about = ppHelp->addAction("About ...");
  connect(about, &QAction::triggered, this, [this] { Guarded([this] { TfmAbout(this).exec(); }); });
  // The state is worked out each time the menu opens, so page changes need not keep the item up to
  // date.
  connect(ppHelp, &QMenu::aboutToShow, this, [this] { miMountImage->setEnabled(CurrentPage() == DiskList && !Busy()); });

  ppDiskMenu = new QMenu(this);
  miScanDrive = ppDiskMenu->addAction("Scan drive");
  ppDiskMenu->addSeparator();
  miCreateSnapshot = ppDiskMenu->addAction("Create Recovery Snapshot");
  miMountSnapshot = ppDiskMenu->addAction("Mount Recovery Snapshot");
  miMountSnapshot->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  addAction(miMountSnapshot);  // the shortcut works without the menu open
  ppDiskMenu->addSeparator();
  // An action group is exclusive by default, so checking one scan kind unchecks the other.
  auto* kinds = new QActionGroup(this);
  miFastScan = ppDiskMenu->addAction("Fast drive scan");
  miFullScan = ppDiskMenu->addAction("Full drive scan (Recommended)");
  for (QAction* a : {miFastScan, miFullScan}) {
    a->setCheckable(true);
    kinds->addAction(a);
  }
  ppDiskMenu->addSeparator();
  miProperties = ppDiskMenu->addAction("Properties");
  ppDiskMenu->addSeparator();
  miRefresh = ppDiskMenu->addAction("Refresh");
  connect(miScanDrive, &QAction::triggered, this, [this] { DiskAction([this] { btNextClick(); }); });
  connect(miMountSnapshot, &QAction::triggered, this,
          [this] { DiskAction([this] { MountImageFile("Mount Recovery Snapshot"); }); });
  connect(miCreateSnapshot, &QAction::triggered, this, [this] { DiskAction([this] { CreateSnapshot(); }); });
  connect(miRefresh, &QAction::triggered, this, [this] { DiskAction([this] { fDriver.EnumDisks(); }); });
  connect(miProperties, &QAction::triggered, this, [this] { DiskAction([this] { ShowProperties(); }); });
  connect(miFastScan, &QAction::triggered, this, [this] { fDriver.SetQuick_Scan(miFastScan->isChecked()); });
  // Reads miFastScan here too: the group has already unchecked it when this signal arrives, so
  // choosing the full scan passes false.
  connect(miFullScan, &QAction::triggered, this, [this] { fDriver.SetQuick_Scan(miFastScan->isChecked()); });
  connect(ppDiskMenu, &QMenu::aboutToShow, this, [this] {
    const bool selected = SelectedStorage() != nullptr;
    miScanDrive->setEnabled(selected);
    miProperties->setEnabled(selected);
    miCreateSnapshot->setEnabled(selected);
    // setChecked() does not emit triggered, so matching the marks to the driver's setting does not
    // write that setting back.
    miFastScan->setChecked(fDriver.Quick_Scan());
    miFullScan->setChecked(!fDriver.Quick_Scan());
  });
  // The signal gives its position in viewport coordinates, below the header, so the viewport and
  // not the view maps it to the screen.
  connect(lvDisks, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& At) { ppDiskMenu->popup(lvDisks->viewport()->mapToGlobal(At)); });

  ppFiles = new QMenu(this);
  QAction* preview = ppFiles->addAction("Preview");
  QFont bold = preview->font();
  bold.setBold(true);
  preview->setFont(bold);
  connect(preview, &QAction::triggered, this, [this] { Guarded([this] { Preview(); }); });
  ppFiles->addAction("Properties");
  ppFiles->addSeparator();
  QMenu* view = ppFiles->addMenu("View");
  auto* styles = new QActionGroup(this);
  for (const char* name : {"Icons", "Small Icons", "List", "Details", "Thumbnails", "Tile"}) {
    QAction* a = view->addAction(name);
    a->setCheckable(true);
    a->setChecked(QString(name) == "Details");
    // Only the details view is offered by the list here; the other styles are shown but inert.
    a->setEnabled(QString(name) == "Details");
    styles->addAction(a);
  }
  connect(lvFiles, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& At) { ppFiles->popup(lvFiles->viewport()->mapToGlobal(At)); });
}

// Two sources are needed: the depth covers a window handler still on the stack, even when the
// driver has no operation under way, and CurrentOperation() covers the driver's own work.
bool TfmWabMain::Busy() const { return fHandlerDepth > 0 || fDriver.CurrentOperation() != opNone; }

// Qt does not support exceptions passing through its event loop, so handlers that may throw run
// inside this. A std::exception becomes a message box, and the wizard then leaves a page that was
// waiting for the failed operation.
void TfmWabMain::Guarded(const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (const std::exception& e) {
    // The message box runs its own event loop, in which another handler can fail. That later error
    // is dropped, so boxes do not pile up.
    if (fReportingError) return;  // one report at a time
    fReportingError = true;
    ShowAppMessageBox(Utf8ToWide(e.what()), GetLngString(300), MB_OK | MB_ICONERROR);
    fReportingError = false;
    // A page whose buttons wait for the operation's end would leave the wizard stuck.
    if (CurrentPage() == Scanning) OnChangePage(ptNone, ptDiskList);
    // Passing ptNone as the old page keeps OnChangePage() from adding its "Invalid folder name"
    // message to the error just shown.
    if (CurrentPage() == Export) OnChangePage(ptNone, ptSelectFolder);
  }
}

// An action that comes at the wrong time is dropped, not postponed. The check is needed although
// the menu belongs to the disk page, since the shortcut for mounting a snapshot can arrive on any
// page.
void TfmWabMain::DiskAction(const std::function<void()>& Action) {
  // A refresh or a new image during a scan would free storages the scan is reading.
  if (CurrentPage() != DiskList || Busy()) return;
  Guarded(Action);
}

TStorage* TfmWabMain::SelectedStorage() const {
  // Answers nullptr both for no selection and for a row that stands for no storage, so callers
  // need only the one test.
  const QModelIndexList rows = lvDisks->selectionModel()->selectedRows();
  return rows.isEmpty() ? nullptr : fDisks->StorageAt(rows.first());
}

void TfmWabMain::DiskSelectionChanged() {
  // Filling the list changes the selection too. While a handler runs or another page is shown,
  // Next is left to that code, as in the Welcome step of btNextClick(), which sets it after
  // enumerating.
  if (CurrentPage() == DiskList && !Busy()) btNext->setEnabled(SelectedStorage() != nullptr);
}

void TfmWabMain::FillDiskList() {
  FillDriveList(*fDisks, fDriver.DriveSource(), true);
  // A tree view shows newly added branches collapsed, so they are opened again after each fill.
  lvDisks->expandAll();
}

void TfmWabMain::ShowPage(TWizardPage Page) {
  PageWizard->setCurrentIndex(Page);
  AdjustLayout();
}

// Derives the header, the Back button, the Next caption and the help context from the current page
// alone, so it can be called repeatedly. It changes whether Next is enabled only on the first and
// last pages.
void TfmWabMain::AdjustLayout() {
  const TWizardPage page = CurrentPage();
  btBack->setVisible(page != Welcome);
  const bool bare = page == Welcome || page == ThankYou;
  pnlTop->setVisible(!bare);
  fHeaderLine->setVisible(!bare);
  // These two pages ask for no choice, so Next must be usable even if an earlier page left it
  // disabled.
  if (bare) btNext->setEnabled(true);
  btNext->setText(page == ThankYou ? "Finish" : "Next >");
  // OpenHelp() reads this property back to choose its page; on SelectFolder it is 6.
  setProperty("HelpContext", kPages[page].HelpContext);
  if (!bare) {
    lbPageTitle->setText(kPages[page].Title);
    lbPageSubTitle->setText(kPages[page].SubTitle);
  }
}

// Called by the driver when its work moves on and by the window itself with ptNone as the old
// page. Both buttons are enabled first and the cases then only restrict them, so a state left by
// the previous page cannot linger.
int32_t TfmWabMain::OnChangePage(TPageType OldPage, TPageType NewPage) {
  fDriver.HideFilter();
  btNext->setEnabled(true);
  btBack->setEnabled(true);
  switch (NewPage) {
    case ptDiskList:
      PageWizard->setCurrentIndex(DiskList);
      btNext->setEnabled(SelectedStorage() != nullptr);
      break;
    case ptScanning:
      PageWizard->setCurrentIndex(Scanning);
      // While the scan runs, Cancel is the only way on; Next and Back come back with the next page
      // change.
      btNext->setEnabled(false);
      btBack->setEnabled(false);
      break;
    case ptListOfFiles:
      // The page is switched before CheckSelected() runs, because that sets Next only when the
      // file list is the current page.
      PageWizard->setCurrentIndex(Files_list);
      fFiles->Reset();
      CheckSelected();
      break;
    case ptSelectFolder:
      fDriver.SetCaptions();
      PageWizard->setCurrentIndex(SelectFolder);
      break;
    case ptRecovering:
      PageWizard->setCurrentIndex(Export);
      btNext->setEnabled(false);
      btBack->setEnabled(false);
      break;
    case ptDone:
      PageWizard->setCurrentIndex(ThankYou);
      break;
    // A type without a page keeps the current one; the buttons have still been enabled above.
    default:
      break;
  }
  AdjustLayout();
  // The pair of pages carries the outcome: going from the scan straight back to the disks means
  // that nothing was found. The box comes after the layout is done, so the right page is already
  // visible behind it.
  if (OldPage == ptScanning && NewPage == ptDiskList)
    ShowAppMessageBox(u"Nothing is found", u"Information", MB_OK | MB_ICONINFORMATION);
  if (OldPage == ptRecovering && NewPage == ptSelectFolder)
    ShowAppMessageBox(u"Invalid folder name. Select another folder and click \"Next\"", u"Information",
                      MB_OK | MB_ICONWARNING);
  return 0;
}

// Fills the summary columns for one found file. The answer false means that the name ends in
// neither extension, in which case nothing is read and the record is unchanged.
bool TfmWabMain::OnGetFilePreview(TNTFS_FIND_DATA& F) {
  const std::u16string name = UpperCaseW(F.wFileName);
  // The length test comes first because size() - 4 would wrap around for a shorter name.
  // "book.wab" becomes "BOOK.WAB", and its 4 characters from position 4 are compared.
  const bool wab = name.size() >= 4 && name.compare(name.size() - 4, 4, u".WAB") == 0;
  const bool vcf = name.size() >= 4 && name.compare(name.size() - 4, 4, u".VCF") == 0;
  if (!wab && !vcf) return false;
  // The summary goes into the driver's tag store and only its index into the record. A damaged
  // file yields no contacts but still gets a tag.
  F.TagItemIndex = fDriver.Tags().Add(SummaryTag(LoadAddressBook(fDriver, F)));
  // Lets the window repaint and take input between files, which is how a Cancel click gets through
  // during long work. Handlers that must not start then are held back by Busy().
  ProcessMessages();
  return true;
}

// Counts the marks afresh from the driver instead of keeping a total. With 3 of 5 checked both
// mass buttons are enabled; with 0 of 5 Clear All and Next are off; with an empty list Select All
// is off too, as 0 < 0 is false.
void TfmWabMain::CheckSelected() {
  const int total = fDriver.DisplayedCount();
  int checked = 0;
  for (int i = 0; i < total; ++i) checked += fDriver.IsChecked(i) ? 1 : 0;
  btPreview->setEnabled(!lvFiles->selectionModel()->selectedRows().isEmpty());
  pnlStatusText->setText(QString("%1 WAB(s) selected of %2").arg(checked).arg(total));
  // This also runs when the file list changes while another page is shown, and Next then belongs
  // to that page.
  if (CurrentPage() == Files_list) btNext->setEnabled(checked > 0);
  btClearAll->setEnabled(checked > 0);
  btSelectAll->setEnabled(checked < total);
}

void TfmWabMain::FillDestinationList() {
  if (cbPath->count() <= 1) {
    // Read before clear(), which empties the edit field as well.
    const QString typed = cbPath->currentText();
    cbPath->clear();
    // The entry shows only the folder's name and keeps the full path as its data. On a second
    // visit the current text is that same name, findText() finds it, and it is not added twice.
    if (!fDocuments.isEmpty()) cbPath->addItem(QFileInfo(fDocuments).fileName(), fDocuments);
    if (!typed.isEmpty() && cbPath->findText(typed) < 0) cbPath->addItem(typed, typed);
  } else {
    const QString typed = cbPath->currentText();
    if (!typed.isEmpty() && cbPath->findText(typed, Qt::MatchExactly) < 0) cbPath->addItem(typed, typed);
  }
  cbPath->setCurrentIndex(0);
}

// Joins the chosen base and the group name into a path ending in a slash: "/home/u/Documents" and
// "A/B" give "/home/u/Documents/A_B/". An empty result means that no base was given or that the
// folder could not be created.
std::u16string TfmWabMain::GetDestinationFolder(bool Create) {
  QString base;
  // An editable box can keep its current index while the user types, so the index alone proves
  // nothing. Only when the entry's text still equals the edit text is its stored path used.
  const int i = cbPath->currentIndex();
  if (i < 0 || cbPath->itemText(i) != cbPath->currentText())
    base = cbPath->currentText();  // typed
  else
    base = cbPath->itemData(i).toString();
  if (base.trimmed().isEmpty()) return {};
  // The group name becomes one folder name: no separators, no "." or "..".
  QString group = edImagesGroup->text();
  group.replace('/', '_').replace('\\', '_');
  // A group called ".." would lead out of the chosen folder. It is dropped, and the files then go
  // into the base folder itself.
  if (group == "." || group == "..") group.clear();
  QString folder = base;
  if (!folder.endsWith('/')) folder += '/';
  if (!group.isEmpty()) folder += group + '/';
  // With Create false nothing on the disk is touched, so the path can be checked or shown
  // beforehand.
  if (!Create) return W(folder);
  try {
    // A refusal and an exception are treated alike: the caller gets an empty path.
    if (!ForceDirectoriesW(W(folder))) return {};
  } catch (const std::exception&) {
    return {};
  }
  return W(folder);
}

void TfmWabMain::btNextClick() {
  if (Busy()) return;
  // Handled before the depth is raised: closeEvent() accepts at once only when Busy() is false,
  // and the raised depth would make it true.
  if (CurrentPage() == ThankYou) {
    close();
    return;
  }
  ++fHandlerDepth;
  // Lowers the depth on each way out, including the early return in the SelectFolder case and an
  // exception. A depth left above zero would make Busy() true for good and block the wizard.
  struct TLeave {
    int& Depth;
    ~TLeave() { --Depth; }
  } leave{fHandlerDepth};
  switch (CurrentPage()) {
    case Welcome:
      // Next is off while the disks are enumerated and afterwards depends on whether a storage is
      // selected.
      btNext->setEnabled(false);
      fDriver.EnumDisks();
      btNext->setEnabled(SelectedStorage() != nullptr);
      break;
    case DiskList:
      if (TStorage* s = SelectedStorage()) {
        // Remembered for the SelectFolder step, which compares the destination with the storage
        // that was scanned.
        fScannedStorage = s;
        fDriver.SearchFiles(s);
      }
      break;
    case Files_list:
      FillDestinationList();
      // With ptNone as the old page this shows the folder page without the message that follows a
      // failed recovery.
      OnChangePage(ptNone, ptSelectFolder);
      break;
    case SelectFolder: {
      // Saving onto the storage being scanned can overwrite what is still to be recovered.
      const std::u16string target = GetDestinationFolder(false);
      // The box appears only for a target on the scanned storage. The target was worked out
      // without creating anything, so declining leaves the disk untouched and the user on the same
      // page.
      if (!target.empty() && IsOnScannedStorage(target, fScannedStorage) &&
          ShowAppMessageBox(GetLngString(28) + u"\r\nThis can make your lost files unrecoverable", GetLngString(300),
                            MB_OKCANCEL | MB_ICONWARNING) != IDOK)
        return;
      const std::u16string folder = GetDestinationFolder();
      fDriver.RecoverFiles(folder, W(edImagesGroup->text()));
      // Filled in after RecoverFiles() returns, since the driver's total is known only then.
      lbImgRecovered->setText(QString("%1 WAB(s) were recovered").arg(fDriver.TotalRecoveredFiles()));
      lnkDestFolder->SetPath(Q(ShortenFolderPath(GetDestinationFolder(false), W(fDocuments))));
      break;
    }
    case ThankYou:
      break;
    case Scanning:
    case Export:
      ShowPage(static_cast<TWizardPage>(CurrentPage() + 1));
      break;
    case PageCount:
      break;
  }
  AdjustLayout();
}

void TfmWabMain::btBackClick() {
  if (Busy()) return;
  fDriver.HideFilter();
  switch (CurrentPage()) {
    case Files_list:
      // Goes back past the Scanning page, which has nothing to show without a running scan. Next
      // must be set again because it followed the check marks of the list until now.
      PageWizard->setCurrentIndex(DiskList);
      btNext->setEnabled(SelectedStorage() != nullptr);
      break;
    case SelectFolder:
      PageWizard->setCurrentIndex(Files_list);
      CheckSelected();
      break;
    case ThankYou:
      // The Export page is passed over in the same way, back to the choice of destination.
      PageWizard->setCurrentIndex(SelectFolder);
      btNext->setEnabled(true);
      break;
    case Welcome:
      break;
    default:
      // From DiskList, index 1, this gives 0, the Welcome page.
      PageWizard->setCurrentIndex(CurrentPage() - 1);
      break;
  }
  AdjustLayout();
}

// Shows the first selected file. Its contacts are loaded again, because the tag made during the
// scan is only a summary for the list columns.
void TfmWabMain::Preview() {
  const QModelIndexList rows = lvFiles->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  const TNTFS_FIND_DATA* f = fDriver.DisplayedFile(rows.first().row());
  if (!f) return;
  const TWAB_Arr contacts = LoadAddressBook(fDriver, *f);
  // The window does not create the preview itself; main() supplies this callback, and without one
  // nothing is shown.
  if (OnShowPreview) OnShowPreview(contacts);
}

void TfmWabMain::MountImageFile(const QString& Title) {
  (void)Title;  // both menu items open the one mount dialog
  MountImageWithDialog(this, fDriver);
}

void TfmWabMain::ShowProperties() {
  TStorage* s = SelectedStorage();
  if (!s) return;
  // Both tests must hold for the CD dialog: the object has to be a TCDDrive and its type stCD.
  // Anything else gets the general drive dialog.
  if (auto* drive = dynamic_cast<TCDDrive*>(s); drive && s->StorageType == stCD) {
    TfmCDproperties d(this);
    d.SetDiskInfo(drive);
    d.exec();
    return;
  }
  TfmDriveProperties d(this);
  d.SetDiskInfo(s);
  d.exec();
}

void TfmWabMain::CreateSnapshot() {
  TStorage* s = SelectedStorage();
  if (!s) return;
  QString file = QFileDialog::getSaveFileName(this, "Create Recovery Snapshot", QString(), QtFilter());
  if (file.isEmpty()) return;
  // A name typed without an extension gets one, so "disk" becomes "disk.dsk", while "disk.img" is
  // kept.
  if (QFileInfo(file).suffix().isEmpty()) file += ".dsk";
  ++fHandlerDepth;
  CreateRecoverySnapshot(this, fDriver, s, W(file));
  --fHandlerDepth;
}

void TfmWabMain::OpenHelp() {
  // One HTML page per help context beside the program.
  const QString page = Q(Utf8ToWide(ExecutableFolder())) + "help/" +
                       QString::number(property("HelpContext").toInt()) + ".html";
  // Without a help file for the current context the command does nothing.
  if (QFileInfo(page).isFile()) QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

void TfmWabMain::closeEvent(QCloseEvent* Event) {
  // On the last page with no work running there is nothing to abort, so the window closes without
  // asking the driver.
  if (CurrentPage() == ThankYou && !Busy()) {
    Event->accept();
    return;
  }
  // During an operation the driver asks whether to abort it and the window stays.
  Event->setAccepted(fDriver.Cancel() == crCanClose);
}
