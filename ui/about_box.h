// The About box: the program's title and version, the site link, the support link and Ok.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

// A label that is clicked like a link.
class TLinkLabel : public QLabel {
  Q_OBJECT
 public:
  TLinkLabel(const QString& Text, QWidget* Parent);

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* Event) override;
};

class TfmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TfmAbout(QWidget* Owner);

  QLabel* imLogo;
  QLabel* lbProductName;
  TLinkLabel* lbWWW;
  TLinkLabel* tbxSupport;
  QLabel* lbLegal;
  QPushButton* btOk;

  void FormCreate();
  void btOkClick() { accept(); }
  void lbWWWClick();
  void tbxSupportClick();
  void lbEmailClick();

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
};
