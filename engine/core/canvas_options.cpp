/*
 * Supplies the canvas's default look and copies it between option objects.
 */
#include "engine/core/canvas_options.h"

#include <QGuiApplication>
#include <QPalette>

const char* const TMRTC2D2Canvas_Options::kDefaultTextFontFamily = "Open sans";

TMRTC2D2Canvas_Options::TMRTC2D2Canvas_Options()
    : FBackGroundColor(DefaultBackGroundColor()),
      FTextColor(Qt::black),
      FTextFontFamily(QString::fromLatin1(kDefaultTextFontFamily)) {}

void TMRTC2D2Canvas_Options::Assign(const TMRTC2D2Canvas_Options& source) {
  // Copying an object onto itself changes nothing, so it stops here.
  if (&source == this) return;
  FBackGroundColor = source.FBackGroundColor;
  FTextColor = source.FTextColor;
  FTextFontFamily = source.FTextFontFamily;
}

QColor TMRTC2D2Canvas_Options::DefaultBackGroundColor() {
  // The palette needs a GUI application; with a console application, or none at all, the cast
  // gives null and the fixed grey is used.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Button);
  return QColor(240, 240, 240);
}
