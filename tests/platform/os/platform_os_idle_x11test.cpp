// Idle time and the graphical-session check against the X server the test runs under.
#include "platform/os/platform_os_linux.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <unistd.h>

namespace {

// Sends a Shift press through XTest and expects the idle time to be back at zero, then takes the
// display variables away and expects zero and no session.
TEST(LinuxIdle, KeyPressResetsIdleTime) {
  LinuxPlatformOS os;
  ASSERT_TRUE(os.hasGraphicalSession()) << "no X display";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode shift = XKeysymToKeycode(display, XStringToKeysym("Shift_L"));
  XTestFakeKeyEvent(display, shift, True, 0);
  XTestFakeKeyEvent(display, shift, False, 0);
  // Xlib may still hold the events in its buffer; XSync sends them and waits until the server has
  // processed them.
  XSync(display, False);
  XCloseDisplay(display);
  EXPECT_EQ(os.idleSeconds(), 0);
}

TEST(LinuxIdle, NoDisplayMeansNoIdleTimeAndNoSession) {
  const QByteArray saved = qgetenv("DISPLAY");
  qunsetenv("DISPLAY");
  qunsetenv("WAYLAND_DISPLAY");
  LinuxPlatformOS os;
  EXPECT_EQ(os.idleSeconds(), 0);
  EXPECT_FALSE(os.hasGraphicalSession());
  qputenv("DISPLAY", saved);
}

}  // namespace
