// The wizard window's driver over the recovery driver: the window's questions answered by
// TRecoveryCore, and the core's page changes, previews and progress handed to the window.
#pragma once

#include <memory>

#include "core/engine/recovery_core.h"
#include "core/engine/wizard_driver.h"
#include "ui/device_drive_source.h"

class TRecoveryWizardDriver : public TWizardDriver {
 public:
  explicit TRecoveryWizardDriver(TRecoveryCore& Core);
  ~TRecoveryWizardDriver() override;

  void EnumDisks() override { fCore.EnumDisks(); }
  void SearchFiles(TStorage* Storage) override;
  void RecoverFiles(const std::u16string& Folder, const std::u16string& GroupName) override {
    fCore.RecoverFiles(Folder, GroupName);
  }
  void ScanAnotherDisk() override { fCore.ScanAnotherDisk(); }
  TCancelResult Cancel() override;
  TCurrentOperation CurrentOperation() const override { return fCore.CurrentOperation; }
  int32_t TotalRecoveredFiles() const override { return fCore.TotalRecoveredFiles; }
  void SetCaptions() override;
  bool Quick_Scan() const override { return fCore.GetQuickScan(); }
  void SetQuick_Scan(bool Value) override { fCore.SetQuickScan(Value); }

  int32_t DisplayedCount() const override { return static_cast<int32_t>(fCore.lvFiles.size()); }
  TNTFS_FIND_DATA* DisplayedFile(int32_t I) override;
  bool IsChecked(int32_t I) const override;
  void ItemChecked(int32_t I, bool Checked) override { fCore.ItemChecked(I, Checked); }
  TTagList& Tags() override { return fCore.Tags(); }
  std::unique_ptr<TStream> OpenFoundFile(const TNTFS_FIND_DATA& F) override;
  // Read once, capped and parsed from memory, as the driver's own preview reads books.
  bool LoadFoundBook(const TNTFS_FIND_DATA& F, TWAB_Arr& Contacts) override;

  TDriveListSource& DriveSource() override { return fSource; }
  TStorage* ConnectImage(const std::u16string& FileName) override {
    return fCore.DeviceManager().ConnectImage(FileName, -1);
  }
  bool CreateImage(TStorage* Storage, const std::u16string& FileName) override {
    return fCore.CreateImage(Storage, FileName);
  }

 private:
  TRecoveryCore& fCore;
  TDeviceManagerDriveSource fSource;
};
