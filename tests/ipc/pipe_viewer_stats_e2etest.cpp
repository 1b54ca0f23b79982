// The statistics record of a viewer connection against the real cloud service on 127.0.0.1:
// however often the viewer reports its route, the cloud gets one record, and the record is
// closed when the viewer goes, also when it goes while the record is being opened. The cloud
// calls pass a relay of the test's own, which lets the viewer go at the moment the opening
// request is under way.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "cloud/cloud_globals.h"
#include "foundation/globals.h"
#include "foundation/line_framer.h"
#include "foundation/pipe_protocol.h"
#include "ipc/local_link.h"
#include "ipc/pipe_viewer.h"
#include "tests/cloudservice/service_process.h"
#include "tests/ipc/ipc_test_support.h"
#include "tests/ipc/recording_main_form.h"

namespace {

using ipctest::pumpUntil;

const QString kHost = "123456789";
const QString kHostPassword = "Host-Pass-1";
const QString kCtrl = "987654321";

// Every statistics record of the cloud's database: (id, ended).
QList<QPair<qint64, qint64>> statsRecords(const QString& db) {
  QList<QPair<qint64, qint64>> rows;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return rows;
  }
  sqlite3_busy_timeout(h, 2000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, "SELECT id, ended FROM stats ORDER BY id", -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) rows.append({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1)});
  sqlite3_finalize(st);
  sqlite3_close(h);
  return rows;
}

int openRecords(const QList<QPair<qint64, qint64>>& rows) {
  int n = 0;
  for (const auto& r : rows) n += r.second == 0;
  return n;
}

// Passes TCP connections on to the cloud service. With `onOpening` set, the first request that
// opens a statistics record runs it first, and the request goes on once `release` holds.
class HoldingRelay {
 public:
  explicit HoldingRelay(quint16 upstreamPort) : upstream_(upstreamPort) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* client = server_.nextPendingConnection()) relay(client);
    });
  }
  quint16 port() const { return server_.serverPort(); }
  std::function<void()> onOpening;
  std::function<bool()> release;
  bool held = false;

 private:
  void relay(QTcpSocket* client) {
    auto* up = new QTcpSocket(client);
    up->connectToHost(QHostAddress::LocalHost, upstream_);
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(up, &QTcpSocket::readyRead, client, [client, up] { client->write(up->readAll()); });
    QObject::connect(up, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    QObject::connect(client, &QTcpSocket::disconnected, client, [client] { client->deleteLater(); });
    QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, up, pending] {
      *pending += client->readAll();
      if (onOpening && !held && pending->contains("POST /api/connectionstats")) {
        held = true;
        onOpening();
        holdThenSend(up, pending);
        return;
      }
      if (!holding_) {
        up->write(*pending);
        pending->clear();
      }
    });
  }
  // Sends what was held once `release` holds (or after a generous bound), polling the
  // condition on the event loop the opening request pumps.
  void holdThenSend(QTcpSocket* up, std::shared_ptr<QByteArray> pending) {
    holding_ = true;
    auto* poll = new QTimer(up);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QPointer<QTcpSocket> target(up);
    QObject::connect(poll, &QTimer::timeout, poll, [this, poll, target, pending, started] {
      if (!(release && release()) && started->elapsed() < 20000) return;
      poll->stop();
      holding_ = false;
      if (target) target->write(*pending);
      pending->clear();
      poll->deleteLater();
    });
    poll->start(5);
  }

  QTcpServer server_;
  quint16 upstream_;
  bool holding_ = false;
};

// The viewer's end of its pipe: serves it, keeps the one client.
class ScriptedViewer {
 public:
  explicit ScriptedViewer(uint32_t pid) {
    QString error;
    listening = ipcListen(&server, QString::fromLatin1(PipeProtocol::kViewerPipePrefix) + QString::number(pid), &error);
    QObject::connect(&server, &QLocalServer::newConnection, [this] { client = server.nextPendingConnection(); });
  }
  void send(const QByteArray& lines) {
    client->write(lines);
    client->flush();
  }
  QLocalServer server;
  QLocalSocket* client = nullptr;
  bool listening = false;
};

QByteArray routeReport() {
  return QByteArray(R"({"command":"CONSTAT","RemoteHost":")") + kHost.toUtf8() +
         R"(","GuidHost":"DEV-HOST","RemoteCandidateType":"host","RemoteCandidateProtocol":"udp",)"
         R"("RemoteCandidateIp":"127.0.0.1","LocalCandidateType":"host","LocalCandidateProtocol":"udp",)"
         R"("LocalCandidateIp":"127.0.0.1","RemoteIP":"127.0.0.1"})" "\r\n";
}

class ViewerStats : public ::testing::Test {
 protected:
  void SetUp() override {
    ipctest::coreApp();
    ASSERT_TRUE(home.isValid());
    qputenv("MORVANE_HOME", home.path().toUtf8());
    GF_ResetStateForTesting();
    db = home.filePath("cloud.db");
    ServiceTest::admin(db, {"--hash-iterations", "1000", "--add-computer", kHost, kHostPassword, "--device-guid",
                            "DEV-HOST"});
    // The cloud believes the controller's ID only with its device GUID.
    ServiceTest::admin(db, {"--hash-iterations", "1000", "--add-computer", kCtrl, "Ctrl-Password-1", "--device-guid",
                            "DEV-CTRL"});
    service = std::make_unique<ServiceTest::ServiceProcess>(db);
    ASSERT_NE(service->port(), 0);
    // The cloud lets this controller report on the host only after a right password.
    ASSERT_TRUE(ServiceTest::whereIsHost(service->port(), kCtrl, "DEV-CTRL", kHost, kHostPassword));
    relay = std::make_unique<HoldingRelay>(service->port());
    TCloudEndpoints e;
    e.RestApiURL = e.RestAPIAuthURL = QStringLiteral("http://127.0.0.1");
    e.RestApiPort = e.RestAPIAuthPort = relay->port();
    e.RestApiPath.clear();
    e.RestAPIAuthPath.clear();
    GF_SetCloudEndpoints(e);
    TCloudClientIdentity identity;
    identity.IdRemote = kCtrl;
    identity.DeviceGuid = QStringLiteral("DEV-CTRL");
    GF_SetCloudClientIdentity(identity);
    GF_SetPipeViewerOwner(&form, QString());
    viewer = GF_GetPipeViewer(kHost);
    ASSERT_TRUE(viewer);
    viewer->SetPid(uint32_t(QCoreApplication::applicationPid()));
    viewer->removalDelayMs = 10;
    script = std::make_unique<ScriptedViewer>(viewer->Pid());
    ASSERT_TRUE(script->listening);
    ASSERT_TRUE(GF_ConnectPipeViewer(viewer, 5000, 50));
    ASSERT_TRUE(pumpUntil([&] { return script->client != nullptr; }));
  }
  void TearDown() override {
    script.reset();
    viewer.reset();
    GF_RemovePipeViewer(kHost);
    GF_SetPipeViewerOwner(nullptr, QString());
    relay.reset();
    service.reset();
    qunsetenv("MORVANE_HOME");
    GF_ResetStateForTesting();
  }
  bool viewerRemoved() const { return form.calls().contains("RemovePipeViewer(" + kHost + ")"); }

  QTemporaryDir home;
  QString db;
  RecordingMainForm form;
  std::unique_ptr<ServiceTest::ServiceProcess> service;
  std::unique_ptr<HoldingRelay> relay;
  std::shared_ptr<TPipeViewer> viewer;
  std::unique_ptr<ScriptedViewer> script;
};

TEST_F(ViewerStats, ARouteReportedAgainKeepsTheOneRecordWhichClosesWithTheViewer) {
  script->send(routeReport() + routeReport());
  ASSERT_TRUE(pumpUntil([&] { return openRecords(statsRecords(db)) == 1; }, 20000))
      << service->log().right(3000).toStdString();
  ASSERT_TRUE(pumpUntil([&] { return viewer->IdStats().size() > 0; }));
  const QString id = viewer->IdStats();
  // A later report, the record long open; the line after it shows it was read.
  script->send(routeReport() + R"({"command":"WAKEUPME","handle":"12"})" "\r\n");
  ASSERT_TRUE(pumpUntil([&] { return form.calls().contains("SetAppInForeground(12)"); }));
  script->client->disconnectFromServer();
  ASSERT_TRUE(pumpUntil([&] { return viewerRemoved(); }));
  ASSERT_TRUE(pumpUntil([&] { return openRecords(statsRecords(db)) == 0; }, 20000))
      << "a record stayed open: " << service->log().right(3000).toStdString();
  const auto rows = statsRecords(db);
  ASSERT_EQ(rows.size(), 1) << "the connection opened more than one record";
  EXPECT_EQ(QString::number(rows[0].first), id);
}

TEST_F(ViewerStats, AViewerThatGoesWhileItsRecordIsOpenedLeavesItClosed) {
  // The viewer goes once the opening request is on its way; the request reaches the cloud
  // only after the main program has seen the viewer go.
  relay->onOpening = [this] { script->client->disconnectFromServer(); };
  relay->release = [this] { return viewerRemoved(); };
  script->send(routeReport());
  ASSERT_TRUE(pumpUntil([&] { return relay->held; }, 20000)) << "the record was never asked for";
  ASSERT_TRUE(pumpUntil([&] { return viewerRemoved(); }));
  ASSERT_TRUE(pumpUntil([&] { return statsRecords(db).size() == 1 && openRecords(statsRecords(db)) == 0; }, 20000))
      << statsRecords(db).size() << " records, " << openRecords(statsRecords(db)) << " open\n"
      << service->log().right(3000).toStdString();
}

}  // namespace
