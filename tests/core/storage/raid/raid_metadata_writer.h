// Small writers of vendor RAID metadata into member storages, after the formats' published
// layouts, for the readers' tests (no Linux tool makes these).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/memory_storage.h"

namespace raid_test {

class TBytes {
 public:
  explicit TBytes(uint8_t* P, bool Big = false) : fP(P), fBig(Big) {}
  void U8(size_t At, uint8_t V) { fP[At] = V; }
  void U16(size_t At, uint16_t V) { Put(At, V, 2); }
  void U32(size_t At, uint32_t V) { Put(At, V, 4); }
  void U64(size_t At, uint64_t V) { Put(At, V, 8); }
  void Text(size_t At, const std::string& T) { std::memcpy(fP + At, T.data(), T.size()); }
  uint8_t* Data() { return fP; }

 private:
  void Put(size_t At, uint64_t V, int Width) {
    for (int i = 0; i < Width; ++i) fP[At + static_cast<size_t>(fBig ? Width - 1 - i : i)] = static_cast<uint8_t>(V >> (8 * i));
  }
  uint8_t* fP;
  bool fBig;
};

// The sector Back sectors before the end (1 = the last one).
inline uint8_t* FromEnd(TMemoryStorage& S, int64_t Back) {
  return S.Bytes().data() + (S.SizeInSectors() - Back) * S.SectorSize();
}

// The storage's last 128 KiB, as the RAID manager hands them to the readers.
inline std::vector<uint8_t> Tail(TMemoryStorage& S) {
  const size_t n = std::min<size_t>(131072, S.Bytes().size());
  return std::vector<uint8_t>(S.Bytes().end() - static_cast<std::ptrdiff_t>(n), S.Bytes().end());
}

// The wrapping 32-bit sum of Count bytes.
inline uint32_t WordSum(const uint8_t* P, size_t Count) {
  uint32_t s = 0;
  for (size_t i = 0; i + 4 <= Count; i += 4) {
    uint32_t w;
    std::memcpy(&w, P + i, 4);
    s += w;
  }
  return s;
}

struct TIntelDisk {
  std::string Serial;
  uint32_t Sectors = 0;
  uint32_t Id = 0;
};

struct TIntelVolume {
  std::string Name;
  uint64_t Sectors = 0;
  uint32_t DataStart = 0;
  uint16_t Stripe = 0;
  uint8_t Level = 0;
  std::vector<uint32_t> Order;
};

// The Intel block over the second-last and third-last sectors.
inline void WriteIntel(TMemoryStorage& S, uint32_t Family, const std::vector<TIntelDisk>& Disks,
                       const std::vector<TIntelVolume>& Volumes) {
  const size_t ss = static_cast<size_t>(S.SectorSize());
  std::vector<uint8_t> b(2 * ss, 0);
  TBytes w(b.data());
  w.Text(0, "Intel Raid ISM Cfg Sig. 1.0.00");
  w.U32(40, Family);
  w.U8(56, static_cast<uint8_t>(Disks.size()));
  w.U8(57, static_cast<uint8_t>(Volumes.size()));
  size_t at = 216;
  for (const TIntelDisk& d : Disks) {
    w.Text(at, d.Serial.substr(0, 16));
    w.U32(at + 16, d.Sectors);
    w.U32(at + 20, d.Id);
    at += 48;
  }
  for (const TIntelVolume& v : Volumes) {
    w.Text(at, v.Name);
    w.U64(at + 16, v.Sectors);
    w.U32(at + 112, v.DataStart);
    w.U16(at + 124, v.Stripe);
    w.U8(at + 127, v.Level);
    w.U8(at + 128, static_cast<uint8_t>(v.Order.size()));
    for (size_t i = 0; i < v.Order.size(); ++i) w.U32(at + 160 + 4 * i, v.Order[i]);
    at += 160 + 4 * v.Order.size();
  }
  w.U32(36, static_cast<uint32_t>(at));
  w.U32(32, WordSum(b.data(), at));
  std::memcpy(FromEnd(S, 2), b.data(), ss);
  std::memcpy(FromEnd(S, 3), b.data() + ss, ss);
}

struct TNvidia {
  uint8_t Unit = 0;
  uint32_t Capacity = 0;
  uint32_t SectorSize = 512;
  std::string Product;
  std::string Signature;
  uint8_t Members = 0;
  uint16_t Level = 0;
  uint32_t Stripe = 0;
};

inline void WriteNvidia(TMemoryStorage& S, const TNvidia& N) {
  uint8_t* p = FromEnd(S, 2);
  std::memset(p, 0, 2 * static_cast<size_t>(S.SectorSize()));
  TBytes w(p);
  w.Text(0, "NVIDIA  ");
  w.U32(8, 120);
  w.U8(18, N.Unit);
  w.U32(20, N.Capacity);
  w.U32(24, N.SectorSize);
  w.Text(28, N.Product.substr(0, 16));
  w.U32(52, 0x00640044);
  w.Text(56, N.Signature.substr(0, 16));
  w.U8(74, N.Members);
  w.U16(76, N.Level);
  w.U32(80, N.Stripe);
  w.U32(12, WordSum(p, 120));
}

struct TVia {
  uint8_t Type = 0;
  uint8_t Members = 0;
  uint8_t StripeExponent = 0;
  uint64_t Capacity = 0;
  uint32_t Own = 0;
  uint32_t Slots[8] = {};
};

inline void WriteVia(TMemoryStorage& S, const TVia& V) {
  uint8_t* p = FromEnd(S, 1);
  std::memset(p, 0, static_cast<size_t>(S.SectorSize()));
  TBytes w(p);
  w.U16(0, 0xAA55);
  w.U8(3, V.Type);
  w.U8(5, static_cast<uint8_t>((V.Members & 7) | V.StripeExponent << 4));
  w.U64(6, V.Capacity);
  w.U32(14, V.Own);
  for (size_t i = 0; i < 8; ++i) w.U32(18 + 4 * i, V.Slots[i]);
  uint8_t sum = 0;
  for (size_t i = 0; i < 50; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  p[50] = sum;
}

struct TSilicon {
  uint64_t Sectors = 0;
  uint16_t Stripe = 0;
  uint8_t Number = 0;
  uint8_t Type = 0;
  uint8_t StripeMembers = 0;
  uint8_t MirrorMembers = 0;
  uint8_t Position = 0;
  std::string Name;
  uint8_t PerDiskJunk = 0;  // written into the per-disk fields the key leaves out
};

inline void WriteSilicon(TMemoryStorage& S, const TSilicon& V) {
  uint8_t* p = FromEnd(S, 1);
  std::memset(p, 0, 512);
  TBytes w(p);
  w.U32(0x60, 0x2F000000);
  w.U64(0x6C, V.Sectors);
  w.U16(0x112, V.Stripe);
  w.U8(0x116, V.Number);
  w.U8(0x117, V.Type);
  w.U8(0x118, V.StripeMembers);
  w.U8(0x11A, V.MirrorMembers);
  w.U8(0x12B, V.Position);
  w.Text(0x12E, V.Name);
  w.U8(0x20, V.PerDiskJunk);
  w.U8(0x150, V.PerDiskJunk);
}

struct TVmfs {
  uint32_t Version = 5;
  uint64_t VolumeBytes = 0;
  std::string LvmId;
  uint32_t Segments = 0;
  uint32_t First = 0;
  uint32_t Last = 0;
  uint32_t Extents = 1;
  std::string Name;
};

inline void WriteVmfs(TMemoryStorage& S, const TVmfs& V) {
  TBytes w(S.Bytes().data() + 1048576);
  w.U32(0, 0xC001D00D);
  w.U32(4, V.Version);
  w.U64(0x200, V.VolumeBytes);
  w.Text(0x254, V.LvmId.substr(0, 16));
  w.U32(0x274, V.Segments);
  w.U32(0x278, V.First);
  w.U32(0x280, V.Last);
  w.U32(0x290, V.Extents);
  TBytes n(S.Bytes().data() + 19922944);
  n.Text(29, V.Name);
}

struct TDdfMember {
  uint32_t Ref = 0;
  std::string Guid;
  uint64_t Size = 0;
  uint64_t Start = 0;
};

struct TDdf {
  bool Big = false;
  std::string VdGuid;
  std::string Name;
  uint8_t Level = 5;
  uint8_t Qualifier = 3;
  uint8_t StripeExponent = 4;
  uint64_t Sectors = 0;
  uint16_t MaxPd = 4;
  uint16_t MaxElements = 0;  // 0: the record's arrays are MaxPd long
  std::vector<TDdfMember> Members;
  uint32_t OwnRef = 0;
  uint32_t SectionShift = 0;  // added to every section offset
};

// Anchor in the last sector; the sections in the 64 sectors before it.
inline void WriteDdf(TMemoryStorage& S, const TDdf& D) {
  const size_t ss = static_cast<size_t>(S.SectorSize());
  const uint64_t base = static_cast<uint64_t>(S.SizeInSectors()) - 64;
  uint8_t* sec = S.Bytes().data() + base * ss;
  std::memset(sec, 0, 64 * ss);
  const uint32_t n = D.MaxElements ? D.MaxElements : D.MaxPd;
  const uint32_t recordSectors = static_cast<uint32_t>((512 + 12 * n + ss - 1) / ss);
  TBytes a(FromEnd(S, 1), D.Big);
  a.U32(0, 0xDE11DE11);
  a.U64(96, base);
  a.U16(128, D.MaxPd);
  a.U16(134, D.MaxElements ? static_cast<uint16_t>(recordSectors) : 0);
  a.U16(136, D.MaxElements);
  a.U32(200, 0 + D.SectionShift);
  a.U32(204, 1);
  a.U32(208, 2 + D.SectionShift);
  a.U32(212, 1);
  a.U32(216, 3 + D.SectionShift);
  a.U32(220, recordSectors);
  a.U32(224, 40 + D.SectionShift);
  a.U32(228, 1);
  TBytes pd(sec, D.Big);
  pd.U32(0, 0x22222222);
  pd.U16(8, static_cast<uint16_t>(D.Members.size()));
  for (size_t i = 0; i < D.Members.size(); ++i) {
    pd.Text(64 + 64 * i, D.Members[i].Guid);
    pd.U32(64 + 64 * i + 24, D.Members[i].Ref);
    pd.U64(64 + 64 * i + 32, D.Members[i].Size);
  }
  TBytes vd(sec + 2 * ss, D.Big);
  vd.U32(0, 0xDDDDDDDD);
  vd.U16(8, 1);
  vd.Text(64, D.VdGuid);
  vd.Text(64 + 48, D.Name);
  TBytes c(sec + 3 * ss, D.Big);
  c.U32(0, 0xEEEEEEEE);
  c.Text(8, D.VdGuid);
  c.U16(64, static_cast<uint16_t>(D.Members.size()));
  c.U8(66, D.StripeExponent);
  c.U8(67, D.Level);
  c.U8(68, D.Qualifier);
  c.U64(80, D.Sectors);
  for (size_t i = 0; i < D.Members.size(); ++i) {
    c.U32(512 + 4 * i, D.Members[i].Ref);
    c.U64(512 + 4 * n + 8 * i, D.Members[i].Start);
  }
  TBytes own(sec + 40 * ss, D.Big);
  own.U32(0, 0x33333333);
  own.U32(32, D.OwnRef);
}

}  // namespace raid_test
