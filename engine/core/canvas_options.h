#pragma once
// The drawing options of the remote-desktop canvas: background colour, text colour and the
// font family of status texts. The viewer control exposes them; the paint panel owns one.

#include <QColor>
#include <QString>

class TMRTC2D2Canvas_Options {
 public:
  // Button-face background, black text, "Open sans".
  TMRTC2D2Canvas_Options();

  // Copies the three values of another options object.
  void Assign(const TMRTC2D2Canvas_Options& source);

  QColor BackGroundColor() const { return FBackGroundColor; }
  void setBackGroundColor(const QColor& value) { FBackGroundColor = value; }
  QColor TextColor() const { return FTextColor; }
  void setTextColor(const QColor& value) { FTextColor = value; }
  QString TextFontFamily() const { return FTextFontFamily; }
  void setTextFontFamily(const QString& value) { FTextFontFamily = value; }

  // The system's button-face colour: the application palette's when a GUI application
  // exists, else the classic light grey.
  static QColor DefaultBackGroundColor();
  static const char* const kDefaultTextFontFamily;  // "Open sans"

  bool operator==(const TMRTC2D2Canvas_Options& other) const = default;

 private:
  QColor FBackGroundColor;
  QColor FTextColor;
  QString FTextFontFamily;
};
