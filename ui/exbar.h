// A side panel of collapsible groups (title bar, then menu items, check boxes, lines, pictures
// and progress bars), painted off-screen and animated when a group opens or closes. Nothing in
// the wizard shows one; it is kept as one of the window layer's own controls.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QScrollArea>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

// Declares a panel as a tree: the bar holds a group list, the list owns its groups and each group
// owns its items, with plain pointers leading back up to the bar. Callers build the tree through
// the Add and Insert methods and keep the returned pointers without owning them. Changes should go
// through the setters, because these make the bar lay out and repaint; writing an item's public
// field directly shows nothing until something else does so. The bar's paint box asks for its
// content by signal and hands mouse events to the bar, which reports clicks on items through
// OnMenuItemClick.
class TExBar;
class TExGroup;

// A click leads from open to closing and from closed to opening; the timer makes the state final
// when the target height is reached. Without animation the two moving states are skipped.
enum TGroupState { gsOpen, gsClosed, gsOpening, gsClosing };

// Font style bits of a text line.
enum TExFontStyle : int { fsBold = 1, fsItalic = 2, fsUnderline = 4 };

// One row in a group's body. Measure() and Draw() must agree: the layout reserves the height
// Measure() returns, and Draw() gets a rectangle of that size, moved while the group opens or
// closes.
class TExCustomItem {
 public:
  explicit TExCustomItem(TExGroup* AOwner) : FOwner(AOwner) {}
  virtual ~TExCustomItem() = default;
  virtual void Draw(QPainter& Canvas, const QRect& Rect, bool Hot) = 0;
  // Height the item needs at Width.
  virtual int Measure(int Width) = 0;
  // Items the mouse can make hot.
  virtual bool Hotable() const { return false; }

  void SetVisible(bool Value);
  bool FVisible = true;
  TExGroup* FOwner;
  // Where the last layout put the item, in paint-box coordinates with the group fully open. It is
  // not updated while the item is hidden.
  QRect FClipRect;
};

class TExMenuItem : public TExCustomItem {
 public:
  TExMenuItem(TExGroup* AOwner, QString ACaption, QString AHint, int AId);
  void Draw(QPainter& Canvas, const QRect& Rect, bool Hot) override;
  int Measure(int Width) override;
  bool Hotable() const override { return true; }
  void SetCaption(const QString& Value);
  void SetIcon(const QPixmap& Value);

  QString FCaption;
  QString FHint;
  QPixmap FIcon;
  // Index into the bar's item icons, used when FIcon is null; -1 means none.
  int FIconIndex = -1;
  int FId = 0;
};

// A menu item with a state: a click toggles FChecked and then sends the same signal as a plain
// menu item, with the same id. The bar does this, so SetChecked() called from code sends no
// signal.
class TExCheckBox : public TExMenuItem {
 public:
  TExCheckBox(TExGroup* AOwner, QString ACaption, QString AHint, int AId, bool AChecked, bool AEnabled, bool AFlat);
  void Draw(QPainter& Canvas, const QRect& Rect, bool Hot) override;
  void SetChecked(bool Value);
  void SetEnabled(bool Value);
  void SetFlat(bool Value);

  bool FChecked;
  bool FEnabled;
  bool FFlat;
  int FExCheckHeight = 13;
  int FExCheckWidth = 13;
};

// A picture centred in the body, scaled down when it is too wide but not enlarged. A null picture
// takes no height.
class TExBmp : public TExCustomItem {
 public:
  TExBmp(TExGroup* AOwner, QImage AImage);
  void Draw(QPainter& Canvas, const QRect& Rect, bool Hot) override;
  int Measure(int Width) override;
  QImage FImage;
};

class TExLine : public TExCustomItem {
 public:
  TExLine(TExGroup* AOwner, QString ACaption, QColor AFontColor, int AFontStyle, bool AWordWrap);
  void Draw(QPainter& Canvas, const QRect& Rect, bool Hot) override;
  int Measure(int Width) override;
  void SetCaption(const QString& Value);
  void SetFontColor(const QColor& Value);
  void SetFontStyle(int Value);
  void SetWordWrap(bool Value);

  QString FCaption;
  QColor FFontColor;
  // Bits of TExFontStyle added together, so bold underlined text is 1 + 4 = 5.
  int FFontStyle;
  bool FWordWrap;

 private:
  QFont LineFont() const;
};

// A bar for display only. Values are stored as given, and a position outside FMin..FMax is limited
// just when drawing, so the limits and the position can be set in any order.
class TExProgressBar : public TExCustomItem {
 public:
  TExProgressBar(TExGroup* AOwner, int AMin, int AMax, int APosition, int AHeight, QColor ABorderColor,
                 QColor AFillColor);
  void Draw(QPainter& Canvas, const QRect& Rect, bool Hot) override;
  int Measure(int Width) override;
  void SetMin(int Value);
  void SetMax(int Value);
  void SetPosition(int Value);

  int FMin, FMax, FPosition, FHeight;
  QColor FBorderColor, FFillColor;
};

class TExGroup {
 public:
  TExGroup(TExBar* AExBar, QString ATitle, bool ASpecialGroup);

  TExMenuItem* AddMenuItem(const QString& ACaption, const QString& AHint, int AId, int AIconIndex);
  TExMenuItem* AddMenuItem(const QString& ACaption, const QString& AHint, int AId, const QPixmap& AIconBmp);
  // The icon from a picture file, scaled to AWidth x AHeight.
  TExMenuItem* AddMenuItem(const QString& ACaption, const QString& AHint, int AId, const QString& ABmpFile,
                           int AWidth, int AHeight);
  // An Index below 0 or above ItemCount() appends the item.
  TExMenuItem* InsertMenuItem(int Index, const QString& ACaption, const QString& AHint, int AId,
                              const QPixmap& AIconBmp);
  TExCheckBox* AddCheckBox(const QString& ACaption, const QString& AHint, int AId, bool AChecked, bool AEnabled,
                           bool AFlat);
  TExBmp* AddBmp(const QImage& AImage);
  TExBmp* AddBmp(const QString& AImageFile);
  TExLine* AddLine(const QString& ACaption, const QColor& AFontColor, int AFontStyle, bool AWordWrap);
  TExProgressBar* AddProgressBar(int AMin, int AMax, int APosition, int AHeight, const QColor& ABorderColor,
                                 const QColor& AFillColor);
  // Opens a closed group and closes an open one, animated when the panel animates.
  void OpenClose();

  void SetTitle(const QString& Value);
  void SetSpecialGroup(bool Value);
  void SetGroupIconIndex(int Value);
  void SetBgImage(const QImage& Value);

  int ItemCount() const { return static_cast<int>(FItems.size()); }
  TExCustomItem* Item(int I) const { return FItems[static_cast<size_t>(I)].get(); }
  TGroupState State() const { return FState; }
  int ShownHeight() const { return FShownHeight; }
  int FullHeight() const { return FHeight; }
  const QRect& TitleRect() const { return FTitleRect; }
  const QString& Title() const { return FTitle; }

 private:
  // Friendship is not inherited, so each item class is named here to reach FExBar in its own
  // methods.
  friend class TExBar;
  friend class TExCustomItem;
  friend class TExMenuItem;
  friend class TExCheckBox;
  friend class TExBmp;
  friend class TExLine;
  friend class TExProgressBar;
  template <class T>
  T* Append(std::unique_ptr<T> Item, int Index = -1);
  // One animation tick; true while the group still moves.
  bool AnimationStep();

  TExBar* FExBar;
  std::vector<std::unique_ptr<TExCustomItem>> FItems;
  QString FTitle;
  // Selects the special text colours for the title and, without a skin bar, the highlight colour
  // as its fill.
  bool FSpecialGroup;
  int FGroupIconIndex = -1;
  QImage FBgImage;
  TGroupState FState = gsOpen;
  int FHeight = 0;  // items' full height
  int FWidth = 0;
  // Height of the body on screen, between 0 and FHeight. The layout sets it for resting groups and
  // AnimationStep() for moving ones.
  int FShownHeight = 0;
  int FDestHeight = 0;
  // Pixels moved in the latest tick; back to 0 whenever a movement starts or turns round.
  int FAnimStep = 0;
  // Pixels by which the step grows from one tick to the next, not a number of steps.
  int FNbSteps = 0;
  QRect FTitleRect;
  QRect FBodyRect;
};

class TExGroups {
 public:
  explicit TExGroups(TExBar* AOwner) : FOwner(AOwner) {}
  TExGroup* Add(const QString& ATitle, bool ASpecialGroup);
  TExGroup* Insert(int Index, const QString& ATitle, bool ASpecialGroup);
  void Remove(TExGroup* Group);
  int Count() const { return static_cast<int>(FList.size()); }
  TExGroup* Group(int I) const { return FList[static_cast<size_t>(I)].get(); }

 private:
  TExBar* FOwner;
  std::vector<std::unique_ptr<TExGroup>> FList;
};

// A paint box that draws from an off-screen picture, optionally distorted.
class TFlickerFreePaintBox : public QWidget {
  Q_OBJECT
 public:
  explicit TFlickerFreePaintBox(QWidget* Parent);
  void ApplyDeform(double Horz, double Vert, double Alpha);
  void NoDeform();
  void Repaint();
  const QPixmap& Buffer() const { return FBuffer; }

 signals:
  // Emitted inside the paint event with a painter on the buffer, so the receiver must be connected
  // directly and draw before it returns.
  void OnFFPaint(QPainter& Canvas);

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  QPixmap FBuffer;
  bool FDrawing = false;
  bool FNeedRepaint = true;
  double FDeformHorz = 1, FDeformVert = 1, FDeformAlpha = 1;
  bool FApplyDeform = false;
};

class TExBar : public QScrollArea {
  Q_OBJECT
 public:
  explicit TExBar(QWidget* AOwner = nullptr);
  ~TExBar() override;

  TExGroups& Groups() { return FExGroups; }
  // Holds back layout and repainting while many items are added; each call needs its EndUpdate().
  void BeginUpdate();
  void EndUpdate();
  void Repaint();
  // Colours from a skin picture (column 1, rows 1, 7, 13 ... 37), or the system's without one.
  void SetSkin(const QImage* ASkin);
  // Unfolds the whole panel from the top centre in ten timer ticks; calling it again starts over.
  void ShowAnimate();
  void SetGroupIcons(std::vector<QPixmap> Icons);
  void SetItemIcons(std::vector<QPixmap> Icons);
  // Takes effect at the next opening or closing; a group already moving finishes its movement.
  void SetAnimate(bool Value) { FAnimate = Value; }
  bool Animate() const { return FAnimate; }
  void SetFontName(const QString& Value);
  void SetBgColor(const QColor& Value);
  QColor BgColor() const { return FBgColor; }
  QColor GroupBgColor() const { return FGroupBgColor; }
  QColor TextColor() const { return FTextColor; }
  QColor SpecialTextColor() const { return FSpecialTextColor; }
  QColor SpecialTextHotColor() const { return FSpecialTextHotColor; }
  TFlickerFreePaintBox* PaintBox() const { return FPaintBox; }
  int GroupsHeight() const { return FGroupsHeight; }
  // Runs the animation timer's work once (the timer calls it every millisecond).
  void TimerTick();
  // The mouse as the paint box reports it, in paint-box coordinates.
  void PaintBoxMouseMove(const QPoint& At);
  void PaintBoxMouseUp(const QPoint& At);
  // Area is the address of a group, standing for its title, or of an item.
  bool IsHot(const void* Area) const { return FHotArea == Area; }

 signals:
  void OnMenuItemClick(TExMenuItem* Item, int Id);

 protected:
  void resizeEvent(QResizeEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  friend class TExGroup;
  friend class TExGroups;
  friend class TExCustomItem;
  friend class TExMenuItem;
  friend class TExCheckBox;
  friend class TExBmp;
  friend class TExLine;
  friend class TExProgressBar;
  // The common end of the setters. While updates are held it only notes that a layout is due.
  void Changed();
  void Layout();
  void Paint(QPainter& Canvas);
  void PaintGroup(QPainter& Canvas, TExGroup& G);
  // The group title or item at At; Group receives the group of either.
  const void* HitTest(const QPoint& At, TExGroup** Group, TExCustomItem** Item) const;
  void StartAnimation();
  QColor SpecialGroupFill() const;

  TExGroups FExGroups;
  TFlickerFreePaintBox* FPaintBox;
  QImage FSkin;
  std::vector<QPixmap> FGroupIcons, FItemIcons;
  QTimer FTimer;
  bool FAnimate = true;
  int FAnimStep = 0;  // ticks of ShowAnimate left
  int FUpdating = 0;
  int fUpdIndex = 0;
  bool FNeedResize = false;
  // Address of the group title or item under the mouse, or null. It is compared by address and
  // never read through.
  const void* FHotArea = nullptr;
  const void* FPressedArea = nullptr;
  // View width used by the last layout.
  int FOldWidth = 0;
  // Bottom of the last group plus its gap. The paint box can be higher than this while a group
  // closes.
  int FGroupsHeight = 0;
  QString FFontName;
  QColor FBgColor, FGroupBgColor, FBorderColor, FTextColor, FTextHotColor, FSpecialTextColor,
      FSpecialTextHotColor;
};
