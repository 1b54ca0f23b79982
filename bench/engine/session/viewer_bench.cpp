// The viewer control over the real engine library: how many frames per second it shows
// of a host that streams a changing screen at 30 fps (next to the frames the controller's
// engine decoded in the same seconds), and how long an input event takes from the
// control to the host's session component (next to the same packet sent straight on the
// peer, without the control).
//
// Run without arguments: the harness starts an X server of its own per stream size
// (scripts/xvfb-exec) and runs itself there, then prints the figures of both sizes.

#include "engine/core/kovr_binding.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "engine/session/win_viewer.h"
#include "platform/display/display_backend.h"
#include "platform/display/display_backend_fake.h"
#include "tests/support/session_rig.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>

#include <X11/Xlib.h>
// Xlib's names for key events and its status type would shadow Qt's.
#undef KeyPress
#undef KeyRelease
#undef Status

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSizeEnv = "MORVANE_VIEWER_BENCH_SIZE";
constexpr int kFpsSeconds = 8;
constexpr int kInputSamples = 200;

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[size_t(p * double(v.size() - 1))];
}

int child(int argc, char** argv, const QString& size) {
  QApplication app(argc, argv);
  const QStringList wh = size.split('x');
  const int width = wh.value(0).toInt(), height = wh.value(1).toInt();
  const QString missing = testsupport::EngineLibraryMissing();
  if (!missing.isEmpty()) {
    std::printf("viewer %s: %s\n", qPrintable(size), qPrintable(missing));
    return 1;
  }

  // A full-screen window whose colour changes all the time, so every captured frame differs.
  Display* x = XOpenDisplay(nullptr);
  if (!x) return 1;
  const int screen = DefaultScreen(x);
  const Window w = XCreateSimpleWindow(x, RootWindow(x, screen), 0, 0, DisplayWidth(x, screen),
                                       DisplayHeight(x, screen), 0, 0, 0);
  XMapRaised(x, w);
  XSync(x, False);
  std::atomic<bool> stopPainting{false};
  std::thread painter([&] {
    Display* px = XOpenDisplay(nullptr);
    for (unsigned long i = 0; !stopPainting && px; ++i) {
      XSetWindowBackground(px, w, (i * 0x050301) & 0xFFFFFF);
      XClearWindow(px, w);
      XSync(px, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (px) XCloseDisplay(px);
  });

  testsupport::SessionRigOptions options;
  TVideoConstraints video;
  video.MaxWidth = width;
  video.MaxHeight = height;
  video.MaxFramerate = 30;
  video.StartBitRate = 2000000;
  video.MinBitRate = 1000000;
  video.MaxBitRate = 4000000;
  options.screen = video;
  options.host.display = CreateXRandrDisplayBackend();
  auto rig = std::make_unique<testsupport::SessionRig>(options);
  TWebRtcClientVcl* hostClient = rig->host->client.get();
  TWebRtcClientVcl* viewerClient = rig->controller->client.get();
  TMRTCDesktopControl* controller = rig->controller->control.get();

  // The host's side of every input packet: when it arrived.
  std::mutex arrivedLock;
  std::vector<std::pair<QString, Clock::time_point>> arrived;
  auto toHost = hostClient->OnReceiveDesktopEvent;
  hostClient->OnReceiveDesktopEvent = [&, toHost](const TPeerRef& peer, const QByteArray& data) {
    {
      std::lock_guard<std::mutex> g(arrivedLock);
      arrived.emplace_back(QString::fromUtf8(data), Clock::now());
    }
    if (toHost) toHost(peer, data);
  };
  // Frames the controller's engine decoded.
  std::atomic<int> decoded{0};
  auto render = viewerClient->OnRenderFrame;
  viewerClient->OnRenderFrame = [&, render](TWebRtcClientVcl* c, bool local, bool yuv, int rotation, const QString& id,
                                            int fw, int fh) {
    if (!local) ++decoded;
    if (render) render(c, local, yuv, rotation, id, fw, fh);
  };

  auto viewer = std::make_unique<TMRTCWinViewer>();
  // Not shown: the host injects the measured keys into its focused window, and on this one
  // display a shown viewer could be that window and send them round again.
  viewer->resize(width / 2, height / 2);
  viewer->HostPC().setDevice("PC");
  viewer->HostPC().setVersionRemote("4.6.0.1");
  viewer->SetKeyboardLayoutSource(std::make_shared<TFakeDisplayBackend>());
  rig->addPeers(testsupport::RigPeerValues(), testsupport::RigPeerValues());
  rig->attachViewer(viewer->SessionHandle());
  viewer->Connect(rig->hostId(), ViewerStatus::Connecting);
  rig->offer();

  auto pump = [&](const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!pred()) {
      if (Clock::now() > until) return false;
      rig->signalling.run();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  };
  int status = 0;
  if (!pump([&] { return viewer->Status() == ViewerStatus::Connected && viewer->FPS() > 0; }, std::chrono::seconds(30))) {
    std::printf("viewer %s: no frames\n", qPrintable(size));
    status = 1;
  } else {
    // Frames per second: what the control showed each second, and what the engine decoded.
    std::vector<double> shown, engine;
    pump([] { return false; }, std::chrono::seconds(2));  // the encoder settles
    for (int s = 0; s < kFpsSeconds; ++s) {
      const int before = decoded.load();
      pump([] { return false; }, std::chrono::seconds(1));
      engine.push_back(decoded.load() - before);
      shown.push_back(viewer->FPS());
    }
    double shownSum = 0, engineSum = 0;
    for (double v : shown) shownSum += v;
    for (double v : engine) engineSum += v;
    std::printf("%s @30fps: frames shown per second mean %.1f min %.0f  (engine decoded mean %.1f min %.0f, %d s)\n",
                qPrintable(size), shownSum / shown.size(), *std::min_element(shown.begin(), shown.end()),
                engineSum / engine.size(), *std::min_element(engine.begin(), engine.end()), kFpsSeconds);
    std::fflush(stdout);

    // Input to host: a key through the control (Qt event, key command, input packet) and
    // the same packet straight on the peer.
    const TPeerRef toHostPeer = controller->GetPeer(rig->hostId());
    auto measure = [&](const std::function<QString(int)>& send) {
      std::vector<double> ms;
      for (int i = 0; i < kInputSamples; ++i) {
        size_t seen;
        {
          std::lock_guard<std::mutex> g(arrivedLock);
          seen = arrived.size();
        }
        const auto t0 = Clock::now();
        const QString text = send(i);
        Clock::time_point at{};
        const bool ok = pump(
            [&] {
              std::lock_guard<std::mutex> g(arrivedLock);
              for (size_t k = seen; k < arrived.size(); ++k)
                if (arrived[k].first == text) {
                  at = arrived[k].second;
                  return true;
                }
              return false;
            },
            std::chrono::seconds(3));
        if (ok) ms.push_back(std::chrono::duration<double, std::milli>(at - t0).count());
      }
      return ms;
    };
    const std::vector<double> viaViewer = measure([&](int i) {
      const bool down = i % 2 == 0;
      QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_F5, Qt::NoModifier);
      QCoreApplication::sendEvent(viewer.get(), &event);
      return QString("|KeySYS|%1|116|00000409").arg(down ? "Down" : "Up");
    });
    const std::vector<double> direct = measure([&](int i) {
      const QString text = QString("|KeySYS|%1|117|00000409").arg(i % 2 == 0 ? "Down" : "Up");
      if (toHostPeer) toHostPeer->SendDesktopEvent(text.toUtf8());
      return text;
    });
    std::printf("%s input to host: through the viewer p50 %.2f ms p95 %.2f ms (n=%zu of %d); "
                "packet straight on the peer p50 %.2f ms p95 %.2f ms (n=%zu)\n",
                qPrintable(size), pct(viaViewer, 0.5), pct(viaViewer, 0.95), viaViewer.size(), kInputSamples,
                pct(direct, 0.5), pct(direct, 0.95), direct.size());
  }
  std::fflush(stdout);
  viewer.reset();
  rig.reset();
  stopPainting = true;
  painter.join();
  XDestroyWindow(x, w);
  XCloseDisplay(x);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const QByteArray size = qgetenv(kSizeEnv);
  if (!size.isEmpty()) return child(argc, argv, QString::fromLatin1(size));
  QCoreApplication app(argc, argv);
  const QString self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
  const QString bin = QFileInfo(self).dir().absoluteFilePath("../bin");
  int status = 0;
  for (const char* s : {"1280x720", "1920x1080"}) {
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kSizeEnv, s);
    if (!env.contains("MORVANE_BIN_DIR")) env.insert("MORVANE_BIN_DIR", QDir::cleanPath(bin));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QStringLiteral(MORVANE_SOURCE_ROOT) + "/scripts/xvfb-exec",
              {"--screen", QString::fromLatin1(s) + "x24", self});
    if (!run.waitForFinished(180000) || run.exitCode() != 0) status = 1;
  }
  return status;
}
