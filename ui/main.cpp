// Program start: the foundation services, the application object, the window hooks, the
// administrator notice, then the wizard over the recovery driver until its window closes.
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
#include "ui/recovery_binding.h"
#include "ui/wab_preview.h"
#include "ui/web_links.h"

int main(int argc, char** argv) {
  StartFoundation();
  ::Quick_Scan = ReadSettingBool(skQuickScan, false);
  int status = 0;
  {
    QApplication app(argc, argv);
    InitWebLinks();
    ApplyAffiliateLinks();
    TQtWindowHooks hooks;
    TRecoveryCore core;
    TRecoveryWizardDriver driver(core);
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
