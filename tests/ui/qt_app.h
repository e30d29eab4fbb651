// One QApplication for every widget test of the binary, on the offscreen platform unless the
// environment names another (an X server under Xvfb, for instance).
#pragma once

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>

QApplication& TestApp();
// Writes a picture of Widget as <name>.png into the build tree's ui-shots folder.
void Shot(QWidget& Widget, const QString& Name);
