// The XRandR backend against the X server the test runs under: the monitors it reports
// cover the screen, the current size is one of the modes and passes the test, a size the
// screen cannot take does not, and the keyboard layout is read.

#include "platform/display/display_backend.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace {

TEST(XRandrDisplayBackend, ReportsTheScreenItsModesAndLayout) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr) << "no X display";
  const int width = DisplayWidth(d, DefaultScreen(d));
  const int height = DisplayHeight(d, DefaultScreen(d));
  XCloseDisplay(d);

  const auto backend = CreateXRandrDisplayBackend();
  const QList<TDisplayMonitor> monitors = backend->monitors();
  ASSERT_FALSE(monitors.isEmpty());
  EXPECT_EQ(monitors.first().geometry, QRect(0, 0, width, height));
  EXPECT_FALSE(monitors.first().name.isEmpty());

  const QList<TDisplayMode> modes = backend->modes(monitors.first().name);
  ASSERT_FALSE(modes.isEmpty());
  bool current = false;
  for (const TDisplayMode& m : modes) current = current || (m.width == width && m.height == height);
  EXPECT_TRUE(current);
  EXPECT_TRUE(backend->testMode(monitors.first().name, {width, height, 0, 24}));
  EXPECT_FALSE(backend->testMode(monitors.first().name, {width + 7, height + 3, 0, 24}));
  EXPECT_FALSE(backend->testMode("no-such-monitor", {width, height, 0, 24}));
  EXPECT_FALSE(backend->applyMode("no-such-monitor", {width, height, 0, 24}));
  // Switching to the size it has changes nothing visible and succeeds where the server
  // lets its outputs be configured.
  if (backend->applyMode(monitors.first().name, {width, height, 0, 24}))
    EXPECT_EQ(backend->monitors().first().geometry.size(), QSize(width, height));

  QString layout, variant;
  ASSERT_TRUE(backend->keyboardLayout(layout, variant));
  EXPECT_FALSE(layout.isEmpty());
  EXPECT_FALSE(layout.contains(','));
}

TEST(XRandrDisplayBackend, WithoutADisplayReportsNothing) {
  const auto backend = CreateXRandrDisplayBackend(":987654");
  EXPECT_TRUE(backend->monitors().isEmpty());
  EXPECT_TRUE(backend->modes("default").isEmpty());
  EXPECT_FALSE(backend->setMonitorPower(false));
  QString layout, variant;
  EXPECT_FALSE(backend->keyboardLayout(layout, variant));
}

}  // namespace
