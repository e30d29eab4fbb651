/*
 * Exercises the task panel by calling its mouse and timer handlers directly, so that clicks and
 * animation run without real input or waiting. The fixture builds an open group with a menu item
 * and two check boxes, and a second group with text and a progress bar. The tests then follow
 * positions, click reports and the open and close states of the groups, and check the colours read
 * from a skin image.
 */
#include "ui/exbar.h"

#include <gtest/gtest.h>

#include "tests/ui/qt_app.h"

namespace {

class ExBarTest : public ::testing::Test {
 protected:
  // The ids 7, 8 and 9 tell the items apart in click reports. "Full drive scan" starts unchecked
  // and enabled, "Locked" starts checked and disabled.
  void SetUp() override {
    TestApp();
    bar = std::make_unique<TExBar>();
    bar->resize(218, 400);
    tasks = bar->Groups().Add("Tasks", true);
    menu = tasks->AddMenuItem("Scan drive", "Scan the selected drive", 7, -1);
    check = tasks->AddCheckBox("Full drive scan", "", 8, false, true, false);
    locked = tasks->AddCheckBox("Locked", "", 9, true, false, false);
    info = bar->Groups().Add("Details", false);
    info->AddLine("A line long enough to be wrapped at its blanks inside the panel body", Qt::black, fsBold, true);
    info->AddProgressBar(0, 100, 42, 12, Qt::darkGray, Qt::blue);
    bar->show();
  }
  // A press and release of the mouse on Item, as the paint box reports them.
  void Click(const QRect& Rect) {
    // The move has to come first, because a release counts only on the item the mouse last moved
    // over.
    bar->PaintBoxMouseMove(Rect.center());
    bar->PaintBoxMouseUp(Rect.center());
  }

  std::unique_ptr<TExBar> bar;
  TExGroup* tasks = nullptr;
  TExGroup* info = nullptr;
  TExMenuItem* menu = nullptr;
  TExCheckBox* check = nullptr;
  TExCheckBox* locked = nullptr;
};

TEST_F(ExBarTest, GroupsStackFromTheTopWithTitleAndGap) {
  EXPECT_EQ(tasks->TitleRect().top(), 8);
  EXPECT_EQ(tasks->TitleRect().height(), 32);
  EXPECT_GT(tasks->FullHeight(), 0);
  // The top margin of 8, the title of 32, the body of the first group and a gap of 8 add up to the
  // top of the second.
  EXPECT_EQ(info->TitleRect().top(), 8 + 32 + tasks->FullHeight() + 8);
  EXPECT_EQ(bar->PaintBox()->height(), bar->GroupsHeight());
  Shot(*bar, "exbar");
}

TEST_F(ExBarTest, ClicksReportItemsToggleEnabledBoxesAndOpenGroups) {
  std::vector<int> clicks;
  QObject::connect(bar.get(), &TExBar::OnMenuItemClick, [&](TExMenuItem*, int Id) { clicks.push_back(Id); });
  Click(menu->FClipRect);
  Click(check->FClipRect);
  Click(locked->FClipRect);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0], 7);
  EXPECT_EQ(clicks[1], 8);
  EXPECT_TRUE(check->FChecked);
  EXPECT_TRUE(locked->FChecked);  // disabled: unchanged, not reported

  // A release away from where the mouse last was does nothing.
  bar->PaintBoxMouseMove(menu->FClipRect.center());
  bar->PaintBoxMouseUp(check->FClipRect.center());
  EXPECT_EQ(clicks.size(), 2u);

  // With animation off a click reaches the final state at once, so no timer ticks are needed
  // before the checks.
  bar->SetAnimate(false);
  Click(tasks->TitleRect());
  EXPECT_EQ(tasks->State(), gsClosed);
  EXPECT_EQ(tasks->ShownHeight(), 0);
  Click(tasks->TitleRect());
  EXPECT_EQ(tasks->State(), gsOpen);
}

TEST_F(ExBarTest, AnimationMovesWithAGrowingStepToTheTargetHeight) {
  bar->SetAnimate(true);
  const int full = tasks->FullHeight();
  tasks->OpenClose();
  EXPECT_EQ(tasks->State(), gsClosing);
  int last = full, lastStep = 0, ticks = 0;
  // The tick limit keeps a stuck animation from looping forever. The tick that ends the closing is
  // left out of the growth check, as it may have less height left to cover than a full step.
  while (tasks->State() == gsClosing && ticks < 1000) {
    bar->TimerTick();
    const int step = last - tasks->ShownHeight();
    if (tasks->State() == gsClosing) {
      EXPECT_GT(step, lastStep);
    }
    lastStep = step;
    last = tasks->ShownHeight();
    ++ticks;
  }
  EXPECT_EQ(tasks->State(), gsClosed);
  EXPECT_EQ(tasks->ShownHeight(), 0);
  tasks->OpenClose();
  // ticks runs on from the closing loop, so 2000 bounds both loops together.
  while (tasks->State() == gsOpening && ticks < 2000) {
    bar->TimerTick();
    ++ticks;
  }
  EXPECT_EQ(tasks->State(), gsOpen);
  EXPECT_EQ(tasks->ShownHeight(), full);
}

TEST_F(ExBarTest, SkinColoursComeFromColumnOne) {
  QImage skin(16, 40, QImage::Format_RGB32);
  // Grey fills the rest of the image, so a colour read from any other pixel would not match. The
  // four set pixels lie in column 1 at rows 1, 7, 31 and 37.
  skin.fill(Qt::gray);
  skin.setPixel(1, 1, qRgb(1, 2, 3));
  skin.setPixel(1, 7, qRgb(4, 5, 6));
  skin.setPixel(1, 31, qRgb(7, 8, 9));
  skin.setPixel(1, 37, qRgb(10, 11, 12));
  bar->SetSkin(&skin);
  EXPECT_EQ(bar->BgColor(), QColor(1, 2, 3));
  EXPECT_EQ(bar->GroupBgColor(), QColor(4, 5, 6));
  EXPECT_EQ(bar->SpecialTextColor(), QColor(7, 8, 9));
  EXPECT_EQ(bar->SpecialTextHotColor(), QColor(10, 11, 12));
  bar->SetSkin(nullptr);
  EXPECT_EQ(bar->BgColor(), QColor(Qt::white));
}

}  // namespace
