/*
 * Exercises a picture store through its public calls: QImages go in through AddImage, are painted
 * through a QPainter on a small canvas, and come back through GetBitmap. The results of FastDraw
 * and FastDrawEx tell the tests which pictures are decoded at that moment, so the order of Draw
 * and FastDraw calls matters. The pictures are plain colours derived from a number, which lets a
 * test recognise one after it was stored.
 */
#include "ui/large_image_list.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "tests/ui/qt_app.h"

namespace {

QImage Solid(int Shade) {
  QImage i(16, 16, QImage::Format_RGB888);
  i.fill(QColor(Shade, 255 - Shade, 128));
  return i;
}

// Allows up to 11 steps of difference per channel, for pictures that were stored with loss. Shades
// 71 and 82 would still count as equal.
bool Near(QRgb A, QColor B) {
  return std::abs(qRed(A) - B.red()) < 12 && std::abs(qGreen(A) - B.green()) < 12 && std::abs(qBlue(A) - B.blue()) < 12;
}

// Only the last 128 pictures drawn stay decoded: the 129th takes the first one's place, and
// drawing the first again decodes it anew.
TEST(LargeImageList, TheLastPicturesDrawnStayDecoded) {
  TestApp();
  TLargeImageList list(16, 16);
  for (int i = 0; i < 129; ++i) ASSERT_EQ(list.AddImage(Solid(i)), i);
  QImage canvas(16, 16, QImage::Format_RGB888);
  QPainter p(&canvas);
  for (int i = 0; i < 128; ++i) list.Draw(p, 0, 0, i);
  EXPECT_TRUE(list.FastDraw(p, 0, 0, 0));
  EXPECT_FALSE(list.FastDraw(p, 0, 0, 128));
  list.Draw(p, 0, 0, 128);
  EXPECT_TRUE(list.FastDraw(p, 0, 0, 128));
  // The FastDraw of picture 0 above did not renew its place: it still goes first, and picture 1
  // stays.
  EXPECT_FALSE(list.FastDraw(p, 0, 0, 0));
  EXPECT_TRUE(list.FastDraw(p, 0, 0, 1));
  list.DrawEx(p, QRect(0, 0, 8, 8), 0);
  EXPECT_TRUE(list.FastDrawEx(p, QRect(0, 0, 8, 8), 0));
  p.end();

  // 200 % 129 is 71, and picture i was made with shade i, hence the expected red of 71.
  const QImage got = list.GetBitmap(200 % 129);
  ASSERT_FALSE(got.isNull());
  EXPECT_EQ(got.size(), QSize(16, 16));
  EXPECT_TRUE(Near(got.pixel(8, 8), QColor(71, 255 - 71, 128)));
  EXPECT_EQ(list.ReportAllocatedSize().rfind(u"Items Count: 129. Thumbs size: ", 0), 0u);
}

TEST(LargeImageList, InvalidIndexesAreRefused) {
  TestApp();
  TLargeImageList list(16, 16);
  EXPECT_FALSE(list.ValidPictureIndex(0));
  list.AddImage(Solid(10));
  list.AddImage(Solid(20));
  EXPECT_FALSE(list.ValidPictureIndex(-1));
  EXPECT_FALSE(list.ValidPictureIndex(list.GetCount()));
  EXPECT_TRUE(list.ValidPictureIndex(1));
  QImage canvas(16, 16, QImage::Format_RGB888);
  QPainter p(&canvas);
  list.Draw(p, 0, 0, -1);
  list.Draw(p, 0, 0, 2);
  EXPECT_FALSE(list.FastDraw(p, 0, 0, 2));
  p.end();
  EXPECT_TRUE(list.GetBitmap(-1).isNull());
  EXPECT_TRUE(list.GetBitmap(5).isNull());
  EXPECT_EQ(list.AddImage(QImage()), -1);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_FALSE(list.ValidPictureIndex(0));
}

// With rotation and a limit of 10 the 11th picture takes the first one's place and gets index
// 10; index 0 is then no longer valid and the store keeps ten entries.
TEST(LargeImageList, RotationReplacesTheOldest) {
  TestApp();
  TLargeImageList list(16, 16);
  EXPECT_FALSE(list.SetImageRotation(true, 0));
  EXPECT_FALSE(list.SetImageRotation(true, -3));
  EXPECT_FALSE(list.ImageRotation());
  ASSERT_TRUE(list.SetImageRotation(true, 10));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(list.AddImage(Solid(i * 20)), i);
  QImage canvas(16, 16, QImage::Format_RGB888);
  QPainter p(&canvas);
  // Decodes picture 0 first, so that the refused FastDraw below shows that replacing it also drops
  // its decoded copy.
  list.Draw(p, 0, 0, 0);
  EXPECT_TRUE(list.FastDraw(p, 0, 0, 0));
  EXPECT_EQ(list.AddImage(Solid(250)), 10);
  EXPECT_EQ(list.GetCount(), 10);
  EXPECT_FALSE(list.ValidPictureIndex(0));
  EXPECT_FALSE(list.FastDraw(p, 0, 0, 0));
  // Indexes 1 to 10 are valid while the count is 10, so with rotation the count is no upper bound
  // for an index.
  EXPECT_TRUE(list.ValidPictureIndex(10));
  EXPECT_TRUE(list.ValidPictureIndex(1));
  p.end();
  EXPECT_TRUE(Near(list.GetBitmap(10).pixel(4, 4), QColor(250, 5, 128)));
}

// Uncompressed pictures come back exactly.
TEST(LargeImageList, UncompressedPicturesAreExact) {
  TestApp();
  TLargeImageList list(16, 16);
  list.compressed = false;
  QImage pic = Solid(77);
  pic.setPixel(3, 5, qRgb(1, 2, 3));
  ASSERT_EQ(list.AddImage(pic), 0);
  const QImage back = list.GetBitmap(0);
  EXPECT_EQ(back.pixel(3, 5), qRgb(1, 2, 3));
  EXPECT_EQ(back.pixel(0, 0), pic.pixel(0, 0));
}

}  // namespace
