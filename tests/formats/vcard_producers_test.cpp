// Cards written by four independent vCard libraries (made at test time by
// tests/fixtures/vcard/make_cards.sh) are read with every name, e-mail and phone number.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/platform/codepage.h"
#include "formats/vcard_reader.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

struct TPerson {
  std::u16string Given, Family, Display, Note;
  std::vector<std::pair<std::string, std::u16string>> Emails;  // kind, address
  std::vector<std::pair<std::string, std::u16string>> Phones;  // kind, number
};

std::map<int, TPerson> ReadPeople() {
  std::ifstream in(std::string(RL_FIXTURE_DIR) + "/vcard/people.tsv");
  std::map<int, TPerson> people;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '\t')) f.push_back(part);
    if (f.size() < 4) continue;
    TPerson& p = people[std::stoi(f[0])];
    const std::u16string value = Utf8ToWide(f[3]);
    if (f[1] == "given") p.Given = value;
    else if (f[1] == "family") p.Family = value;
    else if (f[1] == "fn") p.Display = value;
    else if (f[1] == "note") p.Note = value;
    else if (f[1] == "email") p.Emails.emplace_back(f[2], value);
    else if (f[1] == "tel") p.Phones.emplace_back(f[2], value);
  }
  return people;
}

const std::u16string* PhoneField(const TWAB_Record_fields& c, const std::string& Kind) {
  if (Kind == "work") return &c.Business.Phone;
  if (Kind == "home") return &c.Home.Phone;
  if (Kind == "cell") return &c.Home.Mobile;
  if (Kind == "pager") return &c.Business.Pager;
  if (Kind == "fax") return &c.Business.Fax;
  if (Kind == "homefax") return &c.Home.Fax;
  return nullptr;  // a plain voice number: any free phone field
}

std::vector<std::u16string> AllPhones(const TWAB_Record_fields& c) {
  std::vector<std::u16string> all;
  for (const std::u16string* f : {&c.Business.Phone, &c.Home.Phone, &c.Home.Mobile, &c.Business.Pager,
                                  &c.Business.Fax, &c.Home.Fax, &c.Business.IP_Phone})
    if (!f->empty()) all.push_back(*f);
  std::sort(all.begin(), all.end());
  return all;
}

void ExpectPerson(const TWAB_Record_fields& c, const TPerson& p, bool CheckNote) {
  EXPECT_EQ(c.Name.Display, p.Display);
  EXPECT_EQ(c.Name.First, p.Given);
  EXPECT_EQ(c.Name.Last, p.Family);
  std::vector<std::u16string> mails;
  for (const auto& [kind, address] : p.Emails) {
    mails.push_back(address);
    if (kind == "pref") {
      EXPECT_EQ(c.Name.MailAddress, address);
    }
  }
  EXPECT_EQ(c.Name.EMailAddresses, mails);
  std::vector<std::u16string> phones;
  for (const auto& [kind, number] : p.Phones) {
    phones.push_back(number);
    if (const std::u16string* field = PhoneField(c, kind)) {
      EXPECT_EQ(*field, number) << kind;
    }
  }
  std::sort(phones.begin(), phones.end());
  EXPECT_EQ(AllPhones(c), phones);
  if (CheckNote) {
    EXPECT_EQ(c.Other.Notes, p.Note);
  }
}

class VCardProducers : public ::testing::Test {
 protected:
  void SetUp() override { SetSystemCodePages(1252, 850); }
  void TearDown() override { SetSystemCodePages(0, 0); }
};

TEST_F(VCardProducers, EveryProducerEveryVersionReadsBack) {
  const TScratchDir scratch;
  const std::string command =
      "sh '" + std::string(RL_FIXTURE_DIR) + "/vcard/make_cards.sh' '" + scratch.Folder() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << "make_cards.sh failed";
  const fs::path folder = scratch.Folder();
  const std::map<int, TPerson> people = ReadPeople();
  ASSERT_EQ(people.size(), 5u);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".vcf") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  // vobject 3.0; Text::vCard and sabre 2.1, 3.0; ez-vcard 2.1, 3.0, 4.0; each single and multi.
  ASSERT_EQ(files.size(), 16u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string name = file.filename().string();
    TWAB_Arr cards;
    ASSERT_TRUE(VCard_ParseCards(ReadTextFile(file.string()), cards));
    const bool multi = name.find("-multi") != std::string::npos;
    ASSERT_EQ(cards.size(), multi ? people.size() : 1u);
    // Text::vCard folds quoted-printable lines once more, which changes the note's blanks.
    const bool checkNote = name.rfind("textvcard-2.1", 0) != 0;
    size_t i = 0;
    for (const auto& [number, person] : people) {
      if (i == cards.size()) break;
      SCOPED_TRACE(number);
      ExpectPerson(cards[i++], person, checkNote);
    }
  }
}

}  // namespace
