#include "tests/ui/qt_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <cstdlib>

// The widget tests' own main: the application object lives on main's stack, so it is gone
// before the exit handlers run and the toolkit frees what it holds.
int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

QApplication& TestApp() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

void Shot(QWidget& Widget, const QString& Name) {
  QString dir = RL_SHOT_DIR;
  if (const char* set = getenv("RL_SHOT_SET")) dir += QString("/") + set;
  QDir().mkpath(dir);
  // Let pending layout requests run, so the picture shows what a user would see.
  QApplication::processEvents();
  Widget.grab().save(dir + "/" + Name + ".png");
}
