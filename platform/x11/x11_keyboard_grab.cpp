/*
 * Takes and gives back an active keyboard grab on Qt's own X connection, which is looked up anew
 * for each call and never stored. The window id kept in the object is the only state: nonzero
 * after a successful grab, zero after a refusal or a release.
 */
#include "platform/x11/x11_keyboard_grab.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <limits>

#include <X11/Xlib.h>

namespace {

Display* programDisplay() {
  // Null before the application object exists, after it is gone, or on another Qt platform.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

QString grabStatusText(int status) {
  switch (status) {
    case AlreadyGrabbed: return QStringLiteral("another client holds the keyboard");
    case GrabNotViewable: return QStringLiteral("the window is not viewable");
    case GrabFrozen: return QStringLiteral("the keyboard is frozen by another grab");
    case GrabInvalidTime: return QStringLiteral("invalid time");
    default: return QStringLiteral("grab refused (%1)").arg(status);
  }
}

}  // namespace

TX11KeyboardGrab::~TX11KeyboardGrab() { release(); }

bool TX11KeyboardGrab::available() { return programDisplay() != nullptr; }

bool TX11KeyboardGrab::grab(uint64_t window, QString* error) {
  auto fail = [error](const QString& reason) {
    if (error) *error = reason;
    return false;
  };
  // X ids are 32 bits wide, so 0x100000000 is refused instead of being passed on.
  if (window == 0 || window > std::numeric_limits<uint32_t>::max()) return fail(QStringLiteral("not a window"));
  Display* display = programDisplay();
  if (!display) return fail(QStringLiteral("no X11 connection"));
  if (window_ != 0 && window_ != window) release();
  // Owner events: a key meant for another window of this program (a dialog in front of the
  // view) still goes there; everything else comes to the grab window.
  const int status =
      XGrabKeyboard(display, Window(window), True, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (status != GrabSuccess) {
    // A refused repeat grab also ends the held state, so a later release() sends nothing.
    window_ = 0;
    return fail(grabStatusText(status));
  }
  window_ = window;
  return true;
}

void TX11KeyboardGrab::release() {
  if (window_ == 0) return;
  // Cleared before the connection check, so held() turns false even without a display.
  window_ = 0;
  Display* display = programDisplay();
  if (!display) return;
  XUngrabKeyboard(display, CurrentTime);
  // The ungrab has no reply and could otherwise wait in Xlib's output buffer.
  XFlush(display);
}
