#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/names.h"
#include "core/platform/codepage.h"

namespace {

std::string U8(const std::u16string& S) { return WideToUtf8(S); }

class Names : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = std::string(RL_TEST_TMP) + "/names-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           "-" + std::to_string(getpid());
    ASSERT_EQ(std::system(("rm -rf '" + fDir + "' && mkdir -p '" + fDir + "/dest'").c_str()), 0);
    fDest = fDir + "/dest";
    SetSystemCodePages(1252, 850);
  }
  void TearDown() override { SetSystemCodePages(0, 0); }

  std::set<std::string> Entries(const std::string& Dir) const {
    std::set<std::string> out;
    DIR* d = opendir(Dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.insert(e->d_name);
    closedir(d);
    return out;
  }

  std::string fDir, fDest;
};

}  // namespace

TEST_F(Names, ValidateFileNameKeepsOrDropsThePath) {
  EXPECT_EQ(ValidateFileNameA("C:\\a?b\\c", true), "C:\\a_b\\c");
  EXPECT_EQ(ValidateFileNameA("C:\\a?b\\c", false), "C__a_b_c");
  EXPECT_EQ(ValidateFileNameA("caf\xE9 <1>.vcf", false), "caf\xE9 _1_.vcf");  // a letter of 1252 stays
  EXPECT_EQ(U8(ValidateFileNameW(u"C:\\a|b\\c", true)), "C:\\a_b\\c");
  EXPECT_EQ(U8(ValidateFileNameW(u"C:\\a|b\\c", false)), "C__a_b_c");
  EXPECT_EQ(U8(ValidateFileNameW(u"C:\\a\\..\\b", true)), "C:\\a\\_\\b");  // no climbing with the path kept
  EXPECT_EQ(ValidateFileNameW(u"\u65E5\u672C.vcf", false), u"\u65E5\u672C.vcf");  // CJK ideographs stay
  EXPECT_EQ(ValidateFileNameW(u"\U0001F600.vcf", false), u"\U0001F600.vcf");  // a surrogate pair stays
}

TEST_F(Names, HostileNamesBecomeOneComponentInsideTheDestination) {
  const std::u16string cjk300(300, u'\u4E2D');
  struct Row {
    std::u16string name;
    const char* expected;  // nullptr: checked by the rules below only
  } rows[] = {
      {u"a/b", "a_b"},
      {u"..", "_"},
      {u".", "_"},
      {u"", "_"},
      {u"..\\..\\x", ".._.._x"},
      {u"../../etc/passwd", ".._.._etc_passwd"},
      {u"C:\\x.vcf", "C__x.vcf"},
      {std::u16string(u"a\0b", 3), "a_b"},
      {u"tab\there\r\n\x1F\x7F.vcf", "tab_here____.vcf"},
      {u"lone\xD800surrogate\xDC00.vcf", "lone_surrogate_.vcf"},
      {u"w<i>n:d\"o|w?s*.vcf", "w_i_n_d_o_w_s_.vcf"},
      {u"rtl\u202Etxt.vcf", "rtl_txt.vcf"},  // a direction override cannot disguise the extension
      {cjk300 + u".vcf", nullptr},
      {cjk300, nullptr},
      {std::u16string(300, u'a') + u"." + std::u16string(100, u'b'), nullptr},
  };
  std::set<std::string> seen;
  for (const Row& r : rows) {
    const std::u16string safe = ValidateFileNameW(r.name, false);
    const std::string name = U8(safe);
    if (r.expected) {
      EXPECT_EQ(name, r.expected) << U8(r.name);
    }
    EXPECT_LE(name.size(), kMaxNameBytes) << U8(r.name);
    EXPECT_TRUE(IsValidUtf8(name));
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    EXPECT_FALSE(name.empty());

    int fd = -1;
    const std::string path = MakeUniqueNameW(fDest, r.name, &fd);
    ASSERT_FALSE(path.empty()) << U8(r.name);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(path.substr(0, fDest.size() + 1), fDest + "/");
    const std::string created = path.substr(fDest.size() + 1);
    EXPECT_EQ(created.find('/'), std::string::npos);
    if (seen.insert(name).second) {
      EXPECT_EQ(created, name);  // a repeat gets "[n]"
    }
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  // Everything landed in the destination itself: nothing above it, no subfolders.
  EXPECT_EQ(Entries(fDir), std::set<std::string>{"dest"});
  for (const std::string& e : Entries(fDest)) {
    struct stat st;
    ASSERT_EQ(lstat((fDest + "/" + e).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << e;
  }
  EXPECT_EQ(Entries(fDest).size(), std::size(rows));
  EXPECT_EQ(Entries(fDest).count("_[2]"), 1u);  // "", "." and ".." all became "_"
}

TEST_F(Names, LongNamesKeepTheirExtensionAndRoomForTheCounter) {
  const std::u16string cjk300(300, u'\u4E2D');
  std::set<std::string> made;
  for (int i = 0; i < 3; ++i) {
    const std::string path = MakeUniqueNameW(fDest, cjk300 + u".vcf");
    ASSERT_FALSE(path.empty());
    const std::string name = path.substr(fDest.size() + 1);
    EXPECT_LE(name.size(), kMaxNameBytes);
    EXPECT_EQ(name.substr(name.size() - 4), ".vcf");
    EXPECT_TRUE(IsValidUtf8(name));  // cut at a character boundary
    if (i > 0) {
      EXPECT_NE(name.find("[" + std::to_string(i) + "].vcf"), std::string::npos) << name;
    }
    made.insert(name);
  }
  EXPECT_EQ(made.size(), 3u);
}

TEST_F(Names, ThreeCreationsGiveNumberedNames) {
  EXPECT_EQ(MakeUniqueNameW(fDest, u"x.vcf"), fDest + "/x.vcf");
  EXPECT_EQ(MakeUniqueNameW(fDest + "/", u"x.vcf"), fDest + "/x[1].vcf");
  EXPECT_EQ(MakeUniqueNameW(fDest, u"x.vcf"), fDest + "/x[2].vcf");
  EXPECT_EQ(MakeUniqueNameW(fDest, u"noext"), fDest + "/noext");
  EXPECT_EQ(MakeUniqueNameW(fDest, u"noext"), fDest + "/noext[1]");
  // The 8-bit twin: a character without a form in the system code page becomes "_".
  EXPECT_EQ(MakeUniqueName(fDest, u"\u0416x.vcf"), fDest + "/_x.vcf");
  EXPECT_EQ(MakeUniqueName(fDest, u"caf\u00E9.vcf"), fDest + "/caf\xC3\xA9.vcf");
  EXPECT_EQ(MakeUniqueName(fDest, u"caf\u00E9.vcf"), fDest + "/caf\xC3\xA9[1].vcf");
}

TEST_F(Names, ExistingFilesFoldersAndLinksAreNeverReplaced) {
  const std::string keep = fDest + "/card.vcf";
  FILE* f = std::fopen(keep.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("precious", f);
  std::fclose(f);
  ASSERT_EQ(mkdir((fDest + "/card[1].vcf").c_str(), 0755), 0);
  const std::string target = fDir + "/outside";
  ASSERT_EQ(symlink(target.c_str(), (fDest + "/card[2].vcf").c_str()), 0);  // dangling

  int fd = -1;
  const std::string path = MakeUniqueNameW(fDest, u"card.vcf", &fd);
  EXPECT_EQ(path, fDest + "/card[3].vcf");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "new", 3), 3);
  close(fd);

  char buf[16] = {};
  f = std::fopen(keep.c_str(), "r");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(buf, "precious");
  struct stat st;
  EXPECT_NE(lstat(target.c_str(), &st), 0);  // the link's target was not created
  ASSERT_EQ(lstat((fDest + "/card[2].vcf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(Names, SimultaneousCreationsNeverShareAName) {
  std::mutex lock;
  std::set<std::string> paths;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        const std::string p = MakeUniqueNameW(fDest, u"r.vcf");
        std::lock_guard<std::mutex> guard(lock);
        paths.insert(p);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(paths.count(""), 0u);
  EXPECT_EQ(paths.size(), 160u);
  EXPECT_EQ(Entries(fDest).size(), 160u);
}

TEST_F(Names, MissingFolderFails) {
  EXPECT_EQ(MakeUniqueNameW(fDir + "/missing", u"x.vcf"), "");
}
