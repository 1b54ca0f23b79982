// Peer messages relayed per second and their round-trip time through the cloud service's
// gateway, with 2, 100 and 1000 joined installations, all on 127.0.0.1. The service runs in this
// process on a thread of its own; the installations are WebSocket clients on the main thread,
// in controller/host pairs that hold a where-is-host grant (asked through the REST API, as the
// program does). Each controller keeps a few ICE-candidate messages in flight to its host, which
// sends each one back: every round trip is two relays. A plain WebSocket echo server on the same
// machine is measured first as the baseline (one relay's worth of transport, no gateway).
//
//   cloudservice_gateway_bench [round trips per pair for the 2-installation case, default 4000]
//
// Bounded: every phase has a deadline; the figures say how much was done in it.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bench/cloudservice/service_thread.h"
#include "cloudservice/cloud_auth.h"
#include "cloudservice/cloud_server.h"
#include "foundation/gateway_protocol.h"
#include "foundation/builtin_secrets.h"

namespace {

using Json = nlohmann::ordered_json;
// A pair sends its next message only when an earlier one has come back, so this also caps how much
// can queue up for one pair.
constexpr int kWindow = 8;               // messages in flight per pair
constexpr qint64 kPhaseDeadlineMs = 60000;
// With 1000 installations there are 500 pairs and about 80 round trips for each; with 100 there
// are 50 pairs and about 800 each.
constexpr int kTotalRoundTrips = 40000;  // shared by all pairs of one run

// Runs the main thread's events until the condition holds. The client sockets and the network
// manager live on this thread and make no progress outside it, so every wait has to go through
// here rather than sleep. The result says whether the condition was met; the condition is tried
// once more at the limit.
bool waitFor(const std::function<bool()>& done, qint64 limitMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Client and service share this process, so 1000 installations need about 2000 descriptors for
// their two socket ends, more than a common soft limit allows. The soft limit is raised to the
// hard one; if that fails the run goes on with what it has.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}


// A plain echo server: the baseline.
class EchoThread : public QThread {
 public:
  // Written by the echo thread and polled by the main thread, hence atomic; 0 means not listening
  // yet.
  std::atomic<quint16> port{0};

 protected:
  void run() override {
    // Created inside run so that the server and its sockets belong to this thread and are served
    // by its exec, not by the main thread that drives the client.
    QWebSocketServer server(QStringLiteral("echo"), QWebSocketServer::NonSecureMode);
    QObject::connect(&server, &QWebSocketServer::newConnection, [&server] {
      while (QWebSocket* s = server.nextPendingConnection()) {
        // With s as the context, the connection goes away together with the socket.
        QObject::connect(s, &QWebSocket::textMessageReceived, s, [s](const QString& t) { s->sendTextMessage(t); });
        QObject::connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
      }
    });
    server.listen(QHostAddress::LocalHost, 0);
    // Set only after listen, so whoever sees a port can connect to it.
    port = server.serverPort();
    exec();
  }
};

// Gives nine digits for every index used: 0 becomes 100000000 and 999 becomes 100000999.
QString idOf(int i) { return QString::number(100000000 + i); }

// The last member, n, holds "sequence:sentNs", for example "17:250000". It is what readMark looks
// for when the message comes back.
QString candidateMessage(const QString& to, qint64 sequence, qint64 sentNs) {
  // Built once and reused, since it is the same in every message. It is JSON text carried as a
  // string inside the outer message, so its quotes are escaped there.
  static const QString payload = QString::fromUtf8(MorvaneJson::dump(
      Json{{"label", 0},
           {"id", "0"},
           {"candidate", "candidate:842163049 1 udp 1677729535 127.0.0.1 51234 typ srflx raddr 127.0.0.1 rport 51234 "
                         "generation 0 ufrag EsAw network-cost 999"}}));
  Json j{{"msg", "message"},
         {"to", to.toStdString()},
         {"type", "candidate"},
         {"payload", payload.toStdString()},
         {"computer_descr", "bench-pc"},
         {"computer_name", "bench-pc"},
         {"ipaddress_lan", "192.168.1.10"},
         {"ipaddress_public", ""},
         {"organization_name", "Bench"},
         {"device", "PC"},
         {"remoteversion", "4.6.0.1"},
         {"fullremoteversion", "40600001"},
         {"UseDefaultICE", "0"},
         {"remoteguid", "GUID"},
         {"n", std::to_string(sequence) + ":" + std::to_string(sentNs)}};
  return QString::fromUtf8(MorvaneJson::dump(j, MorvaneJson::Escape::Ascii));
}

// The "n" member without parsing the whole message.
bool readMark(const QString& text, qint64* sentNs) {
  const int at = text.lastIndexOf(QLatin1String("\"n\":\""));
  if (at < 0) return false;
  // The 5 skips the characters of "n":" so that the colon found is the one inside the value: from
  // "17:250000" the result is 250000.
  const int colon = text.indexOf(QLatin1Char(':'), at + 5);
  const int end = text.indexOf(QLatin1Char('"'), colon);
  // When no colon was found, the search for the quote began at a meaningless place; its result is
  // dropped here.
  if (colon < 0 || end < 0) return false;
  *sentNs = text.mid(colon + 1, end - colon - 1).toLongLong();
  return true;
}

// roundTrips counts the messages that came back, not those sent. joinSeconds stays 0 for the
// baseline, which leaves out the join note in its line.
struct Figures {
  int installations = 0;
  int pairs = 0;
  qint64 roundTrips = 0;
  double seconds = 0;
  std::vector<double> rttMs;
  double joinSeconds = 0;
};

void print(const char* name, Figures f) {
  std::sort(f.rttMs.begin(), f.rttMs.end());
  auto pct = [&](double p) {
    if (f.rttMs.empty()) return 0.0;
    return f.rttMs[std::min(f.rttMs.size() - 1, size_t(p * double(f.rttMs.size())))];
  };
  // The factor of 2 applies to the baseline as well, where it counts the message to the echo
  // server and the one back.
  const double relays = f.seconds > 0 ? double(f.roundTrips) * 2.0 / f.seconds : 0.0;
  std::printf("%-24s %5d joined %4d pairs  %7lld round trips  %9.0f relayed msg/s  rtt p50 %7.3f ms  p99 %7.3f ms",
              name, f.installations, f.pairs, static_cast<long long>(f.roundTrips), relays, pct(0.50), pct(0.99));
  if (f.joinSeconds > 0) std::printf("  (joined in %.2f s)", f.joinSeconds);
  std::printf("\n");
  std::fflush(stdout);
}

// Drives round trips over `senders`, whose texts come back through `onEcho`; stops at the
// total or the deadline.
Figures drive(std::vector<QWebSocket*>& senders, const std::vector<QString>& targets, int total) {
  Figures f;
  f.pairs = int(senders.size());
  QElapsedTimer clock;
  clock.start();
  qint64 started = 0, done = 0;
  // Reserved in advance so that growing the vector does not disturb the measurement.
  f.rttMs.reserve(size_t(total));
  std::vector<QMetaObject::Connection> links;
  auto sendOne = [&](size_t pair) {
    // The total is shared by all pairs, so a pair whose answers return faster sends more of the
    // messages.
    if (started >= total) return;
    ++started;
    senders[pair]->sendTextMessage(candidateMessage(targets[pair], started, clock.nsecsElapsed()));
  };
  for (size_t p = 0; p < senders.size(); ++p) {
    // Connected without a context object, and the handler refers to locals of this call; the
    // disconnect at the end is what keeps it from running after they are gone.
    links.push_back(QObject::connect(senders[p], &QWebSocket::textMessageReceived, [&, p](const QString& text) {
      qint64 sentNs = 0;
      // Texts without a mark, such as other messages from the service, are neither counted nor
      // answered with a new send.
      if (!readMark(text, &sentNs)) return;
      // The mark returns unchanged, so both times come from this one clock and no second clock has
      // to agree with it.
      f.rttMs.push_back(double(clock.nsecsElapsed() - sentNs) / 1e6);
      ++done;
      sendOne(p);
    }));
  }
  // Filled in turns, one message for every pair before the second for any. With 500 pairs 4000
  // messages are in flight after this.
  for (int w = 0; w < kWindow; ++w)
    for (size_t p = 0; p < senders.size(); ++p) sendOne(p);
  // A message that never returns keeps done below started, and the phase then lasts until its
  // deadline; that waiting time is part of the seconds.
  waitFor([&] { return done >= started && started >= total; }, kPhaseDeadlineMs);
  f.seconds = double(clock.nsecsElapsed()) / 1e9;
  f.roundTrips = done;
  for (auto& c : links) QObject::disconnect(c);
  return f;
}

Figures baseline(int total) {
  EchoThread echo;
  echo.start();
  waitFor([&] { return echo.port != 0; }, 10000);
  QWebSocket client;
  client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(echo.port.load())));
  waitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, 10000);
  std::vector<QWebSocket*> senders{&client};
  // One client with the same window as a gateway pair. The target id only fills the message, as
  // the echo server does not read it.
  Figures f = drive(senders, {QStringLiteral("000000000")}, total);
  f.installations = 1;
  client.close();
  echo.quit();
  // A QThread must not be destroyed while it still runs, so its end is awaited here.
  echo.wait();
  return f;
}

Figures throughGateway(int installations, int totalRoundTrips) {
  QTemporaryDir dir;
  TCloudServiceConfig config;
  config.databasePath = dir.filePath("bench.db");
  config.hashIterations = 1000;  // the joins are not what is measured
  // All installations share one address, so limits per source and per message rate would otherwise
  // be measured instead of the relay. The ping interval of an hour keeps pings out of the run.
  config.throttleThreshold = 1000000;
  config.gatewayMaxPerSource = 100000;
  config.gatewayMessagesPerSecond = 1000000;
  config.gatewayMessageBurst = 1000000;
  config.gatewayPingSeconds = 3600;
  {
    TCloudStorage storage;
    QString error;
    // The empty figures show up as a line of zeros.
    if (!storage.Open(config.databasePath, &error)) return {};
    for (int i = 0; i < installations; ++i) {
      // The password Pw-i and the device id D followed by i are built again in the same way for
      // the login and the where-is-host request below; they have to stay equal.
      storage.UpsertComputer(idOf(i), QStringLiteral("G%1").arg(i),
                             CloudAuth::HashAccessPassword(QStringLiteral("Pw-%1").arg(i), config.hashIterations));
      storage.SetComputerFacts(idOf(i), Json{{"device_guid", "D" + std::to_string(i)}});
    }
  }
  ServiceThread service(config);
  service.start();
  waitFor([&] { return service.gatewayPort != 0 || service.failed; }, 30000);
  Figures f;
  f.installations = installations;
  if (service.failed) return f;

  // Everybody joins.
  QElapsedTimer joinClock;
  joinClock.start();
  std::vector<std::unique_ptr<QWebSocket>> sockets;
  // Changed by the socket handlers, which run on this thread inside waitFor, so a plain int is
  // enough.
  int joinedCount = 0;
  const QUrl url(QStringLiteral("ws://127.0.0.1:%1/socket/websocket").arg(service.gatewayPort.load()));
  const QString proof = MorvaneSecrets::gatewayProofConstant();
  for (int i = 0; i < installations; ++i) {
    auto s = std::make_unique<QWebSocket>();
    QWebSocket* raw = s.get();
    // The login goes out from this signal because text can be sent only after the WebSocket
    // handshake.
    QObject::connect(raw, &QWebSocket::connected, [raw, i, proof] {
      const QString password = QStringLiteral("Pw-%1").arg(i);
      raw->sendTextMessage(QString::fromStdString(Json{{"msg", "login"},
                                                       {"control", GatewayProtocol::ControlDigest(password, proof).toStdString()},
                                                       {"id_remote", idOf(i).toStdString()},
                                                       {"password_remote", password.toStdString()},
                                                       {"device_guid", "D" + std::to_string(i)}}
                                                      .dump()));
    });
    // The handler has to disconnect itself, but its connection is known only after connect
    // returns, so both share this holder. Disconnecting makes each socket count once, however many
    // later texts contain the word.
    auto joinWatch = std::make_shared<QMetaObject::Connection>();
    *joinWatch = QObject::connect(raw, &QWebSocket::textMessageReceived, [&joinedCount, joinWatch](const QString& t) {
      if (t.contains(QLatin1String("\"authorized\""))) {
        ++joinedCount;
        QObject::disconnect(*joinWatch);
      }
    });
    // open only begins the connection, and both handlers are already in place when its events are
    // processed.
    raw->open(url);
    // At i = 199 the wait below asks for more than 99 joins, so the first hundred must be in while
    // the second may still be under way; at i = 99 it passes at once.
    sockets.push_back(std::move(s));
    // Open in batches so the pending-connection queue never overflows.
    if (i % 100 == 99) waitFor([&] { return joinedCount > i - 100; }, kPhaseDeadlineMs);
  }
  // Covers the last batches, which the waits inside the loop leave open.
  waitFor([&] { return joinedCount == installations; }, kPhaseDeadlineMs);
  f.joinSeconds = double(joinClock.nsecsElapsed()) / 1e9;
  if (joinedCount != installations) std::fprintf(stderr, "only %d of %d joined\n", joinedCount, installations);

  // Controllers (even) ask where their host (the next one) is; hosts send every candidate back.
  QNetworkAccessManager nam;
  int granted = 0, asked = 0;
  const int pairs = installations / 2;
  // Pair p is made of the installations 2p and 2p + 1: for p = 3, number 6 controls and number 7
  // is the host.
  for (int p = 0; p < pairs; ++p) {
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/api/computers/whereisthehost").arg(service.port.load())));
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The controller's id appears only in this header; the body names the host and its password.
    req.setRawHeader("From", ("Morvane Remote " + idOf(2 * p)).toUtf8());
    QNetworkReply* reply = nam.post(
        req, QByteArray::fromStdString(Json{{"id_remote", idOf(2 * p + 1).toStdString()},
                                            {"password_remote", QStringLiteral("Pw-%1").arg(2 * p + 1).toStdString()},
                                            {"hashed_password", "0"}}
                                           .dump()));
    ++asked;
    QObject::connect(reply, &QNetworkReply::finished, [reply, &granted] {
      // An answer counts as a grant only if its error text is empty.
      if (reply->readAll().contains("\"err\":\"\"")) ++granted;
      reply->deleteLater();
    });
    // Pauses when more than 32 requests have no grant yet and goes on at 16, so the 500 requests
    // of the largest run are not all queued at once.
    if (asked - granted > 32) waitFor([&] { return asked - granted <= 16; }, kPhaseDeadlineMs);
  }
  waitFor([&] { return granted == pairs; }, kPhaseDeadlineMs);
  if (granted != pairs) std::fprintf(stderr, "only %d of %d pairs granted\n", granted, pairs);

  std::vector<QWebSocket*> senders;
  std::vector<QString> targets;
  for (int p = 0; p < pairs; ++p) {
    senders.push_back(sockets[size_t(2 * p)].get());
    targets.push_back(idOf(2 * p + 1));
    QWebSocket* host = sockets[size_t(2 * p + 1)].get();
    const QString back = idOf(2 * p);
    QObject::connect(host, &QWebSocket::textMessageReceived, host, [host, back](const QString& text) {
      qint64 sentNs = 0;
      if (!readMark(text, &sentNs)) return;
      // The host builds a new message because the receiver is now the controller, but passes on
      // the original send time, so the controller measures the whole way there and back.
      host->sendTextMessage(candidateMessage(back, 0, sentNs));
    });
  }
  // drive returns new figures that replace f as a whole, so the join time is kept aside and put
  // back together with the number of installations.
  const double joinSeconds = f.joinSeconds;
  f = drive(senders, targets, totalRoundTrips);
  f.installations = installations;
  f.joinSeconds = joinSeconds;
  // Drops the connections at once without a closing handshake. The sockets go before the service
  // stops, and while the locals their handlers refer to still exist.
  for (auto& s : sockets) s->abort();
  sockets.clear();
  service.quit();
  service.wait();
  return f;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  // Has to come before the first run, as it is the 1000 installations that need the higher limit.
  raiseDescriptorLimit();
  const int smallTotal = argc > 1 ? std::clamp(atoi(argv[1]), 100, 200000) : 4000;
  std::printf("gateway relay on 127.0.0.1: %d messages in flight per pair, each round trip = 2 relays\n", kWindow);
  // The echo and the run with 2 installations use the same count and one pair each, so these two
  // lines can be compared directly.
  print("baseline: plain echo", baseline(smallTotal));
  print("gateway", throughGateway(2, smallTotal));
  print("gateway", throughGateway(100, kTotalRoundTrips));
  print("gateway", throughGateway(1000, kTotalRoundTrips));
  return 0;
}
