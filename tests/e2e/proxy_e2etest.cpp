// The real main program behind a proxy, as a user sets it on the options page: with the proxy's
// address, port, user and password stored in its settings, the program joins the cloud service
// through CONNECT tunnels of a proxy started here (the gateway's WebSocket, and the REST call of
// a connection attempt typed in on its window),
// and never writes the proxy's password into its log. With a proxy that turns its password
// down, the program does not join, and its window's state label names the proxy and the
// reason. Screenshots of both cases go to <build>/screenshots/.

#include <gtest/gtest.h>

#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "tests/e2e/session_driver.h"
#include "tests/support/connect_proxy.h"

namespace {

constexpr const char* kProxyUser = "proxy-op";
constexpr const char* kProxyPassword = "Pr0xy-S3cret";

// The proxy as the options page stores it, written with the program's own storage code into
// the installation's user database before its program first starts; empty on success.
QString presetProxy(const QString& home, quint16 port, const QString& user, const QString& password) {
  const QByteArray before = qgetenv("MORVANE_HOME");
  const bool hadHome = qEnvironmentVariableIsSet("MORVANE_HOME");
  qputenv("MORVANE_HOME", QFile::encodeName(home));
  QString error;
  const QString userFolder = home + "/userdata/MorvaneRemote/";
  const QString systemFolder = home + "/programdata/MorvaneRemote/";
  QDir().mkpath(userFolder);
  QDir().mkpath(systemFolder);
  {
    TDBUser system(systemFolder);
    TDBUser db(userFolder);
    const QString cipher = EncryptMachineBound(password);
    if (!system.ConnectDB().isEmpty() || !db.ConnectDB().isEmpty()) {
      error = QStringLiteral("the databases do not open");
    } else if (cipher.isEmpty()) {
      error = QStringLiteral("the proxy password cannot be enciphered");
    } else {
      for (TDBUser* store : {&db, &system}) {
        store->SetConfigValue(QStringLiteral("ProxyAddress"), QStringLiteral("127.0.0.1"), 0);
        store->SetConfigValue(QStringLiteral("ProxyPort"), QString::number(port), port);
        store->SetConfigValue(QStringLiteral("ProxyUsername"), user, 0);
        store->SetConfigValue(QStringLiteral("ProxyPassword"), cipher, 0);
        store->SetConfigValue(QStringLiteral("ProxyAutoDetect"), QStringLiteral("0"), 0);
      }
      if (db.GetConfigValueS(QStringLiteral("ProxyPassword")) != cipher) error = QStringLiteral("the proxy was not stored");
    }
  }
  if (hadHome) qputenv("MORVANE_HOME", before);
  else qunsetenv("MORVANE_HOME");
  return error;
}

// The window's state line: how many pixel rows its text beside the red state dot spans, in
// units of the dot's own height (one line of text is about one and a half dots; the failure of
// a proxy, with its reason, takes two lines in the window's left column). 0 while no red dot
// shows.
double stateTextLines(const QImage& image) {
  auto red = [](QRgb p) { return qRed(p) >= 200 && qGreen(p) <= 60 && qBlue(p) <= 60; };
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width() / 3; ++x) {
      if (!red(image.pixel(x, y))) continue;
      int dotBottom = y;
      while (dotBottom + 1 < image.height() && red(image.pixel(x, dotBottom + 1))) ++dotBottom;
      const int dot = dotBottom - y + 1;
      // Rows with dark text right of the dot, as far as they go on without a gap of a dot.
      auto dark = [&](int row) {
        for (int col = x + dot + 4; col < std::min(image.width(), x + 40 * dot); ++col)
          if (qGray(image.pixel(col, row)) < 110 && image.pixel(col, row) != qRgb(0, 0, 0)) return true;
        return false;
      };
      int top = (y + dotBottom) / 2, bottom = top;
      for (int gap = 0; top > 0 && gap < dot; --top) gap = dark(top - 1) ? 0 : gap + 1;
      for (int gap = 0; bottom + 1 < image.height() && gap < dot; ++bottom) gap = dark(bottom + 1) ? 0 : gap + 1;
      return double(bottom - top + 1 - 2 * dot) / double(dot);
    }
  return 0;
}

class ProgramBehindProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceTest::app();  // the proxy's thread runs an event loop
    ASSERT_TRUE(QFile::exists(e2e::binDir() + "/MorvaneRemoteIV") && QFile::exists(e2e::binDir() + "/cloudservice"))
        << "the programs are not built in MORVANE_BIN_DIR";
    ASSERT_TRUE(root.isValid());
    QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ExeGroup | QFileDevice::ExeOther);
    if (testsupport::runningAsRoot()) {
      user = testsupport::ordinaryUser();
      ASSERT_TRUE(user) << "root finds no ordinary user to run the program as";
    }
    ASSERT_TRUE(display.start(root.path() + "/xvfb.log"));
    service = std::make_unique<ServiceTest::ServiceProcess>(root.path() + "/cloud.db");
    ASSERT_NE(service->gatewayPort(), 0) << service->log().toStdString();
    proxy.requireCredentials(kProxyUser, kProxyPassword);
    ASSERT_TRUE(proxy.start());
    installation = std::make_unique<e2e::Installation>("behind-proxy", root.path() + "/home", display);
  }
  void TearDown() override {
    if (installation) installation->stop();
    if (installation) {
      for (qint64 pid : e2e::processesWithHomeBelow(installation->home())) ::kill(pid_t(pid), SIGKILL);
    }
    display.stop();
  }

  bool start(const QString& proxyPassword) {
    const QString error = presetProxy(installation->home(), proxy.port(), kProxyUser, proxyPassword);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return error.isEmpty() && installation->start(service->port(), service->gatewayPort(), user);
  }
  std::string diagnostics() {
    return installation->diagnostics() + "\n--- proxy requests:\n" + proxy.requests().right(3000).toStdString() +
           "\n--- service:\n" + service->log().right(3000).toStdString();
  }

  QTemporaryDir root;
  std::optional<testsupport::OrdinaryUser> user;
  e2e::XvfbServer display;
  std::unique_ptr<ServiceTest::ServiceProcess> service;
  testsupport::ConnectProxy proxy;
  std::unique_ptr<e2e::Installation> installation;
};

TEST_F(ProgramBehindProxy, JoinsTheCloudThroughTheProxyOfItsSettings) {
  ASSERT_TRUE(start(kProxyPassword));
  ASSERT_TRUE(e2e::waitUntil([&] { return service->log().contains(" joined from ") || !installation->running(); },
                             e2e::kJoinLimitMs) &&
              service->log().contains(" joined from "))
      << diagnostics();
  // The join came through the proxy's tunnel.
  EXPECT_GE(proxy.tunnelsTo(service->gatewayPort()), 1) << diagnostics();
  // So does the REST call of a connection attempt (where is that host?), typed in as a user does.
  e2e::DisplayDriver screen(display.display());
  ASSERT_TRUE(screen.ok()) << "the display has no XTest";
  std::string why;
  ASSERT_TRUE(e2e::typeIdAndConnect(screen, QStringLiteral("111 222 333"), &why)) << why;
  EXPECT_TRUE(e2e::waitUntil([&] { return proxy.tunnelsTo(service->port()) >= 1; }, e2e::kJoinLimitMs))
      << diagnostics();
  EXPECT_EQ(proxy.notConnect(), 0) << diagnostics();
  // The first join was already through it: the proxy applies before the program first dials.
  EXPECT_EQ(service->log().count(" joined from "), 1) << diagnostics();
  EXPECT_FALSE(installation->mainLog().contains(kProxyPassword)) << "the proxy password is in the log";
  display.screenshot("proxy_joined");
}

TEST_F(ProgramBehindProxy, AProxyThatTurnsItsPasswordDownIsShownOnTheStateLabel) {
  ASSERT_TRUE(start(QStringLiteral("not-the-password")));
  const QString shown = "[UpdateStateLabel]: No connection through the proxy 127.0.0.1: " + QString::number(proxy.port());
  EXPECT_TRUE(e2e::waitUntil([&] { return installation->mainLog().contains(shown) || !installation->running(); },
                             e2e::kJoinLimitMs) &&
              installation->mainLog().contains(shown))
      << diagnostics();
  EXPECT_TRUE(installation->running());
  EXPECT_GE(proxy.refusedForCredentials(), 1);
  EXPECT_EQ(proxy.tunnelsTo(service->gatewayPort()), 0);
  // It did not join by another way.
  EXPECT_FALSE(service->log().contains(" joined from ")) << diagnostics();
  EXPECT_FALSE(installation->mainLog().contains("not-the-password")) << "the proxy password is in the log";
  // And the window shows it: the state line beside the red dot grows from the one line of
  // "Connection in progress to ..." to the two of the proxy, its port and the reason.
  double lines = 0;
  EXPECT_TRUE(e2e::waitUntil([&] { return (lines = stateTextLines(display.grab())) > 2.2; }, e2e::kStartLimitMs))
      << "the state line spans " << lines << " dots";
  display.screenshot("proxy_refused");
}

}  // namespace
