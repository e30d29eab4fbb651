// Web links, the Tools menu and the About box.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/base/lng.h"
#include "core/base/product.h"
#include "core/base/settings.h"
#include "core/platform/codepage.h"
#include "core/platform/host_paths.h"
#include "core/platform/registry.h"
#include "tests/support/scoped_switch.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_window_hooks.h"
#include "tests/ui/qt_app.h"
#include "ui/about_box.h"
#include "ui/form_helpers.h"
#include "ui/tools_menu.h"
#include "ui/web_links.h"

namespace {

// A settings folder of the test's own, with the registry store beside it.
class TTempSettings {
 public:
  // Points the settings folder, the settings file and the machine registry into the scratch
  // folder, so that what a test writes stays there.
  TTempSettings() {
    SetSettingsFolder(fDir / "cfg");
    SetSettingsFilePath(fDir / "cfg/tolvane.ini");
    SetMachineRegistryPath(fDir / "etc/registry.ini");
  }
  // The paths are process-wide, so they are emptied for the next test. InitWebLinks then undoes a
  // home page that ApplyAffiliateLinks replaced. This body runs before fDir is destroyed.
  ~TTempSettings() {
    SetSettingsFolder({});
    SetSettingsFilePath({});
    SetMachineRegistryPath({});
    InitWebLinks();
  }
  std::string operator/(const std::string& Name) const { return fDir / Name; }

 private:
  TScratchDir fDir;
};

class TBrowserless : public TScriptedWindowHooks {
 public:
  // Records the address but answers false, as a desktop does that could not open it, which drives
  // the caller into its error box.
  bool OpenUrl(std::u16string_view Url) override {
    Opened.emplace_back(Url);
    return false;
  }
};

// The text of the error box the next OpenUrl shows, closed at once; empty when none came.
struct TErrorBox {
  QString Text, Caption;
  bool Selectable = false;
};
// The timer is queued before Action runs, because a modal box blocks Action until it is closed.
// The box's own event loop fires the timer, which reads the box and accepts it, and Action then
// returns.
TErrorBox CatchErrorBox(const std::function<void()>& Action) {
  TErrorBox seen;
  QTimer::singleShot(0, [&seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen.Text = box->text();
    seen.Caption = box->windowTitle();
    // qt_msgbox_label is the object name Qt gives the text label inside a QMessageBox.
    const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    seen.Selectable = label && (label->textInteractionFlags() & Qt::TextSelectableByMouse);
    box->accept();
  });
  Action();
  return seen;
}

class LinksTest : public ::testing::Test {
 protected:
  // The message table, the product and the links are shared by the whole process, so each test
  // sets them again before it starts.
  void SetUp() override {
    TestApp();
    FillMessageTable();
    SelectOwnProduct();
    InitWebLinks();
  }
};

TEST_F(LinksTest, AffiliateAddressReplacesTheHomePageOnlyWhenItIsAWebAddress) {
  TTempSettings settings;
  struct Row {
    const char16_t* Value;
    const char16_t* Home;
  } const rows[] = {
      {u"https://partner.example/landing?id=7", u"https://partner.example/landing?id=7"},
      {u"http://partner.example", u"http://partner.example"},
      {u"file:///etc/passwd", kHomePageLink},
      {u"/usr/bin/xterm", kHomePageLink},
      {u"javascript:alert(1)", kHomePageLink},
      {u"mailto:someone@example.org", kHomePageLink},
      {u"https://", kHomePageLink},
  };
  for (const Row& row : rows) {
    WriteSettingStr(skAffiliateWww, row.Value);
    ApplyAffiliateLinks();
    EXPECT_EQ(GetWebLink(0), row.Home) << WideToUtf8(row.Value);
    // The affiliate value touches link 0 only; the support page keeps its product query in every
    // row.
    EXPECT_EQ(GetWebLink(kLinkSupportPage), u"https://www.dravimont.example/support/?product=QZ");
  }
  EXPECT_EQ(GetWebLink(kLinkSupportMail).rfind(u"mailto:", 0), 0u);
  EXPECT_EQ(SiteCaption(), u"www.dravimont.example");

  TScriptedWindowHooks hooks;
  WriteSettingStr(skAffiliateWww, u"https://partner.example/landing?id=7");
  ApplyAffiliateLinks();
  OpenHomePage();  // exactly as written: no product query added
  ASSERT_EQ(hooks.Opened.size(), 1u);
  EXPECT_EQ(hooks.Opened[0], u"https://partner.example/landing?id=7");
}

TEST_F(LinksTest, OnlyWebAddressesOpenAndAFailedOpenShowsTheAddress) {
  TScriptedWindowHooks hooks;
  for (const char16_t* url : {u"file:///bin/sh", u"/bin/sh", u"smb://host/share", u""}) {
    const TErrorBox box = CatchErrorBox([url] { EXPECT_FALSE(OpenUrl(url)); });
    EXPECT_EQ(box.Text, Q(url));
  }
  EXPECT_TRUE(hooks.Opened.empty());  // nothing that is not a web page reaches the desktop

  TBrowserless browserless;
  const TErrorBox box = CatchErrorBox([] { OpenSupportPage(); });
  EXPECT_EQ(box.Text, "https://www.dravimont.example/support/?product=QZ");
  EXPECT_EQ(box.Caption, Q(GetLngString(882)));
  EXPECT_TRUE(box.Selectable);
}

TEST_F(LinksTest, AboutBoxShowsTitleAndSiteAndItsLinksOpenThePages) {
  TScriptedWindowHooks hooks;
  TfmAbout about(nullptr);
  EXPECT_EQ(about.lbProductName->text(), Q(GetProgramTitle()));
  EXPECT_EQ(about.lbWWW->text(), "www.dravimont.example");
  about.show();
  Shot(about, "about_box");
  // The handlers are called directly, without mouse events. The order of the two calls fixes which
  // entry of Opened belongs to which link.
  about.lbWWWClick();
  about.tbxSupportClick();
  ASSERT_EQ(hooks.Opened.size(), 2u);
  EXPECT_EQ(hooks.Opened[0], GetWebLink(0));
  EXPECT_EQ(hooks.Opened[1], GetWebLink(kLinkSupportPage));
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&about, &esc);
  EXPECT_FALSE(about.isVisible());
}

class ToolsTest : public LinksTest {
 protected:
  // The table outlives the test, so it is emptied here to keep its rows out of the next one.
  void TearDown() override { ToolsTable().clear(); }
};

TEST_F(ToolsTest, RowsAfterTheSubmenuRowGoInsideAndOurOwnTitleIsHidden) {
  QMenu help;
  QMenu* tools = help.addMenu("Tools");
  CreateToolsMenu(tools);
  EXPECT_FALSE(tools->menuAction()->isVisible());  // no rows: no Tools item

  // The product title with a suffix, so the row is hidden although its text is not equal to the
  // title.
  const std::u16string self = ProductTitle() + u" Portable";
  ToolsTable() = {{u"Alpha Viewer", u"Views alpha files", u"SOFTWARE\\Test\\Alpha\\", 0},
                  {self, u"", u"SOFTWARE\\Test\\Self\\", 1},
                  {u"", u"", u"", -1},
                  {u"More tools", u"", u"", kToolsSubmenuIcon},
                  {u"Beta Finder", u"Finds beta", u"SOFTWARE\\Test\\Beta\\", 2},
                  {u"", u"", u"", -1},
                  {u"Gamma Saver", u"", u"SOFTWARE\\Test\\Gamma\\", 3}};
  CreateToolsMenu(tools);
  EXPECT_TRUE(tools->menuAction()->isVisible());
  const QList<QAction*> top = tools->actions();
  // Seven rows give four items at the top: Alpha, the hidden own title, a separator and the
  // submenu. The three rows after the submenu row go inside it.
  ASSERT_EQ(top.size(), 4);
  EXPECT_EQ(top[0]->text(), "Alpha Viewer");
  EXPECT_EQ(top[0]->toolTip(), "Views alpha files");
  EXPECT_TRUE(top[0]->isVisible());
  EXPECT_FALSE(top[1]->isVisible());
  EXPECT_TRUE(top[2]->isSeparator());
  QMenu* more = top[3]->menu();
  ASSERT_NE(more, nullptr);
  const QList<QAction*> inner = more->actions();
  ASSERT_EQ(inner.size(), 3);
  EXPECT_EQ(inner[0]->text(), "Beta Finder");
  // An action carries its row number in ToolsTable, not its position in the menu: Beta is first in
  // the submenu but row 4 of the table. RunTool counts rows the same way.
  EXPECT_EQ(inner[0]->data().toInt(), 4);
  EXPECT_TRUE(inner[1]->isSeparator());
  EXPECT_EQ(inner[2]->text(), "Gamma Saver");
}

TEST_F(ToolsTest, CurrentUserRunValueStartsTheProgramElseTheDownloadIsOffered) {
  TTempSettings settings;
  TScriptedWindowHooks hooks;
  const std::string marker = settings / "started";
  const std::string program = settings / "tool.sh";
  // The script leaves a file behind, which is how the test can tell that the program really ran.
  WriteTextFile(program, "#!/bin/sh\ntouch '" + marker + "'\n");
  ::chmod(program.c_str(), 0755);
  const std::string notExecutable = settings / "plain.txt";
  WriteTextFile(notExecutable, "not a program");
  ToolsTable() = {{u"Alpha Viewer", u"", u"SOFTWARE\\Test\\Alpha\\", 0},
                  {u"Beta Finder", u"", u"SOFTWARE\\Test\\Beta\\", 1},
                  {u"Gamma Saver", u"", u"SOFTWARE\\Test\\Gamma\\", 2}};
  // Alpha's run value names a program and Gamma's a plain text file, while Beta gets none, so the
  // three rows cover started, not installed and not startable. RegWriteString returns 0 on
  // success.
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, u"SOFTWARE\\Test\\Alpha\\", u"run", Utf8ToWide(program)), 0u);
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, u"SOFTWARE\\Test\\Gamma\\", u"run", Utf8ToWide(notExecutable)), 0u);

  EXPECT_TRUE(RunTool(0));
  // RunTool may return before the script has done its work, so the marker is polled for up to 200
  // times 20 ms, about 4 seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_TRUE(hooks.Boxes.empty());

  // The answers are used up in order: IDNO for Beta's box, IDYES for Gamma's.
  hooks.BoxAnswers = {IDNO, IDYES};
  EXPECT_FALSE(RunTool(1));  // not installed, declined: nothing opens
  EXPECT_TRUE(hooks.Opened.empty());
  EXPECT_FALSE(RunTool(2));  // a file that is no program is never started
  ASSERT_EQ(hooks.Boxes.size(), 2u);
  EXPECT_EQ(hooks.Boxes[0].Text,
            u"Beta Finder is not installed. \n\rDo you want to download and install the Beta Finder ?");
  // Only the accepted offer for Gamma opens the download page. RunTool still returned false there,
  // because no program was started.
  ASSERT_EQ(hooks.Opened.size(), 1u);
  EXPECT_EQ(hooks.Opened[0], u"https://www.dravimont.example/download/?s=tools");
}

}  // namespace
