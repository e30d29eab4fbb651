/*
 * Builds the About dialog in its constructor and fills in the picture, title and site caption as a
 * last step. The two link labels turn a left-button release into a clicked signal, which the
 * dialog's handlers answer by opening the home page or the support page. Ok accepts the dialog and
 * Escape rejects it.
 */
#include "ui/about_box.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>

#include "core/base/product.h"
#include "ui/form_helpers.h"
#include "ui/web_links.h"

TfmAbout::TfmAbout(QWidget* Owner) : QDialog(Owner) {
  setObjectName("fmAbout");
  setWindowTitle("About");
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);

  imLogo = new QLabel(this);
  imLogo->setObjectName("imLogo");
  imLogo->setFixedSize(48, 48);
  lbProductName = PlainLabel(QString(), this);
  lbProductName->setObjectName("lbProductName");
  QFont bold("Arial");
  bold.setPixelSize(16);
  bold.setBold(true);
  lbProductName->setFont(bold);
  lbWWW = new TLinkLabel(QString(), this);
  lbWWW->setObjectName("lbWWW");
  connect(lbWWW, &TLinkLabel::clicked, this, [this] { lbWWWClick(); });
  tbxSupport = new TLinkLabel("Online support", this);
  tbxSupport->setObjectName("tbxSupport");
  connect(tbxSupport, &TLinkLabel::clicked, this, [this] { tbxSupportClick(); });
  lbLegal = PlainLabel(
      "Warning: this program is protected by copyright law and international treaties. Copying or "
      "distributing it, or any part of it, without permission may be prosecuted.",
      this);
  lbLegal->setObjectName("lbLegal");
  lbLegal->setWordWrap(true);
  QFont small = lbLegal->font();
  // The notice takes 85 % of the label's own font size, so 10 points become 8.5.
  small.setPointSizeF(small.pointSizeF() * 0.85);
  lbLegal->setFont(small);
  btOk = new QPushButton("&Ok", this);
  btOk->setObjectName("btOk");
  btOk->setDefault(true);
  connect(btOk, &QPushButton::clicked, this, [this] { btOkClick(); });

  auto* grid = new QGridLayout(this);
  grid->addWidget(lbProductName, 0, 0);
  // The picture spans rows 0 and 1, so it stands beside both the title and the site link without
  // making the title row 48 pixels high.
  grid->addWidget(imLogo, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignTop);
  grid->addWidget(lbWWW, 1, 0);
  grid->addWidget(tbxSupport, 2, 0);
  grid->addWidget(lbLegal, 3, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btOk);
  grid->addLayout(buttons, 4, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  setMinimumWidth(380);
  // Must come last, since it writes into labels created above.
  FormCreate();
}

void TfmAbout::FormCreate() {
  // The program's picture; without one the place stays empty.
  const QIcon logo = QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_DriveHDIcon)
                                                         : QApplication::windowIcon();
  QPixmap picture = logo.pixmap(QSize(48, 48));
  // QIcon::pixmap does not enlarge, so a 32-pixel icon comes back 32 wide and is scaled up here to
  // fill the label.
  if (picture.width() < 48) picture = picture.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  imLogo->setPixmap(picture);
  lbProductName->setText(Q(GetProgramTitle()));
  lbWWW->setText(Q(SiteCaption()));
}

TLinkLabel::TLinkLabel(const QString& Text, QWidget* Parent) : QLabel(Text, Parent) {
  setTextFormat(Qt::PlainText);
  StyleAsLink(this);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* Event) {
  // Letting go outside the label cancels the click, as with a button. The signal goes out before
  // the base class sees the event, so a slot must not delete the label directly.
  if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(Event);
}

void TfmAbout::lbWWWClick() { OpenHomePage(); }
void TfmAbout::tbxSupportClick() { OpenSupportPage(); }
void TfmAbout::lbEmailClick() { SendSupportMail(); }

void TfmAbout::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(Event);
}
