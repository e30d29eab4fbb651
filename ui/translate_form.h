// Windows translated from the chosen language file: one section per window (its object
// name), one key per control (its object name; "name^" for its hint, "name_N" for item N).
#pragma once

#include <QWidget>
#include <string>

// Applies the current language file to Window when one is chosen and exists.
void TranslateForm(QWidget* Window);
void TranslateComponent(QWidget* Window, const std::string& LngFile);
