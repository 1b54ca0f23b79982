// The gateway link through the options page's proxy, against the real cloud service program on
// 127.0.0.1: the link joins through a CONNECT tunnel (with the proxy's credentials when it wants
// them), and a proxy that refuses or is not there is named on the state label with its reason,
// instead of the label saying the connection is on its way; once the proxy is put right the
// next attempt joins and the label shows the link.

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTemporaryDir>

#include "cloud/cloud_globals.h"
#include "cloud/cloud_proxy.h"
#include "connection/connection_globals.h"
#include "tests/cloudservice/service_process.h"
#include "tests/connection/connection_fakes.h"
#include "tests/connection/gateway_installation.h"
#include "tests/support/connect_proxy.h"

namespace {

using namespace ConnectionFakes;
using namespace ServiceTest;

const QString kHost = "123456789";
const QString kHostPassword = "Host-Pass-1";

quint16 closedPort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  const quint16 port = s.serverPort();
  s.close();
  return port;
}

// The host's installation with the proxy set as the options page sets it.
struct ProxiedHost : FakeCloudInstallation {
  explicit ProxiedHost(quint16 gatewayPort) : FakeCloudInstallation(kHost, kHostPassword, gatewayPort) {}
  void useProxy(quint16 port, const QString& user = {}, const QString& password = {}) {
    TCloudProxy p;
    p.enabled = true;
    p.host = "127.0.0.1";
    p.port = port;
    p.userName = user;
    p.password = password;
    GF_SetCloudProxy(p);
    link.SetProxy(GF_CloudNetworkProxy(p));
  }
};

class GatewayThroughProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    GF_ResetConnectionGlobalsForTesting();
    ASSERT_TRUE(dir.isValid());
    const QString db = dir.filePath("cloud.db");
    admin(db, {"--hash-iterations", "1000", "--add-computer", kHost, kHostPassword, "--device-guid", "DEV-" + kHost});
    service = std::make_unique<ServiceProcess>(db);
    ASSERT_NE(service->gatewayPort(), 0);
  }
  void TearDown() override { GF_SetCloudProxy(TCloudProxy()); }

  QTemporaryDir dir;
  std::unique_ptr<ServiceProcess> service;
};

TEST_F(GatewayThroughProxy, JoinsThroughTheTunnelAndTheLabelClaimsNoEncryptionOverPlainWs) {
  struct Case {
    const char* name;
    bool proxyWantsCredentials;
    QString user, password;
  };
  const std::vector<Case> cases = {
      {"open proxy", false, {}, {}},
      {"proxy with credentials", true, "op", "s3cret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ConnectProxy proxy;
    if (c.proxyWantsCredentials) proxy.requireCredentials("op", "s3cret");
    ASSERT_TRUE(proxy.start());
    ProxiedHost host(service->gatewayPort());
    host.useProxy(proxy.port(), c.user, c.password);
    host.controller->ConnectToGateway();
    ASSERT_TRUE(waitFor([&] { return host.connected(); })) << host.journal.calls.join('\n').toStdString() << "\n"
                                                           << proxy.requests().toStdString();
    EXPECT_EQ(proxy.tunnelsTo(service->gatewayPort()), 1);
    EXPECT_EQ(proxy.notConnect(), 0);
    // ws:// to this machine is no TLS link: the label does not promise one.
    EXPECT_EQ(host.label(), QString("Connected to ws://127.0.0.1: %1").arg(service->gatewayPort()));
  }
}

TEST_F(GatewayThroughProxy, AFailingProxyIsNamedOnTheLabelUntilItIsPutRight) {
  struct Case {
    const char* name;
    bool nothingListens;
    QString password;
  };
  const std::vector<Case> cases = {
      {"wrong password", false, "wrong"},
      {"nothing listens on the proxy's port", true, "s3cret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ConnectProxy proxy;
    proxy.requireCredentials("op", "s3cret");
    ASSERT_TRUE(proxy.start());
    const quint16 port = c.nothingListens ? closedPort() : proxy.port();
    ProxiedHost host(service->gatewayPort());
    host.useProxy(port, "op", c.password);
    host.controller->_updateLabelStatus = false;
    host.controller->ConnectToGateway();
    // The attempt fails; the state stays Disconnected but the label must be redrawn.
    ASSERT_TRUE(waitFor([&] { return host.controller->_updateLabelStatus.load(); }))
        << host.journal.calls.join('\n').toStdString();
    EXPECT_FALSE(host.connected());
    const QString label = host.label();
    EXPECT_TRUE(label.startsWith(QString("No connection through the proxy 127.0.0.1: %1 (").arg(port)))
        << label.toStdString();
    EXPECT_FALSE(label.contains(c.password)) << label.toStdString();
    EXPECT_FALSE(host.controller->_updateLabelStatus.load());
    EXPECT_EQ(proxy.tunnelsTo(service->gatewayPort()), 0);
    if (!c.nothingListens) {
      EXPECT_GE(proxy.refusedForCredentials(), 1);
    }

    // Put right: the label no longer blames the old proxy, and the watchdog's next attempt
    // joins through the new one.
    host.useProxy(proxy.port(), "op", "s3cret");
    EXPECT_EQ(host.label(), QString("Connection in progress to ws://127.0.0.1: %1").arg(service->gatewayPort()));
    ASSERT_EQ(host.timers.fire(3000), 1);
    ASSERT_TRUE(waitFor([&] { return host.connected(); })) << host.journal.calls.join('\n').toStdString();
    EXPECT_EQ(host.label(), QString("Connected to ws://127.0.0.1: %1").arg(service->gatewayPort()));
    EXPECT_EQ(proxy.tunnelsTo(service->gatewayPort()), 1);
  }
}

// A proxy that cannot reach the gateway, and one that answers no HTTP at all: neither joins, and
// the label names the proxy rather than claiming the link is on its way.
TEST_F(GatewayThroughProxy, AProxyThatCannotTunnelIsNamedOnTheLabel) {
  testsupport::ConnectProxy proxy;
  ASSERT_TRUE(proxy.start());
  QTcpServer garbage;
  ASSERT_TRUE(garbage.listen(QHostAddress::LocalHost, 0));
  QObject::connect(&garbage, &QTcpServer::newConnection, &garbage, [&garbage] {
    while (QTcpSocket* s = garbage.nextPendingConnection()) {
      QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
        s->readAll();
        s->write("SSH-2.0-not-a-proxy\r\n\r\n");
        s->disconnectFromHost();
      });
    }
  });
  struct Case {
    const char* name;
    quint16 proxyPort;
    bool gatewayThere;
  };
  const std::vector<Case> cases = {
      {"the gateway is not there behind the proxy", proxy.port(), false},
      {"the proxy's port answers no HTTP", garbage.serverPort(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxiedHost host(c.gatewayThere ? service->gatewayPort() : closedPort());
    host.useProxy(c.proxyPort);
    host.controller->_updateLabelStatus = false;
    host.controller->ConnectToGateway();
    ASSERT_TRUE(waitFor([&] { return host.controller->_updateLabelStatus.load(); }))
        << host.journal.calls.join('\n').toStdString();
    EXPECT_FALSE(host.connected());
    const QString label = host.label();
    EXPECT_TRUE(label.startsWith(QString("No connection through the proxy 127.0.0.1: %1 (").arg(c.proxyPort)))
        << label.toStdString();
  }
  EXPECT_EQ(proxy.tunnels(), 0);
}

}  // namespace
