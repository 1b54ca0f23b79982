// A real session between two session components over the real engine library, on this
// test's own X server: the host streams the X screen, the controller's viewer gets frames
// of it, the controller's keys are typed into a window on the host, clipboard texts go
// both ways, and a view-only controller's input never reaches the host. ICE is pinned to
// 127.0.0.1; signalling is relayed by the test thread. Every wait is bounded.

#include "engine/core/cursor_source_x11.h"
#include "engine/core/input_injection.h"
#include "engine/core/kovr_binding.h"
#include "engine/core/webrtc_client.h"
#include "engine/core/x11_input_sink.h"
#include "engine/session/desktop_control.h"
#include "platform/display/display_backend.h"
#include "tests/engine/session/session_fakes.h"
#include "tests/support/session_rig.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Xlib last: its macros clash with Qt headers included after it.
#include "tests/engine/session/x11_host_window.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
constexpr auto kWaitLimit = 20s;
const QString kHostId = testsupport::kRigHostId;
const QString kControllerId = testsupport::kRigControllerId;

// The application object the clipboard needs, for the whole run.
class TGuiApp : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "session_x11test";
    static char* argv[] = {name};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QGuiApplication> app_;
};
const auto* const kGuiApp = ::testing::AddGlobalTestEnvironment(new TGuiApp);

class SessionX11 : public ::testing::Test {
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
    host = rig->host->control.get();
    controller = rig->controller->control.get();
    host->OnReceiveClipboard = [](const TPeerRef&, const QString& format, const QString& text) {
      if (format != "CLIPTXT") return;
      // The clipboard belongs to the user-interface thread.
      QMetaObject::invokeMethod(qApp, [text] { QGuiApplication::clipboard()->setText(text); }, Qt::QueuedConnection);
    };
    controller->OnReceiveClipboard = [this](const TPeerRef&, const QString& format, const QString& text) {
      std::lock_guard<std::mutex> g(lock);
      if (format == "CLIPTXT") clipboardAtController << text;
    };
    controller->OnReceiveRigths = [this](const TPeerRef&, bool allowControl, bool files) {
      std::lock_guard<std::mutex> g(lock);
      rights << QString("%1%2").arg(allowControl).arg(files);
    };
  }
  void TearDown() override {
    host = controller = nullptr;
    rig.reset();
    DE_SetInputSink(nullptr);
  }

  // Runs relayed signalling and the application's events until pred holds.
  bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = kWaitLimit) {
    return rig->waitFor(pred, limit);
  }

  // Opens the session: the host registers the controller and streams, the controller
  // keeps a viewer of the host.
  bool openSession(bool viewOnly) {
    TPeerValues seenByHost = testsupport::RigPeerValues();
    seenByHost.AllowOnlyWieving = viewOnly;
    seenByHost.ShareClipboard = true;
    seenByHost.ShareFiles = true;
    TPeerValues seenByController = seenByHost;
    seenByController.AllowOnlyWieving = false;
    viewer = std::make_shared<FakeWinViewer>(kHostId);
    viewer->SetStatus(ViewerStatus::Connecting);
    return rig->open(seenByHost, seenByController, viewer, kWaitLimit);
  }
  // One key typed on the controller, as its viewer sends it.
  bool typeKey(uint16_t vk, QChar ch) {
    const QString layout = QStringLiteral("00000409");
    kovr_handle none = 0;
    for (const char* edge : {"Down", "Up"}) {
      const QString command = QString("|KeySTD|%1|%2|%3|%4").arg(edge).arg(vk).arg(ch).arg(layout);
      if (!controller->SecureSendPackToPeer(kHostId, TPackType::PkT_DesktopEvent, QString(), none, false,
                                            command.toUtf8(), 3000))
        return false;
    }
    return true;
  }

  THostWindow window;
  std::unique_ptr<testsupport::SessionRig> rig;
  TMRTCDesktopControl* host = nullptr;        // the rig's host side
  TMRTCDesktopControl* controller = nullptr;  // the rig's controller side
  std::shared_ptr<FakeWinViewer> viewer;
  std::mutex lock;
  QStringList clipboardAtController, rights;
};

TEST_F(SessionX11, ControllerSeesTheHostScreenTypesIntoItAndSharesTheClipboard) {
  ASSERT_TRUE(openSession(false)) << "ICE did not connect on loopback";
  EXPECT_EQ(host->ControlIds(), QStringList({kControllerId}));
  EXPECT_TRUE(host->InStreaming());

  // Frames of the host's screen reach the viewer.
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard<std::recursive_mutex> g(viewer->lock);
    return viewer->frames >= 3;
  })) << "no frames";
  TMRTCFrameRef frame;
  {
    std::lock_guard<std::recursive_mutex> g(viewer->lock);
    frame = viewer->lastFrame;
  }
  ASSERT_TRUE(frame && frame->isValid());
  EXPECT_EQ(viewer->DesktopHostWidth(), 640);
  EXPECT_EQ(viewer->DesktopHostHeight(), 360);
  const QImage picture = frame->image().copy();
  const QRgb centre = picture.pixel(picture.width() / 3, picture.height() / 3);
  EXPECT_GT(qGreen(centre), 180) << "the host's green window is what the controller sees";
  EXPECT_LT(qRed(centre), 80);
  EXPECT_LT(qBlue(centre), 80);
  const QString shots = qEnvironmentVariable("MORVANE_BUILD_DIR") + "/screenshots";
  QDir().mkpath(shots);
  picture.save(shots + "/session_controller_view.png");

  // The controller's keys land in the host's focused window.
  ASSERT_TRUE(typeKey(0x48, 'h'));
  ASSERT_TRUE(typeKey(0x49, 'i'));
  EXPECT_TRUE(pumpUntil([&] { return window.typed() == "hi"; })) << window.typed().toStdString();

  // Host to controller: the controller asks for the host's clipboard text.
  const QString hostText = QStringLiteral("host text \u00e9 \u4f60");
  QGuiApplication::clipboard()->setText(hostText);
  ASSERT_TRUE(controller->SecureSendText(kHostId, "|GetClip|"));
  EXPECT_TRUE(pumpUntil([&] {
    std::lock_guard<std::mutex> g(lock);
    return clipboardAtController.contains(hostText);
  }));
  // Controller to host: a long text in pieces lands in the host's clipboard whole.
  const QString controllerText = QStringLiteral("controller \u00fc ") + QString(70000, QChar('x'));
  ASSERT_TRUE(controller->SecureSendClipboardToPeer(kHostId, MRTCFraming::ToUtf16LE(controllerText), 3000));
  EXPECT_TRUE(pumpUntil([&] { return QGuiApplication::clipboard()->text() == controllerText; }));

  // The controller asks to close; the host lets it go and stops streaming, then the
  // controller closes its side.
  ASSERT_TRUE(controller->SecureSendText(kHostId, "|Exec|CCall|"));
  EXPECT_TRUE(pumpUntil([&] { return host->ControlIds().isEmpty() && !host->InStreaming(); }));
  EXPECT_EQ(host->GetPeer(kControllerId), nullptr);
  EXPECT_EQ(controller->CloseViewerCall(kHostId, false), viewer);
  EXPECT_EQ(controller->getViewersCount(), 0);
}

TEST_F(SessionX11, ViewOnlyControllersInputNeverReachesTheHost) {
  ASSERT_TRUE(openSession(true));
  ASSERT_TRUE(controller->SecureSendText(kHostId, "|RERIGHTS|"));
  EXPECT_TRUE(pumpUntil([&] {
    std::lock_guard<std::mutex> g(lock);
    return rights == QStringList({"01"});
  })) << "the host tells the controller it may only watch";
  QTemporaryDir logs;
  ASSERT_TRUE(logs.isValid());
  host->SetLogPath(logs.path() + "/");
  host->SetLogActive(true);
  ASSERT_TRUE(typeKey(0x58, 'x'));
  // The host says when it refused the key (once for each edge) ...
  const auto refusals = [&] {
    QString text;
    for (const QString& name : QDir(logs.path()).entryList(QDir::Files)) {
      QFile f(logs.path() + "/" + name);
      if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
    }
    return int(text.count("refused packet '3' from " + kControllerId));
  };
  ASSERT_TRUE(pumpUntil([&] { return refusals() == 2; }));
  // ... and the same controller given control afterwards gets its next key through.
  host->GetPeer(kControllerId)->SetOnlyWieving(false);
  ASSERT_TRUE(typeKey(0x59, 'y'));
  EXPECT_TRUE(pumpUntil([&] { return window.typed().contains('y'); }));
  EXPECT_EQ(window.typed(), QString("y"));
}

}  // namespace
