#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <set>
#include <sstream>

#include "core/base/lng.h"
#include "core/base/stream.h"
#include "core/platform/codepage.h"
#include "formats/address_book_file.h"
#include "formats/thumbnail/contacts_thumbnail.h"
#include "formats/vcard_reader.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_window_hooks.h"
#include "tests/support/wab_writer.h"
#include "tests/support/write_limits.h"
#include "tests/ui/qt_app.h"
#include "ui/form_helpers.h"
#include "ui/wab_preview.h"

namespace {

namespace fs = std::filesystem;

TWAB_Record_fields Contact(const std::u16string& Display, const std::u16string& First = {},
                           const std::u16string& Last = {}, const std::u16string& Mail = {}) {
  TWAB_Record_fields c;
  c.Name.Display = Display;
  c.Name.First = First;
  c.Name.Last = Last;
  c.Name.MailAddress = Mail;
  c.Other.Rec_Type = 1;
  return c;
}

// Runs the event loop for a while, so that the label's 500 ms timer can fire.
void Wait(int Milliseconds) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < Milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    FillMessageTable();
    SetSystemCodePages(1252, 850);
    fs::create_directories(docs / "Documents");
    SetMyDocumentsPath(Utf8ToWide(docs / "Documents"));
    LastExportFolder() = MyDocumentsPath() + u"/Contacts";
    out = docs / "out";
    fs::create_directories(out);
  }
  void TearDown() override { SetSystemCodePages(0, 0); }

  // A frame over Contacts, rendered as the window renders it.
  std::unique_ptr<TFrameWabPreview> Frame(const TWAB_Arr& Contacts) {
    auto f = std::make_unique<TFrameWabPreview>(nullptr);
    f->Init(Contacts);
    f->Render();
    labels.clear();
    QObject::connect(f.get(), &TFrameWabPreview::ExportProgressChanged, [this](const QString& t) { labels << t; });
    return f;
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TScriptedWindowHooks hooks;
  TScratchDir docs;
  std::string out;
  QStringList labels;
};

// A book read from a WAB file: every contact is listed, the first one selected and its card
// shown. The window's picture shows names in Cyrillic, Greek, Chinese, Japanese and Korean.
TEST_F(PreviewTest, BookOfThreeListsEveryContactAndShowsTheFirstCard) {
  TWabFixtureFile book;
  const std::u16string names[] = {u"\u0410\u043D\u043D\u0430 \u041F\u0435\u0442\u0440\u043E\u0432\u0430",
                                  u"\u0393\u03B9\u03CE\u03C1\u03B3\u03BF\u03C2 \u03A0\u03B1\u03C0\u03AC\u03C2",
                                  u"\u738B\u5C0F\u660E \u5C71\u7530 \uAE40\uBBFC\uC900"};
  const char* mails[] = {"anna@example.ru", "giorgos@example.gr", "wang@example.cn"};
  for (int i = 0; i < 3; ++i) {
    TWabFixtureRecord r;
    r.RecId = i + 1;
    r.Properties = {WabText16(0x3001, names[i]), WabText8(0x3002, "SMTP"), WabText8(0x3003, mails[i]),
                    WabText8(0x3A08, "+30 210 555 0100")};
    book.Records.push_back(r);
  }
  TMemoryStream stream(BuildWabFile(book));
  TAddressBookFile_Parse file(&stream);
  ASSERT_TRUE(file.ParseFile());
  ASSERT_EQ(file.Records().size(), 3u);

  // The window renders its frame when it is activated.
  TWabPreview form(nullptr);
  form.FrameWabPreview1->Init(file.Records());
  EXPECT_EQ(form.FrameWabPreview1->lvContactList->topLevelItemCount(), 0);
  form.show();
  form.activateWindow();
  Wait(50);
  EXPECT_EQ(form.windowTitle(), "Address Book Preview");
  QTreeWidget* list = form.FrameWabPreview1->lvContactList;
  ASSERT_EQ(list->topLevelItemCount(), 3);
  std::set<QString> listed;
  for (int i = 0; i < 3; ++i) listed.insert(list->topLevelItem(i)->text(0));
  EXPECT_EQ(listed, (std::set<QString>{Q(names[0]), Q(names[1]), Q(names[2])}));
  ASSERT_EQ(list->currentItem(), list->topLevelItem(0));
  EXPECT_TRUE(list->topLevelItem(0)->isSelected());
  const QString card = form.FrameWabPreview1->HTMLContactSummary->toPlainText();
  EXPECT_TRUE(card.contains(list->topLevelItem(0)->text(0))) << card.toStdString();
  EXPECT_TRUE(card.contains(list->topLevelItem(0)->text(1)));
  EXPECT_EQ(form.FrameWabPreview1->TBXItemOpenFolder->text(), "My Documents/Contacts");
  Shot(form, "preview_window");

  // Another contact's card follows the selection.
  list->setCurrentItem(list->topLevelItem(2));
  EXPECT_TRUE(form.FrameWabPreview1->HTMLContactSummary->toPlainText().contains(list->topLevelItem(2)->text(0)));
}

// Contact text is shown as text: markup in a name is neither run nor loaded.
TEST_F(PreviewTest, MarkupInANameIsShownAsText) {
  auto f = Frame({Contact(u"<script>alert(1)</script><img src=\"file:///etc/hostname\">", u"", u"",
                          u"<b>x@example.org</b>")});
  const QString card = f->HTMLContactSummary->toPlainText();
  EXPECT_TRUE(card.contains("<script>alert(1)</script><img src=\"file:///etc/hostname\">")) << card.toStdString();
  EXPECT_TRUE(card.contains("<b>x@example.org</b>"));
  EXPECT_EQ(f->lvContactList->topLevelItem(0)->text(0), "<script>alert(1)</script><img src=\"file:///etc/hostname\">");
  EXPECT_FALSE(f->HTMLContactSummary->openLinks());
  EXPECT_FALSE(f->HTMLContactSummary->openExternalLinks());
  EXPECT_FALSE(f->HTMLContactSummary->loadResource(QTextDocument::ImageResource, QUrl("file:///etc/hostname")).isValid());
}

// The same contact twice gives two files; the label says 100 % and is emptied after 500 ms;
// the folder becomes the next export's start and is shown by its caption.
TEST_F(PreviewTest, ExportingTheSameContactTwiceKeepsBothFiles) {
  auto f = Frame({Contact(u"Ann", u"Ann", u"Lee", u"ann@example.org")});
  const std::string cards = docs / "Documents/Cards";
  fs::create_directories(cards);
  hooks.BrowseAnswers = {Utf8ToWide(cards), Utf8ToWide(cards)};
  f->TBXItemExport->trigger();
  EXPECT_EQ(f->ExportProgressText(), "Export: 100%");
  EXPECT_EQ(f->TBXItemOpenFolder->text(), "My Documents/Cards");
  EXPECT_EQ(LastExportFolder(), Utf8ToWide(cards));
  Wait(700);
  EXPECT_EQ(f->ExportProgressText(), "");
  f->TBXItemExport->trigger();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(cards)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Ann.vcf", "Ann[1].vcf"}));
  EXPECT_TRUE(hooks.Boxes.empty());
}

TEST_F(PreviewTest, CancelledPickerWritesNothingAndEmptiesTheLabel) {
  auto f = Frame({Contact(u"Ann")});
  hooks.BrowseAnswers = {u""};
  f->TBXItemExportAll->trigger();
  Wait(700);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(labels, QStringList{""});
  EXPECT_FALSE(fs::exists(docs / "Documents/Contacts/Ann.vcf"));
}

// Export All of four contacts whose names would leave the folder, hide the file or name
// nothing: the label steps through the percentages, every file lands inside the folder, and
// each reads back, through an independent parser and through our own reader, with its fields.
TEST_F(PreviewTest, ExportAllWritesEveryContactInsideTheFolder) {
  const TWAB_Arr contacts = {
      Contact(u"", u"\u0410\u043D\u043D\u0430", u"\u041F\u0435\u0442\u0440\u043E\u0432\u0430", u"anna@example.ru"),
      Contact(u"..", u"\u0393\u03B9\u03CE\u03C1\u03B3\u03BF\u03C2", u"\u03A0\u03B1\u03C0\u03AC\u03C2", u"g@example.gr"),
      Contact(u"a/b", u"\u738B", u"\u5C0F\u660E", u"wang@example.cn"),
      Contact(u"..\\..\\x", u"J\u00F6rg", u"M\u00FCller", u"joerg@example.de")};
  auto f = Frame(contacts);
  hooks.BrowseAnswers = {Utf8ToWide(out)};
  f->TBXItemExportAll->trigger();
  EXPECT_EQ(labels, (QStringList{"Export: 0%", "Export: 0%", "Export: 25%", "Export: 50%", "Export: 75%",
                                 "Export: 100%"}));
  Wait(700);
  EXPECT_EQ(labels.back(), "");
  EXPECT_EQ(Files(), (std::vector<std::string>{".._.._x.vcf", "_.vcf", "_[1].vcf", "a_b.vcf"}));
  EXPECT_TRUE(fs::is_empty(docs / "Documents/Contacts"));
  EXPECT_TRUE(hooks.Boxes.empty());

  // Which file holds which contact: by the order of the writes.
  const std::string file[] = {"_.vcf", "_[1].vcf", "a_b.vcf", ".._.._x.vcf"};
  std::string args;
  for (const std::string& name : file) args += " '" + out + "/" + name + "'";
  const std::string report = docs / "report.tsv";
  const std::string command = "/usr/bin/python3 '" + std::string(RL_FIXTURE_DIR) + "/vcard/read_vobject.py' cp1252" +
                              args + " > '" + report + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::multiset<std::string> got, want;
  std::istringstream lines(ReadTextFile(report));
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    got.insert(fs::path(line.substr(0, tab)).filename().string() + line.substr(tab));
  }
  for (size_t i = 0; i < contacts.size(); ++i) {
    const TWAB_Record_fields& c = contacts[i];
    const std::string prefix = file[i] + "\t1\t";
    // The report doubles every backslash.
    std::string fn = WideToUtf8(c.Name.Display);
    for (size_t at = fn.find('\\'); at != std::string::npos; at = fn.find('\\', at + 2)) fn.insert(at, 1, '\\');
    if (!fn.empty()) want.insert(prefix + "fn\t" + fn);
    want.insert(prefix + "family\t" + WideToUtf8(c.Name.Last));
    want.insert(prefix + "given\t" + WideToUtf8(c.Name.First));
    want.insert(prefix + "email\t" + WideToUtf8(c.Name.MailAddress));

    TWAB_Arr back;
    ASSERT_TRUE(VCard_ParseCards(ReadTextFile(out + "/" + file[i]), back));
    ASSERT_EQ(back.size(), 1u);
    // A card without a formatted name is named from its parts.
    EXPECT_EQ(back[0].Name.Display, c.Name.Display.empty() ? c.Name.First + u" " + c.Name.Last : c.Name.Display)
        << file[i];
    EXPECT_EQ(back[0].Name.First, c.Name.First);
    EXPECT_EQ(back[0].Name.Last, c.Name.Last);
    EXPECT_EQ(back[0].Name.MailAddress, c.Name.MailAddress);
  }
  EXPECT_EQ(got, want);
}

// A folder the program may not write to stops the export at once: one error that says what
// failed and how many were written, no file, and no "100%".
TEST_F(PreviewTest, ReadOnlyFolderStopsTheExport) {
  auto f = Frame({Contact(u"Ann"), Contact(u"Bo"), Contact(u"Cy")});
  hooks.BrowseAnswers = {Utf8ToWide(out)};
  {
    TReadOnlyFolderScope readOnly(out);
    if (!readOnly.Active()) GTEST_SKIP() << "this process cannot be refused a write";
    f->TBXItemExportAll->trigger();
  }
  EXPECT_TRUE(Files().empty());
  ASSERT_EQ(hooks.Boxes.size(), 1u);
  EXPECT_NE(hooks.Boxes[0].Text.find(u"0 of 3 contacts were exported"), std::u16string::npos);
  EXPECT_NE(hooks.Boxes[0].Text.find(Utf8ToWide(out)), std::u16string::npos);
  EXPECT_EQ(hooks.Boxes[0].Caption, u"Export");
  EXPECT_FALSE(labels.contains("Export: 100%"));
}

// A write that fails part way: the contacts before it stay, the partial file goes, and the
// message counts what was written.
TEST_F(PreviewTest, FailedWriteRemovesThePartialFileAndCountsTheWritten) {
  TWAB_Record_fields big = Contact(u"Bo");
  big.Other.Notes = std::u16string(4000, u'n');
  auto f = Frame({Contact(u"Ann"), big, Contact(u"Cy")});
  hooks.BrowseAnswers = {Utf8ToWide(out)};
  {
    TFileSizeLimitScope limit(1000);
    f->TBXItemExportAll->trigger();
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"Ann.vcf"});
  ASSERT_EQ(hooks.Boxes.size(), 1u);
  EXPECT_NE(hooks.Boxes[0].Text.find(u"Bo.vcf"), std::u16string::npos);
  EXPECT_NE(hooks.Boxes[0].Text.find(u"1 of 3 contacts were exported"), std::u16string::npos);
  EXPECT_FALSE(labels.contains("Export: 100%"));
}

TEST(ExportFolders, CaptionsAndFolders) {
  struct TCase {
    std::u16string Folder, Caption;
  };
  const std::u16string docs = u"/home/u/Documents", shared = u"/srv/Public";
  const TCase cases[] = {
      {u"/home/u/Documents/Cards", u"My Documents/Cards"},
      {u"/home/u/Documents", u"My Documents"},
      {u"/home/u/Documents/", u"My Documents"},
      {u"/home/u/Documents2", u"/home/u/Documents2"},
      {u"/home/u/documents/Cards", u"/home/u/documents/Cards"},  // letter case matters
      {u"/srv/Public/Cards", u"Shared Documents/Cards"},
      {u"/tmp/x", u"/tmp/x"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ExportFolderCaption(c.Folder, docs, shared), c.Caption) << WideToUtf8(c.Folder);
  EXPECT_EQ(ExportFolderCaption(u"/srv/Public/Cards", docs, u""), u"/srv/Public/Cards");

  TScratchDir scratch;
  const std::u16string deep = Utf8ToWide(scratch / "a/b/c");
  EXPECT_EQ(ResolveExportFolder(deep), deep);
  EXPECT_TRUE(fs::is_directory(scratch / "a/b/c"));
  WriteTextFile(scratch / "file", "x");
  EXPECT_EQ(ResolveExportFolder(Utf8ToWide(scratch / "file/sub")), u"");
}

// The registry offers the contact preview for address books, draws their thumbnails, and
// makes a frame that reads the document it is given.
TEST(PreviewManagerTest, FramesAndThumbnailsByMask) {
  TestApp();
  FillMessageTable();
  TPreviewManager pm;
  EXPECT_EQ(pm.KnowPreviewFiles, u"*.wab;*.vcf;");
  ASSERT_NE(pm.GetPreviewClass(u".vcf"), nullptr);
  EXPECT_EQ(pm.GetPreviewClass(u".vcf")->ClassName, "TFrameWabPreview");
  EXPECT_EQ(pm.GetPreviewClass(u".txt"), nullptr);
  EXPECT_EQ(pm.GetBitmapFunction(u"Book.WAB"), &GetWabBitmap);
  EXPECT_EQ(pm.GetBitmapFunction(u"notes.txt"), nullptr);
  EXPECT_EQ(TPreviewManager::GetFriendlyFrameCaption("TFrameWabPreview"), u"Address Book (wab)");

  const std::string text = "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Bo\r\nEND:VCARD\r\n";
  TPreviewInput in;
  in.Stream = new TMemoryStream(std::vector<uint8_t>(text.begin(), text.end()));
  in.AutoDestroy = true;
  in.FileName = u"cards.vcf";
  QWidget owner;
  TPreviewFrame* current = nullptr;
  bool rendered = false;
  TPreviewFrame* frame = pm.GetPreviewFrame(in, &owner, nullptr, current, rendered);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(rendered);
  EXPECT_EQ(frame, current);
  EXPECT_EQ(pm.PreviewExt, u".vcf");
  EXPECT_EQ(pm.GetPreviewWindowCaption(), u"Preview: cards.vcf");
  EXPECT_EQ(static_cast<TFrameWabPreview*>(frame)->lvContactList->topLevelItemCount(), 2);

  std::vector<std::pair<int, std::u16string>> steps;
  pm.fOnPreviewProgress = [&](int32_t p, std::u16string_view t) {
    steps.emplace_back(p, std::u16string(t));
    return true;
  };
  pm.BeginProgress();
  pm.EndProgress();
  EXPECT_EQ(steps, (std::vector<std::pair<int, std::u16string>>{{0, u"Starting"}, {100, u"Done"}, {-1, u""}}));
}

}  // namespace
