// The cloud REST client through the proxy of the options page: every call is a CONNECT tunnel
// through it (also to a plain-HTTP address), with the proxy's credentials when it wants them;
// a proxy that refuses or is not there makes the call fail with a reason, never go direct.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>

#include "cloud/cloud_globals.h"
#include "cloud/cloud_proxy.h"
#include "cloud/rest_functions.h"
#include "tests/cloud/capture_server.h"
#include "tests/support/connect_proxy.h"

namespace {

QCoreApplication* app() {
  static int argc = 1;
  static char name[] = "cloud_rest_proxy_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* a = new QCoreApplication(argc, argv);
  return a;
}

struct AppFirst {
  AppFirst() { app(); }
};

constexpr const char* kVersionAnswer =
    R"({"number":"4.7.0.2","priority":"2","link":"https://x/y.zip","major":"4","minor":"7","release":"0","build":"2","is_beta":"0","date_of_release":"2026-03-01T10:00:00"})";

// A port on 127.0.0.1 that nothing listens on (taken and given back).
quint16 closedPort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  const quint16 port = s.serverPort();
  s.close();
  return port;
}

class RestThroughProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    TCloudClientIdentity id;
    id.IdRemote = QStringLiteral("111222333");
    id.MachinePassPhrase = QStringLiteral("test pass phrase");
    GF_SetCloudClientIdentity(id);
    rest = std::make_unique<TRestFunctions2_0>();
    rest->SetHostURL(server.base());
  }
  void TearDown() override { GF_SetCloudProxy(TCloudProxy()); }

  static TCloudProxy proxyAt(quint16 port, const QString& user = {}, const QString& password = {}) {
    TCloudProxy p;
    p.enabled = true;
    p.host = QStringLiteral("127.0.0.1");
    p.port = port;
    p.userName = user;
    p.password = password;
    return p;
  }

  AppFirst appFirst;
  CaptureServer server;
  std::unique_ptr<TRestFunctions2_0> rest;
};

TEST_F(RestThroughProxy, CallsGoThroughATunnelWithTheCredentialsItWants) {
  struct Case {
    const char* name;
    bool proxyWantsCredentials;
    QString user, password;
    bool ok;
    int tunnels;
  };
  const std::vector<Case> cases = {
      {"open proxy, no credentials", false, {}, {}, true, 1},
      {"open proxy, credentials given anyway", false, "op", "s3cret", true, 1},
      {"proxy wants credentials, right ones", true, "op", "s3cret", true, 1},
      {"proxy wants credentials, wrong password", true, "op", "wrong", false, 0},
      {"proxy wants credentials, none given", true, {}, {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ConnectProxy proxy;
    if (c.proxyWantsCredentials) proxy.requireCredentials("op", "s3cret");
    ASSERT_TRUE(proxy.start());
    GF_SetCloudProxy(proxyAt(proxy.port(), c.user, c.password));
    server.clear();
    if (c.ok) server.reply(200, kVersionAnswer);

    EXPECT_EQ(rest->GetLastVersion(), c.ok) << rest->getErrDescr().toStdString();
    EXPECT_EQ(proxy.tunnelsTo(server.port()), c.tunnels) << proxy.requests().toStdString();
    // The proxy carries bytes: it never gets the request itself, not even over plain HTTP.
    EXPECT_EQ(proxy.notConnect(), 0) << proxy.requests().toStdString();
    EXPECT_FALSE(proxy.requests().contains("/api/")) << proxy.requests().toStdString();
    if (c.ok) {
      ASSERT_EQ(server.requests().size(), 1);
      EXPECT_TRUE(server.last().target.startsWith('/')) << server.last().target.toStdString();
      EXPECT_EQ(rest->GetVersionInfo().Build, 2);
    } else {
      // Refused by the proxy: nothing reached the cloud by another way, and the caller has a reason.
      EXPECT_TRUE(server.requests().isEmpty());
      EXPECT_GE(proxy.refusedForCredentials(), 1);
      EXPECT_FALSE(rest->getErrDescr().isEmpty());
    }
  }
}

TEST_F(RestThroughProxy, AProxyThatIsNotThereFailsTheCallInsteadOfGoingDirect) {
  GF_SetCloudProxy(proxyAt(closedPort()));
  server.reply(200, kVersionAnswer);
  EXPECT_FALSE(rest->GetLastVersion());
  EXPECT_TRUE(server.requests().isEmpty());
  EXPECT_EQ(rest->getErrID(), "EXCEPT");
  EXPECT_TRUE(rest->getErrDescr().contains("proxy", Qt::CaseInsensitive)) << rest->getErrDescr().toStdString();
}

TEST_F(RestThroughProxy, WithTheProxyOffCallsGoDirect) {
  testsupport::ConnectProxy proxy;
  ASSERT_TRUE(proxy.start());
  TCloudProxy off = proxyAt(proxy.port());
  off.enabled = false;
  TCloudProxy noHost = proxyAt(proxy.port());  // on, but naming no host: the page's "no proxy"
  noHost.host.clear();
  for (const TCloudProxy& p : {off, noHost}) {
    GF_SetCloudProxy(p);
    server.clear();
    server.reply(200, kVersionAnswer);
    EXPECT_TRUE(rest->GetLastVersion()) << rest->getErrDescr().toStdString();
    EXPECT_EQ(server.requests().size(), 1);
  }
  EXPECT_EQ(proxy.tunnels(), 0);
}

TEST(CloudProxy, QtFormTunnelsAndKeepsTheCredentials) {
  TCloudProxy p;
  p.enabled = true;
  p.host = QStringLiteral(" proxy.example.org ");
  p.port = 3128;
  p.userName = QStringLiteral("op");
  p.password = QStringLiteral("s3cret");
  const QNetworkProxy q = GF_CloudNetworkProxy(p);
  EXPECT_EQ(q.type(), QNetworkProxy::HttpProxy);
  EXPECT_EQ(q.hostName(), "proxy.example.org");
  EXPECT_EQ(q.port(), 3128);
  EXPECT_EQ(q.user(), "op");
  EXPECT_EQ(q.password(), "s3cret");
  EXPECT_TRUE(q.capabilities() & QNetworkProxy::TunnelingCapability);
  EXPECT_FALSE(q.capabilities() & QNetworkProxy::CachingCapability);
  // What a log may show of it: never the password.
  EXPECT_EQ(p.TextForLog(), "op@ proxy.example.org :3128");
  EXPECT_FALSE(p.TextForLog().contains("s3cret"));

  // The system's setting names it as a URL at times: the host is what follows the scheme.
  TCloudProxy fromUrl = p;
  fromUrl.host = QStringLiteral("http://proxy.lan");
  EXPECT_EQ(GF_CloudNetworkProxy(fromUrl).hostName(), "proxy.lan");

  // A port no proxy can have stays unusable rather than turning into a direct connection.
  p.port = 70000;
  EXPECT_EQ(GF_CloudNetworkProxy(p).type(), QNetworkProxy::HttpProxy);
  EXPECT_EQ(GF_CloudNetworkProxy(p).port(), 0);
  p.enabled = false;
  EXPECT_EQ(GF_CloudNetworkProxy(p).type(), QNetworkProxy::NoProxy);
}

}  // namespace
