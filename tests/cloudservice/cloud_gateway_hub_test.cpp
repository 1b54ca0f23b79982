// The gateway's protocol side over a real database file, with a recording transport and a clock
// the test moves: joins (right and wrong credentials, new installations, a changed automatic
// password), the login response, the relay with its stamping and refusals, pings, the
// throttle, floods, address-book messages, pushed items, and logs without secrets.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>
#include <sqlite3.h>

#include "cloudservice/cloud_gateway_hub.h"
#include "cloudservice/cloud_rest_api.h"
#include "foundation/gateway_protocol.h"
#include "foundation/crypto_helpers.h"

namespace {

using Json = nlohmann::ordered_json;
namespace GW = GatewayProtocol;

// Plays the network side for TGatewayHub: open() announces a link, say() hands in a message, and
// the hub's answers land in RecordingTransport before the call returns, so a test can read them on
// the next line. Storage, grants, transport and hub are shared within a test and built anew for
// the next; where a TCloudRestApi appears, it works on the same storage and grants. Time stands
// still until a test changes nowMs, and a test of pings or time-outs must then call Tick() for the
// hub to notice.
const QString kHostId = "123456789";
const QString kHostPassword = "Host-Pass-1";
const QString kHostDevice = "DEV-HOST";
const QString kCtrlId = "987654321";
const QString kCtrlPassword = "Ctrl-Pass-1";

class RecordingTransport : public IGatewayTransport {
 public:
  void Send(quint64 link, const QByteArray& text) override { sent[link].append(text); }
  // Only notes the code. The hub is not told that the link is gone; a test that needs this calls
  // hub->Closed() itself, as the network side would.
  void Close(quint64 link, int code, const QString&) override { closed[link] = code; }
  std::map<quint64, QList<QByteArray>> sent;
  // Has an entry only for links the hub has closed. Reading with closed[link] would add an entry
  // with code 0 for an open one, so checks that a link is still open use count().
  std::map<quint64, int> closed;

  // Gives an empty text for a link that was never sent anything, without adding an entry for it.
  QByteArray last(quint64 link) const {
    auto it = sent.find(link);
    return it == sent.end() || it->second.isEmpty() ? QByteArray() : it->second.last();
  }
  int count(quint64 link) const {
    auto it = sent.find(link);
    return it == sent.end() ? 0 : int(it->second.size());
  }
};

// Text that is not JSON gives a discarded value and no exception; str() then returns an empty
// string for it.
Json parse(const QByteArray& text) { return Json::parse(text.toStdString(), nullptr, false); }

// A missing key, a value that is not a string and a text that is not an object all give an empty
// string. A comparison with "" therefore also holds when the key is absent.
QString str(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j.at(key).is_string() ? QString::fromStdString(j.at(key).get<std::string>())
                                                                    : QString();
}

class GatewayHub : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QString error;
    ASSERT_TRUE(storage.Open(dir.filePath("cloud.db"), &error)) << error.toStdString();
    config.hashIterations = 1000;
    // PingsAndDropsSilentLinks counts on these three values: a ping after 30 seconds, 10 to answer
    // it, and 10 to join after opening.
    config.gatewayPingSeconds = 30;
    config.gatewayPongTimeoutSeconds = 10;
    config.gatewayJoinTimeoutSeconds = 10;
    // FloodDropsTheLink counts on these two: 50 messages at once, then 100 a second.
    config.gatewayMessagesPerSecond = 100;
    config.gatewayMessageBurst = 50;
    config.turnUrls = {"turn:127.0.0.1:3478?transport=udp"};
    config.turnSecret = "turn-secret";
    auto account = storage.AddAccount("op@example.com", CloudAuth::HashSecret("Account-Pass-1", 1000), "ADMIN",
                                      "Olga", "Ops", &error);
    ASSERT_TRUE(account);
    accountId = *account;
    // An access password is hashed over its SHA-256 hex text, which is why the checks below verify
    // SHA256Hex(password) against accessHash. The account password above goes into its hash
    // directly.
    ASSERT_TRUE(storage.UpsertComputer(kHostId, "G-HOST", CloudAuth::HashAccessPassword(kHostPassword, 1000)));
    // The host gets a known device GUID and the controller does not. That GUID is what later lets
    // the host join with a changed automatic password.
    ASSERT_TRUE(storage.SetComputerFacts(kHostId, Json{{"device_guid", kHostDevice.toStdString()},
                                                       {"computer_name", "front-desk"}}));
    ASSERT_TRUE(storage.UpsertComputer(kCtrlId, "G-CTRL", CloudAuth::HashAccessPassword(kCtrlPassword, 1000)));
    hub = std::make_unique<TGatewayHub>(storage, config, grants, transport);
    // Both clocks read the same member at the moment they are called, so a change to nowMs moves
    // milliseconds and seconds together.
    hub->nowMs = [this] { return nowMs; };
    hub->nowSecs = [this] { return nowMs / 1000; };
    // Kept so that tests can search the log for secrets and for the reason of a failure.
    hub->log = [this](const QString& line) { logLines << line; };
  }

  // Builds a join whose control digest fits its password; tests that need a bad one change the
  // message afterwards.
  static Json login(const QString& id, const QString& password, const QString& device = QString()) {
    Json j{{"msg", "login"},
           {"control", TGatewayHub::ControlDigest(password).toStdString()},
           {"id_remote", id.toStdString()},
           {"password_remote", password.toStdString()}};
    j["username"] = "SYSTEM";
    j["computer_name"] = "pc";
    j["device"] = "PC";
    // Without a device the key is left out altogether instead of being sent empty.
    if (!device.isEmpty()) j["device_guid"] = device.toStdString();
    j["beta_channel"] = "0";
    return j;
  }

  // Adds the credentials of the account made in SetUp(), so that the join also logs that account
  // in and its answer carries a token.
  static Json withOperator(Json join) {
    join["operator_user"] = "op@example.com";
    join["operator_pwd"] = "Account-Pass-1";
    return join;
  }

  quint64 open(const QString& source = "127.0.0.1") { return hub->Open(source); }
  void say(quint64 link, const Json& j) { hub->Text(link, QByteArray::fromStdString(j.dump())); }
  Json lastJson(quint64 link) { return parse(transport.last(link)); }

  // A joined link; fails the test when the join is refused.
  quint64 joined(const QString& id, const QString& password, const QString& source = "127.0.0.1",
                 const QString& device = QString()) {
    const quint64 link = open(source);
    say(link, login(id, password, device));
    Json answer;
    // Looks for the login answer among all texts because it need not be the last one: items
    // waiting for the computer are sent right behind it.
    for (const QByteArray& text : transport.sent[link])
      if (str(parse(text), "type") == "login") answer = parse(text);
    EXPECT_EQ(str(answer, "result"), "authorized") << transport.last(link).toStdString();
    return link;
  }

  QTemporaryDir dir;
  TCloudStorage storage;
  TCloudServiceConfig config;
  TConnectGrants grants;
  RecordingTransport transport;
  // Declared after storage, grants and transport, so it is destroyed before them.
  std::unique_ptr<TGatewayHub> hub;
  // In milliseconds; the clock in seconds starts at 1800000000.
  qint64 nowMs = 1'800'000'000'000;
  qint64 accountId = 0;
  QStringList logLines;
};

// Goes through the ways a join can end. A refused one must be answered and closed; an accepted one
// must leave the link open, the computer marked online and the password it announced stored.
TEST_F(GatewayHub, JoinOutcomes) {
  struct Case {
    const char* name;
    QString id;
    QString password;
    QString device;
    bool spoilControl;
    const char* result;
  };
  // The rows run in order on the same storage. The fourth one replaces the host's stored password
  // with New-Auto-7, accepted only because the device GUID is the host's own, so a row that needs
  // the old password to work must stand before it.
  const Case cases[] = {
      {"known ID, right password", kHostId, kHostPassword, "", false, "authorized"},
      {"known ID, wrong password", kHostId, "guess", "", false, "unauthorized"},
      {"known ID, wrong password, other device", kHostId, "guess", "DEV-OTHER", false, "unauthorized"},
      {"known ID, new automatic password, own device", kHostId, "New-Auto-7", kHostDevice, false, "authorized"},
      {"wrong control digest", kHostId, kHostPassword, "", true, "unauthorized"},
      {"no password", kHostId, "", "", false, "unauthorized"},
      {"not an ID", "12345", kHostPassword, "", false, "unauthorized"},
      {"new installation", "", "Fresh-1", "DEV-NEW", false, "authorized"},
      {"unknown ID is registered", "555666777", "Fresh-2", "DEV-555", false, "authorized"},
  };
  int source = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case from its own address, so failures of one do not throttle the next.
    const quint64 link = open(QStringLiteral("10.0.0.%1").arg(source++));
    Json j = login(c.id, c.password, c.device);
    // Still 64 characters long like a real digest, so only its value is wrong.
    if (c.spoilControl) j["control"] = std::string(64, '0');
    say(link, j);
    const Json answer = lastJson(link);
    EXPECT_EQ(str(answer, "msg"), "response");
    EXPECT_EQ(str(answer, "type"), "login");
    EXPECT_EQ(str(answer, "result"), c.result);
    const bool authorized = QString::fromLatin1(c.result) == "authorized";
    // The transport records at most one code per link, so the count is 1 for a closed link and 0
    // for an open one.
    EXPECT_EQ(transport.closed.count(link), authorized ? 0u : 1u);
    if (!authorized) continue;
    const QString id = str(answer, "id_remote");
    // Nine digits, the first of them not zero, for IDs the hub chose as well as for given ones.
    EXPECT_TRUE(QRegularExpression("^[1-9][0-9]{8}$").match(id).hasMatch()) << id.toStdString();
    if (!c.id.isEmpty()) {
      // An ID that is well formed but unknown is registered as it was asked for and not replaced
      // by another.
      EXPECT_EQ(id, c.id);
    }
    // A stored GUID stays; a new computer gets a new one.
    EXPECT_EQ(str(answer, "guid_remote"), storage.FindComputer(id)->guid);
    // The host has the GUID "G-HOST" from SetUp(). The computers registered here get a generated
    // one of 36 characters, that is 32 hex digits and four hyphens.
    if (c.id != kHostId) {
      EXPECT_EQ(str(answer, "guid_remote").size(), 36);
    }
    EXPECT_TRUE(hub->IsJoined(id));
    auto stored = storage.FindComputer(id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->online);
    // Where-is-host checks the password this join announced.
    EXPECT_TRUE(CloudAuth::VerifySecret(SHA256Hex(c.password), stored->accessHash));
  }
}

TEST_F(GatewayHub, NewInstallationsPerAddressAreBounded) {
  config.gatewayRegistrationsPerHour = 3;
  // Builds a new hub after the limit has changed. The clocks set in SetUp() belonged to the hub
  // that is replaced, so they have to be set again.
  hub = std::make_unique<TGatewayHub>(storage, config, grants, transport);
  hub->nowMs = [this] { return nowMs; };
  hub->nowSecs = [this] { return nowMs / 1000; };
  // Joins with an empty ID, so each call asks for one more registration from the given address.
  auto fresh = [this](const QString& source) {
    const quint64 link = open(source);
    say(link, login("", "Fresh-1", "DEV"));
    return str(lastJson(link), "result");
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fresh("203.0.113.1"), "authorized") << i;
  EXPECT_EQ(fresh("203.0.113.1"), "blocked");
  EXPECT_EQ(fresh("203.0.113.2"), "authorized");  // another address has its own allowance
  // Three an hour means one every 20 minutes. Exactly one comes back, so the next try succeeds and
  // the one after it is blocked again.
  nowMs += 20 * 60 * 1000;                         // a third of an hour gives one back
  EXPECT_EQ(fresh("203.0.113.1"), "authorized");
  EXPECT_EQ(fresh("203.0.113.1"), "blocked");
  // A known computer is never counted.
  joined(kHostId, kHostPassword, "203.0.113.1");
}

// Checks the whole login answer of a computer whose operator logs in too: the order of its keys,
// the address book, the TURN server and the version, and then that its token works elsewhere.
TEST_F(GatewayHub, LoginResponseHasIdentityAccountBooksIceAndVersion) {
  const qint64 group = *storage.AddGroup(accountId, "Office");
  ASSERT_TRUE(storage.AddToBook(accountId, group, kHostId, "Front desk", ""));
  TCloudVersion v;
  v.number = "4.7.0.1";
  v.major = 4;
  v.minor = 7;
  v.build = 1;
  v.priority = 2;
  v.link = "https://example.com/u.zip";
  ASSERT_TRUE(storage.SetVersion(v));

  const quint64 link = open("192.0.2.7");
  say(link, withOperator(login(kHostId, kHostPassword)));
  const Json a = lastJson(link);
  // ordered_json keeps the keys in the order of the text, so this compares the order in which the
  // hub wrote them and not just which keys are there.
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expectedOrder = {
      "msg",      "type",     "result",      "id_remote", "guid_remote", "your_ip",
      "access_token", "expires_in", "email", "firstname", "lastname",   "ma_username",
      "roles",    "username", "id_user",     "id_master_account", "addressbooks", "iceservers",
      "info_version"};
  EXPECT_EQ(keys, expectedOrder);
  EXPECT_EQ(str(a, "your_ip"), "192.0.2.7");
  EXPECT_EQ(str(a, "guid_remote"), "G-HOST");
  // The lifetime is sent as a number, whereas IDs, ports and version parts in the same answer are
  // strings.
  EXPECT_EQ(a["expires_in"], config.tokenLifetimeSeconds);
  ASSERT_EQ(a["addressbooks"].size(), 1u);
  EXPECT_EQ(a["addressbooks"][0]["id"], std::to_string(accountId));
  EXPECT_EQ(a["addressbooks"][0]["company"], "op@example.com");
  ASSERT_EQ(a["iceservers"].size(), 1u);
  const Json& turn = a["iceservers"][0];
  EXPECT_EQ(turn["url"], "127.0.0.1");
  EXPECT_EQ(turn["tipo"], "turn");
  EXPECT_EQ(turn["port"], "3478");
  // A time-limited credential of this computer's own.
  EXPECT_EQ(str(turn, "username"), QString::number(nowMs / 1000 + config.turnTtlSeconds) + ":" + kHostId);
  // Computed again from the same secret, ID and time; the two passwords agree only if all three
  // do.
  EXPECT_EQ(str(turn, "password"),
            CloudAuth::MakeTurnCredential("turn-secret", kHostId, nowMs / 1000 + config.turnTtlSeconds).password);
  ASSERT_EQ(a["info_version"].size(), 1u);
  EXPECT_EQ(a["info_version"][0]["minor"], "7");
  EXPECT_EQ(a["info_version"][0]["priority"], "2");

  // The REST API accepts the token the gateway handed out.
  TCloudRestApi api(storage, config, &grants);
  // The API needs the test's clock as well. Against the real time, the lifetime of a token issued
  // at 1800000000 would be judged wrongly.
  api.nowSecs = [this] { return nowMs / 1000; };
  TRestRequest r;
  r.method = "GET";
  r.path = "/api/groupslite";
  // The header name is given in lower case, as the request keeps it.
  r.headers.insert("authorization", "Bearer " + QByteArray::fromStdString(a["access_token"].get<std::string>()));
  EXPECT_EQ(api.Handle(r).status, 200);

  // A second join presents the stored token and gets the same one back.
  const quint64 again = open("192.0.2.7");
  Json k = login(kHostId, kHostPassword);
  // No account name or password goes with this join. The token alone identifies the account, and
  // the answer repeats it instead of issuing another.
  k["token"] = a["access_token"];
  say(again, k);
  EXPECT_EQ(lastJson(again)["access_token"], a["access_token"]);
}

// The computer and the account are judged separately: the join stands on the computer's own
// password, and an account that cannot log in only means that the answer has no token.
TEST_F(GatewayHub, AccountWithWrongPasswordOrSecondFactorGetsNoToken) {
  QString error;
  const auto mfa = storage.AddAccount("mfa@example.com", CloudAuth::HashSecret("Mfa-Pass-1", 1000), "USER", "", "", &error);
  ASSERT_TRUE(storage.SetAccountTotp(*mfa, CloudAuth::Base32(CloudAuth::NewTotpSecret()), true));
  // The first pair has a wrong password. The second has the right one, but its account has a
  // second factor switched on, which a join message cannot supply.
  for (auto [user, pwd] : {std::pair{"op@example.com", "wrong"}, std::pair{"mfa@example.com", "Mfa-Pass-1"}}) {
    const quint64 link = open();
    Json j = login(kHostId, kHostPassword);
    j["operator_user"] = user;
    j["operator_pwd"] = pwd;
    say(link, j);
    const Json a = lastJson(link);
    EXPECT_EQ(str(a, "result"), "authorized") << user;
    EXPECT_FALSE(a.contains("access_token")) << user;
  }
}

TEST_F(GatewayHub, RelayStampsSenderAndRefusesForgedOrUngrantedMessages) {
  const quint64 host = joined(kHostId, kHostPassword, "198.51.100.1");
  const quint64 ctrl = joined(kCtrlId, kCtrlPassword, "198.51.100.2");
  // The address in here is a claim by the sender that the gateway has to replace.
  auto envelope = [](const QString& type, const QString& to) {
    return Json{{"msg", "message"}, {"to", to.toStdString()}, {"type", type.toStdString()}, {"payload", ""},
                {"ipaddress_public", "10.9.9.9"}, {"device", "PC"}};
  };
  // Counts are compared before and after, because the host has already been sent its login answer.
  const int hostBefore = transport.count(host);

  // No where-is-host yet: the connection request does not reach the host.
  say(ctrl, envelope("init", kHostId));
  EXPECT_EQ(transport.count(host), hostBefore);

  // The grant names the controller first and the host second, with the time it was given. In the
  // service it comes from a successful where-is-host; here the test enters it directly.
  grants.Grant(kCtrlId, kHostId, nowMs / 1000);
  say(ctrl, envelope("init", kHostId));
  ASSERT_EQ(transport.count(host), hostBefore + 1);
  const Json got = lastJson(host);
  std::vector<std::string> keys;
  for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
  // The sender left out "from"; the gateway puts it in right after "msg" and keeps the order of
  // the other keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"msg", "from", "to", "type", "payload", "ipaddress_public", "device"}));
  EXPECT_EQ(str(got, "from"), kCtrlId);
  EXPECT_EQ(str(got, "ipaddress_public"), "198.51.100.2");  // the sender's address, not its claim

  // The host's answer goes back within the granted pair.
  const int ctrlBefore = transport.count(ctrl);
  // One grant covers both directions of the pair, so the host can answer without one of its own.
  say(host, envelope("offer", kCtrlId));
  ASSERT_EQ(transport.count(ctrl), ctrlBefore + 1);
  EXPECT_EQ(str(lastJson(ctrl), "from"), kHostId);

  struct Refused {
    const char* name;
    Json message;
  };
  // These four go from the granted controller to its host and use known types, so nothing but the
  // extra key can be the reason for the refusal. The variants in other case are there because a
  // receiver may read keys without regard to case.
  Json forged = envelope("candidate", kHostId);
  forged["from"] = "111111111";
  Json forgedCase = envelope("candidate", kHostId);
  forgedCase["FROM"] = "111111111";
  Json command = envelope("offer", kHostId);
  command["cmd"] = "uninstall";
  Json commandCase = envelope("offer", kHostId);
  commandCase["Cmd"] = "terminate";
  const Refused refused[] = {{"forged from", forged},
                             {"forged from, other case", forgedCase},
                             {"carries cmd", command},
                             {"carries Cmd", commandCase}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    const int before = transport.count(host);
    say(ctrl, r.message);
    EXPECT_EQ(transport.count(host), before);
  }

  // A third computer without a grant cannot talk into the session.
  const quint64 other = joined("555666777", "Other-1", "198.51.100.3", "DEV-X");
  const int before = transport.count(host);
  say(other, envelope("candidate", kHostId));
  EXPECT_EQ(transport.count(host), before);
  // Messages that need no session pass: a wake-on-LAN request.
  say(other, envelope("wol", kHostId));
  EXPECT_EQ(transport.count(host), before + 1);

  // An addressee that is not joined: the sender hears IDNOTFOUND.
  say(ctrl, envelope("init", "222333444"));
  // The grant is not what is reported here: the sender learns that nobody is joined under this ID.
  EXPECT_EQ(transport.last(ctrl), "IDNOTFOUND");
}

// Only the types the installations speak pass, the connection types only within a grant; the
// copy that leaves carries the one type the gateway checked.
TEST_F(GatewayHub, RelaysOnlyKnownTypesAndConnectionTypesWithinAGrant) {
  const quint64 host = joined(kHostId, kHostPassword, "198.51.100.1");
  const quint64 ctrl = joined(kCtrlId, kCtrlPassword, "198.51.100.2");
  // Joined like the others, but without a grant, so it shows which types pass on their own.
  const quint64 stranger = joined("555666777", "Other-1", "198.51.100.3", "DEV-X");
  grants.Grant(kCtrlId, kHostId, nowMs / 1000);
  auto envelope = [](const QString& type) {
    return Json{{"msg", "message"}, {"to", kHostId.toStdString()}, {"type", type.toStdString()}, {"payload", ""}};
  };
  struct Case {
    const char* type;
    bool fromGrantedPeer;  // else from the stranger
    bool relayed;
  };
  // The first six set up a connection and need a grant; the next four pass from anyone who has
  // joined. Type names are compared exactly, so "OFFER" is refused even within the grant, and
  // unknown types are refused from either sender.
  const Case cases[] = {
      {"init", false, false},         {"offer", false, false},        {"answer", false, false},
      {"candidate", false, false},    {"notallowed", false, false},   {"conerr", false, false},
      {"invite", false, true},        {"session_invite", false, true}, {"wol", false, true},
      {"wolok", false, true},         {"init", true, true},           {"answer", true, true},
      {"bogus", true, false},         {"OFFER", true, false},         {"chat", false, false},
      {"message", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.fromGrantedPeer ? " from the granted controller" : " from a stranger"));
    const int before = transport.count(host);
    say(c.fromGrantedPeer ? ctrl : stranger, envelope(c.type));
    EXPECT_EQ(transport.count(host), before + (c.relayed ? 1 : 0));
    if (c.relayed) EXPECT_EQ(str(lastJson(host), "type"), c.type);
  }

  // A second spelling of the type beside a free one does not ride along to a reader that
  // ignores case.
  Json smuggled{{"msg", "message"}, {"to", kHostId.toStdString()}, {"Type", "offer"}, {"type", "wol"},
                {"TYPE", "candidate"}, {"payload", R"({"type":"offer","sdp":"v=0"})"}};
  const int before = transport.count(host);
  say(stranger, smuggled);
  // The message does arrive, because "wol" in its exactly spelled "type" needs no grant. What
  // matters is what the copy carries.
  ASSERT_EQ(transport.count(host), before + 1);
  const QByteArray relayed = transport.last(host);
  // The payload also speaks of a type, but inside a JSON string its quotes are escaped, so the
  // text searched for here matches only a real key.
  EXPECT_EQ(relayed.count("\"type\""), 1) << relayed.toStdString();
  EXPECT_EQ(relayed.count("\"Type\""), 0) << relayed.toStdString();
  EXPECT_EQ(relayed.count("\"TYPE\""), 0) << relayed.toStdString();
  EXPECT_EQ(str(parse(relayed), "type"), "wol");
}

// Someone who knows a computer's access password reports a connection as that computer with
// a device GUID of its own. Refused or answered, the report moves no device GUID: the join with
// that GUID and another password is refused, and the owner still joins, also with a new
// automatic password.
TEST_F(GatewayHub, AConnectionReportNeverMovesTheDeviceGuid) {
  TCloudRestApi api(storage, config, &grants);
  api.nowSecs = [this] { return nowMs / 1000; };
  struct Case {
    const char* name;
    bool granted;
    int status;
  };
  // The refused case must come first: the grant given for the second one would stay in force for
  // any case after it.
  const Case cases[] = {{"refused report", false, 403}, {"answered report", true, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The roles are turned round here: the computer with kHostId reports that it is connecting to
    // kCtrlId, so it stands first in the grant.
    if (c.granted) grants.Grant(kHostId, kCtrlId, nowMs / 1000);
    TRestRequest r;
    r.method = "POST";
    r.path = "/api/computers/controlconnecthost";
    r.source = "203.0.113.9";
    r.body = QByteArray::fromStdString(Json{{"id_remote", kHostId.toStdString()},
                                            {"password_remote", kHostPassword.toStdString()},
                                            {"target_host_id", kCtrlId.toStdString()},
                                            {"device_guid", "DEV-ATTACKER"},
                                            {"computer_name", "attacker-pc"}}
                                           .dump());
    EXPECT_EQ(api.Handle(r).status, c.status);
    const auto stored = storage.FindComputer(kHostId);
    ASSERT_TRUE(stored);
    // An answered report may change other facts, as the computer name in the next check does, but
    // the device GUID stays in both cases.
    EXPECT_EQ(str(stored->facts, "device_guid"), kHostDevice);
    EXPECT_EQ(str(stored->facts, "computer_name"), c.granted ? "attacker-pc" : "front-desk");

    const quint64 taken = open("203.0.113.9");
    // A new password is accepted from a computer's own device. Had the report replaced the stored
    // GUID, this join would count as such and take over the ID.
    say(taken, login(kHostId, "Attacker-Pass", "DEV-ATTACKER"));
    EXPECT_EQ(str(lastJson(taken), "result"), "unauthorized");
    EXPECT_FALSE(hub->IsJoined(kHostId));
  }
  // The owner joins with the old password, which shows that the refused tries have not replaced
  // it.
  const quint64 owner = joined(kHostId, kHostPassword, "198.51.100.1", kHostDevice);
  // Ends the first link, so that the next join is one on its own and not a replacement.
  hub->Closed(owner);
  // The stored GUID is still the owner's, so a new automatic password is accepted from it.
  joined(kHostId, "New-Auto-8", "198.51.100.1", kHostDevice);
}

TEST_F(GatewayHub, PingsAndDropsSilentLinks) {
  const quint64 link = joined(kHostId, kHostPassword);
  const quint64 idle = open();  // never joins
  nowMs += 29'000;
  hub->Tick();
  // After 29 seconds the last text is still the login answer.
  EXPECT_NE(transport.last(link), "ping");
  nowMs += 1'000;
  hub->Tick();
  EXPECT_EQ(transport.last(link), "ping");
  EXPECT_EQ(transport.closed.count(idle), 1u);  // no join within 10 s
  // The answer at 30 seconds settles this ping, so the tick at 45 finds nothing overdue although
  // more than 10 seconds have passed.
  hub->Text(link, "pong");
  nowMs += 15'000;
  hub->Tick();
  EXPECT_EQ(transport.closed.count(link), 0u);
  nowMs += 15'000;
  hub->Tick();  // the next ping
  // The login answer and two pings, sent at 30 and at 60 seconds.
  EXPECT_EQ(transport.count(link), 3);
  // The second ping has now waited its full 10 seconds without an answer.
  nowMs += 10'000;
  hub->Tick();  // unanswered
  ASSERT_EQ(transport.closed.count(link), 1u);
  EXPECT_FALSE(hub->IsJoined(kHostId));
  // The hub marks the computer offline when it drops the link; no call of Closed() was needed for
  // that.
  EXPECT_FALSE(storage.FindComputer(kHostId)->online);
}

TEST_F(GatewayHub, FailuresBlockTheSourceNotTheOwner) {
  // Four wrong guesses at the host, one success on the attacker's own ID, one more guess: the
  // success does not wipe the count, so the source is blocked even for a right password.
  for (int i = 0; i < 4; ++i) {
    const quint64 l = open("203.0.113.9");
    say(l, login(kHostId, "guess"));
    EXPECT_EQ(str(lastJson(l), "result"), "unauthorized");
  }
  // A successful join from the same address, but for another ID.
  joined(kCtrlId, kCtrlPassword, "203.0.113.9");
  const quint64 fifth = open("203.0.113.9");
  say(fifth, login(kHostId, "guess"));
  // The fifth failure is still answered as a wrong password; the block applies from the next join
  // on.
  EXPECT_EQ(str(lastJson(fifth), "result"), "unauthorized");
  const quint64 blocked = open("203.0.113.9");
  say(blocked, login(kHostId, kHostPassword));
  EXPECT_EQ(str(lastJson(blocked), "result"), "blocked");

  // The owner, from its own address, still gets in.
  joined(kHostId, kHostPassword, "198.51.100.50");
}

TEST_F(GatewayHub, FloodDropsTheLink) {
  const quint64 link = joined(kHostId, kHostPassword);
  // The clock does not move, so nothing is refilled and the burst of 50 runs out long before 200.
  // The loop stops at the first close, because a closed link would not be sent more.
  for (int i = 0; i < 200 && !transport.closed.count(link); ++i) hub->Text(link, "{\"msg\":\"noise\"}");
  EXPECT_EQ(transport.closed[link], TGatewayHub::kClosePolicy);
  // Spread over time the same number is fine.
  const quint64 calm = joined(kCtrlId, kCtrlPassword);
  for (int i = 0; i < 200; ++i) {
    // At 100 a second, 20 ms bring back two messages for each one sent, so the allowance never
    // runs down. It also shows that an unknown "msg" alone is no reason to close a link.
    nowMs += 20;
    hub->Text(calm, "{\"msg\":\"noise\"}");
  }
  EXPECT_EQ(transport.closed.count(calm), 0u);
}

TEST_F(GatewayHub, NewerJoinReplacesTheOlderLink) {
  const quint64 first = joined(kHostId, kHostPassword);
  const quint64 second = joined(kHostId, kHostPassword);
  EXPECT_EQ(transport.closed[first], TGatewayHub::kCloseReplaced);
  // The network side reports the end of the old link only after the new one has joined. That late
  // report must not mark the computer offline, since its ID now belongs to the second link.
  hub->Closed(first);  // the network side reports the old link gone
  EXPECT_TRUE(hub->IsJoined(kHostId));
  EXPECT_TRUE(storage.FindComputer(kHostId)->online);
  hub->Closed(second);
  // Only the end of the link that holds the ID takes the computer offline.
  EXPECT_FALSE(storage.FindComputer(kHostId)->online);
}

TEST_F(GatewayHub, AddressBookMessages) {
  const quint64 host = joined(kHostId, kHostPassword);
  const quint64 ctrl = open();
  // The account login ties this link to an account, and that account's book is the one "addtobook"
  // changes.
  say(ctrl, withOperator(login(kCtrlId, kCtrlPassword)));
  ASSERT_TRUE(lastJson(ctrl).contains("access_token"));

  // Wrong password: an error, nothing stored.
  say(ctrl, Json{{"msg", "addtobook"}, {"id_remote", kCtrlId.toStdString()}, {"id_target", kHostId.toStdString()},
                 {"password_target", "guess"}, {"hashed_password", "0"}});
  // Refusals come back under the same type as the request, with a text in "error".
  Json n = lastJson(ctrl);
  EXPECT_EQ(str(n, "type"), "addtobook");
  EXPECT_FALSE(str(n, "error").isEmpty());
  EXPECT_FALSE(storage.IsInBook(accountId, kHostId));

  // The password's digest (hashed flag): added, answered, and the host told.
  say(ctrl, Json{{"msg", "addtobook"}, {"id_remote", kCtrlId.toStdString()}, {"id_target", kHostId.toStdString()},
                 {"password_target", SHA256Hex(kHostPassword).toLower().toStdString()}, {"hashed_password", "1"}});
  n = lastJson(ctrl);
  // str() gives an empty string for a missing key too, so this accepts an answer with an empty
  // "error" or with none.
  EXPECT_EQ(str(n, "error"), "");
  EXPECT_EQ(str(n, "result"), "ok");
  EXPECT_EQ(str(n, "id_remote"), kHostId);
  EXPECT_TRUE(storage.IsInBook(accountId, kHostId));
  // The host hears about it on its own link, without having asked.
  const Json told = lastJson(host);
  EXPECT_EQ(str(told, "type"), "hostinbook");
  EXPECT_EQ(str(told, "from"), "op@example.com");
  EXPECT_EQ(str(told, "id_master_account"), QString::number(accountId));

  // The host takes itself out of that book.
  say(host, Json{{"msg", "remfrombook"}, {"id_remote", kHostId.toStdString()}, {"id_computer", "G-HOST"},
                 {"id_license", std::to_string(accountId)}});
  EXPECT_EQ(str(lastJson(host), "type"), "remfrombook");
  // Here "from" holds the account's ID, while in "hostinbook" it holds the account's name.
  EXPECT_EQ(str(lastJson(host), "from"), QString::number(accountId));
  EXPECT_FALSE(storage.IsInBook(accountId, kHostId));

  // And adds itself to an account by name.
  say(host, Json{{"msg", "autoaddtobook"}, {"ma_username", "op@example.com"}, {"id_target", kHostId.toStdString()},
                 {"password_target", kHostPassword.toStdString()}, {"hashed_password", "0"}});
  // The host's link has no account of its own: the message names the account, and the host's
  // access password goes with it.
  EXPECT_TRUE(storage.IsInBook(accountId, kHostId));
  EXPECT_EQ(str(lastJson(host), "type"), "hostinbook");
}

TEST_F(GatewayHub, UpdateLoginRenewsPasswordAndAccount) {
  const quint64 host = joined(kHostId, kHostPassword);
  // The request is called "updatelogin1", its answer "updatelogin".
  Json u{{"msg", "updatelogin1"},
         {"control", TGatewayHub::ControlDigest("Renewed-9").toStdString()},
         {"id_remote", kHostId.toStdString()},
         {"password_remote", "Renewed-9"},
         {"remote_guid", "G-HOST"},
         {"organization_name", "Acme"},
         {"computer_descr", "Desk"},
         {"operator_user", "op@example.com"},
         {"operator_pwd", "Account-Pass-1"},
         {"token_user", ""},
         {"allowonlyviewing", "0"},
         {"notallowaddaddressbook", "0"}};
  say(host, u);
  const Json a = lastJson(host);
  EXPECT_EQ(str(a, "type"), "updatelogin");
  EXPECT_TRUE(a.contains("access_token"));
  auto c = storage.FindComputer(kHostId);
  // The new password replaces the stored one although the old one is not in the message; it
  // arrives on a link that has already joined as this computer.
  EXPECT_TRUE(CloudAuth::VerifySecret(SHA256Hex("Renewed-9"), c->accessHash));
  EXPECT_EQ(c->facts["organization_name"], "Acme");

  // For another ID: ignored.
  u["id_remote"] = kCtrlId.toStdString();
  // A message naming an ID other than the link's own gets no answer at all, so the count has to
  // stay the same.
  const int before = transport.count(host);
  say(host, u);
  EXPECT_EQ(transport.count(host), before);

  // Logged out: the answer carries no token.
  u["id_remote"] = kHostId.toStdString();
  // Empty account credentials on a link that had an account log it out.
  u["operator_user"] = "";
  u["operator_pwd"] = "";
  say(host, u);
  EXPECT_FALSE(lastJson(host).contains("access_token"));
}

TEST_F(GatewayHub, PushedItemsReachTheComputerWhenJoinedOrAtItsJoin) {
  // Ten minutes ahead in seconds: the time up to which an undelivered item is kept.
  const qint64 soon = nowMs / 1000 + 600;
  // Queued while the computer is not joined, so it waits in storage and goes out right after the
  // login answer.
  ASSERT_TRUE(storage.PushToGateway(kHostId, QString::fromUtf8(TGatewayHub::CommandMessage("update")), soon));
  const quint64 host = joined(kHostId, kHostPassword);
  EXPECT_EQ(transport.last(host), R"({"msg":"cmd","cmd":"update"})");
  // An item that was sent leaves the storage, so it is not delivered a second time.
  EXPECT_TRUE(storage.GatewayOutboxFor(kHostId, nowMs / 1000).isEmpty());

  const auto note = TGatewayHub::NotificationMessage(Json{{"type", "hostinbook"}, {"from", "Acme"}});
  ASSERT_TRUE(note);
  ASSERT_TRUE(storage.PushToGateway(kHostId, QString::fromUtf8(*note), soon));
  // For a computer already joined, the next tick picks the item up.
  hub->Tick();
  EXPECT_EQ(transport.last(host), R"({"msg":"notification","type":"hostinbook","from":"Acme"})");
  // A notification with a "cmd" key gives no message at all, so a command cannot be sent in the
  // form of a notification.
  EXPECT_FALSE(TGatewayHub::NotificationMessage(Json{{"type", "x"}, {"cmd", "terminate"}}));
  EXPECT_FALSE(TGatewayHub::IsCommandWord("format"));
}

TEST_F(GatewayHub, LogsCarryNoSecrets) {
  const quint64 host = joined(kHostId, kHostPassword);
  const quint64 ctrl = open();
  say(ctrl, withOperator(login(kCtrlId, kCtrlPassword)));
  const std::string token = lastJson(ctrl)["access_token"].get<std::string>();
  grants.Grant(kCtrlId, kHostId, nowMs / 1000);
  // The pair has a grant, so this message is refused for its "cmd" key. Its payload carries a
  // secret that must not reach the log along with the refusal.
  Json offer{{"msg", "message"}, {"to", kHostId.toStdString()}, {"type", "answer"},
             {"payload", R"({"type":"answer","sdp":"v=0 ice-pwd:SECRETSDP"})"}, {"cmd", "update"}};
  say(ctrl, offer);
  // A refused join with a password found nowhere else, so that a logged guess would be recognised.
  say(open(), login(kHostId, "Wrong-Guess-55"));
  (void)host;
  // Without any log line the loop below would pass without having checked anything.
  ASSERT_FALSE(logLines.isEmpty());
  for (const QString& line : logLines)
    for (const QString& secret : {kHostPassword, kCtrlPassword, QString("Account-Pass-1"), QString("Wrong-Guess-55"),
                                  QString::fromStdString(token), QString("SECRETSDP")})
      EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

// A database that refuses to store is our failure, not a wrong password: the join is closed as
// a server error (the installation keeps its credentials and comes back), said in the log, and
// nobody is throttled for it.
TEST_F(GatewayHub, AJoinTheDatabaseCannotStoreIsClosedAsAServerError) {
  // A second connection to the file the hub's storage has open; the trigger added through it acts
  // on updates made by the storage as well.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(dir.filePath("cloud.db").toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  char* err = nullptr;
  // Makes any update of a computer's row fail, while reading the table works as before.
  const int rc = sqlite3_exec(raw,
                              "CREATE TRIGGER refuse_computers BEFORE UPDATE ON computers "
                              "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;",
                              nullptr, nullptr, &err);
  // The error text was allocated apart from the connection, so it can still be read after closing
  // and is freed separately.
  sqlite3_close(raw);
  ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);

  struct Case {
    const char* name;
    Json join;
  };
  const Case cases[] = {
      {"known ID, new automatic password, own device", login(kHostId, "New-Auto-7", kHostDevice)},
      {"new installation", login("555666777", "Fresh-Pass-1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The search further down must find the line written by this case and not one from the case
    // before.
    logLines.clear();
    const quint64 link = open("127.0.0.9");
    say(link, c.join);
    EXPECT_EQ(transport.closed[link], TGatewayHub::kCloseInternal);
    // No login answer may go out at all, neither an acceptance nor a refusal: the closing code is
    // what tells the computer.
    for (const QByteArray& text : transport.sent[link]) EXPECT_NE(str(parse(text), "type"), "login") << text.toStdString();
    EXPECT_TRUE(logLines.join('\n').contains("failed: cannot store")) << logLines.join('\n').toStdString();
  }
  // The right password still joins at once: the failures above counted against no one.
  joined(kHostId, kHostPassword, "127.0.0.9");
}

}  // namespace
