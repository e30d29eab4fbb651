// The disk list's questions answered by the device manager.
#pragma once

#include "core/engine/device_manager.h"
#include "core/engine/wizard_driver.h"

// Adapts a device manager to the interface the disk list is filled from, by forwarding the calls.
// VolumeName inverts its flag because the manager's has the opposite sense. The manager is held by
// reference and must outlive this object.
class TDeviceManagerDriveSource : public TDriveListSource {
 public:
  explicit TDeviceManagerDriveSource(TDeviceManager& Dm) : fDm(Dm) {}
  int32_t DeviceCount() override { return fDm.GetCountOfDevices(); }
  TDevice* GetDevice(int32_t I) override { return fDm.GetDevice(I); }
  std::u16string VolumeName(TStorage* S, bool Long) override { return fDm.VolumeName(S, !Long); }
  std::u16string VolumeSizeAsStr(TStorage* S) override { return fDm.VolumeSizeAsStr(S); }

 private:
  TDeviceManager& fDm;
};
