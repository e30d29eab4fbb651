#include "tests/ui/qt_app.h"

#include <QDir>
#include <cstdlib>
#include <memory>

QApplication& TestApp() {
  static std::unique_ptr<QApplication> app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "rl_ui_tests";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
  }();
  return *app;
}

void Shot(QWidget& Widget, const QString& Name) {
  QDir().mkpath(RL_SHOT_DIR);
  // Let pending layout requests run, so the picture shows what a user would see.
  QApplication::processEvents();
  Widget.grab().save(QString(RL_SHOT_DIR) + "/" + Name + ".png");
}
