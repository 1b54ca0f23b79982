// The network under a session, end to end: a session whose every packet goes through the
// local TURN relay (with the time-limited credentials the cloud service hands out), and a
// host whose program dies mid-session and comes back. Each suite starts a pair of its own and
// leaves screenshots of both displays in <build>/screenshots/.

#include <algorithm>

#include "tests/e2e/session_driver.h"

namespace {

using e2e::InstallationPair;

// The share of an image in the light grey of the viewer's status panel (what it shows instead
// of a picture: a status line on its background).
double panelShare(const QImage& image) {
  qint64 light = 0, all = 0;
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4, ++all) {
      const QRgb p = image.pixel(x, y);
      const int lo = std::min({qRed(p), qGreen(p), qBlue(p)}), hi = std::max({qRed(p), qGreen(p), qBlue(p)});
      if (lo >= 0xD8 && hi - lo < 12) ++light;
    }
  return all ? double(light) / double(all) : 0;
}

// ---------------------------------------------------------------------------------------------
// The controller allowed only relayed candidates: whatever reaches its viewer came through
// coturn, and coturn relays only for a user whose credentials the cloud service derived from
// the shared secret it holds with coturn. (The host keeps its direct candidates: a host whose
// cloud is not the built-in one uses the ICE servers of its endpoint file, else only the
// gateway's entry for its region's TURN host, and the pair's host has neither. Every packet
// still passes coturn, since the controller's end only has a relayed address.)
class RelayOnlySession : public e2e::PairTest {
 protected:
  static void SetUpTestSuite() {
    startPair([](InstallationPair& pair) {
      pair.setProgramEnvironment("MORVANE_ICE_TRANSPORT_POLICY", "relay", InstallationPair::Programs::Controller);
    });
  }
};

TEST_F(RelayOnlySession, HostsScreenReachesTheViewerThroughTheRelay) {
  ASSERT_TRUE(pair().turnRunning()) << "coturn is not installed; the relay cannot be checked";
  e2e::DisplayDriver host(pair().host().display().display());
  e2e::DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  e2e::PatternWindow& pattern = showPattern();
  ASSERT_TRUE(pattern.ok());

  std::string why;
  const std::optional<e2e::TopLevel> viewer = e2e::openSession(pair(), host, ctrl, &viewer_, &why);
  ASSERT_TRUE(viewer) << why << "\n--- coturn:\n" << pair().turn().log().right(4000).toStdString();
  pattern.raiseAndFocus();
  e2e::ColourShare left, right;
  ASSERT_TRUE(e2e::pollUntil([&] { return e2e::viewerShowsPattern(ctrl, viewer->id, &left, &right); }, e2e::kJoinLimitMs))
      << "the viewer does not show the host's pattern: left share " << left.share << ", right share " << right.share
      << "\n" << pair().controller().diagnostics() << "\n" << pair().host().diagnostics() << "\n--- coturn:\n"
      << pair().turn().log().right(4000).toStdString();

  // coturn let the controller in with the user the service made up for it (the credential's
  // expiry time, a colon, the controller's ID) and bound a channel to the host for it.
  const QString turnLog = pair().turn().log();
  const QString user = QStringLiteral("user <(\\d{10}):%1>").arg(pair().controllerId());
  EXPECT_TRUE(turnLog.contains(QRegularExpression(user + QStringLiteral(": incoming packet ALLOCATE processed, success"))))
      << turnLog.right(6000).toStdString();
  EXPECT_TRUE(turnLog.contains(QRegularExpression(user + QStringLiteral(": incoming packet CHANNEL_BIND processed, success"))))
      << turnLog.right(6000).toStdString();

  // The picture comes through coturn alone: with coturn gone, the viewer loses it.
  pair().turn().stop();
  EXPECT_TRUE(e2e::pollUntil([&] { return !e2e::viewerShowsPattern(ctrl, viewer->id); }, e2e::kStartLimitMs))
      << "the viewer still shows the host's screen with the relay gone";
}

// ---------------------------------------------------------------------------------------------
// The host's program killed mid-session (as a crash or a power cut ends it, with whatever it
// started): the viewer on the controller stops showing the host's screen and shows its status
// instead (that it tries to reconnect); once the host's program is started again and back at
// the gateway, the viewer reconnects (the host's user allows again when asked) and the host's
// screen shows again.
class HostLostMidSession : public e2e::PairTest {};

TEST_F(HostLostMidSession, ViewerShowsTheLossAndTheSessionComesBackWithTheHost) {
  e2e::DisplayDriver host(pair().host().display().display());
  e2e::DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  e2e::PatternWindow& pattern = showPattern();
  ASSERT_TRUE(pattern.ok());
  std::string why;
  const std::optional<e2e::TopLevel> viewer = e2e::openSession(pair(), host, ctrl, &viewer_, &why);
  ASSERT_TRUE(viewer) << why;
  pattern.raiseAndFocus();
  ASSERT_TRUE(e2e::pollUntil([&] { return e2e::viewerShowsPattern(ctrl, viewer->id); }, e2e::kJoinLimitMs))
      << "the session never showed the host's pattern\n" << pair().controller().diagnostics();

  const QString error = pair().kill(pair().host());
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  // The frames stop: the viewer drops the stale picture for its status text and starts
  // reconnecting.
  double panel = 0;
  EXPECT_TRUE(e2e::pollUntil([&] {
    const auto now = ctrl.window(viewer->id);
    if (!now || e2e::viewerShowsPattern(ctrl, viewer->id)) return false;
    panel = panelShare(ctrl.grab(now->rect));
    return panel > 0.8;
  }, e2e::kStartLimitMs)) << "the viewer does not show its status panel after the host's program died (panel share "
                          << panel << ")";
  pair().controller().screenshot(QStringLiteral("ViewerWhileTheHostIsGone"));

  // Back while the viewer still tries (it gives up after a few attempts some 25 s after the
  // last frame).
  const QString back = pair().startAgain(pair().host());
  ASSERT_TRUE(back.isEmpty()) << back.toStdString() << "\n" << pair().host().diagnostics();
  // The returning host may ask its user again; the user allows.
  const QList<Window> hostWindows = host.windowIds();
  bool approved = false;
  const bool shown = e2e::pollUntil([&] {
    if (!approved) {
      if (const auto prompt = host.newWindow(hostWindows, QSize(200, 200))) {
        QList<QRect> accent = e2e::colourAreas(host.grab(prompt->rect), e2e::kAccent, 200);
        if (!accent.isEmpty()) {
          std::sort(accent.begin(), accent.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
          host.click(prompt->rect.topLeft() + accent.last().center());
          approved = true;
        }
      }
    }
    pattern.raiseAndFocus();
    const auto now = ctrl.window(viewer->id);
    if (now) ctrl.raise(viewer->id);
    return now && e2e::viewerShowsPattern(ctrl, viewer->id);
  }, 2 * e2e::kJoinLimitMs, 250);
  RecordProperty("ApprovalAskedAgain", approved ? "yes" : "no");
  EXPECT_TRUE(shown) << "the session does not come back with the host (approval asked again: " << approved << ")\n"
                     << pair().controller().diagnostics() << "\n" << pair().host().diagnostics();
}

}  // namespace
