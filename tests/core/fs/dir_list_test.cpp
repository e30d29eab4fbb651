/*
 * Checks a list of find records: access by index, removal, neighbour lookup and sorting, with
 * owned and borrowed records side by side. The tests build records with Entry, put them in a
 * TDirListEx and mostly read the order back through Names. The sort tests add records out of order
 * and compare the whole result, so ties must be settled by a further key or left out of the
 * comparison. Sorting by type name depends on shell hooks set for the whole process, which that
 * test must remove again.
 */
#include "core/fs/dir_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/shell.h"
#include "tests/support/scoped_switch.h"

namespace {

// The fields are set after InitFindData so that it cannot overwrite them. The default Reference of
// 100 keeps ordinary records apart from the -2 that makes a folder sort near the top. Created
// fills just the low half of the time, enough to order small numbers.
TNTFS_FIND_DATA Entry(std::u16string_view Name, uint32_t Attributes = 0, int64_t Size = 0, uint32_t Created = 0,
                      int64_t Reference = 100) {
  TNTFS_FIND_DATA f;
  InitFindData(f, Reference, 5);
  SetFindDataName(f, Name);
  f.dwFileAttributes = Attributes;
  f.FileSize = Size;
  f.ftCreationTime.dwLowDateTime = Created;
  return f;
}

std::vector<std::u16string> Names(const TDirListEx& L) {
  std::vector<std::u16string> out;
  for (int32_t i = 0; i < L.GetCount(); ++i) out.push_back(FindDataName(*L.Get(i)));
  return out;
}

TEST(DirList, IndexesOutsideTheListGiveNothing) {
  TDirListEx l;
  EXPECT_EQ(l.Get(0), nullptr);
  l.Add(Entry(u"a"));
  l.Add(Entry(u"b"));
  EXPECT_EQ(l.Get(-1), nullptr);
  EXPECT_EQ(l.Get(2), nullptr);
  EXPECT_TRUE(l.CheckItem(1));
  EXPECT_FALSE(l.CheckItem(2));
  l.DeleteItem(-1);
  l.DeleteItem(2);
  EXPECT_EQ(l.GetCount(), 2);
  // Removing the first record moves b down to index 0.
  l.DeleteItem(0);
  EXPECT_EQ(Names(l), std::vector<std::u16string>{u"b"});
}

TEST(DirList, BorrowedRecordsAreNeverFreed) {
  // Stack records: freeing one would be caught by the address sanitizer.
  TNTFS_FIND_DATA mine1 = Entry(u"mine1"), mine2 = Entry(u"mine2"), mine3 = Entry(u"mine3");
  {
    TDirListEx l;
    l.Add(Entry(u"own1"));
    // The answer is the new record's index: own1 already holds 0.
    EXPECT_EQ(l.AddParented(&mine1), 1);
    l.AddParented(&mine2);
    l.Add(Entry(u"own2"));
    l.AddParented(&mine3);
    // The list keeps the caller's pointer itself, so mine1 must outlive its place in the list.
    EXPECT_EQ(l.Get(1), &mine1);
    l.DeleteItem(1);
    // After the removal above the list is own1, mine2, own2, mine3, so cutting from index 3 drops
    // just the last.
    l.CutFrom(3);  // own2 stays, mine3 goes
    EXPECT_EQ(Names(l), (std::vector<std::u16string>{u"own1", u"mine2", u"own2"}));
    // Slots set to null are the ones removed when the batch ends. Here they are one borrowed and
    // one owned record, so both kinds go through this path.
    auto marks = l.BeginBatchDelete();
    (*marks)[1] = nullptr;
    (*marks)[2] = nullptr;
    l.EndBatchDelete(marks);
    EXPECT_EQ(marks, nullptr);
    EXPECT_EQ(Names(l), std::vector<std::u16string>{u"own1"});
    l.AddParented(&mine1);
    l.Clear();
    EXPECT_EQ(l.GetCount(), 0);
    // Left in the list on purpose, so that the destructor meets a borrowed record too.
    l.AddParented(&mine2);
  }
  EXPECT_EQ(FindDataName(mine1), u"mine1");
  EXPECT_EQ(FindDataName(mine2), u"mine2");
}

TEST(DirList, PreviousAndNextOfARecord) {
  TDirListEx l;
  for (auto n : {u"a", u"b", u"c"}) l.Add(Entry(n));
  // A separate record, not the one in the list: the lookup must match by content, not by address.
  const TNTFS_FIND_DATA b = Entry(u"b");
  EXPECT_EQ(FindDataName(*l.GetPrevOrNextFile(b, -1)), u"a");
  EXPECT_EQ(FindDataName(*l.GetPrevOrNextFile(b, 1)), u"c");
  EXPECT_EQ(l.GetPrevOrNextFile(b, 2), nullptr);
  EXPECT_EQ(l.GetPrevOrNextFile(Entry(u"a"), -1), nullptr);
  // A record that is not found gives null. If a failed search counted as index -1, adding 1 would
  // wrongly give the first record.
  EXPECT_EQ(l.GetPrevOrNextFile(Entry(u"zz"), 1), nullptr);
}

TEST(DirListSort, DefaultOrderAndLeadingEntries) {
  TDirListEx l;
  l.Add(Entry(u"b.vcf", 0x20, 10, 3));
  l.Add(Entry(u"a.wab", 0x20, 50, 1));
  l.Add(Entry(u"a.wab", 0x20, 20, 9));
  l.Add(Entry(u"a.wab", 0x20, 20, 2));
  l.Add(Entry(u"Zdir", 0x10));
  l.Add(Entry(u"adir", 0x10));
  l.Add(Entry(u"Recovered files", 0x10, 0, 0, -2));
  TNTFS_FIND_DATA lost = Entry(u"Unknown files", 0x10);
  // A second way to be a leading entry, beside the reference -2. Both kinds come after ".." and
  // before the ordinary folders.
  lost.Node_Index = 0xFFFFFFFF;
  l.Add(lost);
  l.Add(Entry(u"..", 0x10));
  l.Sort({});
  // With no keys, folders go before files and case is ignored: by character code Zdir would come
  // before adir.
  EXPECT_EQ(Names(l), (std::vector<std::u16string>{u"..", u"Recovered files", u"Unknown files", u"adir", u"Zdir",
                                                   u"a.wab", u"a.wab", u"a.wab", u"b.vcf"}));
  // The three a.wab records tie on name, so size decides, 20 before 50; the two of size 20 then go
  // by creation time, 2 before 9.
  EXPECT_EQ(l.Get(5)->FileSize, 20);
  EXPECT_EQ(l.Get(5)->ftCreationTime.dwLowDateTime, 2u);
  EXPECT_EQ(l.Get(6)->ftCreationTime.dwLowDateTime, 9u);
  EXPECT_EQ(l.Get(7)->FileSize, 50);
}

TEST(DirListSort, KeysTable) {
  struct Case {
    std::vector<uint8_t> keys;
    std::vector<std::u16string> expected;
  };
  // Key 14 alone puts small.vcf before Mid.wab; with 11 in front the two change places, so an
  // earlier key outranks a later one. The folder stays first under every key.
  const Case cases[] = {
      {{3}, {u"dir", u"big.txt", u"Mid.wab", u"small.vcf"}},  // largest first, folders still first
      {{5}, {u"dir", u"big.txt", u"small.vcf", u"Mid.wab"}},
      {{14}, {u"dir", u"small.vcf", u"Mid.wab", u"big.txt"}},  // names reversed
      {{2}, {u"dir", u"Mid.wab", u"big.txt", u"small.vcf"}},   // upper case first
      {{11, 14}, {u"dir", u"Mid.wab", u"small.vcf", u"big.txt"}},
  };
  for (const Case& c : cases) {
    TDirListEx l;
    l.Add(Entry(u"small.vcf", 0x20, 1, 0, 2));
    l.Add(Entry(u"big.txt", 0x20, 300, 0, 1));
    l.Add(Entry(u"Mid.wab", 0x20, 20, 0, 3));
    l.Add(Entry(u"dir", 0x10, 0, 0, 0));
    l.Sort(c.keys);
    EXPECT_EQ(Names(l), c.expected) << int(c.keys[0]);
  }
}

// The type names sort differently from the file names: "Address Book" belongs to c.wab, the last
// name, so a sort that fell back to names would show.
class TTypeNames : public TShellHooks {
 public:
  std::u16string TypeName(std::u16string_view FileName) override {
    if (FileName.ends_with(u".wab")) return u"Address Book";
    if (FileName.ends_with(u".vcf")) return u"vCard File";
    return u"text document";
  }
};

TEST(DirListSort, ByShellTypeName) {
  TTypeNames hooks;
  SetShellHooks(&hooks);
  // Declared after hooks, so it is destroyed first and the global pointer never outlives the
  // object, even if the test leaves early. Clearing it twice is harmless.
  const TOnScopeExit noShell([] { SetShellHooks(nullptr); });
  TDirListEx l;
  l.Add(Entry(u"a.txt", 0x20));
  l.Add(Entry(u"b.vcf", 0x20));
  l.Add(Entry(u"c.wab", 0x20));
  l.Sort({13});
  SetShellHooks(nullptr);
  EXPECT_EQ(Names(l), (std::vector<std::u16string>{u"c.wab", u"a.txt", u"b.vcf"}));
}

TEST(DirListSort, ManyEqualRecordsSortConsistently) {
  // Equal leading entries and equal keys must not break the order (a strict weak order).
  TDirListEx l;
  for (int i = 0; i < 200; ++i) {
    // Of the numbers 0 to 199, 67 divide by three (0 to 198), which gives 67 leading records and
    // 133 others.
    TNTFS_FIND_DATA f = Entry(i % 3 == 0 ? u"Recovered files" : u"same", 0x10, 0, 0, i % 3 == 0 ? -2 : 7);
    f.Damage = static_cast<int8_t>(i % 2);
    l.Add(f);
  }
  l.Sort({10, 11, 12});
  for (int32_t i = 0; i < 67; ++i) EXPECT_EQ(l.Get(i)->MFT_Reference, -2);
  for (int32_t i = 67; i < 200; ++i) EXPECT_EQ(l.Get(i)->MFT_Reference, 7);
  // Starts at 68 so that the first pair is 67 and 68, both in the second group; Damage may fall
  // where the groups meet.
  for (int32_t i = 68; i < 200; ++i) EXPECT_LE(l.Get(i - 1)->Damage, l.Get(i)->Damage);
}

}  // namespace
