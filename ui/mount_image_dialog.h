// "Mount disk image": asks for a disk-image file and keeps the last 20 mounted images in the
// settings ([KnowImages] "0" most recent to "19").
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <string>

class TWizardDriver;

class TfmConnectImage : public QDialog {
  Q_OBJECT
 public:
  // Connect mounts the chosen file and answers whether it could; only a file it mounted enters
  // the list of recent images. Without it, any existing file counts as mounted.
  using TConnect = std::function<bool(const std::u16string& FileName)>;
  TfmConnectImage(QWidget* Owner, TConnect Connect = nullptr);

  QLabel* lbIntro;
  QComboBox* cbImageName;
  QPushButton* btnBrowse;
  QPushButton* btConnect;
  QPushButton* btCancel;
  QPushButton* btHelp;

  QString ImageFileName() const { return cbImageName->currentText(); }

  void FormCreate();
  void btConnectClick();
  void btnBrowseClick();
  void btHelpClick();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  TConnect fConnect;
};

// Opens the help page of a help context, when the program has one.
void OpenHelpContext(int Context);

// The main window's "Mount Image": the dialog over the driver; true when an image was mounted
// (the disk list is then refreshed).
bool MountImageWithDialog(QWidget* Owner, TWizardDriver& Driver);
