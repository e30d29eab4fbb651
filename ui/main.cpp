// Program start: the foundation services, the application object, the window hooks, the
// administrator notice, then the wizard until its window closes.
//
// The recovery driver is not part of this program yet; until it is, the wizard runs on a
// driver that lists the disks, volumes and connected images through the device manager and
// says plainly that scanning is not available, rather than reporting that nothing was found.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <memory>

#include "core/base/foundation.h"
#include "core/base/lng.h"
#include "core/base/numbers.h"
#include "core/base/settings.h"
#include "core/base/types.h"
#include "core/engine/sector_scan.h"
#include "core/engine/taskbar_progress.h"
#include "core/platform/window_hooks.h"
#include "core/base/product.h"
#include "core/engine/device_manager.h"
#include "core/platform/codepage.h"
#include "ui/device_drive_source.h"
#include "ui/driver_dialogs.h"
#include "ui/form_helpers.h"
#include "ui/main_window.h"
#include "ui/qt_window_hooks.h"
#include "ui/wab_preview.h"
#include "ui/web_links.h"

namespace {

class TDiskListOnlyDriver : public TWizardDriver {
 public:
  void EnumDisks() override {
    fOp = opEnumDisks;
    GlobalAbort = false;
    RunDeviceEnumeration(GetLngString(901), true, [this] { fDm.Refresh(); });
    fOp = opNone;
    if (OnDisksChanged) OnDisksChanged();
    OnChangePage(ptNone, ptDiskList);
  }
  void SearchFiles(TStorage*) override {
    ShowAppMessageBox(u"Scanning is not available in this build of the program yet.", u"Information",
                      MB_OK | MB_ICONINFORMATION);
    OnChangePage(ptNone, ptDiskList);
  }
  void RecoverFiles(const std::u16string&, const std::u16string&) override {}
  TCancelResult Cancel() override {
    if (fOp != opNone) return crNothing;
    return ShowAppMessageBox(GetLngString(202), GetLngString(299), MB_YESNO | MB_ICONQUESTION) == IDYES ? crCanClose
                                                                                                        : crNothing;
  }
  TCurrentOperation CurrentOperation() const override { return fOp; }
  int32_t TotalRecoveredFiles() const override { return 0; }
  void SetCaptions() override {
    const QString title = Q(GetProgramTitle());
    QApplication::setApplicationDisplayName(QString());
    WindowHooks().SetMainCaption(W(title));
  }
  bool Quick_Scan() const override { return ::Quick_Scan; }
  void SetQuick_Scan(bool Value) override { ::Quick_Scan = Value; }
  int32_t DisplayedCount() const override { return 0; }
  TNTFS_FIND_DATA* DisplayedFile(int32_t) override { return nullptr; }
  bool IsChecked(int32_t) const override { return false; }
  void ItemChecked(int32_t, bool) override {}
  TTagList& Tags() override { return fTags; }
  std::unique_ptr<TStream> OpenFoundFile(const TNTFS_FIND_DATA&) override { return nullptr; }
  TDriveListSource& DriveSource() override { return fSource; }
  TStorage* ConnectImage(const std::u16string& FileName) override { return fDm.ConnectImage(FileName, -1); }
  bool CreateImage(TStorage* Storage, const std::u16string& FileName) override {
    fOp = opCreatingImage;
    const bool ok = fDm.CreateImage(Storage, 0, -1, WideToUtf8(FileName));
    fOp = opNone;
    return ok;
  }

 private:
  TDeviceManager fDm{nullptr};
  TDeviceManagerDriveSource fSource{fDm};
  TCurrentOperation fOp = opNone;
  TTagList fTags;
};

}  // namespace

int main(int argc, char** argv) {
  StartFoundation();
  ::Quick_Scan = ReadSettingBool(skQuickScan, false);
  int status = 0;
  {
    QApplication app(argc, argv);
    InitWebLinks();
    ApplyAffiliateLinks();
    TQtWindowHooks hooks;
    TDiskListOnlyDriver driver;
    // The preview manager and the documents folder are set up before any preview opens.
    PreviewManager();
    MyDocumentsPath();
    TfmWabMain window(driver);
    window.OnShowPreview = [&window](const TWAB_Arr& Contacts) { ShowWabPreview(&window, Contacts); };
    hooks.SetMainWindow(&window);
    window.setWindowTitle(Q(GetProgramTitle()));
    SetTaskBarProgress(CreateTaskBarProgress());
    CheckAdminRights(&window);
    window.show();
    // The one argument: an image is connected and the disk list shown at once.
    const QStringList args = QApplication::arguments();
    if (args.size() > 1) {
      const QString target = args[1];
      QTimer::singleShot(0, &window, [&driver, &window, target] {
        if (QFileInfo(target).isFile()) driver.ConnectImage(W(target));
        window.btNextClick();
      });
    }
    status = app.exec();
    SetTaskBarProgress(nullptr);
  }
  StopFoundation();
  return status;
}
