// The built desktop viewer against a real host: the program runs on this test's X server, a
// scripted main program on its pipe relays the WebRTC negotiation (as the gateway would) to a
// host-side session component of this process that streams the same X screen over the real
// engine library, ICE pinned to 127.0.0.1. The host's full-screen pattern must show up in the
// viewer's window on the X server; a PNG of the screen goes into build/screenshots/.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "engine/core/cursor_source_x11.h"
#include "engine/core/kovr_binding.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "foundation/json_message.h"
#include "foundation/pipe_protocol.h"
#include "platform/display/display_backend.h"
#include "tests/viewer/viewer_test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef KeyPress
#undef KeyRelease
#undef Status

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>

inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using viewertest::pumpUntil;
using viewertest::ScriptedMainProgram;

const QString kHostId = "987654321";
const QString kViewerId = "111222333";
constexpr int kWaitMs = 60000;

// A full-screen window of one colour on the X server: the host's desktop.
class TPatternWindow {
 public:
  explicit TPatternWindow(Display* display, const char* colour) : display_(display) {
    const int screen = DefaultScreen(display_);
    XColor c{};
    Colormap map = DefaultColormap(display_, screen);
    XParseColor(display_, map, colour, &c);
    XAllocColor(display_, map, &c);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                                  DisplayHeight(display_, screen), 0, c.pixel, c.pixel);
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapRaised(display_, window_);
    XEvent e;
    do XNextEvent(display_, &e);
    while (e.type != MapNotify);
    XSync(display_, False);
  }
  ~TPatternWindow() { XDestroyWindow(display_, window_); }

 private:
  Display* display_;
  Window window_ = 0;
};

// Runs on the GUI thread what the engine reports from its own threads.
class TGuiQueue {
 public:
  void post(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(lock_);
    pending_.push_back(std::move(fn));
  }
  void run() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> g(lock_);
      now.swap(pending_);
    }
    for (auto& fn : now) fn();
  }

 private:
  std::mutex lock_;
  std::deque<std::function<void()>> pending_;
};

QImage grabRoot(Display* display) {
  const int screen = DefaultScreen(display);
  const int w = DisplayWidth(display, screen), h = DisplayHeight(display, screen);
  XImage* x = XGetImage(display, RootWindow(display, screen), 0, 0, w, h, AllPlanes, ZPixmap);
  if (!x) return {};
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w; ++i) image.setPixel(i, y, QRgb(XGetPixel(x, i, y)) | 0xff000000u);
  XDestroyImage(x);
  return image;
}

bool isPattern(QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() > 200; }

class ViewerAgainstHost : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = qEnvironmentVariable("MORVANE_BIN_DIR");
    if (bin.isEmpty() || !QFile::exists(bin + "/libMorvaneKOVR.so"))
      GTEST_SKIP() << "libMorvaneKOVR.so is not built in MORVANE_BIN_DIR";
    qputenv("QT_QPA_PLATFORM", "offscreen");  // this process draws nothing; the viewer uses the X server
    viewertest::guiApp();
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X server";
    ASSERT_TRUE(home.isValid());
    qputenv("MORVANE_HOME", home.path().toUtf8());
    qputenv("MORVANE_ICE_LOCAL_ADDRESS", "127.0.0.1");
    SetEngineLibraryFolder(bin);
    const QString userData = home.path() + "/userdata/MorvaneRemote";
    QDir().mkpath(userData);
    QFile::copy(bin + "/libMorvaneKOVR.so", userData + "/libMorvaneKOVR.so");
  }
  void TearDown() override {
    if (viewer.state() != QProcess::NotRunning) {
      viewer.kill();
      viewer.waitForFinished(5000);
    }
    host.reset();
    hostClient.reset();
    pattern.reset();
    if (display) XCloseDisplay(display);
    SetEngineLibraryFolder(QString());
    qunsetenv("MORVANE_HOME");
  }

  void startHost() {
    hostClient = std::make_unique<TWebRtcClientVcl>();
    hostClient->AudioCallEnabled = false;
    TPeerConnectionConstraints pcc;
    pcc.ReceiveAudio = false;
    hostClient->SetPeerConnectionConstraints(pcc);
    hostClient->CameraId = KOVR_CAMERA_SCREEN;
    TVideoConstraints video;
    video.MaxWidth = 640;
    video.MaxHeight = 360;
    video.MaxFramerate = 10;
    hostClient->SetVideoConstraints(video);
    // What the gateway carries from the host to the controller's main program.
    hostClient->OnSdpCreateSuccess = [this](const TPeerRef&, const QString& type, const QString& sdp) {
      MorvaneJson::Json payload = {{"type", type.toStdString()}, {"sdp", sdp.toStdString()}};
      queue.post([this, type, payload] { relayToViewer(type, payload); });
    };
    hostClient->OnIceCandidate = [this](const TPeerRef&, int label, const QString& mid, const QString& cand) {
      MorvaneJson::Json payload = {
          {"id", mid.toStdString()}, {"label", std::to_string(label)}, {"candidate", cand.toStdString()}};
      queue.post([this, payload] { relayToViewer("candidate", payload); });
    };
    host = std::make_unique<TMRTCDesktopControl>();
    host->SetClientWebRTC(hostClient.get());
    host->SetDisplayBackend(CreateXRandrDisplayBackend());
    host->SetCursorSourceFactory([] { return std::make_unique<TX11CursorSource>(); });
    host->SetID(kHostId);
    hostClient->SetActive(true);
    host->Connect();
    TPeerValues values;
    values.Device = "PC";
    values.FullRemoteVersion = 40600001;
    host->AddPeer(kViewerId, hostClient->FindEndPoint(), true, 0, values);
    hostClient->CreateOffer(kViewerId);
  }
  void relayToViewer(const QString& type, const MorvaneJson::Json& payload) {
    MorvaneJson::Json m = {{"msg", "message"},        {"from", kHostId.toStdString()},
                           {"type", type.toStdString()}, {"device", "PC"},
                           {"fullremoteversion", "40600001"}, {"payload", payload}};
    main.send(MorvaneJson::dump(m));
  }
  // The viewer's lines to its main program: the negotiation goes on to the host.
  void relayFromViewer() {
    for (; relayed < main.lines.size(); ++relayed) {
      const std::optional<MorvaneJson::Json> j = MorvaneJson::parseObject(main.lines[relayed]);
      if (!j) continue;
      const QString command = MorvaneJson::text(*j, "command");
      if (command == QLatin1String(PipeProtocol::kCreateSuccess))
        hostClient->SetRemoteSDP(kViewerId, MorvaneJson::text(*j, "type"), MorvaneJson::text(*j, "sdp"));
      else if (command == QLatin1String(PipeProtocol::kCandidate))
        hostClient->AddIceCandidate(kViewerId, MorvaneJson::text(*j, "id"), MorvaneJson::text(*j, "label"),
                                    MorvaneJson::text(*j, "candidate"));
    }
  }
  bool run(const std::function<bool()>& done, int ms = kWaitMs) {
    return pumpUntil(
        [&] {
          queue.run();
          relayFromViewer();
          return done();
        },
        ms);
  }
  // The viewer's window on the X server, from the handle it announces.
  QRect windowRect(quint64 handle) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, Window(handle), &a) || a.map_state != IsViewable) return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, Window(handle), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return QRect(x, y, a.width, a.height);
  }
  // Share of the window's pixels that show the host's pattern.
  double patternShare(const QImage& screen, const QRect& r) {
    int hits = 0, all = 0;
    for (int y = r.top(); y <= r.bottom(); y += 4)
      for (int x = r.left(); x <= r.right(); x += 4, ++all) hits += isPattern(screen.pixelColor(x, y));
    return all ? double(hits) / all : 0.0;
  }

  QString bin;
  Display* display = nullptr;
  QTemporaryDir home;
  QProcess viewer;
  ScriptedMainProgram main;
  TGuiQueue queue;
  int relayed = 0;
  std::unique_ptr<TPatternWindow> pattern;
  std::unique_ptr<TWebRtcClientVcl> hostClient;
  std::unique_ptr<TMRTCDesktopControl> host;
};

TEST_F(ViewerAgainstHost, ShowsTheHostsScreenInItsWindow) {
  pattern = std::make_unique<TPatternWindow>(display, "#FF00FF");

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  viewer.setProcessEnvironment(env);
  viewer.setProcessChannelMode(QProcess::ForwardedChannels);
  viewer.start(bin + "/mrdeskopviewer",
               {"-id=" + kViewerId, "-idhost=" + kHostId, "-language=English",
                QStringLiteral("-pid=%1").arg(QCoreApplication::applicationPid()), "-device=\"PC\"", "-debug=1",
                "-multiuser=0"});
  ASSERT_TRUE(viewer.waitForStarted(10000));
  const QString pipe = QString::fromLatin1(PipeProtocol::kViewerPipePrefix) + QString::number(viewer.processId());
  ASSERT_TRUE(pumpUntil([&] { return main.socket.state() == QLocalSocket::ConnectedState || main.connectTo(pipe); },
                        20000));
  main.send(R"({"command":"HELLO","PromptForNote":"0","Videoquality":"VQ_Medium"})");
  ASSERT_TRUE(main.waitForLines(1, 20000));
  const std::optional<MorvaneJson::Json> wake = MorvaneJson::parseObject(main.lines.first());
  ASSERT_TRUE(wake && MorvaneJson::text(*wake, "command") == "WAKEUPME") << main.lines.first().toStdString();
  const quint64 handle = MorvaneJson::text(*wake, "handle").toULongLong();
  QRect rect;
  ASSERT_TRUE(pumpUntil([&] { return (rect = windowRect(handle)).isValid(); }, 20000)) << "the window is not shown";
  EXPECT_LT(patternShare(grabRoot(display), rect), 0.05) << "the pattern is there before any session";

  startHost();
  QImage screen;
  const bool shown = run([&] {
    rect = windowRect(handle);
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
    return std::any_of(main.lines.begin(), main.lines.end(), [](const QByteArray& l) { return l.contains(PipeProtocol::kConToHost); });
  }));
}

}  // namespace
