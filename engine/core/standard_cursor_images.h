#pragma once
// Pictures of the 13 standard cursor shapes with their hot spots, drawn here so the table
// has the same images on every host (X cursor themes differ and may be missing): 32 x 32
// pixels, black with a white rim on a transparent ground, like the common themes.

#include "platform/os/cursor_source.h"

#include <QString>

inline constexpr int kStandardCursorSize = 32;

// The picture and hot spot of a standard shape ("OCR_NORMAL" ... "OCR_APPSTARTING");
// an empty hbmColor for any other name.
TCursorIconInfo StandardCursorImage(const QString& name);
