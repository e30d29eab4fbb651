#include "core/base/shellinfo.h"

#include <gtest/gtest.h>

#include "core/base/paths.h"
#include "core/platform/shell.h"

#include "tests/support/scoped_switch.h"

namespace {

class RecordingShell : public TShellHooks {
 public:
  std::u16string TypeName(std::u16string_view FileName) override { return u"type of " + std::u16string(FileName); }
  int32_t IconIndex(std::u16string_view Path, bool ByNameOnly) override {
    lastPath = Path;
    return ByNameOnly ? 2 : 1;
  }
  void MessageBox(std::u16string_view Caption, std::u16string_view Text) override {
    caption = Caption;
    text = Text;
  }
  std::u16string lastPath, caption, text;
};

}  // namespace

TEST(ShellInfo, NullHooksAnswerNothingAndInstalledHooksAreAsked) {
  EXPECT_EQ(GetShellTypeName(u"a.vcf"), u"");
  EXPECT_EQ(GetSysIconIndex(u"/tmp"), 0);
  ShowMessageBox(u"nobody sees this");

  RecordingShell shell;
  SetShellHooks(&shell);
  const TOnScopeExit noShell([] { SetShellHooks(nullptr); });
  const TScopedValue icon(FolderIconIndex);
  EXPECT_EQ(GetShellTypeName(u"a.vcf"), u"type of a.vcf");
  EXPECT_EQ(GetSysIconIndexByAttr(u"a.vcf"), 2);  // asked by name only
  EXPECT_EQ(GetSysIconIndexStr(u"/x"), 1);
  ShowMessageBox(u"Saved.");
  EXPECT_EQ(shell.caption, u"Message");
  EXPECT_EQ(shell.text, u"Saved.");
  UpdateFolderIconIndex();
  EXPECT_EQ(FolderIconIndex, 1);
  EXPECT_EQ(shell.lastPath, GetTempDirW());
  SetShellHooks(nullptr);
  EXPECT_EQ(GetSysIconIndex(u"/tmp"), 0);
}
