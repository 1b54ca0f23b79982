// The viewer control against a real controller-side session component over the fake
// engine: placement of the panel, the frame hand-over, the status machine with its
// watchdog (driven by a clock the test moves), and the control's lifetime towards the
// session component.

#include "tests/engine/session/win_viewer_fixture.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QMutex>
#include <QSet>
#include <stdexcept>
#include <vector>

namespace {

// Copied from the fixture, so the tests name the same host that ViewerFixture adds as a peer. The
// fixture's inline static is defined earlier in this translation unit and is therefore initialised
// before this copy.
const QString kHostId = ViewerFixture::kHostId;

// Needs the application to exist, since qApp is dereferenced: call it only after
// viewerTestApplication() or a ViewerFixture has run.
bool onGuiThread() { return QThread::currentThread() == qApp->thread(); }

// ---- placement ------------------------------------------------------------------------------

TEST(WinViewerPlacement, PanelIsLetterBoxedCentredAndNeverEnlargedWhenLocked) {
  // Qt needs the application object before any widget is built, and this test has no ViewerFixture
  // to create it.
  viewerTestApplication();
  struct TCase {
    QSize control, host;
    bool connected, lock;
    QRect expected;
  };
  // The fit keeps the host's aspect ratio and centres the result. Host 1920x1080 in 1000x500 is
  // bound by the height: 500 * 1920 / 1080 gives 889 wide, and (1000 - 889) / 2 gives x = 55. Host
  // 640x480 in 1000x800 is bound by the width: 750 high, so y = 25. With the lock it keeps 640x480
  // and sits at (1000 - 640) / 2 = 180 and (800 - 480) / 2 = 160.
  const TCase cases[] = {
      {{1000, 500}, {1920, 1080}, true, false, {55, 0, 889, 500}},
      {{1000, 800}, {640, 480}, true, false, {0, 25, 1000, 750}},
      {{1000, 800}, {640, 480}, true, true, {180, 160, 640, 480}},
      // Fitted 667x500 is not larger than the host: kept although locked.
      {{1000, 500}, {800, 600}, true, true, {166, 0, 667, 500}},
      // No host size yet, or not connected: the panel fills the control.
      {{1000, 500}, {0, 0}, true, false, {0, 0, 1000, 500}},
      {{1000, 500}, {1920, 1080}, false, false, {0, 0, 1000, 500}},
  };
  for (const TCase& c : cases) {
    // A new control for each case, so no size, lock or status carries over from the case before.
    TMRTCWinViewer viewer;
    viewer.resize(c.control);
    viewer.SetDesktop(c.host.width(), c.host.height());
    viewer.SetLock1To1MAX(c.lock);
    viewer.SetStatus(c.connected ? ViewerStatus::Connected : ViewerStatus::Connecting);
    // Lets anything the setters left in the event queue run before the geometry is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer.Panel()->geometry(), c.expected)
        << c.control.width() << "x" << c.control.height() << " host " << c.host.width() << "x" << c.host.height()
        << " lock " << c.lock;
  }
  // Resizing the control places the panel again.
  TMRTCWinViewer viewer;
  // Qt holds back the resize event of a hidden widget until it is shown, so the control has to be
  // visible for resize() to take effect at once.
  viewer.show();
  viewer.resize(1000, 500);
  viewer.SetDesktop(1920, 1080);
  viewer.SetStatus(ViewerStatus::Connected);
  viewer.resize(800, 900);
  QCoreApplication::processEvents();
  // Now the width binds: 800 * 1080 / 1920 = 450 high, and (900 - 450) / 2 = 225 above and below.
  EXPECT_EQ(viewer.Panel()->geometry(), QRect(0, 225, 800, 450));
}

// ---- frames -----------------------------------------------------------------------------------

// Records on which thread the panel was moved or resized.
class GeometryThreads : public QObject {
 public:
  QSet<QThread*> threads;
  // Guards the set, because a placement from a wrong thread would run the filter on that thread
  // while the test reads on its own.
  QMutex lock;
  // Qt runs a filter on the thread that sends the event, so a move made off the GUI thread leaves
  // that thread in the set. Returning false lets the panel handle the event as usual.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
      QMutexLocker g(&lock);
      threads.insert(QThread::currentThread());
    }
    return false;
  }
};

TEST(WinViewerFrames, FirstFrameConnectsPlacesAndShowsThePictureFromTheGuiThreadOnly) {
  // Declared before the fixture, so it is destroyed after it: the control and its watchdog never
  // outlive the clock they read.
  ManualClock clock;
  ViewerFixture f;
  f.connectPeer();
  TMRTCWinViewer& v = *f.viewer;
  v.resize(1000, 500);
  v.show();
  GeometryThreads geometry;
  v.Panel()->installEventFilter(&geometry);
  struct TChange {
    ViewerStatus from, to;
    bool gui;
  };
  QList<TChange> changes;
  QList<QSize> sizes;
  // The bool is the control's question whether the change may happen. It is left untouched here,
  // so the changes go through; ARefusedChangeKeepsTheStatusButStillMarksTheReconnection uses it to
  // refuse.
  v.OnStatusChanging = [&](TMRTCWinViewer*, ViewerStatus from, ViewerStatus to, bool&) {
    changes << TChange{from, to, onGuiThread()};
  };
  v.OnChangeMonitorResolution = [&](TMRTCWinViewer*, int w, int h) {
    EXPECT_TRUE(onGuiThread());
    sizes << QSize(w, h);
  };
  v.Connect(kHostId, ViewerStatus::Connecting);
  ASSERT_EQ(v.Status(), ViewerStatus::Connecting);

  const TMRTCFrameRef red = solidFrame(1920, 1080, QColor(200, 30, 30));
  f.deliverFrame(red);  // handed over on the component's worker
  // deliverFrame() waits for the component's worker but not for the GUI thread, where the panel is
  // placed, hence the wait. The rectangle is the first one of the placement test.
  ASSERT_TRUE(eventually([&] { return v.Panel()->geometry() == QRect(55, 0, 889, 500); }));
  EXPECT_EQ(v.Status(), ViewerStatus::Connected);
  EXPECT_TRUE(v.ConnectedToHost());
  EXPECT_EQ(v.getImage(), red);
  EXPECT_EQ(v.DesktopHostWidth(), 1920);
  ASSERT_FALSE(changes.isEmpty());
  EXPECT_EQ(changes.last().from, ViewerStatus::Connecting);
  EXPECT_EQ(changes.last().to, ViewerStatus::Connected);
  for (const TChange& c : changes) EXPECT_TRUE(c.gui);
  // Exactly one entry: the new size is announced once for the first frame.
  EXPECT_EQ(sizes, QList<QSize>({QSize(1920, 1080)}));
  {
    QMutexLocker g(&geometry.lock);
    // Comparing the whole set also fails when it is empty, so this proves that the panel was
    // placed at least once while the filter was installed.
    EXPECT_EQ(geometry.threads, QSet<QThread*>({qApp->thread()})) << "the panel was placed from another thread";
  }
  const QImage shown = v.grab().toImage();
  // The centre of the 1000x500 control lies inside the panel. The limits leave room around the
  // frame's red 200 and green 30, while x = 20 below lies left of the panel, which starts at 55.
  const QColor centre = shown.pixelColor(500, 250);
  EXPECT_GT(centre.red(), 180);
  EXPECT_LT(centre.green(), 60);
  EXPECT_EQ(shown.pixelColor(20, 250), QColor(Qt::black)) << "the letter-box bars";
  saveScreenshot(&v, "win_viewer_connected");

  // Neither a minimised host session nor a monitor change draws a frame; without the
  // picture being active nothing is taken at all.
  const TMRTCFrameRef blue = solidFrame(1920, 1080, QColor(20, 20, 200));
  v.SetStatus(ViewerStatus::RDPMinimized);
  v.SetFrame(blue);
  EXPECT_EQ(v.getImage(), red);
  EXPECT_EQ(v.Status(), ViewerStatus::RDPMinimized);
  v.SetStatus(ViewerStatus::Connected);
  // Both the flag and the status are set for a monitor change, and both are taken back below
  // before the next case.
  v.SetChangingScreen(true);
  v.SetStatus(ViewerStatus::ChangingScreen);
  v.SetFrame(blue);
  EXPECT_EQ(v.getImage(), red);
  EXPECT_EQ(v.Status(), ViewerStatus::ChangingScreen);
  v.SetChangingScreen(false);
  v.SetStatus(ViewerStatus::Connected);
  v.SetActive(false);
  v.SetFrame(blue);
  EXPECT_EQ(v.getImage(), red);
  v.SetActive(true);
  // The same blue frame is now taken, so the refusals above came from the control's state and not
  // from the frame.
  v.SetFrame(blue);
  EXPECT_EQ(v.getImage(), blue);
}

TEST(WinViewerFrames, ConnectionTimeRunsOnlyWhileFramesAreDrawnAndShown) {
  ManualClock clock;
  ViewerFixture f;
  TMRTCWinViewer& v = *f.viewer;
  // Before the first frame switching the picture off and on starts nothing.
  v.SetActive(false);
  // Turning the picture on must not start the stopwatch by itself: the 5 seconds that follow count
  // for nothing, because no frame has been drawn yet.
  v.SetActive(true);
  clock.advance(5000);
  EXPECT_EQ(v.EffetciveConnectionTime(), 0);
  v.SetDesktop(64, 36);
  v.SetFrame(solidFrame(64, 36, Qt::green));
  clock.advance(3000);
  EXPECT_EQ(v.EffetciveConnectionTime(), 3);
  v.SetActive(false);  // the viewer window is minimised
  clock.advance(10000);
  v.SetActive(true);
  clock.advance(2000);
  // 3 seconds before the window was minimised plus 2 after it came back; the 10 seconds between
  // are left out.
  EXPECT_EQ(v.EffetciveConnectionTime(), 5);
}

// ---- status -----------------------------------------------------------------------------------

TEST(WinViewerStatus, ReconnectionEndsExactlyOnceWhenConnectedRaces) {
  ManualClock clock;
  ViewerFixture f;
  f.connectPeer();
  TMRTCWinViewer& v = *f.viewer;
  std::atomic<int> reconnected{0};
  v.OnReconnectedToHost = [&](TMRTCWinViewer*) {
    EXPECT_TRUE(onGuiThread());
    ++reconnected;
  };
  constexpr int kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    // Each round opens one reconnection, which the four writers then race to end. Just one of them
    // may count as the change from reconnecting to connected.
    v.SetStatus(ViewerStatus::TryToReconnect);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) writers.emplace_back([&v] { v.SetStatus(ViewerStatus::Connected); });
    // join() blocks the GUI thread, so SetStatus() on a writer must return without waiting for
    // that thread, or the round would hang. The notifications it causes are therefore awaited
    // after the loop.
    for (auto& w : writers) w.join();
  }
  ASSERT_TRUE(eventually([&] { return reconnected.load() >= kRounds; }));
  // The wait stops as soon as 25 is reached. Running the queue once more lets a surplus
  // notification arrive, so that the exact comparison can catch it.
  QCoreApplication::processEvents();
  EXPECT_EQ(reconnected.load(), kRounds);
  EXPECT_EQ(f.sentTexts().count("|RMonRes|"), kRounds) << "each reconnection asks for the resolutions once";

  // Another Connected does neither.
  v.SetStatus(ViewerStatus::Connected);
  // The status was Connected already and no reconnection is open, so neither the event nor the
  // request may come a second time.
  QCoreApplication::processEvents();
  EXPECT_EQ(reconnected.load(), kRounds);
  EXPECT_EQ(f.sentTexts().count("|RMonRes|"), kRounds);
}

TEST(WinViewerStatus, ARefusedChangeKeepsTheStatusButStillMarksTheReconnection) {
  ManualClock clock;
  ViewerFixture f;
  f.connectPeer();
  TMRTCWinViewer& v = *f.viewer;
  v.SetStatus(ViewerStatus::Connected);
  bool allow = false;
  int reconnected = 0;
  // One switch serves the whole test: the callback answers with the value that allow has when it
  // is called, not when the change was asked for. The last case depends on this.
  v.OnStatusChanging = [&](TMRTCWinViewer*, ViewerStatus, ViewerStatus, bool& canChange) { canChange = allow; };
  v.OnReconnectedToHost = [&](TMRTCWinViewer*) { ++reconnected; };
  v.SetStatus(ViewerStatus::TryToReconnect);
  // The refused TryToReconnect leaves the status at Connected, yet the reconnection is remembered:
  // the next Connected, though no change of status, raises OnReconnectedToHost.
  EXPECT_EQ(v.Status(), ViewerStatus::Connected);
  allow = true;
  v.SetStatus(ViewerStatus::Connected);
  EXPECT_EQ(reconnected, 1);

  // A change made on another thread is applied at once; a refusal puts it back.
  allow = false;
  std::thread([&v] { v.SetStatus(ViewerStatus::Freezed); }).join();
  // Holds because the question is put on the GUI thread, which has been busy in join() since the
  // change and has not yet run the callback.
  EXPECT_EQ(v.Status(), ViewerStatus::Freezed);
  ASSERT_TRUE(eventually([&] { return v.Status() == ViewerStatus::Connected; }));
  // ... unless the status moved on meanwhile.
  std::thread([&v] { v.SetStatus(ViewerStatus::Freezed); }).join();
  allow = true;
  // The refusal for Freezed is still waiting in the queue here. When it is handled, allow is false
  // again, but the status has become WinLocked, so going back to Connected would wipe out a newer
  // change.
  v.SetStatus(ViewerStatus::WinLocked);
  allow = false;
  QCoreApplication::processEvents();
  EXPECT_EQ(v.Status(), ViewerStatus::WinLocked);
}

TEST(WinViewerStatus, TheHostsScreenReportOnlyEndsTheMinimisedState) {
  ManualClock clock;
  ViewerFixture f;
  TMRTCWinViewer& v = *f.viewer;
  struct TCase {
    ViewerStatus before;
    bool gui;
    ViewerStatus after;
  };
  const TCase cases[] = {
      {ViewerStatus::RDPMinimized, true, ViewerStatus::Connected},
      {ViewerStatus::Connected, false, ViewerStatus::RDPMinimized},
      {ViewerStatus::Connected, true, ViewerStatus::Connected},
      // The host reports its screen with every cursor message: a frozen or reconnecting
      // view stays what it is.
      {ViewerStatus::Freezed, true, ViewerStatus::Freezed},
      {ViewerStatus::TryToReconnect, true, ViewerStatus::TryToReconnect},
      {ViewerStatus::Connecting, true, ViewerStatus::Connecting},
  };
  // Each case sets its own starting status, so the order of the rows does not matter. A report of
  // false turns Connected into RDPMinimized, and a report of true turns only RDPMinimized back.
  for (const TCase& c : cases) {
    v.SetStatus(c.before);
    v.SetisRDPGUI(c.gui);
    EXPECT_EQ(v.Status(), c.after) << ViewerStatusName(c.before).toStdString() << " gui " << c.gui;
    // The report itself is stored even where the status ignores it.
    EXPECT_EQ(v.isRDPGUI(), c.gui);
  }
  struct TReason {
    TReasonsToDisconnect reason;
    ViewerStatus status;
  };
  const TReason reasons[] = {{TReasonsToDisconnect::toUpdate, ViewerStatus::DisconnectedToUpdate},
                             {TReasonsToDisconnect::toRestart, ViewerStatus::DisconnectedToRestart},
                             {TReasonsToDisconnect::toDisconnect, ViewerStatus::DisconnectedByHost},
                             {TReasonsToDisconnect::toIstallService, ViewerStatus::DisconnectedToInstallService},
                             {TReasonsToDisconnect::toChangeDisplaySettings,
                              ViewerStatus::DisconnectedToChangeDisplaySettings},
                             {TReasonsToDisconnect::toRestartSystem, ViewerStatus::DisconnectedToRestartSystem}};
  // The status is not reset between the reasons, so each one must also replace the disconnected
  // status left by the one before.
  for (const TReason& r : reasons) {
    v.DisconnectedByTheHost(r.reason);
    EXPECT_EQ(v.Status(), r.status);
  }
  v.ConnectionFailed();
  EXPECT_EQ(v.Status(), ViewerStatus::ConnectionFailed);
}

// ---- the watchdog -----------------------------------------------------------------------------

// After a number of passes (counted from Connect): the status, and what went to the host.
struct TStep {
  // Cumulative, so the steps of a scenario must be in rising order: {4, ...}, {5, ...} runs four
  // passes, checks, then runs one more.
  int passes;
  ViewerStatus status;
  int queries = -1;         // "|QGUIS|" sent so far (-1: not checked)
  QString countdown = "-";  // the panel's countdown ("-": not checked)
  int attempts = -1;        // OnReconnection raised so far
  int peer = -1;            // 1: the host's peer is still held, 0: the call was dropped
  int watchdog = -1;        // 1: the watchdog still runs, 0: it ended
};

struct TScenario {
  // Also becomes the test's name, so it must be unique and hold only letters, digits and
  // underscores, as GoogleTest requires.
  const char* name;
  const char* device;
  ViewerStatus start;
  // Runs after the peer is connected but before Connect(), so the first pass already sees what it
  // changed. May be null.
  std::function<void(ViewerFixture&, ManualClock&)> setup;
  std::vector<TStep> steps;
};

class WinViewerWatchdog : public ::testing::TestWithParam<TScenario> {};

// Moves the clock one pass on and waits for that pass; false when it did not come.
bool runPass(const TTHControConnection* watchdog, ManualClock& clock) {
  // Read before the clock moves; otherwise a pass that comes at once would already be in the count
  // and the wait would run out.
  const int before = watchdog->Passes();
  clock.advance(TTHControConnection::kPassMs);
  return eventually([&] { return watchdog->Passes() > before; });
}

TEST_P(WinViewerWatchdog, Scenario) {
  const TScenario& s = GetParam();
  ManualClock clock;
  ViewerFixture f(s.device);
  f.connectPeer();
  TMRTCWinViewer& v = *f.viewer;
  int attempts = 0;
  v.OnReconnection = [&](TMRTCWinViewer*, int attempt) {
    EXPECT_TRUE(onGuiThread());
    // Keeps the number the control hands over instead of counting the calls, so a step's attempts
    // value is compared with the latest attempt number.
    attempts = attempt;
  };
  if (s.setup) s.setup(f, clock);
  v.Connect(kHostId, s.start);
  // Taken once and used by runPass() for every later step, so a step that expects the watchdog to
  // end has to be the last of its scenario.
  const TTHControConnection* watchdog = v.Watchdog();
  ASSERT_NE(watchdog, nullptr);
  int done = 0;
  for (const TStep& step : s.steps) {
    while (done < step.passes) {
      ASSERT_TRUE(runPass(watchdog, clock)) << s.name << ": pass " << done + 1 << " did not come";
      ++done;
    }
    // A pass is counted when the watchdog has done its part; what it left for the GUI thread still
    // has to run before the status, countdown and attempts are compared.
    QCoreApplication::processEvents();
    const std::string where = std::string(s.name) + " after " + std::to_string(step.passes) + " passes";
    EXPECT_EQ(ViewerStatusName(v.Status()), ViewerStatusName(step.status)) << where;
    if (step.queries >= 0) {
      EXPECT_EQ(f.sentTexts().count("|QGUIS|"), step.queries) << where;
    }
    if (step.countdown != "-") {
      EXPECT_EQ(v.Panel()->CounterMsg(), step.countdown) << where;
    }
    if (step.attempts >= 0) {
      EXPECT_EQ(attempts, step.attempts) << where;
    }
    if (step.peer >= 0) {
      // Both ends must agree: the component has forgotten the call, and the control no longer
      // holds its reference to the peer.
      EXPECT_EQ(f.session.control->GetPeer(kHostId) != nullptr, step.peer == 1) << where;
      EXPECT_EQ(v.Peer() != nullptr, step.peer == 1) << where;
    }
    if (step.watchdog >= 0) {
      // Waits instead of checking once, since the watchdog goes away some time after its last pass
      // has been counted.
      EXPECT_TRUE(eventually([&] { return (v.Watchdog() != nullptr) == (step.watchdog == 1); })) << where;
    }
  }
}

void dropPeer(ViewerFixture& f, ManualClock&) {
  // The peer is dropped in the component as well as in the control. With the call already gone,
  // the first pass can raise attempt 1 instead of first having to drop a peer.
  f.session.control->ResetCalltoReconnect(kHostId, false);
  f.viewer->SetPeer(nullptr);
}

// The first pass starts the count, so pass n stands for n - 1 elapsed units. A wait of 60 shows 59
// at pass 2, 30 at pass 31 and 0 at pass 61, and reconnects at pass 62; waits of 30, 15 and 2 end
// at passes 32, 17 and 4 in the same way. Screen queries add up likewise: one per pass from 5 to
// 21 makes 17 while connecting, and one per pass from 3 to 7 makes 5 before a PC's picture is
// frozen at pass 8.
const TScenario kScenarios[] = {
    {"ConnectingAsksForTheScreenFromThe4thToThe20thSecond", "PC", ViewerStatus::Connecting, nullptr,
     {{4, ViewerStatus::Connecting, 0}, {5, ViewerStatus::Connecting, 1}, {21, ViewerStatus::Connecting, 17},
      {24, ViewerStatus::Connecting, 17}}},
    {"APcPictureThatStopsIsFrozenAt7SecondsThenReconnected", "PC", ViewerStatus::Connected, nullptr,
     {{2, ViewerStatus::Connected, 0},
      {3, ViewerStatus::Connected, 1},
      {7, ViewerStatus::Connected, 5},
      {8, ViewerStatus::Freezed, 5, "-", 0, 1},
      {9, ViewerStatus::TryToReconnect, 5, "-", 0, 0},
      {10, ViewerStatus::TryToReconnect, 5, "-", 1, 0},
      {16, ViewerStatus::TryToReconnect, 5, "-", 1, 0},
      {18, ViewerStatus::TryToReconnect, 5, "-", 2, 0, 1}}},
    {"AMacWithoutPicturesIsNeverFrozen", "MAC", ViewerStatus::Connected, nullptr,
     {{12, ViewerStatus::Connected, 0, "-", 0, 1}}},
    {"AMacOnASession0PeerIsFrozenWithoutAsking", "MAC", ViewerStatus::Connected,
     [](ViewerFixture& f, ManualClock&) { f.peer->SetIsSession0(true); },
     {{7, ViewerStatus::Connected, 0}, {8, ViewerStatus::Freezed, 0}}},
    {"AnUpdateOfAHostWithTheServiceCountsAMinuteDown", "PC", ViewerStatus::DisconnectedToUpdate,
     [](ViewerFixture& f, ManualClock&) { f.viewer->HostPC().setServiceInstalled(true); },
     {{2, ViewerStatus::DisconnectedToUpdate, -1, "59", 0, 1},
      {31, ViewerStatus::DisconnectedToUpdate, -1, "30"},
      {61, ViewerStatus::DisconnectedToUpdate, -1, "0", 0, 1},
      {62, ViewerStatus::TryToReconnect, -1, "-", 0, 0}}},
    {"AnUpdateWithoutTheServiceWaitsHalfAMinute", "PC", ViewerStatus::DisconnectedToUpdate, nullptr,
     {{2, ViewerStatus::DisconnectedToUpdate, -1, "29"},
      {31, ViewerStatus::DisconnectedToUpdate},
      {32, ViewerStatus::TryToReconnect, -1, "-", 0, 0}}},
    {"ARestartWaits15Seconds", "PC", ViewerStatus::DisconnectedToRestart, nullptr,
     {{2, ViewerStatus::DisconnectedToRestart, -1, "14"},
      {16, ViewerStatus::DisconnectedToRestart},
      {17, ViewerStatus::TryToReconnect, -1, "-", 0, 0},
      {18, ViewerStatus::TryToReconnect, -1, "-", 1, 0}}},
    {"AServiceInstallationWaits30Seconds", "PC", ViewerStatus::DisconnectedToInstallService, nullptr,
     {{31, ViewerStatus::DisconnectedToInstallService}, {32, ViewerStatus::TryToReconnect, -1, "-", 0, 0}}},
    {"ASystemRestartWaitsAMinute", "PC", ViewerStatus::DisconnectedToRestartSystem, nullptr,
     {{61, ViewerStatus::DisconnectedToRestartSystem}, {62, ViewerStatus::TryToReconnect, -1, "-", 0, 0}}},
    {"ADisplayChangeReconnectsAtOnce", "PC", ViewerStatus::DisconnectedToChangeDisplaySettings, nullptr,
     {{1, ViewerStatus::TryToReconnect, -1, "", 0, 0}, {2, ViewerStatus::TryToReconnect, -1, "", 1, 0}}},
    {"ReconnectingDropsAPeerOnlyAfter5SilentSeconds", "PC", ViewerStatus::TryToReconnect,
     [](ViewerFixture& f, ManualClock& c) { f.viewer->SetLastContact(c.now().addSecs(-2)); },
     {{1, ViewerStatus::TryToReconnect, -1, "-", 0, 1},
      {2, ViewerStatus::TryToReconnect, -1, "-", 0, 1},
      {3, ViewerStatus::TryToReconnect, -1, "-", 0, 0},
      {4, ViewerStatus::TryToReconnect, -1, "-", 1, 0}}},
    {"WithoutAPeerAttemptsComeAtOnceThenAbout6SecondsApart", "PC", ViewerStatus::TryToReconnect, dropPeer,
     {{1, ViewerStatus::TryToReconnect, -1, "-", 1},
      {7, ViewerStatus::TryToReconnect, -1, "-", 1},
      {9, ViewerStatus::TryToReconnect, -1, "-", 2},
      {15, ViewerStatus::TryToReconnect, -1, "-", 2},
      {16, ViewerStatus::TryToReconnect, -1, "-", 3}}},
    {"AMacIsTriedAbout15SecondsApart", "MAC", ViewerStatus::TryToReconnect, dropPeer,
     {{1, ViewerStatus::TryToReconnect, -1, "-", 1},
      {16, ViewerStatus::TryToReconnect, -1, "-", 1},
      {18, ViewerStatus::TryToReconnect, -1, "-", 2}}},
    {"DisconnectedReconnectsAfter2Seconds", "PC", ViewerStatus::Disconnected, nullptr,
     {{3, ViewerStatus::Disconnected, -1, "-", 0, 1}, {4, ViewerStatus::TryToReconnect, -1, "-", 0, 0}}},
    {"DisconnectedAfter4AttemptsStaysSo", "PC", ViewerStatus::Disconnected,
     [](ViewerFixture& f, ManualClock&) { f.viewer->SetReconnectAttempt(4); },
     {{6, ViewerStatus::Disconnected, -1, "-", 0, 1}}},
    {"AMinimisedHostSessionWhosePeerFailedIsReconnected", "PC", ViewerStatus::RDPMinimized,
     [](ViewerFixture& f, ManualClock&) {
       // Keeps the host session hidden. Without this report the first pass goes to Connected, as
       // the next scenario expects.
       f.viewer->SetisRDPGUI(false);
       // The failed peer is what triggers the reconnection: in AHiddenHostSessionIsMinimised the
       // peer stays connected, and the session simply remains minimised with its call held.
       f.peer->SetConnectionStatus(TPeerConnectionStatus::pcFAILED);
     },
     {{1, ViewerStatus::TryToReconnect, -1, "-", 0, 0}}},
    {"AMinimisedHostSessionThatIsShownAgainIsConnected", "PC", ViewerStatus::RDPMinimized, nullptr,
     {{1, ViewerStatus::Connected}}},
    {"AHiddenHostSessionIsMinimised", "PC", ViewerStatus::Connected,
     [](ViewerFixture& f, ManualClock&) { f.viewer->SetisRDPGUI(false); },
     {{1, ViewerStatus::RDPMinimized, 0}, {4, ViewerStatus::RDPMinimized, 0, "-", 0, 1}}},
    {"DisconnectingEndsTheWatchdog", "PC", ViewerStatus::Disconnecting, nullptr,
     {{1, ViewerStatus::Disconnecting, -1, "-", 0, 1, 0}}},
    {"DisconnectedByTheHostEndsTheWatchdog", "PC", ViewerStatus::DisconnectedByHost, nullptr,
     {{1, ViewerStatus::DisconnectedByHost, -1, "-", 0, 1, 0}}},
    {"GivingUpEndsTheWatchdog", "PC", ViewerStatus::AutoConnectionFailed, nullptr,
     {{1, ViewerStatus::AutoConnectionFailed, -1, "-", 0, 1, 0}}},
    {"ALockedHostIsLeftAlone", "PC", ViewerStatus::WinLocked, nullptr,
     {{3, ViewerStatus::WinLocked, 0, "-", 0, 1, 1}}},
    {"AMonitorChangeIsLeftAlone", "PC", ViewerStatus::ChangingScreen, nullptr,
     {{3, ViewerStatus::ChangingScreen, 0, "-", 0, 1, 1}}},
    {"AUserChangeIsLeftAlone", "PC", ViewerStatus::DisconnectedToChangeIDUser, nullptr,
     {{3, ViewerStatus::DisconnectedToChangeIDUser, 0, "-", 0, 1, 1}}},
    {"AFailedConnectionIsLeftAlone", "PC", ViewerStatus::ConnectionFailed, nullptr,
     {{3, ViewerStatus::ConnectionFailed, 0, "-", 0, 1, 1}}},
    {"AMinimisedViewerWindowPausesTheWatchdog", "PC", ViewerStatus::Freezed,
     [](ViewerFixture& f, ManualClock&) { f.viewer->SetActive(false); },
     {{3, ViewerStatus::Freezed, 0, "-", 0, 1, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Passes, WinViewerWatchdog, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<TScenario>& info) { return std::string(info.param.name); });

TEST(WinViewerWatchdogLife, APictureThatKeepsComingIsNeverFrozen) {
  ManualClock clock;
  ViewerFixture f;
  f.connectPeer();
  TMRTCWinViewer& v = *f.viewer;
  v.SetDesktop(64, 36);
  v.Connect(kHostId, ViewerStatus::Connected);
  const TTHControConnection* watchdog = v.Watchdog();
  ASSERT_NE(watchdog, nullptr);
  std::atomic<bool> stop{false};
  std::thread frames([&] {
    // One frame is sent over and over: what counts as a living picture is that frames arrive, not
    // that their content changes.
    const TMRTCFrameRef frame = solidFrame(64, 36, Qt::gray);
    while (!stop) {
      v.SetFrame(frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // The panel counts frames per second of real time.
  ASSERT_TRUE(eventually([&] { return v.FPS() > 0; }, 5000));
  // The passes follow the manual clock and may go by much faster than real time, so the frame rate
  // had to be above zero before they start. Ten passes reach beyond pass 3, where a silent PC is
  // first queried, and pass 8, where it is frozen.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(runPass(watchdog, clock));
  stop = true;
  frames.join();
  EXPECT_EQ(v.Status(), ViewerStatus::Connected);
  EXPECT_EQ(f.sentTexts().count("|QGUIS|"), 0);
}

// A session component whose call drop fails once.
class FailingOnceControl : public TMRTCDesktopControl {
 public:
  std::atomic<int> calls{0};
  bool ResetCalltoReconnect(const QString&, bool) override {
    // The increment comes before the throw, so the failed call is counted too: the first call sees
    // 0 and throws, the second sees 1 and succeeds.
    if (calls++ == 0) throw std::runtime_error("the call could not be dropped");
    return true;
  }
};

TEST(WinViewerWatchdogLife, AFailedPassLeavesTheSessionSupervised) {
  ManualClock clock;
  ViewerFixture f;
  FailingOnceControl failing;
  TMRTCWinViewer& v = *f.viewer;
  // Freezed is the status in which the next pass drops the call, as at pass 9 of the PC scenario,
  // so the very first pass runs into the exception.
  v.Connect(kHostId, ViewerStatus::Freezed);
  // Replaced before runPass() moves the clock, so that the first pass meets the failing component.
  v.SetDesktopControl(&failing);
  const TTHControConnection* watchdog = v.Watchdog();
  ASSERT_NE(watchdog, nullptr);
  ASSERT_TRUE(runPass(watchdog, clock));
  EXPECT_EQ(failing.calls.load(), 1);
  EXPECT_EQ(v.Status(), ViewerStatus::Freezed);
  // The failed pass is still counted, changes no status and leaves the same watchdog running,
  // which is why the next pass can try again.
  EXPECT_EQ(v.Watchdog(), watchdog);
  ASSERT_TRUE(runPass(watchdog, clock));
  EXPECT_EQ(failing.calls.load(), 2);
  EXPECT_EQ(v.Status(), ViewerStatus::TryToReconnect);
  // The failing component is a local declared after the fixture and is destroyed first, while the
  // watchdog is still running, so the control must let go of it here.
  v.SetDesktopControl(nullptr);
}

TEST(WinViewerWatchdogLife, ConnectAfterTheWatchdogEndedStartsANewOne) {
  ManualClock clock;
  ViewerFixture f;
  TMRTCWinViewer& v = *f.viewer;
  v.Connect(kHostId, ViewerStatus::DisconnectedByHost);
  const TTHControConnection* first = v.Watchdog();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(runPass(first, clock));
  // From here on the first pointer must not be followed, since its watchdog has ended.
  ASSERT_TRUE(eventually([&] { return v.Watchdog() == nullptr; }));
  v.Connect(kHostId, ViewerStatus::Connecting);
  const TTHControConnection* second = v.Watchdog();
  // Not compared with the first pointer: a new object may be given the address of the old one, so
  // a difference would prove nothing.
  ASSERT_NE(second, nullptr);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(runPass(second, clock));
  // In the connecting scenario the first query also comes at pass 5, so the new watchdog counts
  // from the start and takes nothing over from the old one.
  EXPECT_EQ(f.sentTexts().count("|QGUIS|"), 1);
}

// ---- lifetime towards the session component ---------------------------------------------------

TEST(WinViewerLink, TheComponentsCallsEndSafelyWhenTheControlGoes) {
  ManualClock clock;
  ViewerFixture f;
  f.connectPeer();
  // Held by the test beyond the control's life, as a component still at work would hold it.
  const std::shared_ptr<IWinViewer> handle = f.viewer->SessionHandle();
  f.viewer->Connect(kHostId, ViewerStatus::Connecting);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread component([&] {
    const TMRTCFrameRef frame = solidFrame(64, 36, Qt::darkCyan);
    while (!stop) {
      handle->SetDesktop(64, 36);
      handle->SetFrame(frame);
      // Going to TryToReconnect and back makes every round end a reconnection, which has work for
      // the GUI thread, so closing the control is likely to meet such work under way.
      handle->SetStatus(ViewerStatus::TryToReconnect);
      handle->SetStatus(ViewerStatus::Connected);
      handle->SetScreenResolutions({{"1", "64x36"}});
      handle->HostPC().setNumMonitor(2);
      ++rounds;
    }
  });
  // Makes sure that the thread is well into its loop, so the control is closed between or during
  // calls and not before the first one.
  ASSERT_TRUE(eventually([&] { return rounds.load() > 100; }));
  f.viewer.reset();  // the window closes while the component's worker still calls in
  const int afterClose = rounds.load();
  // Another 100 full rounds after the closing show that each call through the handle still
  // returns, and that none hangs waiting for a control that is gone.
  ASSERT_TRUE(eventually([&] { return rounds.load() > afterClose + 100; }));
  stop = true;
  component.join();
  // Without its control the handle answers with neutral values: an unknown status, an empty id and
  // no peer.
  EXPECT_EQ(handle->Status(), ViewerStatus::Unknow);
  EXPECT_TRUE(handle->GetID().isEmpty());
  EXPECT_EQ(handle->Peer(), nullptr);
  // The host's data stays readable through the handle after the control has gone, with the monitor
  // count the thread wrote.
  EXPECT_EQ(handle->HostPC().getNumMonitor(), 2);
}

}  // namespace
