#include "foundation/system_info.h"

// Bringing a window to the front: the widget side of the system-information unit.

#include <QWidget>

bool ForceForegroundWindow(QWidget* Window) {
  try {
    if (!Window) return true;
    Window->show();
    Window->raise();
    Window->activateWindow();
    return true;
  } catch (...) {
    return false;
  }
}
