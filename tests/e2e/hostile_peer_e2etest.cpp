// A stranger on the gateway against the real host program: it joined as a computer of its own
// and knows the host's access password, so the cloud grants it the pair after its own
// where-is-host. Whatever it sends then, the host's program, which never asked it for
// anything, starts no desktop viewer; a type the installations do not speak does not even
// pass the gateway.

#include <QFileInfo>
#include <QWebSocket>

#include "foundation/gateway_protocol.h"
#include "foundation/builtin_secrets.h"
#include "foundation/launchers.h"
#include "tests/e2e/session_driver.h"

namespace {

using Json = nlohmann::ordered_json;

const QString kStrangerPassword = QStringLiteral("Stranger-Pass-1");
const QString kStrangerDevice = QStringLiteral("DEV-STRANGER");

class HostilePeer : public e2e::PairTest {};

// The processes of an installation that run the desktop viewer (the program its main program
// carries and starts from a folder of its own).
int viewersBelow(const QString& home) {
  const QString folder = QLatin1Char('/') + QString::fromLatin1(kDirDesktopViewer) + QLatin1Char('/');
  int n = 0;
  for (qint64 pid : e2e::processesWithHomeBelow(home))
    if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().contains(folder)) ++n;
  return n;
}

TEST_F(HostilePeer, AStrangersMessagesStartNoViewerOnTheHost) {
  QWebSocket socket;
  QStringList heard;
  QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
    if (text == QLatin1String("ping")) socket.sendTextMessage(QStringLiteral("pong"));
    heard << text;
  });
  QString failure;
  QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), [&](QAbstractSocket::SocketError e) {
    failure = QString::number(int(e)) + " " + socket.errorString();
  });
  socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/socket/websocket").arg(pair().service().gatewayPort())));
  ASSERT_TRUE(e2e::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 20000))
      << failure.toStdString() << " | " << socket.errorString().toStdString() << " state " << int(socket.state()) << " port "
      << pair().service().gatewayPort() << " close " << socket.closeCode() << " " << socket.closeReason().toStdString()
      << "\n" << pair().service().log().right(3000).toStdString();
  const Json join{{"msg", "login"},
                  {"control", GatewayProtocol::ControlDigest(kStrangerPassword, MorvaneSecrets::gatewayProofConstant())
                                  .toStdString()},
                  {"id_remote", ""},
                  {"password_remote", kStrangerPassword.toStdString()},
                  {"username", "SYSTEM"},
                  {"device", "PC"},
                  {"device_guid", kStrangerDevice.toStdString()}};
  socket.sendTextMessage(QString::fromStdString(join.dump()));
  QString strangerId;
  ASSERT_TRUE(e2e::waitUntil(
      [&] {
        for (const QString& text : heard) {
          const Json j = Json::parse(text.toStdString(), nullptr, false);
          if (j.is_object() && j.value("type", "") == "login" && j.value("result", "") == "authorized")
            strangerId = QString::fromStdString(j.value("id_remote", ""));
        }
        return !strangerId.isEmpty();
      },
      e2e::kJoinLimitMs))
      << heard.join('\n').toStdString();
  const QString hostId = pair().hostId();
  ASSERT_TRUE(ServiceTest::whereIsHost(pair().service().port(), strangerId, kStrangerDevice, hostId, e2e::kHostPassword));

  auto send = [&](const char* type, const Json& payload) {
    socket.sendTextMessage(QString::fromStdString(Json{{"msg", "message"},
                                                       {"from", strangerId.toStdString()},
                                                       {"to", hostId.toStdString()},
                                                       {"type", type},
                                                       {"payload", payload.is_null() ? "" : payload.dump()},
                                                       {"device", "PC"},
                                                       {"remoteguid", "G-STRANGER"}}
                                                      .dump()));
  };
  send("bogus", Json{{"x", "1"}});
  send("offer", Json{{"type", "offer"}, {"sdp", "v=0"}});
  send("candidate", Json{{"label", 0}, {"id", "0"}, {"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}});

  EXPECT_TRUE(e2e::waitUntil(
      [&] { return pair().service().log().contains(strangerId + ": peer message of an unknown type to " + hostId + " dropped"); },
      e2e::kJoinLimitMs))
      << pair().service().log().toStdString();
  // The offer passed the gateway within the granted pair; the host's program dropped it.
  EXPECT_FALSE(pair().service().log().contains(strangerId + ": offer to " + hostId + " outside a granted connection"));
  // Either the host's program tells it dropped both, or a viewer comes up.
  const QString dropped = "[TPrimaryForm.DoOnPeerMessage2] no connection of ours waits for " + strangerId;
  e2e::waitUntil([&] { return pair().host().mainLog().count(dropped) >= 2 || viewersBelow(pair().host().home()) > 0; },
                 e2e::kJoinLimitMs);
  EXPECT_EQ(viewersBelow(pair().host().home()), 0) << pair().host().diagnostics();
  EXPECT_GE(pair().host().mainLog().count(dropped), 2) << pair().host().diagnostics();
  EXPECT_TRUE(pair().host().running());
  socket.close();
}

}  // namespace
