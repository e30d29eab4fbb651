/*
 * Keeps one process-wide table of the host's volumes, joined from the block devices, the mount
 * table and the by-label and by-uuid links. BuildVolumeList replaces the table at each scan, and
 * FindMountFolder then answers from it, by position on the disk first and by volume serial second.
 * One mutex guards the table, and VolumeList hands out a copy, so callers hold no reference into
 * it.
 */
#include "core/storage/disks/volume_list.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <mutex>

#include "core/platform/block_devices.h"
#include "core/platform/codepage.h"

namespace {

std::mutex gVolumesLock;
std::vector<TDriveRec>& Volumes() {
  static std::vector<TDriveRec> list;
  return list;
}

bool LessIgnoringCase(const std::string& A, const std::string& B) {
  const auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  const std::string a = lower(A), b = lower(B);
  // Names that differ only in case fall back to a plain comparison, which keeps the order fixed:
  // "/Data" comes before "/data".
  return a != b ? a < b : A < B;
}

}  // namespace

uint32_t VolumeSerialFromUuid(const std::string& Uuid) {
  std::string digits;
  // The dash is dropped, so "1234-ABCD" becomes 0x1234ABCD; the 16-digit "0123456789ABCDEF" keeps
  // its last eight digits and gives 0x89ABCDEF.
  if (Uuid.size() == 9 && Uuid[4] == '-')
    digits = Uuid.substr(0, 4) + Uuid.substr(5);
  else if (Uuid.size() == 16)
    digits = Uuid.substr(8);  // the low half of the 64-bit NTFS serial
  else
    return 0;
  uint32_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value, 16);
  // The whole text must be hexadecimal; a number followed by other characters counts as no serial.
  return error == std::errc() && stop == end ? value : 0;
}

void BuildVolumeList(const TBlockRoots& Roots, const std::vector<TBlockDevice>& Devices) {
  const auto labels = ReadDiskLinks(Roots.Dev, "by-label");
  const auto uuids = ReadDiskLinks(Roots.Dev, "by-uuid");
  std::map<std::pair<uint32_t, uint32_t>, std::vector<const TMountEntry*>> mounts;
  const std::vector<TMountEntry> table = ReadMountInfo(Roots.Proc);
  // The map points into table, which must therefore stay unchanged until the loop below has
  // finished. One device may have several mounts.
  for (const TMountEntry& m : table) mounts[{m.Major, m.Minor}].push_back(&m);

  std::vector<TDriveRec> list;
  for (const TBlockDevice& d : Devices) {
    const auto mounted = mounts.find({d.Major, d.Minor});
    const auto label = labels.find(d.Name);
    const auto uuid = uuids.find(d.Name);
    // A device with no mount, label or UUID has nothing to look up and is left out.
    if (mounted == mounts.end() && label == labels.end() && uuid == uuids.end()) continue;
    TDriveRec rec;
    rec.NT_Volume_Name = Utf8ToWide(d.DevPath);
    rec.Device = d.Name;
    rec.Parent = d.Kind == TBlockKind::Partition ? d.Parent : std::string();
    rec.Start = d.Start;
    rec.Size = d.Size;
    if (label != labels.end()) rec.VolumeLabel = Utf8ToWide(label->second.front());
    if (uuid != uuids.end()) rec.sn = VolumeSerialFromUuid(uuid->second.front());
    if (mounted != mounts.end()) {
      std::vector<std::string> folders;
      for (const TMountEntry* m : mounted->second)
        if (std::find(folders.begin(), folders.end(), m->MountPoint) == folders.end()) folders.push_back(m->MountPoint);
      std::stable_sort(folders.begin(), folders.end(), LessIgnoringCase);
      rec.FileSystem = Utf8ToWide(mounted->second.front()->FsType);
      for (const std::string& folder : folders) {
        if (rec.Links_Count >= kMaxVolumeLinks) break;  // further ones are dropped
        rec.Links[rec.Links_Count++] = Utf8ToWide(folder);
      }
    }
    list.push_back(std::move(rec));
  }
  // The new list is built without the lock and moved in under it, so readers see either the old
  // list or the new one, never a half-filled one.
  std::lock_guard<std::mutex> lock(gVolumesLock);
  Volumes() = std::move(list);
}

void ClearVolumeList() {
  std::lock_guard<std::mutex> lock(gVolumesLock);
  Volumes().clear();
}

std::vector<TDriveRec> VolumeList() {
  std::lock_guard<std::mutex> lock(gVolumesLock);
  return Volumes();
}

std::u16string FindMountFolder(const std::string& ParentDevice, int64_t StartBytes, int64_t SizeBytes, uint32_t Serial) {
  std::lock_guard<std::mutex> lock(gVolumesLock);
  // A match by position is final even when that volume is not mounted: the empty result stops the
  // serial search from returning the folder of another volume with the same serial, such as a
  // cloned one.
  if (!ParentDevice.empty())
    for (const TDriveRec& rec : Volumes())
      // A file system over a whole disk or volume device (no partition table) lies at its start.
      if (rec.Start == StartBytes && rec.Size == SizeBytes &&
          (rec.Parent == ParentDevice || (rec.Parent.empty() && rec.Device == ParentDevice && StartBytes == 0)))
        return rec.Links_Count > 0 ? rec.Links[0] : std::u16string();
  // These two values count as no serial; without this check, 0 would match every volume whose
  // serial is unknown.
  if (Serial == 0 || Serial == 0xFFFFFFFFu) return {};
  for (const TDriveRec& rec : Volumes())
    if (rec.sn == Serial && rec.Links_Count > 0) return rec.Links[0];
  return {};
}
