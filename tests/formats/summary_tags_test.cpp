#include "formats/summary_tags.h"

#include <gtest/gtest.h>

namespace {

TEST(SummaryTags, AddAnswersOneBasedIndexes) {
  TTagList list;
  EXPECT_EQ(list.GetCount(), 0);
  TWAB_Tag tag;
  tag.ContactCount = 3;
  EXPECT_EQ(list.Add(tag), 1);
  EXPECT_EQ(list.Add(TPictureTags{10, 20}), 2);
  EXPECT_EQ(list.GetCount(), 2);
  TPictureTags picture;
  EXPECT_EQ(list.Get(2, picture), ttPicture);
  EXPECT_EQ(picture.Width, 10);
  EXPECT_EQ(picture.Height, 20);
  // The stored type answers, whatever was asked for.
  EXPECT_EQ(list.Get(1, picture), ttWAB);
  list.Debug_compressed = 5;
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.Debug_compressed, 0);
}

TEST(SummaryTags, OutOfRangeGivesTheEmptyTag) {
  TTagList list;
  TWAB_Tag stored;
  stored.ContactCount = 2;
  stored.Names[0] = u"Ann";
  list.Add(stored);
  for (int idx : {0, 2, -1}) {
    TWAB_Tag tag;
    tag.ContactCount = 9;
    tag.Names[0] = u"junk";
    EXPECT_EQ(list.Get(idx, tag), ttNone);
    EXPECT_EQ(tag.ContactCount, 0);
    EXPECT_EQ(tag.Names[0], u"");
    TPictureTags picture{1, 1};
    EXPECT_EQ(list.Get(idx, picture), ttNone);
    EXPECT_EQ(picture.Width, -1);
    EXPECT_EQ(picture.Height, -1);
  }
}

TEST(SummaryTags, StringsComeBackAsPacked) {
  TTagList list;
  TWAB_Tag tag;
  tag.ContactCount = 7;
  tag.Names[0] = u"Ann";
  tag.EMails[0] = u"ann@x";
  tag.EMails[1] = u"bob@x";
  list.Add(tag);
  TWAB_Tag zeroInside;
  zeroInside.Names[0] = std::u16string(u"Ann\0Bob", 7);
  list.Add(zeroInside);

  TWAB_Tag got;
  EXPECT_EQ(list.Get(1, got), ttWAB);
  EXPECT_EQ(got.ContactCount, 7);
  EXPECT_EQ(got.Names[0], u"Ann");
  EXPECT_EQ(got.Names[1], u"");
  EXPECT_EQ(got.EMails[0], u"ann@x");
  EXPECT_EQ(got.EMails[1], u"bob@x");
  // A zero inside the first name ends it; what follows reads as the second name.
  EXPECT_EQ(list.Get(2, got), ttWAB);
  EXPECT_EQ(got.Names[0], u"Ann");
  EXPECT_EQ(got.Names[1], u"Bob");
}

TEST(SummaryTags, MusicTagKeepsItsPicture) {
  class TPicture : public TTagPicture {};
  TTagList list;
  TMusicTags music;
  music.Title = u"T";
  music.Comment = u"C";
  music.Bitmap = std::make_shared<TPicture>();
  EXPECT_EQ(list.Add(music), 1);
  TMusicTags got;
  EXPECT_EQ(list.Get(1, got), ttMusic);
  EXPECT_EQ(got.Title, u"T");
  EXPECT_EQ(got.Artist, u"");
  EXPECT_EQ(got.Comment, u"C");
  EXPECT_EQ(got.Bitmap, music.Bitmap);
}

}  // namespace
