// The main window's client of the background service's pipe: against the real service program
// (the close and mode requests are answered, and without a service they fail at once), and
// against a pipe the test serves, for what counts as the service's answer.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "mainwindow/service_pipe_client.h"
#include "platform/os/local_pipe_peer.h"

namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "service_pipe_client_e2etest";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

bool waitFor(const std::function<bool()>& done, int limitMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class ServicePipeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    ASSERT_TRUE(home.isValid());
    qputenv("MORVANE_HOME", home.path().toUtf8());
  }
  void TearDown() override {
    if (service.state() != QProcess::NotRunning) {
      service.terminate();
      if (!service.waitForFinished(5000)) service.kill();
    }
    qunsetenv("MORVANE_HOME");
  }
  QTemporaryDir home;
  QProcess service;
};

TEST_F(ServicePipeClientTest, RealServiceAnswersCloseAndModeRequests) {
  TServicePipeClient client;
  // No service: each request fails at once instead of waiting for an answer.
  EXPECT_EQ(client.SendCloseMessaggeToService(QCoreApplication::applicationPid()), -1);
  EXPECT_FALSE(client.SendChangeModeToService(true));
  EXPECT_FALSE(client.SendStartInSession(0, 1));

  service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  service.start(qEnvironmentVariable("MORVANE_BIN_DIR") + "/MorvaneRemoteServiceIV", {"-program=/nonexistent"});
  ASSERT_TRUE(service.waitForStarted(10000));
  ASSERT_TRUE(waitFor([&] { return client.Connect(200); }));

  EXPECT_GE(client.SendCloseMessaggeToService(QCoreApplication::applicationPid()), 0);
  EXPECT_TRUE(client.acknowledged.load());
  EXPECT_TRUE(client.SendChangeModeToService(true));
  // One request after the other on the same connection: each waits for its own answer.
  client.acknowledged = true;
  EXPECT_TRUE(client.SendChangeModeToService(false));
  EXPECT_GE(client.SendCloseMessaggeToService(QCoreApplication::applicationPid()), 0);
  EXPECT_TRUE(client.acknowledged.load());
}

// The service's answer counts when its "command" member (the name in any case) is exactly
// ACTDONE; another word, the word in another case, ACTDONE in another member or a text that is
// not JSON is no answer, and the mode request then fails after its wait.
TEST_F(ServicePipeClientTest, OnlyAnActdoneCommandIsAnAnswer) {
  const struct {
    QList<QByteArray> writes;  // the service's answer, as it writes it
    bool acknowledged;
  } cases[] = {
      {{R"({"command":"ACTDONE"})"}, true},
      {{R"({"COMMAND":"ACTDONE"})"}, true},
      {{R"({"Command":)", R"("ACTDONE"})"}, true},  // one answer in two writes
      {{R"({"command":"actdone"})"}, false},
      {{R"({"command":"OTHER"})"}, false},
      {{R"({"command":"OTHER","note":"ACTDONE"})"}, false},
      {{"ACTDONE"}, false},
      {{"{not json}"}, false},
  };
  const QString name = QStringLiteral("servicepipeclient%1").arg(QCoreApplication::applicationPid());
  for (const auto& c : cases) {
    QLocalServer server;
    ASSERT_TRUE(listenOnLocalPipe(&server, name));
    QByteArray received;
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&] {
      QLocalSocket* peer = server.nextPendingConnection();
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [&, peer] {
        received += peer->readAll();
        if (!received.contains("MUTLIUSER")) return;
        for (const QByteArray& w : c.writes) {
          peer->write(w);
          peer->flush();
        }
      });
    });
    TServicePipeClient client;
    client.pipeName = name;
    client.replyLimitMs = c.acknowledged ? 20000 : 300;
    EXPECT_EQ(client.SendChangeModeToService(true), c.acknowledged) << c.writes.join().toStdString();
    EXPECT_EQ(received, QByteArray(R"({"command":"MUTLIUSER","state":"1"})"));
  }
}

}  // namespace
