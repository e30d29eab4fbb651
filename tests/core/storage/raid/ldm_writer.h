// Dynamic-disk databases for the tests, written from the public notes on the LDM format: VBLK
// records split over 128-byte blocks, and the 1 MiB area with its PRIVHEAD, TOCBLOCK and VMDB.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ldm_test {

using TBytes = std::vector<uint8_t>;

inline void PutBE(uint8_t* P, uint64_t V, size_t Width) {
  for (size_t i = 0; i < Width; ++i) P[Width - 1 - i] = static_cast<uint8_t>(V >> (8 * i));
}
inline TBytes BE(uint64_t V, size_t Width) {
  TBytes b(Width);
  PutBE(b.data(), V, Width);
  return b;
}
inline TBytes Num(uint64_t V) {
  size_t n = 1;
  while (n < 8 && (V >> (8 * n)) != 0) ++n;
  TBytes b{static_cast<uint8_t>(n)};
  const TBytes body = BE(V, n);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
inline TBytes Str(const std::string& S) {
  TBytes b{static_cast<uint8_t>(S.size())};
  b.insert(b.end(), S.begin(), S.end());
  return b;
}
inline TBytes Cat(std::initializer_list<TBytes> Parts) {
  TBytes out;
  for (const TBytes& p : Parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct TRecord {
  uint8_t Type = 0, Flags = 0;
  TBytes Data;  // after the 24-byte header
};

inline TRecord Volume(uint64_t Id, const std::string& Name, uint64_t Children, uint64_t Size, const std::string& Hint) {
  return {0x51, 0x02,
          Cat({Num(Id), Str(Name), Str("gen"), TBytes(1), TBytes(14), TBytes{3, 0, 1}, TBytes(3), TBytes(1), Num(Children),
               BE(1, 8), BE(0, 8), Num(Size), TBytes(4), TBytes{7}, TBytes(16), Str(Hint)})};
}
inline TRecord Component(uint64_t Id, uint8_t Kind, uint64_t Parts, uint64_t Parent, uint64_t Stripe) {
  return {0x32, 0x10,
          Cat({Num(Id), Str("Volume1-01"), Str("ACTIVE"), TBytes{Kind}, TBytes(4), Num(Parts), BE(1, 8), BE(0, 8),
               Num(Parent), TBytes(1), Num(Stripe), Num(Kind == 2 ? 0 : Parts)})};
}
inline TRecord Partition(uint64_t Id, uint64_t Start, uint64_t Offset, uint64_t Size, uint64_t Parent, uint64_t Disk,
                         uint64_t Index) {
  return {0x33, 0x08,
          Cat({Num(Id), Str("Disk1-01"), TBytes(4), BE(1, 8), BE(Start, 8), BE(Offset, 8), Num(Size), Num(Parent),
               Num(Disk), Num(Index)})};
}
inline TRecord Disk(uint64_t Id, const std::string& Guid) {
  return {0x34, 0, Cat({Num(Id), Str("Disk1"), Str(Guid), Str("Disk1"), TBytes(4), BE(1, 8)})};
}

// The blocks of one record: block 0 carries the record header, every block its own 16-byte
// block header; Blocks = 0 takes as many as the data needs.
inline std::vector<TBytes> Blocks(const TRecord& R, uint32_t Group, uint32_t FirstSequence, uint16_t Count = 0) {
  const size_t need = R.Data.size() <= 104 ? 1 : 1 + (R.Data.size() - 104 + 111) / 112;
  if (Count == 0) Count = static_cast<uint16_t>(need);
  TBytes payload = Cat({BE(0, 2), TBytes{R.Flags, R.Type}, BE(R.Data.size(), 4), R.Data});
  payload.resize(112 * Count, 0);
  std::vector<TBytes> out;
  for (uint16_t k = 0; k < Count; ++k) {
    TBytes b(128, 0);
    std::memcpy(b.data(), "VBLK", 4);
    PutBE(b.data() + 4, FirstSequence + k, 4);
    PutBE(b.data() + 8, Group, 4);
    PutBE(b.data() + 12, k, 2);
    PutBE(b.data() + 14, Count, 2);
    std::memcpy(b.data() + 16, payload.data() + 112 * k, 112);
    out.push_back(b);
  }
  return out;
}

inline TBytes Join(const std::vector<TBytes>& Blocks) {
  TBytes out;
  for (const TBytes& b : Blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Records as single blocks (or as many as each needs), groups and sequences numbered in order.
inline TBytes VblkArea(const std::vector<TRecord>& Records) {
  std::vector<TBytes> all;
  uint32_t group = 0x100, seq = 4;
  for (const TRecord& r : Records) {
    for (TBytes& b : Blocks(r, ++group, seq)) {
      all.push_back(std::move(b));
      ++seq;
    }
  }
  return Join(all);
}

constexpr int64_t kAreaSectors = 2048;

// The last MiB of a disk: database at its start (TOCBLOCK in sector 2, VMDB in sector 17, the
// VBLKs behind it), PRIVHEAD in its last sector.
inline TBytes Area(const TBytes& Vblks, const std::string& DiskGuid, const std::string& Group, int64_t DbStart,
                   int64_t LogicalDiskStart) {
  TBytes a(kAreaSectors * 512, 0);
  uint8_t* toc = a.data() + 2 * 512;
  std::memcpy(toc, "TOCBLOCK", 8);
  std::memcpy(toc + 0x24, "config", 6);
  PutBE(toc + 0x2E, 17, 8);
  uint8_t* vmdb = a.data() + 17 * 512;
  std::memcpy(vmdb, "VMDB", 4);
  PutBE(vmdb + 4, 3 + Vblks.size() / 128, 4);
  PutBE(vmdb + 8, 128, 4);
  PutBE(vmdb + 12, 512, 4);
  std::memcpy(vmdb + 512, Vblks.data(), std::min<size_t>(Vblks.size(), a.size() - 18 * 512));
  uint8_t* ph = a.data() + (kAreaSectors - 1) * 512;
  std::memcpy(ph, "PRIVHEAD", 8);
  std::memcpy(ph + 0x30, DiskGuid.data(), DiskGuid.size());
  std::memcpy(ph + 0xF0, Group.data(), Group.size());
  PutBE(ph + 0x11B, static_cast<uint64_t>(LogicalDiskStart), 8);
  PutBE(ph + 0x12B, static_cast<uint64_t>(DbStart), 8);
  return a;
}

}  // namespace ldm_test
