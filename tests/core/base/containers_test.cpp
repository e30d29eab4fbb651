#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/base/limited_stream.h"
#include "core/base/list_helpers.h"

namespace {

TEST(LimitedStream, Budget) {
  // One row per step: R n reads n, W n writes n, Z resets, S n seeks to n; the expected answer.
  struct Step {
    char op;
    int64_t n;
    int64_t expected;
  };
  struct Case {
    const char* what;
    int64_t limit;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"read crossing the limit is delivered whole", 10, {{'R', 8, 8}, {'R', 8, 8}, {'R', 8, 0}, {'Z', 0, 0}, {'R', 8, 8}}},
      {"read starting at the limit is delivered", 8, {{'R', 8, 8}, {'R', 8, 8}, {'R', 1, 0}}},
      {"a zero budget still lets the first read through", 0, {{'R', 5, 5}, {'R', 5, 0}, {'W', 1, 0}}},
      {"write cut at the limit", 10, {{'W', 15, 10}, {'W', 1, 0}}},
      {"writes share the budget", 10, {{'W', 4, 4}, {'W', 4, 4}, {'W', 4, 2}, {'Z', 0, 0}, {'W', 4, 4}}},
      {"reads and writes share the count", 10, {{'R', 6, 6}, {'W', 6, 4}, {'R', 1, 1}, {'R', 1, 0}}},
      {"seeks do not count", 10, {{'R', 6, 6}, {'S', 0, 0}, {'S', 50, 50}, {'R', 6, 6}, {'R', 6, 0}}},
      {"short inner read counts what came", 10, {{'S', 96, 96}, {'R', 8, 4}, {'R', 8, 0}, {'S', 0, 0}, {'R', 8, 8}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(100);
    std::iota(bytes.begin(), bytes.end(), 0);
    TMemoryStream inner(bytes);
    TLimitedStream s(&inner, c.limit);
    uint8_t buf[64] = {};
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& st = c.steps[i];
      int64_t got = 0;
      switch (st.op) {
        case 'R': got = s.Read(buf, st.n); break;
        case 'W': got = s.Write(buf, st.n); break;
        case 'S': got = s.Seek(st.n, soBeginning); break;
        case 'Z': s.Reset(); break;
      }
      EXPECT_EQ(got, st.expected) << c.what << ", step " << i;
    }
  }
}

TEST(LimitedStream, CopyFromStreamStopsAtTheFirstShortBlock) {
  std::vector<uint8_t> src(100);
  std::iota(src.begin(), src.end(), 0);
  TMemoryStream source(src);
  source.Seek(40, soBeginning);
  TMemoryStream target;
  TLimitedStream s(&target, 30);
  // Count 0 copies from the start of the source.
  EXPECT_EQ(s.CopyFromStream(source, 0, 16), 30);
  ASSERT_EQ(target.Bytes().size(), 30u);
  EXPECT_EQ(target.Bytes()[29], 29);
  TMemoryStream target2;
  TLimitedStream s2(&target2, 1000);
  source.Seek(10, soBeginning);
  EXPECT_EQ(s2.CopyFromStream(source, 5, 64), 5);
  EXPECT_EQ(target2.Bytes()[0], 10);
}

void* Block(size_t n) { return std::malloc(n); }

TEST(ListHelpers, ReleaseAndPack) {
  TList* list = new TList{Block(4), nullptr, Block(8)};
  FreeListAndItems(list, FreeMemAndNil);
  EXPECT_EQ(list, nullptr);
  FreeListAndItems(list, FreeMemAndNil);  // a missing list is fine

  TList items{Block(1), Block(2), Block(3), Block(4)};
  void* second = items[1];
  void* fourth = items[3];
  TList marks{nullptr, &marks, nullptr, &marks};
  ReleaseUnmarked(&items, &marks, FreeMemAndNil);
  EXPECT_EQ(items, (TList{second, fourth}));
  TList shorter{nullptr};
  ReleaseUnmarked(&items, &shorter, FreeMemAndNil);  // lengths differ: nothing happens
  EXPECT_EQ(items.size(), 2u);
  ReleaseListItems(items, FreeMemAndNil);
  EXPECT_TRUE(items.empty());

  TList objects{new std::vector<int>(3), new std::vector<int>(5)};
  ReleaseListItems(objects, FreeObjectAndNil<std::vector<int>>);
  EXPECT_TRUE(objects.empty());

  auto* rec = static_cast<TDataBlock*>(std::malloc(sizeof(TDataBlock)));
  rec->Length = 3;
  rec->Data = Block(3);
  TList records{rec};
  ReleaseListItems(records, FreeRecordAndNil);
  EXPECT_TRUE(records.empty());
}

TEST(ListHelpers, Comparisons) {
  int pair[2] = {};
  EXPECT_EQ(ComparePointers(&pair[0], &pair[1]), -1);
  EXPECT_EQ(ComparePointers(&pair[1], &pair[0]), 1);
  EXPECT_EQ(ComparePointers(&pair[0], &pair[0]), 0);

  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"abc", "abc", 0}, {"", "abc", 0},
  };
  for (const Case& c : cases) {
    int r = CompareBlocks(c.a, static_cast<int64_t>(std::strlen(c.a)), c.b, static_cast<int64_t>(std::strlen(c.b)));
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  const uint8_t x[] = {0x10}, y[] = {0xF0};
  EXPECT_EQ(CompareBlocks(x, 1, y, 1), 0x10 - 0xF0);  // the byte difference itself
  EXPECT_EQ(CompareBlocks(nullptr, 3, y, 1), 0);
}

TEST(ListHelpers, FindInSortedList) {
  int v[5] = {};
  TList list{&v[0], &v[1], &v[3]};
  const TListComparer cmp = [](const void* a, const void* b) { return ComparePointers(a, b); };
  struct Case {
    int item;
    bool found;
    int32_t index;
  };
  for (const Case& c : {Case{0, true, 0}, Case{1, true, 1}, Case{2, false, 2}, Case{3, true, 2}, Case{4, false, 3}}) {
    int32_t index = -7;
    EXPECT_EQ(FindInSortedList(list, &v[c.item], cmp, index), c.found) << c.item;
    EXPECT_EQ(index, c.index) << c.item;
  }
  int32_t index = -7;
  EXPECT_FALSE(FindInSortedList(TList{}, &v[0], cmp, index));
  EXPECT_EQ(index, 0);
}

}  // namespace
