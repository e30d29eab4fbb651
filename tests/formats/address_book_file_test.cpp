#include "formats/address_book_file.h"

#include <gtest/gtest.h>

#include "formats/wab_format.h"
#include "tests/support/wab_writer.h"

namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// ASCII text as UTF-16 bytes behind Mark.
std::vector<uint8_t> Utf16(std::string_view Mark, bool Little, std::string_view Ascii) {
  std::vector<uint8_t> b(Mark.begin(), Mark.end());
  for (char c : Ascii) {
    b.push_back(Little ? static_cast<uint8_t>(c) : 0);
    b.push_back(Little ? 0 : static_cast<uint8_t>(c));
  }
  return b;
}

// A stream that claims a size far beyond what it holds, as a damaged folder entry can.
class TBogusSizeStream : public TStream {
 public:
  explicit TBogusSizeStream(std::vector<uint8_t> Data) : fData(std::move(Data)) {}
  int64_t Read(void* Buffer, int64_t Count) override { return fData.Read(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return fData.Seek(Offset, Origin); }
  int64_t GetSize() override { return 8LL << 30; }

 private:
  TMemoryStream fData;
};

TEST(AddressBookFile, KindFromTheFirstBytes) {
  struct TRow {
    const char* Name;
    std::vector<uint8_t> Data;
    TAddressBookType Kind;
  };
  std::vector<uint8_t> sig16(WAB_SignatureA.begin(), WAB_SignatureA.end());
  std::vector<uint8_t> sig17 = sig16;
  sig17.push_back(0);
  std::vector<uint8_t> sigB(WAB_SignatureB.begin(), WAB_SignatureB.end());
  sigB.resize(40);
  const TRow rows[] = {
      {"WabSignatureOnly16Bytes", sig16, abUnknown},
      {"WabSignatureA17Bytes", sig17, abWAB},
      {"WabSignatureB", sigB, abWAB},
      {"VCard17Bytes", Bytes("BEGIN:VCARD\r\nFN:A"), abVCard},
      {"VCardLfOnly", Bytes("BEGIN:VCARD\nFN:Ann\n"), abVCard},
      {"VCardAfterBlankLines", Bytes("\r\n\r\n  BEGIN:VCARD\r\nFN:Ann\r\n"), abVCard},
      {"VCardCrOnly", Bytes("BEGIN:VCARD\rFN:Ann\rEND:VCARD\r"), abVCard},
      {"VCardUtf16WithMark", Utf16("\xFF\xFE", true, "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n"), abVCard},
      {"VCardUtf16BigEndian", Utf16("\xFE\xFF", false, "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n"), abVCard},
      {"VCardUtf16WithoutMark", Utf16("", true, "BEGIN:VCARD\nFN:Ann\nEND:VCARD\n"), abVCard},
      {"TextUtf16", Utf16("\xFF\xFE", true, "Hello, this is not an address book"), abUnknown},
      {"VCardAfterByteOrderMark", Bytes("\xEF\xBB\xBF" "BEGIN:VCARD\r\nFN:Ann\r\n"), abVCard},
      {"VCardLowerCase", Bytes("begin:vcard\r\nfn:Ann\r\nend:vcard\r\n"), abVCard},
      {"VCardMixedCase", Bytes("Begin:VCard\nFN:Ann\nEnd:VCard\n"), abVCard},
      {"VCardUtf16LowerCaseCrOnly", Utf16("", false, "\rbegin:vcard\rFN:Ann\rend:vcard\r"), abVCard},
      {"NotAVCard", Bytes("BEGIN:VCALENDAR\r\nX:1\r\n"), abUnknown},
      {"Text", Bytes("Hello, this is not an address book"), abUnknown},
      {"Empty", {}, abUnknown},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TMemoryStream stream(row.Data);
    TAddressBookFile_Parse file(&stream);
    EXPECT_EQ(file.Type(), row.Kind);
    EXPECT_EQ(file.ParseFile(), row.Kind == abVCard);  // the short WAB streams hold no header
  }
  TAddressBookFile_Parse none(nullptr);
  EXPECT_FALSE(none.Assign(nullptr));
  EXPECT_EQ(none.Type(), abUnknown);
}

TEST(AddressBookFile, AssignReadsFromThePositionAndRewinds) {
  std::vector<uint8_t> data(100, 'x');
  const std::string card = "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n";
  data.insert(data.end(), card.begin(), card.end());
  TMemoryStream stream(data);
  stream.Seek(100, soBeginning);
  TAddressBookFile_Parse file(nullptr);
  EXPECT_TRUE(file.Assign(&stream));
  EXPECT_EQ(file.Type(), abVCard);
  EXPECT_EQ(stream.GetPosition(), 0);
}

TEST(AddressBookFile, WabContacts) {
  TWabFixtureFile book;
  TWabFixtureRecord a;
  a.Properties = {WabText8(0x3001, "Ann"), WabText8(0x3003, "ann@x")};
  TWabFixtureRecord b;
  b.Properties = {WabText16(0x3001, u"Bob")};
  book.Records = {a, b};
  TMemoryStream stream(BuildWabFile(book));
  TAddressBookFile_Parse file(&stream);
  ASSERT_EQ(file.Type(), abWAB);
  ASSERT_TRUE(file.ParseFile());
  ASSERT_EQ(file.Records().size(), 2u);
  EXPECT_EQ(file.Records()[1].Name.Display, u"Bob");

  // Every record fails: the reader succeeds, the file does not.
  a.Mystery4 = 0;
  book.Records = {a};
  TMemoryStream broken(BuildWabFile(book));
  TAddressBookFile_Parse bad(&broken);
  EXPECT_FALSE(bad.ParseFile());
  EXPECT_FALSE(bad.PrepareThumbnail());
}

TEST(AddressBookFile, VCardContactsOnePerCard) {
  TMemoryStream stream(Bytes("BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Bob\r\nEND:VCARD\r\n"));
  TAddressBookFile_Parse file(&stream);
  ASSERT_TRUE(file.ParseFile());
  ASSERT_EQ(file.Records().size(), 2u);
  EXPECT_EQ(file.Records()[0].Other.Entry_ID, -1);
  EXPECT_EQ(file.Records()[1].Name.Display, u"Bob");
  EXPECT_TRUE(file.PrepareThumbnail());
}

TEST(AddressBookFile, OversizedStreamIsNotReadWhole) {
  TBogusSizeStream stream(Bytes("BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n"));
  TAddressBookFile_Parse file(&stream);
  ASSERT_EQ(file.Type(), abVCard);
  EXPECT_FALSE(file.ParseFile());
  EXPECT_TRUE(file.Records().empty());
}

// A WAB record that claims a value block of 2 GB behind a stream that claims 8 GB: nothing is
// allocated beyond the bytes really there.
TEST(AddressBookFile, WabBehindABogusSize) {
  TWabFixtureRecord huge;
  huge.Properties = {WabText8(0x3001, "x")};
  huge.DataLen = 0x7FFFFFF0;
  TWabFixtureRecord good;
  good.Properties = {WabText8(0x3001, "Good")};
  TWabFixtureFile book;
  book.Records = {good, huge};
  TBogusSizeStream stream(BuildWabFile(book));
  TAddressBookFile_Parse file(&stream);
  ASSERT_EQ(file.Type(), abWAB);
  ASSERT_TRUE(file.ParseFile());
  ASSERT_EQ(file.Records().size(), 1u);
  EXPECT_EQ(file.Records()[0].Name.Display, u"Good");
}

TEST(AddressBookFile, MadeFromContacts) {
  TWAB_Arr contacts(3);
  contacts[0].Other.Rec_Type = 1;
  contacts[1].Other.Rec_Type = 3;
  contacts[2].Other.Rec_Type = 1;
  contacts[1].Name.EMailAddresses = {u"x"};
  TAddressBookFile_Parse file = TAddressBookFile_Parse::CreateByContacts(contacts);
  EXPECT_EQ(file.Type(), abUnknown);
  ASSERT_EQ(file.Records().size(), 3u);
  for (const auto& c : file.Records()) EXPECT_EQ(c.Other.Rec_Type, 1);
  contacts[1].Name.EMailAddresses[0] = u"changed";
  EXPECT_EQ(file.Records()[1].Name.EMailAddresses[0], u"x");
  EXPECT_TRUE(file.ParseFile());
  EXPECT_FALSE(file.PrepareThumbnail());  // nothing to draw for an object without a kind
  EXPECT_FALSE(TAddressBookFile_Parse::CreateByContacts({}).ParseFile());
}

}  // namespace
