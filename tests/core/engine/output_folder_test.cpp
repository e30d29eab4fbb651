#include "core/engine/output_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/lng.h"
#include "core/platform/codepage.h"
#include "device_test_util.h"

namespace {

class OutputFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { FillMessageTable(); }
  TScratchDir dir;
  TScriptedHooks hooks;
};

TEST_F(OutputFolderTest, EmptyOrBackslashIsRefused) {
  EXPECT_FALSE(ValidateOutputFolder(u"", nullptr));
  EXPECT_FALSE(ValidateOutputFolder(u"\\", nullptr));
  ASSERT_EQ(hooks.Texts.size(), 2u);
  EXPECT_EQ(hooks.Texts[1], u"Enter correct file path \"\\\"");
  EXPECT_EQ(hooks.Captions[1], u"Warning");
}

TEST_F(OutputFolderTest, MissingFolderIsMadeWithItsParents) {
  const std::string folder = dir / "a/b/c";
  EXPECT_TRUE(ValidateOutputFolder(Utf8ToWide(folder), nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(hooks.Texts.empty());
}

TEST_F(OutputFolderTest, FolderThatCannotBeMadeIsReported) {
  WriteTextFile(dir / "plain", "a file, not a folder");
  EXPECT_FALSE(ValidateOutputFolder(Utf8ToWide(dir / "plain/sub"), nullptr));
  ASSERT_EQ(hooks.Texts.size(), 1u);
  EXPECT_EQ(hooks.Texts[0].rfind(u"Can not create directory \"", 0), 0u);
}

TEST_F(OutputFolderTest, FolderOnTheScannedVolumeAsksFirst) {
  // The scanned volume is "mounted" at the scratch folder: a folder below it is on the volume.
  TMemoryDisk disk(nullptr, std::vector<uint8_t>(64 * 512, 0));
  TPartition* volume = disk.AddWholePartition(fsFAT16);
  ASSERT_NE(volume, nullptr);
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
