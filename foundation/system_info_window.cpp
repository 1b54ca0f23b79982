#include "foundation/system_info.h"

#include "foundation/txt_file_log.h"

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
    GF_LogCurrentException("[ForceForegroundWindow]");
    return false;
  }
}
