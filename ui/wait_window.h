// The waiting window of the device enumeration: a small always-on-top window with a text and
// a moving marquee. The enumeration runs on a thread of its own while this thread keeps the
// window alive; the window appears only when the work takes longer than the show delay, stays
// centred on its parent, and once shown stays at least the keep time after the work ends, so
// it never flashes.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <functional>

struct TWaitReport {
  bool Shown = false;
  qint64 ShownAfterMs = -1;  // from the start of the work
  qint64 JobMs = 0;
  qint64 VisibleMs = 0;
};

class TDeviceEnumWindow : public QDialog {
  Q_OBJECT
 public:
  explicit TDeviceEnumWindow(QWidget* Parent);
  // Runs Job on a worker thread; input to the program's windows waits meanwhile. An exception
  // of Job is raised again here.
  static TWaitReport Run(QWidget* Parent, const QString& Text, const std::function<void()>& Job,
                         int ShowDelayMs = 300, int KeepMs = 700);
  // Safe from any thread while a window runs.
  static void SetTextMessage(const QString& Text);
  void CenterOnParent();
  QLabel* Caption() const { return hCaption; }

 private:
  QPushButton* hButton;
  QLabel* hCaption;
  QProgressBar* hProgress1;
};
