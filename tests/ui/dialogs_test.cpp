/*
 * Drives the program's dialogs and helper windows without a user, checking what they return and
 * what state they leave behind. Modal dialogs block their caller, so a step queued by Later finds
 * the active dialog and presses its buttons while the call under test is still waiting. Questions,
 * warnings and folder choices are answered from TScriptedWindowHooks, which also records the boxes
 * for later checks. The progress and waiting windows are tested through their global state, their
 * timing and the exceptions they pass on, and the last test translates a dialog from a language
 * file.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <thread>

#include "core/base/lng.h"
#include "core/base/types.h"
#include "core/platform/codepage.h"
#include "core/platform/user_rights.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_window_hooks.h"
#include "tests/support/scoped_switch.h"
#include "tests/ui/qt_app.h"
#include "ui/driver_dialogs.h"
#include "ui/form_helpers.h"
#include "ui/qt_window_hooks.h"
#include "ui/translate_form.h"
#include "ui/wait_window.h"

namespace {

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    FillMessageTable();
  }
};

std::u16string Utf16(const std::string& s) { return Utf8ToWide(s); }

// Runs Action on the dialog once the modal loop runs.
template <class F>
void Later(F Action) {
  // A zero timer fires only once an event loop runs, so the action must be queued before the
  // blocking call. It is copied into the timer, but the locals it captures by reference must live
  // until that call returns.
  QTimer::singleShot(0, [Action] { Action(); });
}

// Each row opens a new dialog, first tries to dismiss it with Esc and with close(), and then
// presses one button. Only that button may end the modal loop, and it decides the returned code.
TEST_F(DialogsTest, RecoverErrorAnswersRetrySkipCancelAndRefusesEsc) {
  TScriptedWindowHooks hooks;
  struct Row {
    const char* Button;
    int Answer;
  };
  for (const Row row : {Row{"btRetry", kRecoverErrorRetry}, Row{"btSkip", kRecoverErrorSkip},
                        Row{"btCancel", kRecoverErrorCancel}}) {
    std::u16string folder = u"/tmp/";
    bool stayedOnEsc = false;
    Later([&] {
      auto* d = qobject_cast<TfmRecoverError*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      // sendEvent delivers the key before it returns, so the visibility read below already
      // reflects both attempts to close.
      QApplication::sendEvent(d, &esc);
      d->close();
      stayedOnEsc = d->isVisible();
      Shot(*d, "recover_error");
      d->findChild<QPushButton*>(row.Button)->click();
    });
    EXPECT_EQ(ShowRecoverErrorDialog(u"Access is denied", folder, false), row.Answer) << row.Button;
    EXPECT_TRUE(stayedOnEsc) << row.Button;
  }
}

TEST_F(DialogsTest, BrowseMakesRetryASaveAndAnUnusableFolderKeepsTheDialog) {
  TScriptedWindowHooks hooks;
  TScratchDir dir;
  WriteTextFile(dir / "file", "x");
  // "file" is a regular file, so no folder can be created beneath it and the first retry has to
  // fail.
  std::u16string folder = Utf16(dir / "file/under");  // cannot be made
  hooks.BrowseAnswers = {Utf16(dir / "picked")};
  // The picked folder exists before the dialog opens, so the second press of btRetry succeeds and
  // ends the loop.
  std::filesystem::create_directories(dir / "picked");
  bool keptOpen = false;
  QString retryText;
  Later([&] {
    auto* d = qobject_cast<TfmRecoverError*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->btRetry->click();  // the folder cannot be created: a warning, and the dialog stays
    keptOpen = d->isVisible();
    d->btBrowse->click();
    // The caption is read before the next click, because that click closes the dialog.
    retryText = d->btRetry->text();
    Shot(*d, "recover_error_with_folder");
    d->btRetry->click();
  });
  EXPECT_EQ(ShowRecoverErrorDialog(u"Access is denied", folder, true), kRecoverErrorRetry);
  EXPECT_TRUE(keptOpen);
  EXPECT_EQ(retryText, "Save");
  // The chosen folder comes back through the same variable that carried the bad one in, with a
  // slash added at its end.
  EXPECT_EQ(folder, Utf16(dir / "picked/"));
  // One box in total means that only the failed first attempt warned; browsing and saving were
  // silent.
  ASSERT_EQ(hooks.Boxes.size(), 1u);
  EXPECT_EQ(hooks.Boxes[0].Text.rfind(u"Can not create directory", 0), 0u);
}

TEST_F(DialogsTest, MessageBoxesMapFlagsToButtonsAndAnswers) {
  struct Row {
    uint32_t Flags;
    QMessageBox::StandardButton Press;
    int32_t Answer;
    QMessageBox::Icon Icon;
  };
  for (const Row row : {Row{MB_OK | MB_ICONINFORMATION, QMessageBox::Ok, IDOK, QMessageBox::Information},
                        Row{MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO, QMessageBox::Question},
                        Row{MB_YESNO | MB_ICONQUESTION, QMessageBox::Yes, IDYES, QMessageBox::Question},
                        Row{MB_OKCANCEL | MB_ICONWARNING, QMessageBox::Cancel, IDCANCEL, QMessageBox::Warning}}) {
    // The markup in the text must stay literal, which the PlainText check confirms. The box is
    // never run modally: the button is clicked directly and AnswerOf then turns the result into
    // the ID constant.
    std::unique_ptr<QMessageBox> box(MakeAppMessageBox(nullptr, u"<b>not markup</b>", u"Caption", row.Flags));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->icon(), row.Icon);
    ASSERT_NE(box->button(row.Press), nullptr);
    box->button(row.Press)->click();
    EXPECT_EQ(AnswerOf(box.get()), row.Answer);
  }
}

TEST_F(DialogsTest, ProgressWindowCancelsThroughTheQuestionAndRefusesToClose) {
  TScriptedWindowHooks hooks;
  // The flag is global and the second cancel below sets it, so it is put at false through a scope
  // object for this test.
  TScopedValue<std::atomic<bool>> abort(GlobalAbort, false);
  QWidget owner;
  owner.setWindowTitle("Ravenlark");
  owner.show();
  TfmProgress* w = ShowProgressForm(&owner, "Creating image", QIcon());
  EXPECT_FALSE(owner.isEnabled());
  EXPECT_EQ(ProgressForm, w);
  EXPECT_TRUE(w->OnCustomProgess("Sector 10", 42));
  EXPECT_EQ(w->ProgressBar->value(), 42);
  // Closing the window is refused, so the progress display stays until CloseProgressForm is
  // called.
  w->close();
  EXPECT_TRUE(w->isVisible());
  Shot(*w, "progress_window");
  // The answers are used in order: the first cancel is answered No and leaves the flag false, the
  // second is answered Yes and sets it.
  hooks.BoxAnswers = {IDNO, IDYES};
  w->btnCancel->click();
  EXPECT_FALSE(GlobalAbort);
  w->btnCancel->click();
  EXPECT_TRUE(GlobalAbort);
  EXPECT_EQ(hooks.Boxes.back().Text, u"Abort current operation?");
  // Once the flag is set, the progress call returns false instead of true.
  EXPECT_FALSE(w->OnCustomProgess("Sector 11", 43));
  // The pointer is passed by reference and nulled along with the global one, and the owner,
  // disabled while the window was up, is enabled again.
  CloseProgressForm(w);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(ProgressForm, nullptr);
  EXPECT_TRUE(owner.isEnabled());
}

TEST_F(DialogsTest, AdminNoticeAndTheRightsTest) {
  TfmAdminPriv notice(nullptr);
  notice.show();
  Shot(notice, "admin_notice");
  EXPECT_FALSE(notice.lbAdminRightsRequired->text().isEmpty());
  const unsigned none[] = {12345u};
  // The first argument 0 is enough with no groups at all, while 1000 with the single group 12345
  // is refused when the named group does not exist.
  EXPECT_TRUE(CanReadWholeDisks(0, none, 0));
  EXPECT_FALSE(CanReadWholeDisks(1000, none, 1, "no-such-group-here"));
}

TEST_F(DialogsTest, LabelHintOnlyWhenTheLabelReachesPastItsParent) {
  // The label starts at 20 and is 100 wide, so it ends at 120. A parent of 110 cuts it off and
  // gives a hint; a parent of 120 just holds it and gives none.
  for (const auto& [parentWidth, hinted] : {std::pair{110, true}, std::pair{120, false}}) {
    QWidget parent;
    parent.resize(parentWidth, 30);
    QLabel label("a caption that may not fit", &parent);
    label.setGeometry(20, 0, 100, 20);
    UpdateLabelHint(&label);
    EXPECT_EQ(!label.toolTip().isEmpty(), hinted) << parentWidth;
  }
}

TEST_F(DialogsTest, WaitingWindowShowsOnlyForLongWorkAndStaysAWhile) {
  QWidget main;
  main.setGeometry(100, 100, 800, 500);
  main.show();
  // 20 ms of work ends long before the delay of at least 300 ms that the slow case checks, so no
  // window appears.
  const TWaitReport quick = TDeviceEnumWindow::Run(&main, "Searching disks available for scan",
                                                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
  EXPECT_FALSE(quick.Shown);

  const TWaitReport slow = TDeviceEnumWindow::Run(&main, "Searching disks available for scan", [] {
    // The text is set from inside the job through a static call, so the job needs no pointer to
    // the window.
    TDeviceEnumWindow::SetTextMessage("Reading disk 2");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  });
  EXPECT_TRUE(slow.Shown);
  EXPECT_GE(slow.ShownAfterMs, 300);
  // Shown before the work ended and kept at least 700 ms after it.
  EXPECT_GE(slow.ShownAfterMs + slow.VisibleMs, slow.JobMs + 700);

  TDeviceEnumWindow look(&main);
  look.show();
  Shot(look, "waiting_window");

  // An exception thrown by the job must reach the caller of Run with its type kept.
  EXPECT_THROW(TDeviceEnumWindow::Run(&main, "x", [] { throw std::runtime_error("refresh failed"); }),
               std::runtime_error);
}

}  // namespace

namespace {

TEST(TranslateForms, SectionPerWindowKeyPerControl) {
  TestApp();
  FillMessageTable();
  TScratchDir dir;
  // The section bears the window's name, and a key equal to that name sets the title. A plain
  // control key sets its text, a key ending in ^ sets the tooltip, and a value such as
  // @Common.Browse is looked up as key Browse in section Common.
  const std::string lng = dir / "test.lng";
  WriteTextFile(lng,
                "[fmRecoverError]\r\nfmRecoverError=Fehler beim Speichern\r\nbtSkip=Auslassen\r\n"
                "btRetry^=Noch einmal versuchen\r\nbtBrowse=@Common.Browse\r\n"
                "[Common]\r\nBrowse=Durchsuchen ...\r\n");
  TfmRecoverError d("Access is denied", "/tmp/", true);
  TranslateComponent(&d, lng);
  EXPECT_EQ(d.windowTitle(), "Fehler beim Speichern");
  EXPECT_EQ(d.btSkip->text(), "Auslassen");
  EXPECT_EQ(d.btRetry->toolTip(), "Noch einmal versuchen");
  EXPECT_EQ(d.btCancel->text(), "Cancel");  // no key: unchanged
  EXPECT_EQ(d.btBrowse->text(), "Durchsuchen ...");
}

}  // namespace
