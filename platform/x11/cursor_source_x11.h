#pragma once
// The host's mouse cursor as the X server shows it, read through the XFixes extension: its
// serial (the cursor's identity), position, image with hot spot, and the standard shape it
// stands for when the cursor theme named it ("left_ptr" -> "OCR_NORMAL", "hand2" ->
// "OCR_HAND", ...). A cursor whose image is fully transparent counts as hidden.
//
// A display without the XFixes extension gives a source that reports no cursor. One source
// belongs to one thread: the host's cursor thread creates it and is the only caller.

#include "platform/os/cursor_source.h"

#include <QByteArray>
#include <QString>

typedef struct _XDisplay Display;

// The standard shape an X cursor name stands for; empty when none of the 13 does.
QString XCursorNameToStandardName(const QString& xName);

class TX11CursorSource : public ICursorSource {
 public:
  // display: an X display name, empty for $DISPLAY.
  explicit TX11CursorSource(const QByteArray& display = QByteArray());
  ~TX11CursorSource() override;
  TX11CursorSource(const TX11CursorSource&) = delete;
  TX11CursorSource& operator=(const TX11CursorSource&) = delete;

  // False when there is no display or no XFixes.
  bool isAvailable() const { return display_ && hasXFixes_; }
  bool readCursor(TCursorSnapshot& out) override;

 private:
  Display* display_ = nullptr;  // our own connection, closed by the destructor
  bool hasXFixes_ = false;
};
