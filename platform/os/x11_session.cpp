/*
 * Asks the X server for the idle time or for mere reachability, over a connection opened and
 * closed within each call, so calls share no state.
 */
#include "platform/os/x11_session.h"

#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

int x11IdleSeconds() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return 0;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  int result = 0;
  int eventBase = 0;
  int errorBase = 0;
  if (XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info) {
      // The server reports milliseconds; the division drops the rest, so 1999 gives 1 second.
      if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info)) result = int(info->idle / 1000);
      XFree(info);
    }
  }
  XCloseDisplay(display);
  return result;
}

bool x11DisplayReachable() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}
