// The window's side of the connection controller, on a real main window.

#include "mainwindow/window_connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLocalSocket>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <memory>

#include "cloud/cloud_globals.h"
#include "connection/connection_globals.h"
#include "foundation/identity.h"
#include "foundation/json_message.h"
#include "foundation/line_framer.h"
#include "foundation/notification_helpers.h"
#include "foundation/startup_helpers.h"
#include "ipc/companion_commands.h"
#include "ipc/local_link.h"
#include "ipc/pipe_server.h"
#include "mainwindow/address_book_page.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

using mwtest::WindowTest;

// Every join tells the window which address books hold this computer: the strip of those
// books follows, while the page the user looks at and its button stay as they were and the
// address book is not loaded again.
TEST_F(WindowTest, JoinShowsTheHoldingBooksWithoutLeavingThePage) {
  startInstallation();
  TPrimaryForm& w = window();
  w.show();
  QWidget* page = w.PGV_Main->currentWidget();
  const bool bookButtonChecked = w.scGPCharGlyphButton_AddressBook->isChecked();
  GV_SetInAddressBooks({CT_inAddresBookEl{"Acme", "7", "boss@acme.test"}, CT_inAddresBookEl{"Beta", "8", ""}});

  TWindowConnectionPort port(w);
  port.PopulateAddressBookRelation();
  const QRegularExpression item("^FR_AddressBookRelItem_");
  EXPECT_TRUE(mwtest::waitUntil([&] { return w.findChildren<QFrame*>(item).size() == 2; }));
  EXPECT_EQ(w.PGV_Main->currentWidget(), page);
  EXPECT_EQ(w.scGPCharGlyphButton_AddressBook->isChecked(), bookButtonChecked);
  GV_SetInAddressBooks({});
}

// A refusal of the controller (a missing one-time code, an expired connection string) shows
// under the connect panel's boxes until the next CONNECT.
TEST_F(WindowTest, IdErrorShowsUnderTheConnectPanel) {
  startInstallation();
  TPrimaryForm& w = window();
  w.show();
  TWindowConnectionPort port(w);
  port.ShowIdError("String validity expired");
  EXPECT_TRUE(w.scGPLabel_WrongIdFormat->isVisible());
  EXPECT_EQ(w.scGPLabel_WrongIdFormat->text(), "String validity expired");
}

// The cloud knows its callers by the ID their requests name, and a join renames it only when
// the gateway hands out another ID: a window started with its ID already stored (every start
// after the first) names that ID from the start.
TEST_F(WindowTest, StoredIdNamesTheCloudsCallerFromTheStart) {
  startInstallation();
  GV_SystemDB->SetConfigValue(QString::fromLatin1(kCfgRemoteId), "123456789", 0);
  TCloudClientIdentity before = GF_GetCloudClientIdentity();
  before.IdRemote.clear();
  GF_SetCloudClientIdentity(before);
  window();
  EXPECT_EQ(GF_GetCloudClientIdentity().IdRemote, "123456789");
}

// Before the program restarts for an update, the generated password is handed over to the
// next instance (kept enciphered, not in the clear).
TEST_F(WindowTest, TemporaryHostPasswordIsKeptForTheNextInstance) {
  startInstallation();
  TWindowConnectionPort port(window());
  GV_SetHostPassword("k7Qx2pZ");
  port.SaveTemporaryHostPassword();
  const QString stored = GV_SystemDB->GetConfigValueS("THP");
  EXPECT_FALSE(stored.isEmpty());
  EXPECT_FALSE(stored.contains("k7Qx2pZ"));
}

// The main program's master pipe with the pipe bridge joined to it as a plain socket, and the
// balloon and close senders the program installs at its start.
class BridgePipeTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    startInstallation();
    // The folder the program's start makes for its pipes.
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/run"));
    QFile::setPermissions(dir.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    GV_PipeServer = std::make_unique<TPipeServer>();
    pipe = QStringLiteral("clientremotepipeipworks%1").arg(QCoreApplication::applicationPid());
    QString error;
    ASSERT_TRUE(GV_PipeServer->Listen(pipe, &error)) << error.toStdString();

    TNotificationServices services;
    services.windowsNotificationsOn = [] { return MW_ProgramSettings().windowsNotifications; };
    services.pipeBridgeStarted = [] { return GV_PID_PipeBridge.load() != 0; };
    services.showMessageIcon = [](const QString& title, const QString& text, const QString& icon, int index) {
      GF_ShowMessageIcon(title, text, icon, index);
    };
    GF_SetNotificationServices(services);
    TStartupHelperHooks hooks;
    hooks.closePipeApp = [] { return GF_ClosePipeApp(); };
    GF_SetStartupHelperHooks(hooks);

    ASSERT_TRUE(ipcConnect(&bridge, pipe, 5000, &error)) << error.toStdString();
    QObject::connect(&bridge, &QLocalSocket::readyRead, [this] {
      for (const QByteArray& line : framer.append(bridge.readAll())) {
        lines << line;
        everything << line;
      }
    });
    bridge.write("{\"command\":\"WHOIAM\",\"clienttype\":\"CLIPIPE\"}\r\n");
    bridge.flush();
    ASSERT_TRUE(mwtest::waitUntil([] { return GV_PipeServer->GetIdClientType(TCT_CLIPIPE) != -1; }));
    GV_PID_PipeBridge = 4242;
  }
  void TearDown() override {
    bridge.abort();
    GV_PipeServer.reset();
    GV_PID_PipeBridge = 0;
    GF_SetNotificationServices(TNotificationServices{});
    GF_SetStartupHelperHooks(TStartupHelperHooks{});
    WindowTest::TearDown();
  }
  // The next line of the given command the bridge received (a menu or a language line may
  // come first); empty when none came in time.
  QByteArray nextLine(const char* command) {
    QByteArray found;
    mwtest::waitUntil([&] {
      while (!lines.isEmpty()) {
        const QByteArray line = lines.takeFirst();
        const auto parsed = MorvaneJson::parseObject(line);
        if (parsed && MorvaneJson::text(*parsed, "command") == QLatin1String(command)) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  QString pipe;
  QLocalSocket bridge;
  TLineFramer framer;
  QList<QByteArray> lines;       // not yet taken by nextLine
  QList<QByteArray> everything;  // all the bridge received
};

// What the controller shows as a balloon (a join, an invitation, an address-book entry, a
// gateway command) reaches the bridge's tray, with its title, text and icon index.
TEST_F(BridgePipeTest, BalloonsGoToTheBridge) {
  TWindowConnectionPort port(window());
  struct Balloon {
    QString title, text;
    int icon;
  };
  const QList<Balloon> balloons = {
      {"Morvane Remote 4.6", "Connected in receive mode.", 0},
      {"123456789", "You have received an invite from 123 456 789", 0},
      {"boss@acme.test", "Added in address book of boss@acme.test", 1},
      {"", "Cmd \"ping\" received", 1},
  };
  for (const Balloon& b : balloons) {
    port.ShowTrayBalloon(b.title, b.text, b.icon);
    const QByteArray line = nextLine("REQTISHOW");
    const auto parsed = MorvaneJson::parseObject(line);
    ASSERT_TRUE(parsed) << b.text.toStdString();
    EXPECT_EQ(MorvaneJson::text(*parsed, "title"), b.title);
    EXPECT_EQ(MorvaneJson::text(*parsed, "text"), b.text);
    EXPECT_EQ(MorvaneJson::text(*parsed, "icon"), "bi_none");
    EXPECT_EQ(MorvaneJson::text(*parsed, "iconindex"), QString::number(b.icon));
  }

  // A state change asking for its balloon takes the same way.
  TConnectionStateView view;
  view.showBalloon = true;
  view.balloonTitle = "Morvane Remote";
  view.balloonText = "No internet connection";
  view.trayIcon = 1;
  port.ShowConnectionState(view);
  EXPECT_TRUE(nextLine("REQTISHOW").contains("No internet connection"));
}

// With the notification option off no balloon leaves; the close word still does.
TEST_F(BridgePipeTest, NotificationsOffKeepTheBalloonButNotTheClose) {
  TWindowConnectionPort port(window());
  // The window's start reads the settings: the option is switched off after it.
  TProgramSettings settings = MW_ProgramSettings();
  settings.windowsNotifications = false;
  MW_SetProgramSettings(settings);
  port.ShowTrayBalloon("Morvane Remote", "hidden", 0);
  port.ClosePipeBridge();
  EXPECT_EQ(nextLine("REQCPIPE"), "{\"command\":\"REQCPIPE\"}");
  for (const QByteArray& line : everything) EXPECT_FALSE(line.contains("REQTISHOW")) << line.toStdString();
}

}  // namespace
