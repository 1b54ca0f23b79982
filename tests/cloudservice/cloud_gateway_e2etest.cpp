// The gateway of the real cloud service program, started on 127.0.0.1 with free ports, against
// scripted WebSocket clients: joins right and wrong, the relay after a real where-is-host with
// its stamping and refusals, IDNOTFOUND, a link dropped when it stops answering "ping", the
// throttle of failed joins, limits (path, message size), a command pushed by the
// administration, and a join over wss with the service's certificate.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QWebSocket>
#include <memory>

#include "foundation/gateway_protocol.h"
#include "foundation/builtin_secrets.h"
#include "tests/cloudservice/service_process.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace ServiceTest;

// Starts the service program as a process of its own and talks to its gateway through real
// WebSockets. The GatewayE2E tests share one service and one database, so computers and service
// state carry over from one test to the next; the tests after them start their own because they
// need other options or leave their address blocked. A Client gathers incoming texts in heard
// while the test waits, and await() goes through them in order of arrival, so a text it has passed
// over is not offered to a later await().
const QString kHost = "123456789";
const QString kHostPassword = "Host-Pass-1";
const QString kCtrl = "987654321";
const QString kCtrlPassword = "Ctrl-Pass-1";

// A WebSocket client that says what the test tells it and keeps what it hears.
class Client {
 public:
  // The handlers are connected before open(), so no early signal is missed. They capture this,
  // which is why a Client must stay at one address. TLS errors are printed but not ignored, so an
  // unknown certificate still ends the connection. Without tls the socket keeps its default
  // configuration.
  explicit Client(const QUrl& url, const QSslConfiguration* tls = nullptr) {
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& t) { heard << t; });
    QObject::connect(&socket, &QWebSocket::sslErrors, [](const QList<QSslError>& errors) {
      for (const QSslError& e : errors) fprintf(stderr, "TLS: %s\n", qPrintable(e.errorString()));
    });
    // QWebSocket::error names both a signal and a getter, so the overload has to be picked out.
    QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), [this](QAbstractSocket::SocketError) {
      fprintf(stderr, "socket: %s\n", qPrintable(socket.errorString()));
    });
    QObject::connect(&socket, &QWebSocket::disconnected, [this] {
      closed = true;
      closeCode = socket.closeCode();
    });
    if (tls) socket.setSslConfiguration(*tls);
    socket.open(url);
  }
  // The wait also ends when the link closes, so a refused connection is reported at once and not
  // after the time limit.
  bool connected() { return waitFor([this] { return socket.state() == QAbstractSocket::ConnectedState || closed; }) && !closed; }
  void send(const Json& j) { socket.sendTextMessage(QString::fromStdString(j.dump())); }
  void send(const QString& text) { socket.sendTextMessage(text); }
  // Waits for a text that `match` accepts; the last such text.
  std::optional<Json> await(const std::function<bool(const Json&)>& match, int limitMs = 10000) {
    // Returns the first text from the cursor on that match accepts and leaves the cursor just
    // behind it.
    std::optional<Json> found;
    waitFor(
        [&] {
          for (; seen < heard.size(); ++seen) {
            // Parsing without exceptions turns a bare word such as "ping" into a discarded value.
            // The matchers therefore ask is_object() first, since value() throws on anything that
            // is not an object.
            const Json j = Json::parse(heard[seen].toStdString(), nullptr, false);
            if (match(j)) {
              found = j;
              ++seen;
              return true;
            }
          }
          // Checked only after the loop has gone through what was heard, so an answer sent just
          // before the close is still found.
          return closed;
        },
        limitMs);
    return found;
  }
  // Compares whole texts, for the bare words that are not JSON. It looks through everything heard
  // so far and leaves the cursor of await() alone.
  bool heardText(const QString& word, int limitMs = 10000) {
    return waitFor([&] { return heard.contains(word) || closed; }, limitMs) && heard.contains(word);
  }

  QWebSocket socket;
  QStringList heard;
  qsizetype seen = 0;
  bool closed = false;
  int closeCode = 0;
};

// The digest in "control" is computed from the password and a built-in constant and has to fit the
// password sent beside it.
Json joinMessage(const QString& id, const QString& password, const QString& device = "DEV") {
  return Json{{"msg", "login"},
              {"control", GatewayProtocol::ControlDigest(password, MorvaneSecrets::gatewayProofConstant()).toStdString()},
              {"id_remote", id.toStdString()},
              {"password_remote", password.toStdString()},
              {"username", "SYSTEM"},
              {"device", "PC"},
              {"device_guid", device.toStdString()}};
}

// Accepts a login answer with any outcome; the caller looks at "result" itself.
bool isLogin(const Json& j) { return j.is_object() && j.value("msg", "") == "response" && j.value("type", "") == "login"; }

class GatewayE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app();
    dir = new QTemporaryDir();
    db = dir->filePath("cloud.db");
    // Both computers are in the database before the service starts, each with a device GUID, which
    // the where-is-host requests below have to name.
    admin(db, {"--hash-iterations", "1000", "--add-computer", kHost, kHostPassword, "--guid", "G-HOST", "--device-guid", "DEV-HOST"});
    admin(db, {"--hash-iterations", "1000", "--add-computer", kCtrl, kCtrlPassword, "--guid", "G-CTRL", "--device-guid", "DEV-CTRL"});
    service = new ServiceProcess(db, {"--gateway-ping", "1", "--gateway-pong-timeout", "1", "--gateway-outbox-poll", "100",
                                      "--gateway-max-per-source", "1000", "--gateway-join-timeout", "2"});
  }
  static void TearDownTestSuite() {
    // The service goes before the directory, because its database file lies in there.
    delete service;
    delete dir;
  }
  static QUrl url(const QString& path = "/socket/websocket") {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(service->gatewayPort()).arg(path));
  }
  // A client joined as `id`, answering every ping.
  static std::unique_ptr<Client> joined(const QString& id, const QString& password) {
    auto c = std::make_unique<Client>(url());
    EXPECT_TRUE(c->connected());
    // Without this answer the service would drop the link after about two seconds. The lambda
    // takes the address of the socket and not c, because c is moved out to the caller while the
    // Client on the heap stays where it is.
    QObject::connect(&c->socket, &QWebSocket::textMessageReceived, [s = &c->socket](const QString& t) {
      if (t == "ping") s->sendTextMessage("pong");
    });
    c->send(joinMessage(id, password));
    auto answer = c->await(isLogin);
    // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns nothing. The
    // client is therefore returned even when the join failed.
    EXPECT_TRUE(answer && (*answer)["result"] == "authorized") << (answer ? answer->dump() : "no answer");
    return c;
  }
  static QTemporaryDir* dir;
  static QString db;
  static ServiceProcess* service;
};
QTemporaryDir* GatewayE2E::dir = nullptr;
QString GatewayE2E::db;
ServiceProcess* GatewayE2E::service = nullptr;

TEST_F(GatewayE2E, JoinRightAndWrong) {
  ASSERT_NE(service->gatewayPort(), 0);
  auto host = joined(kHost, kHostPassword);
  Client wrong(url());
  ASSERT_TRUE(wrong.connected());
  wrong.send(joinMessage(kCtrl, "not-the-password"));
  auto answer = wrong.await(isLogin);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["result"], "unauthorized");
  // A refused join gets its answer first and is closed afterwards.
  EXPECT_TRUE(waitFor([&] { return wrong.closed; }));

  // A new installation gets an ID of its own.
  Client fresh(url());
  ASSERT_TRUE(fresh.connected());
  // An empty ID asks the service to choose one; the answer then carries nine digits.
  fresh.send(joinMessage("", "Fresh-Pass-1", "DEV-FRESH"));
  answer = fresh.await(isLogin);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["result"], "authorized");
  EXPECT_EQ((*answer)["id_remote"].get<std::string>().size(), 9u);
  EXPECT_EQ((*answer)["your_ip"], "127.0.0.1");
}

TEST_F(GatewayE2E, RelayAfterWhereIsHost) {
  auto host = joined(kHost, kHostPassword);
  auto ctrl = joined(kCtrl, kCtrlPassword);
  auto isInit = [](const Json& j) { return j.is_object() && j.value("type", "") == "init"; };
  // The address in here is a false claim on purpose; the host must receive the one the gateway
  // saw.
  const Json init{{"msg", "message"}, {"to", kHost.toStdString()}, {"type", "init"}, {"payload", ""},
                  {"ipaddress_public", "10.1.1.1"}};

  ctrl->send(init);  // no where-is-host yet
  // That nothing arrives can only be shown by waiting, here for 1.5 seconds. The refused message
  // gets no error that the test could wait for instead.
  EXPECT_FALSE(host->await(isInit, 1500));

  ASSERT_FALSE(whereIsHost(service->port(), kCtrl, "DEV-CTRL", kHost, "wrong"));
  ctrl->send(init);
  EXPECT_FALSE(host->await(isInit, 1500));

  // The right password from someone who only names the controller: no grant for it.
  for (const QString& forged : {QString(), QStringLiteral("DEV-HOST"), QStringLiteral("DEV-CTRL2")}) {
    // The password is right each time, but the device GUID is not the controller's: none, the
    // host's own, and the right one with a character added, which a comparison of beginnings would
    // accept.
    ASSERT_FALSE(whereIsHost(service->port(), kCtrl, forged, kHost, kHostPassword)) << forged.toStdString();
    ctrl->send(init);
    EXPECT_FALSE(host->await(isInit, 1500)) << forged.toStdString();
  }

  ASSERT_TRUE(whereIsHost(service->port(), kCtrl, "DEV-CTRL", kHost, kHostPassword));
  ctrl->send(init);
  auto got = host->await(isInit);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["from"], kCtrl.toStdString());
  EXPECT_EQ((*got)["ipaddress_public"], "127.0.0.1");

  // The host's offer goes back; a forged sender or a command never arrives.
  host->send(Json{{"msg", "message"}, {"to", kCtrl.toStdString()}, {"type", "offer"}, {"payload", "{}"}});
  auto offer = ctrl->await([](const Json& j) { return j.is_object() && j.value("type", "") == "offer"; });
  ASSERT_TRUE(offer);
  EXPECT_EQ((*offer)["from"], kHost.toStdString());
  // One link keeps its messages in order, so three are sent in a row and only the last is in order
  // itself. If it is the first relayed message the host hears, the two before it were dropped, and
  // no waiting is needed to show it.
  ctrl->send(Json{{"msg", "message"}, {"from", "111111111"}, {"to", kHost.toStdString()}, {"type", "candidate"}, {"payload", "{}"}});
  ctrl->send(Json{{"msg", "message"}, {"to", kHost.toStdString()}, {"type", "answer"}, {"payload", "{}"}, {"cmd", "uninstall"}});
  ctrl->send(Json{{"msg", "message"}, {"to", kHost.toStdString()}, {"type", "candidate"}, {"payload", "{\"n\":2}"}});
  auto next = host->await([](const Json& j) { return j.is_object() && j.value("msg", "") == "message"; });
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["payload"], "{\"n\":2}");  // the two before it were dropped

  // Nobody joined under that ID.
  ctrl->send(Json{{"msg", "message"}, {"to", "222333444"}, {"type", "wol"}, {"payload", ""}});
  // The reply is a bare word and not JSON, so it is looked for as a text.
  EXPECT_TRUE(ctrl->heardText("IDNOTFOUND"));
}

TEST_F(GatewayE2E, SilentLinkIsDropped) {
  auto answering = joined(kHost, kHostPassword);
  // A plain Client has no handler for "ping", unlike one made by joined().
  Client silent(url());
  ASSERT_TRUE(silent.connected());
  silent.send(joinMessage(kCtrl, kCtrlPassword));
  ASSERT_TRUE(silent.await(isLogin));
  EXPECT_TRUE(silent.heardText("ping"));
  // Ping every second, one second to answer: gone within a few seconds, the other one stays.
  EXPECT_TRUE(waitFor([&] { return silent.closed; }, 15000));
  // Both links were served during the same wait, so this one lived through the same pings by
  // answering them.
  EXPECT_FALSE(answering->closed);
  EXPECT_TRUE(service->log().contains(kCtrl + " dropped: no answer to ping"));
}

TEST_F(GatewayE2E, Limits) {
  Client wrongPath(url("/elsewhere"));
  EXPECT_TRUE(waitFor([&] { return wrongPath.closed; }));
  Client tooBig(url());
  ASSERT_TRUE(tooBig.connected());
  // 307200 one-byte characters, sent before any join.
  tooBig.send(QString(300 * 1024, 'x'));
  EXPECT_TRUE(waitFor([&] { return tooBig.closed; }));
  Client neverJoins(url());
  ASSERT_TRUE(neverJoins.connected());
  EXPECT_TRUE(waitFor([&] { return neverJoins.closed; }, 20000));  // the join time-out
}

TEST_F(GatewayE2E, PushedCommandReachesTheJoinedComputer) {
  auto host = joined(kHost, kHostPassword);
  // The command is queued by another process. The only thing it shares with the running service is
  // the database, where the service finds the entry at its next poll.
  EXPECT_EQ(admin(db, {"--push-command", kHost, "disconnect"}), "command queued\n");
  auto cmd = host->await([](const Json& j) { return j.is_object() && j.value("msg", "") == "cmd"; });
  ASSERT_TRUE(cmd);
  EXPECT_EQ((*cmd)["cmd"], "disconnect");
  // Only the four words.
  QProcess p;
  // Started directly because the exit code matters here, while admin() hands back only the output.
  p.start(serviceProgram(), {"--db", db, "--push-command", kHost, "format-disk"});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_NE(p.exitCode(), 0);
}

// A service of its own: its source address ends up blocked.
TEST(GatewayThrottle, FailedJoinsBlockTheSource) {
  app();
  QTemporaryDir dir;
  const QString db = dir.filePath("cloud.db");
  admin(db, {"--hash-iterations", "1000", "--add-computer", "555666777", "Victim-1"});
  // No options are passed, so the service's own default limits apply.
  ServiceProcess service(db);
  const QUrl url(QStringLiteral("ws://127.0.0.1:%1/socket/websocket").arg(service.gatewayPort()));
  for (int i = 0; i < 5; ++i) {
    // Each guess needs a new connection, since the service closes a link after a refused join.
    Client c(url);
    ASSERT_TRUE(c.connected());
    c.send(joinMessage("555666777", "guess-" + QString::number(i)));
    auto a = c.await(isLogin);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["result"], "unauthorized");
  }
  Client blocked(url);
  ASSERT_TRUE(blocked.connected());
  // The password is right this time. "blocked" instead of "authorized" shows that the source
  // address is looked at before the password counts.
  blocked.send(joinMessage("555666777", "Victim-1"));
  auto a = blocked.await(isLogin);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["result"], "blocked");
  const QString log = service.log();
  EXPECT_TRUE(log.contains("refused"));
  // Neither the real password nor a guessed one may appear in the log; a mistyped password can be
  // close to the real one.
  for (const char* secret : {"Victim-1", "guess-0"}) EXPECT_FALSE(log.contains(secret)) << secret;
}

TEST(GatewayTls, JoinOverWss) {
  app();
  QTemporaryDir dir;
  const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
  // The files have to exist before the service is started with them.
  ASSERT_TRUE(writeSelfSignedCertificate(cert, key));
  const QString db = dir.filePath("cloud.db");
  admin(db, {"--hash-iterations", "1000", "--add-computer", kHost, kHostPassword});
  ServiceProcess service(db, {"--cert", cert, "--key", key});
  ASSERT_NE(service.gatewayPort(), 0);
  const QUrl url(QStringLiteral("wss://127.0.0.1:%1/socket/websocket").arg(service.gatewayPort()));

  // An unknown certificate is refused by the client.
  Client untrusting(url);
  EXPECT_FALSE(untrusting.connected());

  QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
  // The certificate is self-signed, so adding it as an authority is enough for the client to
  // accept it.
  trusting.addCaCertificates(QSslCertificate::fromPath(cert));
  Client c(url, &trusting);
  ASSERT_TRUE(c.connected());
  c.send(joinMessage(kHost, kHostPassword));
  auto a = c.await(isLogin);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["result"], "authorized");
}

TEST(GatewayTls, PlainWsOnlyOnLoopback) {
  app();
  QTemporaryDir dir;
  QProcess p;
  // Listening on all addresses without a certificate must end the program with an error that names
  // the missing option. Port 0 takes any free port, so a port already in use cannot be the cause.
  p.start(serviceProgram(), {"--db", dir.filePath("cloud.db"), "--listen", "0.0.0.0", "--port", "0"});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_NE(p.exitCode(), 0);
  EXPECT_TRUE(p.readAllStandardError().contains("--cert"));
}

}  // namespace
