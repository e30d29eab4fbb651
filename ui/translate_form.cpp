/*
 * Replaces the texts and font family of a window and its named child controls with those from a
 * language file. TranslateForm checks that a usable file is chosen; TranslateComponent walks the
 * controls and passes the text now shown as the default for its lookup.
 */
#include "ui/translate_form.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "core/base/lng.h"
#include "core/base/types.h"
#include "ui/form_helpers.h"

namespace {

QString Text(const std::string& File, const QString& Section, const QString& Key, const QString& Default) {
  return Q(ReadLngText(File, W(Section), W(Key), W(Default)));
}

}  // namespace

void TranslateForm(QWidget* Window) {
  const std::string& file = CurrentLngFile();
  if (Window && !file.empty() && file != "-1" && QFileInfo(QString::fromStdString(file)).isFile())
    TranslateComponent(Window, file);
}

void TranslateComponent(QWidget* Window, const std::string& File) {
  const QString section = Window->objectName();
  // UIFontName is shared state: the font read here is also the default for the next window
  // translated.
  UIFontName = ReadLngText(File, u"FileInfo", u"font", UIFontName);
  Window->setWindowTitle(Text(File, section, section, Window->windowTitle()));
  const QString fontName = Q(UIFontName);
  auto setFont = [&](QWidget* w) {
    if (fontName.isEmpty()) return;
    QFont f = w->font();
    f.setFamily(fontName);
    w->setFont(f);
  };
  setFont(Window);
  // The search goes through all levels, so controls inside an embedded frame are looked up in this
  // window's section, not under the frame's own name.
  for (QWidget* w : Window->findChildren<QWidget*>()) {
    const QString name = w->objectName();
    if (name.isEmpty() || name.startsWith("qt_")) continue;
    setFont(w);
    w->setToolTip(Text(File, section, name + "^", w->toolTip()));
    if (auto* l = qobject_cast<QLabel*>(w)) {
      l->setText(Text(File, section, name, l->text()));
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      e->setText(Text(File, section, name, e->text()));
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      b->setText(Text(File, section, name, b->text()));
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      g->setTitle(Text(File, section, name, g->title()));
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      // A box named cbMode with two items reads the keys cbMode_0 and cbMode_1.
      for (int i = 0; i < c->count(); ++i)
        c->setItemText(i, Text(File, section, QString("%1_%2").arg(name).arg(i), c->itemText(i)));
    }
  }
}
