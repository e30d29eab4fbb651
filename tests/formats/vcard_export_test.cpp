#include "formats/vcard_export.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/platform/codepage.h"
#include "core/platform/last_error.h"
#include "formats/vcard_reader.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/write_limits.h"

namespace {

namespace fs = std::filesystem;

class VCardExport : public ::testing::Test {
 protected:
  void SetUp() override { SetSystemCodePages(1252, 850); }
  void TearDown() override { SetSystemCodePages(0, 0); }

  static TWAB_Record_fields Named(const std::u16string& Display) {
    TWAB_Record_fields c;
    c.Name.Display = Display;
    c.Name.MailAddress = u"someone@example.org";
    return c;
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(scratch.Folder())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TScratchDir scratch;
};

// The same name twice, and names that would leave the folder, hide the file or name nothing:
// each becomes one new file directly inside the folder.
TEST_F(VCardExport, NamesStayOneFileInsideTheFolder) {
  struct TCase {
    std::u16string Display;
    std::string File;
  };
  const TCase cases[] = {
      {u"Ann", "Ann.vcf"},         {u"Ann", "Ann[1].vcf"},         {u"", "_.vcf"},
      {u"", "_[1].vcf"},           {u"..", "_[2].vcf"},            {u".", "_[3].vcf"},
      {u"a/b", "a_b.vcf"},         {u"..\\..\\x", ".._.._x.vcf"},  {u"/etc/passwd", "_etc_passwd.vcf"},
      {u"x:y*z?", "x_y_z_.vcf"},   {u"tab\there", "tab_here.vcf"},
  };
  for (const TCase& c : cases) {
    const TVCardExportResult r = ExportContactAsVCard(scratch.Folder(), Named(c.Display));
    ASSERT_EQ(r.Status, vesWritten) << WideToUtf8(c.Display);
    EXPECT_EQ(fs::path(r.Path).parent_path(), fs::path(scratch.Folder()).parent_path()) << r.Path;
    EXPECT_EQ(fs::path(r.Path).filename().string(), c.File);
  }
  EXPECT_EQ(Files().size(), std::size(cases));
}

// A very long name is cut to a name the file system takes, and keeps its extension.
TEST_F(VCardExport, LongNameKeepsItsExtension) {
  const TVCardExportResult r = ExportContactAsVCard(scratch.Folder(), Named(std::u16string(400, u'\u00E9')));
  ASSERT_EQ(r.Status, vesWritten);
  const std::string name = fs::path(r.Path).filename().string();
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(name.substr(name.size() - 4), ".vcf");
}

// The file holds the card as the writer makes it, and reads back with the same fields.
TEST_F(VCardExport, FileReadsBack) {
  TWAB_Record_fields c = Named(u"J\u00F6rg M\u00FCller");
  c.Name.First = u"J\u00F6rg";
  c.Home.Mobile = u"+49 170 1";
  const TVCardExportResult r = ExportContactAsVCard(scratch.Folder(), c);
  ASSERT_EQ(r.Status, vesWritten);
  TWAB_Arr back;
  ASSERT_TRUE(VCard_ParseCards(ReadTextFile(r.Path), back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].Name.Display, c.Name.Display);
  EXPECT_EQ(back[0].Name.First, c.Name.First);
  EXPECT_EQ(back[0].Name.MailAddress, c.Name.MailAddress);
  EXPECT_EQ(back[0].Home.Mobile, c.Home.Mobile);
}

TEST_F(VCardExport, ReadOnlyFolderWritesNothing) {
  TReadOnlyFolderScope readOnly(scratch.Folder());
  if (!readOnly.Active()) GTEST_SKIP() << "this process cannot be refused a write";
  const TVCardExportResult r = ExportContactAsVCard(scratch.Folder(), Named(u"Ann"));
  EXPECT_EQ(r.Status, vesFailed);
  EXPECT_EQ(r.Error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(r.Path.empty());
  EXPECT_TRUE(Files().empty());
}

// A write that fails part way leaves no partial file behind and says why.
TEST_F(VCardExport, FailedWriteLeavesNoPartialFile) {
  TWAB_Record_fields c = Named(u"Ann");
  c.Other.Notes = std::u16string(4000, u'n');
  TVCardExportResult r;
  {
    TFileSizeLimitScope limit(100);
    r = ExportContactAsVCard(scratch.Folder(), c);
  }
  EXPECT_EQ(r.Status, vesFailed);
  EXPECT_EQ(r.Error, ERROR_FILE_TOO_LARGE);
  EXPECT_EQ(fs::path(r.Path).filename().string(), "Ann.vcf");
  EXPECT_TRUE(Files().empty());
}

}  // namespace
