// Small helpers the windows share: text conversion, a picture on a button and the hint of a
// label that does not fit.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QString>
#include <string>
#include <string_view>

inline QString Q(std::u16string_view Text) {
  return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size()));
}
inline std::u16string W(const QString& Text) { return Text.toStdU16String(); }

// Puts picture Index of Images on Button and disables it: the button serves as a picture.
void SetPngButtonImage(QAbstractButton* Button, const QList<QPixmap>& Images, int Index);
// Shows the label's text as its hint exactly when the label reaches past its parent's right edge.
void UpdateLabelHint(QLabel* Label);
// A plain-text label: text from disks and contacts is never read as markup.
QLabel* PlainLabel(const QString& Text, QWidget* Parent);
// Link colour, underline and the hand cursor.
void StyleAsLink(QLabel* Label);
