/*
 * Drives the task bar progress object against scripted window hooks and compares the caption it
 * leaves after position, pause, busy and hide calls. The caption is picked up when the progress
 * object is constructed, so tests set it first or ask for a re-read. The last test goes through
 * the globally installed object instead.
 */
#include "core/engine/taskbar_progress.h"

#include <gtest/gtest.h>

#include "tests/support/scripted_window_hooks.h"

namespace {

TEST(TaskBarProgress, TheCaptionCarriesPercentPauseAndDance) {
  TScriptedWindowHooks hooks;
  hooks.Caption = u"Ravenlark";
  TXpTaskBarProgress p;
  p.SetPosition(42);
  EXPECT_EQ(p.State(), tbpsNormal);
  EXPECT_EQ(hooks.Caption, u"42% - Ravenlark");
  p.Pause();
  EXPECT_EQ(hooks.Caption, u"(Paused) Ravenlark");
  p.Resume();
  EXPECT_EQ(hooks.Caption, u"42% - Ravenlark");
  p.SetMax(1000);  // the caption shows the position as a percentage; the maximum is not used
  p.SetPosition(43);
  EXPECT_EQ(hooks.Caption, u"43% - Ravenlark");
  p.SetPosition(-1);
  EXPECT_EQ(p.State(), tbpsNone);
  EXPECT_EQ(hooks.Caption, u"Ravenlark");

  p.ShowDancingProgress(false);
  EXPECT_EQ(hooks.Caption, u"Ravenlark");
  p.HideProgress();
  p.ShowDancingProgress(true);
  EXPECT_EQ(hooks.Caption, u"(*) Ravenlark");
  p.HideProgress();
  EXPECT_EQ(hooks.Caption, u"Ravenlark");
}

TEST(TaskBarProgress, WithoutACaptionNothingIsWritten) {
  TScriptedWindowHooks hooks;
  TXpTaskBarProgress p;
  hooks.Caption = u"set later";
  p.SetPosition(10);
  EXPECT_EQ(hooks.Caption, u"set later");
  // Construction found an empty caption, so updates wrote nothing; the re-read supplies the text
  // that the percent prefix needs.
  p.ReReadCaptionForXP();
  p.SetPosition(11);
  EXPECT_EQ(hooks.Caption, u"11% - set later");
}

TEST(TaskBarProgress, DeviceEnumerationDancesThenHides) {
  TScriptedWindowHooks hooks;
  hooks.Caption = u"Ravenlark";
  SetTaskBarProgress(CreateTaskBarProgress());
  std::u16string during;
  // The callback copies the caption mid-enumeration, before hiding restores it.
  RunDeviceEnumeration(u"Searching disks available for scan", true, [&] { during = hooks.Caption; });
  EXPECT_EQ(during, u"(*) Ravenlark");
  EXPECT_EQ(hooks.Caption, u"Ravenlark");
  ASSERT_EQ(hooks.WaitingTexts.size(), 1u);
  EXPECT_EQ(hooks.WaitingTexts[0], u"Searching disks available for scan");
  // Uninstalls the global object so that it does not outlive this test's hooks.
  SetTaskBarProgress(nullptr);
}

}  // namespace
