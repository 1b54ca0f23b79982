// Capture-to-frame latency through two session components over the real engine library:
// a full-screen window on the host's X server changes colour, and the clock runs until
// the controller's viewer holds a frame of the new colour (capture, VP8 encoding, the
// loopback connection, decoding and the session component's hand-over to the viewer).
// Reported as p50 and p95 over the samples of each stream size.
//
// Run without arguments: the harness starts an X server of its own per size
// (scripts/xvfb-exec) and runs itself there, then prints the figures of both sizes.

#include "engine/core/kovr_binding.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "platform/display/display_backend.h"
#include "tests/engine/session/session_fakes.h"
#include "tests/support/session_rig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSamples = 40;
constexpr const char* kSizeEnv = "MORVANE_LATENCY_SIZE";

bool isColour(const TMRTCFrameRef& frame, bool red) {
  if (!frame || !frame->isValid()) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(frame->bgra.constData()) +
                  (size_t(frame->height / 3) * size_t(frame->strideBytes) + size_t(frame->width / 3) * 4);
  const int b = p[0], r = p[2];
  return red ? (r > 180 && b < 80) : (b > 180 && r < 80);
}

int child(const QString& size) {
  const QStringList wh = size.split('x');
  const int width = wh.value(0).toInt(), height = wh.value(1).toInt();
  const QString missing = testsupport::EngineLibraryMissing();
  if (!missing.isEmpty()) {
    std::printf("latency %s: %s\n", qPrintable(size), qPrintable(missing));
    return 1;
  }

  Display* x = XOpenDisplay(nullptr);
  if (!x) return 1;
  const int screen = DefaultScreen(x);
  auto pixel = [&](const char* name) {
    XColor c{};
    XParseColor(x, DefaultColormap(x, screen), name, &c);
    XAllocColor(x, DefaultColormap(x, screen), &c);
    return c.pixel;
  };
  const unsigned long red = pixel("#FF0000"), blue = pixel("#0000FF");
  const Window w = XCreateSimpleWindow(x, RootWindow(x, screen), 0, 0, DisplayWidth(x, screen),
                                       DisplayHeight(x, screen), 0, blue, blue);
  XMapRaised(x, w);
  XSync(x, False);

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
  TMRTCDesktopControl* controller = rig->controller->control.get();
  auto viewer = std::make_shared<FakeWinViewer>(rig->hostId());
  rig->call(testsupport::RigPeerValues(), testsupport::RigPeerValues(), viewer);

  auto lastFrame = [&] {
    std::lock_guard<std::recursive_mutex> g(viewer->lock);
    return viewer->lastFrame;
  };
  auto waitFor = [&](const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!pred()) {
      if (Clock::now() > until) return false;
      rig->signalling.run();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
  };
  int status = 0;
  if (!waitFor([&] { return isColour(lastFrame(), false); }, std::chrono::seconds(30))) {
    std::printf("latency %s: no frames\n", qPrintable(size));
    status = 1;
  } else {
    // Per sample: when the host's own capture shows the new colour, and when the
    // controller's viewer does.
    std::vector<double> captured, decoded, shown;
    const TPeerRef toHost = controller->GetPeer(rig->hostId());
    bool nowRed = false;
    for (int i = 0; i < kSamples + 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      nowRed = !nowRed;
      XSetWindowBackground(x, w, nowRed ? red : blue);
      XClearWindow(x, w);
      XSync(x, False);
      const auto t0 = Clock::now();
      double capturedMs = -1, decodedMs = -1;
      auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
      const bool ok = waitFor(
          [&] {
            if (capturedMs < 0 && isColour(hostClient->LocalFrame(), nowRed)) capturedMs = since();
            if (decodedMs < 0 && toHost && isColour(toHost->Frame(), nowRed)) decodedMs = since();
            return isColour(lastFrame(), nowRed);
          },
          std::chrono::seconds(5));
      if (!ok || i < 3) continue;  // the first few warm the encoder up
      shown.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (capturedMs >= 0) captured.push_back(capturedMs);
      if (decodedMs >= 0) decoded.push_back(decodedMs);
    }
    auto pct = [](std::vector<double> v, double p) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0.0 : v[size_t(p * double(v.size() - 1))];
    };
    // Where the time goes: the host's capture has it, the controller's engine has decoded
    // it, the session component has handed it to the viewer.
    std::printf("%s @30fps, 1-4 Mbit/s: capture-to-frame p50 %.1f ms  p95 %.1f ms  (n=%zu of %d)\n"
                "    captured p50 %.1f / p95 %.1f ms, decoded p50 %.1f / p95 %.1f ms, in the viewer p50 %.1f / p95 %.1f ms\n",
                qPrintable(size), pct(shown, 0.50), pct(shown, 0.95), shown.size(), kSamples, pct(captured, 0.50),
                pct(captured, 0.95), pct(decoded, 0.50), pct(decoded, 0.95), pct(shown, 0.50), pct(shown, 0.95));
  }
  std::fflush(stdout);
  rig.reset();
  XDestroyWindow(x, w);
  XCloseDisplay(x);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const QByteArray size = qgetenv(kSizeEnv);
  if (!size.isEmpty()) return child(QString::fromLatin1(size));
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
