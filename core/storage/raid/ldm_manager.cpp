/*
 * Finds LDM metadata on disks and turns it into RAID arrays that appear as devices. Scan hands
 * each device to DetectLdm, which reads the 1 MiB metadata areas and passes them to ParseLdmArea;
 * that locates the VBLK records, and TLdmTree links them as volume, component, partition and disk
 * before flattening them into fRaid. AttachLdmDisk then binds real devices to array members by
 * disk key. fRaid gathers results from all disks, so naming and device creation wait until the
 * last disk has been read.
 */
#include "core/storage/raid/ldm_manager.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/base/format.h"
#include "core/base/log.h"
#include "core/storage/partitions/partition_table.h"

namespace {

constexpr size_t kVblkSize = 128;
constexpr size_t kVblkHeader = 24;
constexpr size_t kMaxRecordData = 2048;
// Limits a reassembled record to 8 x 128 = 1024 bytes, whatever count the block states.
constexpr uint16_t kMaxBlocksPerRecord = 8;
// The GPT type of the LDM metadata partition, in on-disk byte order.
constexpr TGuidBytes kLdmMetadataType = {0xAA, 0xC8, 0x08, 0x58, 0x8F, 0x7E, 0xE0, 0x42,
                                         0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3};

// Reads big-endian, first byte highest: 01 F4 gives 500. Width must not exceed 8, or the leading
// bytes are shifted out.
uint64_t LoadBE(const uint8_t* P, size_t Width) {
  uint64_t v = 0;
  for (size_t i = 0; i < Width; ++i) v = (v << 8) | P[i];
  return v;
}

// The fields of one record, read front to back; a field that does not fit reads as empty.
class TRecordCursor {
 public:
  // The cursor borrows the bytes, so the record must outlive it.
  TRecordCursor(const uint8_t* Data, size_t Length) : fP(Data), fLeft(Length) {}

  uint64_t Fixed(size_t Width) {
    // A field that does not fit consumes nothing, so the cursor stays where it was.
    if (fLeft < Width) return 0;
    const uint64_t v = LoadBE(fP, Width);
    Skip(Width);
    return v;
  }
  void Raw(uint8_t* Out, size_t Width) {
    // Out keeps its former contents when the field does not fit.
    if (fLeft < Width) return;
    std::memcpy(Out, fP, Width);
    Skip(Width);
  }
  void SkipRaw(size_t Width) {
    if (fLeft >= Width) Skip(Width);
  }
  std::string Text() {
    if (fLeft < 1) return {};
    const size_t c = fP[0];
    if (c == 0 || c >= fLeft) return {};
    const char* s = reinterpret_cast<const char*>(fP + 1);
    // The text stops at its first zero byte, but the cursor passes the whole declared length:
    // length 5 holding "ab" and three zeros yields "ab" and consumes six bytes.
    std::string out(s, strnlen(s, c));
    Skip(c + 1);
    return out;
  }
  uint64_t Number() {
    if (fLeft < 2) return 0;
    // The first byte gives the width of the number, held to 8 bytes and to what is left. The bytes
    // 02 01 F4 read as 500 and consume three; a width of 0 reads as 0 and consumes one.
    const size_t n = std::min<size_t>(std::min<size_t>(fP[0], 8), fLeft - 1);
    const uint64_t v = LoadBE(fP + 1, n);
    Skip(n + 1);
    return v;
  }

 private:
  void Skip(size_t N) {
    fP += N;
    fLeft -= N;
  }
  const uint8_t* fP;
  size_t fLeft;
};

std::string FixedText(const uint8_t* P, size_t Width) {
  const char* s = reinterpret_cast<const char*>(P);
  // The width bounds the search, since a field that is completely filled has no terminating zero.
  return std::string(s, strnlen(s, Width));
}

std::u16string Widen(const std::string& Text) {
  std::u16string out;
  // Going through unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9 and not 0xFFE9.
  for (unsigned char c : Text) out += static_cast<char16_t>(c);
  return out;
}

// The member key as text: the ID bytes up to the first zero.
std::string KeyText(const std::array<uint8_t, 64>& Id) { return FixedText(Id.data(), Id.size()); }

void SetKey(std::array<uint8_t, 64>& Id, const uint8_t* P, size_t Length) {
  // Zeroing first removes the tail of a longer earlier key, so KeyText returns just the new one.
  // Anything past 64 bytes is cut, as AttachLdmDisk does with the key it looks for.
  Id.fill(0);
  std::memcpy(Id.data(), P, std::min(Length, Id.size()));
}

bool StartsWith(const std::string& Text, const char* Prefix) { return Text.rfind(Prefix, 0) == 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TLdmTree

void TLdmTree::ParseVblk(const uint8_t* Record, size_t Length) {
  if (Length < kVblkHeader) return;
  TVBLK v;
  v.Sequence_Number = static_cast<uint32_t>(LoadBE(Record + 4, 4));
  v.Group_Number = static_cast<uint32_t>(LoadBE(Record + 8, 4));
  v.Record_Number = static_cast<uint16_t>(LoadBE(Record + 12, 2));
  v.NumberOfRecords = static_cast<uint16_t>(LoadBE(Record + 14, 2));
  v.Update_Status = static_cast<uint16_t>(LoadBE(Record + 16, 2));
  v.Record_Flag = Record[18];
  v.Record_Type = Record[19];
  v.Data_length = static_cast<uint32_t>(LoadBE(Record + 20, 4));
  // The declared length is not enough on its own: it is also held to the bytes present after the
  // header, so the cursor cannot run past the record.
  const size_t data = std::min({static_cast<size_t>(v.Data_length), kMaxRecordData, Length - kVblkHeader});
  TRecordCursor r(Record + kVblkHeader, data);
  // The object id and the name lead every record type; the layouts part only after them.
  v.Object_id = r.Number();
  v.Name = r.Text();
  // The reads follow the order on disk. Values that are not kept must still be consumed, or every
  // later field would be read from the wrong place.
  switch (v.Record_Type) {
    case 0x51: {
      auto& f = v.Volume;
      f.Volume_Type = r.Text();
      r.Fixed(1);       // zero
      r.SkipRaw(14);    // state
      f.Volume_Type1 = static_cast<uint8_t>(r.Fixed(1));
      r.Fixed(1);       // unknown
      r.Fixed(1);       // volume number
      r.SkipRaw(3);
      f.Flags = static_cast<uint8_t>(r.Fixed(1));
      f.Number_of_Children = r.Number();
      r.Fixed(8);  // log commit id
      r.Fixed(8);  // id
      f.Size = r.Number();
      r.Fixed(4);
      f.Partition_Type = static_cast<uint8_t>(r.Fixed(1));
      r.SkipRaw(16);  // volume id
      // These fields exist only when their flag bit is set, and they precede the drive hint. With
      // flags 0x0A one number is skipped and then the hint is read.
      if (v.Record_Flag & 0x08) r.Number();
      if (v.Record_Flag & 0x20) r.Number();
      if (v.Record_Flag & 0x80) r.Number();
      if (v.Record_Flag & 0x02) f.Drive_Hint = r.Text();
      // The links stay at -1 until BuildTree runs, when all the lists are complete.
      Volumes.push_back({v.Object_id, v, -1, -1});
      break;
    }
    case 0x32: {
      auto& f = v.Component;
      f.Volume_State = r.Text();
      f.Component_type = static_cast<uint8_t>(r.Fixed(1));
      r.Fixed(4);
      f.Child_Number = r.Number();
      r.Fixed(8);
      r.Fixed(8);
      f.Parent_id = r.Number();
      r.Fixed(1);
      f.Stripe_Size = r.Number();
      f.Column_Number = r.Number();
      Components.push_back({v.Object_id, v, -1, -1});
      break;
    }
    case 0x33: {
      auto& f = v.Partition;
      r.Fixed(4);
      r.Fixed(8);
      f.Start = r.Fixed(8);
      f.Volume_offset = r.Fixed(8);
      f.Size = r.Number();
      f.Parent_obj_id = r.Number();
      f.Disk_obj_id = r.Number();
      f.Component_part_index = r.Number();
      Partitions.push_back({v.Object_id, v, -1, -1});
      break;
    }
    case 0x34:
      v.Disk.Disk_id = r.Text();
      v.Disk.Alternate_Name = r.Text();
      Disks.push_back({v.Object_id, v, -1, -1});
      break;
    // This type holds 16 raw ID bytes where 0x34 holds text. Both go into Disks, so partitions
    // link to either alike, and Record_Type later tells which ID field to use.
    case 0x44:
      r.Raw(v.Disk.Disk_id1, 16);
      Disks.push_back({v.Object_id, v, -1, -1});
      break;
    case 0x35:
    case 0x45:
      break;  // disk groups: the group name comes from the PRIVHEAD
    default:
      LogTextNum(u"Unknown record type: ", v.Record_Type);
      break;
  }
}

void TLdmTree::ParseRaw(const uint8_t* Raw, size_t Length) {
  Volumes.clear();
  Components.clear();
  Partitions.clear();
  Disks.clear();
  fInProgress.clear();
  // Goes through whole 128-byte slots and ignores a shorter tail. A null buffer leaves all lists
  // empty, as they were cleared above.
  for (size_t at = 0; Raw != nullptr && at + kVblkSize <= Length; at += kVblkSize) {
    const uint8_t* block = Raw + at;
    if (std::memcmp(block, "VBLK", 4) != 0) continue;
    const uint32_t group = static_cast<uint32_t>(LoadBE(block + 8, 4));
    const uint16_t rawCount = static_cast<uint16_t>(LoadBE(block + 14, 2));
    if (LoadBE(block + 4, 4) == 0 || group == 0 || rawCount == 0) continue;
    // Clamping the number to 8 cannot make a bad one valid, because count is at most 8 and the
    // check below demands a number under count.
    const uint16_t number = std::min<uint16_t>(static_cast<uint16_t>(LoadBE(block + 12, 2)), kMaxBlocksPerRecord);
    const uint16_t count = std::min(rawCount, kMaxBlocksPerRecord);
    if (count == 1) {
      ParseVblk(block, kVblkSize);
      continue;
    }
    if (number >= count) continue;
    // Blocks of different records may be interleaved and come in any order, so each is matched to
    // its unfinished record by group and count together.
    auto it = std::find_if(fInProgress.begin(), fInProgress.end(),
                           [&](const TInProgress& p) { return p.Group == group && p.Count == count; });
    if (it == fInProgress.end()) {
      fInProgress.push_back({group, count, 0, std::vector<uint8_t>(count * kVblkSize, 0)});
      it = std::prev(fInProgress.end());
    }
    // Block 0 is copied whole, header included; later blocks add only the 112 bytes after their
    // first 16. Block 1 fills bytes 128 to 239 and block 2 starts at 16 + 224 = 240, so the
    // payload is continuous. The unused end of the buffer stays zero.
    if (number == 0)
      std::memcpy(it->Block.data(), block, kVblkSize);
    else
      std::memcpy(it->Block.data() + 16 + 112 * number, block + 16, kVblkSize - 16);
    // A block seen twice counts once.
    it->Received |= 1u << number;
    // Each block sets its own bit, so three blocks are complete at mask 7, whichever came last.
    if (std::popcount(it->Received) == count) {
      // The buffer is moved out before the erase, which destroys the entry that owned it.
      const std::vector<uint8_t> record = std::move(it->Block);
      fInProgress.erase(it);
      ParseVblk(record.data(), record.size());
    }
  }
  // Records still lacking a block are dropped without being parsed.
  fInProgress.clear();
  Volumes.shrink_to_fit();
  Components.shrink_to_fit();
  Partitions.shrink_to_fit();
  Disks.shrink_to_fit();
  BuildTree();
}

// Links the lists by index: Child is the first entry in the list one level down and Next the
// following sibling in the same list, with -1 as the end. For a partition, Child is its disk.
// Indexes hold only while the lists keep their order, so this runs after parsing.
void TLdmTree::BuildTree() {
  for (auto& v : Volumes) v.Child = -1;
  for (auto& c : Components) c.Child = -1;
  for (size_t c = 0; c < Components.size(); ++c) {
    Components[c].Next = -1;
    for (auto& v : Volumes) {
      if (v.ID != Components[c].Data.Component.Parent_id) continue;
      // Each child is put at the head of its parent's chain, so chains run backwards: components
      // 0, 1 and 2 are walked as 2, 1, 0. NormalizeRaidArray later orders the members where the
      // RAID kind needs it.
      Components[c].Next = v.Child;
      v.Child = static_cast<int32_t>(c);
      break;
    }
  }
  for (size_t p = 0; p < Partitions.size(); ++p) {
    TNode& part = Partitions[p];
    part.Next = -1;
    part.Child = -1;
    for (auto& c : Components) {
      if (c.ID != part.Data.Partition.Parent_obj_id) continue;
      part.Next = c.Child;
      c.Child = static_cast<int32_t>(p);
      break;
    }
    // The search runs to the end, so if several disks share the ID the last one is linked.
    for (size_t d = 0; d < Disks.size(); ++d)
      if (Disks[d].ID == part.Data.Partition.Disk_obj_id) part.Child = static_cast<int32_t>(d);
  }
}

void TLdmTree::GetRaidArray(TRaidInfoArray& Arrays) const {
  for (const TNode& vol : Volumes) {
    TRaidInfo r;
    r.Name = Widen(vol.Data.Volume.Drive_Hint);
    r.Types = u"Dynamic Disk";
    r.Base = rbLdm;
    // One sector less than recorded; a size of 0 stays 0 and does not become -1.
    r.Size_In_Sect = vol.Data.Volume.Size > 0 ? static_cast<int64_t>(vol.Data.Volume.Size - 1) : 0;
    r.sector_size = 512;
    r.Raid = rtNone;
    r.stripe_size = 0;
    // The kind is settled in three steps, each overriding the one before: name prefix, component
    // type, then member count. A "Volume1" with two children starts as a mirror, component type 1
    // makes it a stripe, and a single member in the end makes it simple.
    const std::string& name = vol.Data.Name;
    if (StartsWith(name, "Volume"))
      r.Raid = vol.Data.Volume.Number_of_Children == 2 ? rtMirror : rtSpan;
    else if (StartsWith(name, "Raid"))
      r.Raid = rtRaid5;
    else if (StartsWith(name, "Stripe"))
      r.Raid = rtStripe;
    // Each list is walked at most once per node, whatever the links say.
    size_t guard = 0;
    for (int32_t c = vol.Child; c >= 0 && static_cast<size_t>(c) < Components.size() && guard++ <= Components.size();
         c = Components[static_cast<size_t>(c)].Next) {
      const TNode& comp = Components[static_cast<size_t>(c)];
      r.stripe_size = static_cast<int32_t>(comp.Data.Component.Stripe_Size);
      if (comp.Data.Component.Component_type == 1) r.Raid = rtStripe;
      if (comp.Data.Component.Component_type == 3) r.Raid = rtRaid5;
      size_t inner = 0;
      for (int32_t p = comp.Child; p >= 0 && static_cast<size_t>(p) < Partitions.size() && inner++ <= Partitions.size();
           p = Partitions[static_cast<size_t>(p)].Next) {
        const TNode& part = Partitions[static_cast<size_t>(p)];
        TDiskInfo d;
        // A default that stands until AttachLdmDisk binds the member and stores the value from
        // that disk's PRIVHEAD.
        d.Logical_Disk_Start = 4;
        d.start = static_cast<int64_t>(part.Data.Partition.Start);
        d.volume_offset = static_cast<int64_t>(part.Data.Partition.Volume_offset);
        d.size = static_cast<int64_t>(part.Data.Partition.Size);
        d.index = static_cast<uint8_t>(part.Data.Partition.Component_part_index);
        if (part.Child >= 0) {
          const TVBLK& disk = Disks[static_cast<size_t>(part.Child)].Data;
          if (disk.Record_Type == 0x44)
            SetKey(d.ID, disk.Disk.Disk_id1, strnlen(reinterpret_cast<const char*>(disk.Disk.Disk_id1), 16));
          else
            SetKey(d.ID, reinterpret_cast<const uint8_t*>(disk.Disk.Disk_id.data()), disk.Disk.Disk_id.size());
        }
        r.Disk.push_back(d);
      }
    }
    r.disk_count = static_cast<int32_t>(r.Disk.size());
    if (r.disk_count == 1) r.Raid = rtSimple;
    Arrays.push_back(std::move(r));
  }
  // Arrays may already hold results from other disks, so sorting and removal of repeats cover the
  // entire list, not just the volumes added here.
  NormalizeRaidArray(Arrays);
}

void NormalizeRaidArray(TRaidInfoArray& Arrays) {
  for (TRaidInfo& r : Arrays) {
    // Stripes and RAID 5 need their members by index, spans by position in the volume; other kinds
    // keep the order they have. Sorting comes before the comparison below, so that members are
    // already in their final order there. The sort is stable, so equal keys do not change places.
    if (r.Raid == rtStripe || r.Raid == rtRaid5)
      std::stable_sort(r.Disk.begin(), r.Disk.end(), [](const TDiskInfo& a, const TDiskInfo& b) { return a.index < b.index; });
    else if (r.Raid == rtSpan)
      std::stable_sort(r.Disk.begin(), r.Disk.end(),
                       [](const TDiskInfo& a, const TDiskInfo& b) { return a.volume_offset < b.volume_offset; });
  }
  TRaidInfoArray kept;
  for (TRaidInfo& r : Arrays) {
    // The earlier of two matching arrays is kept, along with any devices AttachLdmDisk has bound
    // to it.
    const bool repeat = std::any_of(kept.begin(), kept.end(), [&](const TRaidInfo& k) { return SameRaidInfo(k, r, false); });
    if (!repeat) kept.push_back(std::move(r));
  }
  Arrays = std::move(kept);
}

// ---------------------------------------------------------------------------------------------
// TLdmManager

TLdmManager::TLdmManager(TBusManager* HddManager, TBusManager* RaidManager)
    : TRaidManager(HddManager), fRaidManager(RaidManager) {
  Name = "LDM Manager";
}

void TLdmManager::SetRaidManager(TBusManager* RaidManager) {
  // The device list was built from fRaid, so both are emptied together; the new manager is first
  // used by the next Scan.
  ClearDevicesList();
  fRaid.clear();
  fRaidManager = RaidManager;
}

bool TLdmManager::AttachLdmDisk(TDevice* Device, const std::string& DiskGuid, const std::string& GroupName,
                                int64_t LogicalDiskStart) {
  // Cut to the 64 bytes a stored key can hold, otherwise a longer ID could never match.
  const std::string key = DiskGuid.substr(0, 64);
  const std::u16string group = Widen(GroupName);
  bool bound = false;
  // All arrays are searched even after a match, because one disk can hold members of several
  // volumes.
  for (TRaidInfo& r : fRaid) {
    bool here = false;
    for (TDiskInfo& d : r.Disk) {
      if (KeyText(d.ID) != key) continue;
      d.Storage = Device;
      d.Logical_Disk_Start = LogicalDiskStart;
      here = true;
    }
    // The group name is added once: "Dynamic Disk" becomes "Group (Dynamic Disk)", and the next
    // disk of that group finds the name already there.
    if (here && r.Types.find(group) == std::u16string::npos) r.Types = group + u" (" + r.Types + u")";
    bound = bound || here;
  }
  return bound;
}

void TLdmManager::ParseLdmArea(TDevice* Device, const uint8_t* Buffer, int64_t BufferStart, int64_t BufferSectors) {
  const int32_t ss = Device->SectorSize();
  // The furthest PRIVHEAD field used below ends at byte 0x133, so 512-byte sectors are large
  // enough for every fixed offset.
  if (Buffer == nullptr || ss < 512 || BufferSectors <= 0) return;
  const int64_t n = BufferSectors;
  const std::u16string name = Device->Name(false);
  auto sector = [&](int64_t I) { return Buffer + I * ss; };
  // The PRIVHEAD is expected in the last sector of the area. Its signature is not tested here:
  // DetectLdm has done so before choosing the area.
  const uint8_t* privhead = sector(n - 1);
  const std::string guid = FixedText(privhead + 0x30, 64);
  const std::string group = FixedText(privhead + 0xF0, 32);
  const int64_t lds = static_cast<int64_t>(LoadBE(privhead + 0x11B, 8));
  const uint64_t dbStart = LoadBE(privhead + 0x12B, 8);
  // If an earlier area already described this disk's arrays, binding the device is enough and the
  // database is not parsed again.
  if (AttachLdmDisk(Device, guid, group, lds)) return;
  // The first test keeps the unsigned subtraction from wrapping. With the buffer at sector 1000
  // and 2048 sectors long, starts from 1000 to 3047 pass.
  if (dbStart < static_cast<uint64_t>(BufferStart) || dbStart - static_cast<uint64_t>(BufferStart) >= static_cast<uint64_t>(n)) {
    LogText(u"uLdmManager.Detect: TocBlock не попадает в буфер, Storage: " + name);
    return;
  }
  const int64_t d = static_cast<int64_t>(dbStart) - BufferStart;
  int64_t toc = -1;
  for (int64_t candidate : {d + 1, d + 2, n - 1}) {
    // Candidates past the buffer are not looked at.
    if (candidate < n && std::memcmp(sector(candidate), "TOCBLOCK", 8) == 0) {
      toc = candidate;
      break;
    }
  }
  if (toc < 0) {
    LogText(u"uLdmManager.Detect: TocBlock<>MAGIC, Storage: " + name);
    return;
  }
  const uint64_t configStart = LoadBE(sector(toc) + 0x2E, 8);
  // The offset counts from the database start, not from the buffer, so only n - d sectors remain
  // for it: with d = 1 and n = 2048 it must be below 2047.
  if (configStart >= static_cast<uint64_t>(n - d)) {
    LogText(u"uLdmManager.Detect: VMDB не попадает в буфер, Storage: " + name);
    return;
  }
  const int64_t v = d + static_cast<int64_t>(configStart);
  const uint8_t* vmdb = sector(v);
  if (std::memcmp(vmdb, "VMDB", 4) != 0) {
    LogText(u"uLdmManager.Detect: VMDB<>MAGIC, Storage: " + name);
    return;
  }
  // The VBLKs are counted from the VMDB itself, in 128-byte slots numbered by sequence: the
  // last one lies at the VMDB plus (last sequence x 128).
  const uint64_t lastSequence = LoadBE(vmdb + 4, 4);
  const uint64_t firstOffset = LoadBE(vmdb + 0x0C, 4);
  const uint64_t areaBytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(ss);
  const uint64_t vmdbAt = static_cast<uint64_t>(v) * static_cast<uint64_t>(ss);
  // The VMDB lies inside the area, so the subtraction cannot wrap, and a first offset that passes
  // leaves at least one byte to parse.
  if (firstOffset >= areaBytes - vmdbAt) {
    LogText(u"uLdmManager.Detect: начало VBLK не попадает в буфер, Storage: " + name);
    return;
  }
  const uint64_t start = vmdbAt + firstOffset;
  // Slots are counted from the VMDB, so those before the first VBLK are taken off. Last sequence 9
  // and first offset 512 give an end of 1280 and a length of 768, which is the six slots 4 to 9.
  const uint64_t end = (lastSequence + 1) * kVblkSize;
  uint64_t length = end > firstOffset ? end - firstOffset : 0;
  // The sequence number comes from the disk, so the length is also held to what the buffer
  // contains.
  length = std::min(length, areaBytes - start);
  TLdmTree tree;
  tree.ParseRaw(Buffer + start, static_cast<size_t>(length));
  tree.GetRaidArray(fRaid);
  // The first attempt found no member with this key; now that the arrays are in fRaid the device
  // can be bound to them.
  AttachLdmDisk(Device, guid, group, lds);
}

bool TLdmManager::DetectLdm(TDevice* Device) {
  if (Device == nullptr || Device->SectorSize() <= 0) return false;
  const int32_t ss = Device->SectorSize();
  // One MiB in sectors: 2048 at 512 bytes a sector, 256 at 4096. It is 0 for sectors above 1 MiB,
  // which the check below refuses.
  const int64_t c = 1048576 / ss;
  const int64_t size = Device->SizeInSectors();
  if (c <= 0 || size < c) return false;
  const std::u16string name = Device->Name(false);
  // Once the device is open there is no early return: failures clear ok and run on to the Close at
  // the end.
  if (!Device->Open(true, false, false)) {
    LogFmt(u"uLdmManager.Detect: Dont open Storage: %s, size=%d", {name, size});
    return false;
  }
  auto* disk = dynamic_cast<TStorageWithPartitions*>(Device);
  std::vector<uint8_t> one(static_cast<size_t>(ss));
  int64_t candidateA = -1, candidateB = -1;
  bool ok = true;
  if (!Device->ReadSector(size - 1, one.data(), 1)) {
    LogFmt(u"uLdmManager.Detect: Dont read last sector from Storage: %s, offset=%d, size=%d", {name, size - c, c});
    ok = false;
  } else if (std::memcmp(one.data(), "PRIVHEAD", 8) == 0) {
    // Starting the area here puts the PRIVHEAD on its last sector, where ParseLdmArea reads it.
    candidateA = size - c;
    if (disk) disk->sLdmGuid = FixedText(one.data() + 0x30, 64);
  }
  if (ok) {
    for (int32_t i = 0; i < Device->GetVolumesCount(); ++i) {
      auto* part = dynamic_cast<TPartition*>(Device->GetVolume(i));
      if (part == nullptr) continue;
      // The first partition that is not GPT ends the search, and so does the first metadata
      // partition, whether or not it yields an area.
      if (part->PartitionAttr != paGPT) break;
      if (part->GPT.PartitionTypeGUID != kLdmMetadataType) continue;
      const int64_t at = part->FirstSector();
      // The full 1 MiB must fit on the device, as it is read in one piece.
      if (at < 0 || at > size - c) break;
      if (!Device->ReadSector(at + c - 1, one.data(), 1)) {
        LogFmt(u"uLdmManager.Detect: Dont read last sector from Storage: %s, offset=%d, size=%d", {name, size - c, c});
        ok = false;
      } else if (std::memcmp(one.data(), "PRIVHEAD", 8) == 0) {
        candidateB = at;
        if (disk) disk->sLdmGuid = FixedText(one.data() + 0x30, 64);
      }
      break;
    }
  }
  if (ok && (candidateA >= 0 || candidateB >= 0)) {
    // One buffer serves both areas, since the first is fully parsed before the second is read.
    std::vector<uint8_t> area(static_cast<size_t>(c * ss));
    if (candidateA >= 0) {
      if (!Device->ReadSector(candidateA, area.data(), static_cast<int32_t>(c))) {
        LogFmt(u"uLdmManager.Detect: Dont read last 1Mb from Storage: %s, offset=%d, size=%d", {name, candidateA, c});
        ok = false;
      } else {
        ParseLdmArea(Device, area.data(), candidateA, c);
      }
    }
    // When the first area already produced this disk's arrays, the second call merely binds the
    // device again.
    if (ok && candidateB >= 0) {
      if (!Device->ReadSector(candidateB, area.data(), static_cast<int32_t>(c))) {
        LogFmt(u"uLdmManager.Detect: Dont read 1Mb from Storage: %s, offset=%d, size=%d", {name, candidateB, c});
        ok = false;
      } else {
        ParseLdmArea(Device, area.data(), candidateB, c);
      }
    }
  } else {
    // A readable disk without a PRIVHEAD also returns false, so Scan does not count it as metadata
    // found. True means that the areas were read, even if ParseLdmArea logged a problem and added
    // nothing.
    ok = false;
  }
  Device->Close(false);
  return ok;
}

void TLdmManager::AddArrayDevices() {
  for (size_t i = 0; i < fRaid.size(); ++i) {
    const TRaidInfo& r = fRaid[i];
    const uint32_t c = static_cast<uint32_t>(CountRaidDisksPresent(r));
    TDeviceRecord record;
    // The index in fRaid identifies the array in the record and in the volume, so fRaid must not
    // be reordered once devices exist.
    record.addr2 = static_cast<uint32_t>(i);
    record.addr3 = c;
    record.SetFileName(r.Name);
    record.CanBeUpdated = true;
    auto volume = std::make_unique<TRaidVolume>(this, 0, static_cast<uint32_t>(i), c, u"", r);
    // An array with no member present is still listed, but it is marked as known from metadata
    // only.
    if (c == 0) {
      volume->IsMetadataStorage = true;
      if (volume->Partition) volume->Partition->IsMetadataStorage = true;
    }
    AddDevice(record, std::move(volume));
  }
}

bool TLdmManager::Scan() {
  // Results of an earlier scan must go first, since parsing appends to fRaid and binding searches
  // it.
  fRaid.clear();
  bool read = false;
  for (TBusManager* bm : {fHddManager, fRaidManager}) {
    if (bm == nullptr) continue;
    for (int32_t i = 0; i < bm->GetCount(); ++i)
      if (DetectLdm(bm->GetDevice(i))) read = true;
  }
  // Arrays whose metadata lies on the tails of the RAID arrays, names and device records: once,
  // after every disk was seen.
  if (read) CollectRaidMetadata(fRaidManager, false);
  // Naming precedes device creation because AddArrayDevices copies each array's name into its
  // record.
  NameArrays();
  AddArrayDevices();
  return DevRecordsCount() > 0;
}

bool TLdmManager::EndRefresh() {
  // The base refresh runs before duplicates are marked. Its result is not passed on: this method
  // always returns true.
  TRaidManager::EndRefresh();
  MarkDuplicateVolumes(fRaidManager);
  return true;
}
