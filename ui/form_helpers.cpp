/*
 * Adjusts widgets handed in by the caller and keeps no state between calls; a label made here
 * belongs to its Parent.
 */
#include "ui/form_helpers.h"

void SetPngButtonImage(QAbstractButton* Button, const QList<QPixmap>& Images, int Index) {
  if (!Button) return;
  if (Index >= 0 && Index < Images.size()) {
    Button->setIcon(QIcon(Images[Index]));
    Button->setIconSize(Images[Index].size());
  }
  // Also reached for an index out of range: the button then keeps its old icon.
  Button->setEnabled(false);
}

void UpdateLabelHint(QLabel* Label) {
  if (!Label || !Label->parentWidget()) return;
  const bool cut = Label->x() + Label->width() > Label->parentWidget()->width();
  // Tooltips may be read as rich text, hence the escaping; an empty string removes an old hint.
  Label->setToolTip(cut ? Label->text().toHtmlEscaped() : QString());
}

QLabel* PlainLabel(const QString& Text, QWidget* Parent) {
  auto* l = new QLabel(Text, Parent);
  l->setTextFormat(Qt::PlainText);
  return l;
}

void StyleAsLink(QLabel* Label) {
  QPalette p = Label->palette();
  p.setColor(QPalette::WindowText, p.color(QPalette::Link));
  Label->setPalette(p);
  QFont f = Label->font();
  f.setUnderline(true);
  Label->setFont(f);
  Label->setCursor(Qt::PointingHandCursor);
}
