#include "fuzz/support/cd_input.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/fs/cdfs/cdfs.h"
#include "core/fs/cdfs/iso9660.h"
#include "core/fs/cdfs/udf.h"
#include "tests/support/iso_fixtures.h"

namespace {

// Bounds that keep one input quick.
constexpr size_t kEntries = 400;
constexpr uint32_t kReadBytes = 256 * 1024;

void ListAndRead(FileSystem& R) {
  const std::vector<TWalkedEntry> walked = WalkReader(R, R.Root_Inode, 12);
  size_t n = 0;
  std::vector<uint8_t> buf(kReadBytes);
  for (const TWalkedEntry& e : walked) {
    if (++n > kEntries) break;
    if (e.Folder()) continue;
    R.GetFirstFileSector(e.Data);
    THandle h = R.ResetFileEx(e.Data, 0);
    if (IsNoHandle(h)) continue;
    R.BlockRead(h, buf.data(), kReadBytes);
    R.Seek(h, -1, kSeekFromEnd);
    R.BlockRead(h, buf.data(), 4096);
    R.CloseFile(h);
  }
  TNTFS_FIND_DATA fd;
  R.FileNameToInode(u"\\BOOKS\\contacts.wab", fd, nullptr, true);
}

// Plays the bytes in an emulated drive and hands the drive to Run.
void WithDisc(const uint8_t* Data, size_t Size, const std::function<void(TCDDrive*)>& Run) {
  if (Size == 0) return;
  const std::string path =
      (std::filesystem::temp_directory_path() / ("cd_fuzz_" + std::to_string(::getpid()) + ".iso")).string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Data), std::streamsize(Size));
  }
  {
    TEmulatedDisc disc(path);
    if (disc.Drive() != nullptr) Run(disc.Drive());
  }
  ::unlink(path.c_str());
}

}  // namespace

void RunCdFuzzInput(const uint8_t* Data, size_t Size) {
  WithDisc(Data, Size, [](TCDDrive* drive) {
    {
      Tcdfs whole(drive, -1, true);
      whole.InitVolume();
      whole.EnableUnerase();
      ListAndRead(whole);
    }
    TISO9660 iso(drive, 1);
    iso.EnableUnerase();
    iso.GetFoldersCount();
    iso.ReportDescriptorTable();
    if (iso.Root_Inode.MFT_Reference > 0) ListAndRead(iso);
  });
}

void RunUdfFuzzInput(const uint8_t* Data, size_t Size) {
  WithDisc(Data, Size, [](TCDDrive* drive) {
    TUDF udf(drive, 1);
    udf.InitVolume();
    udf.EnableUnerase();
    if (!udf.ValidDrive) return;
    ListAndRead(udf);
    TNTFS_FIND_DATA fd;
    udf.FindClose(udf.FindFirst(u"\\Deleted Files", fd));
  });
}
