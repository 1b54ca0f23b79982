// The built desktop viewer against a real host: the program runs on this test's X server, a
// scripted main program on its pipe relays the WebRTC negotiation (as the gateway would) to a
// host-side session component of this process that streams the same X screen over the real
// engine library, ICE pinned to 127.0.0.1. The host's full-screen pattern must show up in the
// viewer's window on the X server; a PNG of the screen goes into build/screenshots/. With the
// viewer on an X server of its own, keys typed into it reach the host's window, and Caps Lock
// pressed in the viewer turns the host's lock on and off with it, neither flipping back.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <optional>

#include "foundation/db_user.h"
#include "tests/viewer/viewer_host_rig.h"

inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using namespace viewerhost;
using viewertest::pumpUntil;

class ViewerAgainstHost : public ::testing::Test, protected TViewerHostRig {
 protected:
  void SetUp() override {
    QString why;
    if (!prepare(&why)) GTEST_SKIP() << why.toStdString();
  }
  void TearDown() override { shutdown(); }
};

TEST_F(ViewerAgainstHost, ShowsTheHostsScreenInItsWindow) {
  pattern = std::make_unique<TPatternWindow>(display, "#FF00FF");
  const quint64 handle = startViewer(QString());
  ASSERT_NE(handle, 0u);
  QRect rect;
  ASSERT_TRUE(pumpUntil([&] { return (rect = windowRect(display, handle)).isValid(); }, 20000))
      << "the window is not shown";
  // A window the X server has mapped may not be painted yet, so the pattern behind it shows
  // through for a moment: wait for the window's own drawing.
  EXPECT_TRUE(pumpUntil([&] { return patternShare(grabRoot(display), rect) < 0.05; }, 20000))
      << "the pattern is there before any session";

  startHost();
  QImage screen;
  const bool shown = run([&] {
    rect = windowRect(display, handle);
    screen = grabRoot(display);
    return rect.isValid() && patternShare(screen, rect) > 0.2;
  });
  const QString shots = qEnvironmentVariable("MORVANE_BUILD_DIR") + "/screenshots";
  QDir().mkpath(shots);
  screen.save(shots + "/viewer_host_session.png");
  EXPECT_TRUE(shown) << "the host's screen is not drawn; window " << rect.width() << "x" << rect.height()
                     << ", pattern share " << patternShare(screen, rect);

  // Both ends report the session to their main program.
  EXPECT_TRUE(run([&] {
    return std::any_of(main.lines.begin(), main.lines.end(),
                       [](const QByteArray& l) { return l.contains(PipeProtocol::kConToHost); });
  }));
}

TEST_F(ViewerAgainstHost, TypingWithCapsLockArrivesAtTheHostAndCapsFollowsIt) {
  TOwnXServer viewerX;
  ASSERT_NE(viewerX.display(), nullptr) << "no X server for the viewer";
  pattern = std::make_unique<TPatternWindow>(display, "#FF00FF");
  QString error;
  ASSERT_TRUE(DE_InstallX11InputSink(QString(), &error)) << error.toStdString();
  const quint64 handle = startViewer(viewerX.name());
  ASSERT_NE(handle, 0u);
  startHost();
  Display* vd = viewerX.display();
  QRect rect;
  ASSERT_TRUE(run([&] {
    rect = windowRect(vd, handle);
    return rect.isValid() && patternShare(grabRoot(vd), rect) > 0.3;
  })) << "the host's screen is not drawn";
  XSetInputFocus(vd, Window(handle), RevertToParent, CurrentTime);
  XSync(vd, False);

  // Plain typing first: the view has the keyboard.
  bool typed = false;
  for (int i = 0; i < 20 && !typed; ++i) {
    tap(vd, XK_h);
    typed = run([&] { return pattern->typed().endsWith("h"); }, 1000);
  }
  ASSERT_TRUE(typed) << "no key reaches the host; typed " << pattern->typed().toStdString();
  const int before = pattern->typed().size();
  tap(vd, XK_i);
  EXPECT_TRUE(run([&] { return pattern->typed().size() > before; }, 10000));
  EXPECT_TRUE(pattern->typed().endsWith("i")) << pattern->typed().toStdString();

  // Caps Lock on the viewer's keyboard: the host's lock follows, typing comes out upper case,
  // and the two locks stay put (no toggling back and forth between the ends).
  tap(vd, XK_Caps_Lock);
  ASSERT_TRUE(run([&] { return capsLocked(display); }, 10000)) << "the host's Caps Lock did not follow";
  EXPECT_TRUE(capsLocked(vd));
  tap(vd, XK_a);
  EXPECT_TRUE(run([&] { return pattern->typed().endsWith("A"); }, 10000)) << pattern->typed().toStdString();
  int flips = 0;
  bool last = true;
  run([&] {
    const bool now = capsLocked(vd) && capsLocked(display);
    flips += now != last;
    last = now;
    return false;
  }, 1500);
  EXPECT_EQ(flips, 0) << "the locks toggled after the key";
  EXPECT_TRUE(capsLocked(vd) && capsLocked(display));

  tap(vd, XK_Caps_Lock);
  ASSERT_TRUE(run([&] { return !capsLocked(display); }, 10000));
  EXPECT_FALSE(capsLocked(vd));
  tap(vd, XK_b);
  EXPECT_TRUE(run([&] { return pattern->typed().endsWith("b"); }, 10000)) << pattern->typed().toStdString();
}

}  // namespace

namespace {

using namespace viewerhost;
using viewertest::pumpUntil;

class ViewerHistoryAgainstHost : public ::testing::Test, protected TViewerHostRig {
 protected:
  void SetUp() override {
    QString why;
    if (!prepare(&why)) GTEST_SKIP() << why.toStdString();
  }
  void TearDown() override { shutdown(); }
  // The host's History row in the user database the viewer writes (the test's MORVANE_HOME).
  std::optional<THistoryEntry> historyRow() {
    TDBUser db(home.path() + "/userdata/MorvaneRemote/");
    if (!db.ConnectDB().isEmpty()) return std::nullopt;
    for (const THistoryEntry& e : db.GetHistoryEntries(10))
      if (e.hostId == kHostId) return e;
    return std::nullopt;
  }
};

// The viewer records its session: the History row from the main program's description of the
// host, a thumbnail of the host's screen at the size HELLO gave, the route of the connection
// (CONSTAT), and after the main program ends the session the duration of the whole session.
TEST_F(ViewerHistoryAgainstHost, WritesTheRowThumbnailAndDurationIntoTheUserDatabase) {
  pattern = std::make_unique<TPatternWindow>(display, "#FF00FF");
  hello = R"({"command":"HELLO","PromptForNote":"0","Videoquality":"VQ_Medium",)"
          R"("THUMBNAIL_WIDTH":"120","THUMBNAIL_HEIGHT":"80"})";
  ASSERT_NE(startViewer(QString()), 0u);
  startHost();
  ASSERT_TRUE(run([&] {
    return std::any_of(main.lines.begin(), main.lines.end(),
                       [](const QByteArray& l) { return l.contains(PipeProtocol::kConToHost); });
  })) << "the session does not start";
  main.send(R"({"command":"CONTOHOST","computer_name":"hostpc","computer_descr":"front desk",)"
            R"("organization_name":"Acme","ipaddress_lan":"10.0.0.7","screen_width":"640","screen_height":"360",)"
            R"("session_id":"s-1","isOnBook":"1","mac_address":"aa:bb","guid_host":"G-1"})");
  std::optional<THistoryEntry> row;
  QElapsedTimer connected;
  connected.start();
  ASSERT_TRUE(run([&] {
    row = historyRow();
    return row && !row->screenshot.isEmpty();
  })) << "no thumbnail in the History row";
  EXPECT_EQ(row->computerName, "hostpc");
  EXPECT_EQ(row->computerDescr, "front desk");
  // From the sixth second the viewer asks the engine for statistics and reports the route the
  // session takes: loopback on both ends.
  std::optional<MorvaneJson::Json> stats;
  EXPECT_TRUE(run([&] {
    for (const QByteArray& l : main.lines)
      if (l.contains("CONSTAT")) stats = MorvaneJson::parseObject(l);
    return stats.has_value();
  }, 30000)) << "no CONSTAT";
  if (stats) {
    EXPECT_EQ(MorvaneJson::text(*stats, "GuidHost"), "G-1");
    // A host candidate, or a peer-reflexive one when a check came before its announcement.
    EXPECT_TRUE(QStringList({"host", "prflx"}).contains(MorvaneJson::text(*stats, "RemoteCandidateType")))
        << MorvaneJson::text(*stats, "RemoteCandidateType").toStdString();
    EXPECT_EQ(MorvaneJson::text(*stats, "RemoteCandidateIp"), "127.0.0.1");
    EXPECT_EQ(MorvaneJson::text(*stats, "LocalCandidateType"), "host");
  }
  run([&] { return connected.elapsed() > 3000; }, 10000);
  main.send(R"({"command":"DISEXT"})");
  ASSERT_TRUE(run([&] { return viewer.state() == QProcess::NotRunning; }, 30000)) << "the viewer does not end";

  row = historyRow();
  ASSERT_TRUE(row.has_value());
  EXPECT_GE(row->duration, 3) << "the duration of the whole session is written at its end";
  QImage thumbnail;
  ASSERT_TRUE(thumbnail.loadFromData(row->screenshot)) << "the thumbnail does not decode";
  EXPECT_EQ(thumbnail.size(), QSize(120, 80));
  // The host's screen shows the pattern around the viewer's own window.
  EXPECT_GT(patternShare(thumbnail, thumbnail.rect()), 0.1) << "the thumbnail does not show the host's screen";
  EXPECT_GT(row->screenW, 0);
}

}  // namespace
