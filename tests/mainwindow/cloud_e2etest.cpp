// The main window against the real cloud service, started here on 127.0.0.1 with a free port
// and a database of its own: the window shows this computer's ID and the link state, and the
// about page checks the published version. The update path runs for real: the version the
// service publishes links to a package on a small local web server; the package is
// downloaded, checked against the published SHA-256, unpacked, and the button turns to
// "Relaunch"; a package that does not match its checksum is never unpacked.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <optional>

#include "cloud/cloud_globals.h"
#include "foundation/identity.h"
#include "ipc/auto_update.h"
#include "ipc/zip_class.h"
#include "mainwindow/window_connection.h"
#include "tests/cloudservice/service_process.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

using mwtest::WindowTest;

QString serviceProgram() { return qEnvironmentVariable("MORVANE_BIN_DIR") + QStringLiteral("/cloudservice"); }

bool admin(const QString& db, const QStringList& args) {
  QProcess p;
  p.start(serviceProgram(), QStringList{"--db", db} + args);
  if (!p.waitForFinished(30000) || p.exitCode() != 0) {
    ADD_FAILURE() << "cloudservice " << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
    return false;
  }
  return true;
}

using ServiceTest::ServiceProcess;

// Serves files by path on 127.0.0.1 (HTTP/1.1, one request per connection).
class FileServer : public QObject {
 public:
  FileServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this]() {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s]() {
          const QByteArray request = s->readAll();
          const QByteArray path = request.split(' ').value(1);
          const bool found = files_.contains(path);
          const QByteArray body = files_.value(path);
          s->write(found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n");
          s->write("Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
          s->write(body);
          s->disconnectFromHost();
        });
      }
    });
  }
  QString url(const QByteArray& path) const {
    return QString("http://127.0.0.1:%1").arg(server_.serverPort()) + QString::fromLatin1(path);
  }
  void put(const QByteArray& path, const QByteArray& body) { files_.insert(path, body); }

 private:
  QTcpServer server_;
  QMap<QByteArray, QByteArray> files_;
};

class CloudWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    WindowTest::SetUp();
    cloudDb = dir.path() + "/cloud.db";
  }
  void startService(const QStringList& extra = {}) {
    service = std::make_unique<ServiceProcess>(cloudDb, extra);
    ASSERT_NE(service->port(), 0);
    TCloudEndpoints e;
    e.RestApiURL = e.RestAPIAuthURL = "http://127.0.0.1";
    e.RestApiPort = e.RestAPIAuthPort = service->port();
    e.RestAPIAuthPath = "/rest";
    GF_SetCloudEndpoints(e);
    // The window's own endpoints (what the state label names) come from the override file.
    QFile conf(dir.path() + "/SConf.ini");
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(QString("[ServerWebSocket]\r\nURL=127.0.0.1\r\nport=%1\r\n[RestAPI]\r\nURL=http://127.0.0.1\r\nport=%1\r\n")
                   .arg(service->port())
                   .toUtf8());
  }
  // An update package: the updater and one file, in a zip with the packages' password.
  QByteArray package() {
    const QString folder = dir.path() + "/package";
    QDir().mkpath(folder);
    QFile updater(folder + "/MRAutoUpdater");
    updater.open(QIODevice::WriteOnly);
    updater.write("#!/bin/sh\nexit 0\n");
    updater.close();
    QFile payload(folder + "/payload.txt");
    payload.open(QIODevice::WriteOnly);
    payload.write("new program files");
    payload.close();
    QString error;
    const QString zip = dir.path() + "/MorvaneRemote_9.0.0.1.zip";
    EXPECT_TRUE(TZIP_CLASS().ZipFolder(folder, zip, error, "*.*", 0, GF_UpdatePackagePassword())) << error.toStdString();
    QFile f(zip);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }

  void joinGateway(const QString& url, const QString& connected);

  QString cloudDb;
  std::unique_ptr<ServiceProcess> service;
};

TEST_F(CloudWindowTest, WindowShowsTheIdAndTheLinkStateAgainstTheCloud) {
  startService();
  startInstallation();
  GV_SystemDB->SetConfigValue("ID", "111222333", 111222333);
  TPrimaryForm& w = window();
  w.show();
  EXPECT_EQ(w.Lab_IDRemote->text(), QString("111 222 333"));
  EXPECT_EQ(w.scGPLabel_ConnectionState->text(),
            QString("Connection in progress to 127.0.0.1: %1").arg(service->port()));
  mwtest::screenshot(&w, "main_window_against_cloud");
}

// The window with its own connection controller joins the service's gateway at `url`: the
// service registers the computer, the window shows the ID it was given and the connected
// state, worded `connected`. The close leaves the gateway again.
void CloudWindowTest::joinGateway(const QString& url, const QString& connected) {
  ASSERT_NE(service->gatewayPort(), 0);
  QFile conf(dir.path() + "/SConf.ini");
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
  conf.write(QString("[ServerWebSocket]\r\nURL=%1\r\nport=%2\r\n[RestAPI]\r\nURL=http://127.0.0.1\r\n"
                     "port=%3\r\n")
                 .arg(url)
                 .arg(service->gatewayPort())
                 .arg(service->port())
                 .toUtf8());
  conf.close();
  startInstallation();
  realGateway = true;
  TPrimaryForm& w = window();
  w.show();
  ASSERT_TRUE(mwtest::waitUntil([&] { return w.Gateway().ClientStatus() == CT_TClientState::Connected; }, 60000))
      << service->log().toStdString();
  ASSERT_TRUE(mwtest::waitUntil([&] { return !w.Lab_IDRemote->text().isEmpty(); }, 30000))
      << service->log().toStdString();
  const QString id = GV_IDRemote();
  EXPECT_EQ(w.Lab_IDRemote->text().remove(' '), id);
  EXPECT_TRUE(mwtest::waitUntil([&] { return service->log().contains(id + " joined from "); }, 10000))
      << service->log().toStdString();
  // The state label follows on the label thread's next round.
  EXPECT_TRUE(mwtest::waitUntil([&] { return w.scGPLabel_ConnectionState->text() == connected; }, 20000))
      << w.scGPLabel_ConnectionState->text().toStdString();
  mwtest::screenshot(&w, "main_window_joined_to_gateway");

  form.reset();
  EXPECT_TRUE(ServiceTest::waitFor([&] { return service->log().contains(id + " left"); }, 20000))
      << service->log().toStdString();
}

// Plain ws on loopback is not encrypted, and the label does not say it is.
TEST_F(CloudWindowTest, WindowJoinsTheGatewayOverPlainWsWithoutClaimingASecureConnection) {
  startService();
  joinGateway("ws://127.0.0.1", QString("Connected to ws://127.0.0.1: %1").arg(service->gatewayPort()));
}

// Trusts one more authority for the links this process opens, until the end of the scope.
class TrustedAuthority {
 public:
  explicit TrustedAuthority(const QString& certPath) : before_(QSslConfiguration::defaultConfiguration()) {
    QSslConfiguration trusting = before_;
    trusting.addCaCertificates(QSslCertificate::fromPath(certPath));
    QSslConfiguration::setDefaultConfiguration(trusting);
  }
  ~TrustedAuthority() { QSslConfiguration::setDefaultConfiguration(before_); }

 private:
  QSslConfiguration before_;
};

// A bare host is dialled over TLS; the window trusts the service's own certificate here.
TEST_F(CloudWindowTest, WindowJoinsTheGatewayOverTlsAndSaysTheConnectionIsSecure) {
  const QString cert = dir.path() + "/cert.pem", key = dir.path() + "/key.pem";
  ASSERT_TRUE(ServiceTest::writeSelfSignedCertificate(cert, key));
  const TrustedAuthority trust(cert);
  startService({"--cert", cert, "--key", key});
  joinGateway("127.0.0.1", QString("Connected to 127.0.0.1: %1 (secure connection)").arg(service->gatewayPort()));
}

TEST_F(CloudWindowTest, PublishedPackageIsDownloadedCheckedAndUnpacked) {
  FileServer files;
  const QByteArray zip = package();
  files.put("/MorvaneRemote_9.0.0.1.zip", zip);
  files.put("/tampered.zip", zip + "x");
  const QString sha = QString::fromLatin1(QCryptographicHash::hash(zip, QCryptographicHash::Sha256).toHex());
  ASSERT_TRUE(admin(cloudDb, {"--publish-version", "9.0.0.1", "--link", files.url("/MorvaneRemote_9.0.0.1.zip"),
                              "--sha256", sha, "--priority", "2"}));
  startService();
  startInstallation();
  TPrimaryForm& w = window();
  w.show();
  w.scGPCharGlyphButton_OptionsClick();
  w.scGPCharGlyphButton_aboutClick();
  EXPECT_TRUE(w.scGPLabel_UpdateStatus->text().startsWith("Version 9.0.0.1 ")) << w.scGPLabel_UpdateStatus->text().toStdString();
  EXPECT_TRUE(w.scGPLabel_UpdateStatus->text().endsWith("available (recommended)"));
  EXPECT_FALSE(w.scGPButton_DoUpdate->isHidden());
  EXPECT_EQ(w.scGPCircledProgressBar_Update->value(), 100);
  mwtest::screenshot(&w, "main_window_about_update_available");

  w.scGPButton_UpdateClick();
  EXPECT_EQ(w.scGPButton_Update->text(), QString("Relaunch"));
  EXPECT_EQ(w.scGPButton_Update->property("Tag").toInt(), 1);
  // Without a package path the folder below would be the one the test runs in.
  ASSERT_FALSE(w.UpdateFlow()._sDestFile.isEmpty());
  const QString folder = QFileInfo(w.UpdateFlow()._sDestFile).absolutePath();
  EXPECT_TRUE(QFile::exists(folder + "/payload.txt"));
  EXPECT_TRUE(QFile::exists(folder + "/MRAutoUpdater"));
  EXPECT_EQ(QFile::permissions(folder) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

  // The relaunch keeps the generated password for the new program, then starts the updater of
  // the unpacked package with its arguments; the button stays disabled.
  ASSERT_EQ(GV_HostPasswordMode(), QString("A"));
  ASSERT_TRUE(GV_SystemDB->GetConfigValueS(kCfgTemporaryHostPassword).isEmpty());
  fake.spawned.clear();
  w.scGPButton_UpdateClick();
  EXPECT_FALSE(GV_SystemDB->GetConfigValueS(kCfgTemporaryHostPassword).isEmpty());
  EXPECT_FALSE(w.scGPButton_Update->isEnabled());
  ASSERT_EQ(fake.spawned.size(), 1);
  const PlatformSpawnRequest& started = fake.spawned.at(0);
  const QStringList args = started.arguments;
  ASSERT_GE(args.size(), 8) << args.join(' ').toStdString();
  // Directly, or through the elevation program with the updater as its program.
  EXPECT_TRUE(started.program == folder + "/MRAutoUpdater" || args.contains(folder + "/MRAutoUpdater"))
      << started.program.toStdString() << " " << args.join(' ').toStdString();
  EXPECT_EQ(args.mid(args.size() - 6),
            QStringList({"3", "1", "show", "0", "MorvaneService", "MorvaneRemoteService.exe"}));
  EXPECT_EQ(restarts, 0);

  // An updater that does not start (the elevation prompt dismissed, say) leaves the program
  // off the gateway: it starts again to rejoin.
  fake.spawned.clear();
  fake.spawnError = EACCES;
  w.scGPButton_Update->setProperty("Tag", 1);
  w.scGPButton_UpdateClick();
  EXPECT_EQ(restarts, 1);
  fake.spawnError = 0;

  // A package that is not the published one is neither kept nor unpacked.
  QDir(folder).removeRecursively();
  w.UpdateFlow()._linkUpdate = files.url("/tampered.zip");
  w.scGPButton_Update->setProperty("Tag", 0);
  w.scGPButton_Update->setText("Update");
  EXPECT_FALSE(w.RunAutoUpdate(false));
  EXPECT_EQ(w.scGPLabel_UpdateStatus->text(),
            QString("There were errors in the download. Unable to proceed with the update."));
  EXPECT_FALSE(QFile::exists(folder + "/payload.txt"));
  EXPECT_FALSE(QFile::exists(w.UpdateFlow()._sDestFile));
  EXPECT_EQ(w.scGPButton_Update->property("Tag").toInt(), 0);
}

// The gateway's and a controller's update through the window's port: the refresh of the
// published version ends before the silent run starts (both wait while events run), so the
// run takes the link and checksum just fetched; the about page shows nothing of it.
TEST_F(CloudWindowTest, RequestedUpdateRunsOnTheVersionJustFetched) {
  FileServer files;
  const QByteArray zip = package();
  files.put("/MorvaneRemote_9.0.0.3.zip", zip);
  const QString sha = QString::fromLatin1(QCryptographicHash::hash(zip, QCryptographicHash::Sha256).toHex());
  ASSERT_TRUE(admin(cloudDb, {"--publish-version", "9.0.0.3", "--link", files.url("/MorvaneRemote_9.0.0.3.zip"),
                              "--sha256", sha}));
  startService();
  startInstallation();
  TPrimaryForm& w = window();
  w.show();
  const QString statusBefore = w.scGPLabel_UpdateStatus->text();
  TWindowConnectionPort port(w);
  std::optional<bool> ready;
  port.RefreshPublishedVersion();
  port.RunAutoUpdate([&ready](bool r) { ready = r; });
  ASSERT_TRUE(mwtest::waitUntil([&] { return ready.has_value(); }, 60000));
  EXPECT_TRUE(*ready);
  EXPECT_EQ(w.UpdateFlow()._linkUpdate, files.url("/MorvaneRemote_9.0.0.3.zip"));
  ASSERT_FALSE(w.UpdateFlow()._sDestFile.isEmpty());
  EXPECT_TRUE(QFile::exists(QFileInfo(w.UpdateFlow()._sDestFile).absolutePath() + "/MRAutoUpdater"));
  EXPECT_EQ(w.scGPLabel_UpdateStatus->text(), statusBefore);
  EXPECT_EQ(w.scGPButton_Update->property("Tag").toInt(), 0);
  port.Close();
}

TEST_F(CloudWindowTest, MissingPackageLeavesTheFirstState) {
  FileServer files;
  ASSERT_TRUE(admin(cloudDb, {"--publish-version", "9.0.0.2", "--link", files.url("/gone.zip"), "--sha256",
                              QString(64, 'a')}));
  startService();
  startInstallation();
  TPrimaryForm& w = window();
  w.show();
  w.scGPCharGlyphButton_aboutClick();
  w.scGPButton_UpdateClick();
  EXPECT_EQ(w.scGPLabel_UpdateStatus->text(),
            QString("There were errors in the download. Unable to proceed with the update."));
  EXPECT_EQ(w.scGPButton_Update->property("Tag").toInt(), 0);
  EXPECT_TRUE(w.scGPButton_Update->isEnabled());
}

TEST_F(CloudWindowTest, UnreachableCloudIsNotReportedAsUpToDate) {
  startInstallation();
  TCloudEndpoints e;
  e.RestApiURL = e.RestAPIAuthURL = "http://127.0.0.1";
  e.RestApiPort = e.RestAPIAuthPort = 9;  // nothing listens there
  GF_SetCloudEndpoints(e);
  TPrimaryForm& w = window();
  w.show();
  w.scGPCharGlyphButton_aboutClick();
  EXPECT_EQ(w.scGPLabel_UpdateStatus->text(), QString("Unable to check for updates"));
  EXPECT_TRUE(w.scGPButton_DoUpdate->isHidden());
}

}  // namespace
