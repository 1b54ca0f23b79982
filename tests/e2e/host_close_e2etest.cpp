// The host's user ends the main program while a controller is connected: the program asks
// whether to close with active connections, ends cleanly (exit code 0, no crash), and the
// controller's viewer is told at once that the host left. The program then starts again and
// joins the gateway as before. Once with the programs as the ordinary user, once with the
// whole pair as root, as a desktop whose user is root runs them (the controller's CONNECT
// must open a viewer there too).

#include "tests/e2e/session_driver.h"
#include "tests/e2e/viewer_status_text.h"

namespace {

using e2e::InstallationPair;

// The main window on a display: the largest window that holds the CONNECT button (the largest
// accent-filled area of the screen).
std::optional<e2e::TopLevel> mainWindow(e2e::DisplayDriver& d) {
  const QList<QRect> accent = e2e::colourAreas(d.grab(d.screen()), e2e::kAccent, 400);
  if (accent.isEmpty()) return std::nullopt;
  std::optional<e2e::TopLevel> found;
  for (const e2e::TopLevel& w : d.topLevels())
    if (w.rect.contains(accent.first().center()) &&
        (!found || w.rect.width() * w.rect.height() > found->rect.width() * found->rect.height()))
      found = w;
  return found;
}

void hostClosesDuringTheSession(InstallationPair& pair, Window* viewerId) {
  e2e::DisplayDriver host(pair.host().display().display());
  e2e::DisplayDriver ctrl(pair.controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  e2e::PatternWindow pattern(pair.host().display().display(), QRect(0, 700, 640, 360));
  ASSERT_TRUE(pattern.ok());

  std::string why;
  const std::optional<e2e::TopLevel> viewer = e2e::openSession(pair, host, ctrl, viewerId, &why);
  ASSERT_TRUE(viewer) << why;
  // The session is up once the host's screen shows in the viewer.
  pattern.raiseAndFocus();
  ASSERT_TRUE(e2e::pollUntil([&] { return e2e::viewerShowsPattern(ctrl, viewer->id); }, e2e::kJoinLimitMs))
      << "the viewer does not show the host's screen\n"
      << pair.controller().diagnostics() << "\n"
      << pair.host().diagnostics();

  // The host's user closes the main window and confirms (Yes is the question's default).
  std::optional<e2e::TopLevel> main;
  ASSERT_TRUE(e2e::pollUntil([&] { return (main = mainWindow(host)).has_value(); }, e2e::kStartLimitMs))
      << "the host's main window is not on its display";
  const QList<Window> beforeQuestion = host.windowIds();
  host.close(main->id);
  std::optional<e2e::TopLevel> question;
  ASSERT_TRUE(e2e::pollUntil([&] { return (question = host.newWindow(beforeQuestion, QSize(100, 50))).has_value(); },
                             e2e::kStartLimitMs))
      << "no question about the active connection\n"
      << pair.host().diagnostics();
  // A key on a busy display can go before the question takes input: pressed again, bounded.
  for (int attempt = 0; attempt < 5 && host.window(question->id); ++attempt) {
    host.raise(question->id);
    host.focus(question->id);
    host.tap(XK_Return);
    if (e2e::pollUntil([&] { return !host.window(question->id).has_value(); }, 3000)) break;
  }

  EXPECT_TRUE(pair.host().waitForOwnExit(e2e::kStopLimitMs * 2))
      << "the host's program did not end cleanly\n"
      << pair.host().diagnostics();
  EXPECT_EQ(pair.host().exitCode(), 0) << pair.host().diagnostics();

  // The viewer learns it from the host's close word, not from a connection that times out:
  // it says the host ended the session (and stays so, trying no reconnection).
  EXPECT_TRUE(e2e::pollUntil([&] {
    const auto now = ctrl.window(viewer->id);
    return now && e2e::showsDisconnectedByTheHost(ctrl.grab(now->rect));
  }, e2e::kStartLimitMs)) << "the controller's viewer does not say that the host ended the session\n"
                          << pair.controller().diagnostics();
  pair.screenshots(QStringLiteral("HostClosed"));

  // The controller's user closes the viewer (answering a question when one comes).
  if (ctrl.window(viewer->id)) {
    const QList<Window> beforeClose = ctrl.windowIds();
    ctrl.close(viewer->id);
    e2e::pollUntil([&] {
      if (const auto asked = ctrl.newWindow(beforeClose, QSize(100, 50))) {
        ctrl.focus(asked->id);
        ctrl.tap(XK_Return);
      }
      return !ctrl.window(viewer->id).has_value();
    }, e2e::kStartLimitMs, 500);
  }
  *viewerId = 0;

  // Started again, the host joins the gateway once more and shows the joined state.
  const QString again = pair.startAgain(pair.host());
  ASSERT_TRUE(again.isEmpty()) << again.toStdString() << "\n" << pair.host().diagnostics();
  EXPECT_TRUE(e2e::waitUntil([&] { return e2e::showsColour(pair.host().display().grab(), qRgb(0, 255, 0)); },
                             e2e::kJoinLimitMs))
      << "the restarted host does not show the joined state";
}

class HostClose : public e2e::PairTest {};

TEST_F(HostClose, HostsUserClosesDuringASessionAndTheViewerIsTold) { hostClosesDuringTheSession(pair(), &viewer_); }

class HostCloseAsRoot : public e2e::PairTest {
 protected:
  static void SetUpTestSuite() {
    if (!testsupport::runningAsRoot()) return;
    startPair([](InstallationPair& pair) { pair.setRunAsRoot(true); });
  }
  void SetUp() override {
    if (!testsupport::runningAsRoot()) GTEST_SKIP() << "the programs can run as root only when the test does";
    PairTest::SetUp();
  }
};

TEST_F(HostCloseAsRoot, HostsUserClosesDuringASessionAndTheViewerIsTold) {
  hostClosesDuringTheSession(pair(), &viewer_);
}

}  // namespace
