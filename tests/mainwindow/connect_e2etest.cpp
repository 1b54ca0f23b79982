// The window as the controller of a session, against the real cloud service on 127.0.0.1: its
// CONNECT button with a wrong password is refused by the cloud and the user is told; with
// the right one the request reaches the host (a second, real connection controller joined to
// the same gateway), whose refusal comes back; the password that worked is remembered for the
// next CONNECT with an empty password box, and a connection string from the host connects
// the same way. The window's own ID is what the cloud sees as the caller. As a host, the
// window asks its user with its own approval prompt.

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>

#include "cloud/cloud_globals.h"
#include "connection/connection_services_real.h"
#include "connection/gateway_link.h"
#include "connection/invitations.h"
#include "connection/outgoing_connection.h"
#include "foundation/builtin_secrets.h"
#include "foundation/connection_codes.h"
#include "foundation/rebranding.h"
#include "connection/connection_globals.h"
#include "mainwindow/approval_prompt.h"
#include "mainwindow/window_connection.h"
#include "tests/cloudservice/service_process.h"
#include "tests/connection/connection_fakes.h"
#include "tests/connection/gateway_installation.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

namespace CF = ConnectionFakes;
using mwtest::WindowTest;
using ServiceTest::ServiceProcess;

const QString kHost = "123456789";
const QString kHostPassword = "Host-Pass-1";

QString serviceProgram() { return qEnvironmentVariable("MORVANE_BIN_DIR") + QStringLiteral("/cloudservice"); }

// The host: a connection controller with its own link to the gateway; its user's approval
// prompt is answered by the test.
struct Host : CF::Installation {
  explicit Host(quint16 gatewayPort) : Installation(kHost, kHostPassword, gatewayPort) {}
};

class ConnectE2E : public WindowTest {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    WindowTest::SetUp();
    const QString db = dir.path() + "/cloud.db";
    QProcess admin;
    admin.start(serviceProgram(), {"--db", db, "--hash-iterations", "1000", "--add-computer", kHost, kHostPassword,
                                   "--device-guid", "DEV-" + kHost});
    ASSERT_TRUE(admin.waitForFinished(30000) && admin.exitCode() == 0) << admin.readAllStandardError().toStdString();
    if (!account.isEmpty()) {
      admin.start(serviceProgram(), {"--db", db, "--hash-iterations", "1000", "--add-account", account, "Owner-Pass-1"});
      ASSERT_TRUE(admin.waitForFinished(30000) && admin.exitCode() == 0) << admin.readAllStandardError().toStdString();
    }
    service = std::make_unique<ServiceProcess>(db);
    ASSERT_NE(service->gatewayPort(), 0);
    QFile conf(dir.path() + "/SConf.ini");
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(QString("[ServerWebSocket]\r\nURL=ws://127.0.0.1\r\nport=%1\r\n[RestAPI]\r\nURL=http://127.0.0.1\r\n"
                       "port=%2\r\n")
                   .arg(service->gatewayPort())
                   .arg(service->port())
                   .toUtf8());
    conf.close();
    host = std::make_unique<Host>(service->gatewayPort());
    host->controller->ConnectToGateway();
    ASSERT_TRUE(ServiceTest::waitFor([&] { return host->connected(); }, 60000)) << service->log().toStdString();

    startInstallation();
    beforeWindow();
    realGateway = true;
    TPrimaryForm& w = window();
    w.show();
    ASSERT_TRUE(mwtest::waitUntil([&] { return w.Gateway().ClientStatus() == CT_TClientState::Connected; }, 60000))
        << service->log().toStdString();
    ASSERT_TRUE(mwtest::waitUntil([&] { return !GV_IDRemote().isEmpty(); }, 30000));
    ownId = GV_IDRemote();
    TCloudEndpoints e;
    e.RestApiURL = e.RestAPIAuthURL = "http://127.0.0.1";
    e.RestApiPort = e.RestAPIAuthPort = service->port();
    GF_SetCloudEndpoints(e);
  }
  void TearDown() override {
    form.reset();
    host.reset();
    WindowTest::TearDown();
  }
  TOutgoingConnection& outgoing() {
    return dynamic_cast<TControllerGateway&>(form->Gateway()).Controller().Outgoing();
  }
  void connectWith(const QString& id, const QString& password) {
    form->ed_IDTargetHost->setText(id);
    form->scGPPasswordEdit_HomeConnect->setText(password);
    form->BT_connetti->click();
  }
  bool warned(const QString& text) {
    return mwtest::waitUntil([&] {
      for (const auto& a : prompt.asked)
        if (a.kind == "warning" && a.text == text) return true;
      return false;
    }, 60000);
  }
  bool attemptOver() {
    return mwtest::waitUntil([&] { return !outgoing().GV_ConnectionInProgress.load(); }, 60000);
  }

  virtual void beforeWindow() {}

  std::unique_ptr<ServiceProcess> service;
  std::unique_ptr<Host> host;
  QString ownId;
  QString account;  // a cloud account made before the service starts
};

TEST_F(ConnectE2E, WrongPasswordRightPasswordAndTheRememberedOne) {
  // The window says who it is to the cloud (the host's look-up of its caller depends on it).
  EXPECT_EQ(GF_GetCloudClientIdentity().IdRemote, ownId);

  connectWith("123 456 789", "not-the-password");
  ASSERT_TRUE(warned("Target computer not found or incorrect password")) << service->log().toStdString();
  ASSERT_TRUE(attemptOver());
  EXPECT_TRUE(host->prompt.open.empty());

  connectWith("123 456 789", kHostPassword);
  ASSERT_TRUE(mwtest::waitUntil([&] { return !host->prompt.open.empty(); }, 60000)) << service->log().toStdString();
  EXPECT_EQ(host->prompt.open.front().first.idIncomingConnection, ownId);
  host->prompt.answer(TIncomingConnectionAnswer{});  // the host's user refuses
  ASSERT_TRUE(warned("You are not allowed to connect to " + kHost));
  ASSERT_TRUE(attemptOver());
  mwtest::screenshot(form.get(), "connect_refused_by_host");

  // The password that passed the cloud is remembered: CONNECT with an empty password box
  // reaches the host again.
  connectWith(kHost, QString());
  ASSERT_TRUE(mwtest::waitUntil([&] { return !host->prompt.open.empty(); }, 60000)) << service->log().toStdString();
  host->prompt.answer(TIncomingConnectionAnswer{});
  ASSERT_TRUE(attemptOver());

  // A connection string the host handed out connects the same way.
  connectWith(GF_MakeScrambledConnString(kHost, kHostPassword, 600), QString());
  ASSERT_TRUE(mwtest::waitUntil([&] { return !host->prompt.open.empty(); }, 60000)) << service->log().toStdString();
  host->prompt.answer(TIncomingConnectionAnswer{});
  ASSERT_TRUE(attemptOver());
}

// An invitation code received in the inbox connects with the permissions stored beside it,
// until it expires. The host takes them because it sent that invitation to this computer.
// While the host has not answered, the attempt shows its "connection in progress" window over
// the main window, with the time counting up; Abort ends the attempt at once, the window goes,
// the user is told, and CONNECT starts the next attempt.
TEST_F(ConnectE2E, WaitingAttemptShowsItsProgressAndAbortEndsIt) {
  TWindowConnectionPort& port = dynamic_cast<TControllerGateway&>(form->Gateway()).WindowPort();
  connectWith(kHost, kHostPassword);
  ASSERT_TRUE(mwtest::waitUntil([&] { return !host->prompt.open.empty(); }, 60000)) << service->log().toStdString();
  QPointer<TFMessageConnectionInProgress> progress = port.ConnectionProgress();
  ASSERT_TRUE(progress);
  EXPECT_TRUE(progress->isVisible());
  EXPECT_TRUE(progress->isModal());
  EXPECT_EQ(progress->_HostID, kHost);
  EXPECT_EQ(progress->windowTitle(), "Connection in progress...");
  // The text counts the seconds: it reaches 00:01 while the host still says nothing.
  const QRegularExpression text("^00:(\\d\\d) - Connection in progress with 123 456 789 \\.\\.\\.$");
  ASSERT_TRUE(mwtest::waitUntil([&] {
    const auto m = text.match(progress->IncomingMessageLabel->text());
    return m.hasMatch() && m.captured(1).toInt() >= 1;
  }, 30000)) << progress->IncomingMessageLabel->text().toStdString();
  EXPECT_TRUE(outgoing().GV_ConnectionInProgress.load());
  mwtest::screenshot(progress.data(), "connection_in_progress");

  progress->btnAnnulla->click();
  ASSERT_TRUE(warned("Operation aborted by the user"));
  EXPECT_TRUE(attemptOver());
  EXPECT_TRUE(progress.isNull() || !progress->isVisible());
  EXPECT_EQ(port.ConnectionProgress(), nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // The next CONNECT is a new attempt that reaches the host again.
  host->prompt.open.clear();
  connectWith(kHost, kHostPassword);
  ASSERT_TRUE(mwtest::waitUntil([&] { return !host->prompt.open.empty(); }, 60000)) << service->log().toStdString();
  ASSERT_TRUE(port.ConnectionProgress());
  host->prompt.answer(TIncomingConnectionAnswer{});
  ASSERT_TRUE(warned("You are not allowed to connect to " + kHost));
  ASSERT_TRUE(attemptOver());
  // A refused attempt closes its window as well.
  EXPECT_EQ(port.ConnectionProgress(), nullptr);
}

TEST_F(ConnectE2E, InvitationCodeConnectsUntilItExpires) {
  ASSERT_TRUE(host->controller->Invitations().SendInviteToSession({ownId}, "10 minutes", "", false, true, true, true));
  form->ConnectionWithInviteCODE(GF_MakeInviteConnString(kHost, kHostPassword, 600), "1", "0", "1", "1", "1");
  ASSERT_TRUE(mwtest::waitUntil([&] { return !host->prompt.open.empty(); }, 60000)) << service->log().toStdString();
  const TIncomingConnectionRequest asked = host->prompt.open.front().first;
  EXPECT_EQ(asked.idIncomingConnection, ownId);
  EXPECT_TRUE(asked.allowOnlyVieving);
  EXPECT_FALSE(asked.allowFileSharing);
  host->prompt.answer(TIncomingConnectionAnswer{});
  ASSERT_TRUE(attemptOver());

  form->ConnectionWithInviteCODE(GF_MakeInviteConnString(kHost, kHostPassword, -60), "1", "1", "0", "1", "1");
  EXPECT_EQ(form->scGPLabel_WrongIdFormat->text(), "String validity expired");
  EXPECT_FALSE(outgoing().GV_ConnectionInProgress.load());
  EXPECT_TRUE(host->prompt.open.empty());
}

// The window as the host: a controller's request through the gateway opens the window's own
// approval prompt; its refusal reaches the controller as "not allowed".
TEST_F(ConnectE2E, WindowAsHostAsksItsUserAndTheRefusalReachesTheController) {
  GV_UserDB->SetConfigValue("NeedAuthToConn", "1", 1);
  QPointer<TFMessageIncomingConnection> asked;
  dynamic_cast<TControllerGateway&>(form->Gateway()).Prompts().onShown = [&](TFMessageIncomingConnection* p) {
    asked = p;
  };
  // The cloud calls of this process are now the other computer's.
  TCloudClientIdentity identity = GF_GetCloudClientIdentity();
  identity.IdRemote = kHost;
  identity.DeviceGuid = "DEV-" + kHost;
  GF_SetCloudClientIdentity(identity);
  host->controller->Outgoing().ConnectToHost(ownId, GV_HostPassword(), "0", QString());
  ASSERT_TRUE(mwtest::waitUntil([&] {
    host->timers.fire(30);
    return !asked.isNull();
  }, 60000)) << service->log().toStdString() << host->journal.calls.join('\n').toStdString();
  EXPECT_EQ(asked->_idIncomingConnection, kHost);
  mwtest::screenshot(asked, "approval_prompt_in_the_window");
  asked->btnAnnulla->click();
  ASSERT_TRUE(mwtest::waitUntil([&] {
    host->timers.fire(30);
    return host->journal.has("Warning You are not allowed to connect to " + ownId + " (10000)");
  }, 60000)) << host->journal.calls.join('\n').toStdString();
}

// A rebranded build that names an account adds this computer to that account's address book
// once its link is up; the gateway confirms and the computer lists the book.
class RebrandedConnectE2E : public ConnectE2E {
 protected:
  void SetUp() override {
    account = "owner@example.com";
    ConnectE2E::SetUp();
  }
  void beforeWindow() override {
    GF_LoadRebrandingFromText("[REBR]\n" + GF_MakeRebrandingLine("an", "Acme Remote") + "\n" +
                              GF_MakeRebrandingLine("ci", "Acme Support|https://acme.example") + "\n" +
                              GF_MakeRebrandingLine("mau", account) + "\n");
    GF_UpdateState([](TGlobalState& s) { s.GV_bIsRebranded = true; });
    GF_SetRebrandingData();
    ASSERT_EQ(GV_RebrandingMasterAccount(), account);
  }
  void TearDown() override {
    ConnectE2E::TearDown();
    GF_LoadRebrandingFromText(QString());
  }
};

TEST_F(RebrandedConnectE2E, ComputerAddsItselfToTheRebrandingAccountsBook) {
  ASSERT_TRUE(mwtest::waitUntil([&] {
    for (const CT_inAddresBookEl& book : GV_InAddressBooks())
      if (book.Name == account) return true;
    return false;
  }, 60000)) << service->log().toStdString();
}

}  // namespace
