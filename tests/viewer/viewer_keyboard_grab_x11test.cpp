// The built desktop viewer on an X server of its own, next to a stand-in window manager that
// holds passive grabs on Super_L and Alt+Tab as a desktop's window manager does. While the
// viewer's window is active those keys go to the viewer, not to the stand-in. When another
// window is activated, or the window manager minimises the viewer, the stand-in gets them
// again and the keyboard is free; active again, the viewer takes it back. Connected to a
// host, Alt+Tab typed on the viewer's keyboard arrives at the host's window.

#include <gtest/gtest.h>

#include "tests/viewer/viewer_host_rig.h"

namespace {

using namespace viewerhost;

// What a window manager does with the keyboard and the windows, on a connection of its own.
class TStandInWindowManager {
 public:
  explicit TStandInWindowManager(const QString& displayName) {
    d_ = XOpenDisplay(displayName.toLatin1().constData());
    if (!d_) return;
    const Window root = DefaultRootWindow(d_);
    XGrabKey(d_, XKeysymToKeycode(d_, XK_Super_L), AnyModifier, root, True, GrabModeAsync, GrabModeAsync);
    // Alt+Tab with every combination of the lock modifiers, as window managers bind it.
    for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
      XGrabKey(d_, XKeysymToKeycode(d_, XK_Tab), Mod1Mask | locks, root, True, GrabModeAsync, GrabModeAsync);
    window_ = XCreateSimpleWindow(d_, root, 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(d_, window_, StructureNotifyMask);
    XMapRaised(d_, window_);
    XEvent e;
    do XNextEvent(d_, &e);
    while (e.type != MapNotify);
    XSync(d_, False);
  }
  ~TStandInWindowManager() {
    if (!d_) return;
    XDestroyWindow(d_, window_);
    XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // Key presses that came to the window manager's grabs since the last call.
  int takeKeyPresses() {
    XSync(d_, False);
    int presses = 0;
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      presses += e.type == x11::kKeyPress;
    }
    return presses;
  }
  void activateOwnWindow() {
    XSetInputFocus(d_, window_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  void minimise(Window w) {
    setWmState(w, IconicState);
    XUnmapWindow(d_, w);
    XSync(d_, False);
  }
  void restore(Window w) {
    XMapWindow(d_, w);
    setWmState(w, NormalState);
    XSync(d_, False);
  }
  // Holds the keyboard itself, as a window manager does while its Alt+Tab switcher is up.
  bool holdKeyboard() {
    const int status = XGrabKeyboard(d_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(d_, False);
    return status == GrabSuccess;
  }
  void letKeyboardGo() {
    XUngrabKeyboard(d_, CurrentTime);
    XSync(d_, False);
  }
  // Whether another client holds the keyboard: a grab of the window manager's own is refused.
  bool keyboardTaken() {
    const int status = XGrabKeyboard(d_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(d_, CurrentTime);
    XSync(d_, False);
    return status == AlreadyGrabbed;
  }

 private:
  void setWmState(Window w, long state) {
    const Atom wmState = XInternAtom(d_, "WM_STATE", False);
    const long data[2] = {state, None};
    XChangeProperty(d_, w, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(data), 2);
  }

  Display* d_ = nullptr;
  Window window_ = 0;
};

void altTab(Display* d) {
  const KeyCode alt = XKeysymToKeycode(d, XK_Alt_L), tab = XKeysymToKeycode(d, XK_Tab);
  XTestFakeKeyEvent(d, alt, True, CurrentTime);
  XTestFakeKeyEvent(d, tab, True, CurrentTime);
  XTestFakeKeyEvent(d, tab, False, CurrentTime);
  XTestFakeKeyEvent(d, alt, False, CurrentTime);
  XSync(d, False);
}

void superTap(Display* d) {
  tap(d, XK_Super_L);
  XSync(d, False);
}

class ViewerKeyboardGrab : public ::testing::Test, protected TViewerHostRig {
 protected:
  void SetUp() override {
    QString why;
    if (!prepare(&why)) FAIL() << why.toStdString();
  }
  void TearDown() override { shutdown(); }

  int logCount(const char* word) { return int(logLines(QString::fromLatin1(word)).count(u'\n')); }
  // Until the viewer logged `word` at least `times` times.
  bool waitForLog(const char* word, int times) {
    return run([&] { return logCount(word) >= times; }, 30000);
  }
  // The presses that reach the stand-in after keys were typed: waited for until `expected`
  // came; when none are expected, looked for during a short while (a key that goes elsewhere
  // never comes, so that wait can only miss a fault, never invent one).
  int pressesReaching(TStandInWindowManager& wm, int expected) {
    int presses = 0;
    run([&] {
      presses += wm.takeKeyPresses();
      return presses >= std::max(expected, 1);
    }, expected ? 20000 : 500);
    return presses;
  }
};

constexpr const char* kHeld = "[TFMain.InstallKeyboardHook] keyboard held";
constexpr const char* kReleased = "[TFMain.RemoveKeyboardHook] keyboard released";

TEST_F(ViewerKeyboardGrab, TheActiveViewHoldsTheWindowManagersKeysAndLetsGoWhenItIsLeft) {
  TOwnXServer viewerX;
  ASSERT_NE(viewerX.display(), nullptr) << "no X server for the viewer";
  Display* vd = viewerX.display();
  TStandInWindowManager wm(viewerX.name());
  ASSERT_TRUE(wm.ok());
  // Before the viewer, the window manager's bindings are its own.
  superTap(vd);
  altTab(vd);
  EXPECT_EQ(pressesReaching(wm, 2), 2);

  const quint64 handle = startViewer(viewerX.name());
  ASSERT_NE(handle, 0u);
  ASSERT_TRUE(run([&] { return windowRect(vd, handle).isValid(); })) << "the viewer's window is not shown";
  XSetInputFocus(vd, Window(handle), RevertToParent, CurrentTime);
  XSync(vd, False);
  ASSERT_TRUE(waitForLog(kHeld, 1)) << logLines("KeyboardHook").toStdString();
  EXPECT_TRUE(wm.keyboardTaken());
  superTap(vd);
  altTab(vd);
  EXPECT_EQ(pressesReaching(wm, 0), 0) << "the window manager's keys did not go to the viewer";

  // Another window comes to the front: the viewer lets go.
  wm.activateOwnWindow();
  ASSERT_TRUE(waitForLog(kReleased, 1)) << logLines("KeyboardHook").toStdString();
  EXPECT_FALSE(wm.keyboardTaken());
  superTap(vd);
  altTab(vd);
  EXPECT_EQ(pressesReaching(wm, 2), 2);

  // Back in front, it holds the keys again.
  XSetInputFocus(vd, Window(handle), RevertToParent, CurrentTime);
  XSync(vd, False);
  ASSERT_TRUE(waitForLog(kHeld, 2)) << logLines("KeyboardHook").toStdString();
  superTap(vd);
  EXPECT_EQ(pressesReaching(wm, 0), 0);

  // Minimised by the window manager: free again.
  wm.minimise(Window(handle));
  ASSERT_TRUE(waitForLog(kReleased, 2)) << logLines("KeyboardHook").toStdString();
  EXPECT_FALSE(wm.keyboardTaken());
  superTap(vd);
  EXPECT_EQ(pressesReaching(wm, 1), 1);

  // Restored and active: held again.
  wm.restore(Window(handle));
  ASSERT_TRUE(run([&] { return windowRect(vd, handle).isValid(); }));
  XSetInputFocus(vd, Window(handle), RevertToParent, CurrentTime);
  XSync(vd, False);
  ASSERT_TRUE(waitForLog(kHeld, 3)) << logLines("KeyboardHook").toStdString();
  EXPECT_TRUE(wm.keyboardTaken());
  superTap(vd);
  EXPECT_EQ(pressesReaching(wm, 0), 0);
}

// Switched to with Alt+Tab, the viewer becomes active while the window manager still holds the
// keyboard; it takes the keyboard once the window manager lets go.
TEST_F(ViewerKeyboardGrab, ActivatedDuringTheWindowManagersGrabItTakesTheKeyboardAfterwards) {
  TOwnXServer viewerX;
  ASSERT_NE(viewerX.display(), nullptr) << "no X server for the viewer";
  Display* vd = viewerX.display();
  TStandInWindowManager wm(viewerX.name());
  ASSERT_TRUE(wm.ok());
  const quint64 handle = startViewer(viewerX.name());
  ASSERT_NE(handle, 0u);
  ASSERT_TRUE(run([&] { return windowRect(vd, handle).isValid(); })) << "the viewer's window is not shown";

  ASSERT_TRUE(wm.holdKeyboard());
  XSetInputFocus(vd, Window(handle), RevertToParent, CurrentTime);
  XSync(vd, False);
  ASSERT_TRUE(waitForLog("[TFMain.InstallKeyboardHook] another client holds the keyboard", 1))
      << logLines("KeyboardHook").toStdString();
  wm.letKeyboardGo();
  ASSERT_TRUE(waitForLog(kHeld, 1)) << logLines("KeyboardHook").toStdString();
  EXPECT_TRUE(wm.keyboardTaken());
  superTap(vd);
  EXPECT_EQ(pressesReaching(wm, 0), 0);
}

TEST_F(ViewerKeyboardGrab, AltTabOnTheActiveViewArrivesAtTheHost) {
  TOwnXServer viewerX;
  ASSERT_NE(viewerX.display(), nullptr) << "no X server for the viewer";
  Display* vd = viewerX.display();
  TStandInWindowManager wm(viewerX.name());
  ASSERT_TRUE(wm.ok());
  pattern = std::make_unique<TPatternWindow>(display, "#FF00FF");
  QString error;
  ASSERT_TRUE(DE_InstallX11InputSink(QString(), &error)) << error.toStdString();
  const quint64 handle = startViewer(viewerX.name());
  ASSERT_NE(handle, 0u);
  startHost();
  QRect rect;
  ASSERT_TRUE(run([&] {
    rect = windowRect(vd, handle);
    return rect.isValid() && patternShare(grabRoot(vd), rect) > 0.3;
  })) << "the host's screen is not drawn";
  XSetInputFocus(vd, Window(handle), RevertToParent, CurrentTime);
  XSync(vd, False);
  ASSERT_TRUE(waitForLog(kHeld, 1)) << logLines("KeyboardHook").toStdString();

  // The input channel may still be opening: Alt+Tab again until the host's window has it.
  bool arrived = false;
  for (int i = 0; i < 20 && !arrived; ++i) {
    altTab(vd);
    arrived = run([&] { return pattern->typed().endsWith(u'\t'); }, 1000);
  }
  EXPECT_TRUE(arrived) << "Alt+Tab did not reach the host; typed " << pattern->typed().toStdString();
  EXPECT_EQ(pressesReaching(wm, 0), 0) << "the window manager saw Alt+Tab";
}

}  // namespace
