// The viewer control end to end: a real host-side session component streams this test's
// X screen over the real engine library (ICE pinned to 127.0.0.1) to a controller-side
// session component that holds a real TMRTCWinViewer. The control shows the host's
// screen; Qt mouse and key events on it arrive at the host as the exact input commands
// and move the host's pointer and type into its window; when the host's call is lost, the
// watchdog (on a clock the test moves on) freezes, drops the call and reconnects; an
// announced restart counts down and reconnects the same way. Every wait is bounded.

#include "engine/core/cursor_source_x11.h"
#include "engine/core/input_injection.h"
#include "engine/core/kovr_binding.h"
#include "engine/core/webrtc_client.h"
#include "engine/core/x11_input_sink.h"
#include "engine/session/desktop_control.h"
#include "engine/session/win_viewer.h"
#include "foundation/clock.h"
#include "platform/display/display_backend.h"
#include "platform/display/display_backend_fake.h"
#include "tests/support/session_rig.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include "tests/engine/session/x11_host_window.h"
// Xlib's names for an event type and its status type would shadow Qt's.
#undef KeyPress
#undef KeyRelease
#undef Status

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
constexpr auto kWaitLimit = 20s;
const QString kHostId = testsupport::kRigHostId;
const QString kControllerId = testsupport::kRigControllerId;

class TApp : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "win_viewer_session_x11test";
    static char* argv[] = {name};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new TApp);

// Real time, plus whatever the test moved on: the engine keeps its own pace while the
// viewer's watchdog can be hurried through its seconds.
class HurriedClock {
 public:
  HurriedClock() {
    MorvaneClock::setForTesting([this] { return QDateTime::currentDateTime().addMSecs(offsetMs_.load()); });
  }
  ~HurriedClock() { MorvaneClock::resetForTesting(); }
  void advance(qint64 ms) { offsetMs_ += ms; }

 private:
  std::atomic<qint64> offsetMs_{0};
};

class WinViewerSession : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString missing = testsupport::EngineLibraryMissing();
    if (!missing.isEmpty()) FAIL() << missing.toStdString();
    ASSERT_TRUE(window.ok());
    QString error;
    ASSERT_TRUE(DE_InstallX11InputSink(QString(), &error)) << error.toStdString();

    testsupport::SessionRigOptions options;
    TVideoConstraints video;
    video.MaxWidth = 640;
    video.MaxHeight = 360;
    video.MaxFramerate = 10;
    options.screen = video;
    options.host.display = CreateXRandrDisplayBackend();
    options.host.cursorSource = [] { return std::make_unique<TX11CursorSource>(); };
    rig = std::make_unique<testsupport::SessionRig>(options);
    hostClient = rig->host->client.get();
    controllerClient = rig->controller->client.get();
    host = rig->host->control.get();
    controller = rig->controller->control.get();
    // What reaches the host's input queue, as it arrived.
    auto toHost = hostClient->OnReceiveDesktopEvent;
    hostClient->OnReceiveDesktopEvent = [this, toHost](const TPeerRef& peer, const QByteArray& data) {
      {
        std::lock_guard<std::mutex> g(lock);
        hostInput << QString::fromUtf8(data);
      }
      if (toHost) toHost(peer, data);
    };

    viewer = std::make_unique<TMRTCWinViewer>();
    viewer->resize(640, 360);
    viewer->HostPC().setDevice("PC");
    viewer->HostPC().setVersionRemote("4.6.0.1");
    auto layout = std::make_shared<TFakeDisplayBackend>();
    layout->setKeyboardLayout("us");
    viewer->SetKeyboardLayoutSource(layout);
    viewer->OnReconnection = [this](TMRTCWinViewer*, int attempt) {
      attempts << attempt;
      // What the viewer program does for an attempt: a new call to the same host.
      hostClient->CloseCall(kControllerId);
      openCall();
    };
    viewer->OnReconnectedToHost = [this](TMRTCWinViewer*) { ++reconnected; };
    viewer->OnReceiveMonitorResolution = [this](TMRTCWinViewer*, const TMRTCScreenResolutions& list) {
      resolutionLists << list.size();
    };
  }
  void TearDown() override {
    viewer.reset();
    hostClient = controllerClient = nullptr;
    host = controller = nullptr;
    rig.reset();
    DE_SetInputSink(nullptr);
  }

  bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = kWaitLimit) {
    return rig->waitFor(pred, limit);
  }

  static TPeerValues values() {
    TPeerValues v = testsupport::RigPeerValues();
    v.ShareClipboard = true;
    v.ShareFiles = true;
    return v;
  }
  // A call to the host; the viewer is attached before, the way the viewer program makes it.
  void openCall() {
    rig->addPeers(values(), values());
    rig->offer();
  }
  bool showsGreen() {
    const TMRTCFrameRef frame = viewer->getImage();
    if (!frame || !frame->isValid()) return false;
    const QColor c = frame->image().pixelColor(frame->width / 3, frame->height / 3);
    return c.green() > 180 && c.red() < 80 && c.blue() < 80;
  }
  QStringList receivedByHost() {
    std::lock_guard<std::mutex> g(lock);
    return hostInput;
  }
  // Moves the clock one second on and waits for the watchdog's pass.
  bool pass() {
    const TTHControConnection* watchdog = viewer->Watchdog();
    if (!watchdog) return false;
    const int before = watchdog->Passes();
    clock.advance(TTHControConnection::kPassMs);
    return pumpUntil([&] { return watchdog->Passes() > before; }, 5s);
  }
  void mouse(QEvent::Type type, QPoint pos) {
    QWidget* panel = viewer->Panel();
    QMouseEvent event(type, pos, panel->mapToGlobal(pos), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &event);
  }
  void key(int qtKey, const QString& text) {
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, qtKey, Qt::NoModifier, text);
      QCoreApplication::sendEvent(viewer.get(), &event);
    }
  }

  HurriedClock clock;
  THostWindow window;
  std::unique_ptr<testsupport::SessionRig> rig;
  // The rig's sides.
  TWebRtcClientVcl* hostClient = nullptr;
  TWebRtcClientVcl* controllerClient = nullptr;
  TMRTCDesktopControl* host = nullptr;
  TMRTCDesktopControl* controller = nullptr;
  std::unique_ptr<TMRTCWinViewer> viewer;
  std::mutex lock;
  QStringList hostInput;
  QList<int> attempts;
  QList<int> resolutionLists;
  int reconnected = 0;
};

TEST_F(WinViewerSession, ShowsTheHostDrivesItAndReconnectsAfterALoss) {
  hostClient->SetActive(true);
  controllerClient->SetActive(true);
  ASSERT_TRUE(controller->AddDViewer(kHostId, viewer->SessionHandle()));
  viewer->Connect(kHostId, ViewerStatus::Connecting);
  openCall();

  // The host's screen on the control.
  ASSERT_TRUE(pumpUntil([&] { return viewer->Status() == ViewerStatus::Connected && showsGreen(); }))
      << "no picture; status " << ViewerStatusName(viewer->Status()).toStdString();
  EXPECT_EQ(viewer->DesktopHostWidth(), 640);
  EXPECT_EQ(viewer->DesktopHostHeight(), 360);
  ASSERT_TRUE(pumpUntil([&] { return viewer->Panel()->geometry() == QRect(0, 0, 640, 360); }));
  const QImage shown = viewer->grab().toImage();
  // Away from the centre, where the host's cursor is drawn.
  const QColor picture = shown.pixelColor(480, 270);
  EXPECT_GT(picture.green(), 180);
  EXPECT_LT(picture.red(), 80);
  const QString shots = qEnvironmentVariable("MORVANE_BUILD_DIR") + "/screenshots";
  QDir().mkpath(shots);
  shown.save(shots + "/win_viewer_session.png");

  // Qt input on the control, as the host receives it.
  // A button presses where the host's pointer is: the move comes first, as a hand makes it.
  mouse(QEvent::MouseMove, {100, 50});
  mouse(QEvent::MouseMove, {200, 100});
  mouse(QEvent::MouseButtonPress, {200, 100});
  mouse(QEvent::MouseButtonRelease, {200, 100});
  key(Qt::Key_H, "h");
  key(Qt::Key_I, "i");
  const QStringList expected = {"|Mouse|Move|100|50|640|360|0|0|0",  "|Mouse|Move|200|100|640|360|0|0|0",
                                "|Mouse|Down|200|100|Left|640|360|0|0|0",
                                "|Mouse|Up|200|100|Left|640|360|0|0|0", "|KeySTD|Down|72|h|00000409",
                                "|KeySTD|Up|72|h|00000409",          "|KeySTD|Down|73|i|00000409",
                                "|KeySTD|Up|73|i|00000409"};
  EXPECT_TRUE(pumpUntil([&] { return receivedByHost().size() >= expected.size(); }));
  EXPECT_EQ(receivedByHost(), expected);
  EXPECT_TRUE(pumpUntil([&] { return window.typed() == "hi"; })) << window.typed().toStdString();
  EXPECT_TRUE(pumpUntil([&] { return window.pointer() == QPoint(200, 100); }))
      << window.pointer().x() << "," << window.pointer().y();

  // The host's end of the call goes away: the picture stops.
  hostClient->CloseCall(kControllerId);
  ASSERT_TRUE(pumpUntil([&] { return viewer->FPS() == 0; }, 10s));
  // The watchdog asks, declares the picture frozen, drops the call and tries again. Frames
  // still in the controller's pipeline may arrive late on a busy machine and put the frozen
  // verdict off: the passes go on, a little real time apart, within a generous bound.
  const auto until = std::chrono::steady_clock::now() + kWaitLimit;
  for (int i = 0; attempts.isEmpty() && std::chrono::steady_clock::now() < until; ++i) {
    ASSERT_TRUE(pass()) << "pass " << i;
    pumpUntil([] { return false; }, 50ms);
  }
  ASSERT_EQ(attempts, QList<int>({1})) << "status " << ViewerStatusName(viewer->Status()).toStdString();
  EXPECT_TRUE(pumpUntil([&] { return viewer->Status() == ViewerStatus::Connected; }))
      << "no reconnection; status " << ViewerStatusName(viewer->Status()).toStdString();
  EXPECT_TRUE(pumpUntil([&] { return reconnected == 1 && !resolutionLists.isEmpty(); }))
      << "the reconnected viewer asks the host for its resolutions";
  EXPECT_TRUE(pumpUntil([&] { return showsGreen(); }));

  // The host announces a restart: the countdown runs, then the call is made again.
  const int attemptsBefore = attempts.size();
  TPeerRef hostPeer;
  ASSERT_TRUE(hostClient->GetPeer(kControllerId, hostPeer));
  ASSERT_TRUE(hostPeer->SendDataToPeer("|CCloseTR|"));
  ASSERT_TRUE(pumpUntil([&] { return viewer->Status() == ViewerStatus::DisconnectedToRestart; }));
  hostClient->CloseCall(kControllerId);
  ASSERT_TRUE(pass());
  ASSERT_TRUE(pass());
  EXPECT_GT(viewer->Panel()->CounterMsg().toInt(), 0) << viewer->Panel()->CounterMsg().toStdString();
  EXPECT_LT(viewer->Panel()->CounterMsg().toInt(), 15);
  for (int i = 0; i < 20 && attempts.size() == attemptsBefore; ++i) ASSERT_TRUE(pass()) << "pass " << i;
  EXPECT_EQ(attempts.size(), attemptsBefore + 1);
  EXPECT_TRUE(pumpUntil([&] { return viewer->Status() == ViewerStatus::Connected && showsGreen(); }))
      << "status " << ViewerStatusName(viewer->Status()).toStdString();
  EXPECT_TRUE(pumpUntil([&] { return reconnected == 2; }));
}

// The viewer's session requests reach the real host over the call: the description request
// is answered, the special paste and the frozen picture reach the host's handlers, and an
// invitation goes through whole while one that would break the command's fields never leaves.
TEST_F(WinViewerSession, TheSessionRequestsArriveAtTheHost) {
  QStringList appMessages, clipboardRequests, streaming, toController;
  host->OnReceiveCMDAppMessage = [this, &appMessages](const QString& id, const QString& msg) {
    std::lock_guard<std::mutex> g(lock);
    appMessages << id + ">" + msg;
  };
  host->OnReceiveClipboard = [this, &clipboardRequests](const TPeerRef&, const QString& format, const QString&) {
    std::lock_guard<std::mutex> g(lock);
    clipboardRequests << format;
  };
  host->OnStopStreaming = [this, &streaming](int) {
    std::lock_guard<std::mutex> g(lock);
    streaming << "stop";
  };
  host->OnStartStreaming = [this, &streaming](int) {
    std::lock_guard<std::mutex> g(lock);
    streaming << "start";
  };
  auto toSession = controllerClient->OnReceiveData;
  controllerClient->OnReceiveData = [this, &toController, toSession](const TPeerRef& peer, const QString& text) {
    {
      std::lock_guard<std::mutex> g(lock);
      toController << text;
    }
    if (toSession) toSession(peer, text);
  };
  auto seen = [this](const QStringList& list, const QString& item) {
    std::lock_guard<std::mutex> g(lock);
    return list.count(item);
  };
  hostClient->SetActive(true);
  controllerClient->SetActive(true);
  ASSERT_TRUE(controller->AddDViewer(kHostId, viewer->SessionHandle()));
  viewer->Connect(kHostId, ViewerStatus::Connecting);
  openCall();
  ASSERT_TRUE(pumpUntil([&] { return viewer->Status() == ViewerStatus::Connected && showsGreen(); }))
      << "no session; status " << ViewerStatusName(viewer->Status()).toStdString();

  viewer->RequestHostInfo();
  EXPECT_TRUE(pumpUntil([&] { return seen(toController, "|IHostInfo|") == 1; })) << "the host does not answer";

  viewer->SendDoPaste();
  EXPECT_TRUE(pumpUntil([&] { return seen(clipboardRequests, "ACSPEPASTE") == 1; }));

  const int startsBefore = seen(streaming, "start"), stopsBefore = seen(streaming, "stop");
  viewer->SendYouAreFreezed();
  EXPECT_TRUE(pumpUntil([&] { return seen(streaming, "start") == startsBefore + 1; }))
      << "the host does not restart its stream";
  EXPECT_EQ(seen(streaming, "stop"), stopsBefore + 1);

  EXPECT_FALSE(viewer->SendRevConnection(""));
  EXPECT_FALSE(viewer->SendRevConnection("3230|3236"));
  EXPECT_FALSE(viewer->SendRevConnection("|"));
  const QString invitation = "32303236313231393130303030303131313232323333";
  EXPECT_TRUE(viewer->SendRevConnection(invitation));
  EXPECT_TRUE(pumpUntil([&] { return seen(appMessages, kControllerId + ">CInvCon|" + invitation) == 1; }));
  pumpUntil([] { return false; }, 300ms);
  {
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(appMessages, QStringList({kControllerId + ">CInvCon|" + invitation})) << "a refused invitation left";
  }

  // The view freezes: the host is told once and starts its stream again.
  const int starts = seen(streaming, "start");
  viewer->SetStatus(ViewerStatus::Freezed);
  viewer->SetStatus(ViewerStatus::Freezed);
  EXPECT_TRUE(pumpUntil([&] { return seen(streaming, "start") == starts + 1; }));
  pumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(seen(streaming, "start"), starts + 1) << "told once per freeze";
}

}  // namespace
