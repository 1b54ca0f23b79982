// Bringing a window forward on the test's own X server. A second connection of the test plays
// the window manager (it holds the root window's substructure redirection), so the request
// the window manager would get can be read.
#include "platform/x11/x11_window_activation.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <optional>
#include <unistd.h>

namespace {

// The next event of that type within limitMs.
std::optional<XEvent> nextEvent(Display* display, int type, int limitMs = 3000) {
  std::optional<XEvent> found;
  testsupport::waitUntil(
      [&] {
        while (!found && XPending(display) > 0) {
          XEvent event;
          XNextEvent(display, &event);
          if (event.type == type) found = event;
        }
        return found.has_value();
      },
      limitMs);
  return found;
}

TEST(X11WindowActivation, AsksTheWindowManagerToActivateAShownWindow) {
  Display* wm = XOpenDisplay(nullptr);
  ASSERT_NE(wm, nullptr);
  const Window root = DefaultRootWindow(wm);
  XSelectInput(wm, root, SubstructureRedirectMask | SubstructureNotifyMask);
  const Window shown = XCreateSimpleWindow(wm, root, 0, 0, 80, 60, 0, 0, 0);
  const Window hidden = XCreateSimpleWindow(wm, root, 0, 0, 80, 60, 0, 0, 0);
  XMapWindow(wm, shown);
  XSync(wm, False);
  while (XPending(wm) > 0) {
    XEvent skipped;
    XNextEvent(wm, &skipped);
  }

  QString error;
  ASSERT_TRUE(X11ActivateWindow(shown, &error)) << error.toStdString();
  const auto message = nextEvent(wm, ClientMessage);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->xclient.window, shown);
  EXPECT_EQ(message->xclient.message_type, XInternAtom(wm, "_NET_ACTIVE_WINDOW", False));
  EXPECT_EQ(message->xclient.data.l[0], 2) << "asked as the user's choice";

  // A window that is not shown, one that does not exist, and no window at all.
  const struct {
    uint64_t window;
    const char* reason;
  } refused[] = {{hidden, "not shown"}, {uint64_t(hidden) + 0x100000, "no such window"}, {0, "not a window"},
                 {uint64_t(1) << 40, "not a window"}};
  for (const auto& r : refused) {
    error.clear();
    EXPECT_FALSE(X11ActivateWindow(r.window, &error)) << r.window;
    EXPECT_TRUE(error.contains(QLatin1String(r.reason))) << error.toStdString();
  }
  EXPECT_FALSE(nextEvent(wm, ClientMessage, 300)) << "nothing asked for a refused window";

  XDestroyWindow(wm, shown);
  XDestroyWindow(wm, hidden);
  XCloseDisplay(wm);
}

}  // namespace
