// The built desktop viewer on an X server of its own, next to a stand-in window manager that
// grants full screen when a window asks for it, minimises windows and restores them. Minimised
// from full screen and restored by the task bar as a plain window, the viewer's full-screen
// button asks for full screen again at its first press (it no longer stays in its full-screen
// look, where the first press only "left" a full screen the window no longer had).

#include <gtest/gtest.h>

#include "tests/viewer/viewer_host_rig.h"

#include <X11/Xatom.h>

namespace {

using namespace viewerhost;

class TFullScreenWindowManager {
 public:
  explicit TFullScreenWindowManager(const QString& displayName) {
    d_ = XOpenDisplay(displayName.toLatin1().constData());
    if (!d_) return;
    root_ = DefaultRootWindow(d_);
    netWmState_ = XInternAtom(d_, "_NET_WM_STATE", False);
    fullScreen_ = XInternAtom(d_, "_NET_WM_STATE_FULLSCREEN", False);
    wmState_ = XInternAtom(d_, "WM_STATE", False);
    // What this window manager supports, where programs look it up.
    const Atom supported[] = {netWmState_, fullScreen_};
    XChangeProperty(d_, root_, XInternAtom(d_, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(supported), 2);
    // Requests to change a window's state are sent to the root window.
    XSelectInput(d_, root_, StructureNotifyMask | SubstructureNotifyMask);
    XSync(d_, False);
  }
  ~TFullScreenWindowManager() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // The full-screen requests of `w` that came since the last call: 1 to enter, 0 to leave
  // (a program may repeat one).
  QList<long> takeFullScreenRequests(Window w) {
    QList<long> requests;
    XSync(d_, False);
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type != ClientMessage || e.xclient.message_type != netWmState_ || e.xclient.window != w) continue;
      if (Atom(e.xclient.data.l[1]) == fullScreen_ || Atom(e.xclient.data.l[2]) == fullScreen_)
        requests << e.xclient.data.l[0];
    }
    return requests;
  }
  void grantFullScreen(Window w) {
    XChangeProperty(d_, w, netWmState_, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&fullScreen_),
                    1);
    XMoveResizeWindow(d_, w, 0, 0, DisplayWidth(d_, DefaultScreen(d_)), DisplayHeight(d_, DefaultScreen(d_)));
    XSync(d_, False);
  }
  void minimise(Window w) {
    setWmState(w, IconicState);
    XUnmapWindow(d_, w);
    XSync(d_, False);
  }
  // As a task bar restores a window: shown again, as a plain window.
  void restorePlain(Window w) {
    XChangeProperty(d_, w, netWmState_, XA_ATOM, 32, PropModeReplace, nullptr, 0);
    XMapWindow(d_, w);
    setWmState(w, NormalState);
    XMoveResizeWindow(d_, w, 40, 40, 900, 600);
    XSync(d_, False);
  }

 private:
  void setWmState(Window w, long state) {
    const long data[2] = {state, None};
    XChangeProperty(d_, w, wmState_, wmState_, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(data), 2);
  }

  Display* d_ = nullptr;
  Window root_ = 0;
  Atom netWmState_ = 0, fullScreen_ = 0, wmState_ = 0;
};

void click(Display* d, QPoint at) {
  XTestFakeMotionEvent(d, -1, at.x(), at.y(), CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
}

class ViewerFullScreen : public ::testing::Test, protected TViewerHostRig {
 protected:
  void SetUp() override {
    QString why;
    if (!prepare(&why)) FAIL() << why.toStdString();
  }
  void TearDown() override { shutdown(); }
};

TEST_F(ViewerFullScreen, RestoredAsAPlainWindowTheButtonAsksForFullScreenAgain) {
  TOwnXServer viewerX;
  ASSERT_NE(viewerX.display(), nullptr) << "no X server for the viewer";
  Display* vd = viewerX.display();
  TFullScreenWindowManager wm(viewerX.name());
  ASSERT_TRUE(wm.ok());
  const quint64 handle = startViewer(viewerX.name());
  ASSERT_NE(handle, 0u);
  const Window w = Window(handle);
  ASSERT_TRUE(run([&] { return windowRect(vd, handle).isValid(); })) << "the viewer's window is not shown";

  // The full-screen button holds the window's top right corner.
  const auto pressFullScreen = [&] {
    const QRect r = windowRect(vd, handle);
    click(vd, QPoint(r.right() - 6 - 16, r.top() + 5 + 16));
  };
  QList<long> asked;
  const auto waitForRequest = [&] {
    return run([&] {
      asked += wm.takeFullScreenRequests(w);
      return !asked.isEmpty();
    }, 20000);
  };
  pressFullScreen();
  ASSERT_TRUE(waitForRequest()) << "the full-screen button asked for nothing";
  ASSERT_TRUE(asked.contains(1) && !asked.contains(0));
  wm.grantFullScreen(w);
  ASSERT_TRUE(run([&] { return windowRect(vd, handle).width() == DisplayWidth(vd, DefaultScreen(vd)); }));

  wm.minimise(w);
  ASSERT_TRUE(run([&] { return logLines("window is minimized").size() > 0; })) << "the viewer did not see the minimise";
  wm.restorePlain(w);
  ASSERT_TRUE(run([&] { return windowRect(vd, handle).isValid() && windowRect(vd, handle).width() == 900; }));
  const QString folder = qEnvironmentVariable("MORVANE_BUILD_DIR") + "/screenshots";
  QDir().mkpath(folder);
  grabRoot(vd).save(folder + "/viewer_restored_from_full_screen_x11.png");
  // The restore reached the viewer's connection before the click does: X keeps their order.
  asked.clear();
  pressFullScreen();
  ASSERT_TRUE(waitForRequest()) << "the first press after the restore asked for nothing";
  EXPECT_TRUE(asked.contains(1) && !asked.contains(0)) << "the first press after the restore did not ask for full screen";
}

}  // namespace
