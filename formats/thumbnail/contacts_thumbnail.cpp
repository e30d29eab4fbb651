#include "formats/thumbnail/contacts_thumbnail.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <exception>

namespace {

QString ToQString(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// Delphi-style rectangle: right and bottom edges excluded.
void Fill(QPainter& p, int Left, int Top, int Right, int Bottom, const QBrush& Brush) {
  if (Right > Left && Bottom > Top) p.fillRect(QRect(Left, Top, Right - Left, Bottom - Top), Brush);
}

// Text with its top-left corner at (x, y).
void TextOut(QPainter& p, int x, int y, const QString& Text) { p.drawText(QPoint(x, y + p.fontMetrics().ascent()), Text); }

}  // namespace

TThumbnailLayout ThumbnailLayout(int Width, int Height, int PictureHeight, int TextHeightAB, int TextWidthNameWW,
                                 int ContactCount) {
  TThumbnailLayout l;
  l.RowHeight = TextHeightAB + 1;
  l.ColumnX = std::max(TextWidthNameWW, Width / 2);
  l.HeaderY = 2 + PictureHeight;
  l.RuleY = l.HeaderY + l.RowHeight + 1;
  l.FirstRowY = l.RuleY + 1;
  const int fit = l.RowHeight > 0 ? (Height - 5 - l.FirstRowY) / l.RowHeight : 0;
  l.Rows = std::clamp(fit, 0, std::max(ContactCount, 0));
  return l;
}

QImage ThumbnailIcon(bool VCard) {
  QImage icon(32, 32, QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = VCard ? QColor(0xE0, 0x7A, 0x1F) : QColor(0x2F, 0x5F, 0xA7);
  QPainterPath card;
  card.addRoundedRect(QRectF(2.5, 5.5, 27, 21), 3, 3);
  p.fillPath(card, Qt::white);
  p.setPen(QPen(accent, 1.5));
  p.drawPath(card);
  p.fillRect(QRectF(3, 6, 26, 5), accent);
  // A head and shoulders, and two lines of text.
  p.setPen(Qt::NoPen);
  p.setBrush(accent);
  p.drawEllipse(QRectF(6, 13, 7, 7));
  p.drawRoundedRect(QRectF(5, 20, 9, 4), 2, 2);
  p.fillRect(QRectF(16, 15, 10, 2), accent.darker(120));
  p.fillRect(QRectF(16, 20, 8, 2), accent.darker(120));
  return icon;
}

bool DrawContactsThumbnail(QImage& Bitmap, const TWAB_Arr& Records) {
  const int W = Bitmap.width();
  const int H = Bitmap.height();
  QImage picture;
  if (!Records.empty()) picture = ThumbnailIcon(Records[0].Other.Entry_ID == -1);
  const int P = picture.isNull() ? 0 : picture.height();

  Bitmap.fill(Qt::transparent);
  QPainter p(&Bitmap);
  const QBrush brush(Qt::white);
  Fill(p, 0, 0, W, H, brush);
  p.setPen(Qt::black);
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(7);
  p.setFont(font);
  if (!picture.isNull()) p.drawImage(W - picture.width() - 2, 2, picture);

  const QFontMetrics fm = p.fontMetrics();
  const TThumbnailLayout l = ThumbnailLayout(W, H, P, fm.height(), fm.horizontalAdvance(QStringLiteral("NameWW")),
                                             static_cast<int>(std::min<size_t>(Records.size(), 1 << 30)));
  try {
    TextOut(p, 5, l.CountY, QStringLiteral("Contacts: ") + QString::number(static_cast<qulonglong>(Records.size())));
    TextOut(p, 5, l.HeaderY, QStringLiteral("Name"));
    TextOut(p, l.ColumnX + 5, l.HeaderY, QStringLiteral("E-Mail"));
    p.setPen(QColor(0xC0, 0xC0, 0xC0));
    p.drawLine(5, l.RuleY, W - 5, l.RuleY);
    p.setPen(Qt::black);
    const int y = l.FirstRowY;
    for (int i = 0; i < l.Rows; ++i) TextOut(p, 5, y + i * l.RowHeight, ToQString(Records[static_cast<size_t>(i)].Name.Display));
    // Cuts the names off before the second column.
    Fill(p, l.ColumnX - 5, y, W, H, brush);
    for (int i = 0; i < l.Rows; ++i)
      TextOut(p, l.ColumnX + 5, y + i * l.RowHeight, ToQString(ContactMailAddress(Records[static_cast<size_t>(i)])));
    Fill(p, W - 5, y, W, H, brush);
    Fill(p, 0, H - 5, W, H, brush);
    p.setPen(QColor(0xC0, 0xC0, 0xC0));
    p.drawLine(l.ColumnX, y - l.RowHeight, l.ColumnX, H - 5);
  } catch (const std::exception&) {
    Fill(p, 0, P + l.RowHeight, W, H, brush);
  }
  return true;
}

bool GenerateBitMap(TAddressBookFile_Parse& File, QImage& Bitmap) {
  if (!File.PrepareThumbnail()) return false;
  return DrawContactsThumbnail(Bitmap, File.Records());
}

bool GetWabBitmap(TStream* Stream, QImage& Bitmap) {
  try {
    TAddressBookFile_Parse file(Stream);
    return file.ParseFile() && GenerateBitMap(file, Bitmap);
  } catch (const std::exception&) {
    return false;
  }
}
