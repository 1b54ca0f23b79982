// The main program's gateway link against the real cloud service program on 127.0.0.1: it
// connects and joins, loses the service and reconnects with the watchdog intervals (timers run
// by hand, the clock injected), and two installations exchange a connection request and its
// answers through the gateway: a refusal by the host's user, then an accepted request whose
// offer comes from the engine's real WebRTC client and reaches the controller's viewer.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "cloud/cloud_globals.h"
#include "connection/connection_globals.h"
#include "connection/webrtc_client_port.h"
#include "engine/core/kovr_binding.h"
#include "engine/core/webrtc_client.h"
#include "foundation/clock.h"
#include "tests/cloudservice/service_process.h"
#include "tests/connection/connection_fakes.h"
#include "tests/connection/gateway_installation.h"

namespace {

using namespace ConnectionFakes;
using namespace ServiceTest;
using Json = MorvaneJson::Json;

const QString kHost = "123456789";
const QString kHostPassword = "Host-Pass-1";
const QString kCtrl = "987654321";
const QString kCtrlPassword = "Ctrl-Pass-1";

class LinkE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    GF_ResetConnectionGlobalsForTesting();
    GV_NewConnectionParam = TNewConnectionParam();
    ASSERT_TRUE(dir.isValid());
    db = dir.filePath("cloud.db");
    admin(db, {"--hash-iterations", "1000", "--add-computer", kHost, kHostPassword, "--device-guid", "DEV-" + kHost});
    admin(db, {"--hash-iterations", "1000", "--add-computer", kCtrl, kCtrlPassword, "--device-guid", "DEV-" + kCtrl});
    service = std::make_unique<ServiceProcess>(db);
    ASSERT_NE(service->gatewayPort(), 0);
  }
  void TearDown() override { MorvaneClock::resetForTesting(); }

  QTemporaryDir dir;
  QString db;
  std::unique_ptr<ServiceProcess> service;
};

TEST_F(LinkE2E, JoinsLosesTheServiceAndReconnects) {
  const QDateTime now = QDateTime::currentDateTime();
  MorvaneClock::setForTesting([now] { return now; });
  FakeCloudInstallation host(kHost, kHostPassword, service->gatewayPort());
  host.env.traceFolder = dir.path() + "/";
  host.controller->ConnectToGateway();
  ASSERT_TRUE(waitFor([&] { return host.connected(); })) << host.journal.calls.join('\n').toStdString();
  EXPECT_TRUE(host.journal.has("DesktopControl.SetID " + kHost));
  EXPECT_EQ(host.env.publicAddress, "127.0.0.1");
  EXPECT_EQ(host.link.WatchdogIntervalSeconds(), 3);

  // The trace shows the join and its answer, never the password.
  QFile trace(dir.path() + "/" + now.toString("dd_MM_yyyy") + "WebSocket.txt");
  ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
  const QByteArray traced = trace.readAll();
  EXPECT_TRUE(traced.contains("\"msg\":\"login\""));
  EXPECT_TRUE(traced.contains("\"result\":\"authorized\""));
  EXPECT_FALSE(traced.contains(kHostPassword.toUtf8()));

  // Last used 100 s ago: after the loss the watchdog waits 10 s.
  GV_SetLastInOutConnectionTime(now.addSecs(-100));
  const quint16 gatewayPort = service->gatewayPort();
  service->kill();
  ASSERT_TRUE(waitFor([&] { return host.disconnected(); }));
  ASSERT_TRUE(waitFor([&] { return host.watchdogWaiting(10000); }));

  // Three attempts while the service is down: the third doubles the interval.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_EQ(host.timers.fire(10000), 1) << attempt;
    ASSERT_TRUE(waitFor([&] { return host.watchdogWaiting(attempt < 3 ? 10000 : 20000); })) << attempt;
  }
  EXPECT_EQ(host.controller->_connectionAttempt, 3);

  // The service is back on its port: the next attempt joins again and resets the watchdog.
  service = std::make_unique<ServiceProcess>(db, QStringList{"--gateway-port", QString::number(gatewayPort)});
  ASSERT_EQ(service->gatewayPort(), gatewayPort);
  ASSERT_EQ(host.timers.fire(20000), 1);
  ASSERT_TRUE(waitFor([&] { return host.connected(); }));
  EXPECT_EQ(host.link.WatchdogIntervalSeconds(), 3);
  EXPECT_EQ(host.controller->_connectionAttempt, 0);
}

TEST_F(LinkE2E, UnansweredHeartbeatIsALoss) {
  FakeCloudInstallation host(kHost, kHostPassword, service->gatewayPort());
  host.controller->ConnectToGateway();
  ASSERT_TRUE(waitFor([&] { return host.connected(); }));
  // A heartbeat the gateway answers: the link stays.
  ASSERT_EQ(host.timers.fire(15000), 1);
  ASSERT_TRUE(waitFor([&] { return !host.timers.startedIntervals().contains(3000); }));
  EXPECT_TRUE(host.link.IsConnected());
  // One whose answer is not in within the time-out: the link is lost and the watchdog waits.
  ASSERT_EQ(host.timers.fire(15000), 1);
  ASSERT_EQ(host.timers.fire(3000), 1);
  ASSERT_TRUE(waitFor([&] { return host.disconnected(); }));
  EXPECT_TRUE(host.controller->_disconnected);
  EXPECT_FALSE(host.link.IsConnected());
}

TEST_F(LinkE2E, ConnectionRequestAndItsAnswersTravelThroughTheGateway) {
  // The host runs the engine's real WebRTC client when the engine library is built.
  const QString bin = qEnvironmentVariable("MORVANE_BIN_DIR");
  const bool engine = !bin.isEmpty() && QFile::exists(bin + "/libMorvaneKOVR.so");
  std::unique_ptr<TWebRtcClientVcl> client;
  std::unique_ptr<TWebRtcClientPort> port;
  if (engine) {
    qputenv("MORVANE_ICE_LOCAL_ADDRESS", "127.0.0.1");
    SetEngineLibraryFolder(bin);
    client = std::make_unique<TWebRtcClientVcl>();
    client->AudioCallEnabled = false;
    TPeerConnectionConstraints pcc;
    pcc.ReceiveAudio = false;
    client->SetPeerConnectionConstraints(pcc);
    port = std::make_unique<TWebRtcClientPort>(*client);
  }
  FakeCloudInstallation host(kHost, kHostPassword, service->gatewayPort(), {.rtc = port.get()});
  FakeCloudInstallation ctrl(kCtrl, kCtrlPassword, service->gatewayPort());
  host.controller->ConnectToGateway();
  ctrl.controller->ConnectToGateway();
  ASSERT_TRUE(waitFor([&] { return host.connected() && ctrl.connected(); }));
  ASSERT_TRUE(whereIsHost(service->port(), kCtrl, "DEV-" + kCtrl, kHost, kHostPassword));

  // The host's user refuses: the controller, waiting for this host, learns it.
  GV_NewConnectionParam.IdTHost = kHost;
  ctrl.controller->Answer(kHost);
  ASSERT_TRUE(waitFor([&] { return !host.prompt.open.empty(); }));
  EXPECT_EQ(host.prompt.open.front().first.idIncomingConnection, kCtrl);
  EXPECT_EQ(host.prompt.open.front().first.ipIncomingConnection, "127.0.0.1");  // stamped by the gateway
  host.prompt.answer(TIncomingConnectionAnswer{});
  ASSERT_TRUE(waitFor([&] { return GV_NewConnectionParam.ErrorType == "IDIPNOTALLOWED "; }));
  EXPECT_EQ(GV_LastAnsweringPeer(), kHost);

  // Asked again and allowed: the host adds the controller and offers.
  if (engine) {
    host.window.onInitializeClientRTCConnection = [&](bool activate) {
      if (activate) client->SetActive(true);
    };
    host.desktop.onAddPeer = [&](const QString& id, int endpoint, const TPeerValues& v) {
      return client->AddPeer(id, endpoint, true, v) != nullptr;
    };
    // What the host's engine events do with an offer: send it to the controller.
    TConnectionController* hostController = host.controller.get();
    client->OnSdpCreateSuccess = [hostController](const TPeerRef&, const QString& type, const QString& sdp) {
      QMetaObject::invokeMethod(
          qApp,
          [hostController, type, sdp] {
            const QString payload = QString::fromUtf8(
                MorvaneJson::dump(Json{{"type", type.toStdString()}, {"sdp", sdp.toStdString()}}));
            hostController->SendToSocketServer(hostController->PrepareJSONMessage("message", kCtrl, type, payload, QString()));
          },
          Qt::QueuedConnection);
    };
  }
  // This time as the controller's own attempt, which its viewer is started for (the cloud's
  // where-is-host above already granted the pair).
  GV_NewConnectionParam = TNewConnectionParam();
  ctrl.out().ConnectToHost(kHost, kHostPassword, "0", QString());
  ASSERT_FALSE(ctrl.cloud.whereIsHost.empty()) << ctrl.journal.calls.join('\n').toStdString();
  {
    auto done = std::move(ctrl.cloud.whereIsHost.front());
    ctrl.cloud.whereIsHost.pop_front();
    TWhereIsHostResult found;
    found.callOk = true;
    found.device = "PC";
    done(found);
  }
  ASSERT_TRUE(waitFor([&] { return !host.prompt.open.empty(); }));
  TIncomingConnectionAnswer yes;
  yes.aborted = false;
  yes.allowFileSharing = true;
  yes.shareClipboard = true;
  host.prompt.answer(yes);
  if (!engine) {
    EXPECT_TRUE(host.journal.has("Rtc.CreateOffer " + kCtrl));
    FAIL() << "libMorvaneKOVR.so is not built in MORVANE_BIN_DIR: the offer itself is not made";
  }
  EXPECT_TRUE(host.journal.has("AddPeer " + kCtrl + " 0 1 0"));
  // The offer reaches the controller, which starts a viewer for the host and hands it over.
  ASSERT_TRUE(waitFor([&] { return !ctrl.viewers.lines.isEmpty(); })) << ctrl.journal.calls.join('\n').toStdString();
  EXPECT_TRUE(ctrl.journal.has("StartViewer " + kHost + " PC"));
  const QString line = ctrl.viewers.lines.first();
  ASSERT_TRUE(line.startsWith(kHost + " "));
  const Json offer = Json::parse(line.mid(kHost.size() + 1).toStdString(), nullptr, false);
  EXPECT_EQ(offer["from"], kHost.toStdString());
  EXPECT_EQ(offer["type"], "offer");
  const Json payload = Json::parse(offer["payload"].get<std::string>(), nullptr, false);
  EXPECT_TRUE(QString::fromStdString(payload["sdp"].get<std::string>()).startsWith("v=0"));
  EXPECT_TRUE(GV_NewConnectionParam.ResponceReceived);
  client->OnSdpCreateSuccess = nullptr;
  client->SetActive(false);
}

}  // namespace
