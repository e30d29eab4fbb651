/*
 * Checks how an output folder is accepted before anything is saved to it. ValidateOutputFolder
 * refuses an empty path, creates missing folders with their parents, and asks first when the
 * target lies on the storage being scanned, recognised either by host device number or by the
 * mount point of a volume passed in. Scripted hooks supply the answers and record the message
 * boxes, so each test can compare what the user would see with what appeared on disk.
 */
#include "core/engine/output_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/lng.h"
#include "core/platform/codepage.h"
#include "device_test_util.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_window_hooks.h"

namespace {

class OutputFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { FillMessageTable(); }
  // The device list is shared state that outlives the fixture; left set, it could raise the
  // question in a later test.
  void TearDown() override { SetScannedHostDevices({}); }
  static std::u16string W(const std::string& s) { return Utf8ToWide(s); }

  TScratchDir dir;
  TScriptedWindowHooks hooks;
};

TEST_F(OutputFolderTest, EmptyOrBareSeparatorIsRefusedWithTheFolderQuoted) {
  for (const std::u16string folder : {u"", u"\\"}) {
    // Cleared on each pass so that the count of one below belongs to this folder alone.
    hooks.Boxes.clear();
    EXPECT_FALSE(ValidateOutputFolder(folder));
    ASSERT_EQ(hooks.Boxes.size(), 1u);
    EXPECT_EQ(hooks.Boxes[0].Text, u"Enter correct file path \"" + folder + u"\"");
    EXPECT_EQ(hooks.Boxes[0].Flags, MB_OK | MB_ICONWARNING);
  }
}

TEST_F(OutputFolderTest, AMissingFolderIsCreatedWithItsParents) {
  const std::string target = dir / "a/b/c";
  EXPECT_TRUE(ValidateOutputFolder(W(target)));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_TRUE(hooks.Boxes.empty());
}

TEST_F(OutputFolderTest, AFolderOnTheScannedStorageAsksFirst) {
  // The scan reads the device the scratch folder lives on; the new folder would land there.
  SetScannedHostDevices(HostDevicesOf(dir.Folder()));
  const std::string target = dir / "out/books";

  hooks.BoxAnswers = {IDCANCEL};
  EXPECT_FALSE(ValidateOutputFolder(W(target)));
  ASSERT_EQ(hooks.Boxes.size(), 1u);
  EXPECT_EQ(hooks.Boxes[0].Flags, MB_OKCANCEL | MB_ICONWARNING);
  EXPECT_EQ(hooks.Boxes[0].Text, GetLngString(28) + u"\r\nThis can make your lost files unrecoverable");
  // Looks at the parent, not the target: creation makes parents too, so a leftover "out" would
  // show that work began before the answer.
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));

  hooks.BoxAnswers = {IDOK};
  EXPECT_TRUE(ValidateOutputFolder(W(target)));
  EXPECT_TRUE(std::filesystem::is_directory(target));

  // Another device, or no scan: no question.
  hooks.Boxes.clear();
  // Adding one gives a list that is not empty yet does not match the folder's device, so a mere
  // "scan is running" test would fail here.
  SetScannedHostDevices({HostDevicesOf(dir.Folder())[0] + 1});
  EXPECT_TRUE(ValidateOutputFolder(W(target)));
  SetScannedHostDevices({});
  EXPECT_TRUE(ValidateOutputFolder(W(target)));
  EXPECT_TRUE(hooks.Boxes.empty());
}

TEST_F(OutputFolderTest, AFolderThatCannotBeMadeSaysWhy) {
  // A regular file stands where a parent folder is needed, so creating "sub" below it must fail.
  WriteTextFile(dir / "file", "x");
  const std::string target = dir / "file/sub";
  EXPECT_FALSE(ValidateOutputFolder(W(target)));
  ASSERT_EQ(hooks.Boxes.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the rest of the message open.
  EXPECT_EQ(hooks.Boxes[0].Text.rfind(u"Can not create directory \"" + W(target) + u"\"", 0), 0u);
}

TEST(ScannedDevices, NearestExistingFolderDecides) {
  TScratchDir dir;
  const auto devs = HostDevicesOf(dir.Folder());
  ASSERT_EQ(devs.size(), 1u);
  // None of the three levels exists, so the lookup has to climb to the scratch folder.
  // HostDevicesOf does not climb: below, a missing path gives an empty list.
  EXPECT_EQ(NearestFolderDevice(dir / "not/yet/there"), devs[0]);
  EXPECT_EQ(NearestFolderDevice(""), 0u);
  EXPECT_TRUE(HostDevicesOf(dir / "missing").empty());
}

class MountedVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override { FillMessageTable(); }
  TScratchDir dir;
  TScriptedHooks hooks;
};

TEST_F(MountedVolumeTest, AFolderOnTheScannedVolumesMountAsksFirst) {
  // The scanned volume is "mounted" at the scratch folder: a folder below it is on the volume.
  TMemoryDisk disk(nullptr, std::vector<uint8_t>(64 * 512, 0));
  TPartition* volume = disk.AddWholePartition(fsFAT16);
  ASSERT_NE(volume, nullptr);
  // This test sets no device list, so the question can come only from comparing the target with
  // this mount path.
  volume->VolumeMountPointFileName = Utf8ToWide(dir / "");
  const std::u16string target = Utf8ToWide(dir / "saved/here");
  hooks.Answers = {IDCANCEL};
  EXPECT_FALSE(ValidateOutputFolder(target, volume));
  EXPECT_FALSE(std::filesystem::exists(dir / "saved"));  // nothing made after Cancel
  ASSERT_EQ(hooks.Texts.size(), 1u);
  EXPECT_NE(hooks.Texts[0].find(u"This can make your lost files unrecoverable"), std::u16string::npos);
  hooks.Answers = {IDOK};
  EXPECT_TRUE(ValidateOutputFolder(target, volume));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "saved/here"));
}

}  // namespace
