#include "core/base/lng.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/foundation.h"
#include "core/base/log.h"
#include "core/base/product.h"
#include "core/base/settings.h"
#include "core/platform/codepage.h"
#include "core/platform/host_paths.h"
#include "core/platform/registry.h"
#include "tests/support/scoped_switch.h"
#include "tests/support/scratch_dir.h"

namespace {

TEST(TextTable, NumbersAndFallbacks) {
  ClearMessageTable();
  EXPECT_EQ(GetLngString(1014), u"");
  FillMessageTable();
  struct Case {
    int32_t number;
    const char16_t* text;
  };
  for (const Case& c : {Case{1100, u"1100"}, Case{-1, u"-1"}, Case{5, u""}, Case{0, u""}, Case{999, u""},
                        Case{1099, u""}, Case{1014, u"Please select disk to scan."}, Case{92, u"Scan of the Disk was aborted by user"},
                        Case{897, u"Unallocated space"}, Case{910, u"Waiting for \"%s\" preview. (%d seconds left)"}}) {
    EXPECT_EQ(GetLngString(c.number), c.text) << c.number;
  }
  ClearMessageTable();
}

TEST(Lng, Unescape) {
  EXPECT_EQ(UnescapeLngText(u"a\\nb|c"), u"a\r\nb\tc");
  EXPECT_EQ(UnescapeLngText(u"\\\\n|"), u"\\\r\n\t");
  EXPECT_EQ(UnescapeLngText(u"end\\"), u"end\\");
}

TEST(Lng, ReferencesAndDefaults) {
  TScratchDir dir;
  std::string f = dir / "de.lng";
  WriteTextFile(f,
                "[FileInfo]\r\ntitle=Deutsch\r\nLngID=1031\r\n"
                "[fmPopup]\r\nfmPopup=Schnappschuss\r\nlbTitle=@Common.Title\r\nlbNoDot=@NoDotAtAll\r\n"
                "lbMissing=@Common.Nothing\r\nlbChain=@Common.Ref\r\nlbRaw=a\\nb|c\r\nlbEmptySection=@.Title\r\n"
                "lbLong=" + std::string(2100, 'L') + "\r\n"
                "[Common]\r\nTitle=Titel\r\nRef=@Common.Title\r\n");
  struct Case {
    const char16_t* key;
    const char16_t* dflt;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"fmPopup", u"Snapshot", u"Schnappschuss"},
      {u"lbTitle", u"Title", u"Titel"},
      {u"lbNoDot", u"x\\ny", u"x\r\ny"},         // no "." : nothing found, the unescaped default
      {u"lbMissing", u"a|b", u"a\tb"},           // referenced key missing
      {u"lbChain", u"d", u"@Common.Title"},      // one level only
      {u"lbRaw", u"d", u"a\\nb|c"},              // a value found is used unchanged
      {u"lbEmptySection", u"d", u"d"},
      {u"absent^", u"hint|x", u"hint\tx"},
      {u"lbLong", u"d", std::u16string(2047, u'L')},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadLngText(f, u"FMPOPUP", c.key, c.dflt), c.expected) << std::string(c.key, c.key + 3);
  EXPECT_EQ(ReadLngText(dir / "none.lng", u"fmPopup", u"fmPopup", u"Keep\\n"), u"Keep\r\n");
}

// A scratch installation: settings folder, language folder with two files.
class LanguageChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSettingsFolder(dir / "cfg");
    SetSettingsFilePath(dir / "cfg/tolvane.ini");
    lng = dir / "lng";
    std::filesystem::create_directories(lng);
    SetLanguageFolder(lng);
    WriteTextFile(lng + "/a.lng", "[fileinfo]\nTitle=English\nLngID=1033\n");
    WriteTextFile(lng + "/b.lng", "[FILEINFO]\ntitle=Deutsch\nlngid=1031\n");
    WriteTextFile(lng + "/untitled.lng", "[fileinfo]\nLngID=1031\n");
    WriteTextFile(lng + "/notes.txt", "[fileinfo]\ntitle=Not a language\n");
    SelectOwnProduct();
  }
  void TearDown() override {
    SetSettingsFolder({});
    SetSettingsFilePath({});
    SetLanguageFolder({});
  }
  void SetRegistryLng(const char16_t* id) {
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, GetProgramKey(), u"Lng", id), 0u);
  }
  std::u16string SettingsLng() { return ReadSettingStr(skLng, u"<none>"); }
  TScratchDir dir;
  std::string lng;
};

TEST_F(LanguageChoice, InstallationLanguagePicksTheMatchingFile) {
  SetRegistryLng(u"1031");
  SelectLanguageFile();
  EXPECT_EQ(CurrentLngFile(), lng + "/b.lng");
  EXPECT_EQ(SettingsLng(), u"b.lng");  // written at once
  const auto& list = LanguageList();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], u"English (default)|");
  EXPECT_EQ(list[1], u"English|" + Utf8ToWide(lng + "/a.lng"));
  EXPECT_EQ(list[2], u"Deutsch|" + Utf8ToWide(lng + "/b.lng"));
  WriteSettingStr(skLng, u"changed meanwhile");
  SaveLanguageChoice();
  EXPECT_EQ(SettingsLng(), u"b.lng");  // and again at the end
  EXPECT_TRUE(LanguageList().empty());
}

TEST_F(LanguageChoice, Rules) {
  struct Case {
    const char* what;
    const char16_t* settingsLng;  // nullptr: not set
    const char16_t* registryLng;  // nullptr: key missing
    bool userStoreUsable;
    std::string expectedFile;     // relative to the language folder, or "-1" / ""
    const char16_t* writtenAtOnce;  // nullptr: nothing written
  };
  const Case cases[] = {
      {"no matching file stays -1", nullptr, u"1049", true, "-1", nullptr},
      {"identifier compares exactly", nullptr, u"01031", true, "-1", nullptr},
      {"key created when missing: no translation", nullptr, nullptr, true, "", nullptr},
      {"registry unusable gives 1033", nullptr, nullptr, false, "a.lng", u"a.lng"},
      {"settings name the file", u"b.lng", u"1033", true, "b.lng", u"b.lng"},
      {"settings name a missing file", u"zz.lng", u"1033", true, "zz.lng", u"zz.lng"},
      {"empty choice is the folder itself", u"", u"1033", true, "", u""},
      {"a path in the settings stays inside the folder", u"../../etc/passwd", u"1033", true, "passwd", u"../../etc/passwd"},
  };
  for (const Case& c : cases) {
    TScratchDir scratch;
    std::string cfg = scratch / "cfg";
    if (!c.userStoreUsable) {
      WriteTextFile(scratch / "blocked", "x");
      cfg = scratch / "blocked/cfg";  // below a file: nothing can be made there
    }
    SetSettingsFolder(cfg);
    SetSettingsFilePath(scratch / "settings/tolvane.ini");
    if (c.settingsLng) WriteSettingStr(skLng, c.settingsLng);
    if (c.registryLng) SetRegistryLng(c.registryLng);
    SelectLanguageFile();
    std::string want = c.expectedFile == "-1" ? "-1" : lng + "/" + c.expectedFile;
    if (c.expectedFile.empty()) want = c.settingsLng ? lng + "/" : "";
    EXPECT_EQ(CurrentLngFile(), want) << c.what;
    EXPECT_EQ(SettingsLng(), c.writtenAtOnce ? c.writtenAtOnce : u"<none>") << c.what;
    if (!c.registryLng && c.userStoreUsable) {
      EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, GetProgramKey())) << c.what;
    }
  }
}

TEST_F(LanguageChoice, SavedChoiceIsTheFileName) {
  struct Case {
    const char16_t* settingsLng;
    const char16_t* registryLng;
    const char16_t* saved;
  };
  for (const Case& c : {Case{nullptr, u"1049", u"-1"}, Case{nullptr, nullptr, u""}, Case{u"b.lng", u"1", u"b.lng"}}) {
    TScratchDir scratch;
    SetSettingsFolder(scratch / "cfg");
    SetSettingsFilePath(scratch / "cfg/tolvane.ini");
    if (c.settingsLng) WriteSettingStr(skLng, c.settingsLng);
    if (c.registryLng) SetRegistryLng(c.registryLng);
    SelectLanguageFile();
    SaveLanguageChoice();
    EXPECT_EQ(SettingsLng(), c.saved);
  }
}

TEST(Product, OwnRowTitleAndVersion) {
  SelectOwnProduct();
  ReadFileVersion();
  EXPECT_EQ(ProductCode(), u"QZ");
  EXPECT_EQ(ProductTitle(), u"Ravenlark by Dravimont");
  EXPECT_EQ(GetProgramKey(), u"SOFTWARE\\Dravimont\\Ravenlark\\");
  EXPECT_EQ(ProgramVersion(), u"1.1");
  EXPECT_EQ(GetProgramTitle(), u"Ravenlark by Dravimont 1.1");
  SelectProduct(u"XX");
  EXPECT_EQ(ProductCode(), u"XX");
  EXPECT_EQ(ProductTitle(), u"Ravenlark by Dravimont");  // no such row: the rest stays
  SelectProduct(u"qz");  // exact comparison
  EXPECT_EQ(ProductCode(), u"qz");
  SelectProduct(u"QZ", u"Own title");
  EXPECT_EQ(ProductTitle(), u"Own title");
  SelectOwnProduct();
  EXPECT_EQ(ProductTitle(), u"Ravenlark by Dravimont");
  for (auto [in, out] : {std::pair{u"2.3.0.0", u"2.3"}, {u"2.0.0.5", u"2.0"}, {u"1.1", u"1.1"}, {u"", u""}})
    EXPECT_EQ(VersionTextFromFileVersion(in), out);
}

TEST(Foundation, StartOpensTheDebugLogWhenTheSettingsAskForIt) {
  TScratchDir dir;
  SetSettingsFolder(dir / "cfg");
  SetLanguageFolder(dir / "lng");
  const TOnScopeExit folders([] {
    CloseDebugLog();
    SetSettingsFolder({});
    SetSettingsFilePath({});
    SetLanguageFolder({});
  });
  std::filesystem::create_directories(dir / "cfg");

  WriteTextFile(dir / "cfg/tolvane.ini", "[debug]\nSaveLog=0\n");
  StartFoundation();
  EXPECT_FALSE(DebugLogOpen());
  EXPECT_EQ(GetLngString(1014), u"Please select disk to scan.");
  EXPECT_EQ(GetProgramTitle(), u"Ravenlark by Dravimont 1.1");
  EXPECT_FALSE(ProgramTempFolder().empty());
  StopFoundation();
  EXPECT_EQ(GetLngString(1014), u"");

  WriteTextFile(dir / "cfg/tolvane.ini", "[DEBUG]\nsavelog=1\n");
  StartFoundation();
  ASSERT_TRUE(DebugLogOpen());
  LogText(u"hello");
  std::string defaultLog = dir / "cfg/" + ExecutableName() + "_flush.log";
  EXPECT_EQ(DefaultDebugLogPath(), defaultLog);
  EXPECT_EQ(ReadTextFile(defaultLog), "hello\r\n");
  StopFoundation();
  EXPECT_FALSE(DebugLogOpen());

  WriteTextFile(dir / "cfg/tolvane.ini", "[debug]\nSaveLog=1\nFileNameLog=" + dir / "logs/mine.log" + "\n");
  StartFoundation();
  LogText(u"there");
  StopFoundation();
  EXPECT_EQ(ReadTextFile(dir / "logs/mine.log"), "there\r\n");
}

}  // namespace
