/*
 * Shows the contacts of an address book as a sortable list beside an HTML card, exports them as
 * vCard files, and picks the preview frame that suits a document. TFrameWabPreview gets its
 * contacts either from an array, as ShowWabPreview does, or from the stream held by
 * TPreviewManager; in both cases Init must come before Render. Render parses the book and fills
 * the list, and the selected row then leads back to its record through a stored index. The last
 * export folder is shared by all frames, while the manager holds the current document and frees
 * its stream when it was given ownership.
 */
#include "ui/wab_preview.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QDockWidget>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "core/base/lng.h"
#include "core/base/mask.h"
#include "core/base/paths.h"
#include "core/platform/codepage.h"
#include "core/platform/last_error.h"
#include "core/platform/window_hooks.h"
#include "formats/thumbnail/contacts_thumbnail.h"
#include "formats/vcard_export.h"
#include "ui/form_helpers.h"

namespace {

constexpr char16_t kDocumentsCaption[] = u"My Documents";
constexpr char16_t kSharedCaption[] = u"Shared Documents";
// List rows carry their record's index under this role, because sorting and skipped records make a
// row's position differ from it.
constexpr int kContactIndexRole = Qt::UserRole + 1;

// The system's documents folder is looked up on the first call and kept; SetMyDocumentsPath later
// overwrites the same string. If the system names no folder, a relative folder name is used.
std::u16string& DocumentsStore() {
  static std::u16string path = [] {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return docs.isEmpty() ? std::u16string(u"Export folder") : W(QDir::cleanPath(docs));
  }();
  return path;
}

// A lone "/" is kept, so the root folder does not turn into an empty path: "/a//" becomes "/a",
// but "/" stays "/".
std::u16string WithoutTrailingSlash(std::u16string Path) {
  while (Path.size() > 1 && Path.back() == u'/') Path.pop_back();
  return Path;
}

// The rest of Folder after Base ("" for Base itself), when Folder is Base or lies below it.
bool Below(const std::u16string& Folder, const std::u16string& Base, std::u16string& Rest) {
  // An empty Base matches nothing; SharedDocumentsPath answers an empty path when there is no such
  // folder.
  if (Base.empty() || Folder.compare(0, Base.size(), Base) != 0) return false;
  if (Folder.size() == Base.size()) {
    Rest.clear();
    return true;
  }
  // A shared prefix is not enough: with Base "/u/Docs", the folder "/u/DocsOld" has an "O" where a
  // slash is needed and is refused.
  if (Folder[Base.size()] != u'/' && Base.back() != u'/') return false;
  // Rest keeps its leading slash so that it can be joined to a caption. Base "/" already ends with
  // that slash, so the cut starts one character earlier and "/a" gives "/a".
  Rest = Folder.substr(Base.back() == u'/' ? Base.size() - 1 : Base.size());
  return true;
}

QString PercentText(int Percent) { return Q(GetLngString(697)) + QString(": %1%").arg(Percent); }

}  // namespace

// ---- export folders -------------------------------------------------------------------------

const std::u16string& MyDocumentsPath() { return DocumentsStore(); }
void SetMyDocumentsPath(const std::u16string& Path) { DocumentsStore() = WithoutTrailingSlash(Path); }

std::u16string SharedDocumentsPath() {
  const QString shared = QStandardPaths::writableLocation(QStandardPaths::PublicShareLocation);
  // Without a configured folder Qt answers the home folder, which is nobody's shared folder.
  if (shared.isEmpty() || QDir(shared) == QDir::home() || !QFileInfo(shared).isDir()) return {};
  return W(QDir::cleanPath(shared));
}

// The starting value is taken from MyDocumentsPath on the first call, so a later
// SetMyDocumentsPath does not move it. GetExportFolderCaption replaces it.
std::u16string& LastExportFolder() {
  static std::u16string folder = MyDocumentsPath() + u"/Contacts";
  return folder;
}

// Shortens a path for display: "/u/Docs/Contacts" with Documents "/u/Docs" becomes "My
// Documents/Contacts". Documents is tried before the shared folder, and a path below neither is
// returned whole, without its trailing slash.
std::u16string ExportFolderCaption(const std::u16string& Folder, const std::u16string& Documents,
                                   const std::u16string& SharedDocuments) {
  const std::u16string f = WithoutTrailingSlash(Folder);
  std::u16string rest;
  if (Below(f, WithoutTrailingSlash(Documents), rest)) return kDocumentsCaption + rest;
  if (Below(f, WithoutTrailingSlash(SharedDocuments), rest)) return kSharedCaption + rest;
  return f;
}

// More than a getter: it also records Folder as the last export folder, which frames initialised
// later start from.
std::u16string GetExportFolderCaption(const std::u16string& Folder) {
  LastExportFolder() = WithoutTrailingSlash(Folder);
  return ExportFolderCaption(Folder, MyDocumentsPath(), SharedDocumentsPath());
}

// Creates the folder with its missing parents. An empty result means that no folder was given or
// that it could not be made.
std::u16string ResolveExportFolder(const std::u16string& Folder) {
  if (Folder.empty()) return {};
  const QString path = Q(Folder);
  if (!QDir().mkpath(path) || !QFileInfo(path).isDir()) return {};
  return Folder;
}

// ---- frames ---------------------------------------------------------------------------------

TContactCardView::TContactCardView(QWidget* Parent) : QTextBrowser(Parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setSearchPaths({});
  setFrameShape(QFrame::NoFrame);
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::white);
  setPalette(p);
}

// An empty answer for every resource keeps the card's HTML from pulling in images or style sheets
// by name; what is shown comes from the text handed to setHtml.
QVariant TContactCardView::loadResource(int, const QUrl&) { return {}; }

// The toolbar is created here without a place in a layout; TFrameWabPreview::InitCommon moves it
// into its own bottom bar.
TPreviewFrame::TPreviewFrame(QWidget* Parent) : QFrame(Parent) {
  tbNavigation = new QToolBar(this);
  tbNavigation->setObjectName("tbNavigation");
  tbxPrev = tbNavigation->addAction("Previus");
  tbxPrev->setObjectName("tbxPrev");
  tbxNext = tbNavigation->addAction("Next");
  tbxNext->setObjectName("tbxNext");
}

bool TPreviewFrame::Init(TPreviewManager* PM) {
  fPm = PM;
  StatusBgColor = Qt::white;
  StatusFontColor = Qt::black;
  return true;
}

// A dock is closed as a whole; another kind of parent is merely hidden, and a frame without a
// parent is left as it is.
void TPreviewFrame::ClosePreview() {
  QWidget* owner = parentWidget();
  if (!owner) return;
  if (auto* dock = qobject_cast<QDockWidget*>(owner))
    dock->close();
  else
    owner->hide();
}

TFrameWabPreview::TFrameWabPreview(QWidget* Parent) : TPreviewFrame(Parent) {
  setObjectName("FrameWabPreview");
  resize(790, 490);
  auto* all = new QVBoxLayout(this);
  all->setContentsMargins(0, 0, 0, 0);
  all->setSpacing(0);

  splitterMain = new QSplitter(Qt::Horizontal, this);
  splitterMain->setObjectName("splitterMain");
  splitterMain->setChildrenCollapsible(false);
  all->addWidget(splitterMain, 1);

  PanelContactList = new QWidget(splitterMain);
  PanelContactList->setObjectName("PanelContactList");
  auto* left = new QVBoxLayout(PanelContactList);
  left->setContentsMargins(10, 10, 10, 10);
  lvContactList = new QTreeWidget(PanelContactList);
  lvContactList->setObjectName("lvContactList");
  lvContactList->setRootIsDecorated(false);
  lvContactList->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvContactList->setSelectionMode(QAbstractItemView::SingleSelection);
  lvContactList->setHeaderLabels({"Name", "E-Mail"});
  lvContactList->setSortingEnabled(true);
  lvContactList->sortByColumn(0, Qt::AscendingOrder);
  lvContactList->setMinimumSize(100, 200);
  lvContactList->setTextElideMode(Qt::ElideRight);
  // Resize events of the list area go to the viewport, not to the tree widget, so the filter that
  // sets the column widths must be installed there.
  lvContactList->viewport()->installEventFilter(this);
  left->addWidget(lvContactList);
  splitterMain->addWidget(PanelContactList);

  PanelPreview = new QWidget(splitterMain);
  PanelPreview->setObjectName("PanelPreview");
  auto* right = new QVBoxLayout(PanelPreview);
  right->setContentsMargins(0, 0, 0, 0);
  HTMLContactSummary = new TContactCardView(PanelPreview);
  HTMLContactSummary->setObjectName("HTMLContactSummary");
  right->addWidget(HTMLContactSummary);
  splitterMain->addWidget(PanelPreview);
  // When the frame is resized the contact list keeps its width and the card takes the difference.
  splitterMain->setStretchFactor(0, 0);
  splitterMain->setStretchFactor(1, 1);
  splitterMain->setSizes({235, 555});

  dockNavigation = new QWidget(this);
  dockNavigation->setObjectName("dockNavigation");
  dockNavigation->setFixedHeight(23);
  dockNavigation->setAutoFillBackground(true);
  auto* dock = new QHBoxLayout(dockNavigation);
  dock->setContentsMargins(0, 0, 0, 0);
  dock->setSpacing(0);
  tbExportBtns = new QToolBar(dockNavigation);
  tbExportBtns->setObjectName("tbExportBtns");
  tbExportBtns->setIconSize(QSize(16, 16));
  tbExportBtns->addSeparator();
  TBXItemExportAll = tbExportBtns->addAction("Export All to vCard");
  TBXItemExportAll->setObjectName("TBXItemExportAll");
  TBXItemExport = tbExportBtns->addAction("Export to vCard");
  TBXItemExport->setObjectName("TBXItemExport");
  TBXLabelItemExportProgress = PlainLabel(QString(), tbExportBtns);
  TBXLabelItemExportProgress->setObjectName("TBXLabelItemExportProgress");
  TBXLabelItemExportProgress->setMinimumWidth(90);
  TBXLabelItemExportProgress->setContentsMargins(6, 0, 6, 0);
  tbExportBtns->addWidget(TBXLabelItemExportProgress);
  tbExportPath = new QToolBar(dockNavigation);
  tbExportPath->setObjectName("tbExportPath");
  TBXItemOpenFolder = tbExportPath->addAction("My Documents/Contacts");
  TBXItemOpenFolder->setObjectName("TBXItemOpenFolder");
  QFont underlined = TBXItemOpenFolder->font();
  underlined.setUnderline(true);
  TBXItemOpenFolder->setFont(underlined);
  tbExportPath->hide();
  dock->addWidget(tbExportPath);
  all->addWidget(dockNavigation);

  connect(lvContactList, &QTreeWidget::itemSelectionChanged, this, [this] { ShowSelectedContact(); });
  connect(TBXItemExport, &QAction::triggered, this, [this] { TBXItemExportClick(); });
  connect(TBXItemExportAll, &QAction::triggered, this, [this] { TBXItemExportAllClick(); });
  connect(TBXItemOpenFolder, &QAction::triggered, this, [this] { TBXItemOpenFolderClick(); });
}

TFrameWabPreview::~TFrameWabPreview() { Clear(); }

// Called once by either Init. It adds a stretch and moves widgets on each call, so a second call
// would add another stretch to the bar. The cast relies on the constructor having given
// dockNavigation a QHBoxLayout.
void TFrameWabPreview::InitCommon() {
  // The navigation toolbar sits on the dock at the left, the export buttons at its right end.
  auto* dock = static_cast<QHBoxLayout*>(dockNavigation->layout());
  tbNavigation->setParent(dockNavigation);
  dock->insertWidget(0, tbNavigation);
  dock->addStretch(1);
  dock->addWidget(tbExportBtns);
  SetExportFolder(LastExportFolder());
}

bool TFrameWabPreview::Init(const TWAB_Arr& AB) {
  TPreviewFrame::Init(nullptr);
  InitCommon();
  StatusBgColor = palette().color(QPalette::Button);
  HTMLWAB_Preview = std::make_unique<THTML_WABRecord_Preview>();
  HTMLWAB_Preview->IncludeEmptyField = false;
  AddrBookFile = std::make_unique<TAddressBookFile_Parse>(TAddressBookFile_Parse::CreateByContacts(AB));
  // Makes Render keep the book built here from AB instead of looking for a document stream.
  IgnorePreviewManager = true;
  return true;
}

// No book exists yet after this Init; Render creates it from the manager's DocumentStream, so the
// document must be set before Render.
bool TFrameWabPreview::Init(TPreviewManager* PM) {
  TPreviewFrame::Init(PM);
  InitCommon();
  StatusBgColor = palette().color(QPalette::Button);
  return true;
}

bool TFrameWabPreview::Render() {
  try {
    HTMLWAB_Preview = std::make_unique<THTML_WABRecord_Preview>();
    HTMLWAB_Preview->IncludeEmptyField = false;
    if (!IgnorePreviewManager && fPm && fPm->DocumentStream) {
      // The old book is dropped first, so if building the new one throws, no contacts of the
      // previous document remain behind.
      AddrBookFile.reset();
      AddrBookFile = std::make_unique<TAddressBookFile_Parse>(fPm->DocumentStream);
    }
    const bool ok = AddrBookFile && AddrBookFile->ParseFile();
    // Clearing and filling would otherwise report selection changes from a half-built list. With
    // signals blocked the card is drawn by the direct ShowSelectedContact call below.
    const QSignalBlocker quiet(lvContactList);
    lvContactList->clear();
    if (ok) {
      const TWAB_Arr& records = AddrBookFile->Records();
      // With sorting on, rows could move as their texts are set; the list is sorted once after the
      // loop instead.
      lvContactList->setSortingEnabled(false);
      for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].Other.Rec_Type != 1) continue;
        auto* item = new QTreeWidgetItem(lvContactList);
        item->setText(0, Q(records[i].Name.Display));
        item->setText(1, Q(records[i].Name.MailAddress));
        // The index is that of the record, not of the row: if the middle one of three records is
        // skipped, the two rows hold 0 and 2.
        item->setData(0, kContactIndexRole, static_cast<int>(i));
      }
      lvContactList->setSortingEnabled(true);
    }
    // Runs after sorting, so the first row in display order is chosen, not the first record of the
    // file.
    if (lvContactList->topLevelItemCount() > 0) lvContactList->setCurrentItem(lvContactList->topLevelItem(0));
    ShowSelectedContact();
    return ok;
  } catch (const std::exception&) {
    return false;
  }
}

void TFrameWabPreview::Clear() {
  AddrBookFile.reset();
  HTMLWAB_Preview.reset();
  const QSignalBlocker quiet(lvContactList);
  lvContactList->clear();
}

// Counts the parsed records, not the rows in the list, which makes it the right bound for the
// index stored in a row.
int TFrameWabPreview::ContactCount() const {
  return AddrBookFile ? static_cast<int>(AddrBookFile->Records().size()) : 0;
}

void TFrameWabPreview::ShowSelectedContact() {
  // The blank page is set first, so each early return below, and an exception, leaves no card of
  // an earlier contact on screen.
  HTMLContactSummary->setHtml("<HTML><BODY>&nbsp;</BODY></HTML>");
  try {
    const QTreeWidgetItem* item = lvContactList->currentItem();
    // The current item can stay set after its selection is removed, so both are tested.
    if (!item || !item->isSelected() || !AddrBookFile || !HTMLWAB_Preview) return;
    const int i = item->data(0, kContactIndexRole).toInt();
    if (i < 0 || i >= ContactCount()) return;
    HTMLWAB_Preview->Assign(AddrBookFile->Records()[static_cast<size_t>(i)]);
    HTMLWAB_Preview->Generate_Preview();
    HTMLContactSummary->setHtml(Q(HTMLWAB_Preview->GetHTML()));
  } catch (const std::exception&) {
    // The blank page stays.
  }
}

bool TFrameWabPreview::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == lvContactList->viewport() && Event->type() == QEvent::Resize) {
    // Each column gets half the width and the second gives up 10 pixels: 200 gives 100 and 90. The
    // event is still passed on, so the tree lays itself out as usual.
    const int w = lvContactList->viewport()->width();
    lvContactList->setColumnWidth(0, w / 2);
    lvContactList->setColumnWidth(1, w / 2 - 10);
  }
  return TPreviewFrame::eventFilter(Watched, Event);
}

void TFrameWabPreview::SetProgress(const QString& Text) {
  TBXLabelItemExportProgress->setText(Text);
  // An export runs in one loop without returning to the event loop, so the label must be repainted
  // at once for the steps to be seen.
  TBXLabelItemExportProgress->repaint();
  emit ExportProgressChanged(Text);
}

void TFrameWabPreview::ClearProgressLater() {
  // Leaves the last text readable for half a second. The frame is the timer's context object, so
  // the call is dropped if the frame is destroyed first.
  QTimer::singleShot(500, this, [this] { SetProgress(QString()); });
}

void TFrameWabPreview::SetExportFolder(const std::u16string& Folder) {
  fExportFolder = Folder;
  TBXItemOpenFolder->setText(Q(GetExportFolderCaption(Folder)));
}

// Needs a loaded book and indexes within its records; the callers check both. Returns the number
// of files written, or -1 minus that number after a failure: -1 when the first contact fails, -4
// when three were written before. A caller can therefore test for a result above 0.
int TFrameWabPreview::ExportContacts(const std::u16string& Folder, const std::vector<int>& Indexes, bool Progress) {
  const TWAB_Arr& records = AddrBookFile->Records();
  const int n = static_cast<int>(Indexes.size());
  int written = 0;
  for (int k = 0; k < n; ++k) {
    const TWAB_Record_fields& c = records[static_cast<size_t>(Indexes[static_cast<size_t>(k)])];
    const TVCardExportResult r = ExportContactAsVCard(WideToUtf8(Folder), c);
    if (r.Status == vesFailed) {
      // The contacts after it are not written: the folder is the same for all of them.
      const std::u16string what = r.Path.empty() ? u"Cannot create a file in \"" + Folder + u"\""
                                                 : u"Cannot write \"" + Utf8ToWide(r.Path) + u"\"";
      ShowAppMessageBox(what + u": " + SysErrorMessage(static_cast<int32_t>(r.Error)) + u".\r\n" +
                            Utf8ToWide(std::to_string(written)) + u" of " + Utf8ToWide(std::to_string(n)) +
                            u" contacts were exported.",
                        GetLngString(697), MB_OK | MB_ICONERROR);
      return -1 - written;
    }
    // A status that is neither written nor failed is not counted, and the loop goes on with the
    // next contact.
    if (r.Status == vesWritten) ++written;
    // k counts from 0, so four contacts report 0, 25, 50 and 75; the caller sets 100 once the
    // result is known.
    if (Progress) SetProgress(PercentText(k * 100 / n));
  }
  return written;
}

// The folder in use is created if missing and handed to the picker as its starting value. The
// picked folder is remembered even when no contact is selected. The label is cleared later on
// every path, a cancelled picker included.
void TFrameWabPreview::TBXItemExportClick() {
  std::u16string folder = ResolveExportFolder(fExportFolder);
  if (WindowHooks().BrowseForFolder(GetLngString(416), u"", 1, folder)) {
    SetExportFolder(folder);
    const QTreeWidgetItem* item = lvContactList->currentItem();
    if (item && item->isSelected() && AddrBookFile) {
      const int i = item->data(0, kContactIndexRole).toInt();
      if (i >= 0 && i < ContactCount() && ExportContacts(folder, {i}, false) > 0) SetProgress(PercentText(100));
    }
  }
  ClearProgressLater();
}

void TFrameWabPreview::TBXItemExportAllClick() {
  std::u16string folder = ResolveExportFolder(fExportFolder);
  if (WindowHooks().BrowseForFolder(GetLngString(416), u"", 1, folder) && AddrBookFile) {
    SetProgress(PercentText(0));
    SetExportFolder(folder);
    // The list holds record indexes 0 to ContactCount() - 1 in file order, so neither the sorting
    // of the view nor its selection affects the export.
    std::vector<int> all(static_cast<size_t>(ContactCount()));
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    const int written = ExportContacts(folder, all, true);
    // A failed export keeps its last step on the label; an export that wrote nothing never
    // says it is complete.
    if (written > 0) SetProgress(PercentText(100));
  }
  ClearProgressLater();
}

void TFrameWabPreview::TBXItemOpenFolderClick() {
  const std::u16string folder = ResolveExportFolder(fExportFolder);
  if (!folder.empty()) WindowHooks().OpenFolder(folder);
}

TWabPreview::TWabPreview(QWidget* Parent) : QDialog(Parent) {
  setObjectName("WabPreview");
  setWindowTitle("Address Book Preview");
  QFont tahoma("Tahoma");
  tahoma.setStyleHint(QFont::SansSerif);
  setFont(tahoma);
  resize(782, 463);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  FrameWabPreview1 = new TFrameWabPreview(this);
  FrameWabPreview1->setObjectName("FrameWabPreview1");
  l->addWidget(FrameWabPreview1);
  if (Parent) {
    const QRect p = Parent->window()->frameGeometry();
    // Places the dialog's centre on the centre of the parent's top-level window, using the size
    // set above.
    move(p.center() - QPoint(width() / 2, height() / 2));
  }
}

bool TWabPreview::event(QEvent* Event) {
  // Rendered when first activated; later activations (after the folder picker, for one)
  // keep the contact the user selected.
  if (Event->type() == QEvent::WindowActivate && !fRendered) {
    // Set before rendering, so an activation that arrives while Render runs does not start it
    // again.
    fRendered = true;
    FrameWabPreview1->Render();
  }
  return QDialog::event(Event);
}

// Init must come before exec(): the first activation of the window triggers Render, which needs
// the book made by Init. The call returns when the dialog is closed.
void ShowWabPreview(QWidget* Parent, const TWAB_Arr& Contacts) {
  TWabPreview form(Parent);
  form.FrameWabPreview1->Init(Contacts);
  form.FrameWabPreview1->show();
  form.exec();
}

// ---- the preview-frame registry -------------------------------------------------------------

TPreviewManager::TPreviewManager() {
  // The class name must equal the frame's Qt meta-object name, because GetPreviewFrame compares
  // the two to decide whether an open frame can be reused.
  PreviewFrames.push_back({"TFrameWabPreview", [](QWidget* Owner) -> TPreviewFrame* { return new TFrameWabPreview(Owner); },
                           u"*.wab;*.vcf;", &GetWabBitmap});
  KnowPreviewFiles = u"*.wab;*.vcf;";
}

TPreviewManager::~TPreviewManager() { CloseFileAndFreeStream(); }

// An extension is tested as part of a made-up name: ".vcf" becomes "file.vcf" and matches "*.vcf".
// Without one the current FileName is tested. The first matching entry wins, and null means that
// no frame handles the file.
const TPreviewFrameClass* TPreviewManager::GetPreviewClass(std::u16string_view CustomExt) const {
  const std::u16string name = CustomExt.empty() ? FileName : u"file" + std::u16string(CustomExt);
  for (const TPreviewFrameClass& c : PreviewFrames)
    if (MatchesMaskList(name, c.Mask)) return &c;
  return nullptr;
}

TThumbnailFunction TPreviewManager::GetBitmapFunction(std::u16string_view Name) const {
  for (const TPreviewFrameClass& c : PreviewFrames)
    if (MatchesMaskList(Name, c.Mask)) return c.Thumbnail;
  return nullptr;
}

TPreviewFrame* TPreviewManager::GetPreviewFrame(TPreviewInput& Input, QWidget* AOwner,
                                                const TPreviewFrameClass* CustomFrameClass,
                                                TPreviewFrame*& CurrentPreviewFrame, bool& PreviewResult) {
  PreviewResult = false;
  // A call made while another is still running is refused. The stream is deleted here if ownership
  // came with it, as no one else would take it over.
  if (DoublePreviewFix > 0) {
    if (Input.AutoDestroy) delete Input.Stream;
    Input.Stream = nullptr;
    return nullptr;
  }
  ++DoublePreviewFix;
  TPreviewFrame* result = nullptr;
  try {
    SetDocument(Input.Stream, Input.FileName, Input.AutoDestroy, Input.Ext, Input.Size);
    // Clearing the flag in the caller's structure keeps the stream from having two owners.
    Input.AutoDestroy = false;  // the manager holds it now
    if (DocumentStream) DocumentStream->Seek(0, soBeginning);
    // A class given by the caller comes first, then one matching PreviewExt, then one matching the
    // full file name.
    const TPreviewFrameClass* cls = CustomFrameClass;
    if (!cls && !PreviewExt.empty()) cls = GetPreviewClass(PreviewExt);
    if (!cls) cls = GetPreviewClass();
    // A frame of the same class is rendered again with the new document. With another class, or
    // none, the old frame is deleted and the caller's pointer cleared, so it does not dangle.
    const bool same = cls && CurrentPreviewFrame && cls->ClassName == CurrentPreviewFrame->metaObject()->className();
    if (CurrentPreviewFrame && !same) {
      delete CurrentPreviewFrame;
      CurrentPreviewFrame = nullptr;
    }
    if (cls) {
      if (same) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        PreviewResult = CurrentPreviewFrame->Render();
        QApplication::restoreOverrideCursor();
      } else {
        CurrentPreviewFrame = cls->Create(AOwner);
        CurrentPreviewFrame->Init(this);
        PreviewResult = CurrentPreviewFrame->Render();
      }
      if (AOwner && AOwner->layout() == nullptr) {
        auto* fill = new QVBoxLayout(AOwner);
        fill->setContentsMargins(0, 0, 0, 0);
      }
      if (AOwner && AOwner->layout()->indexOf(CurrentPreviewFrame) < 0) AOwner->layout()->addWidget(CurrentPreviewFrame);
      CurrentPreviewFrame->show();
      // The frame is returned even when Render failed; PreviewResult carries that outcome
      // separately.
      result = CurrentPreviewFrame;
    }
  } catch (const std::exception&) {
    result = nullptr;
  }
  // Placed after the catch, so a standard exception also releases the guard and later previews are
  // not refused.
  --DoublePreviewFix;
  return result;
}

std::u16string TPreviewManager::GetPreviewWindowCaption() const { return GetLngString(212) + u": " + FileName; }

std::u16string TPreviewManager::GetFriendlyFrameCaption(std::string_view FrameClass) {
  if (FrameClass == "TFrameWabPreview") return GetLngString(559);
  return {};
}

bool TPreviewManager::Progress(int32_t Pos, std::u16string_view Text) {
  // Without a handler the answer is true, the same value a handler can give.
  return fOnPreviewProgress ? fOnPreviewProgress(Pos, Text) : true;
}

void TPreviewManager::BeginProgress() { Progress(0, GetLngString(554)); }

void TPreviewManager::EndProgress() {
  Progress(100, GetLngString(245));
  Progress(-1, u"");
}

void TPreviewManager::SetDocument(TStream* Stream, const std::u16string& Name, bool AutoDestroy,
                                  const std::u16string& Ext, int64_t Size) {
  // Passing the stream already held does not delete it; a different one releases the old stream
  // under the ownership flag that came with it.
  if (DocumentStream != Stream) CloseFileAndFreeStream();
  DocumentStream = Stream;
  AutoDestroyStream = AutoDestroy;
  FileName = Name;
  FileSize = Size;
  // Only the part after the last slash is searched for an extension, so the dot in "/a.b/readme"
  // is not mistaken for one.
  const size_t slash = Name.find_last_of(u'/');
  PreviewExt = !Ext.empty() ? Ext : ExtractFileExtW(slash == std::u16string::npos ? Name : Name.substr(slash + 1));
}

// Deletes the stream only when the manager owns it. Pointer and flag are both reset, so a repeated
// call does nothing.
void TPreviewManager::CloseFileAndFreeStream() {
  if (AutoDestroyStream) delete DocumentStream;
  DocumentStream = nullptr;
  AutoDestroyStream = false;
}

// One manager serves the whole program. It is created on the first call, and its destructor at
// exit releases a stream it still owns.
TPreviewManager& PreviewManager() {
  static TPreviewManager manager;
  return manager;
}
