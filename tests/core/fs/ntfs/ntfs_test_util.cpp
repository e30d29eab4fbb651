/*
 * Gives the NTFS tests their volumes, the expected results and the means to read both. A fixture
 * script runs first and yields the folder that holds the images and manifests. The image storage
 * then serves sectors to a reader, and the stream helpers open what a manifest line names and hash
 * what comes back through the reader's handle.
 */
#include "tests/core/fs/ntfs/ntfs_test_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/platform/host_files.h"
#include "tests/support/fixture_once.h"
#include "tests/support/sha256.h"

namespace ntfs_test {

const std::string& FixtureDir() {
  static const std::string dir =
      MakeFixtureOnce("ntfs_fixtures", std::string(RL_FIXTURE_DIR) + "/ntfs/make_ntfs_fixtures.sh");
  return dir;
}

std::string ImagePath(const std::string& Volume) { return FixtureDir() + "/" + Volume + ".img"; }

TNtfsImageStorage::TNtfsImageStorage(const std::string& Path) {
  fFd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fFd >= 0 && fstat(fFd, &st) == 0) fSize = uint64_t(st.st_size);
  SetGeometry(512, int64_t(fSize / 512));
}

TNtfsImageStorage::~TNtfsImageStorage() {
  // The descriptor closes only after background reads end. Once this destructor has run, ReadBlock
  // no longer resolves to this class.
  EndBackgroundReads();
  if (fFd >= 0) close(fFd);
}

bool TNtfsImageStorage::ReadBlock(int64_t Sector, void* Buffer, int32_t Count) {
  const uint64_t ss = uint64_t(SectorSize());
  const uint64_t off = uint64_t(Sector) * ss, n = uint64_t(Count) * ss;
  // Subtracting from fSize keeps the sum from wrapping: with fSize 1000, off 512 and n 512, 512
  // exceeds 488 and the read is refused.
  if (fFd < 0 || Sector < 0 || Count < 0 || off > fSize || n > fSize - off) return false;
  auto* dst = static_cast<uint8_t*>(Buffer);
  if (HostReadAt(fFd, dst, int64_t(n), int64_t(off)) != int64_t(n)) return false;
  // Flips is keyed by byte offset in the image, so a flip hits the same byte at any sector size.
  for (auto it = Flips.lower_bound(off); it != Flips.end() && it->first < off + n; ++it) dst[it->first - off] ^= it->second;
  return true;
}

std::vector<TManifestLine> ReadManifest(const std::string& Volume) {
  std::vector<TManifestLine> out;
  std::ifstream f(FixtureDir() + "/" + Volume + ".manifest");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    TManifestLine m;
    s >> m.Inode >> m.Type >> m.Stream >> m.Sha256 >> m.Size;
    // The path is the rest of the line, so it may hold spaces.
    std::getline(s >> std::ws, m.Path);
    if (m.Stream == "-") m.Stream.clear();
    out.push_back(m);
  }
  return out;
}

std::u16string Wide(const std::string& S) { return std::u16string(S.begin(), S.end()); }

THandle OpenStream(TNTFS& Reader, const TManifestLine& Line) {
  TNTFS_FIND_DATA fd;
  fd.MFT_Reference = Line.Inode;
  return Reader.ResetFileADS(fd, Line.Type, Wide(Line.Stream), -1);
}

TReadBack ReadToEnd(TNTFS& Reader, THandle H, uint32_t Piece, int64_t MaxBytes) {
  TReadBack r;
  test_support::TSha256 sha;
  std::vector<uint8_t> buf(Piece);
  while (r.Size < MaxBytes) {
    int64_t n = Reader.BlockRead(H, buf.data(), Piece);
    if (n <= 0) break;
    sha.Update(buf.data(), size_t(n));
    r.Size += n;
  }
  r.Sha256 = sha.Hex();
  return r;
}

}  // namespace ntfs_test
