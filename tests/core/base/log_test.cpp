#include "core/base/log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/platform/codepage.h"
#include "tests/support/scratch_dir.h"

namespace {

std::vector<std::pair<std::u16string, TErrorType>> gSeen;
bool gInside = false;
bool gOverlap = false;

void Collect(const std::u16string& Line, TErrorType Type) {
  if (gInside) gOverlap = true;
  gInside = true;
  gSeen.emplace_back(Line, Type);
  gInside = false;
}

std::vector<std::string> SplitCrLf(const std::string& s, bool* allCrLf) {
  std::vector<std::string> lines;
  *allCrLf = true;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) {
      *allCrLf = false;
      lines.push_back(s.substr(pos));
      break;
    }
    if (nl == pos || s[nl - 1] != '\r') *allCrLf = false;
    lines.push_back(s.substr(pos, nl > pos && s[nl - 1] == '\r' ? nl - pos - 1 : nl - pos));
    pos = nl + 1;
  }
  return lines;
}

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen.clear();
    gOverlap = false;
    SetSystemCodePages(1252, 850);
  }
  void TearDown() override {
    SetLogCallback(nullptr);
    CloseDebugLog();
    SetSystemCodePages(0, 0);
  }
  TScratchDir dir;
};

TEST(ErrorTexts, NumbersOutsideTheTable) {
  EXPECT_EQ(GetErrorText(0), u"No Errors");
  EXPECT_EQ(GetErrorText(10), u"Cluster list read false");
  EXPECT_EQ(GetErrorText(38), u"Too many partitions");
  EXPECT_EQ(GetErrorText(41), u"");
  EXPECT_EQ(GetErrorText(45), u"45");
  EXPECT_EQ(GetErrorText(-3), u"-3");
}

TEST_F(Log, LineFormatsBySeverityAndCategory) {
  struct Case {
    uint8_t category;
    int32_t error;
    int32_t win;
    TErrorType type;
    std::u16string text;
    std::u16string line;
  };
  const Case cases[] = {
      {lcStorage, 4, 0, erCritical, u"T", u"Can't open disk  T"},
      {lcGeneral, 0, 0, erDebug, u" x ", u"x"},
      {lcNTFS, 2, 0, erNotify, u"T", u"Read Error  T"},
      {lcFAT, 0, 5, erQuery, u"T", u"Access is denied T"},
      {lcPartitions, 2, 5, erMessageBox, u"at 7", u"Read Error Access is denied at 7"},
      {lcDriveId, 0, 0, erNone, u"", u""},
      {lcCDFS, 45, 0, erCritical, u"", u"45"},
      {lcSectorScan, 3, 2, erDebug, u"", u"Can't close disk The file was not found"},
      {lcDecompression, 0, 0, erNotify, u"\tline one\nline two\r\n", u"line one\nline two"},
      {lcGeneral, 0, 0, erDebug, u"caf\u00E9", u"caf\u00E9"},
  };
  std::string path = dir / "flush.log";
  OpenDebugLog(path);
  SetLogCallback(Collect);
  std::string expectedFile;
  for (const Case& c : cases) {
    LogEvent(c.category, c.error, c.win, c.type, c.text);
    expectedFile += WideToCodePage(1252, c.line) + "\r\n";
  }
  ASSERT_EQ(gSeen.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(gSeen[i].first, cases[i].line) << i;
    EXPECT_EQ(gSeen[i].second, cases[i].type) << i;
    EXPECT_EQ(BuildLogLine(cases[i].error, cases[i].win, cases[i].text), cases[i].line) << i;
  }
  // The file holds the same lines in the ANSI code page ("é" is one byte), each ended by CR LF.
  EXPECT_EQ(ReadTextFile(path), expectedFile);
  EXPECT_NE(expectedFile.find("caf\xE9\r\n"), std::string::npos);
}

TEST_F(Log, PlainTextCalls) {
  SetLogCallback(Collect);
  LogText(u"plain");
  LogWideText(u"wide");
  LogTextNum(u"count=", -42);
  ASSERT_EQ(gSeen.size(), 3u);
  EXPECT_EQ(gSeen[0].first, u"plain");
  EXPECT_EQ(gSeen[1].first, u"wide");
  EXPECT_EQ(gSeen[2].first, u"count=-42");
  for (auto& s : gSeen) EXPECT_EQ(s.second, erDebug);
  SetLogCallback(nullptr);
  LogText(u"nobody listens");
  EXPECT_EQ(gSeen.size(), 3u);
}

TEST_F(Log, OpeningTruncatesAndAFailedOpenStillReachesTheCallback) {
  std::string path = dir / "flush.log";
  WriteTextFile(path, "old contents\r\n");
  OpenDebugLog(path);
  EXPECT_TRUE(DebugLogOpen());
  LogText(u"new");
  EXPECT_EQ(ReadTextFile(path), "new\r\n");
  OpenDebugLog(dir / "no/such/folder/x.log");
  EXPECT_FALSE(DebugLogOpen());
  SetLogCallback(Collect);
  LogText(u"still here");
  ASSERT_EQ(gSeen.size(), 1u);
}

TEST_F(Log, EveryLineSurvivesAKill) {
  std::string path = dir / "flush.log";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OpenDebugLog(path);
    for (int i = 0; i < 200; ++i) LogTextNum(u"line ", i);
    ::kill(::getpid(), SIGKILL);  // no exit handlers, no buffers flushed on the way out
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  bool crlf = false;
  std::vector<std::string> lines = SplitCrLf(ReadTextFile(path), &crlf);
  EXPECT_TRUE(crlf);
  ASSERT_EQ(lines.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)], "line " + std::to_string(i));
}

TEST_F(Log, TwoThreadsLoseNoLineAndInterleaveNone) {
  std::string path = dir / "flush.log";
  OpenDebugLog(path);
  SetLogCallback(Collect);
  constexpr int kLines = 3000;
  auto writer = [](char16_t who) {
    std::u16string prefix = std::u16string(1, who) + u" long enough to be split by a careless writer ";
    for (int i = 0; i < kLines; ++i) LogTextNum(prefix, i);
  };
  std::thread a(writer, u'A'), b(writer, u'B');
  a.join();
  b.join();
  EXPECT_FALSE(gOverlap) << "the callback ran twice at once";
  EXPECT_EQ(gSeen.size(), 2u * kLines);
  bool crlf = false;
  std::vector<std::string> lines = SplitCrLf(ReadTextFile(path), &crlf);
  EXPECT_TRUE(crlf);
  ASSERT_EQ(lines.size(), 2u * kLines);
  int next[2] = {0, 0};
  const std::string middle = " long enough to be split by a careless writer ";
  for (const std::string& l : lines) {
    ASSERT_TRUE(l.size() > middle.size() + 1 && (l[0] == 'A' || l[0] == 'B')) << l;
    ASSERT_EQ(l.substr(1, middle.size()), middle) << l;
    int who = l[0] == 'A' ? 0 : 1;
    ASSERT_EQ(l.substr(1 + middle.size()), std::to_string(next[who])) << l;
    ++next[who];
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

void LoggingCallback(const std::u16string& Line, TErrorType Type) {
  gSeen.emplace_back(Line, Type);
  LogText(u"from inside");  // must neither deadlock nor recurse
}

TEST_F(Log, CallbackThatLogsDoesNotDeadlock) {
  std::string path = dir / "flush.log";
  OpenDebugLog(path);
  SetLogCallback(LoggingCallback);
  LogText(u"outer");
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(ReadTextFile(path), "outer\r\nfrom inside\r\n");
}

}  // namespace
