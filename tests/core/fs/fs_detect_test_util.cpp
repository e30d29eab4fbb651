/*
 * Gives the detection tests their input and their yardsticks. Every fixture path starts from the
 * one folder that FixtureDir produces; images are loaded into memory storages, while the text
 * files beside them supply the expected values. Detect and ReadLabel then run the code under test
 * on such a volume. The log capture keeps its lines in file-wide state behind a mutex, so only one
 * capture can be in use at a time.
 */
#include "tests/core/fs/fs_detect_test_util.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "core/base/log.h"
#include "core/fs/fs_detect.h"
#include "core/platform/codepage.h"
#include "tests/support/fixture_once.h"

namespace detect_test {

const std::string& FixtureDir() {
  // The static local makes the fixtures on the first call only; later calls return the same path.
  static const std::string dir =
      MakeFixtureOnce("detect_fixtures", std::string(RL_FIXTURE_DIR) + "/detect/make_detect_fixtures.sh");
  return dir;
}

std::string ImagePath(const std::string& Name) { return FixtureDir() + "/" + Name + ".img"; }

std::vector<uint8_t> ReadWholeFile(const std::string& Path, size_t MaxBytes) {
  // Opening at the end makes tellg give the file size; a file that does not open counts as 0 bytes
  // and yields an empty vector.
  std::ifstream f(Path, std::ios::binary | std::ios::ate);
  const size_t size = f ? size_t(f.tellg()) : 0;
  std::vector<uint8_t> out(std::min(size, MaxBytes));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
  return out;
}

std::unique_ptr<TMemoryStorage> LoadImage(const std::string& Name, int32_t SectorSize) {
  std::vector<uint8_t> bytes = ReadWholeFile(ImagePath(Name));
  // The division rounds down, so bytes after the last full sector are dropped: 10000 bytes at 4096
  // give 2 sectors, and 8192 bytes are copied.
  auto s = std::make_unique<TMemoryStorage>(SectorSize, int64_t(bytes.size() / size_t(SectorSize)));
  std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(s->Bytes().size()), s->Bytes().begin());
  return s;
}

namespace {
std::string DecodeEnc(const std::string& V) {
  std::string out;
  for (size_t i = 0; i < V.size(); ++i) {
    // An escape counts only when both digits are present. In "a\x20b" the escape at index 1
    // becomes a space, and i moves on to 'b'.
    if (V[i] == '\\' && i + 3 < V.size() && V[i + 1] == 'x') {
      out.push_back(char(std::stoi(V.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(V[i]);
    }
  }
  return out;
}
std::string Trim(const std::string& S) {
  size_t a = S.find_first_not_of(" \t\r\n"), b = S.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : S.substr(a, b - a + 1);
}
}  // namespace

std::map<std::string, std::string> ReadBlkid(const std::string& Name) {
  std::map<std::string, std::string> out;
  std::ifstream f(FixtureDir() + "/" + Name + ".blkid");
  std::string line;
  while (std::getline(f, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // The decoded value wins in either order: an _ENC line overwrites the short key, while a plain
    // line is stored only if the key is still absent. LABEL_ENC=My\x20Disk therefore always leaves
    // LABEL as "My Disk".
    if (key.size() > 4 && key.compare(key.size() - 4, 4, "_ENC") == 0)
      out[key.substr(0, key.size() - 4)] = DecodeEnc(value);
    else if (!out.count(key))
      out[key] = value;
  }
  return out;
}

std::string ToolField(const std::string& File, const std::string& Key) {
  std::ifstream f(FixtureDir() + "/" + File);
  std::string line;
  while (std::getline(f, line))
    if (line.compare(0, Key.size() + 1, Key + ":") == 0) return Trim(line.substr(Key.size() + 1));
  return {};
}

std::string FirstLine(const std::string& File) {
  std::ifstream f(FixtureDir() + "/" + File);
  std::string line;
  std::getline(f, line);
  return Trim(line);
}

TFileSystem Detect(TVolume& Volume) {
  std::vector<uint8_t> boot(4096, 0);
  bool opened = Volume.Open(true, false, false);
  // 512-byte sectors need 8 reads to fill the 4096 bytes, 4096-byte sectors need 1.
  Volume.ReadSector(0, boot.data(), std::max<int32_t>(1, 4096 / Volume.SectorSize()));
  if (opened) Volume.Close(false);
  return DetectVolumeFileSystem(Volume, boot.data(), boot.size());
}

TLabel ReadLabel(TVolume& Volume, TFileSystem Kind) {
  // Both texts start as "stale", so one that ReadVolumeLabel leaves unwritten shows up in the
  // result.
  TLabel l{u"stale", u"stale"};
  Volume.FileSystem = Kind;
  ReadVolumeLabel(Volume, l.MountPath, l.Label);
  return l;
}

std::string Utf8(const std::u16string& Text) { return WideToUtf8(Text); }

namespace {
std::mutex gLogLock;
std::vector<std::u16string> gLines;
void Capture(const std::u16string& Line, TErrorType) {
  std::lock_guard<std::mutex> g(gLogLock);
  gLines.push_back(Line);
}
}  // namespace

TLogCapture::TLogCapture() {
  // Clearing comes before the callback is set, so no line of this capture is lost; the lines of an
  // earlier one go here, not in its destructor.
  gLines.clear();
  SetLogCallback(Capture);
}
TLogCapture::~TLogCapture() { SetLogCallback(nullptr); }
bool TLogCapture::Has(const std::u16string& Part) const {
  std::lock_guard<std::mutex> g(gLogLock);
  for (const auto& l : gLines)
    if (l.find(Part) != std::u16string::npos) return true;
  return false;
}
const std::vector<std::u16string>& TLogCapture::Lines() const { return gLines; }

void Put16(std::vector<uint8_t>& B, size_t At, uint16_t V) {
  // The buffer never grows: at() throws when a byte would land past its end.
  for (int i = 0; i < 2; ++i) B.at(At + size_t(i)) = uint8_t(V >> (8 * i));
}
void Put32(std::vector<uint8_t>& B, size_t At, uint32_t V) {
  for (int i = 0; i < 4; ++i) B.at(At + size_t(i)) = uint8_t(V >> (8 * i));
}
void Put64(std::vector<uint8_t>& B, size_t At, uint64_t V) {
  for (int i = 0; i < 8; ++i) B.at(At + size_t(i)) = uint8_t(V >> (8 * i));
}
void PutText(std::vector<uint8_t>& B, size_t At, const std::string& Text) {
  for (size_t i = 0; i < Text.size(); ++i) B.at(At + i) = uint8_t(Text[i]);
}

}  // namespace detect_test
