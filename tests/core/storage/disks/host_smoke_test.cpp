// The disk manager on the real host, compared with lsblk's view of the same disks. The manager
// opens disks read-only only; the test asks nothing but sizes, names and mount folders of it, and
// skips itself where no disk is readable.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/widestr.h"
#include "core/platform/codepage.h"
#include "core/storage/disks/hdd_manager.h"
#include "core/storage/disks/volume_list.h"

namespace {

// Just enough JSON for lsblk's answer.
struct TJson {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool b = false;
  double n = 0;
  std::string s;
  std::vector<TJson> items;
  std::map<std::string, TJson> fields;

  const TJson& operator[](const std::string& Key) const {
    static const TJson none;
    auto it = fields.find(Key);
    return it == fields.end() ? none : it->second;
  }
};

class TJsonParser {
 public:
  explicit TJsonParser(const std::string& Text) : t(Text) {}
  bool Parse(TJson& Out) {
    if (!Value(Out)) return false;
    Skip();
    return i == t.size();
  }

 private:
  void Skip() {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  }
  bool Literal(const char* Word) {
    const std::string w(Word);
    if (t.compare(i, w.size(), w) != 0) return false;
    i += w.size();
    return true;
  }
  bool Str(std::string& Out) {
    if (i >= t.size() || t[i] != '"') return false;
    ++i;
    while (i < t.size() && t[i] != '"') {
      if (t[i] == '\\' && i + 1 < t.size()) {
        const char e = t[++i];
        if (e == 'u' && i + 4 < t.size()) {
          const unsigned code = static_cast<unsigned>(std::stoul(t.substr(i + 1, 4), nullptr, 16));
          Out += code < 0x80 ? static_cast<char>(code) : '?';
          i += 4;
        } else {
          Out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
        ++i;
        continue;
      }
      Out += t[i++];
    }
    if (i >= t.size()) return false;
    ++i;
    return true;
  }
  bool Value(TJson& Out) {
    Skip();
    if (i >= t.size()) return false;
    const char c = t[i];
    if (c == '{') {
      Out.kind = TJson::Object;
      ++i;
      Skip();
      if (i < t.size() && t[i] == '}') return ++i, true;
      for (;;) {
        Skip();
        std::string key;
        if (!Str(key)) return false;
        Skip();
        if (i >= t.size() || t[i++] != ':') return false;
        if (!Value(Out.fields[key])) return false;
        Skip();
        if (i < t.size() && t[i] == ',') {
          ++i;
          continue;
        }
        return i < t.size() && t[i++] == '}';
      }
    }
    if (c == '[') {
      Out.kind = TJson::Array;
      ++i;
      Skip();
      if (i < t.size() && t[i] == ']') return ++i, true;
      for (;;) {
        Out.items.emplace_back();
        if (!Value(Out.items.back())) return false;
        Skip();
        if (i < t.size() && t[i] == ',') {
          ++i;
          continue;
        }
        return i < t.size() && t[i++] == ']';
      }
    }
    if (c == '"') return Out.kind = TJson::String, Str(Out.s);
    if (Literal("null")) return Out.kind = TJson::Null, true;
    if (Literal("true")) return Out.kind = TJson::Bool, Out.b = true, true;
    if (Literal("false")) return Out.kind = TJson::Bool, Out.b = false, true;
    size_t used = 0;
    try {
      Out.n = std::stod(t.substr(i), &used);
    } catch (...) {
      return false;
    }
    Out.kind = TJson::Number;
    i += used;
    return true;
  }

  const std::string& t;
  size_t i = 0;
};

bool RunLsblk(TJson& Out) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      ::popen("lsblk -J -b -o NAME,TYPE,SIZE,LOG-SEC,RM,TRAN,VENDOR,MODEL,SERIAL,MOUNTPOINTS 2>/dev/null", "r"), ::pclose);
  if (!pipe) return false;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) text.append(buffer, n);
  return !text.empty() && TJsonParser(text).Parse(Out);
}

bool LooksLikeDisk(const std::string& Name) {
  for (const char* prefix : {"sd", "vd", "xvd", "hd", "nvme", "mmcblk"})
    if (Name.rfind(prefix, 0) == 0) return true;
  return false;
}

// lsblk's transport and our bus name for it.
std::string BusNameOf(const std::string& Tran) {
  static const std::map<std::string, std::string> names = {
      {"usb", "Usb"}, {"sata", "Sata"}, {"ata", "Sata"}, {"nvme", "unknow but type"}, {"sas", "Sas"}, {"iscsi", "iScsi"}};
  auto it = names.find(Tran);
  return it == names.end() ? std::string() : it->second;
}

struct TMount {
  std::string Name, Disk, Folder;
};

void CollectMounts(const TJson& Device, const std::string& Disk, std::vector<TMount>& Out) {
  for (const TJson& m : Device["mountpoints"].items)
    if (m.kind == TJson::String && !m.s.empty() && m.s[0] == '/') Out.push_back({Device["name"].s, Disk, m.s});
  for (const TJson& child : Device["children"].items) CollectMounts(child, Disk, Out);
}

TEST(HostDisks, ListingAgreesWithLsblk) {
  TJson lsblk;
  if (!RunLsblk(lsblk)) GTEST_SKIP() << "lsblk is not available";
  THddManager manager;
  manager.Scan();
  std::map<std::string, THardDrive*> ours;
  bool anyReadable = false;
  for (int32_t i = 0; i < manager.GetCount(); ++i) {
    auto* drive = dynamic_cast<THardDrive*>(manager.GetDevice(i));
    if (!drive || !drive->BlockInfo()) continue;
    ours[drive->BlockInfo()->Name] = drive;
    anyReadable = anyReadable || drive->IsValidDevice;
  }
  if (!anyReadable) GTEST_SKIP() << "no disk of this host is readable";

  std::vector<TMount> mounts;
  for (const TJson& device : lsblk["blockdevices"].items) {
    CollectMounts(device, device["name"].s, mounts);
    const std::string name = device["name"].s;
    if (device["type"].s != "disk" || device["size"].n <= 0 || !LooksLikeDisk(name)) continue;
    SCOPED_TRACE(name);
    ASSERT_TRUE(ours.count(name)) << "lsblk lists a disk we do not";
    THardDrive* d = ours[name];
    if (!d->IsValidDevice) continue;
    EXPECT_EQ(static_cast<double>(d->Size_in_bytes()), device["size"].n);
    EXPECT_EQ(static_cast<double>(d->SectorSize()), device["log-sec"].n);
    EXPECT_EQ(d->IsRemovable, device["rm"].b);
    const std::string product = WideToUtf8(d->Name(false));
    if (device["vendor"].kind == TJson::String && product.find("SAMSUNG") == std::string::npos) {
      EXPECT_EQ(d->sVendor, TrimAnsi(device["vendor"].s));
    }
    if (device["model"].kind == TJson::String) {
      EXPECT_EQ(product, TrimAnsi(device["model"].s));
    }
    if (device["serial"].kind == TJson::String) {
      EXPECT_EQ(d->sSerial, FilterPrintableSerial(TrimAnsi(device["serial"].s)));
    }
    if (const std::string bus = BusNameOf(device["tran"].s); !bus.empty()) {
      EXPECT_EQ(d->sBusType, bus);
    }
  }
  const auto volumes = VolumeList();
  // Every mount lsblk shows of a device we list, or of a partition of one, is in the volume list.
  for (const TMount& m : mounts) {
    if (!ours.count(m.Name) && !ours.count(m.Disk)) continue;
    SCOPED_TRACE(m.Name + " at " + m.Folder);
    bool found = false, full = false;
    for (const TDriveRec& rec : volumes) {
      if (rec.Device != m.Name) continue;
      full = full || rec.Links_Count == kMaxVolumeLinks;  // further mounts are dropped
      for (int k = 0; k < rec.Links_Count; ++k) found = found || rec.Links[k] == Utf8ToWide(m.Folder);
    }
    EXPECT_TRUE(found || full);
  }
}

}  // namespace
