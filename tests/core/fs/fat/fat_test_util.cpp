#include "tests/core/fs/fat/fat_test_util.h"

#include "tests/support/fixture_once.h"
#include "tests/support/sha256.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <set>
#include <tuple>

#include "core/fs/fat/fat_file.h"
#include "core/platform/codepage.h"
#include "tests/support/memory_storage.h"

namespace fat_test {

const std::vector<std::string>& FixtureNames() {
  static const std::vector<std::string> names = {"fat12_512",  "fat16_512",  "fat32_512",
                                                 "fat12_4096", "fat16_4096", "fat32_4096"};
  return names;
}

const std::string& FixtureDir() {
  static const std::string dir =
      MakeFixtureOnce("fat_fixtures", std::string(RL_FIXTURE_DIR) + "/fat/make_fat_fixtures.sh");
  return dir;
}

TFatFileSource::TFatFileSource(const std::string& Path) : fImage(std::make_unique<TImageFileStorage>(Path)) {
  if (fImage->Open(true, false, false)) fSize = uint64_t(fImage->Size_in_bytes());
}

TFatFileSource::~TFatFileSource() {
  if (IsOpen()) fImage->Close(false);
}

bool TFatFileSource::Read(uint64_t Offset, void* Buffer, size_t Size) {
  if (!IsOpen() || Offset > fSize || Size > fSize - Offset) return false;
  auto* dst = static_cast<uint8_t*>(Buffer);
  while (Size > 0) {
    const size_t n = std::min<size_t>(Size, size_t(1) << 20);
    if (!fImage->ReadDataEx(int64_t(Offset), dst, int32_t(n))) return false;
    Offset += n;
    dst += n;
    Size -= n;
  }
  return true;
}

TFatImageStorage::TFatImageStorage(const std::string& Path) : fImage(std::make_unique<TImageFileStorage>(Path)) {
  if (fImage->Open(true, false, false)) fSize = uint64_t(fImage->Size_in_bytes());
  SetGeometry(512, int64_t(fSize / 512));
}

TFatImageStorage::TFatImageStorage(std::vector<uint8_t> Bytes) : fBytes(std::move(Bytes)) {
  fSize = fBytes.size();
  SetGeometry(512, int64_t(fSize / 512));
}

TFatImageStorage::~TFatImageStorage() {
  EndBackgroundReads();
  if (fImage) fImage->Close(false);
}

bool TFatImageStorage::ReadBlock(int64_t Sector, void* Buffer, int32_t Count) {
  ++Reads;
  uint64_t off = uint64_t(Sector) * uint64_t(SectorSize()), n = uint64_t(Count) * uint64_t(SectorSize());
  if (Sector < 0 || Count < 0 || off > fSize || n > fSize - off) return false;
  // The reader may have set a larger sector size than the image's own 512 bytes.
  if (fImage) return n % 512 == 0 && fImage->ReadBlock(int64_t(off / 512), Buffer, int32_t(n / 512));
  std::memcpy(Buffer, fBytes.data() + off, n);
  return true;
}

std::vector<uint8_t> ReadWholeFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<TManifestLine> ReadManifest(const std::string& Path) {
  std::vector<TManifestLine> out;
  std::ifstream f(Path);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    TManifestLine m;
    s >> m.State >> m.Sha256 >> m.Size;
    std::getline(s >> std::ws, m.Path);
    out.push_back(m);
  }
  return out;
}

std::string Lower(std::string S) {
  for (char& c : S)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return S;
}

bool TListed::operator<(const TListed& o) const {
  return std::tie(Path, Folder, Deleted) < std::tie(o.Path, o.Folder, o.Deleted);
}
bool TListed::operator==(const TListed& o) const {
  return Path == o.Path && Folder == o.Folder && Deleted == o.Deleted;
}
std::string ToString(const TListed& L) {
  return std::string(L.Folder ? "d " : "r ") + (L.Deleted ? "* " : "- ") + L.Path;
}

bool SamePath(const std::string& Ours, const std::string& Original) {
  std::string a = Lower(Ours), b = Lower(Original);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    bool first = i == 0 || a[i - 1] == '/';
    if (a[i] != b[i] && !(first && a[i] == 'x')) return false;
  }
  return true;
}

std::vector<TListed> ReadFls(const std::string& Path) {
  std::vector<TListed> out;
  std::ifstream f(Path);
  std::string line;
  while (std::getline(f, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos || line.size() < 3) continue;
    std::string head = line.substr(0, tab), path = line.substr(tab + 1);
    if (path.empty() || path[0] == '$' || path.find("(Volume Label Entry)") != std::string::npos) continue;
    TListed l;
    l.Folder = head[2] == 'd';
    l.Deleted = head.find(" * ") != std::string::npos;
    std::string mapped;
    size_t start = 0;
    while (start <= path.size()) {
      size_t slash = path.find('/', start);
      std::string comp = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (!comp.empty() && comp[0] == '_') comp[0] = 'x';
      mapped += (mapped.empty() ? "" : "/") + comp;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    l.Path = Lower(mapped);
    out.push_back(l);
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

void WalkFolder(const TFatVolume& V, int64_t Ref, int64_t Parent, const std::string& Path, std::vector<TWalked>& Out,
                std::set<int64_t>& Seen, size_t Max) {
  TFatListing l;
  if (!l.Open(V, Ref, Parent, 512)) return;
  TFatEntry e;
  while (Out.size() < Max && l.Next(e)) {
    if (e.Name == u"." || e.Name == u"..") continue;
    if ((e.Attributes & 0x08) && !(e.Attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;  // volume label
    TWalked w;
    w.Entry = e;
    w.Listed.Folder = (e.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    w.Listed.Deleted = (e.Attributes & faDeleted) != 0;
    w.Listed.Path = Lower((Path.empty() ? "" : Path + "/") + WideToUtf8(e.Name));
    Out.push_back(w);
    if (w.Listed.Folder && e.Cluster != 0 && Seen.insert(e.Cluster).second)
      WalkFolder(V, e.Cluster, l.FolderCluster(), w.Listed.Path, Out, Seen, Max);
  }
}

}  // namespace

std::vector<TWalked> WalkVolume(const TFatVolume& V, size_t MaxEntries) {
  std::vector<TWalked> out;
  std::set<int64_t> seen;
  WalkFolder(V, 0, -1, "", out, seen, MaxEntries);
  return out;
}

std::vector<uint8_t> ReadFatFile(const TFatVolume& V, const TFatEntry& E, uint64_t MaxBytes) {
  TFATfile f;
  f.StartCluster = f.CurrentCluster = uint32_t(E.Cluster);
  f.FileSize = E.FileSize;
  f.Params = (E.Attributes & faDeleted) ? TFatVolume::kContiguous : TFatVolume::kFollowChain;
  std::vector<uint8_t> out, buf(std::max<uint32_t>(V.ClusterSize(), 1) * 2);
  while (!FatEOF(f) && out.size() < MaxBytes) {
    int64_t n = FatBlockRead(V, f, buf.data(), buf.size());
    if (n <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

std::string Sha256Hex(const std::vector<uint8_t>& Data) { return test_support::Sha256Hex(Data); }

}  // namespace fat_test
