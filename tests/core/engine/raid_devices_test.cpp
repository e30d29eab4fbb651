// RAID arrays and dynamic volumes as the device manager lists them after a refresh: the md
// arrays the Linux driver wrote, and dynamic-disk sets made from the public LDM notes with
// ldmtool's reading of them as the oracle (tests/fixtures/ldm/make_ldm_fixtures.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/lng.h"
#include "core/engine/address_book_preview.h"
#include "core/engine/recovery_core.h"
#include "core/platform/codepage.h"
#include "core/storage/raid/ldm_manager.h"
#include "core/storage/raid/raid_manager.h"
#include "tests/core/engine/device_test_util.h"
#include "tests/support/fixture_once.h"

namespace {

// The static local makes the script run at most once per process, on the first call. Tests assert
// that the path is not empty before they build file names from it.
const std::string& LdmDir() {
  static const std::string dir =
      MakeFixtureOnce("ldm_fixtures", std::string(RL_FIXTURE_DIR) + "/ldm/make_ldm_fixtures.sh");
  return dir;
}

std::string Md(const std::string& File) { return LdmDir() + "/md/" + File; }

// Reads the expected size that lies beside the images. A missing or unreadable file leaves n at 0,
// which then shows up as a size mismatch in the listing.
int64_t ArraySectors(const std::string& Name) {
  std::ifstream f(Md(Name + ".size"));
  int64_t n = 0;
  f >> n;
  return n;
}

// ASSERT_NE needs a function returning void and leaves only this helper, so the calling test
// carries on after a failed connect.
void Connect(TDeviceHost& H, const std::string& Path) {
  ASSERT_NE(H.Dm.ConnectImage(Utf8ToWide(Path)), nullptr) << Path;
}

// Keeps the bus order, which other tests rely on to pair arrays with their expected data. A slot
// without a bus manager gives an empty list. The pointers are borrowed from the bus, so they must
// not be used after the host is gone.
std::vector<TRaidDevice*> Arrays(TDeviceHost& H, int32_t Slot) {
  std::vector<TRaidDevice*> out;
  TBusManager* bm = H.Dm.BusManager(Slot);
  for (int32_t i = 0; bm && i < bm->GetCount(); ++i)
    if (auto* r = dynamic_cast<TRaidDevice*>(bm->GetDevice(i))) out.push_back(r);
  return out;
}

// One line per array: name, level, members present / members, verdict, size in sectors.
std::string Listing(TDeviceHost& H, int32_t Slot) {
  std::string out;
  for (TRaidDevice* r : Arrays(H, Slot)) {
    // Absent members still have an entry in Disk, so the two counts differ for a damaged array:
    // r5ls without its last image is listed as "Raid Array 1|Raid5|3/4|Recoverable|" and its size.
    const TRaidInfo& i = r->RaidInfo();
    out += WideToUtf8(i.Name) + "|" + WideToUtf8(RaidTypeToText(i.Raid, false)) + "|" +
           std::to_string(CountRaidDisksPresent(i)) + "/" + std::to_string(i.Disk.size()) + "|" +
           WideToUtf8(RaidStateToText(r->RaidState())) + "|" + std::to_string(r->SizeInSectors()) + "\n";
  }
  return out;
}

// Repeats one text line through the sector and cuts it at byte 512. For "ARRAY r1" the line has 26
// bytes, so it fits 19 times and 18 bytes of a twentieth follow. The sector number in the line
// makes a sector read from the wrong place differ. Text may have at most 61 characters, because n
// indexes the 80-byte buffer.
void StampSector(const std::string& Text, int64_t Lba, uint8_t* Out) {
  char line[80];
  const int n = std::snprintf(line, sizeof line, "LBA %012lld %s\n", static_cast<long long>(Lba), Text.c_str());
  for (int i = 0; i < 512; ++i) Out[i] = static_cast<uint8_t>(line[i % n]);
}

// Sectors of Storage that do not hold their stamp (or do not read).
int64_t WrongSectors(TStorage& Storage, const std::string& Text) {
  EXPECT_TRUE(Storage.Open(true, false, false));
  int64_t wrong = 0;
  std::vector<uint8_t> b(256 * 512), want(512);
  // Reads 256 sectors at a time, with a shorter last step when the size is not a multiple: 600
  // sectors are read as 256, 256 and 88.
  for (int64_t s = 0; s < Storage.SizeInSectors(); s += 256) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(256, Storage.SizeInSectors() - s));
    if (!Storage.ReadSector(s, b.data(), n)) {
      // A failed read counts the whole block as wrong and skips the comparison, since the buffer
      // may still hold the previous block.
      wrong += n;
      continue;
    }
    for (int32_t i = 0; i < n; ++i) {
      StampSector(Text, s + i, want.data());
      if (std::memcmp(b.data() + 512 * i, want.data(), 512) != 0) ++wrong;
    }
  }
  Storage.Close(false);
  return wrong;
}

// What one md set should look like in the listing, both complete and without its last image.
// Members is also the number of image files, which are numbered from 0.
struct TMdSet {
  std::string Name;
  int32_t Members;
  const char* Level;
  const char* OneLeftOut;  // the verdict with the last member left out
  int64_t LeftOutSize = 0;  // the size then, when not the array's (a span counts what it has)
};

// The order matters: the refresh test connects the sets in this order, expects "Raid Array 1"
// onwards in the same order, and uses the position to choose the stamp text each array is compared
// with.
const std::vector<TMdSet>& MdSets() {
  static const std::vector<TMdSet> sets = {
      {"r1", 2, "Mirror", "Recoverable"},   {"r5ls", 4, "Raid5", "Recoverable"}, {"r5la", 4, "Raid5", "Recoverable"},
      {"r5ra", 3, "Raid5", "Recoverable"},  {"r5rs", 3, "Raid5", "Recoverable"}, {"r4", 3, "Raid4", "Broken"},
      {"r10n3", 3, "Raid 1E", "Recoverable"}, {"r10n4", 4, "Raid 1+0", "Broken"}, {"lin", 3, "Span", "Broken", 9984},
      {"r5part", 3, "Raid5", "Recoverable"},
  };
  return sets;
}

// The address book of every FAT volume of the fixtures, found by listing the volume.
void ExpectAddressBook(TDeviceManager& Dm, TStorage* Volume) {
  ASSERT_NE(Volume, nullptr);
  // Attaches a file system reader to the volume, which the walk below goes through. On a damaged
  // array this is also the step that brings up the warning the callers check.
  ASSERT_TRUE(Dm.InitializateStorageFileSystem(Volume, true));
  const auto entries = WalkVolume(Dm, Volume, true);
  // mcopy keeps the name as a short name; the FAT reader lists it so.
  auto it = entries.find(u"Contacts\\BOOK.VCF");
  ASSERT_NE(it, entries.end()) << "no address book on " << WideToUtf8(Volume->Name(false));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadThroughManager(Dm, it->second, bytes));
  // The byte comparison shows that the file came through the array mapping intact; the contact
  // count after it checks that the fixture itself holds the three cards the scan test expects.
  EXPECT_EQ(bytes, ReadHostFile(std::string(RL_FIXTURE_DIR) + "/ldm/book.vcf"));
  const std::string text(bytes.begin(), bytes.end());
  size_t contacts = 0;
  // Each search resumes one character after the last hit, so the same card is not counted twice.
  for (size_t at = text.find("BEGIN:VCARD"); at != std::string::npos; at = text.find("BEGIN:VCARD", at + 1)) ++contacts;
  EXPECT_EQ(contacts, 3u);
}

// Returns the first FAT12 or FAT16 volume; a FAT32 volume would be passed over. A null device or
// one without such a volume gives nullptr, which callers have to check.
TVolume* FatVolume(TDevice* Device) {
  for (int32_t v = 0; Device && v < Device->GetVolumesCount(); ++v)
    if (TVolume* vol = Device->GetVolume(v); vol && (vol->FileSystem == fsFAT12 || vol->FileSystem == fsFAT16))
      return vol;
  return nullptr;
}

}  // namespace

TEST(RaidDevices, RefreshListsEveryMdArrayOnceWithItsVerdict) {
  ASSERT_FALSE(LdmDir().empty());
  TDeviceHost h;
  std::string want;
  int32_t n = 0;
  for (const TMdSet& s : MdSets()) {
    for (int32_t k = 0; k < s.Members; ++k) Connect(h, Md(s.Name + "." + std::to_string(k) + ".img"));
    // n runs on over all sets, because the arrays share one host and are numbered together.
    want += "Raid Array " + std::to_string(++n) + "|" + s.Level + "|" + std::to_string(s.Members) + "/" +
            std::to_string(s.Members) + "|Ok|" + std::to_string(ArraySectors(s.Name)) + "\n";
  }
  h.Dm.Refresh();
  EXPECT_EQ(Listing(h, TDeviceManager::kSlotRaid), want);
  // A second refresh keeps the same devices.
  const auto before = Arrays(h, TDeviceManager::kSlotRaid);
  h.Dm.Refresh();
  // Compares the device pointers, so a refresh that rebuilt equal-looking arrays at new addresses
  // would fail here even though the listing stayed the same.
  EXPECT_EQ(Arrays(h, TDeviceManager::kSlotRaid), before);
  EXPECT_EQ(Listing(h, TDeviceManager::kSlotRaid), want);
  // Every array reads back what the md driver was given.
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(WrongSectors(*before[i], "ARRAY " + MdSets()[i].Name), 0) << MdSets()[i].Name;
}

TEST(RaidDevices, AMemberLeftOutGivesTheVerdictOfTheLevel) {
  ASSERT_FALSE(LdmDir().empty());
  for (const TMdSet& s : MdSets()) {
    // A fresh host for each set keeps the number at 1 and prevents members of different sets from
    // meeting.
    TDeviceHost h;
    // The condition k + 1 < Members stops before the last image: a set of four connects images 0
    // to 2.
    for (int32_t k = 0; k + 1 < s.Members; ++k) Connect(h, Md(s.Name + "." + std::to_string(k) + ".img"));
    h.Dm.Refresh();
    EXPECT_EQ(Listing(h, TDeviceManager::kSlotRaid),
              "Raid Array 1|" + std::string(s.Level) + "|" + std::to_string(s.Members - 1) + "/" +
                  std::to_string(s.Members) + "|" + s.OneLeftOut + "|" +
                  std::to_string(s.LeftOutSize ? s.LeftOutSize : ArraySectors(s.Name)) + "\n")
        << s.Name;
  }
}

TEST(RaidDevices, AnAddressBookOnFatInsideRaid5IsListedHealthyAndDegraded) {
  ASSERT_FALSE(LdmDir().empty());
  // Four members make the array complete, three leave it degraded. The same book must be readable
  // both times, and only the number of warnings differs.
  for (int32_t members : {4, 3}) {
    TDeviceHost h;
    TScriptedHooks hooks;
    for (int32_t k = 0; k < members; ++k) Connect(h, LdmDir() + "/r5ls-fat/r5ls." + std::to_string(k) + ".img");
    h.Dm.Refresh();
    const auto arrays = Arrays(h, TDeviceManager::kSlotRaid);
    ASSERT_EQ(arrays.size(), 1u);
    ExpectAddressBook(h.Dm, FatVolume(arrays[0]));
    if (members == 4) {
      EXPECT_TRUE(hooks.Texts.empty());
    } else {
      // Attaching a reader to a damaged array warns once and goes on.
      ASSERT_EQ(hooks.Texts.size(), 1u);
      EXPECT_EQ(hooks.Texts[0], arrays[0]->Name(false) + GetLngString(849));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Dynamic disks

namespace {

// The expected values for one dynamic-disk set, read from its oracle.txt. Members keep the order
// of the file, and the test compares them with the volume's disks by position.
struct TOracle {
  std::string Hint, Type;
  int64_t Size = 0, Chunk = 0;
  struct TMember {
    std::string Guid, File;
    int64_t DataStart = 0, Start = 0, Size = 0;
  };
  std::vector<TMember> Members;
};

// A "volume" line gives hint, type, size and chunk; a "member" line gives GUID, image file and
// three sector values, all separated by blanks. Lines with another first word are ignored. A
// missing file yields no members, which the caller's count check catches.
TOracle ReadOracle(const std::string& Set) {
  TOracle o;
  std::ifstream f(LdmDir() + "/" + Set + "/oracle.txt");
  for (std::string line; std::getline(f, line);) {
    std::istringstream in(line);
    std::string what;
    in >> what;
    if (what == "volume") {
      in >> o.Hint >> o.Type >> o.Size >> o.Chunk;
    } else if (what == "member") {
      TOracle::TMember m;
      in >> m.Guid >> m.File >> m.DataStart >> m.Start >> m.Size;
      o.Members.push_back(m);
    }
  }
  return o;
}

// The comparison is case-sensitive and follows the oracle's own spelling, with "RAID5" in
// capitals. Any other word becomes rtNone.
RaidType LevelOf(const std::string& LdmType) {
  if (LdmType == "spanned") return rtSpan;
  if (LdmType == "striped") return rtStripe;
  if (LdmType == "RAID5") return rtRaid5;
  return rtNone;
}

}  // namespace

class LdmSet : public ::testing::TestWithParam<std::string> {};

TEST_P(LdmSet, EqualsLdmtoolAndReadsItsStampedContent) {
  ASSERT_FALSE(LdmDir().empty());
  const std::string set = GetParam();
  const TOracle o = ReadOracle(set);
  // rfind with position 0 tests for a prefix: the span sets have two members, the stripe and RAID
  // 5 sets three.
  ASSERT_EQ(o.Members.size(), set.rfind("span", 0) == 0 ? 2u : 3u);
  TDeviceHost h;
  std::vector<TStorage*> disks;
  for (const auto& m : o.Members) {
    // Kept in member order, so that disks[k] can be compared with the storage the volume holds at
    // position k.
    disks.push_back(h.Dm.ConnectImage(Utf8ToWide(LdmDir() + "/" + set + "/" + m.File)));
    ASSERT_NE(disks.back(), nullptr);
  }
  h.Dm.Refresh();
  const auto vols = Arrays(h, TDeviceManager::kSlotLdm);
  ASSERT_EQ(vols.size(), 1u);
  // Dynamic volumes belong in their own slot; the same disks must not appear a second time among
  // the md arrays.
  EXPECT_TRUE(Arrays(h, TDeviceManager::kSlotRaid).empty());
  const TRaidInfo& r = vols[0]->RaidInfo();
  EXPECT_EQ(WideToUtf8(r.Name), o.Hint);
  EXPECT_EQ(r.Raid, LevelOf(o.Type));
  EXPECT_EQ(r.Base, rbLdm);
  // The volume keeps one sector less than its record gives.
  EXPECT_EQ(r.Size_In_Sect + 1, o.Size);
  EXPECT_EQ(r.stripe_size, o.Chunk);
  EXPECT_EQ(r.Types, u"TestDg0 (Dynamic Disk)");
  ASSERT_EQ(r.Disk.size(), o.Members.size());
  for (size_t k = 0; k < r.Disk.size(); ++k) {
    const TDiskInfo& d = r.Disk[k];
    // The ID bytes are read as zero-terminated text, so the string ends at the first zero byte
    // rather than at the end of the field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.ID.data())), o.Members[k].Guid);
    EXPECT_EQ(d.Storage, disks[k]);
    EXPECT_EQ(d.Logical_Disk_Start, o.Members[k].DataStart);
    EXPECT_EQ(d.start, o.Members[k].Start);
    EXPECT_EQ(d.size, o.Members[k].Size);
  }
  EXPECT_EQ(vols[0]->RaidState(), rsComplete);
  EXPECT_EQ(vols[0]->Name(true), u"Ldm_Device_" + Utf8ToWide(o.Hint));
  ASSERT_EQ(vols[0]->GetVolumesCount(), 1);
  // The mount name takes only the first character of the hint, so a hint of "E:" would give
  // "E_ldm".
  EXPECT_EQ(vols[0]->GetVolume(0)->VolumeMountPointFileName, u"" + Utf8ToWide(o.Hint.substr(0, 1)) + u"_ldm");
  // Cuts "span-mbr" to "span", because the MBR and GPT variants of a set carry the same stamp
  // text.
  const std::string kind = set.substr(0, set.find('-'));
  EXPECT_EQ(WrongSectors(*vols[0]->GetVolume(0), "VOLUME " + kind), 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, LdmSet,
                         ::testing::Values("span-mbr", "span-gpt", "stripe-mbr", "stripe-gpt", "raid5-mbr", "raid5-gpt"),
                         [](const ::testing::TestParamInfo<std::string>& I) {
                           std::string n = I.param;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "span-mbr" becomes "spanmbr".
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });

TEST(LdmDevices, AnAddressBookOnFatInsideAStripedVolumeIsListed) {
  ASSERT_FALSE(LdmDir().empty());
  TDeviceHost h;
  for (int32_t k = 0; k < 3; ++k) Connect(h, LdmDir() + "/stripe-fat/disk" + std::to_string(k) + ".img");
  h.Dm.Refresh();
  const auto vols = Arrays(h, TDeviceManager::kSlotLdm);
  ASSERT_EQ(vols.size(), 1u);
  ExpectAddressBook(h.Dm, FatVolume(vols[0]));
}

TEST(LdmDevices, AVolumeWithoutItsDisksIsListedAsMetadataAndBroken) {
  ASSERT_FALSE(LdmDir().empty());
  TDeviceHost h;
  TScriptedHooks hooks;
  // The first disk alone: its database names the other two, which are absent.
  Connect(h, LdmDir() + "/stripe-mbr/disk0.img");
  h.Dm.Refresh();
  const auto vols = Arrays(h, TDeviceManager::kSlotLdm);
  ASSERT_EQ(vols.size(), 1u);
  EXPECT_EQ(CountRaidDisksPresent(vols[0]->RaidInfo()), 1);
  EXPECT_EQ(vols[0]->RaidState(), rsFailed);
  // Striped pieces of the absent disks read as zeros; the volume is still offered for carving.
  TVolume* v = vols[0]->GetVolume(0);
  ASSERT_NE(v, nullptr);
  // The result is not checked, as only the message raised on the way matters here.
  h.Dm.InitializateStorageFileSystem(v, true);
  ASSERT_EQ(hooks.Texts.size(), 1u);
  // A failed volume is reported with text 848, whereas the degraded RAID 5 above uses 849.
  EXPECT_EQ(hooks.Texts[0], vols[0]->Name(false) + GetLngString(848));
}

// The recovery driver's whole scan of the FAT volume inside an md RAID 5 and inside an LDM stripe
// lists the address book with its contact count.
TEST(RaidDevices, TheDriverScanFindsTheBookInsideRaid5AndAnLdmStripe) {
  ASSERT_FALSE(LdmDir().empty());
  const std::pair<std::string, int32_t> sets[] = {{"/r5ls-fat/r5ls.", TDeviceManager::kSlotRaid},
                                                  {"/stripe-fat/disk", TDeviceManager::kSlotLdm}};
  for (const auto& [members, slot] : sets) {
    SCOPED_TRACE(members);
    FillMessageTable();
    // Declared before the host and the core, so it is destroyed after them.
    TScratchDir dir;
    TFakeHost host{dir / "host"};
    TEmulatedDrivesScope noDrives(std::make_shared<TEmulatedDriveSource>());
    TScriptedHooks hooks;
    TRecoveryCore core(host.Roots);
    core.fSearchMask = u"*.wab;*.vcf;";
    // The callback gets the core's own tag store, which is also where the contact count is looked
    // up at the end. It captures the core by reference, so it must not be called once the core is
    // gone.
    core.OnGetFilePreview = [&core](TNTFS_FIND_DATA& F, std::shared_ptr<void>&) {
      return PreviewAddressBook(F, core.DeviceManager(), core.Tags());
    };
    TDeviceManager& dm = core.DeviceManager();
    // The RAID 5 set has four images and the stripe three; connecting all of them keeps both
    // volumes complete during the scan.
    const int32_t count = slot == TDeviceManager::kSlotRaid ? 4 : 3;
    for (int32_t k = 0; k < count; ++k)
      ASSERT_NE(dm.ConnectImage(Utf8ToWide(LdmDir() + members + std::to_string(k) + ".img")), nullptr);
    dm.Refresh();
    TBusManager* bm = dm.BusManager(slot);
    ASSERT_TRUE(bm != nullptr && bm->GetCount() == 1);
    TVolume* volume = FatVolume(bm->GetDevice(0));
    ASSERT_NE(volume, nullptr);

    core.SearchFiles(volume);
    const TNTFS_FIND_DATA* book = nullptr;
    for (int32_t i = 0; i < core.FoundFiles().Count(); ++i)
      if (FindDataName(*core.FoundFiles().Get(i)) == u"BOOK.VCF") book = core.FoundFiles().Get(i);
    ASSERT_NE(book, nullptr);
    TWAB_Tag tag;
    // The tag kind is ttWAB although the book is a vCard file, so the kind alone does not tell the
    // two formats apart.
    ASSERT_EQ(core.Tags().Get(book->TagItemIndex, tag), ttWAB);
    EXPECT_EQ(tag.ContactCount, 3);
  }
}
