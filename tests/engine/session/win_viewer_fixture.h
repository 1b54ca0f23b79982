#pragma once
// What the viewer control's tests share: the application, a clock the test moves, and a
// real viewer control registered with a real controller-side session component over the
// fake engine, so what the control sends is read from the engine's channels.

#include "engine/session/win_viewer.h"
#include "foundation/clock.h"
#include "tests/engine/session/session_fakes.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

inline QApplication* viewerTestApplication() {
  static int argc = 1;
  static char name[] = "win_viewer_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// Time that moves only when the test moves it (the watchdog, the stopwatches, file names).
class ManualClock {
 public:
  explicit ManualClock(const QDateTime& start = QDateTime::currentDateTime()) : base_(start) {
    MorvaneClock::setForTesting([this] { return base_.addMSecs(offsetMs_.load()); });
  }
  ~ManualClock() { MorvaneClock::resetForTesting(); }
  void advance(qint64 ms) { offsetMs_ += ms; }
  QDateTime now() const { return base_.addMSecs(offsetMs_.load()); }

 private:
  const QDateTime base_;
  std::atomic<qint64> offsetMs_{0};
};

// The window tests' name for the kit's wait (tests/support/wait_until.h).
inline bool eventually(const std::function<bool()>& done, int limitMs = 10000) { return testsupport::waitUntil(done, limitMs); }

inline TMRTCFrameRef solidFrame(int width, int height, QColor colour) {
  QByteArray bytes(width * height * 4, '\0');
  for (int i = 0; i < width * height; ++i) {
    bytes[i * 4 + 0] = char(colour.blue());
    bytes[i * 4 + 1] = char(colour.green());
    bytes[i * 4 + 2] = char(colour.red());
  }
  return TMRTCFrame::fromBgra(reinterpret_cast<const uint8_t*>(bytes.constData()), width, height);
}

inline void saveScreenshot(QWidget* widget, const QString& name) {
  const QString folder = qEnvironmentVariable("MORVANE_BUILD_DIR") + "/screenshots";
  QDir().mkpath(folder);
  widget->grab().save(folder + "/" + name + ".png");
}

// A viewer of host kHostId, registered with the controller's session component.
class ViewerFixture {
 public:
  static inline const QString kHostId = QStringLiteral("123456789");

  explicit ViewerFixture(const QString& device = "PC", const QString& version = "4.6.0.1") {
    viewerTestApplication();
    viewer = std::make_unique<TMRTCWinViewer>();
    viewer->resize(960, 540);
    viewer->HostPC().setDevice(device);
    viewer->HostPC().setVersionRemote(version);
    layout = std::make_shared<TFakeDisplayBackend>();
    viewer->SetKeyboardLayoutSource(layout);
    TPeerValues values = SessionFixture::values(false, true, true, SessionFixture::kVersion, device);
    peer = session.client->AddPeer(kHostId, session.client->FindEndPoint(), false, values);
    session.control->AddDViewer(kHostId, viewer->SessionHandle());
    viewer->SetPeer(peer);
  }
  ~ViewerFixture() {
    viewer.reset();
    QCoreApplication::processEvents();
  }

  void connectPeer(TPeerConnectionStatus status = TPeerConnectionStatus::pcCONNECTED) {
    peer->SetConnectionStatus(status);
  }
  // Texts the control sent to the host on the main channel (after its sends settled).
  QStringList sentTexts() {
    viewer->WaitForSends();
    return session.sentTexts(kHostId);
  }
  // Input commands the control sent on the desktop-events channel.
  QStringList sentInput() {
    viewer->WaitForSends();
    QStringList out;
    for (const QByteArray& p : session.sentPackets(kHostId, '3', MRTCChannelLabels::kDesktopEvents))
      out << QString::fromUtf8(p);
    return out;
  }
  // A frame of the host as the engine hands it over, through the component's worker.
  void deliverFrame(const TMRTCFrameRef& frame) {
    peer->SetFrame(frame);
    session.control->ClientWebRTCRenderFrame(false, kHostId, frame->width, frame->height);
    session.control->WaitForWorkers();
  }

  SessionFixture session;
  std::shared_ptr<TFakeDisplayBackend> layout;
  TPeerRef peer;
  std::unique_ptr<TMRTCWinViewer> viewer;
};
