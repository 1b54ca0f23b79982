// The controller's user asks the host to update itself from the viewer's toolbar ("Remote
// client update", answered Yes): the host's program fetches the version the cloud service
// publishes, downloads the package from a small web server of this test, checks and unpacks
// it, ends the session for the update and only then starts the stand-in updater of the
// package, which notes its arguments in a marker file. The pair runs as root, as the
// background service runs the host (the updater needs no administrator's consent there).

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>

#include "ipc/auto_update.h"
#include "ipc/zip_class.h"
#include "tests/e2e/session_driver.h"
#include "tests/e2e/transfer_driver.h"

namespace {

// Serves one file (HTTP/1.1, one request per connection) while the test's events run.
class PackageServer {
 public:
  explicit PackageServer(QByteArray body) : body_(std::move(body)) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this]() {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s]() {
          if (!s->readAll().contains("\r\n\r\n")) return;
          ++requests_;
          s->write("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                   QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_);
          s->disconnectFromHost();
        });
      }
    });
  }
  QString url() const {
    return QStringLiteral("http://127.0.0.1:%1/MorvaneRemote_9.1.0.1.zip").arg(server_.serverPort());
  }
  int requests() const { return requests_; }

 private:
  QTcpServer server_;
  QByteArray body_;
  int requests_ = 0;
};

// Opens the toolbar, presses its maintenance button and, in the menu that pops out beside the
// toolbar at that button's height, its first entry ("Update Morvane Remote on remote device").
// The places follow e2e::openViewerToolbarButton: the toolbar's column of 32-pixel buttons,
// 2 apart, inside a 1-pixel frame and 4 pixels of margin; the menu ends 5 pixels left of it.
void pressRemoteUpdate(e2e::DisplayDriver& display, Window viewer) {
  e2e::openViewerToolbarButton(display, viewer, e2e::ViewerButton::Maintenance);
  e2e::pollUntil([] { return false; }, 400);
  const auto w = display.window(viewer);
  if (!w) return;
  constexpr int kEdge = 32, kColumn = 42, kBelowFullScreen = 5;
  const int toolbarTop = w->rect.top() + kEdge + kBelowFullScreen;
  const int maintenanceTop = 1 + 4 + int(e2e::ViewerButton::Maintenance) * (kEdge + 2);
  display.click(QPoint(w->rect.right() - kColumn - 5 - 30, toolbarTop + maintenanceTop + 1 + 4 + 12));
}

class ControllerUpdate : public e2e::PairTest {
 protected:
  static void SetUpTestSuite() {
    startPair([](e2e::InstallationPair& pair) { pair.setRunAsRoot(true); });
  }
};

TEST_F(ControllerUpdate, TheHostStartsTheUpdaterOnlyAfterItsPackageIsUnpacked) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QString marker = work.path() + "/updater-ran.txt";
  QDir().mkpath(work.path() + "/package");
  {
    QFile updater(work.path() + "/package/MRAutoUpdater");
    ASSERT_TRUE(updater.open(QIODevice::WriteOnly));
    updater.write("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + QFile::encodeName(marker) + ".part'\nmv '" +
                  QFile::encodeName(marker) + ".part' '" + QFile::encodeName(marker) + "'\n");
    updater.close();
    updater.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  QString error;
  ASSERT_TRUE(TZIP_CLASS().ZipFolder(work.path() + "/package", work.path() + "/package.zip", error, "*.*", 0,
                                     GF_ZipSupportsAes256() ? GF_UpdatePackagePassword() : QString()))
      << error.toStdString();
  QFile zip(work.path() + "/package.zip");
  ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
  const QByteArray package = zip.readAll();
  PackageServer files(package);
  const QString sha = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
  ASSERT_FALSE(ServiceTest::admin(pair().root() + "/cloud.db",
                                  {"--publish-version", "9.1.0.1", "--link", files.url(), "--sha256", sha})
                   .isEmpty());

  e2e::DisplayDriver host(pair().host().display().display());
  e2e::DisplayDriver ctrl(pair().controller().display().display());
  ASSERT_TRUE(host.ok() && ctrl.ok()) << "the displays have no XTest";
  std::string why;
  const std::optional<e2e::TopLevel> viewer = e2e::openSession(pair(), host, ctrl, &viewer_, &why);
  ASSERT_TRUE(viewer) << why;

  // The maintenance menu's update entry asks first; Return answers Yes. Tried again while the
  // viewer is still setting up its toolbar, bounded.
  for (int attempt = 0; attempt < 5 && files.requests() == 0; ++attempt) {
    const QList<Window> before = ctrl.windowIds();
    pressRemoteUpdate(ctrl, viewer->id);
    std::optional<e2e::TopLevel> question;
    if (!e2e::pollUntil([&] { return (question = ctrl.newWindow(before, QSize(100, 50))).has_value(); }, 3000))
      continue;
    for (int press = 0; press < 5 && ctrl.window(question->id); ++press) {
      ctrl.raise(question->id);
      ctrl.focus(question->id);
      ctrl.tap(XK_Return);
      e2e::pollUntil([&] { return !ctrl.window(question->id).has_value(); }, 2000);
    }
    e2e::pollUntil([&] { return files.requests() > 0; }, 20000);
  }
  ASSERT_GT(files.requests(), 0) << "the host never fetched the package\n"
                                 << pair().controller().diagnostics() << "\n"
                                 << pair().host().diagnostics();
  ASSERT_TRUE(e2e::waitUntil([&] { return QFile::exists(marker); }, 60000)) << pair().host().diagnostics();
  EXPECT_EQ(files.requests(), 1);
  QFile ran(marker);
  ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
  const QStringList args = QString::fromUtf8(ran.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(args.size(), 8) << args.join('|').toStdString();
  EXPECT_EQ(args.at(1), QStringLiteral("MorvaneRemoteIV"));
  EXPECT_EQ(args.mid(2), QStringList({"3", "1", "show", "0", "MorvaneService", "MorvaneRemoteService.exe"}));
  // The host left the gateway for the update before the updater started.
  EXPECT_TRUE(
      e2e::waitUntil([&] { return pair().service().log().contains(pair().hostId() + " left"); }, e2e::kStopLimitMs))
      << pair().service().log().toStdString();
  EXPECT_TRUE(pair().host().mainLog().contains("update asked by a controller")) << pair().host().diagnostics();
  pair().screenshots(QStringLiteral("ControllerUpdate"));
}

}  // namespace
