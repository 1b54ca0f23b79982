// A remote session as two people would have it, on one machine: the host's and the
// controller's installations, each a real main program on a display of its own, meet through
// one cloud service. The host's owner chose an access password of their own and approves
// every connection. The scenarios share one pair (started once for this program, stopped at
// the end, with nothing of it left running) and each leaves a screenshot of both displays in
// <build>/screenshots/.

#include "tests/e2e/session_driver.h"
#include "tests/e2e/x_clipboard.h"

namespace {

using e2e::InstallationPair;
using e2e::openSession;

class RemoteSession : public e2e::PairTest {};

// Both installations joined the gateway with IDs of their own, and each display shows its
// program's main window in the joined state (the state in which it shows its ID).
TEST_F(RemoteSession, BothJoinWithIdsOfTheirOwnAndShowTheirWindows) {
  const QRegularExpression nineDigits(QStringLiteral("^\\d{9}$"));
  EXPECT_TRUE(nineDigits.match(pair().hostId()).hasMatch()) << pair().hostId().toStdString();
  EXPECT_TRUE(nineDigits.match(pair().controllerId()).hasMatch()) << pair().controllerId().toStdString();
  EXPECT_NE(pair().hostId(), pair().controllerId());
  for (e2e::Installation* i : {&pair().host(), &pair().controller()}) {
    EXPECT_TRUE(i->running()) << i->diagnostics();
    EXPECT_TRUE(e2e::waitUntil([&] { return !i->display().windowNames().isEmpty(); }, e2e::kStartLimitMs))
        << i->name().toStdString() << " shows no window";
    EXPECT_TRUE(e2e::waitUntil([&] { return e2e::colourCount(i->display().grab()) > 8; }, e2e::kStartLimitMs))
        << i->name().toStdString() << " has drawn nothing";
    EXPECT_TRUE(e2e::waitUntil([&] { return e2e::showsColour(i->display().grab(), qRgb(0, 255, 0)); }, e2e::kJoinLimitMs))
        << i->name().toStdString() << " does not show the joined state";
  }
}

// The ID is the computer's identity: a program ended by its user and started again comes
// back under the same ID, and nobody gets a new one.
TEST_F(RemoteSession, RestartedProgramComesBackWithItsId) {
  int exitCode = -1;
  const QString error = pair().restart(pair().controller(), &exitCode);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString() << "\n"
                               << pair().service().log().toStdString() << pair().controller().diagnostics();
  EXPECT_EQ(exitCode, 0) << pair().controller().diagnostics();
  EXPECT_EQ(pair().joinedIds(), (QStringList{pair().hostId(), pair().controllerId()}))
      << pair().service().log().toStdString();
  EXPECT_GE(pair().service().log().count(pair().controllerId() + " joined from "), 2);
  EXPECT_TRUE(e2e::waitUntil([&] { return e2e::showsColour(pair().controller().display().grab(), qRgb(0, 255, 0)); },
                             e2e::kJoinLimitMs))
      << "the restarted controller does not show the joined state";
}

// Connect by ID and password, approval on the host, and the host's screen in the viewer: the
// test's two-colour window on the host's display shows in the viewer's window, its halves in
// the order they have on the host.
TEST_F(RemoteSession, ConnectByIdAndPasswordApprovedHostScreenShowsInViewer) {
  e2e::DisplayDriver host(pair().host().display().display());
  e2e::DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  e2e::PatternWindow& pattern = showPattern();
  ASSERT_TRUE(pattern.ok());

  std::string why;
  const std::optional<e2e::TopLevel> viewer = openSession(pair(), host, ctrl, &viewer_, &why);
  ASSERT_TRUE(viewer) << why;
  pattern.raiseAndFocus();

  e2e::ColourShare left, right;
  const bool shown =
      e2e::pollUntil([&] { return e2e::viewerShowsPattern(ctrl, viewer->id, &left, &right); }, e2e::kJoinLimitMs);
  EXPECT_TRUE(shown) << "the viewer does not show the host's pattern: left share " << left.share << ", right share "
                     << right.share << "\n"
                     << pair().controller().diagnostics() << "\n"
                     << pair().host().diagnostics();
}

// Keys typed into the viewer arrive at the host: the window that has the host's keyboard
// receives what the controller's user types, Shift included.
TEST_F(RemoteSession, KeysTypedInTheViewerArriveInTheHostsWindow) {
  e2e::DisplayDriver host(pair().host().display().display());
  e2e::DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  e2e::PatternWindow& pattern = showPattern();
  ASSERT_TRUE(pattern.ok());

  std::string why;
  const std::optional<e2e::TopLevel> viewer = openSession(pair(), host, ctrl, &viewer_, &why);
  ASSERT_TRUE(viewer) << why;
  // The host's user works in the test's window; the controller's user over the viewer.
  // The first key may go while the view is still taking the keyboard: tried again, bounded.
  bool arrived = false;
  for (int i = 0; i < 20 && !arrived; ++i) {
    pattern.raiseAndFocus();
    ctrl.raise(viewer->id);
    ctrl.focus(viewer->id);
    ctrl.tap(XK_h);
    arrived = e2e::pollUntil([&] { return pattern.typed().endsWith(u'h'); }, 1000, 50);
  }
  ASSERT_TRUE(arrived) << "no key reaches the host; it got \"" << pattern.typed().toStdString() << "\"\n"
                       << pair().controller().diagnostics() << "\n"
                       << pair().host().diagnostics();
  const qsizetype before = pattern.typed().size();
  ASSERT_TRUE(ctrl.type(QStringLiteral("Hi5")));
  EXPECT_TRUE(e2e::pollUntil([&] { return pattern.typed().size() >= before + 3; }, 20000, 50));
  EXPECT_EQ(pattern.typed().mid(before), QStringLiteral("Hi5"));
}

// The controller's window manager binds Alt+Tab: while the viewer is in front the chord goes
// to the host (its window gets the Tab), and once another window has the keyboard the window
// manager has its binding back.
TEST_F(RemoteSession, AltTabInTheViewerGoesToTheHostAndBackToTheWindowManagerAfterwards) {
  e2e::DisplayDriver host(pair().host().display().display());
  e2e::DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  e2e::PatternWindow& pattern = showPattern();
  ASSERT_TRUE(pattern.ok());
  // The window manager's binding, on a connection of its own as a window manager has it.
  Display* wm = XOpenDisplay(pair().controller().display().display().toLatin1().constData());
  ASSERT_NE(wm, nullptr);
  const Window wmRoot = DefaultRootWindow(wm);
  // With every combination of the lock modifiers, as window managers bind, so Num Lock or
  // Caps Lock left on by an earlier scenario does not slip past the binding.
  for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    XGrabKey(wm, XKeysymToKeycode(wm, XK_Tab), Mod1Mask | locks, wmRoot, True, GrabModeAsync, GrabModeAsync);
  XSync(wm, False);
  auto wmPresses = [wm] {
    XSync(wm, False);
    int presses = 0;
    while (XPending(wm)) {
      XEvent e;
      XNextEvent(wm, &e);
      presses += e.type == KeyPress;
    }
    return presses;
  };
  struct CloseWm {
    Display* d;
    ~CloseWm() { XCloseDisplay(d); }
  } closeWm{wm};

  std::string why;
  const std::optional<e2e::TopLevel> viewer = openSession(pair(), host, ctrl, &viewer_, &why);
  ASSERT_TRUE(viewer) << why;
  // Tried again while the view is still taking the keyboard, bounded.
  bool arrived = false;
  for (int i = 0; i < 20 && !arrived; ++i) {
    pattern.raiseAndFocus();
    ctrl.raise(viewer->id);
    ctrl.focus(viewer->id);
    wmPresses();
    ctrl.chord(XK_Alt_L, XK_Tab);
    arrived = e2e::pollUntil([&] { return pattern.typed().endsWith(u'\t'); }, 1000, 50);
  }
  ASSERT_TRUE(arrived) << "Alt+Tab did not reach the host; it got \"" << pattern.typed().toStdString() << "\"\n"
                       << pair().controller().diagnostics();
  EXPECT_EQ(wmPresses(), 0) << "the window manager got Alt+Tab while the viewer was in front";

  // Another window takes the keyboard; once the viewer let go, the binding is the window
  // manager's again.
  ctrl.focus(DefaultRootWindow(ctrl.display()));
  ASSERT_TRUE(e2e::pollUntil([&] {
    const int status = XGrabKeyboard(wm, wmRoot, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(wm, CurrentTime);
    XSync(wm, False);
    return status == GrabSuccess;
  }, 20000, 50)) << "the viewer kept the keyboard after losing the focus";
  wmPresses();
  const QString before = pattern.typed();
  ctrl.chord(XK_Alt_L, XK_Tab);
  EXPECT_TRUE(e2e::pollUntil([&] { return wmPresses() > 0; }, 20000, 50))
      << "the window manager did not get Alt+Tab back";
  EXPECT_EQ(pattern.typed(), before);
}

// Text copied on one side is there to paste on the other, accents included. What the host's
// user copies arrives while the viewer is in front; the controller's user copies and then
// comes back to the viewer (the viewer asks the host for what it was sent).
struct ClipboardDirection {
  const char* name;
  bool fromHost;
  QString text;
};

void copyAndPasteAcross(InstallationPair& pair, Window* viewerId, const ClipboardDirection& d) {
  SCOPED_TRACE(d.name);
  e2e::DisplayDriver host(pair.host().display().display());
  e2e::DisplayDriver ctrl(pair.controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  std::string why;
  const std::optional<e2e::TopLevel> viewer = openSession(pair, host, ctrl, viewerId, &why);
  ASSERT_TRUE(viewer) << why;
  e2e::XClipboard hostClipboard(pair.host().display().display());
  e2e::XClipboard ctrlClipboard(pair.controller().display().display());
  ASSERT_TRUE(hostClipboard.ok() && ctrlClipboard.ok());
  e2e::XClipboard& from = d.fromHost ? hostClipboard : ctrlClipboard;
  e2e::XClipboard& to = d.fromHost ? ctrlClipboard : hostClipboard;
  QString seen;
  bool arrived = false;
  // Tried again when it did not come across, bounded.
  for (int attempt = 0; attempt < 4 && !arrived; ++attempt) {
    if (d.fromHost) {
      ctrl.raise(viewer->id);
      ctrl.focus(viewer->id);
    }
    ASSERT_TRUE(from.set(d.text)) << "the test cannot take the clipboard";
    if (!d.fromHost) {
      // Away long enough for the viewer to notice it lost the keyboard, and back.
      ctrl.focus(DefaultRootWindow(ctrl.display()));
      e2e::pollUntil([&] {
        from.serve();
        return false;
      }, 1000, 100);
      ctrl.raise(viewer->id);
      ctrl.focus(viewer->id);
    }
    arrived = e2e::pollUntil([&] {
      from.serve();
      seen = to.read(500);
      return seen == d.text;
    }, 4000, 100);
  }
  EXPECT_TRUE(arrived) << "the other side's clipboard holds \"" << seen.toStdString() << "\"\n"
                       << pair.controller().diagnostics() << "\n"
                       << pair.host().diagnostics();
}

TEST_F(RemoteSession, ClipboardTextCopiedOnTheHostArrivesAtTheController) {
  copyAndPasteAcross(pair(), &viewer_, {"host to controller", true, QStringLiteral("Copied on the host: caf\u00e9 #1")});
}

TEST_F(RemoteSession, ClipboardTextCopiedByTheControllerArrivesOnTheHost) {
  copyAndPasteAcross(pair(), &viewer_,
                     {"controller to host", false, QStringLiteral("Copied by the controller: \u00fcber #2")});
}

// The viewer's close button ends the session: asked first, and on Yes the window goes and the
// session with it. The host's user then allows the next connection with the control switch
// off: the host's screen shows in the new viewer, but what is typed there does not arrive.
TEST_F(RemoteSession, ViewOnlySessionShowsTheScreenButKeysDoNotArrive) {
  e2e::DisplayDriver host(pair().host().display().display());
  e2e::DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  e2e::PatternWindow& pattern = showPattern();
  ASSERT_TRUE(pattern.ok());
  std::string why;
  std::optional<e2e::TopLevel> viewer = openSession(pair(), host, ctrl, &viewer_, &why);
  ASSERT_TRUE(viewer) << why;

  // Closed as its user closes it; the question that follows answered Yes (its default).
  ASSERT_EQ(e2e::closeViewer(pair(), ctrl, viewer->id), "");
  viewer_ = 0;

  viewer = openSession(pair(), host, ctrl, &viewer_, &why, false);
  ASSERT_TRUE(viewer) << why;
  pattern.raiseAndFocus();
  ASSERT_TRUE(e2e::pollUntil([&] {
    const auto now = ctrl.window(viewer->id);
    return now && e2e::colourShare(ctrl.grab(now->rect), e2e::PatternWindow::kLeft).share > 0.01;
  }, e2e::kJoinLimitMs)) << "the view-only viewer does not show the host's screen\n"
                         << pair().controller().diagnostics() << "\n" << pair().host().diagnostics();
  // Typed as in the session with control, for as long as a key took there at most.
  const QString before = pattern.typed();
  for (int i = 0; i < 5; ++i) {
    pattern.raiseAndFocus();
    ctrl.raise(viewer->id);
    ctrl.focus(viewer->id);
    ctrl.type(QStringLiteral("vo"));
    e2e::pollUntil([&] { return pattern.typed() != before; }, 1000, 50);
  }
  EXPECT_EQ(pattern.typed().mid(before.size()).toStdString(), "")
      << "keys typed in a view-only session arrived at the host";
}

}  // namespace
