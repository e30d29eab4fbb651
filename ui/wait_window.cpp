/*
 * Runs a job on a worker thread while the calling thread spins a local event loop that keeps a
 * small progress window alive. Ten-millisecond ticks decide when the window appears and when the
 * loop ends; the worker reports back through a flag and a stored exception. A mutex-guarded
 * pointer to the running window lets other threads change its text.
 */
#include "ui/wait_window.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "core/base/lng.h"
#include "ui/form_helpers.h"

namespace {
std::mutex gCurrentLock;
TDeviceEnumWindow* gCurrent = nullptr;
}  // namespace

TDeviceEnumWindow::TDeviceEnumWindow(QWidget* Parent)
    : QDialog(Parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint) {
  setObjectName("TThreadWindow");
  setWindowTitle("Cancel Window");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedSize(381, 78);
  hButton = new QPushButton(Q(GetLngString(908)), this);
  hButton->setGeometry(290, 7, 75, 25);
  hButton->hide();
  hCaption = PlainLabel(Q(GetLngString(200)), this);
  hCaption->setGeometry(10, 6, 354, 26);
  hProgress1 = new QProgressBar(this);
  hProgress1->setGeometry(10, 38, 354, 25);
  hProgress1->setRange(0, 0);  // marquee
  hProgress1->setTextVisible(false);
}

// A 381-wide window over a parent at left 100 and 800 wide lands at 100 + 400 - 190 = 310; without
// a parent it stays put.
void TDeviceEnumWindow::CenterOnParent() {
  const QWidget* p = parentWidget();
  if (!p) return;
  const QRect r = p->frameGeometry();
  move(r.left() + r.width() / 2 - width() / 2, r.top() + r.height() / 2 - height() / 2);
}

void TDeviceEnumWindow::SetTextMessage(const QString& Text) {
  std::lock_guard<std::mutex> hold(gCurrentLock);
  // Posted rather than called, because widgets may be touched only from the GUI thread. The lock
  // keeps Run from clearing the pointer and destroying the window between the test and the post.
  if (gCurrent) QMetaObject::invokeMethod(gCurrent->hCaption, "setText", Qt::QueuedConnection, Q_ARG(QString, Text));
}

TWaitReport TDeviceEnumWindow::Run(QWidget* Parent, const QString& Text, const std::function<void()>& Job,
                                   int ShowDelayMs, int KeepMs) {
  TDeviceEnumWindow w(Parent);
  w.hCaption->setText(Text);
  {
    std::lock_guard<std::mutex> hold(gCurrentLock);
    gCurrent = &w;
  }
  TWaitReport report;
  QElapsedTimer clock;
  clock.start();
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  QEventLoop loop;
  std::thread worker([&] {
    try {
      Job();
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    QMetaObject::invokeMethod(&loop, [] {}, Qt::QueuedConnection);  // wake the loop at once
  });

  qint64 endedAt = -1;
  QTimer tick;
  tick.setInterval(10);
  QTimer centre;
  centre.setInterval(100);
  QObject::connect(&centre, &QTimer::timeout, &w, [&] {
    if (w.isVisible()) w.CenterOnParent();
  });
  QObject::connect(&tick, &QTimer::timeout, &w, [&] {
    const qint64 now = clock.elapsed();
    if (!done && !w.isVisible() && now > ShowDelayMs) {
      w.CenterOnParent();
      w.show();
      report.Shown = true;
      report.ShownAfterMs = now;
    }
    if (done && endedAt < 0) endedAt = now;
    // The keep time counts from the end of the work: with the defaults, a job ending at 450 closes
    // the shown window at about 1150, while one ending at 200 never showed it and leaves on the
    // next tick.
    if (done && (!w.isVisible() || now - endedAt >= KeepMs)) loop.quit();
  });
  tick.start();
  centre.start();
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // Must precede the read of failure and the end of the locals the worker refers to.
  worker.join();
  report.JobMs = endedAt;
  if (report.Shown) report.VisibleMs = clock.elapsed() - report.ShownAfterMs;
  w.hide();
  {
    std::lock_guard<std::mutex> hold(gCurrentLock);
    gCurrent = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
  return report;
}
