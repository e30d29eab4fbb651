/*
 * Lays out, paints and drives a scrolling column of collapsible groups. Item and group setters
 * store a value and call TExBar::Changed(), which runs Layout() to measure the items and store
 * their rectangles, then marks the paint box's picture as stale. The next paint event emits
 * OnFFPaint, whose handler Paint() draws from the stored rectangles, and HitTest() reads the same
 * ones for the mouse. A timer moves opening and closing groups by changing their shown height and
 * calling Changed() again. Between BeginUpdate() and EndUpdate() the layout is held back, so
 * rectangles and heights stay out of date until the last EndUpdate().
 */
#include "ui/exbar.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

namespace {

constexpr int kTop = 8;          // space above the first group
constexpr int kTitleHeight = 32;
constexpr int kGroupGap = 8;     // space after a group's items
constexpr int kMargin = 8;       // left and right of a group
constexpr int kItemPad = 6;      // left padding inside a group body
constexpr int kIconSize = 16;

// A title or caption cut with "..." to fit Width.
QString Fit(const QFontMetrics& Fm, const QString& Text, int Width) {
  // Callers subtract icons and padding first, so a very narrow panel can bring in a negative
  // width; it is taken as 0.
  return Fm.elidedText(Text, Qt::ElideRight, std::max(0, Width));
}

// The triangle is built around the centre of Box, 4 pixels to each side; Up puts the tip 2 above
// the centre and the base 2 below it. The painter is left without a pen and with Colour as its
// brush, so code that draws shapes next must set both.
void DrawArrow(QPainter& Canvas, const QRect& Box, bool Up, const QColor& Colour) {
  const QPoint c = Box.center();
  QPolygon p;
  if (Up)
    p << QPoint(c.x() - 4, c.y() + 2) << QPoint(c.x() + 4, c.y() + 2) << QPoint(c.x(), c.y() - 2);
  else
    p << QPoint(c.x() - 4, c.y() - 2) << QPoint(c.x() + 4, c.y() - 2) << QPoint(c.x(), c.y() + 2);
  Canvas.setPen(Qt::NoPen);
  Canvas.setBrush(Colour);
  Canvas.drawPolygon(p);
}

}  // namespace

// ---- items ----------------------------------------------------------------------------------

void TExCustomItem::SetVisible(bool Value) {
  // A hidden item takes no height in Layout() and is skipped by PaintGroup() and HitTest(), so the
  // items below it move up.
  FVisible = Value;
  FOwner->FExBar->Changed();
}

TExMenuItem::TExMenuItem(TExGroup* AOwner, QString ACaption, QString AHint, int AId)
    : TExCustomItem(AOwner), FCaption(std::move(ACaption)), FHint(std::move(AHint)), FId(AId) {}

// The row height is fixed, whatever the width or font; a 16-pixel icon sits (22 - 16) / 2 = 3
// pixels below the top of the row. Check boxes inherit this height.
int TExMenuItem::Measure(int) { return 22; }

void TExMenuItem::Draw(QPainter& Canvas, const QRect& Rect, bool Hot) {
  TExBar* bar = FOwner->FExBar;
  int x = Rect.left() + kItemPad;
  QPixmap icon = FIcon;
  // The item's own picture wins over the shared list. An index outside the list, such as the
  // default -1, gives no icon, and the caption then starts right at the padding.
  if (icon.isNull() && FIconIndex >= 0 && FIconIndex < static_cast<int>(bar->FItemIcons.size()))
    icon = bar->FItemIcons[static_cast<size_t>(FIconIndex)];
  if (!icon.isNull()) {
    Canvas.drawPixmap(QRect(x, Rect.top() + (Rect.height() - kIconSize) / 2, kIconSize, kIconSize), icon);
    x += kIconSize + 4;
  }
  QFont f = Canvas.font();
  f.setUnderline(Hot);
  Canvas.setFont(f);
  Canvas.setPen(Hot ? bar->FTextHotColor : bar->FTextColor);
  const QRect text(x, Rect.top(), Rect.right() - x - kItemPad, Rect.height());
  Canvas.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, Fit(Canvas.fontMetrics(), FCaption, text.width()));
  // The same painter goes on to the next item, and a check box sets no font of its own, so an
  // underline left on here would carry over to it.
  f.setUnderline(false);
  Canvas.setFont(f);
}

void TExMenuItem::SetCaption(const QString& Value) {
  FCaption = Value;
  FOwner->FExBar->Changed();
}

void TExMenuItem::SetIcon(const QPixmap& Value) {
  FIcon = Value;
  FOwner->FExBar->Changed();
}

TExCheckBox::TExCheckBox(TExGroup* AOwner, QString ACaption, QString AHint, int AId, bool AChecked, bool AEnabled,
                         bool AFlat)
    : TExMenuItem(AOwner, std::move(ACaption), std::move(AHint), AId),
      FChecked(AChecked),
      FEnabled(AEnabled),
      FFlat(AFlat) {
  // The style's indicator size replaces the 13 x 13 defaults; Draw() centres the box with it and
  // starts the caption after it.
  const QStyle* s = QApplication::style();
  FExCheckWidth = s->pixelMetric(QStyle::PM_IndicatorWidth);
  FExCheckHeight = s->pixelMetric(QStyle::PM_IndicatorHeight);
}

void TExCheckBox::Draw(QPainter& Canvas, const QRect& Rect, bool Hot) {
  TExBar* bar = FOwner->FExBar;
  QStyleOptionButton o;
  o.rect = QRect(Rect.left() + kItemPad, Rect.top() + (Rect.height() - FExCheckHeight) / 2, FExCheckWidth,
                 FExCheckHeight);
  o.state = (FChecked ? QStyle::State_On : QStyle::State_Off) | (FEnabled ? QStyle::State_Enabled : QStyle::State_None);
  if (FFlat) o.features |= QStyleOptionButton::Flat;
  QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &o, &Canvas, bar->FPaintBox);
  const int x = o.rect.right() + 6;
  // A disabled box can still be the hot area, so the disabled colour is chosen before the hot one
  // is considered.
  Canvas.setPen(!FEnabled ? bar->palette().color(QPalette::Disabled, QPalette::Text)
                          : (Hot ? bar->FTextHotColor : bar->FTextColor));
  const QRect text(x, Rect.top(), Rect.right() - x - kItemPad, Rect.height());
  Canvas.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, Fit(Canvas.fontMetrics(), FCaption, text.width()));
}

void TExCheckBox::SetChecked(bool Value) {
  FChecked = Value;
  FOwner->FExBar->Changed();
}

void TExCheckBox::SetEnabled(bool Value) {
  FEnabled = Value;
  FOwner->FExBar->Changed();
}

void TExCheckBox::SetFlat(bool Value) {
  FFlat = Value;
  FOwner->FExBar->Changed();
}

TExBmp::TExBmp(TExGroup* AOwner, QImage AImage) : TExCustomItem(AOwner), FImage(std::move(AImage)) {}

int TExBmp::Measure(int Width) {
  // A null picture has width 0, so this also guards the division below.
  if (FImage.isNull()) return 0;
  // Wider pictures are shown scaled to the body.
  const int w = std::min(FImage.width(), std::max(1, Width - 2 * kItemPad));
  // The height follows the width in proportion, plus 2 pixels above and below. A 400 x 200 picture
  // in a body 202 wide gets w = 190 and h = 200 * 190 / 400 = 95, so the item needs 99.
  return FImage.height() * w / FImage.width() + 4;
}

void TExBmp::Draw(QPainter& Canvas, const QRect& Rect, bool) {
  if (FImage.isNull()) return;
  // Rect has the width that Measure() was given, so the same formula yields the same size and the
  // picture fills the height reserved for it.
  const int w = std::min(FImage.width(), std::max(1, Rect.width() - 2 * kItemPad));
  const int h = FImage.height() * w / FImage.width();
  Canvas.drawImage(QRect(Rect.left() + (Rect.width() - w) / 2, Rect.top() + 2, w, h), FImage);
}

TExLine::TExLine(TExGroup* AOwner, QString ACaption, QColor AFontColor, int AFontStyle, bool AWordWrap)
    : TExCustomItem(AOwner),
      FCaption(std::move(ACaption)),
      FFontColor(AFontColor),
      FFontStyle(AFontStyle),
      FWordWrap(AWordWrap) {}

QFont TExLine::LineFont() const {
  // Starting from the paint box's font lets SetFontName() reach the text lines too. Measure() and
  // Draw() both come here, which keeps the measured height true to what is drawn.
  QFont f = FOwner->FExBar->FPaintBox->font();
  f.setBold(FFontStyle & fsBold);
  f.setItalic(FFontStyle & fsItalic);
  f.setUnderline(FFontStyle & fsUnderline);
  return f;
}

int TExLine::Measure(int Width) {
  const QFontMetrics fm(LineFont());
  const int w = std::max(1, Width - 2 * kItemPad);
  // Without wrapping the caption is cut to a single line, so the font alone decides the height.
  if (!FWordWrap) return fm.height() + 4;
  // 100000 only gives the text room to wrap downwards; the result is the height it really takes at
  // width w, the same width Draw() leaves after its padding.
  return fm.boundingRect(QRect(0, 0, w, 100000), Qt::TextWordWrap, FCaption).height() + 4;
}

void TExLine::Draw(QPainter& Canvas, const QRect& Rect, bool) {
  const QFont keep = Canvas.font();
  Canvas.setFont(LineFont());
  Canvas.setPen(FFontColor);
  const QRect text = Rect.adjusted(kItemPad, 2, -kItemPad, -2);
  if (FWordWrap)
    Canvas.drawText(text, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, FCaption);
  else
    Canvas.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, Fit(Canvas.fontMetrics(), FCaption, text.width()));
  Canvas.setFont(keep);
}

void TExLine::SetCaption(const QString& Value) {
  FCaption = Value;
  FOwner->FExBar->Changed();
}
void TExLine::SetFontColor(const QColor& Value) {
  FFontColor = Value;
  FOwner->FExBar->Changed();
}
void TExLine::SetFontStyle(int Value) {
  FFontStyle = Value;
  FOwner->FExBar->Changed();
}
void TExLine::SetWordWrap(bool Value) {
  FWordWrap = Value;
  FOwner->FExBar->Changed();
}

TExProgressBar::TExProgressBar(TExGroup* AOwner, int AMin, int AMax, int APosition, int AHeight, QColor ABorderColor,
                               QColor AFillColor)
    : TExCustomItem(AOwner),
      FMin(AMin),
      FMax(AMax),
      FPosition(APosition),
      FHeight(AHeight),
      FBorderColor(ABorderColor),
      FFillColor(AFillColor) {}

int TExProgressBar::Measure(int) { return FHeight + 6; }

void TExProgressBar::Draw(QPainter& Canvas, const QRect& Rect, bool) {
  // drawRect() with a one-pixel pen covers one pixel more than the rectangle's width and height,
  // hence the - 1 in both; the outline then comes out exactly FHeight high.
  const QRect frame(Rect.left() + kItemPad, Rect.top() + 3, Rect.width() - 2 * kItemPad - 1, FHeight - 1);
  Canvas.setPen(FBorderColor);
  Canvas.setBrush(Qt::NoBrush);
  Canvas.drawRect(frame);
  const int range = FMax - FMin;
  // An empty or reversed range leaves just the frame. It also keeps the clamp below valid, which
  // needs FMin <= FMax, and avoids dividing by zero.
  if (range <= 0) return;
  const int pos = std::clamp(FPosition, FMin, FMax) - FMin;
  // The product is taken in 64 bits because a large range could overflow int. In a body 202 wide
  // the frame is 189, so position 25 of 0..100 fills 188 * 25 / 100 = 47 pixels.
  const int w = static_cast<int>(static_cast<int64_t>(frame.width() - 1) * pos / range);
  if (w > 0) Canvas.fillRect(QRect(frame.left() + 1, frame.top() + 1, w, frame.height() - 1), FFillColor);
}

void TExProgressBar::SetMin(int Value) {
  FMin = Value;
  FOwner->FExBar->Changed();
}
void TExProgressBar::SetMax(int Value) {
  FMax = Value;
  FOwner->FExBar->Changed();
}
void TExProgressBar::SetPosition(int Value) {
  FPosition = Value;
  FOwner->FExBar->Changed();
}

// ---- groups ---------------------------------------------------------------------------------

TExGroup::TExGroup(TExBar* AExBar, QString ATitle, bool ASpecialGroup)
    : FExBar(AExBar), FTitle(std::move(ATitle)), FSpecialGroup(ASpecialGroup) {}

template <class T>
T* TExGroup::Append(std::unique_ptr<T> Item, int Index) {
  T* raw = Item.get();
  // An index below 0 or past the end appends, and the default -1 relies on that. The returned
  // pointer stays good when later items are added, since the vector moves only the owning pointers
  // and not the items.
  if (Index < 0 || Index > ItemCount())
    FItems.push_back(std::move(Item));
  else
    FItems.insert(FItems.begin() + Index, std::move(Item));
  FExBar->Changed();
  return raw;
}

TExMenuItem* TExGroup::AddMenuItem(const QString& ACaption, const QString& AHint, int AId, int AIconIndex) {
  auto item = std::make_unique<TExMenuItem>(this, ACaption, AHint, AId);
  // Set before Append(), so the first layout and paint already know the icon.
  item->FIconIndex = AIconIndex;
  return Append(std::move(item));
}

TExMenuItem* TExGroup::AddMenuItem(const QString& ACaption, const QString& AHint, int AId, const QPixmap& AIconBmp) {
  return InsertMenuItem(-1, ACaption, AHint, AId, AIconBmp);
}

TExMenuItem* TExGroup::AddMenuItem(const QString& ACaption, const QString& AHint, int AId, const QString& ABmpFile,
                                   int AWidth, int AHeight) {
  QPixmap icon(ABmpFile);
  // A file that cannot be loaded gives a null pixmap and the item simply has no icon. scaled()
  // uses its default mode here, which stretches to exactly AWidth x AHeight without keeping the
  // proportions.
  if (!icon.isNull()) icon = icon.scaled(AWidth, AHeight);
  return InsertMenuItem(-1, ACaption, AHint, AId, icon);
}

TExMenuItem* TExGroup::InsertMenuItem(int Index, const QString& ACaption, const QString& AHint, int AId,
                                      const QPixmap& AIconBmp) {
  auto item = std::make_unique<TExMenuItem>(this, ACaption, AHint, AId);
  item->FIcon = AIconBmp;
  return Append(std::move(item), Index);
}

TExCheckBox* TExGroup::AddCheckBox(const QString& ACaption, const QString& AHint, int AId, bool AChecked,
                                   bool AEnabled, bool AFlat) {
  return Append(std::make_unique<TExCheckBox>(this, ACaption, AHint, AId, AChecked, AEnabled, AFlat));
}

TExBmp* TExGroup::AddBmp(const QImage& AImage) { return Append(std::make_unique<TExBmp>(this, AImage)); }

TExBmp* TExGroup::AddBmp(const QString& AImageFile) { return AddBmp(QImage(AImageFile)); }

TExLine* TExGroup::AddLine(const QString& ACaption, const QColor& AFontColor, int AFontStyle, bool AWordWrap) {
  return Append(std::make_unique<TExLine>(this, ACaption, AFontColor, AFontStyle, AWordWrap));
}

TExProgressBar* TExGroup::AddProgressBar(int AMin, int AMax, int APosition, int AHeight, const QColor& ABorderColor,
                                         const QColor& AFillColor) {
  return Append(std::make_unique<TExProgressBar>(this, AMin, AMax, APosition, AHeight, ABorderColor, AFillColor));
}

void TExGroup::OpenClose() {
  // A group caught in motion turns round: one that is closing counts as closed and opens again,
  // starting from the height it shows now.
  const bool opening = FState == gsClosed || FState == gsClosing;
  if (!FExBar->FAnimate) {
    // Without animation the final state and height are set at once, which also ends a movement
    // already under way.
    FState = opening ? gsOpen : gsClosed;
    FShownHeight = opening ? FHeight : 0;
    FExBar->Changed();
    return;
  }
  FState = opening ? gsOpening : gsClosing;
  FDestHeight = opening ? FHeight : 0;
  FAnimStep = 0;
  // A group 320 high gets 320 / 150 + 1 = 3, so its steps are 3, 6, 9 and so on, and it arrives on
  // tick 15; one 100 high gets 1 and arrives on tick 14.
  FNbSteps = FHeight / 150 + 1;
  FExBar->StartAnimation();
}

bool TExGroup::AnimationStep() {
  if (FState != gsOpening && FState != gsClosing) return false;
  // The step grows every tick, so tall groups move as briskly as short ones.
  FAnimStep += FNbSteps;
  if (FState == gsOpening) {
    // The last step usually overshoots, so the height is set to the target exactly and the state
    // becomes final. The tick that arrives already returns false.
    FShownHeight += FAnimStep;
    if (FShownHeight >= FDestHeight) {
      FShownHeight = FDestHeight;
      FState = gsOpen;
    }
  } else {
    FShownHeight -= FAnimStep;
    if (FShownHeight <= FDestHeight) {
      FShownHeight = FDestHeight;
      FState = gsClosed;
    }
  }
  return FState == gsOpening || FState == gsClosing;
}

void TExGroup::SetTitle(const QString& Value) {
  FTitle = Value;
  FExBar->Changed();
}
void TExGroup::SetSpecialGroup(bool Value) {
  FSpecialGroup = Value;
  FExBar->Changed();
}
void TExGroup::SetGroupIconIndex(int Value) {
  FGroupIconIndex = Value;
  FExBar->Changed();
}
void TExGroup::SetBgImage(const QImage& Value) {
  FBgImage = Value;
  FExBar->Changed();
}

TExGroup* TExGroups::Add(const QString& ATitle, bool ASpecialGroup) { return Insert(Count(), ATitle, ASpecialGroup); }

TExGroup* TExGroups::Insert(int Index, const QString& ATitle, bool ASpecialGroup) {
  // Unlike an item index, a negative position here means the front: -3 becomes 0, and anything
  // past the end becomes Count().
  Index = std::clamp(Index, 0, Count());
  auto g = std::make_unique<TExGroup>(FOwner, ATitle, ASpecialGroup);
  TExGroup* raw = g.get();
  FList.insert(FList.begin() + Index, std::move(g));
  FOwner->Changed();
  return raw;
}

void TExGroups::Remove(TExGroup* Group) {
  auto it = std::find_if(FList.begin(), FList.end(), [&](const auto& g) { return g.get() == Group; });
  if (it == FList.end()) return;
  // Destroys the group together with its items, so pointers to either must not be used afterwards.
  // A group that is not in this list is ignored.
  FList.erase(it);
  FOwner->Changed();
}

// ---- paint box ------------------------------------------------------------------------------

TFlickerFreePaintBox::TFlickerFreePaintBox(QWidget* Parent) : QWidget(Parent) {
  // Qt then does not clear the widget before painting, so paintEvent() has to cover the whole area
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, move events arrive only while a button is held, and nothing would become hot
  // on plain hovering.
  setMouseTracking(true);
}

void TFlickerFreePaintBox::ApplyDeform(double Horz, double Vert, double Alpha) {
  FDeformHorz = Horz;
  FDeformVert = Vert;
  FDeformAlpha = Alpha;
  // Only the way the buffer is shown changes; its contents are not marked stale, so the existing
  // picture is stretched.
  FApplyDeform = true;
  update();
}

void TFlickerFreePaintBox::NoDeform() {
  FApplyDeform = false;
  update();
}

void TFlickerFreePaintBox::Repaint() {
  // update() merely schedules a paint event, so several calls in a row are drawn once.
  FNeedRepaint = true;
  update();
}

void TFlickerFreePaintBox::paintEvent(QPaintEvent*) {
  // Stops a paint event that arrives while the buffer is being drawn from starting a second
  // drawing into it.
  if (FDrawing) return;
  FDrawing = true;
  // A changed size needs a new buffer even when nobody asked for a repaint, because the old
  // picture would not cover the widget.
  if (FNeedRepaint || FBuffer.size() != size()) {
    FBuffer = QPixmap(size());
    QPainter p(&FBuffer);
    p.setFont(font());
    emit OnFFPaint(p);
    FNeedRepaint = false;
  }
  QPainter out(this);
  if (!FApplyDeform) {
    out.drawPixmap(0, 0, FBuffer);
  } else {
    // The shrunken picture leaves part of the widget uncovered, so the background is filled first.
    // The picture hangs from the top and is centred sideways: at width 218 and FDeformHorz 0.25, w
    // is 54 and the left edge 82.
    out.fillRect(rect(), palette().color(QPalette::Window));
    out.setOpacity(std::clamp(FDeformAlpha, 0.0, 1.0));
    const int w = static_cast<int>(width() * FDeformHorz);
    const int h = static_cast<int>(height() * FDeformVert);
    out.drawPixmap(QRect((width() - w) / 2, 0, w, h), FBuffer);
  }
  FDrawing = false;
}

// ---- panel ----------------------------------------------------------------------------------

TExBar::TExBar(QWidget* AOwner) : QScrollArea(AOwner), FExGroups(this) {
  resize(218, 300);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  verticalScrollBar()->setSingleStep(17);
  setFrameShape(QFrame::NoFrame);
  // Must exist before SetSkin() below, which calls Changed() and so lays out and repaints this
  // box.
  FPaintBox = new TFlickerFreePaintBox(this);
  FPaintBox->installEventFilter(this);
  setWidget(FPaintBox);
  // Layout() sets the box's size from the groups; a resizable widget would be stretched to the
  // view instead.
  setWidgetResizable(false);
  connect(FPaintBox, &TFlickerFreePaintBox::OnFFPaint, this, [this](QPainter& p) { Paint(p); });
  FTimer.setInterval(1);
  connect(&FTimer, &QTimer::timeout, this, &TExBar::TimerTick);
  SetSkin(nullptr);
  Layout();
}

TExBar::~TExBar() { FTimer.stop(); }

void TExBar::BeginUpdate() { ++FUpdating; }

void TExBar::EndUpdate() {
  // Calls nest, and just the outermost EndUpdate() acts. A surplus call leaves the counter at 0
  // instead of making it negative, which would let a later BeginUpdate() pass without holding
  // anything back.
  if (FUpdating > 0) --FUpdating;
  if (FUpdating == 0 && FNeedResize) Changed();
}

void TExBar::Repaint() { Changed(); }

void TExBar::Changed() {
  // The view shows beside or below the paint box when that is smaller, so it takes the panel's
  // background too. The palette is set only when the colour differs, and this happens even while
  // updates are held.
  if (viewport()->palette().color(QPalette::Window) != FBgColor) {
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Window, FBgColor);
    viewport()->setPalette(pal);
    viewport()->setAutoFillBackground(true);
  }
  if (FUpdating > 0) {
    FNeedResize = true;
    return;
  }
  FNeedResize = false;
  Layout();
  FPaintBox->Repaint();
}

void TExBar::SetSkin(const QImage* ASkin) {
  // Column 1 and row 37 are read below, so the picture must be at least 2 wide and 38 high; a null
  // or smaller one falls back to the system colours.
  if (ASkin && ASkin->width() > 1 && ASkin->height() > 37) {
    FSkin = *ASkin;
    auto px = [&](int row) { return QColor(FSkin.pixel(1, row)); };
    FBgColor = px(1);
    FGroupBgColor = px(7);
    FBorderColor = px(13);
    FTextColor = px(19);
    FTextHotColor = px(25);
    FSpecialTextColor = px(31);
    FSpecialTextHotColor = px(37);
  } else {
    FSkin = QImage();
    const QPalette pal = QApplication::palette();
    FBgColor = Qt::white;
    FGroupBgColor = pal.color(QPalette::Base);
    FBorderColor = pal.color(QPalette::Button);
    FTextColor = pal.color(QPalette::ButtonText);
    FTextHotColor = pal.color(QPalette::ButtonText);
    FSpecialTextColor = pal.color(QPalette::HighlightedText);
    FSpecialTextHotColor = pal.color(QPalette::HighlightedText);
  }
  Changed();
}

void TExBar::SetGroupIcons(std::vector<QPixmap> Icons) {
  FGroupIcons = std::move(Icons);
  Changed();
}

void TExBar::SetItemIcons(std::vector<QPixmap> Icons) {
  FItemIcons = std::move(Icons);
  Changed();
}

void TExBar::SetFontName(const QString& Value) {
  FFontName = Value;
  QFont f = FPaintBox->font();
  f.setFamily(Value);
  FPaintBox->setFont(f);
  Changed();
}

void TExBar::SetBgColor(const QColor& Value) {
  // Holds until the next SetSkin(), which sets the background colour again in both of its
  // branches.
  FBgColor = Value;
  Changed();
}

void TExBar::Layout() {
  const int width = viewport()->width();
  // Stored before the box is resized at the end: that can show or hide the scroll bar, and
  // resizeEvent() compares the new view width with this one to decide on another layout.
  FOldWidth = width;
  const int bodyWidth = std::max(1, width - 2 * kMargin);
  int y = kTop;
  bool closing = false;
  for (int i = 0; i < FExGroups.Count(); ++i) {
    TExGroup& g = *FExGroups.Group(i);
    int h = 0;
    for (auto& item : g.FItems) {
      if (!item->FVisible) continue;
      h += item->Measure(bodyWidth);
    }
    // Two pixels above the items and two below; a group with nothing visible stays at 0 and gets
    // no body at all. Two menu items give 2 * 22 + 4 = 48.
    if (h > 0) h += 4;
    g.FHeight = h;
    g.FWidth = bodyWidth;
    // Resting groups follow their items' height at once. Moving ones keep the height reached by
    // AnimationStep(), and an opening group only has its target corrected, in case items changed
    // on the way.
    if (g.FState == gsOpen) g.FShownHeight = h;
    if (g.FState == gsClosed) g.FShownHeight = 0;
    if (g.FState == gsOpening) g.FDestHeight = h;
    if (g.FState == gsClosing) closing = true;
    g.FTitleRect = QRect(kMargin, y, bodyWidth, kTitleHeight);
    g.FBodyRect = QRect(kMargin, y + kTitleHeight, bodyWidth, g.FShownHeight);
    // Items are placed as if the group were fully open; PaintGroup() shifts them while it moves.
    // For a first group at y = 8 the items start at 8 + 32 + 2 = 42.
    int iy = y + kTitleHeight + 2;
    for (auto& item : g.FItems) {
      if (!item->FVisible) continue;
      const int ih = item->Measure(bodyWidth);
      item->FClipRect = QRect(kMargin, iy, bodyWidth, ih);
      iy += ih;
    }
    // The next group starts below the height shown now, so the groups underneath follow the
    // movement. An open first group 48 high puts the next title at 8 + 32 + 48 + 8 = 96.
    y += kTitleHeight + g.FShownHeight + kGroupGap;
  }
  FGroupsHeight = y;
  // While a group closes the box keeps the view's height, so the panel does not jump.
  const int h = closing ? std::max(y, viewport()->height() - 1) : y;
  FPaintBox->resize(width, h);
}

void TExBar::resizeEvent(QResizeEvent* Event) {
  QScrollArea::resizeEvent(Event);
  // Measured heights depend on the width alone, so a change of height needs no new layout.
  if (viewport()->width() != FOldWidth) Changed();
}

void TExBar::Paint(QPainter& Canvas) {
  // The buffer pixmap starts with undefined contents, so the gaps between groups must be filled
  // here as well.
  Canvas.fillRect(QRect(QPoint(0, 0), FPaintBox->size()), FBgColor);
  for (int i = 0; i < FExGroups.Count(); ++i) PaintGroup(Canvas, *FExGroups.Group(i));
}

void TExBar::PaintGroup(QPainter& Canvas, TExGroup& G) {
  const QRect& t = G.FTitleRect;
  const bool hotTitle = FHotArea == &G;
  // The bar takes the lower 23 of the title's 32 pixels; the rest lets a 32-pixel group icon stand
  // out above it. A title from y = 8 to 39 has its bar from 17 to 39.
  const QRect bar(t.left(), t.bottom() - 22, t.width(), 23);
  // SetSkin() accepts pictures as narrow as 2 pixels, which then supply colours but no bar. The
  // pieces below read columns 2 to 12, hence the 13.
  if (!FSkin.isNull() && FSkin.width() >= 13 && FSkin.height() >= 23) {
    // Left cap, stretched middle and right cap of the skin's title bar.
    Canvas.drawImage(QRect(bar.left(), bar.top(), 5, 23), FSkin, QRect(2, 0, 5, 23));
    Canvas.drawImage(QRect(bar.left() + 5, bar.top(), bar.width() - 10, 23), FSkin, QRect(7, 0, 1, 23));
    Canvas.drawImage(QRect(bar.right() - 4, bar.top(), 5, 23), FSkin, QRect(8, 0, 5, 23));
  } else {
    Canvas.fillRect(bar, G.FSpecialGroup ? SpecialGroupFill() : FGroupBgColor);
    Canvas.setPen(FBorderColor);
    Canvas.setBrush(Qt::NoBrush);
    Canvas.drawRect(bar.adjusted(0, 0, -1, -1));
  }
  int x = bar.left() + 6;
  if (G.FGroupIconIndex >= 0 && G.FGroupIconIndex < static_cast<int>(FGroupIcons.size())) {
    const QPixmap& icon = FGroupIcons[static_cast<size_t>(G.FGroupIconIndex)];
    Canvas.drawPixmap(QRect(x, t.top(), 32, 32), icon);
    x += 36;
  }
  QFont f = FPaintBox->font();
  f.setBold(true);
  Canvas.setFont(f);
  const QColor textColour = G.FSpecialGroup ? (hotTitle ? FSpecialTextHotColor : FSpecialTextColor)
                                            : (hotTitle ? FTextHotColor : FTextColor);
  Canvas.setPen(textColour);
  const QRect arrow(bar.right() - 20, bar.top(), 18, bar.height());
  const QRect text(x, bar.top(), arrow.left() - x - 2, bar.height());
  Canvas.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, Fit(Canvas.fontMetrics(), G.FTitle, text.width()));
  DrawArrow(Canvas, arrow, G.FState == gsOpen || G.FState == gsOpening, textColour);
  f.setBold(false);
  Canvas.setFont(f);

  // A closed or empty group ends here, with its title drawn.
  if (G.FShownHeight <= 0) return;
  const QRect body = G.FBodyRect;
  Canvas.save();
  // Items keep their full-open size while the group moves, so the clip is what hides the part that
  // does not fit the body yet.
  Canvas.setClipRect(body);
  Canvas.fillRect(body, FGroupBgColor);
  if (!G.FBgImage.isNull()) Canvas.drawImage(body.topLeft(), G.FBgImage);
  Canvas.setPen(FBorderColor);
  Canvas.setBrush(Qt::NoBrush);
  Canvas.drawRect(body.adjusted(0, 0, -1, -1));
  // While the group moves its items slide with the body's bottom edge.
  const int shift = G.FShownHeight - G.FHeight;
  Canvas.setFont(FPaintBox->font());
  for (auto& item : G.FItems) {
    if (!item->FVisible) continue;
    // With 20 of 48 pixels shown, shift is -28, so the lowest items appear first and the top ones
    // come in from under the title. At rest in an open group shift is 0.
    item->Draw(Canvas, item->FClipRect.translated(0, shift), FHotArea == item.get());
  }
  Canvas.restore();
}

QColor TExBar::SpecialGroupFill() const { return palette().color(QPalette::Highlight); }

const void* TExBar::HitTest(const QPoint& At, TExGroup** Group, TExCustomItem** Item) const {
  *Group = nullptr;
  *Item = nullptr;
  for (int i = 0; i < FExGroups.Count(); ++i) {
    TExGroup* g = FExGroups.Group(i);
    if (g->FTitleRect.contains(At)) {
      *Group = g;
      return g;
    }
    // While a group moves its items are drawn away from their stored rectangles, so only a fully
    // open one can be hit. Titles can be hit in any state.
    if (g->FState != gsOpen) continue;
    for (auto& item : g->FItems) {
      if (item->FVisible && item->Hotable() && item->FClipRect.contains(At)) {
        *Group = g;
        *Item = item.get();
        return item.get();
      }
    }
  }
  return nullptr;
}

void TExBar::PaintBoxMouseMove(const QPoint& At) {
  TExGroup* g;
  TExCustomItem* item;
  const void* hot = HitTest(At, &g, &item);
  auto* check = dynamic_cast<TExCheckBox*>(item);
  // A disabled check box keeps the arrow cursor although it counts as hot.
  FPaintBox->setCursor(hot && !(check && !check->FEnabled) ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // The cast also accepts check boxes, which derive from the menu item, so both show their hint.
  auto* menu = dynamic_cast<TExMenuItem*>(item);
  FPaintBox->setToolTip(menu ? menu->FHint.toHtmlEscaped() : QString());
  if (hot != FHotArea) {
    FHotArea = hot;
    FPaintBox->Repaint();
  }
}

void TExBar::PaintBoxMouseUp(const QPoint& At) {
  TExGroup* g;
  TExCustomItem* item;
  const void* hit = HitTest(At, &g, &item);
  // The release counts only over the area that the last mouse move made hot.
  if (!hit || hit != FHotArea) return;
  if (!item) {
    g->OpenClose();
    return;
  }
  if (auto* check = dynamic_cast<TExCheckBox*>(item)) {
    if (!check->FEnabled) return;
    // Toggled before the signal goes out, so a slot already reads the new state. A disabled box
    // neither toggles nor signals.
    check->SetChecked(!check->FChecked);
  }
  // The cast holds because only menu items and their check box subclass return true from
  // Hotable(), and HitTest() yields no others. A new hotable class would have to derive from
  // TExMenuItem or be handled before this.
  auto* menu = static_cast<TExMenuItem*>(item);
  emit OnMenuItemClick(menu, menu->FId);
}

bool TExBar::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FPaintBox) {
    if (Event->type() == QEvent::MouseMove) {
      PaintBoxMouseMove(static_cast<QMouseEvent*>(Event)->position().toPoint());
    } else if (Event->type() == QEvent::MouseButtonRelease) {
      PaintBoxMouseUp(static_cast<QMouseEvent*>(Event)->position().toPoint());
    } else if (Event->type() == QEvent::Leave && FHotArea) {
      FHotArea = nullptr;
      FPaintBox->Repaint();
    }
  }
  // Events must go on to the base class: QScrollArea watches its widget through this same filter
  // to adjust the scroll bars when the box is resized.
  return QScrollArea::eventFilter(Watched, Event);
}

void TExBar::StartAnimation() {
  Changed();
  if (!FTimer.isActive()) FTimer.start();
}

void TExBar::ShowAnimate() {
  FAnimStep = 10;
  if (!FTimer.isActive()) FTimer.start();
}

void TExBar::TimerTick() {
  bool moving = false;
  // AnimationStep() stands on the left of || so that it runs for each group; the other way round,
  // the first moving group would stop the rest from stepping.
  for (int i = 0; i < FExGroups.Count(); ++i) moving = FExGroups.Group(i)->AnimationStep() || moving;
  if (FAnimStep > 0) {
    --FAnimStep;
    // x runs from 0.1 to 0.9 over nine ticks, with the width growing as its square: on the fifth
    // tick the picture has half its height and a quarter of its width. The tenth tick shows it
    // undistorted.
    const double x = (10 - FAnimStep) / 10.0;
    if (FAnimStep > 0)
      FPaintBox->ApplyDeform(x * x, x, 1);
    else
      FPaintBox->NoDeform();
  }
  // Lays the groups out with the heights just stepped.
  Changed();
  // The one timer serves both the groups and ShowAnimate(), so it stops only when neither has work
  // left.
  if (!moving && FAnimStep == 0) FTimer.stop();
}
