// The connection controller against fakes of its neighbours: the join message and the senders
// from literal bytes, the watchdog rules, the link's events, leaving with each reason, the
// login and update-login responses, notifications, commands (and the refusal of a command in a
// peer message), the peer envelope, the host's "init" flow with its asynchronous prompt, and the
// relay to a viewer whose pipe comes up late.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "cloud/cloud_globals.h"
#include "connection/connection_globals.h"
#include "connection/host_session_events.h"
#include "connection/invitations.h"
#include "connection/outgoing_connection.h"
#include "foundation/gateway_protocol.h"
#include "foundation/clock.h"
#include "foundation/connection_codes.h"
#include "tests/connection/connection_fakes.h"

namespace {

using namespace ConnectionFakes;
using Json = MorvaneJson::Json;

// Qt allows one application object per process and keeps references to argc and argv, so all of
// them are static. The object is created on the first call and shared by the tests.
QCoreApplication* app() {
  static int argc = 1;
  static char name[] = "connection_controller_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* a = new QCoreApplication(argc, argv);
  return a;
}

// With exceptions switched off, malformed text gives a discarded value instead of ending the test
// with a throw.
Json parse(const QString& text) { return Json::parse(text.toStdString(), nullptr, false); }

// The values are picked to strain the message writers: a quote in the password, a slash in the
// organization, a letter outside ASCII in the computer name, and a RAM size that needs more than
// 32 bits.
TJoinFacts sampleFacts() {
  TJoinFacts f;
  f.idRemote = "111222333";
  f.passwordRemote = "pw\"1";
  f.country = "Italy";
  f.language = "Italiano";
  f.ipaddressLan = "192.168.1.5";
  f.osVersionNumber = "6.1";
  f.osVersionFull = "Debian 12";
  f.computerName = QString::fromUtf8("caf\xC3\xA9-pc");
  f.computerDescr = "Front desk";
  f.organizationName = "Acme/IT";
  f.versionRemote = "4.6.0.1";
  f.screenWidth = 1920;
  f.screenHeight = 1080;
  f.deviceGuid = "DEV-1";
  f.remoteGuid = "GUID-OWN";
  f.pcRam = 8589934592;
  f.pcCpu = "CPU";
  f.numMonitor = 2;
  f.activeMonitor = 1;
  return f;
}

// Holds one controller with fakes for its socket, cloud, windows, viewers and timers. A test feeds
// gateway text in through gateway(), then reads what was written to the socket and which calls the
// journal recorded, in their order.
class Controller : public ::testing::Test {
 protected:
  // Table tests call this again for each row to start from fresh globals and a fresh controller.
  // It does not set the clock back: now keeps the value the former row left.
  void SetUp() override {
    app();
    GF_ResetConnectionGlobalsForTesting();
    GV_NewConnectionParam = TNewConnectionParam();
    GV_OperatorInfo = CT_TOperatorInfo();
    // The clock reads the member on each call, so a test moves time simply by changing now.
    MorvaneClock::setForTesting([this] { return now; });
    rig = std::make_unique<Rig>();
    rig->env.facts = sampleFacts();
  }
  void TearDown() override {
    // A test's clock reads that test's locals, which are gone by now; the controller still
    // reads the clock while it closes.
    MorvaneClock::resetForTesting();
    rig.reset();
  }
  TConnectionController& c() { return *rig->controller; }
  Journal& j() { return rig->journal; }
  // Sends the message through the same entry point as text from the socket, so parsing and
  // dispatch are tested too.
  void gateway(const Json& message) { c().WebSocketMessage(QString::fromStdString(message.dump())); }
  // The digest that the join and update messages must carry, worked out anew from the password, so
  // the expected texts follow the password in use.
  QString control(const QString& password) { return GatewayProtocol::ControlDigest(password, "proof-constant-17"); }
  // This computer's own attempt for `host`, past where-is-host: its "init" is out and it waits.
  void awaitHost(const QString& host) {
    rig->socket.connected = true;
    c().updateAppState(CT_TClientState::Connected);
    c().Outgoing().ConnectToHost(host, "pw", "0", QString());
    ASSERT_FALSE(rig->cloud.whereIsHost.empty()) << j().calls.join('\n').toStdString();
    // The callback is taken out of the queue before it runs, so that a look-up started from inside
    // it cannot disturb the entry being answered.
    auto done = std::move(rig->cloud.whereIsHost.front());
    rig->cloud.whereIsHost.pop_front();
    TWhereIsHostResult r;
    r.callOk = true;
    r.device = "PC";
    done(r);
    ASSERT_TRUE(c().Outgoing().WaitsFor(host));
  }
  // A controller in the host's registry (its LAN address known, so no cloud look-up).
  void addController(const QString& id) {
    c().HostEvents().RTCDesktopControlAddControl(
        TControlConnected(id, "198.51.100.7", "10.0.0.7", "pc-" + id, "", "", "4.6.0.1", "PC", 40600001));
  }

  // A fixed start makes the time rules exact; no test has to wait for real time to pass.
  QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
  std::unique_ptr<Rig> rig;
};

// ------------------------------------------------------------------------------ the link

TEST_F(Controller, JoinMessageBytes) {
  // These optional facts add keys to the message; the next test shows it without token and
  // mac_address.
  rig->env.facts.token = "tok";
  rig->env.facts.macAddresses = {"AA:BB", "CC:DD"};
  rig->env.facts.operatorUser = "op@example.com";
  rig->env.facts.operatorPwd = "opw";
  rig->env.facts.betaChannel = true;
  // Pins the order of the keys and the form of the values: numbers and flags travel as text, the
  // accented letter is escaped, the slash is not, and the two MAC addresses are joined by a bar.
  const QString expected =
      R"({"msg":"login","control":")" + control("pw\"1") +
      R"(","id_remote":"111222333","password_remote":"pw\"1","username":"SYSTEM","country":"Italy",)"
      R"("language":"Italiano","ipaddress_lan":"192.168.1.5","os_version_number":"6.1",)"
      R"("os_version_full":"Debian 12","computer_name":"caf\u00e9-pc","computer_descr":"Front desk",)"
      R"("organization_name":"Acme/IT","version_remote":"4.6.0.1","service":"0","screen_width":"1920",)"
      R"("screen_height":"1080","operator_user":"op@example.com","operator_pwd":"opw","device":"PC",)"
      R"("device_guid":"DEV-1","remote_guid":"GUID-OWN","pc_ram":"8589934592","pc_cpu":"CPU","version":"x64",)"
      R"("num_monitor":"2","allowonlyviewing":"0","notallowaddaddressbook":"0","active_monitor":"1",)"
      R"("token":"tok","mac_address":"AA:BB|CC:DD","beta_channel":"1"})";
  rig->socket.connected = true;
  // The connect event itself sends the join message, as the first and single text on the socket.
  c().WebSocketConnect();
  ASSERT_EQ(rig->socket.written.size(), 1);
  EXPECT_EQ(rig->socket.written[0], expected);
  EXPECT_EQ(control("pw\"1").size(), 64);
  EXPECT_EQ(control("pw\"1"), control("pw\"1").toLower());
}

TEST_F(Controller, JoinWithoutAccountOrMacLeavesThoseOut) {
  // With several users the message names the logged-on user, here the fake's "alice", instead of
  // SYSTEM.
  rig->env.multiUser = true;
  const Json join = c().CrateJoinMessage(QString());
  EXPECT_EQ(join["username"], "alice");
  // The two operator fields are sent even when empty, while token and mac_address disappear from
  // the message altogether.
  EXPECT_EQ(join["operator_user"], "");
  EXPECT_EQ(join["operator_pwd"], "");
  EXPECT_FALSE(join.contains("token"));
  EXPECT_FALSE(join.contains("mac_address"));
}

TEST_F(Controller, WatchdogIntervalAfterLoss) {
  // Pairs on both sides of each limit: up to 30 seconds since the last activity gives 3, up to
  // 86400 (a day) 10, up to 604800 (seven days) 20, and anything longer 30. A negative time falls
  // outside the quick range and gives 10.
  const std::pair<qint64, int> table[] = {{-1, 10},     {0, 3},       {30, 3},      {31, 10},
                                          {86400, 10},  {86401, 20},  {604800, 20}, {604801, 30}};
  for (auto [elapsed, interval] : table)
    EXPECT_EQ(TConnectionController::WatchdogIntervalAfterLoss(elapsed), interval) << elapsed;

  // Through the handler, with the activity time 30 s and 31 s ago.
  GV_SetLastInOutConnectionTime(now.addSecs(-30));
  c().SetWatchDog();
  EXPECT_EQ(rig->socket.interval, 3);
  GV_SetLastInOutConnectionTime(now.addSecs(-31));
  c().SetWatchDog();
  EXPECT_EQ(rig->socket.interval, 10);
}

// The interval doubles on attempts 3, 6, 9, 12 and 15. From 3 this gives 6, 12, 24 and 48, and the
// fifth doubling, 96, is cut to 60, where it stays.
TEST_F(Controller, WatchdogDoublesEveryThirdAttemptUpToSixty) {
  c().ResetWatchdog();
  QList<int> seen;
  for (int attempt = 1; attempt <= 18; ++attempt) {
    bool handled = false;
    c().WebSocketBeforeWatchDog(handled);
    EXPECT_FALSE(handled);
    seen << rig->socket.interval;
  }
  EXPECT_EQ(seen, (QList<int>{3, 3, 6, 6, 6, 12, 12, 12, 24, 24, 24, 48, 48, 48, 60, 60, 60, 60}));
  // Starting at 30 with two attempts counted, the next one is a third attempt and doubles to
  // exactly 60, the limit itself.
  rig->socket.interval = 30;
  c()._connectionAttempt = 2;
  bool handled = false;
  c().WebSocketBeforeWatchDog(handled);
  EXPECT_EQ(rig->socket.interval, 60);

  // Without Internet the attempt is skipped and not counted.
  rig->env.internet = false;
  const int attempts = c()._connectionAttempt;
  c().WebSocketBeforeWatchDog(handled);
  // Setting handled tells the socket that this round is dealt with, so it does not try by itself.
  EXPECT_TRUE(handled);
  EXPECT_EQ(c()._connectionAttempt, attempts);
}

TEST_F(Controller, PlainWordsOfTheGateway) {
  // The bare word is answered at once with "pong" and touches nothing else, as the empty journal
  // shows.
  c().WebSocketMessage("ping");
  EXPECT_EQ(rig->socket.written, QStringList{"pong"});
  EXPECT_TRUE(j().calls.isEmpty());
  // "ping" as a value of a JSON object is an ordinary message.
  c().WebSocketMessage(R"({"msg":"notification","type":"hostinbook","from":"ping"})");
  EXPECT_TRUE(j().has("PopulateAddressBookRelation"));
  EXPECT_EQ(rig->socket.written.size(), 1);

  // The word names no host: without an attempt waiting for its host it changes nothing.
  c().WebSocketMessage("IDNOTFOUND");
  EXPECT_FALSE(GV_NewConnectionParam.Error);
  EXPECT_TRUE(GV_NewConnectionParam.ErrorType.isEmpty());
}

TEST_F(Controller, LossOfTheLink) {
  // Internet up, a session under way: only a peerless session component is disconnected.
  rig->desktop.connected = true;
  rig->desktop.peers = 1;
  addController("900000001");
  rig->rtc.peers = {"900000001"};
  c().updateAppState(CT_TClientState::Connected);
  c().WebSocketDisconnect(1006);
  EXPECT_EQ(c()._clientStatus.load(), CT_TClientState::Disconnected);
  EXPECT_TRUE(c()._disconnected);
  EXPECT_FALSE(j().has("DesktopControl.Disconnect"));
  EXPECT_EQ(j().count("ReqCloseCall"), 0);
  EXPECT_TRUE(j().has("ResetOperatorInfo"));
  rig->desktop.peers = 0;
  c().WebSocketDisconnect(1006);
  EXPECT_TRUE(j().has("DesktopControl.Disconnect"));

  // No Internet: every controller session closes and the WebRTC client stops.
  j().calls.clear();
  // Without Internet the sessions cannot go on either: the controller is sent the closing text and
  // its call is closed, both of which the first loss left out.
  rig->env.internet = false;
  rig->rtc.active = true;
  c().WebSocketDisconnect(1006);
  EXPECT_EQ(c()._clientStatus.load(), CT_TClientState::NoInternet);
  EXPECT_TRUE(j().has("SecureSendText 900000001 |CClose| 3000"));
  EXPECT_TRUE(j().has("ReqCloseCall 900000001"));
  EXPECT_TRUE(j().has("Rtc.SetActive 0"));
}

// Refreshing the connection and changing the server are brief interruptions: the socket stops, but
// threads, sessions and the WebRTC client go on. The other six reasons stop them all.
TEST_F(Controller, DisconnectFromGatewayByReason) {
  using R = CT_TReasonsToDisconnect;
  struct Case {
    R reason;
    bool threadsStopped;
    bool sessionsClosed;
  };
  const Case table[] = {{R::toUpdate, true, true},           {R::toRestart, true, true},
                        {R::toDisconnect, true, true},       {R::toIstallService, true, true},
                        {R::toRefreshConnection, false, false}, {R::toChangeServer, false, false},
                        {R::toChangeDisplaySettings, true, true}, {R::toRestartSystem, true, true}};
  // Added once for the whole table: each row that closes sessions expects the call again, so
  // leaving does not take the controller out of the registry.
  addController("900000001");
  for (const Case& t : table) {
    SCOPED_TRACE(int(t.reason));
    j().calls.clear();
    // The former row stopped the link, so each row puts it up again before leaving.
    rig->socket.connected = true;
    EXPECT_TRUE(c().DisconnectFromGateway(t.reason));
    EXPECT_TRUE(j().has("Socket.Stop"));
    EXPECT_EQ(j().has("TerminateAllThread"), t.threadsStopped);
    EXPECT_EQ(j().count("ReqCloseCall 900000001"), t.sessionsClosed ? 1 : 0);
    EXPECT_EQ(j().has("Rtc.SetActive 0"), t.threadsStopped);
    EXPECT_EQ(GV_ThreadsStoppedOnDisconnect(), t.threadsStopped);
  }
}

TEST_F(Controller, StateAndLabel) {
  rig->env.endpoint.isDefaultHost = false;
  rig->env.endpoint.host = "gw.example.org";
  rig->env.endpoint.port = 8443;
  c().updateAppState(CT_TClientState::Connected);
  // Changing the state only marks the label as out of date; UpdateStateLabel then draws it and
  // clears the mark.
  EXPECT_TRUE(c()._updateStatus.load());
  c().UpdateStateLabel(true);
  EXPECT_EQ(rig->window.lastState.labelText, "Connected to gw.example.org: 8443 (secure connection)");
  EXPECT_EQ(rig->window.lastState.colourRgb, 0x00FF00u);
  EXPECT_FALSE(c()._updateStatus.load());
  c().updateAppState(CT_TClientState::NoInternet);
  c().UpdateStateLabel(false);
  EXPECT_EQ(rig->window.lastState.labelText, "No internet connection");
  EXPECT_EQ(rig->window.lastState.trayIcon, 1);
}

// ------------------------------------------------------------------- login responses

Json loginResponse() {
  return Json{{"msg", "response"},   {"type", "login"},       {"result", "authorized"},
              {"id_remote", "111222333"}, {"guid_remote", "GUID-OWN"}, {"your_ip", "203.0.113.5"}};
}

TEST_F(Controller, LoginResponseWithoutIdOnlyResetsTheWatchdog) {
  // The answer says "authorized" but names no id, so nothing is activated and the public address
  // is not taken. The interval alone returns from 48 to its first value, 3.
  Json r = loginResponse();
  r["id_remote"] = "";
  r["access_token"] = "t";
  rig->socket.interval = 48;
  gateway(r);
  EXPECT_EQ(rig->socket.interval, 3);
  EXPECT_FALSE(j().has("DesktopControl.Connect"));
  EXPECT_TRUE(rig->env.publicAddress.isEmpty());
  EXPECT_EQ(c()._clientStatus.load(), CT_TClientState::Disconnected);
}

TEST_F(Controller, LoginResponseActivatesAndStoresIdentity) {
  Json r = loginResponse();
  // A GUID other than the computer's own shows that the one from the gateway is saved, and not the
  // one already known.
  r["guid_remote"] = "GUID-NEW";
  gateway(r);
  EXPECT_TRUE(j().has("SaveIDAndGuidRemote 111222333 GUID-NEW"));
  EXPECT_EQ(rig->env.publicAddress, "203.0.113.5");
  EXPECT_TRUE(j().has("InitializeClientRTCConnection 0 0"));
  EXPECT_TRUE(rig->rtc.active);
  EXPECT_TRUE(j().has("DesktopControl.SetID 111222333"));
  EXPECT_TRUE(j().has("DesktopControl.Connect"));
  EXPECT_EQ(c()._clientStatus.load(), CT_TClientState::Connected);
  EXPECT_TRUE(j().has("SetAllowDownloadMarketingMessageList"));
  EXPECT_TRUE(j().has("ClearModifiedSettings"));
  // A refused join changes nothing.
  j().calls.clear();
  gateway(Json{{"msg", "response"}, {"type", "login"}, {"result", "unauthorized"}});
  EXPECT_FALSE(j().has("ClearModifiedSettings"));
}

// A token without a lifetime gets 604800 seconds. A lifetime of "0" or one that is not a number
// keeps the token for this run only: it reaches GV_OperatorInfo with expiry 0 but is not stored.
TEST_F(Controller, LoginResponseTokenLifetime) {
  rig->env.accountUser = "op@example.com";
  struct Case {
    const char* name;
    std::optional<Json> expiresIn;
    bool stored;
    int operatorExpiry;
  };
  const Case table[] = {{"absent", std::nullopt, true, 604800},
                        {"zero", Json("0"), false, 0},
                        {"not a number", Json("soon"), false, 0},
                        {"a number", Json(3600), true, 3600}};
  int n = 0;
  for (const Case& t : table) {
    SCOPED_TRACE(t.name);
    rig->env.tokens.clear();
    Json r = loginResponse();
    // Each row gets a token of its own, tok1 to tok4, so a token left from the row before cannot
    // pass for the new one.
    r["access_token"] = "tok" + std::to_string(++n);
    // Each field holds its own name as its value, so a field copied into the wrong place shows at
    // once.
    for (const char* k : {"email", "firstname", "lastname", "ma_username", "roles", "username", "id_user",
                          "id_master_account"})
      r[k] = k;
    if (t.expiresIn) r["expires_in"] = *t.expiresIn;
    gateway(r);
    EXPECT_EQ(rig->env.tokens.contains("op@example.com/S"), t.stored);
    if (t.stored) {
      EXPECT_EQ(rig->env.tokenExpiry.value("op@example.com/S"), t.operatorExpiry);
    }
    EXPECT_EQ(GV_OperatorInfo.sToken, QString::fromStdString(r["access_token"].get<std::string>()));
    EXPECT_EQ(GV_OperatorInfo.iToken_expires, t.operatorExpiry);
    EXPECT_EQ(GV_OperatorInfo.sOperatorRole, "roles");
  }
}

TEST_F(Controller, LoginResponseBooksIceAndVersions) {
  Json r = loginResponse();
  // Four entries give two books: the one without a company and the one that is no object are
  // passed over, and the rest is still read.
  r["addressbooks"] = Json::array({Json{{"company", "Acme"}, {"id", "7"}, {"ma_username", "boss"}},
                                   Json{{"id", "8"}}, Json("junk"), Json{{"company", "Beta"}, {"id", "9"}}});
  // Of the two servers only the turn-eu one is kept, under its id "b". Its port "x" is not a
  // number and becomes 0 instead of dropping the server.
  r["iceservers"] = Json::array({Json{{"id", "a"}, {"url", "turn-us.example.net"}, {"tipo", "turn"}, {"port", "3478"}},
                                 Json{{"id", "b"},
                                      {"url", "turn-eu.example.net"},
                                      {"tipo", "turn"},
                                      {"port", "x"},
                                      {"username", "u"},
                                      {"password", "p"},
                                      {"transport", "tcp"}}});
  r["info_version"] = Json::array({Json{{"major", "9"}, {"priority", "0"}}, Json{{"major", "4"}, {"minor", "5"}, {"priority", "0"}}});
  gateway(r);
  const auto books = GV_InAddressBooks();
  ASSERT_EQ(books.size(), 2);
  EXPECT_EQ(books[0].Name, "Acme");
  EXPECT_EQ(books[0].MaUsername, "boss");
  EXPECT_EQ(books[1].MaUsername, "");
  ASSERT_EQ(rig->env.iceServers.size(), 1);
  EXPECT_EQ(rig->env.iceServers["b"].port, 0);
  EXPECT_EQ(rig->env.iceServers["b"].Trasport, "tcp");
  EXPECT_EQ(GV_LastVersionInfo().Major, 4);  // the last one wins
  EXPECT_EQ(GV_LastVersionInfo().Minor, 5);

  // Without the regional TURN host the list ends up empty.
  r["iceservers"] = Json::array({Json{{"id", "a"}, {"url", "turn-us.example.net"}}});
  gateway(r);
  EXPECT_TRUE(rig->env.iceServers.isEmpty());
  // A list from the endpoint file is kept.
  rig->env.iceServersSet = false;
  rig->env.customIce = true;
  gateway(r);
  EXPECT_FALSE(rig->env.iceServersSet);
}

TEST_F(Controller, UrgentVersionHoldsActivationOnlyWhenNewer) {
  struct Case {
    const char* name;
    const char* version;
    const char* priority;
    bool service;
    bool connected;
  };
  const Case table[] = {{"newer, urgent", "4.7.0.0", "2", false, false},
                        {"newer, urgent, started by the service", "4.7.0.0", "2", true, true},
                        {"newer, not urgent", "4.7.0.0", "0", false, true},
                        {"the running one listed as urgent", "4.6.0.1", "2", false, true},
                        {"older, urgent", "4.5.9.9", "1", false, true}};
  for (const Case& t : table) {
    SCOPED_TRACE(t.name);
    SetUp();
    rig->env.service = t.service;
    const QStringList v = QString(t.version).split('.');
    Json r = loginResponse();
    r["info_version"] = Json::array({Json{{"major", v[0].toStdString()},
                                          {"minor", v[1].toStdString()},
                                          {"release", v[2].toStdString()},
                                          {"build", v[3].toStdString()},
                                          {"priority", t.priority}}});
    gateway(r);
    EXPECT_EQ(c()._clientStatus.load() == CT_TClientState::Connected, t.connected);
    EXPECT_EQ(rig->rtc.active, t.connected);
  }
}

// The mark is OK with a token and a role, and KO with a token but an empty role. Without a token
// it is VOID and hidden, unless masterSwitch is on, which turns it into KO.
TEST_F(Controller, UpdateLoginResponseSetsTheAccountMark) {
  gateway(Json{{"msg", "response"}, {"type", "updatelogin"}, {"access_token", "t"}, {"roles", "ADMIN"}});
  EXPECT_EQ(rig->window.lastMark.state, "OK");
  EXPECT_EQ(rig->window.lastMark.glyph, 12);
  EXPECT_EQ(rig->window.lastMark.colourRgb, 0x008000u);
  gateway(Json{{"msg", "response"}, {"type", "updatelogin"}, {"access_token", "t"}, {"roles", ""}});
  EXPECT_EQ(rig->window.lastMark.state, "KO");
  gateway(Json{{"msg", "response"}, {"type", "updatelogin"}});
  EXPECT_EQ(rig->window.lastMark.state, "VOID");
  EXPECT_FALSE(rig->window.lastMark.visible);
  rig->window.masterSwitch = true;
  gateway(Json{{"msg", "response"}, {"type", "updatelogin"}, {"your_ip", "198.51.100.9"}});
  EXPECT_EQ(rig->window.lastMark.state, "KO");
  // The public address is taken from this answer too, even though it carries no token.
  EXPECT_EQ(rig->env.publicAddress, "198.51.100.9");
}

// -------------------------------------------------------------- notifications, commands

TEST_F(Controller, AddressBookNotifications) {
  // Two entries share the id 7, which shows that one notification removes one entry and which of
  // them it is.
  GV_SetInAddressBooks({{"A", "7", ""}, {"B", "8", ""}, {"A2", "7", ""}});
  addController("900000001");
  addController("900000002");
  gateway(Json{{"msg", "notification"}, {"type", "remfrombook"}, {"from", "7"}});
  const auto books = GV_InAddressBooks();
  ASSERT_EQ(books.size(), 2);
  EXPECT_EQ(books[1].Name, "B");  // the last "7" went, the first stays
  EXPECT_TRUE(j().has("SecureSendText 900000001 |CREMAB|7| 3000"));
  EXPECT_TRUE(j().has("SecureSendText 900000002 |CREMAB|7| 3000"));
  // An account not in the list: the list stays, the controllers still hear it.
  gateway(Json{{"msg", "notification"}, {"type", "remfrombook"}, {"from", "99"}});
  EXPECT_EQ(GV_InAddressBooks().size(), 2);
  // Two controllers each heard both removals, including the one for the unknown account 99, which
  // makes four.
  EXPECT_EQ(j().count("SecureSendText"), 4);

  gateway(Json{{"msg", "notification"}, {"type", "hostinbook"}, {"from", "Acme"}, {"id_master_account", "12"}});
  EXPECT_EQ(GV_InAddressBooks().last().id, "12");
  EXPECT_TRUE(j().has("Balloon Acme|Added in address book of Acme"));

  // A viewer is registered because the success of an address book entry is passed on to the viewer
  // of that computer.
  rig->viewers.registered = {"123456789"};
  gateway(Json{{"msg", "notification"}, {"type", "addtobook"}, {"error", ""}, {"result", "ok"}, {"id_remote", "123456789"}});
  EXPECT_TRUE(j().has("TABADD 123456789"));
  gateway(Json{{"msg", "notification"}, {"type", "addtobook"}, {"error", "x"}, {"result", "ko"}, {"id_remote", "123456789"}});
  EXPECT_TRUE(j().has("Warning Unable to add computer 123 456 789 to your address book"));
  const int warnings = j().count("Warning");
  // This answer has no error field at all. It counts neither as success nor as failure: no new
  // warning appears and the viewer is not told a second time.
  gateway(Json{{"msg", "notification"}, {"type", "addtobook"}, {"result", "ok"}, {"id_remote", "123456789"}});
  EXPECT_EQ(j().count("Warning"), warnings);
  EXPECT_EQ(j().count("TABADD"), 1);
}

TEST_F(Controller, CommandsComeOnlyFromTheGateway) {
  // In a peer envelope the command is never run.
  for (const char* word : {"uninstall", "update"})
    gateway(Json{{"msg", "message"}, {"from", "555666777"}, {"to", "111222333"}, {"type", "wolok"}, {"cmd", word}});
  EXPECT_FALSE(j().has("StopAndUninstallService"));
  EXPECT_FALSE(j().has("RefreshPublishedVersion"));
  EXPECT_FALSE(j().has("RunAutoUpdate"));
  // Inside a notification both are handled.
  gateway(Json{{"msg", "notification"}, {"type", "hostinbook"}, {"from", "Acme"}, {"cmd", "uninstall"}});
  EXPECT_TRUE(j().has("PopulateAddressBookRelation"));
  EXPECT_TRUE(j().has("StopAndUninstallService"));
  EXPECT_TRUE(j().has("Balloon |Cmd uninstall received"));
}

TEST_F(Controller, GatewayCommands) {
  // "disconnect" with no viewer: balloon only.
  gateway(Json{{"msg", "cmd"}, {"cmd", "disconnect"}});
  EXPECT_EQ(j().count("Notice"), 0);
  rig->viewers.registered = {"123456789", "987654321"};
  gateway(Json{{"msg", "cmd"}, {"cmd", "disconnect"}});
  // The notice stays open until the test answers through this callback; the viewers are closed
  // only after that, not when the command arrives.
  ASSERT_TRUE(rig->window.noticeDone);
  EXPECT_TRUE(j().has("Notice Warning 10000"));
  rig->window.noticeDone(true);
  EXPECT_TRUE(j().has("DISEXT 123456789"));
  EXPECT_TRUE(j().has("DISEXT 987654321"));

  // "update": nothing leaves or starts before the package is downloaded, checked and unpacked;
  // a run that failed leaves the program joined; a ready one keeps the generated password,
  // leaves the gateway and only then starts the updater.
  rig->env.passwordMode = "A";
  // The failed run comes first and must leave nothing behind that would disturb the successful
  // one.
  for (const bool ready : {false, true}) {
    SCOPED_TRACE(ready ? "package ready" : "package failed");
    j().calls.clear();
    c()._clientStatus = CT_TClientState::Connected;
    gateway(Json{{"msg", "cmd"}, {"cmd", "update"}});
    // The published version has to be refreshed directly before the update runs, so the two calls
    // must stand next to each other in the journal.
    EXPECT_EQ(j().calls.indexOf("RefreshPublishedVersion"), j().calls.indexOf("RunAutoUpdate") - 1);
    for (const char* early : {"SaveTemporaryHostPassword", "TerminateAllThread", "StartUpdaterProgram"})
      EXPECT_FALSE(j().has(early)) << early;
    ASSERT_TRUE(rig->window.updateDone);
    // The callback is taken out and cleared before it is called, so the second pass can only find
    // one that its own command has set.
    std::exchange(rig->window.updateDone, nullptr)(ready);
    if (!ready) {
      for (const char* never : {"SaveTemporaryHostPassword", "TerminateAllThread", "StartUpdaterProgram"})
        EXPECT_FALSE(j().has(never)) << never;
      EXPECT_EQ(c()._clientStatus.load(), CT_TClientState::Connected);
      continue;
    }
    // The order matters: the password is kept while the program still runs as before, then the
    // threads stop, and the updater starts last.
    const QStringList updateOrder = {"RunAutoUpdate", "SaveTemporaryHostPassword", "TerminateAllThread",
                                     "StartUpdaterProgram"};
    int last = -1;
    for (const QString& step : updateOrder) {
      const int at = j().calls.indexOf(step);
      // A step that was not called has index -1, which is not greater than the starting value, so
      // a missing step fails as well as a wrong order.
      EXPECT_GT(at, last) << step.toStdString();
      last = at;
    }
    EXPECT_EQ(c()._clientStatus.load(), CT_TClientState::Disconnected);
  }
  // A password of the user's own is not the program's to keep.
  j().calls.clear();
  rig->env.passwordMode = "C";
  // With updateReady set the test needs no callback of its own: the result is there by the time
  // gateway() returns.
  rig->window.updateReady = true;
  gateway(Json{{"msg", "cmd"}, {"cmd", "update"}});
  EXPECT_TRUE(j().has("StartUpdaterProgram"));
  EXPECT_FALSE(j().has("SaveTemporaryHostPassword"));
  rig->window.updateReady.reset();

  j().calls.clear();
  gateway(Json{{"msg", "cmd"}, {"cmd", "terminate"}});
  EXPECT_TRUE(j().has("TerminateAllThread"));
  EXPECT_FALSE(j().has("EndProcess 0"));
  // The process does not end inside the command. The threads stop first, and a timer of 100 ms
  // then closes the pipe bridge and ends the process.
  rig->timers.fire(100);
  EXPECT_TRUE(j().has("ClosePipeBridge"));
  EXPECT_TRUE(j().has("EndProcess 0"));
}

// ---------------------------------------------------------------------------- senders

TEST_F(Controller, SenderBytes) {
  rig->env.accountUser = "op";
  // Tokens are kept under the account name followed by "/S"; the update-login message looks the
  // token up there and sends it as token_user.
  rig->env.tokens.insert("op/S", "stored-token");
  rig->env.facts.operatorUser = "op";
  rig->env.facts.operatorPwd = "opw";
  const QString ctl = control("pw\"1");
  EXPECT_EQ(c().UpdateLoginMessage(),
            (R"({"msg":"updatelogin1","control":")" + ctl +
             R"(","id_remote":"111222333","password_remote":"pw\"1","remote_guid":"GUID-OWN",)"
             R"("organization_name":"Acme/IT","computer_descr":"Front desk","operator_user":"op",)"
             R"("operator_pwd":"opw","token_user":"stored-token","allowonlyviewing":"0","notallowaddaddressbook":"0"})")
                .toUtf8());
  EXPECT_EQ(c().UpdateDisplaySettingsMessage(),
            (R"({"msg":"updatedisplaysettings","control":")" + ctl +
             R"(","id_remote":"111222333","password_remote":"pw\"1","remote_guid":"GUID-OWN",)"
             R"("screen_width":"1920","screen_height":"1080","num_monitor":"2","active_monitor":"0"})")
                .toUtf8());
  // Sixty-four hexadecimal characters are taken for a finished digest and sent with
  // hashed_password 1; any other text is sent as a password with 0.
  const QString digest(64, 'a');
  EXPECT_EQ(c().AddToBookMessage("123456789", digest, "4"),
            (R"({"msg":"addtobook","id_remote":"111222333","id_target":"123456789","password_target":")" + digest +
             R"(","hashed_password":"1","id_group":"4"})")
                .toUtf8());
  // An empty group leaves id_group out. The accented letter is escaped here, while the automatic
  // variant below sends it as plain UTF-8, so the two must not share one writer setting.
  EXPECT_EQ(c().AddToBookMessage("123456789", QString::fromUtf8("p\xC3\xA9"), ""),
            QByteArray(R"({"msg":"addtobook","id_remote":"111222333","id_target":"123456789",)"
                       R"("password_target":"p\u00e9","hashed_password":"0"})"));
  EXPECT_EQ(c().AutoAddToBookMessage("boss", "111222333", QString::fromUtf8("p\xC3\xA9/x")),
            QByteArray("{\"msg\":\"autoaddtobook\",\"ma_username\":\"boss\",\"id_target\":\"111222333\","
                       "\"password_target\":\"p\xC3\xA9/x\",\"hashed_password\":\"0\"}"));
  EXPECT_EQ(c().RemFromBookMessage("7"),
            QByteArray(R"({"msg":"remfrombook","id_remote":"111222333","id_computer":"GUID-OWN","id_license":"7"})"));
  // A 64-character password that is no digest stays a password.
  EXPECT_EQ(TConnectionController::HashedPasswordFlag(QString(64, 'z')), "0");
  // Display settings go out only while the link is up.
  rig->socket.connected = false;
  EXPECT_FALSE(c().UpdateDisplaySettings());
}

// --------------------------------------------------------------------- peer messages

TEST_F(Controller, EnvelopeBytes) {
  rig->env.publicAddress = "203.0.113.5";
  const QString init = c().PrepareJSONMessage("message", "123456789", "init", "", "VQ_Medium");
  // computer_descr carries the computer's name here, not the description "Front desk" from the
  // facts.
  EXPECT_EQ(init,
            QString::fromUtf8(R"({"msg":"message","from":"111222333","to":"123456789","type":"init","payload":"",)"
                              R"("VideoSetting":"VQ_Medium","computer_descr":"caf\u00e9-pc","computer_name":"caf\u00e9-pc",)"
                              R"("ipaddress_lan":"192.168.1.5","ipaddress_public":"203.0.113.5","organization_name":"Acme/IT",)"
                              R"("device":"PC","remoteversion":"4.6.0.1","fullremoteversion":"40600001","UseDefaultICE":"0",)"
                              R"("remoteguid":"GUID-OWN"})"));
  // These values belong to the attempt under way, so a following envelope of type "init" repeats
  // the rights of the invitation it came from.
  GV_NewConnectionParam.FromInvite = true;
  GV_NewConnectionParam.AllowFileSharing = "1";
  GV_NewConnectionParam.AllowOnlyVieving = "0";
  GV_NewConnectionParam.NeedApprovation = "1";
  GV_NewConnectionParam.ShareClipboard = "0";
  const Json invite = parse(c().PrepareJSONMessage("message", "123456789", "init", "", ""));
  // An empty quality drops the key altogether, so the receiver can tell "not given" from a chosen
  // value.
  EXPECT_FALSE(invite.contains("VideoSetting"));
  std::vector<std::string> tail;
  for (auto it = invite.begin(); it != invite.end(); ++it) tail.push_back(it.key());
  // The five invitation keys close the message in this order; reading them by position works
  // because this Json type keeps the order of insertion.
  EXPECT_EQ(std::vector<std::string>(tail.end() - 5, tail.end()),
            (std::vector<std::string>{"AllowFileSharing", "AllowOnlyVieving", "NeedApprovation", "ShareClipboard", "Invite"}));

  // Answer asks for the quality of this computer's setting.
  const std::pair<const char*, const char*> levels[] = {{"1", "VQ_Lower"}, {"2", "VQ_Medium"}, {"3", "VQ_Highest"}, {"", "VQ_Medium"}};
  for (auto [level, expected] : levels) {
    rig->env.settings["SpeedSetTuning"] = level;
    c().Answer("123456789");
    EXPECT_EQ(parse(rig->socket.written.last())["VideoSetting"], expected);
  }
}

// A message as a controlling computer sends it, addressed to this computer's id 111222333. Tests
// overwrite type, sender or payload and leave the rest.
Json envelope(const QString& type, const QString& from = "900000001") {
  return Json{{"msg", "message"}, {"from", from.toStdString()}, {"to", "111222333"}, {"type", type.toStdString()},
              {"payload", ""},    {"computer_descr", "ctrl-pc"}, {"ipaddress_public", "198.51.100.7"},
              {"device", "PC"},   {"remoteversion", "4.6.0.1"},  {"fullremoteversion", "40600001"},
              {"UseDefaultICE", "0"}, {"remoteguid", "G-CTRL"}};
}

TEST_F(Controller, ReceptionOfSmallTypes) {
  // Without a sender there is nobody to answer or to look up, so the message is dropped before
  // anything is called.
  Json noFrom = envelope("offer");
  noFrom["from"] = "";
  gateway(noFrom);
  EXPECT_TRUE(j().calls.isEmpty());

  // A refusal counts only from the host an attempt waits for.
  GV_NewConnectionParam.IdTHost = "900000002";
  // The attempt waits for 900000002 while the refusal comes from 900000001, so it must leave the
  // error empty; once the ids agree, the same message sets it.
  gateway(envelope("notallowed"));
  EXPECT_TRUE(GV_NewConnectionParam.ErrorType.isEmpty());
  GV_NewConnectionParam.IdTHost = "900000001";
  gateway(envelope("notallowed"));
  // The trailing blank is part of the value and has to be compared with it.
  EXPECT_EQ(GV_NewConnectionParam.ErrorType, "IDIPNOTALLOWED ");
  EXPECT_EQ(GV_LastAnsweringPeer(), "900000001");
  // Only the one known reason says nobody answered; whatever else a refusal carries, it
  // stays a refusal.
  const struct {
    const char* name;
    Json payload;
    const char* errorType;
  } refusals[] = {
      {"nobody answered", R"({"reason":"noanswer"})", "NOANSWER"},
      {"another reason", R"({"reason":"busy"})", "IDIPNOTALLOWED "},
      {"reason of another type", R"({"reason":["noanswer"]})", "IDIPNOTALLOWED "},
      {"payload not JSON", "{reason:noanswer", "IDIPNOTALLOWED "},
      {"reason outside the payload", "", "IDIPNOTALLOWED "},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    // Cleared for each row, otherwise the result of the row before would still be there and hide a
    // refusal that was not handled.
    GV_NewConnectionParam.ErrorType.clear();
    Json refusal = envelope("notallowed");
    refusal["payload"] = r.payload;
    if (r.payload == "") refusal["reason"] = "noanswer";
    gateway(refusal);
    EXPECT_EQ(GV_NewConnectionParam.ErrorType, r.errorType);
  }

  Json wol = envelope("wol");
  wol["payload"] = R"({"mac_addresses":"AA|BB","giveSocketMsgBack":"0"})";
  gateway(wol);
  // The addresses are parted at the bar and handed on as a list of two.
  EXPECT_TRUE(j().has("WakeOnLan AA,BB"));
  EXPECT_TRUE(rig->socket.written.isEmpty());
  // Only giveSocketMsgBack "1" asks for an answer: the first request wrote nothing, this one sends
  // "wolok" back to the sender.
  wol["payload"] = R"({"mac_addresses":"AA","giveSocketMsgBack":"1"})";
  gateway(wol);
  ASSERT_EQ(rig->socket.written.size(), 1);
  EXPECT_EQ(parse(rig->socket.written[0])["type"], "wolok");
  EXPECT_EQ(parse(rig->socket.written[0])["to"], "900000001");

  // "invite" from the controller of a session here, with its own code: the session ends.
  addController("900000001");
  rig->rtc.peers = {"900000001"};
  Json invite = envelope("invite");
  invite["payload"] = Json{{"code", GF_MakeScrambledConnString("900000001", "pw-1", 3600).toStdString()}}.dump();
  gateway(invite);
  EXPECT_TRUE(j().has("ReqCloseCall 900000001"));

  Json session = envelope("session_invite");
  session["payload"] =
      Json{{"code", GF_MakeInviteConnString("900000001", "pw-1", 600).toStdString()}, {"note", "hi"},
           {"AllowFileSharing", "1"}, {"AllowOnlyVieving", "0"}, {"ShareClipboard", "1"}, {"NeedApprovation", "1"}}
          .dump();
  gateway(session);
  // The four digits are the rights as sent: files allowed, not limited to viewing, clipboard
  // shared, approval needed.
  EXPECT_TRUE(j().has("StoreInvite 900000001 hi 1011"));

  j().calls.clear();
  gateway(envelope("conerr"));
  EXPECT_TRUE(j().has("Prompt.CloseAll"));
  EXPECT_TRUE(j().has("ReqCloseCall 900000001"));
  // The end of a session also counts as activity, and the time kept here is what the watchdog
  // later measures its interval from.
  EXPECT_TRUE(GV_LastInOutConnectionTime().isValid());
}

// "conerr" ends the session of its sender only: a sender that controls nothing here ends
// nobody's session, and one controller's word leaves the other's session as it is.
TEST_F(Controller, ConErrEndsOnlyTheSendersSession) {
  addController("900000001");
  addController("900000002");
  rig->rtc.peers = {"900000001", "900000002"};
  j().calls.clear();
  // This sender is in no registry, so neither session may hear or lose anything.
  gateway(envelope("conerr", "900000009"));
  EXPECT_EQ(j().count("ReqCloseCall 900000001"), 0);
  EXPECT_EQ(j().count("ReqCloseCall 900000002"), 0);
  EXPECT_EQ(j().count("SecureSendText 900000001"), 0);
  EXPECT_EQ(j().count("SecureSendText 900000002"), 0);
  gateway(envelope("conerr", "900000002"));
  EXPECT_TRUE(j().has("ReqCloseCall 900000002"));
  EXPECT_EQ(j().count("ReqCloseCall 900000001"), 0);
  EXPECT_EQ(j().count("SecureSendText 900000001"), 0);
}

TEST_F(Controller, PeerValuesFromSettingsAndInvitation) {
  // The clipboard setting is stated in the negative, so "0" means that the clipboard is shared.
  rig->env.settings = {{"NotShareClipboardd", "0"}, {"AllowOnlyViewing", "1"}, {"NeedAuthToConn", "1"}, {"ShareFiles", "0"}};
  TPeerValues v;
  c().GetIntPeeerMessage(v, R"({"from":"1","type":"init"})");
  EXPECT_TRUE(v.ShareClipboard);
  EXPECT_TRUE(v.AllowOnlyWieving);
  EXPECT_TRUE(v.NeedApprovation);
  EXPECT_FALSE(v.ShareFiles);
  // Fields missing from the message get defaults: the device is "PC" and the version "0".
  EXPECT_EQ(v.Device, "PC");
  EXPECT_EQ(v.VersionRemote, "0");
  // Invitation rights written by a caller this computer never invited leave the settings.
  TPeerValues w;
  // The rights written in this message contradict the settings on files, viewing and approval, and
  // the settings win. Facts about the caller, such as device and version, are still taken from it.
  c().GetIntPeeerMessage(w, R"({"from":"900000001","type":"init","Invite":"1","AllowFileSharing":"1",)"
                            R"("AllowOnlyVieving":"0","ShareClipboard":"1","NeedApprovation":"0",)"
                            R"("device":"MAC","fullremoteversion":"40504005","session0":"1"})");
  EXPECT_FALSE(w.ShareFiles);
  EXPECT_TRUE(w.NeedApprovation);
  EXPECT_TRUE(w.AllowOnlyWieving);
  EXPECT_TRUE(w.ShareClipboard);
  EXPECT_EQ(w.Device, "MAC");
  EXPECT_EQ(w.FullRemoteVersion, 40504005);
  EXPECT_TRUE(w.isSession0);
}

TEST_F(Controller, InvitationRightsOnlyFromAnInvitationSentToTheCaller) {
  // This computer invited 900000001 for ten minutes to control it with files, without approval;
  // its own settings ask for approval and give a view without files or clipboard.
  const Json invited{{"Invite", "1"}, {"AllowFileSharing", "1"}, {"AllowOnlyVieving", "0"}, {"ShareClipboard", "0"},
                     {"NeedApprovation", "0"}};
  // Makes a copy of the matching request with one key changed, or removed when the value is null,
  // so each row differs from a valid request in a single point.
  const auto but = [&invited](const char* key, const char* value) {
    Json j = invited;
    if (value) j[key] = value;
    else j.erase(key);
    return j;
  };
  struct Case {
    const char* name;
    const char* validity;  // of the invitation sent first
    QString from;
    Json keys;        // the request's invitation keys
    int minutesLater;
    bool asInvited;   // the invitation's rights, else the own settings
  };
  const Case table[] = {
      {"no invitation keys", "10 minutes", "900000001", Json::object(), 0, false},
      {"the invitation sent to this caller", "10 minutes", "900000001", invited, 0, true},
      {"the invitation near its end", "10 minutes", "900000001", invited, 9, true},
      {"the invitation expired", "10 minutes", "900000001", invited, 10, false},
      {"an invitation expired when sent", "soon", "900000001", invited, 0, false},
      {"the same rights from a caller never invited", "10 minutes", "900000002", invited, 0, false},
      {"more rights than invited", "10 minutes", "900000001", but("ShareClipboard", "1"), 0, false},
      {"the approval asked for by an invitation that skips it", "10 minutes", "900000001",
       but("NeedApprovation", "1"), 0, false},
      {"a right left out", "10 minutes", "900000001", but("NeedApprovation", nullptr), 0, false},
      {"rights without the invitation mark", "10 minutes", "900000001", but("Invite", nullptr), 0, false},
  };
  for (const Case& t : table) {
    SCOPED_TRACE(t.name);
    // A fresh controller for each row, so an invitation sent in one row cannot grant rights in
    // another.
    SetUp();
    rig->env.settings = {{"NeedAuthToConn", "1"}, {"AllowOnlyViewing", "1"}, {"NotShareClipboardd", "1"},
                         {"ShareFiles", "0"}};
    // Grants files, no view-only limit, no clipboard and no approval, the same rights that the
    // request keys in invited spell out.
    c().Invitations().SendInviteToSession({"900000001"}, t.validity, "n", true, false, false, false);
    // Time is counted from this row's own invitation: after 9 of the 10 minutes it still holds,
    // and at exactly 10 it no longer does. The word "soon" gives no time at all and is over when
    // sent.
    now = now.addSecs(60 * t.minutesLater);
    Json init = envelope("init", t.from);
    for (auto it = t.keys.begin(); it != t.keys.end(); ++it) init[it.key()] = it.value();
    gateway(init);
    if (t.asInvited) {
      // No prompt opens although the settings ask for approval, because the invitation itself
      // waives it.
      EXPECT_TRUE(rig->prompt.open.empty());
      ASSERT_TRUE(j().has("Rtc.CreateOffer " + t.from));
      EXPECT_TRUE(rig->desktop.lastValues.ShareFiles);
      EXPECT_FALSE(rig->desktop.lastValues.AllowOnlyWieving);
      EXPECT_FALSE(rig->desktop.lastValues.ShareClipboard);
    } else {
      EXPECT_FALSE(j().has("Rtc.CreateOffer " + t.from));
      // In all other cases the request is neither refused nor granted: the user is asked, and the
      // prompt offers the rights of this computer's own settings.
      ASSERT_EQ(rig->prompt.open.size(), 1u);
      const TIncomingConnectionRequest& asked = rig->prompt.open.front().first;
      EXPECT_EQ(asked.idIncomingConnection, t.from);
      EXPECT_FALSE(asked.allowFileSharing);
      EXPECT_TRUE(asked.allowOnlyVieving);
      EXPECT_FALSE(asked.shareClipboard);
    }
  }
}

TEST_F(Controller, EachInvitationToACallerKeepsItsOwnRights) {
  rig->env.settings = {{"NeedAuthToConn", "1"}, {"AllowOnlyViewing", "1"}, {"NotShareClipboardd", "1"},
                       {"ShareFiles", "0"}};
  // Two invitations to the same caller, the second valid for longer; both hold until their end.
  c().Invitations().SendInviteToSession({"900000001"}, "10 minutes", "n", true, false, true, false);
  c().Invitations().SendInviteToSession({"900000001", "900000002"}, "30 minutes", "n", false, false, true, false);
  // The braces follow the order files, view only, clipboard, approval; the two that stay false are
  // the same in both invitations.
  const auto rights = [](bool files, bool clipboard) {
    return TInvitationRights{files, false, clipboard, false};
  };
  EXPECT_TRUE(c().Invitations().SentInvitationGives("900000001", rights(true, true)));
  EXPECT_TRUE(c().Invitations().SentInvitationGives("900000001", rights(false, true)));
  // 900000002 got the second invitation only, so the files right given to the other caller must
  // not reach it.
  EXPECT_FALSE(c().Invitations().SentInvitationGives("900000002", rights(true, true)));
  EXPECT_TRUE(c().Invitations().SentInvitationGives("900000002", rights(false, true)));
  // After 15 minutes the ten-minute invitation with files is over, while the one for 30 minutes
  // still holds.
  now = now.addSecs(15 * 60);
  EXPECT_FALSE(c().Invitations().SentInvitationGives("900000001", rights(true, true)));
  EXPECT_TRUE(c().Invitations().SentInvitationGives("900000001", rights(false, true)));
  // The same rights sent again later extend the invitation.
  c().Invitations().SendInviteToSession({"900000001"}, "30 minutes", "n", false, false, true, false);
  // Now 35 minutes after the start. The invitation renewed at minute 15 holds until 45; the one to
  // 900000002 was not renewed and ended at 30.
  now = now.addSecs(20 * 60);
  EXPECT_TRUE(c().Invitations().SentInvitationGives("900000001", rights(false, true)));
  EXPECT_FALSE(c().Invitations().SentInvitationGives("900000002", rights(false, true)));
}

// Walks an incoming "init" through the allowed list, the approval and the search for an endpoint.
// An empty list lets any caller on to the next step, and a filled one is matched against the
// caller's id or its public address.
TEST_F(Controller, HostInitFlow) {
  struct Case {
    const char* name;
    QStringList allowed;
    bool needApproval;
    std::optional<bool> accept;  // how the prompt is answered
    // The number the fake gives for a free endpoint; 20 stands for none left.
    int freeEndpoint;
    bool offered;
  };
  const Case table[] = {
      {"policy refuses", {"555666777"}, false, std::nullopt, 0, false},
      {"allowed by ID", {"900000001"}, false, std::nullopt, 0, true},
      {"allowed by address", {"198.51.100.7"}, false, std::nullopt, 0, true},
      {"approval refused", {}, true, false, 0, false},
      {"approval given", {}, true, true, 3, true},
      {"every endpoint taken", {}, false, std::nullopt, 20, false},
  };
  for (const Case& t : table) {
    SCOPED_TRACE(t.name);
    SetUp();
    rig->env.allowed = t.allowed;
    rig->env.settings["NeedAuthToConn"] = t.needApproval ? "1" : "0";
    rig->rtc.freeEndpoint = t.freeEndpoint;
    Json init = envelope("init");
    init["VideoSetting"] = "VQ_Highest";
    gateway(init);
    // The quality the caller asked for is noted even in the rows where the call is then refused.
    EXPECT_EQ(GV_IncomingVideoQuality(), 3);
    if (t.accept) {
      ASSERT_EQ(rig->prompt.open.size(), 1u);
      EXPECT_TRUE(j().has("Prompt 900000001 ctrl-pc 198.51.100.7"));
      EXPECT_TRUE(j().has("BringAppToFront"));
      // The engine loads while the user decides, so that Allow's offer does not wait for it.
      EXPECT_TRUE(j().has("Rtc.LoadEngine"));
      // The prompt is open: other gateway messages are handled meanwhile.
      c().WebSocketMessage("ping");
      EXPECT_EQ(rig->socket.written.last(), "pong");
      TIncomingConnectionAnswer a;
      // The prompt reports a refusal as aborted, hence the negation. The rights set below differ
      // from the defaults of a full session, so that their way to the desktop can be followed.
      a.aborted = !*t.accept;
      a.allowFileSharing = false;
      a.allowOnlyVieving = true;
      a.shareClipboard = false;
      rig->prompt.answer(a);
    }
    EXPECT_EQ(j().has("Rtc.CreateOffer 900000001"), t.offered);
    // A caller the policy refuses makes this computer load nothing.
    if (!t.allowed.isEmpty() && !t.offered) EXPECT_FALSE(j().has("Rtc.LoadEngine"));
    // A caller turned away by policy or by the user is told "notallowed" once. When all endpoints
    // are taken no such message goes out.
    const bool refused = !t.offered && t.freeEndpoint < 20;
    EXPECT_EQ(rig->socket.written.filter("\"notallowed\"").size(), refused ? 1 : 0);
    if (t.offered) {
      EXPECT_TRUE(j().has("InitializeClientRTCConnection 1 0"));
      EXPECT_TRUE(j().has(QString("AddPeer 900000001 %1 1 0").arg(t.freeEndpoint)));
      // The peer must be added before the offer is created, since the offer is made for that peer.
      EXPECT_LT(j().calls.indexOf(QString("AddPeer 900000001 %1 1 0").arg(t.freeEndpoint)),
                j().calls.indexOf("Rtc.CreateOffer 900000001"));
    }
    if (t.accept && *t.accept) {
      // What counts is the user's answer in the prompt: file sharing off and viewing only.
      EXPECT_FALSE(rig->desktop.lastValues.ShareFiles);
      EXPECT_TRUE(rig->desktop.lastValues.AllowOnlyWieving);
    }
  }
}

// A new "init" from a peer already connected means that it starts over. The old call is closed
// before the new offer, and a viewer open here towards the same computer is told to go, so the two
// do not control each other.
TEST_F(Controller, SecondInitReplacesTheCallAndClosesOwnViewer) {
  rig->rtc.peers = {"900000001"};
  rig->viewers.registered = {"900000001"};
  gateway(envelope("init"));
  EXPECT_TRUE(j().has("DISEXT 900000001"));
  EXPECT_FALSE(j().has("InitializeClientRTCConnection 1 0"));  // the client already holds peers
  EXPECT_LT(j().calls.indexOf("Rtc.CloseCall 900000001"), j().calls.indexOf("Rtc.CreateOffer 900000001"));
}

// Once the id belongs to a peer of this computer's own client, offers, candidates and answers go
// to that client and none is relayed to a viewer.
TEST_F(Controller, NegotiationWithOwnPeerGoesToTheClient) {
  rig->rtc.peers = {"900000001"};
  Json offer = envelope("offer");
  offer["payload"] = R"({"type":"offer","sdp":"v=0"})";
  gateway(offer);
  EXPECT_TRUE(j().has("Rtc.CreateAnswer 900000001 offer v=0"));
  Json candidate = envelope("candidate");
  // The journal shows the candidate taken apart in the client's order: id "video0", then label 0,
  // then the candidate line.
  candidate["payload"] = R"({"label":0,"id":"video0","candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host"})";
  gateway(candidate);
  EXPECT_TRUE(j().has("Rtc.AddIceCandidate 900000001 video0 0 candidate:1 1 udp 1 127.0.0.1 9 typ host"));
  // A mobile peer's payload as an object.
  Json answer = envelope("answer");
  answer["device"] = "IOS";
  // Here the payload is a JSON object, not text holding JSON as above; both forms must give the
  // same call.
  answer["payload"] = Json{{"type", "answer"}, {"sdp", "v=1"}};
  gateway(answer);
  EXPECT_TRUE(j().has("Rtc.SetRemoteSDP 900000001 answer v=1"));
  EXPECT_TRUE(rig->viewers.lines.isEmpty());
}

TEST_F(Controller, RelayWaitsForTheViewerPipe) {
  // The fake's pipe opens on the third try: one when the message arrives and two by the timer.
  rig->viewers.connectOnTry = 3;
  awaitHost("123456789");
  qint64 ms = 0;
  // Firing a fake timer does not move the clock, so ms is raised by hand together with it. The
  // function refers to this local, which is why TearDown puts the clock back.
  MorvaneClock::setForTesting([&] { return now.addMSecs(ms); });
  Json candidate = envelope("candidate", "123456789");
  candidate["payload"] = R"({"label":0,"id":"0","candidate":"c1"})";
  gateway(candidate);
  EXPECT_TRUE(j().has("StartViewer 123456789 PC"));
  EXPECT_TRUE(j().has("RegisterViewer 123456789 4242 G-CTRL"));
  EXPECT_TRUE(GV_NewConnectionParam.ResponceReceived);
  EXPECT_TRUE(rig->viewers.lines.isEmpty());
  Json offer = envelope("offer", "123456789");
  gateway(offer);  // arrives while the pipe is still connecting: waits in order
  // A viewer just started is tried often: its pipe opens within moments.
  EXPECT_TRUE(rig->timers.startedIntervals().contains(TViewerRelayQueue::kFirstTryIntervalMs));
  // This is the second try and must still fail. Had the offer above made a try of its own, the
  // pipe would already be open here.
  ms += TViewerRelayQueue::kFirstTryIntervalMs;
  rig->timers.fire(TViewerRelayQueue::kFirstTryIntervalMs);
  EXPECT_TRUE(rig->viewers.lines.isEmpty());
  ms += TViewerRelayQueue::kFirstTryIntervalMs;
  rig->timers.fire(TViewerRelayQueue::kFirstTryIntervalMs);
  ASSERT_EQ(rig->viewers.lines.size(), 2);
  // The candidate came first and must arrive first, although both waited for the same pipe.
  EXPECT_TRUE(rig->viewers.lines[0].contains("\"candidate\""));
  EXPECT_TRUE(rig->viewers.lines[1].contains("\"offer\""));
  // Later messages go straight through.
  gateway(offer);
  EXPECT_EQ(rig->viewers.lines.size(), 3);
}

// The viewer started for a host makes the connect report to the cloud on this computer's
// behalf: it must be told the access password that proves this computer (else the cloud
// refuses, and the session's ID, statistics and history row are lost), and the settings its
// HELLO carries. Told before it starts, each time from the values in force then.
TEST_F(Controller, ViewerStartedForAHostIsToldWhatProvesThisComputer) {
  rig->env.ownGuid = "GUID-OWN";
  rig->env.publicAddress = "203.0.113.5";
  rig->env.settings["CustomRecordingPath"] = "/srv/recordings/";
  // The viewer's useDefaultIce is the opposite of this flag: false gives true here, and true gives
  // false for the second viewer.
  rig->env.endpoint.isDefaultHost = false;
  awaitHost("123456789");
  rig->env.endpoint.isDefaultHost = false;
  gateway(envelope("offer", "123456789"));
  EXPECT_TRUE(j().has("StartViewer 123456789 PC"));
  TViewerContextFacts expected;
  expected.publicIp = "203.0.113.5";
  expected.ownAccessPassword = "pw\"1";
  expected.deviceGuid = "DEV-1";
  expected.remoteGuid = "GUID-OWN";
  expected.customRecordingPath = "/srv/recordings/";
  expected.useDefaultIce = true;
  EXPECT_EQ(rig->viewers.context, expected);

  // A changed password and the automatic recording reach the next viewer.
  rig->env.facts.passwordRemote = "new-password";
  rig->env.settings["AllowAutoRec"] = "1";
  rig->env.settings["CustomRecordingPath"] = "";
  rig->env.endpoint.isDefaultHost = true;
  rig->timers.fire(30);  // the first attempt sees its answer and ends
  awaitHost("987654321");
  gateway(envelope("offer", "987654321"));
  expected.ownAccessPassword = "new-password";
  expected.autoRecordingSession = true;
  expected.customRecordingPath.clear();
  expected.useDefaultIce = false;
  EXPECT_EQ(rig->viewers.context, expected);
}

// A host's message starts a viewer only while this computer's own attempt waits for that very
// host; everything else is dropped, whatever its type.
TEST_F(Controller, OnlyTheAwaitedHostStartsAViewer) {
  // Three real negotiation types and one unknown word, so the outcome is shown to depend on the
  // sender and not on the type.
  const char* const types[] = {"offer", "candidate", "answer", "bogus"};
  for (const char* type : types) {
    SCOPED_TRACE(type);
    gateway(envelope(type, "123456789"));  // no attempt at all
  }
  awaitHost("123456789");
  for (const char* type : types) {
    SCOPED_TRACE(type);
    gateway(envelope(type, "555666777"));  // not the host the attempt waits for
  }
  // Eight messages were sent so far, four without an attempt and four from another host; none may
  // leave a viewer, a line or a sign of an answer.
  EXPECT_EQ(j().count("StartViewer"), 0);
  EXPECT_TRUE(rig->viewers.registered.isEmpty());
  EXPECT_TRUE(rig->viewers.lines.isEmpty());
  EXPECT_FALSE(GV_NewConnectionParam.ResponceReceived);

  gateway(envelope("offer", "123456789"));
  EXPECT_TRUE(j().has("StartViewer 123456789 PC"));
  EXPECT_TRUE(GV_NewConnectionParam.ResponceReceived);
}

TEST_F(Controller, RelayGivesUpAfterTenSeconds) {
  // The pipe will not open within any number of tries, so the time limit alone can end the relay.
  rig->viewers.connectOnTry = INT_MAX;
  qint64 ms = 0;
  MorvaneClock::setForTesting([&] { return now.addMSecs(ms); });
  awaitHost("123456789");
  gateway(envelope("offer", "123456789"));
  // Often during the first two seconds, then every 200 ms; never beyond the ten seconds.
  using Q = TViewerRelayQueue;
  while (ms <= 10400) {
    // Follows the interval the queue is expected to use at this moment; firing the wrong one would
    // find no timer and end the loop too early.
    const int step = ms < Q::kFirstTriesMs ? Q::kFirstTryIntervalMs : Q::kTryIntervalMs;
    ms += step;
    // No timer ran, so the queue has given up. The loop's own limit lies a little past ten seconds
    // and keeps a queue that goes on trying from hanging the test.
    if (rig->timers.fire(step) == 0) break;
  }
  // Giving up before the ten seconds are over would be wrong too, because a slow viewer could
  // still open its pipe.
  EXPECT_GT(ms, 10000);
  EXPECT_EQ(rig->timers.fire(Q::kFirstTryIntervalMs) + rig->timers.fire(Q::kTryIntervalMs), 0);  // no more tries
  EXPECT_TRUE(rig->viewers.lines.isEmpty());
  // A bound on the work done while waiting: the tries have to thin out after the first phase.
  EXPECT_LE(rig->viewers.tries, 150);
}

}  // namespace
