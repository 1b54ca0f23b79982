// The local Caps Lock through XKB on a real X server: it locks and unlocks as asked, reads
// back the lock (not the key), and a window with the focus sees no key event for it, so a
// viewer forwarding keys never passes the flip on to its host.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11/x11_caps_lock.h"

namespace {

TEST(X11CapsLock, LocksWithoutAKeyEvent) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
  XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapRaised(display, window);
  XEvent e;
  do XNextEvent(display, &e);
  while (e.type != MapNotify);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);

  TX11CapsLock caps;
  ASSERT_TRUE(caps.ok());
  for (bool on : {true, false, true, false}) {
    ASSERT_TRUE(caps.setLocked(on));
    EXPECT_EQ(caps.locked(), std::optional<bool>(on));
  }
  XSync(display, False);
  int keyEvents = 0;
  while (XPending(display)) {
    XNextEvent(display, &e);
    if (e.type == KeyPress || e.type == KeyRelease) ++keyEvents;
  }
  EXPECT_EQ(keyEvents, 0);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

}  // namespace
