// Two main programs' connection controllers on one machine, each with its own user database
// folder, meet through the real cloud service and gateway on 127.0.0.1: the controller connects
// by ID and password, the host's user approves, the host's real session component and WebRTC
// client stream to a viewer on the controller side over loopback ICE, the controller's viewer
// pipe writes its history row, and the controller closes the session; the host wrote a
// "CONNECT" and a "DISCONNECT" row. The viewer program is played by this test: a pipe server
// named as the viewer's, and a session component of its own. Runs on the test's X server.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "cloud/cloud_globals.h"
#include "connection/connection_globals.h"
#include "connection/connection_services_real.h"
#include "connection/desktop_control_port.h"
#include "connection/gateway_link.h"
#include "connection/host_session_events.h"
#include "connection/outgoing_connection.h"
#include "connection/viewer_pipes_port.h"
#include "connection/webrtc_client_port.h"
#include "engine/core/kovr_binding.h"
#include "engine/core/webrtc_client.h"
#include "engine/session/desktop_control.h"
#include "foundation/builtin_secrets.h"
#include "foundation/date_helpers.h"
#include "foundation/db_user.h"
#include "foundation/pipe_protocol.h"
#include "ipc/pipe_viewer.h"
#include "platform/display/display_backend.h"
#include "platform/os/local_pipe_peer.h"
#include "tests/cloudservice/service_process.h"
#include "tests/connection/connection_fakes.h"
#include "tests/connection/gateway_installation.h"
#include "tests/engine/session/session_fakes.h"

namespace {

using namespace ConnectionFakes;
using namespace ServiceTest;
using Json = MorvaneJson::Json;

const QString kHost = "123456789";
const QString kHostPassword = "Host-Pass-1";
const QString kCtrl = "987654321";
const QString kCtrlPassword = "Ctrl-Pass-1";
constexpr qint64 kViewerPid = 4000001;

// The host's rows go to its real database; the test also sees them in order.
class RecordingStore : public TUserDatabaseStore {
 public:
  using TUserDatabaseStore::TUserDatabaseStore;
  bool InsertControlAction(const TControlConnected& c, const QString& when, const QString& action) override {
    rows << action + " " + c.Id();
    return TUserDatabaseStore::InsertControlAction(c, when, action);
  }
  QStringList rows;
};

// The viewer program is this test: starting it only names its pipe.
class TestViewerPipes : public TViewerPipesPort {
 public:
  qint64 StartViewer(const QString&, const QString&, bool, bool) override { return kViewerPid; }
};

class TwoInstallations : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString bin = qEnvironmentVariable("MORVANE_BIN_DIR");
    if (bin.isEmpty() || !QFile::exists(bin + "/libMorvaneKOVR.so"))
      FAIL() << "libMorvaneKOVR.so is not built in MORVANE_BIN_DIR";
    app();
    ASSERT_TRUE(dir.isValid());
    qputenv("MORVANE_HOME", (dir.path() + "/ctrl-home").toUtf8());
    qputenv("MORVANE_ICE_LOCAL_ADDRESS", "127.0.0.1");
    SetEngineLibraryFolder(bin);
    GF_ResetConnectionGlobalsForTesting();
    GV_NewConnectionParam = TNewConnectionParam();

    const QString db = dir.filePath("cloud.db");
    admin(db, {"--hash-iterations", "1000", "--add-computer", kHost, kHostPassword, "--device-guid", "DEV-" + kHost});
    admin(db, {"--hash-iterations", "1000", "--add-computer", kCtrl, kCtrlPassword, "--device-guid", "DEV-" + kCtrl});
    service = std::make_unique<ServiceProcess>(db);
    ASSERT_NE(service->gatewayPort(), 0);
    UseLocalCloudService(service->port(), kCtrl);  // the cloud calls of this process are the controller's

    // Each installation's user database in a folder of its own.
    for (const char* f : {"/host-db/", "/ctrl-db/"}) QDir().mkpath(dir.path() + f);
    hostDb = std::make_unique<TDBUser>(dir.path() + "/host-db/");
    ASSERT_EQ(hostDb->ConnectDB(), "");
    GF_SetPipeViewerOwner(nullptr, dir.path() + "/ctrl-db/");
    TPipeViewerContext viewerContext;
    viewerContext.ownAccessPassword = kCtrlPassword;  // the viewer's cloud calls prove the controller
    GF_SetPipeViewerContext(viewerContext);
  }
  void TearDown() override {
    // The links go while every port is alive; then the host's engine events stop arriving.
    if (ctrl) ctrl->link.Stop();
    if (host) host->link.Stop();
    hostEventsReceiver.reset();
    if (viewerClient) viewerClient->SetActive(false);
    viewerDesktop.reset();
    viewerClient.reset();
    ctrl.reset();
    host.reset();
    hostDesktopPort.reset();
    hostRtc.reset();
    hostStore.reset();
    hostDesktop.reset();
    hostClient.reset();
    GF_SetPipeViewerOwner(nullptr, QString());
    GF_SetPipeViewerContext(TPipeViewerContext());
    GF_RemovePipeViewer(kHost);
    SetEngineLibraryFolder(QString());
    qunsetenv("MORVANE_HOME");
  }

  // What both installations have beyond the pair's defaults.
  static void configure(Installation& s) {
    s.env.facts.ipaddressLan = "127.0.0.1";
    s.env.facts.versionRemote = "4.6.0.1";  // the cloud hands the host's version to the controller's viewer
    s.env.facts.screenWidth = 640;
    s.env.facts.screenHeight = 360;
  }
  std::unique_ptr<TWebRtcClientVcl> newClient() {
    auto c = std::make_unique<TWebRtcClientVcl>();
    c->AudioCallEnabled = false;
    TPeerConnectionConstraints pcc;
    pcc.ReceiveAudio = false;
    c->SetPeerConnectionConstraints(pcc);
    return c;
  }

  // Runs the events, the controller's attempt and relay timers and the viewer's pipe until pred.
  bool pump(const std::function<bool()>& pred, int limitMs = 30000) {
    return waitFor(
        [&] {
          if (ctrl) {
            ctrl->timers.fire(30);
            ctrl->timers.fire(200);
          }
          readViewerPipe();
          return pred();
        },
        limitMs);
  }

  // The viewer program's side of its pipe: the host's relayed messages go into its session.
  void readViewerPipe() {
    if (!viewerSocket) {
      viewerSocket = viewerServer.nextPendingConnection();
      if (!viewerSocket) return;
    }
    pipeBuffer += viewerSocket->readAll();
    int end;
    while ((end = pipeBuffer.indexOf("\r\n")) >= 0) {
      const QByteArray line = pipeBuffer.left(end);
      pipeBuffer.remove(0, end + 2);
      const auto m = MorvaneJson::parseObject(line);
      if (!m) continue;
      if (MorvaneJson::text(*m, "command", false) == QLatin1String("HELLO")) ++hellos;
      if (MorvaneJson::text(*m, "msg", false) != QLatin1String("message")) continue;
      const QString type = MorvaneJson::text(*m, "type", false);
      const auto payload = MorvaneJson::parse(MorvaneJson::text(*m, "payload", false).toUtf8());
      if (!payload) continue;
      if (type == "offer") {
        TPeerValues values;
        values.Device = "PC";
        values.FullRemoteVersion = 40600001;
        values.ShareClipboard = true;
        values.ShareFiles = true;
        ASSERT_TRUE(viewerDesktop->AddPeer(kHost, viewerClient->FindEndPoint(), false, 0, values));
        viewer = std::make_shared<FakeWinViewer>(kHost);
        viewer->SetStatus(ViewerStatus::Connecting);
        viewerDesktop->AddDViewer(kHost, viewer);
        viewerClient->CreateAnswer(kHost, type, MorvaneJson::pathText(*payload, "$.sdp", false));
      } else if (type == "candidate") {
        viewerClient->AddIceCandidate(kHost, MorvaneJson::pathText(*payload, "$.id", false),
                                      MorvaneJson::pathText(*payload, "$.label", false),
                                      MorvaneJson::pathText(*payload, "$.candidate", false));
      }
    }
  }

  // Both controllers join the gateway, the controller connects by ID and password, the host's
  // user approves, and the session is up: the host streams to the test's viewer and lists
  // the controller.
  void establishSession() {
    // The host: the real session component and WebRTC client behind the controller's ports.
    hostClient = newClient();
    hostClient->CameraId = KOVR_CAMERA_SCREEN;
    TVideoConstraints video;
    video.MaxWidth = 640;
    video.MaxHeight = 360;
    video.MaxFramerate = 10;
    hostClient->SetVideoConstraints(video);
    hostDesktop = std::make_unique<TMRTCDesktopControl>();
    hostDesktop->SetClientWebRTC(hostClient.get());
    hostDesktop->SetDisplayBackend(CreateXRandrDisplayBackend());
    hostRtc = std::make_unique<TWebRtcClientPort>(*hostClient);
    hostDesktopPort = std::make_unique<TDesktopControlPort>(*hostDesktop);
    hostStore = std::make_unique<RecordingStore>([this] { return hostDb.get(); });
    InstallationOptions hostPorts;
    hostPorts.rtc = hostRtc.get();
    hostPorts.desktop = hostDesktopPort.get();
    hostPorts.store = hostStore.get();  // the host opens no viewer: its viewer pipes stay the fake
    host = std::make_unique<Installation>(kHost, kHostPassword, service->gatewayPort(), hostPorts);
    configure(*host);
    hostEventsReceiver = std::make_unique<QObject>();
    hostDesktopPort->Bind(*hostClient, host->controller->HostEvents(), hostEventsReceiver.get());
    host->window.onInitializeClientRTCConnection = [this](bool activate) {
      if (activate) hostClient->SetActive(true);
    };

    // The controller: its main program's controller with the real viewer pipes; the viewer's
    // session runs here.
    InstallationOptions ctrlPorts;
    ctrlPorts.viewers = &ctrlViewers;
    ctrl = std::make_unique<Installation>(kCtrl, kCtrlPassword, service->gatewayPort(), ctrlPorts);
    configure(*ctrl);
    ASSERT_TRUE(listenOnLocalPipe(&viewerServer, QString::fromLatin1(PipeProtocol::kViewerPipePrefix) +
                                                     QString::number(kViewerPid)));
    viewerClient = newClient();
    viewerDesktop = std::make_unique<TMRTCDesktopControl>();
    viewerDesktop->SetClientWebRTC(viewerClient.get());
    viewerDesktop->SetID(kCtrl);
    viewerDesktop->Connect();
    viewerClient->SetActive(true);
    TConnectionController* ctrlController = ctrl->controller.get();
    viewerClient->OnSdpCreateSuccess = [ctrlController](const TPeerRef&, const QString& type, const QString& sdp) {
      QMetaObject::invokeMethod(qApp, [=] {
        ctrlController->SendPeerMessage(kHost, type, QString::fromUtf8(MorvaneJson::dump(
                                                         Json{{"type", type.toStdString()}, {"sdp", sdp.toStdString()}})));
      });
    };
    viewerClient->OnIceCandidate = [ctrlController](const TPeerRef&, int label, const QString& mid, const QString& c) {
      QMetaObject::invokeMethod(qApp, [=] {
        ctrlController->SendPeerMessage(
            kHost, "candidate",
            QString::fromUtf8(MorvaneJson::dump(Json{{"label", label}, {"id", mid.toStdString()}, {"candidate", c.toStdString()}})));
      });
    };

    host->controller->ConnectToGateway();
    ctrl->controller->ConnectToGateway();
    ASSERT_TRUE(pump([&] {
      return host->controller->_clientStatus.load() == CT_TClientState::Connected &&
             ctrl->controller->_clientStatus.load() == CT_TClientState::Connected;
    }));

    // Connect: where-is-host, "init", the host's user approves.
    ctrl->controller->Outgoing().ConnectToHost(kHost, kHostPassword, "0", QString());
    ASSERT_TRUE(pump([&] { return !host->prompt.open.empty(); })) << ctrl->journal.calls.join('\n').toStdString();
    TIncomingConnectionAnswer yes;
    yes.aborted = false;
    yes.allowFileSharing = true;
    yes.shareClipboard = true;
    host->prompt.answer(yes);

    // The attempt ends with the host's offer; the session is established over loopback.
    ASSERT_TRUE(pump([&] { return !ctrl->controller->Outgoing().GV_ConnectionInProgress.load(); }));
    EXPECT_TRUE(GV_NewConnectionParam.Connected) << ctrl->journal.calls.join('\n').toStdString();
    ASSERT_TRUE(pump([&] {
      const TPeerRef a = hostDesktop->GetPeer(kCtrl), b = viewerDesktop->GetPeer(kHost);
      return a && b && PeerStatusIsConnected(a->ConnectionStatus()) && PeerStatusIsConnected(b->ConnectionStatus()) &&
             host->controller->HostEvents().ConnectedControllerIds() == QStringList{kCtrl};
    })) << "the session was not established";
    EXPECT_GE(hellos, 1) << "the viewer got its configuration";
    EXPECT_EQ(hostStore->rows, QStringList{"CONNECT " + kCtrl});
    EXPECT_TRUE(host->journal.has("OPENCHATROOM " + kCtrl));
  }

  QTemporaryDir dir;
  std::unique_ptr<ServiceProcess> service;
  std::unique_ptr<TDBUser> hostDb;
  std::unique_ptr<TWebRtcClientVcl> hostClient, viewerClient;
  std::unique_ptr<TMRTCDesktopControl> hostDesktop, viewerDesktop;
  // The host's real ports and the controller's viewer pipes outlive the installations.
  std::unique_ptr<TWebRtcClientPort> hostRtc;
  std::unique_ptr<TDesktopControlPort> hostDesktopPort;
  std::unique_ptr<RecordingStore> hostStore;
  TestViewerPipes ctrlViewers;
  std::unique_ptr<Installation> host, ctrl;
  std::unique_ptr<QObject> hostEventsReceiver;
  std::shared_ptr<FakeWinViewer> viewer;
  QLocalServer viewerServer;
  QLocalSocket* viewerSocket = nullptr;
  QByteArray pipeBuffer;
  int hellos = 0;
};

TEST_F(TwoInstallations, ConnectApproveSessionClose) {
  ASSERT_NO_FATAL_FAILURE(establishSession());

  // The viewer reports the session: the controller's history row.
  viewerSocket->write(MorvaneJson::line(Json{{"command", "CONTOHOST"}, {"id", kHost.toStdString()}}));
  viewerSocket->flush();
  TDBUser ctrlDb(dir.path() + "/ctrl-db/");
  ASSERT_EQ(ctrlDb.ConnectDB(), "");
  EXPECT_TRUE(pump([&] { return ctrlDb.getLastInOutConnectTime() != GF_ZeroDateTime(); }))
      << "no history row on the controller";

  // Close: the controller asks to end the session; the host drops it and records it.
  ASSERT_TRUE(viewerDesktop->SecureSendText(kHost, "|Exec|CCall|"));
  ASSERT_TRUE(pump([&] { return host->controller->HostEvents().ConnectedControllerIds().isEmpty(); }));
  EXPECT_EQ(hostStore->rows, (QStringList{"CONNECT " + kCtrl, "DISCONNECT " + kCtrl}));
  EXPECT_TRUE(host->journal.has("CLOSECHATROOM " + kCtrl));
  EXPECT_NE(hostDb->getLastInOutConnectTime(), GF_ZeroDateTime());
}

// The host's program leaves the gateway as it does when its user closes it: every session
// ends with the close word, and the client stops right after. The word still reaches the
// viewer, which shows that the host ended the session instead of waiting for a lost link.
TEST_F(TwoInstallations, HostLeavingTellsTheViewerBeforeTheCallGoes) {
  ASSERT_NO_FATAL_FAILURE(establishSession());
  ASSERT_TRUE(host->controller->DisconnectFromGateway(CT_TReasonsToDisconnect::toDisconnect));
  EXPECT_TRUE(pump([&] { return viewer->Status() == ViewerStatus::DisconnectedByHost; }))
      << "the viewer's state: " << int(viewer->Status());
}

}  // namespace
