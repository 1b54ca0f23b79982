#pragma once
// The host's mouse cursor as the X server shows it, read through the XFixes extension: its
// serial (the cursor's identity), position, image with hot spot, and the standard shape it
// stands for when the cursor theme named it ("left_ptr" -> "OCR_NORMAL", "hand2" ->
// "OCR_HAND", ...). A cursor whose image is fully transparent counts as hidden.
//
// XFixes is bound at run time from the system's libXfixes, so the engine starts (and reports
// no cursor) on a machine without it. One source belongs to one thread: the host's cursor
// thread creates it and is the only caller.

#include "engine/core/mrtc_utils.h"

#include <QByteArray>
#include <QString>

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
  bool isAvailable() const { return _display && _getCursorImage; }
  bool readCursor(TCursorSnapshot& out) override;

 private:
  void* _display = nullptr;  // Display*
  void* _library = nullptr;  // dlopen handle of libXfixes
  void* _getCursorImage = nullptr;
};
