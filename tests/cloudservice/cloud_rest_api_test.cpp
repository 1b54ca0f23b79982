// The cloud service's REST API in process over a real database file: routing, the throttle of
// where-is-host over a moving clock, and what the database file holds.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "cloudservice/cloud_rest_api.h"
#include "cloudservice/cloud_server.h"
#include "morvane_version.h"
#include "foundation/crypto_helpers.h"

namespace {

using Json = nlohmann::ordered_json;

class RestApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("cloud.db");
    QString error;
    ASSERT_TRUE(storage.Open(path, &error)) << error.toStdString();
    config.hashIterations = 1000;
    ASSERT_TRUE(storage.AddAccount("op@example.com", CloudAuth::HashSecret("Account-Pass-1", 1000),
                                   "USER", "", "", &error));
    ASSERT_TRUE(storage.UpsertComputer("123456789", "G", CloudAuth::HashSecret(SHA256Hex("Host-Pass-1"), 1000)));
    ASSERT_TRUE(storage.SetComputerFacts("123456789", {{"device_guid", "DEV-123456789"}}));
    api = std::make_unique<TCloudRestApi>(storage, config);
    api->nowSecs = [this] { return now; };
  }

  // A computer as its first join leaves it: the device GUID "DEV-" + its ID among its facts.
  void addComputer(const QString& id, const char* password, Json facts = Json::object()) {
    ASSERT_TRUE(storage.UpsertComputer(id, "G-" + id, CloudAuth::HashAccessPassword(password, 1000)));
    facts["device_guid"] = "DEV-" + id.toStdString();
    ASSERT_TRUE(storage.SetComputerFacts(id, facts));
  }

  // A request made as `caller`, proven with its own device GUID unless `deviceGuid` says
  // otherwise ("-" sends none).
  TRestRequest request(const QByteArray& method, const QString& path, const QByteArray& body,
                       const QString& source, const QByteArray& caller, const QByteArray& deviceGuid) {
    TRestRequest r;
    r.method = method;
    r.path = path;
    r.body = body;
    r.source = source;
    if (!caller.isEmpty()) r.headers.insert("from", "Morvane Remote " + caller);
    const QByteArray guid = deviceGuid.isEmpty() && !caller.isEmpty() ? "DEV-" + caller : deviceGuid;
    if (!guid.isEmpty() && guid != "-") r.headers.insert("device-guid", guid);
    return r;
  }
  TRestResponse post(const QString& path, const Json& body, const QString& source = "127.0.0.1",
                     const QByteArray& caller = QByteArray(), const QByteArray& deviceGuid = QByteArray()) {
    return api->Handle(request("POST", path, QByteArray::fromStdString(body.dump()), source, caller, deviceGuid));
  }
  TRestResponse put(const QString& path, const QByteArray& caller, const QByteArray& deviceGuid = QByteArray()) {
    return api->Handle(request("PUT", path, QByteArray(), "127.0.0.1", caller, deviceGuid));
  }
  static Json parse(const TRestResponse& r) { return Json::parse(r.body.toStdString(), nullptr, false); }

  TRestResponse whereIs(const char* password, const QString& source = "127.0.0.1",
                        const QString& id = "123456789", const QByteArray& caller = QByteArray(),
                        const QByteArray& deviceGuid = QByteArray()) {
    return post("/api/computers/whereisthehost",
                {{"id_remote", id.toStdString()}, {"password_remote", password}, {"id_computer", ""},
                 {"hashed_password", "0"}, {"token", ""}},
                source, caller, deviceGuid);
  }
  TRestResponse login(const char* password, const QString& source) {
    return post("/rest/api/oauth/clogin",
                {{"username", "op@example.com"}, {"password", password}, {"remember_me", "true"}}, source);
  }

  QTemporaryDir dir;
  QString path;
  TCloudStorage storage;
  TCloudServiceConfig config;
  std::unique_ptr<TCloudRestApi> api;
  qint64 now = 1'800'000'000;
};

TEST_F(RestApi, CanonicalPaths) {
  const std::vector<std::pair<QString, QString>> table = {
      {"/api/whois", "/api/whois"},
      {"/rest/api/notes", "/api/notes"},
      {"/restapi/iceservers", "/api/iceservers"},
      {"/restapi/iceservers ", "/api/iceservers"},
      {"/restapi/computers/auth/mfa/check", "/api/computers/auth/mfa/check"},
      {"/api/groupslite/", "/api/groupslite"},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(TCloudRestApi::CanonicalPath(in), out) << in.toStdString();
}

TEST_F(RestApi, UnknownPathsAndMethods) {
  TRestRequest r;
  r.method = "GET";
  r.path = "/api/nothing";
  EXPECT_EQ(api->Handle(r).status, 404);
  r.path = "/api/whois";
  EXPECT_EQ(api->Handle(r).status, 405);
  r.method = "GET";
  r.path = "/rest/api/groupslite";
  EXPECT_EQ(api->Handle(r).status, 401);  // no token
  r.headers.insert("authorization", "Bearer made-up");
  EXPECT_EQ(api->Handle(r).status, 401);
}

TEST_F(RestApi, WhereIsHostThrottleDoublesAndExpires) {
  EXPECT_EQ(parse(whereIs("Host-Pass-1"))["err"], "");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(parse(whereIs("wrong"))["err"], "HNOTF");
  TRestResponse blocked = whereIs("Host-Pass-1");
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(parse(blocked)["err"], "BLOCKED");
  // The owner, from an address that has not failed, still gets in.
  EXPECT_EQ(parse(whereIs("Host-Pass-1", "10.9.9.9"))["err"], "");

  now += config.throttleBaseSeconds;
  EXPECT_EQ(parse(whereIs("wrong"))["err"], "HNOTF");  // sixth failure: twice as long
  now += config.throttleBaseSeconds;
  EXPECT_EQ(whereIs("Host-Pass-1").status, 429);
  now += config.throttleBaseSeconds;
  TRestResponse free = whereIs("Host-Pass-1");
  EXPECT_EQ(free.status, 200);
  EXPECT_EQ(parse(free)["err"], "");
}

// One address guesses other IDs and slips in a success on a computer it knows every fourth
// try: the success does not wipe its failures, so it is blocked after the fifth, while the ID's
// owner elsewhere is not.
TEST_F(RestApi, SuccessesBetweenGuessesDoNotResetTheAddress) {
  ASSERT_TRUE(storage.UpsertComputer("555666777", "OWN", CloudAuth::HashAccessPassword("Own-Pass", 1000)));
  int guesses = 0;
  int refused = 0;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 4; ++i) {
      const TRestResponse r = whereIs("guess", "10.6.6.6", QString::number(100000000 + guesses));
      ++guesses;
      if (r.status == 429) ++refused;
    }
    whereIs("Own-Pass", "10.6.6.6", "555666777");
  }
  EXPECT_EQ(refused, guesses - 5);
  EXPECT_EQ(whereIs("Own-Pass", "10.6.6.6", "555666777").status, 429);
  EXPECT_EQ(parse(whereIs("Host-Pass-1", "10.1.1.1"))["err"], "");
  EXPECT_EQ(parse(whereIs("Own-Pass", "10.1.1.2", "555666777"))["err"], "");
}

// Guesses on one ID from many addresses: each address that failed on it is held back while the
// ID is hot; an address that never failed on it is not, and neither is the owner.
TEST_F(RestApi, GuessesFromManyAddressesAreSlowedNotTheOwner) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(parse(whereIs("guess", QString("10.7.0.%1").arg(i)))["err"], "HNOTF");
  EXPECT_EQ(whereIs("guess", "10.7.0.1").status, 429);        // failed on this ID before
  EXPECT_EQ(parse(whereIs("guess", "10.7.1.1"))["err"], "HNOTF");  // a fresh address may try once
  EXPECT_EQ(whereIs("guess", "10.7.1.1").status, 429);
  EXPECT_EQ(parse(whereIs("Host-Pass-1", "10.8.8.8"))["err"], "");
  now += config.throttleMaxSeconds;
  EXPECT_EQ(parse(whereIs("Host-Pass-1", "10.7.0.1"))["err"], "");
}

TEST_F(RestApi, WrongLoginsBlockTheAddressNotTheAccount) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("wrong", "10.5.5.5").status, 401);
  EXPECT_EQ(login("Account-Pass-1", "10.5.5.5").status, 429);
  EXPECT_EQ(login("Account-Pass-1", "10.4.4.4").status, 200);
  // Unknown accounts count as failures of the address too.
  for (int i = 0; i < 5; ++i)
    post("/rest/api/oauth/clogin", {{"username", "nobody" + std::to_string(i)}, {"password", "x"}}, "10.3.3.3");
  EXPECT_EQ(login("Account-Pass-1", "10.3.3.3").status, 429);
}

// The host asks who the controller is: only while the controller holds the grant where-is-host
// gave it for that host; anyone else learns nothing, and no address asks without limit.
TEST_F(RestApi, WhoisAnswersOnlyTheHostAController) {
  addComputer("111222333", "Ctrl-Pass", {{"username", "bob"}, {"ipaddress_lan", "192.168.1.9"}});
  auto whois = [&](const QByteArray& caller, const QString& source = "127.0.0.1") {
    return post("/api/whois", {{"id_remote", "111 222 333"}}, source, caller);
  };
  EXPECT_EQ(parse(whois("123456789")), Json::object());
  EXPECT_EQ(parse(whois("111222333")), Json::object());  // nobody learns about an ID by naming it
  ASSERT_EQ(parse(whereIs("Host-Pass-1", "127.0.0.1", "123456789", "111222333"))["err"], "");
  const Json answer = parse(whois("123456789"));
  EXPECT_EQ(answer["username"], "bob");
  EXPECT_EQ(answer["ipaddress_lan"], "192.168.1.9");
  EXPECT_EQ(parse(whois("999999999")), Json::object());  // another host
  // The host named without its own device GUID: nobody learns who the controller is.
  EXPECT_EQ(parse(post("/api/whois", {{"id_remote", "111222333"}}, "127.0.0.1", "123456789", "-")), Json::object());
  now += TConnectGrants::kDefaultLifetimeSeconds + 1;
  EXPECT_EQ(parse(whois("123456789")), Json::object());

  int answered = 0;
  for (int i = 0; i < config.whoisPerMinute + 5; ++i)
    if (whois("123456789", "10.2.2.2").status == 200) ++answered;
  EXPECT_EQ(answered, config.whoisPerMinute);
  EXPECT_EQ(whois("123456789", "10.2.2.3").status, 200);
}

// Statistics are kept only for a pair the cloud let connect, and only the report's members.
TEST_F(RestApi, StatisticsOnlyForAConnectedPairAndOnlyTheirMembers) {
  addComputer("111222333", "Ctrl-Pass");
  const Json report{{"id_remote_host", "123456789"}, {"candidate_type_host", "host"},
                    {"id_remote_control", "111222333"}, {"ip_wan_control", std::string(5000, '9')},
                    {"padding", std::string(10000, 'x')}};
  EXPECT_EQ(post("/rest/api/connectionstats", report, "127.0.0.1", "111222333").status, 403);
  ASSERT_EQ(parse(whereIs("Host-Pass-1", "127.0.0.1", "123456789", "111222333"))["err"], "");
  const TRestResponse kept = post("/rest/api/connectionstats", report, "127.0.0.1", "111222333");
  ASSERT_EQ(kept.status, 200);
  ASSERT_TRUE(parse(kept).contains("id"));

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), max(body) FROM stats", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  const Json body = Json::parse(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_FALSE(body.contains("padding"));
  EXPECT_EQ(body["candidate_type_host"], "host");
  EXPECT_EQ(body["ip_wan_control"].get<std::string>().size(), 128u);
}

TEST_F(RestApi, RefusedLoginIsAFailureAndAGoodOneGivesAWorkingToken) {
  TRestResponse refused =
      post("/rest/api/oauth/clogin", {{"username", "op@example.com"}, {"password", "nope"}, {"remember_me", "true"}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_FALSE(parse(refused).contains("access_token"));

  TRestResponse ok = post("/rest/api/oauth/clogin",
                          {{"username", "OP@example.com"}, {"password", "Account-Pass-1"}, {"remember_me", "true"}});
  ASSERT_EQ(ok.status, 200);
  const Json answer = parse(ok);
  const QString token = QString::fromStdString(answer["access_token"].get<std::string>());
  EXPECT_EQ(answer["expires_in"], config.tokenLifetimeSeconds);

  TRestRequest groups;
  groups.method = "GET";
  groups.path = "/rest/api/groupslite";
  groups.headers.insert("authorization", "Bearer " + token.toLatin1());
  EXPECT_EQ(api->Handle(groups).status, 200);
  now += config.tokenLifetimeSeconds;
  EXPECT_EQ(api->Handle(groups).status, 401);  // expired

  // A TOTP secret must be read back, so it is sealed rather than hashed.
  QString error;
  auto second = storage.AddAccount("two@example.com", CloudAuth::HashSecret("x", 1000), "USER", "", "", &error);
  ASSERT_TRUE(second);
  ASSERT_TRUE(storage.SetAccountTotp(*second, "JBSWY3DPEHPK3PXPJBSWY3DP", true));
  EXPECT_EQ(storage.AccountById(*second)->totpSecretBase32, "JBSWY3DPEHPK3PXPJBSWY3DP");

  // Nothing secret lies in the database file as it was given.
  storage.PurgeExpired(0);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray bytes = f.readAll();
  QFile wal(path + "-wal");
  if (wal.open(QIODevice::ReadOnly)) bytes += wal.readAll();
  for (const QByteArray& secret : {QByteArray("Account-Pass-1"), QByteArray("Host-Pass-1"), token.toLatin1(),
                                   QByteArray("JBSWY3DPEHPK3PXPJBSWY3DP"),
                                   SHA256Hex("Host-Pass-1").toLatin1()})
    EXPECT_FALSE(bytes.contains(secret)) << secret.toStdString();
  for (const QString& file : {path, path + ".key"})
    EXPECT_EQ(QFileInfo(file).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0)
        << file.toStdString();

  // A sealed secret does not open under another key.
  TCloudStorage copy;
  QFile::copy(path, dir.filePath("copy.db"));
  QFile::copy(path + "-wal", dir.filePath("copy.db-wal"));
  {
    QFile otherKey(dir.filePath("copy.db.key"));
    ASSERT_TRUE(otherKey.open(QIODevice::WriteOnly));
    otherKey.write(QByteArray(32, 'k'));
  }
  ASSERT_TRUE(copy.Open(dir.filePath("copy.db"), &error));
  auto copied = copy.AccountById(*second);
  ASSERT_TRUE(copied);
  EXPECT_TRUE(copied->totpEnabled);
  EXPECT_TRUE(copied->totpSecretBase32.isEmpty());
}

TEST_F(RestApi, OnlyAControllerThatGaveTheHostPasswordLearnsTheHost) {
  addComputer("111222333", "Ctrl-Pass");
  addComputer("999999999", "Other-Pass");
  ASSERT_TRUE(storage.SetComputerFacts("123456789", {{"version_remote", "4.6.0.1"}, {"username", "alice"}}));
  auto connect = [&](const char* ownPassword) {
    return post("/api/computers/controlconnecthost",
                {{"id_remote", "111222333"}, {"password_remote", ownPassword}, {"target_host_id", "123456789"}});
  };
  auto whereIsFrom = [&](const QByteArray& caller, const char* password) {
    return parse(api->Handle(request("POST", "/api/computers/whereisthehost",
                                     QByteArray(R"({"id_remote":"123456789","password_remote":")") + password + R"("})",
                                     "127.0.0.1", caller, QByteArray())));
  };
  EXPECT_EQ(connect("Ctrl-Pass").status, 403);
  EXPECT_EQ(whereIsFrom("111222333", "wrong")["err"], "HNOTF");
  EXPECT_EQ(connect("Ctrl-Pass").status, 403);
  EXPECT_EQ(whereIsFrom("999999999", "Host-Pass-1")["err"], "");  // another computer asked
  EXPECT_EQ(connect("Ctrl-Pass").status, 403);
  EXPECT_EQ(whereIsFrom("111222333", "Host-Pass-1")["err"], "");
  EXPECT_EQ(connect("Wrong-Own").status, 401);
  const TRestResponse ok = connect("Ctrl-Pass");
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(parse(ok)["username"], "alice");
  now += 601;
  EXPECT_EQ(connect("Ctrl-Pass").status, 403);
}

// A caller is who its request proves, never what "From" says. Someone who knows the host's
// password names a victim as the caller: without the victim's device GUID it gets no grant,
// the host learns nothing about the victim, and neither TURN credentials nor statistics are
// had in the victim's name.
TEST_F(RestApi, AForgedCallerGetsNoGrantNoFactsNoRelayNoStatistics) {
  config.turnSecret = "turn-secret";
  config.turnUrls = {"turn:127.0.0.1:3479?transport=udp"};
  api = std::make_unique<TCloudRestApi>(storage, config);
  api->nowSecs = [this] { return now; };
  addComputer("111222333", "Victim-Pass", {{"username", "victim"}, {"computer_name", "victim-pc"}});
  addComputer("444555666", "Attacker-Pass");
  const Json report{{"id_remote_host", "123456789"}, {"id_remote_control", "111222333"}};
  auto whoisOfVictim = [&] { return parse(post("/api/whois", {{"id_remote", "111222333"}}, "127.0.0.1", "123456789")); };
  auto turnFor = [&](const QByteArray& caller, const QByteArray& guid) {
    return parse(api->Handle(request("GET", "/api/iceservers", QByteArray(), "127.0.0.1", caller, guid)))["iceservers"];
  };
  struct Forgery {
    const char* name;
    QByteArray deviceGuid;
  };
  const Forgery forgeries[] = {{"no device GUID", "-"},
                               {"a wrong device GUID", "DEV-111222334"},
                               {"the attacker's own device GUID", "DEV-444555666"},
                               {"the victim's GUID in another case", "dev-111222333"}};
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.name);
    const TRestResponse where = whereIs("Host-Pass-1", "10.1.2.3", "123456789", "111222333", f.deviceGuid);
    EXPECT_EQ(where.status, 401);
    EXPECT_FALSE(parse(where).contains("id"));  // nothing of the host either
    EXPECT_EQ(whoisOfVictim(), Json::object());
    const Json turn = turnFor("111222333", f.deviceGuid);
    ASSERT_EQ(turn.size(), 1u);
    EXPECT_FALSE(turn[0].contains("username"));
    EXPECT_FALSE(turn[0].contains("cr_password"));
    EXPECT_EQ(post("/rest/api/connectionstats", report, "10.1.2.3", "111222333", f.deviceGuid).status, 401);
  }
  // Without any ID the password check still answers, but grants nobody.
  EXPECT_EQ(parse(whereIs("Host-Pass-1", "10.1.2.4"))["err"], "");
  EXPECT_EQ(whoisOfVictim(), Json::object());

  // Proving itself, the attacker gets its own grant and credential, still nothing as the victim.
  EXPECT_EQ(parse(whereIs("Host-Pass-1", "10.1.2.3", "123456789", "444555666"))["err"], "");
  EXPECT_EQ(whoisOfVictim(), Json::object());
  EXPECT_EQ(post("/rest/api/connectionstats", report, "10.1.2.3", "444555666").status, 403);
  EXPECT_TRUE(turnFor("444555666", QByteArray())[0].contains("username"));

  // The victim itself: its grant, its facts to the host, its own statistics record, which only
  // it closes.
  EXPECT_EQ(parse(whereIs("Host-Pass-1", "127.0.0.1", "123456789", "111222333"))["err"], "");
  EXPECT_EQ(whoisOfVictim()["username"], "victim");
  const TRestResponse opened = post("/rest/api/connectionstats", report, "127.0.0.1", "111222333");
  ASSERT_EQ(opened.status, 200);
  const QString statsPath = "/rest/api/connectionstats/" + QString::fromStdString(parse(opened)["id"].get<std::string>());
  EXPECT_EQ(put(statsPath, "111222333", "-").status, 401);
  EXPECT_EQ(put(statsPath, "444555666").status, 404);
  EXPECT_EQ(put(statsPath, "111222333").status, 200);
}

// A session's cloud record ends only by its proven controller.
TEST_F(RestApi, OnlyTheSessionsControllerEndsItsRecord) {
  addComputer("111222333", "Ctrl-Pass");
  addComputer("444555666", "Attacker-Pass");
  ASSERT_EQ(parse(whereIs("Host-Pass-1", "127.0.0.1", "123456789", "111222333"))["err"], "");
  const TRestResponse connected =
      post("/api/computers/controlconnecthost",
           {{"id_remote", "111222333"}, {"password_remote", "Ctrl-Pass"}, {"target_host_id", "123456789"}});
  ASSERT_EQ(connected.status, 200);
  const std::string session = parse(connected)["idsession"];
  auto end = [&](const QByteArray& caller, const QByteArray& guid) {
    return post("/api/controldisconnecthost",
                {{"id_remote", caller.toStdString()}, {"session_id", session}, {"effective_time", "12"}}, "127.0.0.1",
                caller, guid);
  };
  EXPECT_EQ(end("111222333", "-").status, 401);
  EXPECT_EQ(end("111222333", "DEV-444555666").status, 401);
  EXPECT_EQ(parse(end("444555666", QByteArray())), Json::object());
  EXPECT_EQ(parse(end("111222333", QByteArray()))["result"], "ok");
}

TEST_F(RestApi, RequestsAreSeenBeforeTheyAreHandled) {
  QByteArray seen;
  api->onRequest = [&](const TRestRequest& r) { seen = r.body; };
  post("/api/whois", {{"id_remote", "123456789"}});
  EXPECT_EQ(seen, R"({"id_remote":"123456789"})");
}

// The program builds each server's address from the answer's fields ("tipo" ":" "url" ":"
// "port" and the transport), as it does from the gateway's list: "url" carries the bare host.
TEST_F(RestApi, IceServersGiveTheHostAlonePlusATimeLimitedCredential) {
  config.turnSecret = "turn-secret";
  config.turnUrls = {"turn:127.0.0.1:3479?transport=udp", "turn:turn.example.net?transport=tcp"};
  config.stunUrls = {"stun:127.0.0.1:3480"};
  api = std::make_unique<TCloudRestApi>(storage, config);
  api->nowSecs = [this] { return now; };
  const TRestResponse answer = api->Handle(request("GET", "/api/iceservers", QByteArray(), "127.0.0.1", "123456789", QByteArray()));
  ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
  const Json list = parse(answer)["iceservers"];
  ASSERT_EQ(list.size(), 3u) << answer.body.toStdString();
  struct Expected {
    const char* url;
    int port;
    const char* address;  // as the program composes it
    bool credential;
  };
  const Expected table[] = {{"127.0.0.1", 3480, "stun:127.0.0.1:3480?transport=udp", false},
                            {"127.0.0.1", 3479, "turn:127.0.0.1:3479?transport=udp", true},
                            {"turn.example.net", 3478, "turn:turn.example.net:3478?transport=tcp", true}};
  for (size_t i = 0; i < std::size(table); ++i) {
    SCOPED_TRACE(table[i].address);
    const Json& e = list[i];
    EXPECT_EQ(e["url"], table[i].url);
    EXPECT_EQ(e["port"], table[i].port);
    const std::string composed = e["tipo"].get<std::string>() + ":" + e["url"].get<std::string>() + ":" +
                                 std::to_string(e["port"].get<int>()) + "?transport=" + e["transport"].get<std::string>();
    EXPECT_EQ(composed, table[i].address);
    EXPECT_EQ(e.contains("username"), table[i].credential);
    if (!table[i].credential) continue;
    const qint64 expiry = now + config.turnTtlSeconds;
    EXPECT_EQ(e["username"], std::to_string(expiry) + ":123456789");
    EXPECT_EQ(XorHexDecode(QString::fromStdString(e["cr_password"].get<std::string>())),
              CloudAuth::MakeTurnCredential("turn-secret", "123456789", expiry).password);
  }
}

}  // namespace

namespace {

TEST(CloudService, AnnouncedComputerIsFoundWithItsPasswordAndFacts) {
  QTemporaryDir dir;
  TCloudServiceConfig config;
  config.databasePath = dir.filePath("svc.db");
  config.hashIterations = 1000;
  TCloudService service(config);
  QString error;
  ASSERT_TRUE(service.Start(&error)) << error.toStdString();
  EXPECT_NE(service.Port(), 0);
  EXPECT_FALSE(service.AnnounceComputer("123456789", "G", "", {}));
  ASSERT_TRUE(service.AnnounceComputer("123456789", "G", "Pw-1", {{"country", "IT"}, {"device", "PC"}}));
  ASSERT_TRUE(service.AnnounceComputer("123456789", "G", "Pw-2", {{"device", "MAC"}}));

  TRestRequest r;
  r.method = "POST";
  r.path = "/api/computers/whereisthehost";
  r.source = "127.0.0.1";
  auto whereIs = [&](const char* pw) {
    r.body = QByteArray(R"({"id_remote":"123456789","password_remote":")") + pw + R"(","hashed_password":"0"})";
    return nlohmann::ordered_json::parse(service.Api().Handle(r).body.toStdString());
  };
  EXPECT_EQ(whereIs("Pw-1")["err"], "HNOTF");  // replaced by the newer announcement
  const auto found = whereIs("Pw-2");
  EXPECT_EQ(found["err"], "");
  EXPECT_EQ(found["device"], "MAC");
  EXPECT_EQ(service.Storage().FindComputer("123456789")->facts["country"], "IT");
  // The published version starts as this program's own.
  EXPECT_EQ(service.Storage().LatestVersion(false)->number, MORVANE_VERSION_TEXT);
}

// Requests are handled on several workers at once, so taking a one-time value (a host token,
// a two-factor step) must tell the one caller that took it from the others.
TEST_F(RestApi, OneTimeValuesAreTakenOnce) {
  ASSERT_TRUE(storage.PutToken("digest-1", TCloudToken{"host", 0, "123456789", now + 300}));
  EXPECT_TRUE(storage.DeleteToken("digest-1"));
  EXPECT_FALSE(storage.DeleteToken("digest-1"));
  ASSERT_TRUE(storage.PutPending("digest-2", TCloudPending{"login", 1, "", "", now + 300}));
  EXPECT_TRUE(storage.DeletePending("digest-2"));
  EXPECT_FALSE(storage.DeletePending("digest-2"));
}

// A handler that breaks answers 500 with nothing of the inside, while the log names the
// route and the failure (and not the password it was given).
TEST_F(RestApi, AFailingHandlerAnswersGenerallyAndLogsTheRoute) {
  QStringList lines;
  api->log = [&lines](const QString& line) { lines << line; };
  api->nowSecs = []() -> qint64 { throw std::runtime_error("clock unreadable at /var/lib/x"); };
  const TRestResponse r = login("Account-Pass-1", "127.0.0.1");
  EXPECT_EQ(r.status, 500);
  EXPECT_FALSE(r.body.contains("clock unreadable"));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains("[TCloudRestApi.Handle] POST /rest/api/oauth/clogin")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains("clock unreadable at /var/lib/x"));
  EXPECT_FALSE(lines[0].contains("Account-Pass-1"));
}

}  // namespace

// The promotion list as a program asks for it: only the messages its operator left switched
// on, for the program's kind of user and for its version.
TEST_F(RestApi, PromotionListHoldsWhatIsOnForThisKindOfUserAndVersion) {
  const auto message = [](const char* id, Json enabled, int receiver, const char* first, const char* last) {
    return Json{{"id", id},           {"version_remote_start", first},    {"version_remote_end", last},
                {"enabled", enabled}, {"url", "https://offers.example/"}, {"receiver_type", receiver}};
  };
  for (const Json& m :
       {message("on", "true", 0, "4.0.0.0", "5.0.0.0"), message("off-text", "false", 0, "4.0.0.0", "5.0.0.0"),
        message("off-bool", false, 0, "", ""), message("operators", "1", 1, "4.0.0.0", "5.0.0.0"),
        message("newer", "true", 0, "4.6.0.2", "5.0.0.0"), message("older", "true", 0, "1.0.0.0", "4.6.0.0"),
        message("any-version", "true", 0, "", "n/a"), message("exact", true, 0, "4.6.0.1", "4.6.0.1")})
    ASSERT_TRUE(storage.AddMarketingMessage(m));
  const auto ids = [&](const QString& query) {
    TRestRequest r =
        request("GET", "/rest/api/messages/marketing", QByteArray(), "127.0.0.1", QByteArray(), QByteArray());
    r.query = QUrlQuery(query);
    const Json answer = parse(api->Handle(r));
    QStringList out;
    for (const Json& m : answer.at("marketing_notifications"))
      out << QString::fromStdString(m.at("id").get<std::string>());
    return out;
  };
  EXPECT_EQ(ids("l=0&version=4.6.0.1&client=true"), (QStringList{"any-version", "exact", "on"}));
  EXPECT_EQ(ids("l=1&version=4.6.0.1&client=true"), QStringList{"operators"});
  // A version that is none filters nothing by version.
  EXPECT_EQ(ids("l=0&version=latest"), (QStringList{"any-version", "exact", "newer", "older", "on"}));
}
