#include "formats/thumbnail/contacts_thumbnail.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>

#include "tests/support/scratch_dir.h"
#include "tests/support/wab_writer.h"

namespace {

// Text needs a running application; the tests draw offscreen.
class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "rl_thumbnail_tests";
    static char* argv[] = {name, nullptr};
    fApp = std::make_unique<QGuiApplication>(argc, argv);
  }
  void TearDown() override { fApp.reset(); }

 private:
  std::unique_ptr<QGuiApplication> fApp;
};
const auto* const gQt = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

TEST(ContactsThumbnail, LayoutOfASmallPicture) {
  const TThumbnailLayout l = ThumbnailLayout(100, 80, 32, 11, 40, 10);
  EXPECT_EQ(l.RowHeight, 12);
  EXPECT_EQ(l.ColumnX, 50);  // half the width beats a narrower "NameWW"
  EXPECT_EQ(l.HeaderY, 34);
  EXPECT_EQ(l.RuleY, 47);
  EXPECT_EQ(l.FirstRowY, 48);
  EXPECT_EQ(l.Rows, 2);
  EXPECT_EQ(ThumbnailLayout(100, 80, 32, 11, 70, 10).ColumnX, 70);
  EXPECT_EQ(ThumbnailLayout(100, 80, 32, 11, 40, 1).Rows, 1);    // no more rows than contacts
  EXPECT_EQ(ThumbnailLayout(100, 30, 32, 11, 40, 10).Rows, 0);   // too small for any row
}

TEST(ContactsThumbnail, IconsAre32Pixels) {
  for (bool vcard : {false, true}) {
    const QImage icon = ThumbnailIcon(vcard);
    EXPECT_EQ(icon.width(), 32);
    EXPECT_EQ(icon.height(), 32);
  }
  EXPECT_NE(ThumbnailIcon(false), ThumbnailIcon(true));
}

TEST(ContactsThumbnail, DrawsAWabBook) {
  TWabFixtureFile book;
  const char* people[][2] = {{"Ann Archer", "ann@example.com"},   {"Bob Baker", "bob@example.org"},
                             {"Carla Cruz", "carla@example.net"}, {"Dmitri Dorn", "dd@example.ru"},
                             {"Eve Early", "eve@example.de"},     {"Frank Fischer-Longname", "frank.fischer@example.com"}};
  for (const auto& person : people) {
    TWabFixtureRecord r;
    r.Properties = {WabText8(0x3001, person[0]), WabText8(0x3003, person[1])};
    book.Records.push_back(r);
  }
  TMemoryStream stream(BuildWabFile(book));
  QImage image(200, 150, QImage::Format_ARGB32);
  ASSERT_TRUE(GetWabBitmap(&stream, image));
  // White ground, black text somewhere in the list, the margins blank.
  EXPECT_EQ(image.pixelColor(0, 149), QColor(Qt::white));
  int dark = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).value() < 100) ++dark;
  EXPECT_GT(dark, 100);
  for (int y = 0; y < image.height(); ++y) EXPECT_EQ(image.pixelColor(197, y).value() < 100, false) << y;

  const TScratchDir scratch;
  const std::string file = scratch / "wab-thumbnail.png";
  ASSERT_TRUE(image.save(QString::fromStdString(file), "PNG"));
  if (const char* keep = std::getenv("RL_KEEP_THUMBNAIL")) image.save(QString::fromUtf8(keep), "PNG");
}

TEST(ContactsThumbnail, NothingToDraw) {
  QImage image(100, 80, QImage::Format_ARGB32);
  TMemoryStream garbage(std::vector<uint8_t>(64, 'x'));
  EXPECT_FALSE(GetWabBitmap(&garbage, image));
  EXPECT_FALSE(GetWabBitmap(nullptr, image));
  TWAB_Arr contacts(2);
  TAddressBookFile_Parse fromContacts = TAddressBookFile_Parse::CreateByContacts(contacts);
  EXPECT_FALSE(GenerateBitMap(fromContacts, image));
  const std::string card = "BEGIN:VCARD\r\nFN:Ann\r\nEMAIL;PREF;INTERNET:ann@x\r\nEND:VCARD\r\n";
  TMemoryStream vcf(std::vector<uint8_t>(card.begin(), card.end()));
  EXPECT_TRUE(GetWabBitmap(&vcf, image));
  EXPECT_TRUE(DrawContactsThumbnail(image, {}));
}

}  // namespace
