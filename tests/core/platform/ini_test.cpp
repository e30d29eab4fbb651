#include "core/platform/ini.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "core/platform/codepage.h"
#include "tests/support/scratch_dir.h"

namespace {

struct ReadCase {
  const char* what;
  std::optional<std::string> file;  // nullopt: no file at all
  const char16_t* section;
  const char16_t* key;
  std::u16string expected;  // "dflt" stands for the default
};

TEST(Ini, ReadFollowsPrivateProfileRules) {
  const std::u16string long1100(1100, u'x');
  const ReadCase cases[] = {
      {"missing file", std::nullopt, u"Main", u"Lng", u"dflt"},
      {"missing section", "[Other]\nLng=1\n", u"Main", u"Lng", u"dflt"},
      {"missing key", "[Main]\nLing=1\n", u"Main", u"Lng", u"dflt"},
      {"section name without case", "[MAIN]\nLng=a.lng\n", u"main", u"Lng", u"a.lng"},
      {"key name without case", "[Main]\nlNG=a.lng\n", u"Main", u"Lng", u"a.lng"},
      {"non-ASCII names without case", "[\xC3\x84RGER]\n\xC3\x9C=1\n", u"\u00E4rger", u"\u00FC", u"1"},
      {"LF file", "[a]\nk=1\n[b]\nk=2\n", u"b", u"k", u"2"},
      {"CR LF file", "[a]\r\nk=1\r\n[b]\r\nk=2\r\n", u"b", u"k", u"2"},
      {"last line without break", "[b]\r\nk=2", u"b", u"k", u"2"},
      {"blanks around names and value", "  [ b ]  \n  k  =  two words  \n", u"b", u"k", u"two words"},
      {"enclosing quotes dropped", "[b]\nk=\" padded \"\n", u"b", u"k", u" padded "},
      {"value with '=' inside", "[b]\nk=a=b\n", u"b", u"k", u"a=b"},
      {"empty value is a value", "[b]\nk=\n", u"b", u"k", u""},
      {"first of two sections", "[b]\nk=1\n[B]\nk=2\n", u"b", u"k", u"1"},
      {"comment is no key", "[b]\n;k=1\n", u"b", u"k", u"dflt"},
      {"key before any section", "k=1\n[b]\n", u"b", u"k", u"dflt"},
      {"byte-order mark", "\xEF\xBB\xBF[b]\nk=1\n", u"b", u"k", u"1"},
      {"UTF-8 value", "[b]\nk=\xD0\x96\xF0\x9F\x98\x80\n", u"b", u"k", u"\u0416\U0001F600"},
      {"cut to 1023 units", "[b]\nk=" + std::string(1100, 'x') + "\n", u"b", u"k", long1100.substr(0, 1023)},
      {"cut keeps surrogate pairs whole", "[b]\nk=" + std::string(1022, 'x') + "\xF0\x9F\x98\x80\n", u"b", u"k",
       std::u16string(1022, u'x')},
  };
  for (const ReadCase& c : cases) {
    TScratchDir dir;
    std::string path = dir / "t.ini";
    if (c.file) WriteTextFile(path, *c.file);
    std::u16string want = c.expected == u"dflt" ? u"<default>" : c.expected;
    EXPECT_EQ(IniReadString(path, c.section, c.key, u"<default>", 1024), want) << c.what;
  }
}

struct WriteCase {
  const char* what;
  std::optional<std::string> before;
  const char16_t* section;
  const char16_t* key;
  const char16_t* value;
  std::string after;
};

TEST(Ini, RewriteChangesOneLineAndKeepsTheRest) {
  const WriteCase cases[] = {
      {"new file", std::nullopt, u"Main", u"Lng", u"b.lng", "[Main]\nLng=b.lng\n"},
      {"replace keeps comments, order, spelling and CR LF",
       "; settings\r\n[MAIN]\r\nfoo=1\r\nLNG=a.lng\r\nbar=2\r\n\r\n[debug]\r\nSaveLog=1\r\n", u"main", u"lng", u"b.lng",
       "; settings\r\n[MAIN]\r\nfoo=1\r\nLNG=b.lng\r\nbar=2\r\n\r\n[debug]\r\nSaveLog=1\r\n"},
      {"new key goes before the blank separator", "[a]\nx=1\n\n[b]\ny=2\n", u"a", u"z", u"3",
       "[a]\nx=1\nz=3\n\n[b]\ny=2\n"},
      {"new section at the end of a file without final break", "[a]\nx=1", u"b", u"y", u"2",
       "[a]\nx=1\n[b]\ny=2\n"},
      {"lines it does not know stay", "garbage line\n[a]\nnot a key\nx=1\n", u"a", u"x", u"9",
       "garbage line\n[a]\nnot a key\nx=9\n"},
      {"value with outer blanks is quoted", "[a]\n", u"a", u"x", u" p ", "[a]\nx=\" p \"\n"},
      {"byte-order mark kept", "\xEF\xBB\xBF[a]\nx=1\n", u"a", u"x", u"2", "\xEF\xBB\xBF[a]\nx=2\n"},
  };
  for (const WriteCase& c : cases) {
    TScratchDir dir;
    std::string path = dir / "t.ini";
    if (c.before) WriteTextFile(path, *c.before);
    ASSERT_TRUE(IniWriteString(path, c.section, c.key, c.value)) << c.what;
    EXPECT_EQ(ReadTextFile(path), c.after) << c.what;
    std::u16string back;
    ASSERT_TRUE(IniFindValue(path, c.section, c.key, back)) << c.what;
    EXPECT_EQ(back, c.value) << c.what;
  }
}

int FilesIn(const std::string& folder) {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(Ini, FailedWriteLeavesTheOldFileIntact) {
  const std::string old = "[a]\r\nx=1\r\n; keep me\r\n";
  struct FailCase {
    const char* what;
    std::function<bool(TIniWriteStage)> hook;
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
  };
  const FailCase cases[] = {
      {"cut off after half the text", [](TIniWriteStage s) { return s != iwsTempWritten; }, u"a", u"x", u"2"},
      {"rename refused", [](TIniWriteStage s) { return s != iwsBeforeRename; }, u"a", u"x", u"2"},
      {"value with a line break", nullptr, u"a", u"x", u"2\n[evil]\ny=1"},
      {"key with '='", nullptr, u"a", u"x=y", u"2"},
      {"key with an outer blank", nullptr, u"a", u" x", u"2"},
      // Reading trims a section name, so these would be written but never found again.
      {"section with a leading blank", nullptr, u" a", u"x", u"2"},
      {"section with a trailing blank", nullptr, u"a\t", u"x", u"2"},
  };
  for (const FailCase& c : cases) {
    TScratchDir dir;
    std::string path = dir / "t.ini";
    WriteTextFile(path, old);
    IniSetWriteHook(c.hook);
    EXPECT_FALSE(IniWriteString(path, c.section, c.key, c.value)) << c.what;
    IniSetWriteHook(nullptr);
    EXPECT_EQ(ReadTextFile(path), old) << c.what;
    EXPECT_EQ(FilesIn(dir.Folder()), 1) << c.what << ": no temporary file is left behind";
  }
}

TEST(Ini, ProcessKilledMidWriteLeavesTheOldFileIntact) {
  TScratchDir dir;
  std::string path = dir / "t.ini";
  const std::string old = "[a]\nx=1\n";
  WriteTextFile(path, old);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    IniSetWriteHook([](TIniWriteStage s) {
      if (s == iwsTempWritten) ::_exit(7);  // dies with half the new text written
      return true;
    });
    IniWriteString(path, u"a", u"x", std::u16string(5000, u'y'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(ReadTextFile(path), old);
  EXPECT_EQ(IniReadString(path, u"a", u"x", u"", 1024), u"1");
}

TEST(Ini, ReadOnlyFolderRefusesTheWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TScratchDir dir;
  std::string sub = dir / "ro";
  std::filesystem::create_directory(sub);
  std::string path = sub + "/t.ini";
  WriteTextFile(path, "[a]\nx=1\n");
  std::filesystem::permissions(sub, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_FALSE(IniWriteString(path, u"a", u"x", u"2"));
  std::filesystem::permissions(sub, std::filesystem::perms::owner_all);
  EXPECT_EQ(ReadTextFile(path), "[a]\nx=1\n");
}

TEST(Ini, SectionsForTheRegistryStore) {
  TScratchDir dir;
  std::string path = dir / "r.ini";
  EXPECT_FALSE(IniSectionExists(path, u"K"));
  ASSERT_TRUE(IniAddSection(path, u"K"));
  ASSERT_TRUE(IniAddSection(path, u"k"));  // already there
  EXPECT_EQ(ReadTextFile(path), "[K]\n");
  EXPECT_TRUE(IniSectionExists(path, u"k"));
}

TEST(Ini, WriteThroughSymlinkRewritesTheTarget) {
  TScratchDir dir;
  std::string real = dir / "real.ini";
  std::string link = dir / "link.ini";
  WriteTextFile(real, "[a]\nx=1\n");
  std::filesystem::create_symlink(real, link);
  ASSERT_TRUE(IniWriteString(link, u"a", u"x", u"2"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadTextFile(real), "[a]\nx=2\n");
}

}  // namespace

namespace {

TEST(Ini, OversizedFileIsNotOurs) {
  TScratchDir dir;
  std::string path = dir / "huge.ini";
  WriteTextFile(path, "[a]\nx=1\n");
  std::filesystem::resize_file(path, 17u << 20);  // sparse: cheap to make
  EXPECT_EQ(IniReadString(path, u"a", u"x", u"d", 1024), u"d");
  EXPECT_FALSE(IniWriteString(path, u"a", u"x", u"2"));
  EXPECT_EQ(std::filesystem::file_size(path), 17u << 20);
}

}  // namespace
