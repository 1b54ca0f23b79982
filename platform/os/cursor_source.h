#pragma once
// The host's mouse cursor as a cursor source reports it, and the interface the host's
// cursor thread reads it through. Backends (XFixes on an X display, a fake in tests) live
// under platform/; the engine links only this header.

#include <QImage>
#include <QPoint>
#include <QString>
#include <cstdint>

// The cursor handle type. On this system a cursor is identified by the X server's cursor
// serial (or, for the standard table, by its OCR_* number); 0 = none.
using TCursorHandle = uint64_t;

// The cursor's hot spot and its two bitmaps (AND mask over XOR mask for monochrome shapes).
struct TCursorIconInfo {
  int xHotspot = 0;
  int yHotspot = 0;
  QImage hbmMask;
  QImage hbmColor;
};

// What the cursor looks like right now, as a cursor source reports it.
struct TCursorSnapshot {
  bool showing = true;
  TCursorHandle handle = 0;
  QPoint position;
  QString standardName;  // the OCR_* name when the shape is a standard one, else empty
  TCursorIconInfo iconInfo;  // for shapes that are not standard
};

// Where the host's cursor thread reads the cursor (X11 on this system, a fake in tests).
class ICursorSource {
 public:
  virtual ~ICursorSource() = default;
  // False when the cursor cannot be read.
  virtual bool readCursor(TCursorSnapshot& out) = 0;
};
