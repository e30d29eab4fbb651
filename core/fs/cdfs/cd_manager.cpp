/*
 * Finds CD/DVD drives by probing each adapter, target and LUN address through the command layer,
 * and makes a bus-manager device of every hit. TCDDrives owns the single probe drive and the list
 * of captions and encoded addresses; TCDManager::Scan refills that list, then creates a separate
 * TCDDrive per address. Refresh runs the same scan between BeginRefresh and EndRefresh. The free
 * functions at the end only build choice lists and touch no drive.
 */
#include "core/fs/cdfs/cd_manager.h"

#include <exception>

#include "core/base/format.h"
#include "core/base/lng.h"
#include "core/base/log.h"
#include "core/platform/codepage.h"

namespace {

constexpr uint8_t kTargets = 16;
constexpr uint8_t kLuns = 16;

void LogException(const char16_t* Where, const std::exception& E) {
  LogEvent(lcCDFS, 29, 0, erCritical, std::u16string(Where) + u" " + Utf8ToWide(E.what()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TCDDrives

TCDDrives::TCDDrives() {
  try {
    CD = std::make_unique<TCDDrive>(this);
    if (LoadAspiLayer(true)) {
      LogFmt(u"ASPI Layer: %s", {AspiLayerName()});
    } else {
      LogText(u"CD Initialization error");
    }
  } catch (const std::exception& e) {
    LogException(u"TCDDrives.Create", e);
  }
}

TCDDrives::~TCDDrives() {
  // The probe drive sends its commands through the layer, so it is destroyed before the layer is
  // unloaded.
  fDevices.clear();
  CD.reset();
  UnloadAspiLayer();
}

bool TCDDrives::EnumDevices() {
  if (!AspiLayerLoaded()) return false;
  try {
    fDevices.clear();
    // Only the low byte of the answer counts adapters. With at most 255 of them, the uint8_t loop
    // counter below reaches 254 and cannot wrap.
    const uint8_t adapters = static_cast<uint8_t>(GetASPI32SupportInfo());
    LogFmt(u"Found adapters: %d", {static_cast<int32_t>(adapters)});
    for (uint8_t ha = 0; ha < adapters; ++ha) {
      LogFmt(u"ADAPTER %d name: %s", {static_cast<int32_t>(ha), GetHostAdapterInfo(ha)});
      for (uint8_t target = 0; target < kTargets; ++target) {
        for (uint8_t lun = 0; lun < kLuns; ++lun) {
          // One probe object is re-addressed for all 16 x 16 = 256 target and LUN pairs of an
          // adapter, so what DriveInfo refers to must be copied out before the next round.
          CD->SetDriveAdress(ha, target, lun);
          if (!CD->GetDriveInfo()) continue;
          const TCDDriveInfo& info = CD->DriveInfo();
          const std::string line = WideToUtf8(info.DiskLetter) + ": " + info.sVendorID + " " + info.sProductID;
          fDevices.emplace_back(line, CD->EncodeAddress());
          LogFmt(u"%d:%d:%d %s", {static_cast<int32_t>(ha), static_cast<int32_t>(target), static_cast<int32_t>(lun), line});
        }
      }
    }
  } catch (const std::exception& e) {
    // An exception ends the search but keeps the drives listed so far, and the answer is still
    // true.
    LogException(u"TCDDrives.EnumDevices", e);
  }
  return true;
}

std::string TCDDrives::GetHostAdapterInfo(uint8_t ha) {
  TSRB_HAInquiry srb;
  srb.HaId = ha;
  SendASPI32Command(&srb);
  if (srb.Status != SS_COMP) return {};
  // The scan stops at the array's size because an identifier that fills it has no closing zero.
  size_t n = 0;
  while (n < sizeof srb.HA_Identifier && srb.HA_Identifier[n]) ++n;
  return std::string(srb.HA_Identifier, n);
}

TSCSIDRIVE TCDDrives::DecodeAddress(uint32_t Adress) {
  TSCSIDRIVE drive;
  // The adapter sits in the lowest byte: 0x02000100 gives HA 0, Target 1, LUN 0 and Drive 2.
  drive.HA = static_cast<uint8_t>(Adress);
  drive.Target = static_cast<uint8_t>(Adress >> 8);
  drive.LUN = static_cast<uint8_t>(Adress >> 16);
  drive.Drive = static_cast<uint8_t>(Adress >> 24);
  return drive;
}

bool TCDDrives::GetCD(int32_t Index, TSCSIDRIVE& Drive) const {
  if (Index < 0 || Index >= Count()) return false;
  Drive = DecodeAddress(fDevices[static_cast<size_t>(Index)].second);
  return true;
}

int64_t TCDDrives::GetCDAddress(int32_t Index) const {
  if (Index < 0 || Index >= Count()) return -1;
  // Masking off the ordinal turns 0x02000100 into 0x00000100. The result is never negative, which
  // leaves -1 free to mean a bad index.
  return fDevices[static_cast<size_t>(Index)].second & 0x00FFFFFFu;
}

// ---------------------------------------------------------------------------------------------
// TCDManager

TCDManager::TCDManager() {
  Name = "CD and DVD Manager";
  cdDrives = std::make_unique<TCDDrives>();
}

TCDManager::~TCDManager() {
  // The devices were built with a pointer to this manager, so they are cleared while it is still
  // whole.
  ClearDevicesList();
  cdDrives.reset();
}

bool TCDManager::Scan() {
  cdDrives->EnumDevices();
  bool added = false;
  for (int32_t i = 0; i < cdDrives->Count(); ++i) {
    const uint32_t addr1 = static_cast<uint32_t>(cdDrives->GetCDAddress(i));
    TDeviceRecord record;
    record.addr1 = addr1;
    AddDevice(record, std::make_unique<TCDDrive>(this, addr1, 0, 0, 0, u""));
    added = true;
  }
  // True means that at least one drive was listed, not that a new one appeared.
  return added;
}

bool TCDManager::Refresh() {
  BeginRefresh();
  Scan();
  return EndRefresh();
}

int32_t TCDManager::GetCount() { return DevRecordsCount(); }

TDevice* TCDManager::GetDevice(int32_t I) {
  if (I < 0 || I >= DevRecordsCount()) return nullptr;
  return Devices[static_cast<size_t>(I)].Device;
}

// ---------------------------------------------------------------------------------------------
// Track choice

void cdGetTracksAndFileSystems(const TTOC& Toc, int32_t CurrentTrack, TChoiceList& Tracks, TChoiceList& FileSystems) {
  Tracks = TChoiceList();
  FileSystems = TChoiceList();
  const int32_t count = std::min<int32_t>(Toc.TrackCount, kMaxTocEntries);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t number = Toc.Tracks[i].TrackNumber;
    if (number > 99) continue;  // the lead-out
    // The index is taken before the item is pushed and is a list position, not a track number:
    // with tracks 1, 2, 3 and CurrentTrack 2 it is 1.
    if (number == CurrentTrack) Tracks.ItemIndex = static_cast<int32_t>(Tracks.Items.size());
    Tracks.Items.push_back({FormatStr(GetLngString(157), {static_cast<int32_t>(number)}), number});
  }
  Tracks.Items.push_back({GetLngString(158), -1});
  if (CurrentTrack == -1) Tracks.ItemIndex = static_cast<int32_t>(Tracks.Items.size()) - 1;
  FileSystems.Items.push_back({GetLngString(159), -1});
  FileSystems.ItemIndex = 0;
}

void cdQueryTrackFileSystems(bool HasISO9660, bool HasUDF, int32_t CurrentFs, TChoiceList& FileSystems) {
  FileSystems = TChoiceList();
  if (HasISO9660) FileSystems.Items.push_back({u"ISO 9660", 0});
  if (HasUDF) FileSystems.Items.push_back({u"UDF", 1});
  // Selection goes by value because positions shift: with UDF alone, value 1 sits at position 0. A
  // CurrentFs that is not listed leaves ItemIndex at -1.
  for (size_t i = 0; i < FileSystems.Items.size(); ++i)
    if (FileSystems.Items[i].Value == CurrentFs) FileSystems.ItemIndex = static_cast<int32_t>(i);
}
