#include "tests/core/fs/fat/fat_test_util.h"

#include "tests/support/fixture_once.h"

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

namespace {
constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
}  // namespace

std::string Sha256Hex(const std::vector<uint8_t>& Data) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::vector<uint8_t> m = Data;
  uint64_t bits = uint64_t(Data.size()) * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(uint8_t(bits >> (i * 8)));
  for (size_t b = 0; b < m.size(); b += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(m[b + 4 * i]) << 24 | uint32_t(m[b + 4 * i + 1]) << 16 | uint32_t(m[b + 4 * i + 2]) << 8 |
             m[b + 4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = hh + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
      uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
      hh = g; g = f; f = e; e = d + t1; d = c; c = bb; bb = a; a = t1 + t2;
    }
    h[0] += a; h[1] += bb; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
  }
  char hex[65];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", h[i]);
  return std::string(hex, 64);
}

}  // namespace fat_test
