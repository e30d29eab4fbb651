// The bus manager of CD/DVD drives: finds the drives through the command layer and keeps one
// TCDDrive per drive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/fs/cdfs/cd_drive.h"
#include "core/storage/storage.h"

class TCDDrives {
 public:
  TCDDrives();
  ~TCDDrives();
  TCDDrives(const TCDDrives&) = delete;
  TCDDrives& operator=(const TCDDrives&) = delete;

  // Lists every drive the layer reaches; false without a layer.
  bool EnumDevices();
  std::string GetHostAdapterInfo(uint8_t ha);
  // Host adapter, target, LUN and the drive's ordinal from the four bytes.
  static TSCSIDRIVE DecodeAddress(uint32_t Adress);
  bool GetCD(int32_t Index, TSCSIDRIVE& Drive) const;
  // The device address (no ordinal), or -1 outside the list.
  int64_t GetCDAddress(int32_t Index) const;
  int32_t Count() const { return static_cast<int32_t>(fDevices.size()); }
  // "<device>: <vendor> <product>" and the encoded address, per drive found.
  const std::vector<std::pair<std::string, uint32_t>>& Devices() const { return fDevices; }

 private:
  std::vector<std::pair<std::string, uint32_t>> fDevices;
  std::unique_ptr<TCDDrive> CD;  // the probe
};

class TCDManager : public TBusManager {
 public:
  TCDManager();
  ~TCDManager() override;

  bool Scan() override;
  bool Refresh() override;
  int32_t GetCount() override;
  TDevice* GetDevice(int32_t I) override;
  TStorage* ConnectImage(const std::u16string&) override { return nullptr; }
  bool UnMountStorage(TStorage*) override { return true; }

  std::unique_ptr<TCDDrives> cdDrives;
};

// One line of a choice list: its caption and the value it stands for.
struct TChoiceItem {
  std::u16string Caption;
  int32_t Value = 0;
};

struct TChoiceList {
  std::vector<TChoiceItem> Items;
  int32_t ItemIndex = -1;
};

// The tracks of a disc to choose from ("Track %d" for each entry but the lead-out, then
// "All (recommended)" for -1) with the current item following CurrentTrack (-1 the last item),
// and the file-system choice "Auto" (-1).
void cdGetTracksAndFileSystems(const TTOC& Toc, int32_t CurrentTrack, TChoiceList& Tracks, TChoiceList& FileSystems);
// The file systems present on a track ("ISO 9660" 0, "UDF" 1), the current one selected.
void cdQueryTrackFileSystems(bool HasISO9660, bool HasUDF, int32_t CurrentFs, TChoiceList& FileSystems);
