/*
 * SetIcon only stores the picture and its size and schedules a repaint; paintEvent then redraws
 * everything, scaling the icon to that size before calling OnPaint.
 */
#include "ui/paint_panel.h"

#include <QPainter>

TPaintPanel::TPaintPanel(QWidget* Parent) : QWidget(Parent) {
  setFocusPolicy(Qt::NoFocus);
  setAutoFillBackground(false);
}

void TPaintPanel::SetIcon(const QPixmap& Icon, int XSize, int YSize) {
  fIcon = Icon;
  fXSize = XSize;
  fYSize = YSize;
  update();
}

void TPaintPanel::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  canvas.fillRect(rect(), palette().color(QPalette::Button));
  if (!fIcon.isNull()) canvas.drawPixmap(QRect(0, 0, fXSize, fYSize), fIcon);
  if (OnPaint) OnPaint(canvas);
}
