// The description of one array (level, origin, geometry, members) shared by the metadata readers
// and the layout storages built from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TStorage;

enum RaidType : uint8_t {
  rtNone = 0,
  rtSimple,
  rtSpan,
  rtStripe,
  rtMirror,
  rtRaid1E,
  rtRaid4,
  rtRaid5,
  rtRaid5R,
  rtRaid5EE,
  rtRaid6,
  rtRaid01,
  rtRaid10,
};

enum RaidBase : uint8_t {
  rbNone = 0,
  rbDDF,
  rbIntel,
  rbNVidia,
  rbVia,
  rbLdm,
  rbLinux,
  rbVmWare,
  rbSilicon,
  rbRaid1E_restart,
  rbRaid1E_continue,
  rbRaid4_parity0,
  rbRaid4_parityN,
  rbRaid5_parity0,
  rbRaid5_parityN,
  rbRaid5_restart,
  rbRaid5R_parity0,
  rbRaid5R_parityN,
  rbRaid5R_restart,
  // Parity rotating from member 0 up with the data following it (md's right-symmetric layout).
  rbRaid5_parity0_restart,
};

enum TRaidState : uint8_t { rsUnknown = 0, rsFailed, rsRecover, rsComplete };

struct TDiskInfo {
  TStorage* Storage = nullptr;  // not owned, except the nested arrays of a composed array
  int64_t Logical_Disk_Start = 0;
  int64_t start = 0;
  int64_t volume_offset = 0;
  int64_t size = 0;
  uint8_t index = 0;
  std::array<uint8_t, 64> ID{};
};

struct TRaidInfo {
  std::u16string Name;
  std::u16string Types;
  RaidType Raid = rtNone;
  RaidBase Base = rbNone;
  int32_t disk_count = 0;
  int64_t Size_In_Sect = 0;
  int32_t sector_size = 0;
  int32_t stripe_size = 0;
  std::array<uint8_t, 32> ID{};
  std::vector<TDiskInfo> Disk;
};

using TRaidInfoArray = std::vector<TRaidInfo>;

std::u16string RaidTypeToText(uint8_t Type, bool LongForm);
std::u16string RaidStateToText(TRaidState State);
bool SameRaidInfo(const TRaidInfo& A, const TRaidInfo& B, bool WithStorages);
int32_t CountRaidDisksPresent(const TRaidInfo& Info);
// Whether a level lays its data out in stripes, so that its stripe size matters.
bool IsStripedLevel(RaidType Level);
