// The display-filter panel: which file types, existing and/or deleted files, a size class and a
// modification-date range narrow the list of found files. "Apply" hands the criteria to the
// recovery driver's display filter, "Reset" goes back to the driver's defaults.
#pragma once

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/base/types.h"
#include "core/engine/search_core.h"
#include "ui/paint_panel.h"

// One file type the panel offers: its mask text ("*.wab;") and its check box's caption.
struct TFileTypeRow {
  std::u16string ext;
  std::u16string descr;
};
constexpr int kFileTypeRows = 13;
using TFileTypes = std::array<TFileTypeRow, kFileTypeRows>;

// What the panel asks of the recovery driver.
class TDisplayFilterDriver {
 public:
  virtual ~TDisplayFilterDriver() = default;
  virtual void ApplyDisplayFilter(const TSearchParams& Params) = 0;
  // Params := the driver's default criteria.
  virtual void ResetFilterParams(TSearchParams& Params) = 0;
};

// Offsets of the date buttons from "now", in 100 ns units.
constexpr int64_t kLastWeek = 6048000000000;
constexpr int64_t kLastMonth = 25920000000000;

// A whole number of kilobytes as bytes; none for a text that is not a number or whose bytes do
// not fit 64 bits.
std::optional<int64_t> KilobytesToBytes(const QString& Text);

// A section of the panel: a header (icon and caption) that opens and closes the body below it.
class TFilterSection : public QWidget {
  Q_OBJECT
 public:
  TFilterSection(const QString& Name, const QString& Caption, QWidget* Parent);
  bool IsOpen() const { return Body->isVisibleTo(this); }
  void Toggle();

  QLabel* Icon;
  QLabel* Header;
  QWidget* Body;

 signals:
  void Toggled();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
};

class TFmFilters : public QFrame {
  Q_OBJECT
 public:
  TFmFilters(TDisplayFilterDriver& Driver, QWidget* Parent);
  ~TFmFilters() override;

  // Set before Init: the offered types and the criteria to start from.
  TFileTypes FileTypes;
  TSearchParams fDisplayParams;
  // The current UTC time as a FILETIME (tests fix it).
  std::function<FILETIME()> Now;

  void Init();
  void ShowTextOptions();
  void InitCheckBoxes(bool Create);
  void LoadSearchParams2Form();
  void btnSearchClick();
  void ResetClick();
  void FrameResize();
  // The check box of file-type row I (nullptr for a row without a mask).
  QCheckBox* TypeBox(int I) const { return fTypeBoxes[static_cast<size_t>(I)]; }

  TPaintPanel* PaintPanel;
  QScrollArea* ScrollBox;
  TFilterSection* pnlFileMask;
  QCheckBox* cbCustomFileMask;
  QLineEdit* edFileName;
  TFilterSection* pnlFileSize;
  QRadioButton* rbAnySize;
  QRadioButton* rbSmallSize;
  QRadioButton* rbLessMB;
  QRadioButton* rbMoreMb;
  QRadioButton* rbCustomSize;
  QLineEdit* edMinSize;
  QLineEdit* edMaxSize;
  TFilterSection* pnlDate;
  QRadioButton* rbAnyDate;
  QRadioButton* rbLastWeek;
  QRadioButton* rbLastMonth;
  QRadioButton* rbCustomDate;
  QDateTimeEdit* MinDateTime;
  QDateTimeEdit* MaxDateTime;
  TFilterSection* pnlAdv;
  QCheckBox* cbShowDeleted;
  QCheckBox* cbNormalFiles;
  QWidget* pnlText;
  QLineEdit* edText;
  QLineEdit* edTitle;
  QLineEdit* edAuthor;
  QWidget* pnlProgress;
  QPushButton* btnSearch;
  QPushButton* Reset;
  QProgressBar* pbFiltering;

 protected:
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void SizeButtonClicked(QRadioButton* Button);
  void DateButtonClicked(QRadioButton* Button);
  void cbCustomFileMaskClick();
  void PaintPanelPaint(class QPainter& Canvas);

  TDisplayFilterDriver& fDriver;
  std::array<QCheckBox*, kFileTypeRows> fTypeBoxes{};
  QRadioButton* PrevBold = nullptr;
  QRadioButton* PrevBoldDate = nullptr;
  int32_t cbDiskList_CurrentFolder = -1;
  QWidget* fContent;
  QMetaObject::Connection fFocusWatch;
};
