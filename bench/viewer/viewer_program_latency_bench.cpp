// Input latency of the desktop viewer program against a real host: from a key pressed on the
// viewer's X server to the key arriving at the host's window on the host's X server, through
// the program, its engine client, the real engine library on loopback and the host's session
// component and input injection (p50/p95), next to the same key pressed straight on the
// host's X server (the injection floor).
//
// Run without arguments: the harness starts an X server of its own for the host
// (scripts/xvfb-exec) and runs itself there; the viewer gets a second one.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "tests/viewer/viewer_host_rig.h"

namespace {

using namespace viewerhost;

constexpr const char* kChildEnv = "MORVANE_VIEWER_LATENCY_CHILD";
constexpr int kKeys = 60;
constexpr int kKeyLimitMs = 5000;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Presses and releases one key on `at`, waits for it at the host's window: milliseconds, or
// a negative value when it did not arrive in time. Two keys take turns: a release followed at
// once by a press of the same key is what the viewer's toolkit reads as auto-repeat, which a
// hand does not type.
double oneKey(TViewerHostRig& rig, Display* at) {
  static int turn = 0;
  const int before = rig.pattern->typed().size();
  const KeyCode code = XKeysymToKeycode(at, (turn++ % 2) ? XK_s : XK_a);
  QElapsedTimer t;
  t.start();
  XTestFakeKeyEvent(at, code, True, CurrentTime);
  XFlush(at);
  const bool arrived = rig.run([&] { return rig.pattern->typed().size() > before; }, kKeyLimitMs);
  const double ms = double(t.nsecsElapsed()) / 1e6;
  XTestFakeKeyEvent(at, code, False, CurrentTime);
  XFlush(at);
  return arrived ? ms : -1;
}

int child() {
  TViewerHostRig rig;
  QString why;
  if (!rig.prepare(&why)) {
    std::printf("viewer program latency: %s\n", qPrintable(why));
    return 1;
  }
  TOwnXServer viewerX;
  if (!viewerX.display()) {
    std::printf("viewer program latency: no X server for the viewer\n");
    return 1;
  }
  rig.pattern = std::make_unique<TPatternWindow>(rig.display, "#FF00FF");
  QString error;
  if (!DE_InstallX11InputSink(QString(), &error)) {
    std::printf("viewer program latency: %s\n", qPrintable(error));
    return 1;
  }
  const quint64 handle = rig.startViewer(viewerX.name());
  rig.startHost();
  Display* vd = viewerX.display();
  const bool shown = handle && rig.run([&] {
    const QRect rect = rig.windowRect(vd, handle);
    return rect.isValid() && rig.patternShare(grabRoot(vd), rect) > 0.3;
  });
  if (!shown) {
    std::printf("viewer program latency: no session\n");
    rig.shutdown();
    return 1;
  }
  XSetInputFocus(vd, Window(handle), RevertToParent, CurrentTime);
  XSync(vd, False);
  // The first key also waits for the window to take the keyboard.
  bool ready = false;
  for (int i = 0; i < 20 && !ready; ++i) ready = oneKey(rig, vd) >= 0;

  std::vector<double> viaViewer, direct;
  int lost = 0;
  for (int i = 0; i < kKeys && ready; ++i) {
    const double ms = oneKey(rig, vd);
    if (ms < 0) ++lost;
    else viaViewer.push_back(ms);
  }
  for (int i = 0; i < kKeys; ++i) {
    const double ms = oneKey(rig, rig.display);
    if (ms >= 0) direct.push_back(ms);
  }
  std::printf("key press to the host's X server: through the viewer program p50 %.2f ms p95 %.2f ms (n=%zu of %d, "
              "%d lost); pressed on the host's X server p50 %.2f ms p95 %.2f ms (n=%zu)\n",
              percentile(viaViewer, 0.5), percentile(viaViewer, 0.95), viaViewer.size(), kKeys, lost,
              percentile(direct, 0.5), percentile(direct, 0.95), direct.size());
  rig.shutdown();
  return viaViewer.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qgetenv(kChildEnv).isEmpty()) return child();
  QCoreApplication app(argc, argv);
  const QString self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kChildEnv, "1");
  if (!env.contains("MORVANE_BIN_DIR"))
    env.insert("MORVANE_BIN_DIR", QDir::cleanPath(QFileInfo(self).dir().absoluteFilePath("../bin")));
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::ForwardedChannels);
  run.start(QStringLiteral(MORVANE_SOURCE_ROOT) + "/scripts/xvfb-exec", {"--screen", "1280x720x24", self});
  if (!run.waitForFinished(300000)) return 1;
  return run.exitCode();
}
