/*
 * Plays one input as a disc image in an emulated drive and walks, opens and reads it twice:
 * through the whole-disc reader, then through an ISO 9660 reader for track 1. Results are ignored
 * on purpose. The image goes to a file named by process id, closed before the drive opens it; both
 * readers are destroyed before the drive they use, and the file is unlinked last.
 */
#include "tests/core/fs/cdfs/cd_fuzz_target.h"

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/fs/cdfs/cdfs.h"
#include "core/fs/cdfs/iso9660.h"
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
    // One byte before the end, then a request for 4096, makes this read run into the end of the
    // file.
    R.Seek(h, -1, kSeekFromEnd);
    R.BlockRead(h, buf.data(), 4096);
    R.CloseFile(h);
  }
  TNTFS_FIND_DATA fd;
  R.FileNameToInode(u"\\BOOKS\\contacts.wab", fd, nullptr, true);
}

}  // namespace

void RunCdFuzzInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return;
  const std::string path = std::string(RL_TEST_TMP) + "/cd_fuzz_" + std::to_string(::getpid()) + ".iso";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Data), std::streamsize(Size));
  }
  {
    TEmulatedDisc disc(path);
    if (disc.Drive() != nullptr) {
      {
        Tcdfs whole(disc.Drive(), -1, true);
        whole.InitVolume();
        whole.EnableUnerase();
        ListAndRead(whole);
      }
      TISO9660 iso(disc.Drive(), 1);
      iso.EnableUnerase();
      iso.GetFoldersCount();
      iso.ReportDescriptorTable();
      if (iso.Root_Inode.MFT_Reference > 0) ListAndRead(iso);
    }
  }
  ::unlink(path.c_str());
}
