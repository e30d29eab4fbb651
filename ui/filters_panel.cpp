/*
 * Builds a panel of collapsible filter sections and turns its widgets into one TSearchParams for a
 * driver. Init closes the sections, creates the type boxes and loads the form from fDisplayParams,
 * so FileTypes and fDisplayParams must be filled first. Clicks on size and date buttons are
 * remembered in PrevBold and PrevBoldDate; btnSearchClick combines these with the boxes and
 * fields, stores the result in fDisplayParams and passes it to ApplyDisplayFilter. ResetClick runs
 * the other way, from the driver through fDisplayParams into the form. Toggling a section or
 * resizing the panel leads to FrameResize, which sets the scroll area's height.
 */
#include "ui/filters_panel.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimeZone>
#include <QVBoxLayout>
#include <chrono>

#include "ui/form_helpers.h"
#include "ui/translate_form.h"

namespace {

// 100 ns units from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpoch = 116444736000000000;

// The high half is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is
// undefined.
int64_t ToInt(const FILETIME& T) {
  return static_cast<int64_t>((uint64_t{T.dwHighDateTime} << 32) | T.dwLowDateTime);
}
// The inverse of ToInt: ToInt(ToFileTime(V)) gives V back, so dates can be moved by plain integer
// subtraction and converted afterwards.
FILETIME ToFileTime(int64_t V) {
  FILETIME t;
  t.dwLowDateTime = static_cast<uint32_t>(static_cast<uint64_t>(V) & 0xFFFFFFFFu);
  t.dwHighDateTime = static_cast<uint32_t>(static_cast<uint64_t>(V) >> 32);
  return t;
}
// A picker's date and time, read as UTC.
FILETIME PickerTime(const QDateTimeEdit* Picker) {
  QDateTime dt = Picker->dateTime();
  // setTimeZone keeps the clock reading and changes just the zone, so the day shown in the picker
  // is the day that goes into the filter.
  dt.setTimeZone(QTimeZone::utc());
  // Milliseconds times 10000 are 100 ns units: 1970-01-02 00:00 is 86400000 ms, which adds
  // 864000000000 to kUnixEpoch.
  return ToFileTime(dt.toMSecsSinceEpoch() * 10000 + kUnixEpoch);
}

FILETIME SystemNow() {
  using namespace std::chrono;
  // Microseconds times 10 are 100 ns units; anything finer than a microsecond is dropped by the
  // cast.
  const int64_t units = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() * 10;
  return ToFileTime(units + kUnixEpoch);
}

// The shade picture stands for an open section, the unshade picture for a closed one.
QPixmap SectionIcon(bool Open) {
  const QStyle* s = QApplication::style();
  return s->standardIcon(Open ? QStyle::SP_TitleBarShadeButton : QStyle::SP_TitleBarUnshadeButton).pixmap(20, 20);
}

QLabel* Caption(const QString& Text, QWidget* Parent) { return PlainLabel(Text, Parent); }

}  // namespace

// Empty text fails the conversion and gives none, which btnSearchClick takes as "no limit at this
// end". "100" gives 102400.
std::optional<int64_t> KilobytesToBytes(const QString& Text) {
  bool ok = false;
  const qlonglong kb = Text.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  int64_t bytes = 0;
  // The largest count that fits is 9007199254740991; one more, times 1024, is 2^63 and overflows
  // int64_t.
  if (__builtin_mul_overflow(static_cast<int64_t>(kb), int64_t{1024}, &bytes)) return std::nullopt;
  return bytes;
}

// ---- sections -------------------------------------------------------------------------------

TFilterSection::TFilterSection(const QString& Name, const QString& Title, QWidget* Parent) : QWidget(Parent) {
  setObjectName(Name);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  auto* head = new QHBoxLayout;
  head->setSpacing(4);
  Icon = new QLabel(this);
  // Body is not hidden here, so a new section starts open and the icon has to agree.
  Icon->setPixmap(SectionIcon(true));
  Icon->setCursor(Qt::PointingHandCursor);
  Header = Caption(Title, this);
  QFont bold = Header->font();
  bold.setBold(true);
  Header->setFont(bold);
  Header->setCursor(Qt::PointingHandCursor);
  head->addWidget(Icon);
  head->addWidget(Header, 1);
  l->addLayout(head);
  Body = new QWidget(this);
  l->addWidget(Body);
  // QLabel has no clicked signal, so the section watches the mouse events of both labels itself.
  Icon->installEventFilter(this);
  Header->installEventFilter(this);
  setFocusPolicy(Qt::TabFocus);
}

// IsOpen asks whether Body would be visible if the section were, so toggling also works before the
// panel is on screen, as Init needs.
void TFilterSection::Toggle() {
  const bool open = !IsOpen();
  Body->setVisible(open);
  Icon->setPixmap(SectionIcon(open));
  // A closed section drops out of the Tab order.
  setFocusPolicy(open ? Qt::TabFocus : Qt::NoFocus);
  // Sent last, so that the panel's FrameResize measures the body in its new state.
  emit Toggled();
}

// Acts when the left button is released over the icon or the header and consumes that event;
// everything else goes to the base class.
bool TFilterSection::eventFilter(QObject* Watched, QEvent* Event) {
  if ((Watched == Icon || Watched == Header) && Event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
    Toggle();
    return true;
  }
  return QWidget::eventFilter(Watched, Event);
}

// ---- the panel ------------------------------------------------------------------------------

TFmFilters::TFmFilters(TDisplayFilterDriver& Driver, QWidget* Parent) : QFrame(Parent), fDriver(Driver) {
  setObjectName("fmFilters");
  // The default clock. It feeds both the starting day of the pickers and the "last week" and "past
  // month" limits.
  Now = SystemNow;
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  PaintPanel = new TPaintPanel(this);
  PaintPanel->setObjectName("PaintPanel");
  PaintPanel->OnPaint = [this](QPainter& c) { PaintPanelPaint(c); };
  frame->addWidget(PaintPanel);
  auto* paint = new QVBoxLayout(PaintPanel);
  // These margins keep the contents inside the outline that PaintPanelPaint draws from (11, 11).
  paint->setContentsMargins(13, 14, 12, 4);
  paint->setSpacing(0);

  ScrollBox = new QScrollArea(PaintPanel);
  ScrollBox->setObjectName("ScrollBox");
  ScrollBox->setFrameShape(QFrame::NoFrame);
  // With the horizontal bar off, the content has to follow the viewport's width, or its right side
  // could be cut off with no way to reach it.
  ScrollBox->setWidgetResizable(true);
  ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ScrollBox->setBackgroundRole(QPalette::Button);
  fContent = new QWidget;
  fContent->setObjectName("ScrollBoxContent");
  auto* sections = new QVBoxLayout(fContent);
  sections->setContentsMargins(0, 0, 0, 0);
  sections->setSpacing(8);
  ScrollBox->setWidget(fContent);
  // setWidget switches the content's background filling on, so filling has to be switched off
  // after that call for the panel's own colour to show through.
  ScrollBox->viewport()->setAutoFillBackground(false);
  fContent->setAutoFillBackground(false);
  paint->addWidget(ScrollBox);

  // Types.
  pnlFileMask = new TFilterSection("pnlFileMask", "Select items to display", fContent);
  pnlFileMask->Header->setObjectName("lbPnlDate");
  pnlFileMask->Icon->setObjectName("ImgDate");
  // InitCheckBoxes later inserts the type boxes at the top of this layout, above the custom mask.
  auto* mask = new QVBoxLayout(pnlFileMask->Body);
  mask->setContentsMargins(6, 0, 2, 4);
  mask->setSpacing(2);
  cbCustomFileMask = new QCheckBox("Custom file mask:", pnlFileMask->Body);
  cbCustomFileMask->setObjectName("cbCustomFileMask");
  edFileName = new QLineEdit(pnlFileMask->Body);
  edFileName->setObjectName("edFileName");
  edFileName->setMinimumWidth(40);
  // Ignored drops the width hint: the field takes what the layout leaves it, down to 40 pixels.
  edFileName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  mask->addWidget(cbCustomFileMask);
  mask->addWidget(edFileName);
  sections->addWidget(pnlFileMask);

  // Size.
  pnlFileSize = new TFilterSection("pnlFileSize", "What size is it?", fContent);
  pnlFileSize->Header->setObjectName("lbpnlFileSize");
  pnlFileSize->Icon->setObjectName("ImgFileSize");
  auto* size = new QGridLayout(pnlFileSize->Body);
  size->setContentsMargins(6, 0, 2, 4);
  size->setVerticalSpacing(2);
  rbAnySize = new QRadioButton("Don't remember", pnlFileSize->Body);
  rbSmallSize = new QRadioButton("Small (less then 100 KB)", pnlFileSize->Body);
  rbLessMB = new QRadioButton("Medium (less then 1 MB)", pnlFileSize->Body);
  rbMoreMb = new QRadioButton("Large (more then 1 MB)", pnlFileSize->Body);
  rbCustomSize = new QRadioButton("Specify size (in KB)", pnlFileSize->Body);
  edMinSize = new QLineEdit(pnlFileSize->Body);
  edMaxSize = new QLineEdit(pnlFileSize->Body);
  int row = 0;
  // Radio buttons with the same parent exclude each other, so these form one group in this Body
  // and the date buttons form another in theirs.
  for (auto [b, name] : {std::pair{rbAnySize, "rbAnySize"}, {rbSmallSize, "rbSmallSize"}, {rbLessMB, "rbLessMB"},
                         {rbMoreMb, "rbMoreMb"}, {rbCustomSize, "rbCustomSize"}}) {
    b->setObjectName(name);
    size->addWidget(b, row++, 0, 1, 2);
    // clicked comes from a click and not from setChecked, so checking rbAnySize below leaves
    // PrevBold null, which btnSearchClick treats as no size limit. The pointer is copied into the
    // lambda because the loop variable is gone by the time of the click.
    connect(b, &QRadioButton::clicked, this, [this, b = b] { SizeButtonClicked(b); });
  }
  for (QLineEdit* e : {edMinSize, edMaxSize}) {
    e->setMinimumWidth(40);
    e->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  edMinSize->setObjectName("edMinSize");
  edMaxSize->setObjectName("edMaxSize");
  // row stands at 5 here, below the five buttons. It advances with the field and not with the
  // caption, so the two share a row.
  size->addWidget(Caption("More then", pnlFileSize->Body), row, 0);
  size->addWidget(edMinSize, row++, 1);
  size->addWidget(Caption("Less then", pnlFileSize->Body), row, 0);
  size->addWidget(edMaxSize, row++, 1);
  rbAnySize->setChecked(true);
  edMinSize->setEnabled(false);
  edMaxSize->setEnabled(false);
  sections->addWidget(pnlFileSize);

  // Date.
  pnlDate = new TFilterSection("pnlDate", "When was it modified?", fContent);
  pnlDate->Header->setObjectName("lbDateTime");
  pnlDate->Icon->setObjectName("imgDateTime");
  auto* date = new QGridLayout(pnlDate->Body);
  date->setContentsMargins(6, 0, 2, 4);
  date->setVerticalSpacing(2);
  rbAnyDate = new QRadioButton("Don't remember", pnlDate->Body);
  rbLastWeek = new QRadioButton("Within the last week", pnlDate->Body);
  rbLastMonth = new QRadioButton("Past month", pnlDate->Body);
  rbCustomDate = new QRadioButton("Specify dates", pnlDate->Body);
  row = 0;
  for (auto [b, name] : {std::pair{rbAnyDate, "rbAnyDate"}, {rbLastWeek, "rbLastWeek"}, {rbLastMonth, "rbLastMonth"},
                         {rbCustomDate, "rbCustomDate"}}) {
    b->setObjectName(name);
    date->addWidget(b, row++, 0, 1, 2);
    connect(b, &QRadioButton::clicked, this, [this, b = b] { DateButtonClicked(b); });
  }
  MinDateTime = new QDateTimeEdit(pnlDate->Body);
  MaxDateTime = new QDateTimeEdit(pnlDate->Body);
  MinDateTime->setObjectName("MinDateTime");
  MaxDateTime->setObjectName("MaxDateTime");
  for (QDateTimeEdit* p : {MinDateTime, MaxDateTime}) {
    p->setCalendarPopup(true);
    // In UTC the midnight set by LoadSearchParams2Form shows as the same day whatever the local
    // time zone is.
    p->setTimeSpec(Qt::UTC);
    p->setDisplayFormat("yyyy-MM-dd");
    p->setEnabled(false);
    // The panel is narrow: the pickers give way rather than push the panel wider.
    p->setMinimumWidth(40);
    p->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  date->addWidget(Caption("from", pnlDate->Body), row, 0);
  date->addWidget(MinDateTime, row++, 1);
  date->addWidget(Caption("to", pnlDate->Body), row, 0);
  date->addWidget(MaxDateTime, row++, 1);
  rbAnyDate->setChecked(true);
  sections->addWidget(pnlDate);

  // Existing and deleted.
  pnlAdv = new TFilterSection("pnlAdv", "More advanced options", fContent);
  pnlAdv->Header->setObjectName("lbPnlAdv");
  pnlAdv->Icon->setObjectName("ImgAdv");
  auto* adv = new QVBoxLayout(pnlAdv->Body);
  adv->setContentsMargins(6, 0, 2, 4);
  adv->setSpacing(2);
  cbShowDeleted = new QCheckBox("Show lost and deleted files ", pnlAdv->Body);
  cbShowDeleted->setObjectName("cbShowDeleted");
  cbNormalFiles = new QCheckBox("Show existing files", pnlAdv->Body);
  cbNormalFiles->setObjectName("cbNormalFiles");
  adv->addWidget(cbShowDeleted);
  adv->addWidget(cbNormalFiles);
  sections->addWidget(pnlAdv);

  // A plain widget, not a section: it has no header and stays hidden until ShowTextOptions.
  // btnSearchClick reads its fields either way, and an empty field adds no criterion.
  pnlText = new QWidget(fContent);
  pnlText->setObjectName("pnlText");
  auto* text = new QGridLayout(pnlText);
  text->setContentsMargins(6, 0, 2, 4);
  edText = new QLineEdit(pnlText);
  edTitle = new QLineEdit(pnlText);
  edAuthor = new QLineEdit(pnlText);
  row = 0;
  for (auto [e, name, caption] : {std::tuple{edText, "edText", "Text"}, {edTitle, "edTitle", "Title"},
                                  {edAuthor, "edAuthor", "Author"}}) {
    e->setObjectName(name);
    text->addWidget(Caption(caption, pnlText), row, 0);
    text->addWidget(e, row++, 1);
  }
  pnlText->hide();
  sections->addWidget(pnlText);
  sections->addStretch(1);

  pnlProgress = new QWidget(PaintPanel);
  pnlProgress->setObjectName("pnlProgress");
  auto* buttons = new QHBoxLayout(pnlProgress);
  buttons->setContentsMargins(4, 6, 4, 6);
  btnSearch = new QPushButton("Apply", pnlProgress);
  btnSearch->setObjectName("btnSearch");
  Reset = new QPushButton("Reset", pnlProgress);
  Reset->setObjectName("Reset");
  pbFiltering = new QProgressBar(pnlProgress);
  pbFiltering->setObjectName("pbFiltering");
  pbFiltering->setRange(0, 100);
  pbFiltering->hide();
  buttons->addWidget(btnSearch);
  buttons->addWidget(Reset);
  buttons->addWidget(pbFiltering, 1);
  paint->addWidget(pnlProgress);
  paint->addStretch(1);

  // A toggle changes the content's height, so the scroll area is fitted first and the outline is
  // then repainted around its new bottom.
  for (TFilterSection* s : {pnlFileMask, pnlFileSize, pnlDate, pnlAdv})
    connect(s, &TFilterSection::Toggled, this, [this] {
      FrameResize();
      PaintPanel->update();
    });
  connect(btnSearch, &QPushButton::clicked, this, [this] { btnSearchClick(); });
  connect(Reset, &QPushButton::clicked, this, [this] { ResetClick(); });
  connect(cbCustomFileMask, &QCheckBox::clicked, this, [this] { cbCustomFileMaskClick(); });
  // Enter in the mask applies the filter and goes no further.
  connect(edFileName, &QLineEdit::returnPressed, this, [this] { btnSearchClick(); });
  // "Apply" is the default button while the focus is inside the panel.
  fFocusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // now is null when no widget of the application has the focus; the button gives up its default
    // role then too.
    const bool inside = now && isAncestorOf(now);
    btnSearch->setAutoDefault(inside);
    btnSearch->setDefault(inside);
  });
}

// Cut before the child widgets are destroyed: losing a focused child can make focusChanged fire,
// and the lambda would then touch btnSearch during teardown.
TFmFilters::~TFmFilters() { disconnect(fFocusWatch); }

void TFmFilters::Init() {
  cbDiskList_CurrentFolder = -1;
  // On the first Init the type boxes don't exist yet; their captions come from FileTypes in
  // InitCheckBoxes.
  TranslateForm(this);
  // Every section of the design is open; one toggle each closes them.
  for (TFilterSection* s : {pnlFileMask, pnlDate, pnlFileSize, pnlAdv}) {
    // Toggle flips the state, so a closed section is opened first; either way it ends up closed.
    if (!s->IsOpen()) s->Body->show();
    s->Toggle();
  }
  FrameResize();
  // Creates the missing type boxes; this call and the next both read fDisplayParams.
  InitCheckBoxes(true);
  LoadSearchParams2Form();
  cbCustomFileMaskClick();
}

void TFmFilters::ShowTextOptions() { pnlText->show(); }

// Splits fDisplayParams.sFileMask between the type boxes and the custom field: a row's ext found
// in the text ticks its box and is cut out, and the rest becomes the custom mask. With rows
// "*.doc;" and "*.jpg;", the mask "*.doc;*.abc;" ticks the first box and leaves "*.abc;" in
// edFileName. Without Create, just the boxes that already exist are set again.
void TFmFilters::InitCheckBoxes(bool Create) {
  std::u16string s = fDisplayParams.sFileMask;
  auto* layout = static_cast<QVBoxLayout*>(pnlFileMask->Body->layout());
  int placed = 0;
  for (int i = 0; i < kFileTypeRows; ++i) {
    const TFileTypeRow& row = FileTypes[static_cast<size_t>(i)];
    // An empty ext would be found at position 0 of any mask and tick its box.
    if (row.ext.empty()) continue;
    // A reference, so that a new box lands in fTypeBoxes, where btnSearchClick looks for it.
    QCheckBox*& box = fTypeBoxes[static_cast<size_t>(i)];
    if (Create && !box) {
      box = new QCheckBox(pnlFileMask->Body);
      box->setObjectName(QString("cbFileType%1").arg(i));
      box->setMinimumSize(180, 17);
      // placed counts boxes, not rows: skipped rows leave no gap, and the boxes keep row order
      // above the custom mask.
      layout->insertWidget(placed, box);
    }
    if (!box) continue;
    ++placed;
    box->setText(Q(row.descr));
    const size_t at = s.find(row.ext);
    box->setChecked(at != std::u16string::npos);
    if (at != std::u16string::npos) s.erase(at, row.ext.size());
  }
  edFileName->setText(Q(s));
  cbCustomFileMask->setChecked(!s.empty());
  edFileName->setEnabled(cbCustomFileMask->isChecked());
  // setChecked sends no clicked signal, so the field's colour is brought up to date by a direct
  // call.
  cbCustomFileMaskClick();
}

void TFmFilters::LoadSearchParams2Form() {
  cbShowDeleted->setChecked(fDisplayParams.IncludeDeleted);
  cbNormalFiles->setChecked(fDisplayParams.IncludeExisting);
  // Turns 100 ns units since 1601 into milliseconds since 1970, the reverse of PickerTime.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch((ToInt(Now()) - kUnixEpoch) / 10000, QTimeZone::utc());
  const QDateTime today(now.date(), QTime(0, 0), QTimeZone::utc());
  MinDateTime->setDateTime(today);
  MaxDateTime->setDateTime(today);
}

// Starts from a fresh TSearchParams, so nothing of the previous filter carries over. Each size or
// date bound is set together with its flag; a bound that isn't wanted gets neither.
void TFmFilters::btnSearchClick() {
  TSearchParams p;
  p.flags = 0;
  p.IncludeExisting = p.IncludeDeleted = p.lookSubDirs = false;
  // The masks are joined in row order with nothing in between, so each ext has to bring its own
  // ";". InitCheckBoxes takes such a text apart again.
  for (int i = 0; i < kFileTypeRows; ++i)
    if (QCheckBox* box = fTypeBoxes[static_cast<size_t>(i)]; box && box->isChecked())
      p.sFileMask += FileTypes[static_cast<size_t>(i)].ext;
  if (cbCustomFileMask->isChecked()) p.sFileMask += W(edFileName->text());
  // With no type ticked and no custom text, the match-all mask is sent instead of an empty one.
  if (p.sFileMask.empty()) p.sFileMask = u"*";

  p.IncludeExisting = cbNormalFiles->isChecked();
  p.IncludeDeleted = cbShowDeleted->isChecked();

  // 1 MB counts as 1024000 bytes here, as the captions have always meant it.
  if (PrevBold == rbSmallSize) {
    p.MaxSize = 102400;
    p.flags |= spMaxSize;
  } else if (PrevBold == rbLessMB) {
    p.MaxSize = 1024000;
    p.flags |= spMaxSize;
  } else if (PrevBold == rbMoreMb) {
    // Medium and large meet at the same figure, once as the upper and once as the lower bound.
    p.MinSize = 1024000;
    p.flags |= spMinSize;
  } else if (PrevBold == rbCustomSize) {
    // The two ends are independent: "5" with an empty upper field sets MinSize to 5120 and leaves
    // the upper end open.
    if (auto min = KilobytesToBytes(edMinSize->text())) {
      p.MinSize = *min;
      p.flags |= spMinSize;
    }
    if (auto max = KilobytesToBytes(edMaxSize->text())) {
      p.MaxSize = *max;
      p.flags |= spMaxSize;
    }
  }

  // The offsets are 7 and 30 days of 864000000000 units each, counted back from the moment of the
  // click. These two choices set no MaxDate, so their ranges are open at the top.
  const int64_t now = ToInt(Now());
  if (PrevBoldDate == rbLastWeek) {
    p.MinDate = ToFileTime(now - kLastWeek);
    p.flags |= spMinDate;
  } else if (PrevBoldDate == rbLastMonth) {
    p.MinDate = ToFileTime(now - kLastMonth);
    p.flags |= spMinDate;
  } else if (PrevBoldDate == rbCustomDate) {
    p.MinDate = PickerTime(MinDateTime);
    p.MaxDate = PickerTime(MaxDateTime);
    p.flags |= spMinDate | spMaxDate;
  }

  // Text, author and title share the spDocInfo flag; one filled field is enough to set it.
  if (!edText->text().isEmpty()) {
    p.flags |= spDocInfo;
    p.sFileText = W(edText->text());
  }
  if (!edAuthor->text().isEmpty()) {
    p.flags |= spDocInfo;
    p.sAuthor = W(edAuthor->text());
  }
  if (!edTitle->text().isEmpty()) {
    p.flags |= spDocInfo;
    p.sTitle = W(edTitle->text());
  }
  p.lookSubDirs = false;
  fDisplayParams = p;
  fDriver.ApplyDisplayFilter(p);
}

// ResetFilterParams has to come first, since the filter call and both form methods use what it
// writes into fDisplayParams.
void TFmFilters::ResetClick() {
  fDriver.ResetFilterParams(fDisplayParams);
  fDriver.ApplyDisplayFilter(fDisplayParams);
  InitCheckBoxes(false);
  LoadSearchParams2Form();
}

// PrevBold is the button clicked last, and btnSearchClick reads it instead of the checked state,
// so the bold caption shows the size choice that will be applied.
void TFmFilters::SizeButtonClicked(QRadioButton* Button) {
  if (PrevBold) {
    QFont f = PrevBold->font();
    f.setBold(false);
    PrevBold->setFont(f);
  }
  // Read after the previous button lost its bold: a second click on the same button takes the bold
  // off and puts it back.
  QFont f = Button->font();
  f.setBold(true);
  Button->setFont(f);
  PrevBold = Button;
  // Disabling keeps the typed text, so returning to rbCustomSize brings the earlier limits back.
  edMinSize->setEnabled(Button == rbCustomSize);
  edMaxSize->setEnabled(Button == rbCustomSize);
}

// Works like SizeButtonClicked, with PrevBoldDate as the memory. While that is null or rbAnyDate,
// btnSearchClick sets no date bound.
void TFmFilters::DateButtonClicked(QRadioButton* Button) {
  if (PrevBoldDate) {
    QFont f = PrevBoldDate->font();
    f.setBold(false);
    PrevBoldDate->setFont(f);
  }
  QFont f = Button->font();
  f.setBold(true);
  Button->setFont(f);
  PrevBoldDate = Button;
  MinDateTime->setEnabled(Button == rbCustomDate);
  MaxDateTime->setEnabled(Button == rbCustomDate);
}

void TFmFilters::cbCustomFileMaskClick() {
  const bool on = cbCustomFileMask->isChecked();
  edFileName->setEnabled(on);
  QPalette p = edFileName->palette();
  // The normal colour is taken from the panel's palette, because the field's own Base may still
  // hold the tint of the disabled state.
  p.setColor(QPalette::Base, on ? palette().color(QPalette::Base) : QColor(0xD6, 0xDE, 0xF7));
  edFileName->setPalette(p);
}

// Makes the scroll area as tall as its content, but no taller than the room above the buttons.
// With a height of 600 and a button row of 40, room is 600 - 40 - 38 = 522: content of 300 gets
// 300, content of 700 gets 522 and scrolls.
void TFmFilters::FrameResize() {
  // Comes first so that pnlAdv's geometry below reflects sections just opened or closed.
  fContent->adjustSize();
  const int sectionsBottom = pnlAdv->geometry().bottom() + 1;
  const int room = height() - pnlProgress->sizeHint().height() - 20 - 18;
  // The size hint also covers pnlText, which lies below pnlAdv. The outer max keeps the height at
  // 0 when the panel is too low and room turns negative.
  const int want = std::max(0, std::min(room, std::max(sectionsBottom, fContent->sizeHint().height())));
  ScrollBox->setFixedHeight(want);
}

// room in FrameResize depends on height(), so it is worked out again after each resize.
void TFmFilters::resizeEvent(QResizeEvent* Event) {
  QFrame::resizeEvent(Event);
  FrameResize();
}

void TFmFilters::PaintPanelPaint(QPainter& Canvas) {
  Canvas.fillRect(PaintPanel->rect(), PaintPanel->palette().color(QPalette::Button));
  Canvas.setRenderHint(QPainter::Antialiasing, true);
  Canvas.setPen(PaintPanel->palette().color(QPalette::Base));
  Canvas.setBrush(Qt::NoBrush);
  // QRect::bottom() is top + height - 1, hence the first + 1. The outline encloses the scroll area
  // and the button row, so it follows the height set by FrameResize.
  const int bottom = ScrollBox->geometry().bottom() + 1 + pnlProgress->height() + 1;
  Canvas.drawRoundedRect(QRect(QPoint(11, 11), QPoint(PaintPanel->width() - 10, bottom)), 5, 5);
}
