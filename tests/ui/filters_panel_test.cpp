/*
 * Tests the filter panel from its controls to the criteria it hands over and the files that then
 * remain in the list. TFilterDriver stands in for the scan engine: it records each set of
 * criteria, filters its found files by them and tells its listener. The fixture fixes the current
 * time and the offered file types before Init, since the panel builds its controls and dates from
 * them. The tests then operate the controls, press Apply, Enter or Reset, and compare the recorded
 * criteria, the panel and the main window.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTimeZone>
#include <QMouseEvent>
#include <functional>

#include "core/base/lng.h"
#include "core/base/mask.h"
#include "tests/support/scripted_window_hooks.h"
#include "tests/ui/fake_storages.h"
#include "tests/ui/qt_app.h"
#include "ui/filters_panel.h"
#include "ui/form_helpers.h"
#include "ui/main_window.h"

namespace {

// Both events go straight to the widget near its top left corner. The release names the left
// button as its cause but lists no button as still held, as a real release does.
void Click(QWidget* W) {
  const QPointF at(2, 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, W->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, W->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(W, &press);
  QApplication::sendEvent(W, &release);
}
void PressEnter(QWidget* W) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(W, &press);
}

// 2026-03-01 12:00:00 UTC.
constexpr int64_t kNow = 134168400000000000;

// Going through unsigned before the shift keeps a sign bit from spreading into the high half. Int
// below is the inverse.
FILETIME Ft(int64_t V) {
  FILETIME t;
  t.dwLowDateTime = static_cast<uint32_t>(static_cast<uint64_t>(V));
  t.dwHighDateTime = static_cast<uint32_t>(static_cast<uint64_t>(V) >> 32);
  return t;
}
// The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
// undefined.
int64_t Int(const FILETIME& T) { return static_cast<int64_t>((uint64_t{T.dwHighDateTime} << 32) | T.dwLowDateTime); }

// A driver with found files, a display filter over them and the default criteria of a scan.
class TFilterDriver : public TWizardDriver, public TDisplayFilterDriver {
 public:
  // The shown list is rebuilt from Found on each call, so a wider filter brings back files that a
  // narrower one had hidden. The criteria are recorded first, which lets tests inspect them even
  // when no file matches.
  void ApplyDisplayFilter(const TSearchParams& P) override {
    Applied.push_back(P);
    Displayed.clear();
    for (const TNTFS_FIND_DATA& f : Found) {
      // In this driver the attribute bit 0x8000 marks a deleted file; Add sets it.
      const bool deleted = (f.dwFileAttributes & 0x8000) != 0;
      if (!MatchesMaskList(f.wFileName, P.sFileMask)) continue;
      if (deleted ? !P.IncludeDeleted : !P.IncludeExisting) continue;
      // A size limit counts only when its flag is set, and a file exactly at the limit is kept.
      if ((P.flags & spMinSize) && f.FileSize < P.MinSize) continue;
      if ((P.flags & spMaxSize) && f.FileSize > P.MaxSize) continue;
      Displayed.push_back(f);
    }
    // The listener is told last, because it may read the displayed files straight away.
    if (OnFilesChanged) OnFilesChanged();
  }
  // These are the defaults the tests start from and Reset returns to: both masks, with existing
  // and deleted files included.
  void ResetFilterParams(TSearchParams& P) override {
    P = TSearchParams{};
    P.sFileMask = u"*.wab;*.vcf;";
    P.IncludeExisting = P.IncludeDeleted = P.DeepSearch = true;
  }
  // The file goes into Found only and appears after the next ApplyDisplayFilter. The name must be
  // shorter than the wFileName array, as its length is not checked.
  void Add(const std::u16string& Name, int64_t Size, bool Deleted) {
    TNTFS_FIND_DATA f;
    std::copy(Name.begin(), Name.end(), f.wFileName);
    f.FileSize = Size;
    f.dwFileAttributes = Deleted ? 0x8000 : 0;
    Found.push_back(f);
  }

  void EnumDisks() override {}
  void SearchFiles(TStorage*) override {}
  void RecoverFiles(const std::u16string&, const std::u16string&) override {}
  TCancelResult Cancel() override { return crNothing; }
  TCurrentOperation CurrentOperation() const override { return opNone; }
  int32_t TotalRecoveredFiles() const override { return 0; }
  void SetCaptions() override {}
  bool Quick_Scan() const override { return false; }
  void SetQuick_Scan(bool) override {}
  int32_t DisplayedCount() const override { return static_cast<int32_t>(Displayed.size()); }
  // The pointer leads into Displayed, so it is good only until the next ApplyDisplayFilter.
  TNTFS_FIND_DATA* DisplayedFile(int32_t I) override { return &Displayed[static_cast<size_t>(I)]; }
  // Every file counts as checked, which is why the status text names the same number twice.
  bool IsChecked(int32_t) const override { return true; }
  void ItemChecked(int32_t, bool) override {}
  TTagList& Tags() override { return fTags; }
  std::unique_ptr<TStream> OpenFoundFile(const TNTFS_FIND_DATA&) override { return nullptr; }
  TDriveListSource& DriveSource() override { return Disks; }
  TStorage* ConnectImage(const std::u16string&) override { return nullptr; }
  bool CreateImage(TStorage*, const std::u16string&) override { return false; }

  std::vector<TNTFS_FIND_DATA> Found, Displayed;
  std::vector<TSearchParams> Applied;
  TFakeSource Disks;

 private:
  TTagList fTags;
};

class FiltersTest : public ::testing::Test {
 protected:
  // The clock, the file type and the default criteria must be in place before Init turns them into
  // controls. Only type 0 is given, so TypeBox(1) stays null.
  void SetUp() override {
    TestApp();
    FillMessageTable();
    panel = std::make_unique<TFmFilters>(driver, nullptr);
    panel->Now = [] { return Ft(kNow); };
    panel->FileTypes[0] = {u"*.wab;", u"Show Address Books"};
    driver.ResetFilterParams(panel->fDisplayParams);
    panel->resize(250, 560);
    panel->Init();
  }
  // Needs at least one applied filter, since back() on an empty vector is undefined.
  const TSearchParams& Applied() { return driver.Applied.back(); }

  TScriptedWindowHooks hooks;
  // Declared before the panel, so the panel is destroyed while the driver it was built on still
  // exists.
  TFilterDriver driver;
  std::unique_ptr<TFmFilters> panel;
};

TEST_F(FiltersTest, InitShowsTheDriversMaskAndClosesEverySection) {
  ASSERT_NE(panel->TypeBox(0), nullptr);
  EXPECT_EQ(panel->TypeBox(0)->text(), "Show Address Books");
  EXPECT_TRUE(panel->TypeBox(0)->isChecked());
  EXPECT_EQ(panel->TypeBox(1), nullptr);
  EXPECT_TRUE(panel->cbCustomFileMask->isChecked());
  // The default mask is split up: "*.wab;" belongs to type 0 and checks its box, and the remaining
  // "*.vcf;" goes into the custom field.
  EXPECT_EQ(panel->edFileName->text(), "*.vcf;");
  EXPECT_TRUE(panel->edFileName->isEnabled());
  EXPECT_TRUE(panel->cbShowDeleted->isChecked());
  EXPECT_TRUE(panel->cbNormalFiles->isChecked());
  // The date field starts at midnight of the current day, so the noon of the fixed time is
  // dropped.
  EXPECT_EQ(panel->MinDateTime->dateTime(), QDateTime(QDate(2026, 3, 1), QTime(0, 0), QTimeZone::utc()));
  for (TFilterSection* s : {panel->pnlFileMask, panel->pnlFileSize, panel->pnlDate, panel->pnlAdv})
    EXPECT_FALSE(s->IsOpen()) << s->objectName().toStdString();
  EXPECT_TRUE(panel->pnlText->isHidden());

  panel->show();
  // The header and the icon both toggle the section: the first click opens it and the second
  // closes it.
  Click(panel->pnlFileSize->Header);
  EXPECT_TRUE(panel->pnlFileSize->IsOpen());
  Click(panel->pnlFileSize->Icon);
  EXPECT_FALSE(panel->pnlFileSize->IsOpen());

  panel->cbCustomFileMask->click();
  EXPECT_FALSE(panel->edFileName->isEnabled());
}

// What "Apply" hands the driver, case by case, at a fixed "now".
TEST_F(FiltersTest, ApplyTurnsTheControlsIntoCriteria) {
  // One row of the table: a change to the controls and the criteria it must produce. A bound that
  // is not in use is expected to be 0 as well as to lack its flag. The radio buttons act on a
  // click, so the row that merely calls setChecked expects no size limit.
  struct TCase {
    const char* What;
    std::function<void(TFmFilters&)> Set;
    std::u16string Mask;
    uint32_t Flags;
    int64_t MinSize, MaxSize, MinDate, MaxDate;
  };
  // FILETIME counts steps of 100 ns, so a day is 24 * 3600 * 10,000,000 of them.
  const int64_t day = 864000000000;
  const TCase cases[] = {
      {"as shown", [](TFmFilters&) {}, u"*.wab;*.vcf;", 0, 0, 0, 0, 0},
      {"no type, no custom mask",
       [](TFmFilters& f) {
         f.TypeBox(0)->setChecked(false);
         f.cbCustomFileMask->setChecked(false);
       },
       u"*", 0, 0, 0, 0, 0},
      {"custom mask off keeps its text out", [](TFmFilters& f) { f.cbCustomFileMask->setChecked(false); }, u"*.wab;",
       0, 0, 0, 0, 0},
      {"checked but not clicked: no size", [](TFmFilters& f) { f.rbSmallSize->setChecked(true); }, u"*.wab;*.vcf;", 0,
       0, 0, 0, 0},
      {"small", [](TFmFilters& f) { f.rbSmallSize->click(); }, u"*.wab;*.vcf;", spMaxSize, 0, 102400, 0, 0},
      {"medium", [](TFmFilters& f) { f.rbLessMB->click(); }, u"*.wab;*.vcf;", spMaxSize, 0, 1024000, 0, 0},
      {"large", [](TFmFilters& f) { f.rbMoreMb->click(); }, u"*.wab;*.vcf;", spMinSize, 1024000, 0, 0, 0},
      {"any size after small",
       [](TFmFilters& f) {
         // The second click has to clear both the limit and the flag set by the first.
         f.rbSmallSize->click();
         f.rbAnySize->click();
       },
       u"*.wab;*.vcf;", 0, 0, 0, 0, 0},
      {"custom 10 and abc",
       [](TFmFilters& f) {
         f.rbCustomSize->click();
         // The fields are in KiB, so 10 becomes 10240 bytes. "abc" is not a number, so the upper
         // bound is left out without affecting the lower one.
         f.edMinSize->setText("10");
         f.edMaxSize->setText("abc");
       },
       u"*.wab;*.vcf;", spMinSize, 10240, 0, 0, 0},
      {"custom bytes past 64 bits are not a number",
       [](TFmFilters& f) {
         f.rbCustomSize->click();
         // 2^63 is one more than a signed 64-bit value can hold, so this bound is dropped. The
         // number below is one smaller, and its product, 2^63 - 1024, still fits.
         f.edMinSize->setText("9007199254740992");  // x 1024 = 2^63
         f.edMaxSize->setText("9007199254740991");
       },
       u"*.wab;*.vcf;", spMaxSize, 0, 9007199254740991LL * 1024, 0, 0},
      {"last week", [](TFmFilters& f) { f.rbLastWeek->click(); }, u"*.wab;*.vcf;", spMinDate, 0, 0, kNow - 7 * day, 0},
      {"past month", [](TFmFilters& f) { f.rbLastMonth->click(); }, u"*.wab;*.vcf;", spMinDate, 0, 0,
       kNow - 30 * day, 0},
      {"dates",
       [](TFmFilters& f) {
         f.rbCustomDate->click();
         // From 1 March 12:00, 28 days back is 1 February 12:00, 5 hours less is 07:00, and half
         // an hour less is 06:30. The upper date was not touched and stays at midnight of 1 March,
         // half a day before the fixed time.
         f.MinDateTime->setDateTime(QDateTime(QDate(2026, 2, 1), QTime(6, 30), QTimeZone::utc()));
       },
       u"*.wab;*.vcf;", spMinDate | spMaxDate, 0, 0, kNow - 28 * day - 5 * day / 24 - day / 48, kNow - day / 2},
      {"text", [](TFmFilters& f) { f.edAuthor->setText("Ann"); }, u"*.wab;*.vcf;", spDocInfo, 0, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    // A fresh panel for each row keeps earlier clicks from carrying over. The driver stays the
    // same and its record grows, which is why Applied() takes the last entry.
    SetUp();
    c.Set(*panel);
    panel->btnSearch->click();
    const TSearchParams& p = Applied();
    SCOPED_TRACE(c.What);
    EXPECT_EQ(p.sFileMask, c.Mask);
    EXPECT_EQ(p.flags, c.Flags);
    EXPECT_EQ(p.MinSize, c.MinSize);
    EXPECT_EQ(p.MaxSize, c.MaxSize);
    EXPECT_EQ(Int(p.MinDate), c.MinDate);
    EXPECT_EQ(Int(p.MaxDate), c.MaxDate);
    EXPECT_FALSE(p.lookSubDirs);
    // The panel's own copy of the criteria must hold the same date as the one handed to the
    // driver.
    EXPECT_EQ(Int(panel->fDisplayParams.MinDate), c.MinDate);
  }
}

TEST_F(FiltersTest, EnterInTheMaskAppliesAndResetGoesBack) {
  panel->show();
  panel->edFileName->setText("*.abc;");
  panel->TypeBox(0)->setChecked(false);
  panel->cbShowDeleted->setChecked(false);
  // Enter in the mask field applies once, just as the button would. With the type box off, only
  // the custom text makes up the mask.
  PressEnter(panel->edFileName);
  ASSERT_EQ(driver.Applied.size(), 1u);
  EXPECT_EQ(Applied().sFileMask, u"*.abc;");
  EXPECT_FALSE(Applied().IncludeDeleted);

  // Reset restores the controls and also applies them, so a second entry appears without a press
  // of btnSearch.
  panel->Reset->click();
  ASSERT_EQ(driver.Applied.size(), 2u);
  EXPECT_EQ(Applied().sFileMask, u"*.wab;*.vcf;");
  EXPECT_TRUE(panel->TypeBox(0)->isChecked());
  EXPECT_EQ(panel->edFileName->text(), "*.vcf;");
  EXPECT_TRUE(panel->cbShowDeleted->isChecked());
}

// Applying the panel narrows the main window's list of found files and its status text.
TEST_F(FiltersTest, ApplyChangesTheFoundFilesListAndTheStatusText) {
  driver.Add(u"Contacts.wab", 200000, false);
  driver.Add(u"old.wab", 5000, true);
  driver.Add(u"Ann.vcf", 900, false);
  TfmWabMain window(driver);
  window.show();
  // The window already exists when the filter is applied, so it can take part in the change
  // notice. The default criteria let all three files through.
  driver.ApplyDisplayFilter(panel->fDisplayParams);
  window.OnChangePage(ptScanning, ptListOfFiles);
  EXPECT_EQ(window.fFiles->rowCount(), 3);
  EXPECT_EQ(window.pnlStatusText->text(), "3 WAB(s) selected of 3");

  panel->cbShowDeleted->setChecked(false);
  // The small size limit is 102400 bytes: Contacts.wab with 200000 is too large and old.wab is
  // deleted, so only Ann.vcf with 900 bytes remains.
  panel->rbSmallSize->click();
  panel->btnSearch->click();
  ASSERT_EQ(window.fFiles->rowCount(), 1);
  EXPECT_EQ(window.fFiles->index(0, 0).data().toString(), "Ann.vcf");
  EXPECT_EQ(window.pnlStatusText->text(), "1 WAB(s) selected of 1");

  panel->Reset->click();
  EXPECT_EQ(window.fFiles->rowCount(), 3);
  EXPECT_EQ(window.pnlStatusText->text(), "3 WAB(s) selected of 3");
}

TEST_F(FiltersTest, Picture) {
  // The text section is hidden until this call, so without it the picture would lack that section.
  panel->ShowTextOptions();
  panel->show();
  // The sections start closed, so one toggle opens each. The toggle further down closes the size
  // and date sections again for the second picture.
  for (TFilterSection* s : {panel->pnlFileMask, panel->pnlFileSize, panel->pnlDate, panel->pnlAdv}) s->Toggle();
  panel->rbCustomSize->click();
  panel->rbLastWeek->click();
  Shot(*panel, "filters_panel");
  for (TFilterSection* s : {panel->pnlFileSize, panel->pnlDate}) s->Toggle();
  Shot(*panel, "filters_panel_two_closed");
}

}  // namespace
