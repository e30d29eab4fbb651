// The contact preview: the contacts of one address book as a list, the selected one as an HTML
// card, and the export of one contact or of all of them as vCard files into a folder the user
// picks. Also the registry of preview frames by file mask.
#pragma once

#include <QAction>
#include <QColor>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QSplitter>
#include <QTextBrowser>
#include <QToolBar>
#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/stream.h"
#include "formats/address_book_file.h"
#include "formats/contact.h"
#include "formats/html_card.h"

class TPreviewManager;

// ---- export folders -------------------------------------------------------------------------

// The user's documents folder, read once (tests set it).
const std::u16string& MyDocumentsPath();
void SetMyDocumentsPath(const std::u16string& Path);
// The desktop's shared documents folder (the public-share folder of the XDG user folders) when
// one is configured and exists; else empty.
std::u16string SharedDocumentsPath();
// The folder the last export went to (a path); the documents folder's "Contacts" at first.
std::u16string& LastExportFolder();

// The caption of an export folder: below the documents folder (whole components, exact
// comparison) "My Documents" and the rest, below the shared documents folder "Shared
// Documents" and the rest, else the path itself.
std::u16string ExportFolderCaption(const std::u16string& Folder, const std::u16string& Documents,
                                   const std::u16string& SharedDocuments);
// The caption for display; LastExportFolder := Folder.
std::u16string GetExportFolderCaption(const std::u16string& Folder);
// Folder created with its parents; "" when it cannot be.
std::u16string ResolveExportFolder(const std::u16string& Folder);

// ---- frames ---------------------------------------------------------------------------------

// The card viewer: shows the page it is given and nothing else; it follows no link and loads
// no picture, style sheet or other resource.
class TContactCardView : public QTextBrowser {
  Q_OBJECT
 public:
  explicit TContactCardView(QWidget* Parent);
  QVariant loadResource(int Type, const QUrl& Name) override;
};

// Base of the preview frames.
class TPreviewFrame : public QFrame {
  Q_OBJECT
 public:
  explicit TPreviewFrame(QWidget* Parent);

  virtual bool Init(TPreviewManager* PM);
  virtual bool Render() = 0;
  virtual void Clear() {}
  virtual QWidget* GetBackNextDock() { return nullptr; }
  // Closes the dock that holds the frame, else hides the frame's owner.
  void ClosePreview();

  QToolBar* tbNavigation;
  QAction* tbxPrev;
  QAction* tbxNext;
  TPreviewManager* fPm = nullptr;
  QColor StatusBgColor = Qt::white;
  QColor StatusFontColor = Qt::black;
  std::u16string sProperies, sCaption;
};

class TFrameWabPreview : public TPreviewFrame {
  Q_OBJECT
 public:
  explicit TFrameWabPreview(QWidget* Parent);
  ~TFrameWabPreview() override;

  // The contacts the main window read; each is shown (marked as a contact).
  bool Init(const TWAB_Arr& AB);
  // The manager's way: the contacts come from its document on Render.
  bool Init(TPreviewManager* PM) override;
  bool Render() override;
  void Clear() override;

  void ShowSelectedContact();
  void TBXItemExportClick();
  void TBXItemExportAllClick();
  void TBXItemOpenFolderClick();

  // The folder the next export starts in.
  const std::u16string& ExportFolder() const { return fExportFolder; }
  int ContactCount() const;
  QString ExportProgressText() const { return TBXLabelItemExportProgress->text(); }

  QWidget* PanelContactList;
  QTreeWidget* lvContactList;
  QSplitter* splitterMain;
  QWidget* PanelPreview;
  TContactCardView* HTMLContactSummary;
  QWidget* dockNavigation;
  QToolBar* tbExportBtns;
  QAction* TBXItemExportAll;
  QAction* TBXItemExport;
  QLabel* TBXLabelItemExportProgress;
  QToolBar* tbExportPath;
  QAction* TBXItemOpenFolder;

 signals:
  // Every text the progress label takes, in order.
  void ExportProgressChanged(const QString& Text);

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void InitCommon();
  void SetProgress(const QString& Text);
  void ClearProgressLater();
  void SetExportFolder(const std::u16string& Folder);
  // Exports the contacts of Indexes into Folder; answers the number written, or -1 - written
  // after a failure, which is reported and ends the export. With Progress every contact moves
  // the label.
  int ExportContacts(const std::u16string& Folder, const std::vector<int>& Indexes, bool Progress);

  std::unique_ptr<TAddressBookFile_Parse> AddrBookFile;
  std::unique_ptr<THTML_WABRecord_Preview> HTMLWAB_Preview;
  bool IgnorePreviewManager = false;
  std::u16string fExportFolder;
};

// The modal window "Address Book Preview".
class TWabPreview : public QDialog {
  Q_OBJECT
 public:
  explicit TWabPreview(QWidget* Parent);
  TFrameWabPreview* FrameWabPreview1;

 protected:
  bool event(QEvent* Event) override;

 private:
  bool fRendered = false;
};

// What the main window does for its Preview button: the window for Contacts, shown modally.
void ShowWabPreview(QWidget* Parent, const TWAB_Arr& Contacts);

// ---- the preview-frame registry -------------------------------------------------------------

using TThumbnailFunction = bool (*)(TStream* Stream, class QImage& Bitmap);

struct TPreviewFrameClass {
  std::string ClassName;
  std::function<TPreviewFrame*(QWidget* Owner)> Create;
  std::u16string Mask;
  TThumbnailFunction Thumbnail = nullptr;
};

// The document a preview is asked for.
struct TPreviewInput {
  TStream* Stream = nullptr;
  bool AutoDestroy = false;  // the manager owns Stream from now on
  std::u16string FileName;
  std::u16string Ext;
  int64_t Size = 0;
};

class TPreviewManager {
 public:
  static constexpr int kMaxFrames = 15;

  TPreviewManager();
  ~TPreviewManager();
  TPreviewManager(const TPreviewManager&) = delete;
  TPreviewManager& operator=(const TPreviewManager&) = delete;

  // The first class whose mask takes "file" + CustomExt, or the document's name without it.
  const TPreviewFrameClass* GetPreviewClass(std::u16string_view CustomExt = {}) const;
  TThumbnailFunction GetBitmapFunction(std::u16string_view FileName) const;
  TPreviewFrame* GetPreviewFrame(TPreviewInput& Input, QWidget* AOwner, const TPreviewFrameClass* CustomFrameClass,
                                 TPreviewFrame*& CurrentPreviewFrame, bool& PreviewResult);
  std::u16string GetPreviewWindowCaption() const;
  static std::u16string GetFriendlyFrameCaption(std::string_view FrameClass);

  bool Progress(int32_t Pos, std::u16string_view Text);
  void BeginProgress();
  void EndProgress();
  void SetDocument(TStream* Stream, const std::u16string& FileName, bool AutoDestroy, const std::u16string& Ext,
                   int64_t Size);
  void CloseFileAndFreeStream();

  std::vector<TPreviewFrameClass> PreviewFrames;
  std::u16string KnowPreviewFiles;
  TStream* DocumentStream = nullptr;
  bool AutoDestroyStream = false;
  std::u16string FileName;
  std::u16string PreviewExt;
  int64_t FileSize = 0;
  int32_t DoublePreviewFix = 0;
  std::function<bool(int32_t Pos, std::u16string_view Text)> fOnPreviewProgress;
};

// The program's one registry.
TPreviewManager& PreviewManager();
