// The main window's host-side ports and the actions that reach the connection controller, on a
// real main window: a window without a port it needs is refused, a wake-up of several cards
// sends one packet to each, and the controller tile's "Close Connection" asks the controller.

#include <QListWidget>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <algorithm>

#include "connection/connection_globals.h"
#include "mainwindow/window_connection.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

using mwtest::WindowTest;

// Each port the window cannot do without, left out in turn: the window is not made, and the
// error says which port was missing.
TEST(WindowPorts, AWindowMissingAHostSidePortIsRefused) {
  mwtest::app();
  struct Row {
    const char* missing;
    const char* named;
  };
  for (const Row& row : {Row{"session", "session component"}, Row{"fileTransfer", "file transfer"},
                         Row{"sessionEvents", "logon-session events"},
                         Row{"sendClipboardTextToPeers", "clipboard send to the peers"},
                         Row{"sendFileToControlPrinter", "printer send to the controller"},
                         Row{"closeControllerConnection", "controller close"}, Row{"rtcClient", "WebRTC client"},
                         Row{"gateway", "gateway link"}, Row{"printerMonitor", "printer-job monitor"}}) {
    TPrimaryFormEnvironment env;
    if (QString(row.missing) != "session") env.session = std::make_unique<TNullHostSession>();
    if (QString(row.missing) != "fileTransfer") env.fileTransfer = std::make_unique<TNullFileTransfer>();
    if (QString(row.missing) != "sessionEvents") env.sessionEvents = std::make_unique<TNullSessionEvents>();
    if (QString(row.missing) != "rtcClient") env.rtcClient = std::make_unique<TNullRtcClient>();
    if (QString(row.missing) != "gateway") env.gateway = std::make_unique<TNullGateway>();
    if (QString(row.missing) != "printerMonitor") env.printerMonitor = std::make_unique<TNullPrinterMonitor>();
    GiveNullControllerHooks(env);
    if (QString(row.missing) == "sendClipboardTextToPeers") env.sendClipboardTextToPeers = nullptr;
    if (QString(row.missing) == "sendFileToControlPrinter") env.sendFileToControlPrinter = nullptr;
    if (QString(row.missing) == "closeControllerConnection") env.closeControllerConnection = nullptr;
    env.exitProcess = [](int) { FAIL() << "the window must not end the process"; };
    try {
      TPrimaryForm form(std::move(env));
      ADD_FAILURE() << "a window without its " << row.missing << " was made";
    } catch (const EMissingWindowPort& e) {
      EXPECT_NE(QString::fromLocal8Bit(e.what()).indexOf(row.named), -1) << e.what();
    }
  }
}

// The program's start with a window that cannot be made: it ends with 1 and says what is
// missing, and never runs the window.
TEST(WindowPorts, TheProgramEndsWithOneWhenItsWindowLacksAPort) {
  mwtest::app();
  struct Row {
    const char* missing;  // empty: none
    int exitCode;
    const char* message;
  };
  for (const Row& row : {Row{"session", 1, "cannot start: the main window has no session component"},
                         Row{"fileTransfer", 1, "cannot start: the main window has no file transfer"},
                         Row{"sessionEvents", 1, "cannot start: the main window has no logon-session events"}}) {
    TPrimaryFormEnvironment env;
    if (QString(row.missing) != "session") env.session = std::make_unique<TNullHostSession>();
    if (QString(row.missing) != "fileTransfer") env.fileTransfer = std::make_unique<TNullFileTransfer>();
    if (QString(row.missing) != "sessionEvents") env.sessionEvents = std::make_unique<TNullSessionEvents>();
    env.rtcClient = std::make_unique<TNullRtcClient>();
    env.gateway = std::make_unique<TNullGateway>();
    env.printerMonitor = std::make_unique<TNullPrinterMonitor>();
    GiveNullControllerHooks(env);
    bool ran = false;
    QString message;
    const int code = MW_RunPrimaryForm(
        std::move(env),
        [&](TPrimaryForm&) {
          ran = true;
          return 0;
        },
        &message);
    EXPECT_EQ(code, row.exitCode) << row.missing;
    EXPECT_EQ(message, QString(row.message)) << row.missing;
    EXPECT_FALSE(ran) << row.missing;
  }
}

QByteArray magicPacket(const QByteArray& mac) {
  QByteArray packet(6, char(0xFF));
  for (int i = 0; i < 16; ++i) packet += mac;
  return packet;
}

// The controller hands the window every MAC address of a computer to wake: each card gets its
// packet.
TEST_F(WindowTest, WakingAComputerWithSeveralCardsSendsAPacketToEach) {
  startInstallation();
  TPrimaryForm& w = window();
  QUdpSocket receiver;
  ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
  qputenv("MORVANE_WOL_TARGET", "127.0.0.1:" + QByteArray::number(receiver.localPort()));
  TWindowConnectionPort port(w);
  port.WakeOnLan({"00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5F"});
  QList<QByteArray> got;
  EXPECT_TRUE(mwtest::waitUntil(
      [&] {
        while (receiver.hasPendingDatagrams()) got << receiver.receiveDatagram().data();
        return got.size() >= 2;
      },
      20000));
  qunsetenv("MORVANE_WOL_TARGET");
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (QList<QByteArray>{magicPacket(QByteArray::fromHex("001A2B3C4D5E")),
                                    magicPacket(QByteArray::fromHex("001A2B3C4D5F"))}));
}

// The tile's menu reaches the connection controller, which asks before it ends the session of
// the controller whose tile was clicked (its ID as the tile shows it).
TEST_F(WindowTest, TileCloseConnectionAsksTheControllerToEndThatSession) {
  realGateway = true;
  startInstallation();
  TPrimaryForm& w = window();
  prompt.yesNo = {1};
  w._idControlSelectedinList = "123 456 789";
  w.CloseConnection1->trigger();
  EXPECT_TRUE(mwtest::waitUntil([&] { return prompt.kinds().contains("yesno"); }));
  ASSERT_FALSE(prompt.asked.empty());
  EXPECT_EQ(prompt.asked.back().text,
            LF_TradStrParams("Are you sure you want to close the incoming connection by @1 ?", {"123 456 789"}));
  // Nothing selected: nothing asked.
  const size_t asked = prompt.asked.size();
  w.CloseConnection1->trigger();
  QCoreApplication::processEvents();
  EXPECT_EQ(prompt.asked.size(), asked);
}

// The allowed list is read at start and after every save, and an ID stored as the user typed it
// ("123 456 789") admits that ID and nothing near it.
TEST_F(WindowTest, AllowedListIsReadAtStartAndAdmitsAnIdTypedWithBlanks) {
  startInstallation();
  GV_SystemDB->SetConfigValue("ConnectionRestricted", "1", 1);
  GV_SystemDB->ResetRestrictedIDIP();
  GV_SystemDB->InsertRestrictedIDIP("123 456 789", 1);
  GV_SystemDB->InsertRestrictedIDIP("10.0.0.1", 1);
  TPrimaryForm& w = window();
  w.show();
  struct Row {
    const char* id;
    const char* ip;
    bool allowed;
  };
  for (const Row& r : {Row{"123456789", "", true}, Row{"987654321", "10.0.0.1", true},
                       Row{"987654321", "10.0.0.2", false}, Row{"", "", false},
                       // Near misses of a caller that is not on the list.
                       Row{"12345678", "", false}, Row{"1234567890", "", false}, Row{"123 456 789", "", false},
                       Row{"123456789 ", "", false}, Row{"", "10.0.0.10", false}, Row{"", "10.0.0.", false}})
    EXPECT_EQ(GF_IsIDOrIPAllowed(r.id, r.ip), r.allowed) << r.id << " " << r.ip;
  // Emptied and saved: everyone again.
  w.scListBox_RestrictedIDIP->selectAll();
  w.scGPGlyphButton_RemovePIDClick();
  w.scGPCharGlyphButton_SaveAllSettingsClick();
  EXPECT_TRUE(GF_IsIDOrIPAllowed("987654321", "10.0.0.2"));
  GF_ResetConnectionGlobalsForTesting();
}

}  // namespace
