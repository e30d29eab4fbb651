/*
 * Supplies the disk, bus, message-box script and host that device tests run on, with helpers to
 * read fixture images and manifests. TFakeBus owns TMemoryDisk objects, whose sectors come from a
 * byte vector, and TDeviceHost builds a manager over emulated drives. WalkVolume and
 * ReadThroughManager then go through that manager as a program would, by the search core and the
 * block file stream.
 */
#include "device_test_util.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/engine/block_file_stream.h"
#include "core/engine/search_core.h"
#include "core/platform/codepage.h"
#include "tests/support/fixture_once.h"
#include "tests/support/sha256.h"

std::string DeviceFixtures() {
  static const std::string dir =
      MakeFixtureOnce("device_images", std::string(RL_FIXTURE_DIR) + "/engine/make_device_fixtures.sh");
  return dir;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadHostFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<TManifestLine> ReadManifest(const std::string& Path) {
  std::vector<TManifestLine> lines;
  std::ifstream f(Path);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    TManifestLine m;
    in >> m.State >> m.Sha256 >> m.Size;
    std::string path;
    // The path is the rest of the line, so names with spaces survive; ws drops the gap before it.
    std::getline(in >> std::ws, path);
    for (char& c : path)
      if (c == '/') c = '\\';
    m.Path = Utf8ToWide(path);
    lines.push_back(m);
  }
  return lines;
}

// ---------------------------------------------------------------------------------------------

TMemoryDisk::TMemoryDisk(TBusManager* Owner, std::vector<uint8_t> Bytes, std::u16string Name)
    : TStorageWithPartitions(Owner, 0, 0, 0, 0, u""), fBytes(std::move(Bytes)), fName(std::move(Name)) {
  // Rounds up to whole sectors with zero bytes: 1000 becomes 1511 / 512 = 2 sectors, or 1024
  // bytes. The geometry below relies on it.
  fBytes.resize((fBytes.size() + 511) / 512 * 512);
  SetGeometry(512, static_cast<int64_t>(fBytes.size() / 512));
  StorageType = stHardDrive;
  StorageSource = ssImageFile;
  IsValidDevice = true;
}

TMemoryDisk::~TMemoryDisk() {
  // Done here because the overrides of ReadBlock and Close are gone once this destructor has
  // finished.
  FreePartitionTable();
  EndBackgroundReads();
}

bool TMemoryDisk::ReadBlock(int64_t Sector, void* Buffer, int32_t Count) {
  // A range that runs past the end fails as a whole and leaves the buffer untouched.
  if (Sector < 0 || Count < 0 || (Sector + Count) * 512 > static_cast<int64_t>(fBytes.size())) return false;
  std::memcpy(Buffer, fBytes.data() + Sector * 512, static_cast<size_t>(Count) * 512);
  return true;
}

bool TMemoryDisk::Open(bool, bool, bool) {
  if (FailOpen) return false;
  ++Opens;
  return true;
}

void TMemoryDisk::Close(bool CloseFileSystem) {
  TStorage::Close(CloseFileSystem);
  --Opens;  // not held at 0: a close too many shows
}

TPartition* TMemoryDisk::AddWholePartition(TFileSystem Kind) {
  TPartitionInformation pi;
  pi.Attr = paNoPartitionTable;
  pi.StartSector = 0;
  pi.TotalSectors = SizeInSectors();
  pi.CustomFileSystem = Kind;
  const int32_t i = AddPartition(pi);
  auto* p = dynamic_cast<TPartition*>(GetVolume(i));
  if (p != nullptr) p->FileSystem = Kind;
  return p;
}

bool TFakeBus::Refresh() {
  BeginRefresh();
  // Devices whose flag is set here are the ones EndRefresh drops. The set is cleared afterwards
  // because its pointers are then dead.
  for (auto& r : Devices) r.UpdateFlag = DropOnRefresh.count(r.Device) != 0;
  EndRefresh();
  DropOnRefresh.clear();
  return true;
}

TDevice* TFakeBus::GetDevice(int32_t I) {
  return I >= 0 && I < GetCount() ? Devices[static_cast<size_t>(I)].Device : nullptr;
}

int32_t TScriptedHooks::ShowAppMessageBox(std::u16string_view Text, std::u16string_view Caption, uint32_t Flags) {
  // Recorded before an answer is chosen, so unscripted boxes are seen too.
  Texts.emplace_back(Text);
  Captions.emplace_back(Caption);
  if (Answers.empty()) return SafeMessageBoxAnswer(Flags);
  const int32_t a = Answers.front();
  Answers.erase(Answers.begin());
  return a;
}

namespace {
std::shared_ptr<TEmulatedDriveSource> DriveSource(const std::string& DiscImage) {
  auto source = std::make_shared<TEmulatedDriveSource>();
  if (!DiscImage.empty()) source->Add(std::make_shared<TEmulatedCdDrive>(DiscImage));
  return source;
}
}  // namespace

// The callback writes to Progress, which is declared before Dm and therefore exists whenever the
// manager can call it.
TDeviceHost::TDeviceHost(const std::string& DiscImage)
    : Drives(DriveSource(DiscImage)),
      Dm([this](int32_t Percent, const char16_t*) {
        Progress.push_back(Percent);
        return true;
      },
      Host.Roots) {}

// ---------------------------------------------------------------------------------------------

std::map<std::u16string, TNTFS_FIND_DATA> WalkVolume(TDeviceManager& Dm, TStorage* Storage, bool Deep) {
  TSearchParams sp;
  sp.sFileMask = u"*";
  sp.DeepSearch = Deep;
  TSearchCore core(sp, nullptr, Dm);
  std::map<std::u16string, TNTFS_FIND_DATA> found;
  core.fOnSearchAdd = [&](TNTFS_FIND_DATA& F, const std::u16string& Full) {
    std::u16string path = Full;
    // Drops the leading backslash, so "\Docs\a" is keyed as "Docs\a".
    if (!path.empty() && path.front() == u'\\') path.erase(0, 1);
    found[path] = F;
  };
  core.Search(Storage, u"\\", EmptyFindData);
  return found;
}

bool ReadThroughManager(TDeviceManager& Dm, const TNTFS_FIND_DATA& F, std::vector<uint8_t>& Bytes) {
  auto s = TBlockFileStream::CreateAuto(F, Dm);
  if (!s->valid) return false;
  Bytes.assign(static_cast<size_t>(s->GetSize()), 0);
  // A full count is not enough: a stream that reports itself incomplete also fails.
  return s->Read(Bytes.data(), static_cast<int64_t>(Bytes.size())) == static_cast<int64_t>(Bytes.size()) &&
         !s->Incomplete();
}

std::string Sha256OfBytes(const std::vector<uint8_t>& Bytes) { return test_support::Sha256Hex(Bytes); }
