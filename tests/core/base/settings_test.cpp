#include "core/base/settings.h"

#include <gtest/gtest.h>

#include "core/base/product.h"

#include "tests/support/scratch_dir.h"

namespace {

class Settings : public ::testing::Test {
 protected:
  void SetUp() override { SetSettingsFilePath(dir / "cfg/tolvane.ini"); }
  void TearDown() override { SetSettingsFilePath({}); }
  TScratchDir dir;
};

TEST_F(Settings, TypedReadsOfStoredTexts) {
  struct Case {
    const char* stored;  // nullptr: key missing
    int64_t intDefault;
    int64_t asInt;
    bool boolDefault;
    bool asBool;
  };
  const Case cases[] = {
      {nullptr, 60000, 60000, true, true},
      {"", 7, 7, true, true},
      {"abc", 7, 7, true, true},
      {"abc", 7, 7, false, false},
      {"0", 7, 0, true, false},
      {"2", 7, 2, false, true},
      {"-1", 7, -1, false, true},
      {"+12", 7, 12, false, true},
      {"$FF", 7, 255, false, true},
      {"0x10", 7, 16, false, true},
      {"$FFFFFFFF", 7, -1, false, true},
      {"2147483647", 7, 2147483647, false, true},
      {"2147483648", 7, 7, false, false},
      {"-2147483648", 7, -2147483648LL, false, true},
      {"12abc", 7, 7, false, false},
      {"1 2", 7, 7, false, false},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(dir / "cfg");
    WriteTextFile(dir / "cfg/tolvane.ini", c.stored ? std::string("[main]\nv=") + c.stored + "\n" : "[main]\n");
    std::string what = c.stored ? c.stored : "(missing)";
    EXPECT_EQ(ReadSettingInt(u"Main", u"V", c.intDefault), c.asInt) << what;
    EXPECT_EQ(ReadSettingBool(u"MAIN", u"v", c.boolDefault), c.asBool) << what;
  }
}

TEST_F(Settings, WriteCreatesFolderFileAndSectionAndReadsBack) {
  EXPECT_EQ(ReadSettingStr(skLng, kLngDefault), u"-1");
  WriteSettingStr(skLng, u"b.lng");
  WriteIniStr(u"KnowImages", u"0", u"/images/disk one.img");
  EXPECT_EQ(ReadIniStr(u"main", u"lng", u"-1"), u"b.lng");
  EXPECT_EQ(ReadSettingStr(kKnowImagesSection, u"0", u""), u"/images/disk one.img");
  EXPECT_EQ(ReadSettingInt(skPreviewTimeOut, kPreviewTimeOutDefault), 60000);
  EXPECT_EQ(ReadSettingInt(skDefaultFileSize, kDefaultFileSizeDefault), 32768);
  EXPECT_FALSE(ReadSettingBool(skQuickScan, false));
  EXPECT_EQ(ReadSettingStr(skAffiliateWww, kHomePageLink), kHomePageLink);
}

TEST_F(Settings, HomePageDefaultIsTheSiteWithTheProductQuery) {
  SelectOwnProduct();
  EXPECT_EQ(std::u16string(kHomePageLink), std::u16string(kMakerSite) + u"/?product=" + ProductCode());
}

TEST_F(Settings, LongValuesComeBackCutTo1023) {
  WriteSettingStr(u"main", u"long", std::u16string(1100, u'z'));
  EXPECT_EQ(ReadSettingStr(u"main", u"long", u"").size(), 1023u);
  std::string other = dir / "other.ini";
  WriteTextFile(other, "[s]\nk=" + std::string(1500, 'q') + "\n");
  EXPECT_EQ(ReadIniStrFrom(other, u"S", u"K", u""), std::u16string(1023, u'q'));
  EXPECT_EQ(ReadIniStrFrom(dir / "missing.ini", u"S", u"K", u"d"), u"d");
}

TEST_F(Settings, FailingWriteIsSilent) {
  // The settings folder cannot exist: its parent is a file.
  WriteTextFile(dir / "plain", "x");
  SetSettingsFilePath(dir / "plain/tolvane.ini");
  WriteSettingStr(skLng, u"a.lng");
  EXPECT_EQ(ReadSettingStr(skLng, kLngDefault), u"-1");
}

}  // namespace
