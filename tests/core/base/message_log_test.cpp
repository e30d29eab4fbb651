#include "core/base/message_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "tests/support/scratch_dir.h"

namespace {

TEST(MessageLog, DisplayLevelHidesLowerEntries) {
  TLog log;
  log.Add(0, u"zero");
  log.Add(3, u"three");
  log.Add(1, u"one");
  log.Add(4, u"four");
  EXPECT_EQ(log.NodeCount(), 4);
  log.SetDisplayLevel(3);
  EXPECT_EQ(log.NodeCount(), 2);
  // Any order of access: forward, backward, repeated, out of range.
  struct Case {
    int32_t index;
    uint8_t status;
    const char16_t* text;
  };
  for (const Case& c : {Case{1, 4, u"four"}, Case{0, 3, u"three"}, Case{1, 4, u"four"}, Case{1, 4, u"four"},
                        Case{0, 3, u"three"}}) {
    TLogNode n = log.Get(c.index);
    EXPECT_EQ(n.ErrorStatus, c.status) << c.index;
    EXPECT_EQ(std::u16string(n.Text), c.text) << c.index;
  }
  for (int32_t outside : {-1, 2, 100}) {
    TLogNode n = log.Get(outside);
    EXPECT_EQ(n.Text, nullptr);
    EXPECT_EQ(n.Time, 0);
    EXPECT_EQ(n.ErrorStatus, 0);
  }
  EXPECT_EQ(log.GetAllAsText(), u"zero\r\nthree\r\none\r\nfour");

  // An entry added under the level is stored but not counted; one at the level is.
  log.Add(2, u"two");
  log.Add(5, u"five");
  EXPECT_EQ(log.NodeCount(), 3);
  EXPECT_EQ(std::u16string(log.Get(2).Text), u"five");
  log.SetDisplayLevel(0);
  EXPECT_EQ(log.NodeCount(), 6);
  EXPECT_EQ(std::u16string(log.Get(4).Text), u"two");
  EXPECT_EQ(std::u16string(log.Get(0).Text), u"zero");
}

TEST(MessageLog, TimeTextAndClear) {
  TLog log;
  log.Add(1, nullptr);
  log.Add(1, u"x");
  TLogNode n = log.Get(0);
  EXPECT_EQ(n.Text, nullptr);
  // The stamp is today's local date as a day count since 1899-12-30.
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  double today = 25569.0 + static_cast<double>(now + local.tm_gmtoff) / 86400.0;
  EXPECT_NEAR(n.Time, today, 1.0 / 24);
  EXPECT_EQ(log.GetAllAsText(), u"\r\nx");
  log.Clear();
  EXPECT_EQ(log.NodeCount(), 0);
  EXPECT_EQ(log.Get(0).Text, nullptr);
  EXPECT_EQ(log.GetAllAsText(), u"");
  log.Add(0, u"again");
  EXPECT_EQ(std::u16string(log.Get(0).Text), u"again");
}

TEST(MessageLog, SaveToFile) {
  TScratchDir dir;
  TLog log;
  log.Add(0, u"first");
  log.Add(4, u"second");
  log.SetDisplayLevel(3);  // hidden entries are saved too
  std::string path = dir / "new/folder/log.txt";
  ASSERT_TRUE(log.SaveToFile(path, false));
  EXPECT_EQ(ReadTextFile(path), "first\r\nsecond\r\n");
  ASSERT_TRUE(log.SaveToFile(path, true));
  std::string dated = ReadTextFile(path);
  EXPECT_EQ(dated.front(), '<');
  EXPECT_NE(dated.find("> first\r\n<"), std::string::npos);
  EXPECT_EQ(dated.substr(dated.size() - 10), "> second\r\n");
  WriteTextFile(dir / "file", "x");
  EXPECT_FALSE(log.SaveToFile(dir / "file/log.txt", false));
}

TEST(MessageLog, WrittenFromOneThreadWhileAnotherReads) {
  TLog log;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) log.Add(static_cast<uint8_t>(i % 2 ? 3 : 1), u"line from the read-ahead thread");
    done = true;
  });
  log.SetDisplayLevel(3);
  int64_t reads = 0;
  while (!done) {
    int32_t n = log.NodeCount();
    if (n > 0) {
      TLogNode node = log.Get(n - 1);
      ASSERT_NE(node.Text, nullptr);
      ASSERT_EQ(node.ErrorStatus, 3);
      ++reads;
    }
  }
  writer.join();
  EXPECT_EQ(log.NodeCount(), 10000);
  EXPECT_EQ(log.GetAllAsText().size(), 20000u * 31 + 19999u * 2);
}

}  // namespace
