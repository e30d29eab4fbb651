// A plain panel that paints its own background: the button-face colour, an optional icon at its
// top left, then whatever its owner draws over it.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>

class QPainter;

class TPaintPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TPaintPanel(QWidget* Parent);
  // The icon drawn at (0, 0) in XSize x YSize; a null picture draws none.
  void SetIcon(const QPixmap& Icon, int XSize, int YSize);
  // Drawn after the background and the icon.
  std::function<void(QPainter& Canvas)> OnPaint;

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  QPixmap fIcon;
  int fXSize = 0, fYSize = 0;
};
