// The update a real main program runs when the cloud service pushes "update" to it: the version
// the service publishes links to a package on a small web server of this test (127.0.0.1, free
// port); the package holds a stand-in "MRAutoUpdater" that writes a marker file with its
// arguments. A package that does not unpack never starts it, and the program stays joined;
// the published package is downloaded, checked and unpacked, the program leaves the gateway
// and only then the updater runs with the updater's arguments.

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>

#include "ipc/auto_update.h"
#include "ipc/zip_class.h"
#include "tests/e2e/installation_pair.h"

namespace {

using e2e::readText;
using e2e::waitUntil;

// Serves files by path (HTTP/1.1, one request per connection) while the test's events run.
class PackageServer {
 public:
  PackageServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this]() {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s]() {
          request_ += s->readAll();
          if (!request_.contains("\r\n\r\n")) return;
          const QByteArray path = request_.split(' ').value(1);
          request_.clear();
          requested_ << path;
          const bool found = files_.contains(path);
          const QByteArray body = files_.value(path);
          s->write(found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n");
          s->write("Content-Type: application/zip\r\nContent-Length: " + QByteArray::number(body.size()) +
                   "\r\nConnection: close\r\n\r\n");
          s->write(body);
          s->disconnectFromHost();
        });
      }
    });
  }
  QString url(const QByteArray& path) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()) + QString::fromLatin1(path);
  }
  void put(const QByteArray& path, const QByteArray& body) { files_.insert(path, body); }
  int requests(const QByteArray& path) const { return int(requested_.count(path)); }

 private:
  QTcpServer server_;
  QMap<QByteArray, QByteArray> files_;
  QByteArray request_;
  QList<QByteArray> requested_;
};

class UpdatePushed : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceTest::app();
    ASSERT_TRUE(root.isValid());
    QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    marker = root.path() + "/updater-ran.txt";
  }

  // A package of the packages' password: the stand-in updater and one program file.
  QByteArray package() {
    const QString folder = root.path() + "/package";
    QDir().mkpath(folder);
    QFile updater(folder + "/MRAutoUpdater");
    EXPECT_TRUE(updater.open(QIODevice::WriteOnly));
    // Its own path first, then each argument on a line of its own.
    updater.write("#!/bin/sh\n{ echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done; } > '" + QFile::encodeName(marker) +
                  ".part'\nmv '" + QFile::encodeName(marker) + ".part' '" + QFile::encodeName(marker) + "'\n");
    updater.close();
    updater.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile payload(folder + "/MorvaneRemoteIV.new");
    EXPECT_TRUE(payload.open(QIODevice::WriteOnly));
    payload.write(QByteArray(20000, 'p'));
    payload.close();
    QString error;
    const QString zip = root.path() + "/package.zip";
    EXPECT_TRUE(TZIP_CLASS().ZipFolder(folder, zip, error, "*.*", 0,
                                       GF_ZipSupportsAes256() ? GF_UpdatePackagePassword() : QString()))
        << error.toStdString();
    QFile f(zip);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }

  static QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
  }

  void publish(const QString& version, const QString& link, const QString& sha) {
    ASSERT_FALSE(ServiceTest::admin(db(), {"--publish-version", version, "--link", link, "--sha256", sha}).isEmpty());
  }
  void pushUpdate(const QString& id) {
    ASSERT_FALSE(ServiceTest::admin(db(), {"--push-command", id, "update"}).isEmpty());
  }
  QString db() const { return root.path() + "/cloud.db"; }

  QTemporaryDir root;
  QString marker;
};

TEST_F(UpdatePushed, TheUpdaterStartsOnlyFromAPackageThatDownloadedAndUnpacked) {
  PackageServer files;
  const QByteArray good = package();
  const QByteArray broken = good.left(good.size() / 2);
  files.put("/broken/MorvaneRemote_9.0.0.1.zip", broken);
  files.put("/MorvaneRemote_9.0.0.2.zip", good);

  // The broken package is the published one, checksum and all: it fails in the unpacking.
  publish("9.0.0.1", files.url("/broken/MorvaneRemote_9.0.0.1.zip"), sha256(broken));
  ServiceTest::ServiceProcess service(db());
  ASSERT_NE(service.port(), 0) << service.log().toStdString();
  e2e::XvfbServer display;
  ASSERT_TRUE(display.start(root.path() + "/xvfb.log"));
  // As root, as the background service runs it: the updater needs no administrator's consent.
  e2e::Installation program(QStringLiteral("host"), root.path() + "/home", display);
  ASSERT_TRUE(program.start(service.port(), service.gatewayPort(), std::nullopt));
  const QRegularExpression joined(QStringLiteral("\\b(\\d{9}) joined from "));
  ASSERT_TRUE(
      waitUntil([&] { return joined.match(service.log()).hasMatch() || !program.running(); }, e2e::kJoinLimitMs))
      << program.diagnostics();
  const QString id = joined.match(service.log()).captured(1);
  ASSERT_FALSE(id.isEmpty()) << program.diagnostics();

  pushUpdate(id);
  const QString refused = QStringLiteral("did not download, check or unpack: the updater is not started");
  ASSERT_TRUE(waitUntil([&] { return program.mainLog().contains(refused); }, 60000)) << program.diagnostics();
  EXPECT_EQ(files.requests("/broken/MorvaneRemote_9.0.0.1.zip"), 1) << program.diagnostics();
  EXPECT_FALSE(QFile::exists(marker));
  EXPECT_FALSE(program.mainLog().contains("Start updater : ")) << program.diagnostics();
  // Still joined and serving: a failed update changes nothing.
  EXPECT_FALSE(service.log().contains(id + " left"));
  EXPECT_TRUE(program.running());

  // The next published version is whole.
  publish("9.0.0.2", files.url("/MorvaneRemote_9.0.0.2.zip"), sha256(good));
  pushUpdate(id);
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker); }, 60000)) << program.diagnostics();
  EXPECT_EQ(files.requests("/MorvaneRemote_9.0.0.2.zip"), 1);
  display.screenshot(QStringLiteral("update_pushed_updater_started"));

  const QStringList lines = readText(marker).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 9) << readText(marker).toStdString();
  // The updater of the unpacked package, from the day's private folder.
  EXPECT_TRUE(lines[0].startsWith(program.programData())) << lines[0].toStdString();
  EXPECT_TRUE(QFileInfo(lines[0]).absolutePath().endsWith("QV")) << lines[0].toStdString();
  EXPECT_TRUE(QFile::exists(QFileInfo(lines[0]).absolutePath() + "/MorvaneRemoteIV.new"));
  const QString programFolder = QFileInfo(e2e::binDir() + "/MorvaneRemoteIV").canonicalPath();
  EXPECT_EQ(QFileInfo(lines[1]).canonicalFilePath(), programFolder) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].endsWith('/')) << lines[1].toStdString();
  EXPECT_EQ(lines.mid(2),
            QStringList({"MorvaneRemoteIV", "3", "1", "show", "0", "MorvaneService", "MorvaneRemoteService.exe"}));

  // The program left the gateway for the update (the updater is the one to end it).
  EXPECT_TRUE(waitUntil([&] { return service.log().contains(id + " left"); }, e2e::kStopLimitMs))
      << service.log().toStdString();
  EXPECT_EQ(program.mainLog().count("Start updater : "), 1) << program.diagnostics();

  program.stop();
  display.stop();
  service.stop();
}

}  // namespace
