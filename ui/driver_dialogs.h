// The small windows the recovery driver opens itself: the per-file save-error question, the
// notice that whole disks cannot be read, and a progress window with Cancel.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <string>

// A folder shown as a link: cut in the middle to fit, opened by a click.
class TPathLink : public QLabel {
  Q_OBJECT
 public:
  explicit TPathLink(QWidget* Parent);
  void SetPath(const QString& Path);
  const QString& Path() const { return fPath; }

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void Elide();
  QString fPath;
};

class TfmRecoverError : public QDialog {
  Q_OBJECT
 public:
  enum { mrRetry = 100, mrSkip, mrCancel };
  TfmRecoverError(const QString& Message, const QString& Folder, bool WithFolder);

  QLabel* lbErrorDetails;
  QPushButton* btCancel;
  QPushButton* btSkip;
  QPushButton* btRetry;
  QPushButton* btBrowse;
  TPathLink* lnkPath;
  bool Closed = false;

  void btRetryClick();
  void btBrowseClick();

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* Event) override;
};

// 0 Retry, 1 Skip, 2 Cancel; Folder receives the folder the user browsed to.
int ShowRecoverErrorDialog(const std::u16string& Message, std::u16string& Folder, bool WithFolder);

class TfmAdminPriv : public QDialog {
  Q_OBJECT
 public:
  explicit TfmAdminPriv(QWidget* Parent);
  QLabel* imgMain;
  QLabel* lbAdminRightsRequired;
  QLabel* lbForNotAdminsHelp;
  QPushButton* btnOk;
};

// Shows the notice when whole disks cannot be read; the program goes on afterwards.
void CheckAdminRights(QWidget* Parent);

class TfmProgress : public QDialog {
  Q_OBJECT
 public:
  explicit TfmProgress(QWidget* Owner);
  ~TfmProgress() override;
  // A progress callback for the window: false once the user aborted.
  bool OnCustomProgess(const QString& Text, int Percent);

  QLabel* imgMain;
  QLabel* lbText;
  QPushButton* btnCancel;
  QProgressBar* ProgressBar;
  std::function<void()> fOnCancel;

 public slots:
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* Event) override;
};

// The window shown while it is set; the driver's progress moves its bar.
extern TfmProgress* ProgressForm;
// Disables Owner and shows the progress window over it; without Cancel, Cancel asks whether to
// abort the running operation.
TfmProgress* ShowProgressForm(QWidget* Owner, const QString& Text, const QIcon& Icon,
                              std::function<void()> Cancel = nullptr);
void CloseProgressForm(TfmProgress*& Window);
// Asks whether to abort the running operation and raises the stop flag on Yes.
void DefaultCancel();
