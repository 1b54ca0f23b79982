// Cloud endpoints: the stored server choice, the "SConf.ini" override (in $MORVANE_HOME or
// beside the program), the ICE servers it gives, and the network helpers.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QFile>
#include <QTemporaryDir>
#include <ostream>

#include "foundation/endpoints.h"
#include "foundation/globals.h"
#include "platform/os/platform_os_fake.h"

// Checks how a stored server choice and an optional SConf.ini become the gateway, REST and ICE
// settings in the global state, and tests the country table, proxy parser, subnet comparison and
// reachability probe separately. The fixture provides two temporary folders, one as the home and
// one as the program folder. A test writes an override file, calls GF_GetWebSocketPort for its
// effect on the state, ignoring the result, and then reads GF_State. The changed hook must be set
// before that call to see it.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class EndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(program.isValid());
    // Makes the temporary home the place where the fake platform's files live, so no SConf.ini of
    // the real user can influence a test.
    fake.root = home.path() + "/";
    setPlatformOSForTesting(&fake);
    GF_ResetStateForTesting();
    GV_DebugMode = false;
    GF_UpdateState([&](TGlobalState& s) { s.GV_ProgramPath = program.path() + "/"; });
  }
  void TearDown() override {
    // Tests install hooks that capture their own locals, which no longer exist at this point.
    GF_SetEndpointsChangedHook({});
    setPlatformOSForTesting(nullptr);
    GF_ResetStateForTesting();
    GV_DebugMode = false;
  }
  // Truncates an existing file. The content is complete on return, because the QFile is closed as
  // it goes out of scope.
  static void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  QTemporaryDir home;
  QTemporaryDir program;
  FakePlatformOS fake;
};

// An empty host stands for the built-in default host. A value counts as a choice only in the form
// "host (label)": "h1.example (Europe)" gives h1.example, while the bare "h.example" falls back to
// the default.
struct ChoiceCase {
  const char* name;
  QString value;
  QString host;  // expected gateway host; REST hosts follow it
};

class ServerChoiceTest : public EndpointsTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ServerChoiceTest, SetsEveryEndpoint) {
  const ChoiceCase& c = GetParam();
  const QString host = c.host.isEmpty() ? NF_DefaultCloudHost() : c.host;
  GF_SetServerFromFQDN(c.value);
  const auto s = GF_State();
  EXPECT_EQ(s->GV_WebSocketHost, host);
  EXPECT_EQ(s->GV_WebSocketPort, 443);
  EXPECT_EQ(s->GV_WebSocketPath, QString("/socket/websocket"));
  // The REST addresses carry the scheme, whereas the gateway host above is stored without one.
  EXPECT_EQ(s->GV_RestApiURL, "https://" + host);
  EXPECT_EQ(s->GV_RestApiPort, 443);
  EXPECT_EQ(s->GV_RestApiPath, QString());
  EXPECT_EQ(s->GV_RestAPIAuthURL, "https://" + host);
  EXPECT_EQ(s->GV_RestAPIAuthPort, 443);
  EXPECT_EQ(s->GV_RestAPIAuthPath, QString("/rest"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerChoiceTest,
    ::testing::Values(ChoiceCase{"Automatic", "Automatic", ""}, ChoiceCase{"AutomaticWithLabel", "Automatic (any)", ""},
                      ChoiceCase{"Empty", "", ""}, ChoiceCase{"BareHostWithoutLabel", "h.example", ""},
                      ChoiceCase{"HostWithRegion", "h1.example (Europe)", "h1.example"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST_F(EndpointsTest, NoOverrideFileAndNoDatabaseGivesDefaults) {
  int calls = 0;
  // Counts the notifications: one load must report once, even when the outcome is just the
  // defaults.
  GF_SetEndpointsChangedHook([&]() { ++calls; });
  GF_GetWebSocketPort();
  EXPECT_EQ(GF_State()->GV_WebSocketHost, NF_DefaultCloudHost());
  EXPECT_FALSE(GF_State()->GV_CustomIceServers);
  EXPECT_EQ(calls, 1);
}

// Each key falls back on its own. A file that names only the gateway leaves the gateway's port and
// path, and both REST services, at their defaults.
TEST_F(EndpointsTest, OverrideWithOnlyGatewayUrlKeepsOtherDefaults) {
  writeFile(program.path() + "/SConf.ini", "[ServerWebSocket]\r\nURL=127.0.0.1\r\n");
  GF_GetWebSocketPort();
  const auto s = GF_State();
  EXPECT_EQ(s->GV_WebSocketHost, QString("127.0.0.1"));
  EXPECT_EQ(s->GV_WebSocketPort, 443);
  EXPECT_EQ(s->GV_WebSocketPath, QString("/socket/websocket"));
  EXPECT_EQ(s->GV_RestApiURL, "https://" + NF_DefaultCloudHost());
  EXPECT_EQ(s->GV_RestAPIAuthPath, QString("/rest"));
  EXPECT_FALSE(s->GV_CustomIceServers);
}

TEST_F(EndpointsTest, OverrideInHomePointsEverythingAtALocalService) {
  // Another name case, and a file beside the program that the home's file wins over.
  writeFile(program.path() + "/SConf.ini", "[ServerWebSocket]\r\nURL=beside.example\r\n");
  // The lookup must ignore upper and lower case in the file name, which a Linux file system does
  // not do by itself.
  writeFile(home.path() + "/sconf.INI",
            "[ServerWebSocket]\r\nURL=127.0.0.1\r\nport=8443\r\npath=/gw\r\n"
            "[RestAPI]\r\nURL=http://127.0.0.1\r\nport=8080\r\npath=/api\r\n"
            "[RestAPIAuth]\r\nURL=http://127.0.0.1\r\nport=notanumber\r\npath=/auth\r\n");
  QString forwarded;
  // Reads the state from inside the hook, which proves that the new values are in place before the
  // hook is called.
  GF_SetEndpointsChangedHook([&]() { forwarded = GF_State()->GV_RestApiURL; });
  GF_GetWebSocketPort();
  const auto s = GF_State();
  EXPECT_EQ(s->GV_WebSocketHost, QString("127.0.0.1"));
  EXPECT_EQ(s->GV_WebSocketPort, 8443);
  EXPECT_EQ(s->GV_WebSocketPath, QString("/gw"));
  EXPECT_EQ(s->GV_RestApiURL, QString("http://127.0.0.1"));
  EXPECT_EQ(s->GV_RestApiPort, 8080);
  EXPECT_EQ(s->GV_RestApiPath, QString("/api"));
  EXPECT_EQ(s->GV_RestAPIAuthPort, 443);  // not a number: the default
  EXPECT_EQ(s->GV_RestAPIAuthPath, QString("/auth"));
  EXPECT_EQ(forwarded, QString("http://127.0.0.1"));
}

// The keys "z" and "a" are chosen so that sorting by name would swap the two entries. They must be
// stored under "0" and "1" in the order of the file. The value is split at "|" into URL, type,
// port, user and password.
TEST_F(EndpointsTest, IceServersSectionFillsEntriesInFileOrder) {
  writeFile(program.path() + "/SConf.ini",
            "[IceServers]\r\nz=turn:127.0.0.1|turn|3478|user|secret\r\na=stun:127.0.0.1\r\n");
  GF_GetWebSocketPort();
  const auto s = GF_State();
  EXPECT_TRUE(s->GV_CustomIceServers);
  ASSERT_EQ(s->GV_IceServers.size(), 2);
  const TIceServerEntry first = s->GV_IceServers.value("0");
  EXPECT_EQ(first.URL, QString("turn:127.0.0.1"));
  EXPECT_EQ(first.TType, QString("turn"));
  EXPECT_EQ(first.port, 3478);
  EXPECT_EQ(first.username, QString("user"));
  EXPECT_EQ(first.password, QString("secret"));
  const TIceServerEntry second = s->GV_IceServers.value("1");
  // An entry with a URL alone is accepted: missing texts stay empty and a missing port becomes 0.
  EXPECT_EQ(second.URL, QString("stun:127.0.0.1"));
  EXPECT_EQ(second.TType, QString());
  EXPECT_EQ(second.port, 0);
  EXPECT_EQ(second.username, QString());
}

struct CountryCase {
  const char* country;
  const char* role;
  const char* expected;
};

class CountryTableTest : public ::testing::TestWithParam<CountryCase> {};

TEST_P(CountryTableTest, PicksTheRegionalServer) {
  // Cleared first, so that the check at the end can only fail because of the lookup.
  GV_DebugMode = false;
  const CountryCase& c = GetParam();
  EXPECT_EQ(NF_ServerAddressForCountry(c.role, c.country), QString(c.expected));
  // The lookup never switches the debug log on.
  EXPECT_FALSE(GV_DebugMode);
}

// API and AUTH give an https address, SOCKET the bare host, COTURN a separate turn host. Brazil
// shows that the regions differ by role: its REST server is "us" but its turn server is "turn-la".
// Country names match in lower case too. An unknown or empty country falls back to "eu", and an
// unknown role gives the "eu" https address even for Japan.
INSTANTIATE_TEST_SUITE_P(
    Table, CountryTableTest,
    ::testing::Values(CountryCase{"Brazil", "API", "https://us.morvaneremote.example"},
                      CountryCase{"Brazil", "SOCKET", "us.morvaneremote.example"},
                      CountryCase{"Brazil", "COTURN", "turn-la.morvaneremote.example"},
                      CountryCase{"united states", "COTURN", "turn-na.morvaneremote.example"},
                      CountryCase{"Micronesia", "AUTH", "https://ap.morvaneremote.example"},
                      CountryCase{"Italy", "API", "https://eu.morvaneremote.example"},
                      CountryCase{"Italy", "COTURN", "turn-eu.morvaneremote.example"},
                      CountryCase{"Atlantis", "SOCKET", "eu.morvaneremote.example"},
                      CountryCase{"", "API", "https://eu.morvaneremote.example"},
                      CountryCase{"Japan", "OTHER", "https://eu.morvaneremote.example"}));

struct ProxyCase {
  const char* text;
  bool ok;
  const char* host;
  int port;
};

class ProxyTextTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyTextTest, Parses) {
  const ProxyCase& c = GetParam();
  QString host;
  int port = -1;
  EXPECT_EQ(NF_ParseProxyText(c.text, host, port), c.ok);
  // After a refused text the outputs are not checked, so callers should not rely on them.
  if (c.ok) {
    EXPECT_EQ(host, QString(c.host));
    EXPECT_EQ(port, c.port);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyTextTest,
                         ::testing::Values(ProxyCase{"proxy.lan:8080", true, "proxy.lan", 8080},
                                           ProxyCase{"http://proxy.lan:8080/", true, "http://proxy.lan", 8080},
                                           ProxyCase{"proxy.lan", true, "proxy.lan", 0},
                                           ProxyCase{"proxy.lan:x", true, "proxy.lan", 0},
                                           ProxyCase{"a:b:c:d", false, "", 0}, ProxyCase{"", false, "", 0}));

// In the first pair only the last number differs, in the second the third one does. Mixed address
// families and an address with three parts count as different, not as an error.
TEST(NetworkHelpers, SameSubnet) {
  EXPECT_TRUE(NF_IsSameSubnet("192.168.1.10", "192.168.1.200"));
  EXPECT_FALSE(NF_IsSameSubnet("192.168.1.10", "192.168.2.10"));
  EXPECT_FALSE(NF_IsSameSubnet("10.0.0.1", "fe80::1"));
  EXPECT_FALSE(NF_IsSameSubnet("10.0.0", "10.0.0.1"));
}

// A reachable URL answers; a closed port does not. Both on 127.0.0.1 only.
TEST(NetworkHelpers, UrlReachableOnLoopback) {
  // argc and argv are static because QCoreApplication keeps referring to them for as long as it
  // exists. The application object is needed for the socket events.
  static int argc = 1;
  static char name[] = "endpoints_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  QTcpServer server;
  // Port 0 lets the system pick a free port, so parallel test runs do not collide.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  QObject::connect(&server, &QTcpServer::newConnection, [&server]() {
    QTcpSocket* socket = server.nextPendingConnection();
    // Answers as soon as anything arrives, without reading the request as HTTP; a 204 has to count
    // as reachable.
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket]() {
      socket->readAll();
      socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      socket->disconnectFromHost();
    });
  });
  // The server lives in the same thread, so it can answer only because the probe runs an event
  // loop while it waits.
  EXPECT_TRUE(NF_IsUrlReachable(QString("http://127.0.0.1:%1/").arg(server.serverPort()), 5000));
  // Taken before close(), after which serverPort() returns 0.
  const quint16 port = server.serverPort();
  server.close();
  EXPECT_FALSE(NF_IsUrlReachable(QString("http://127.0.0.1:%1/").arg(port), 5000));
  EXPECT_FALSE(NF_IsUrlReachable("not a url", 5000));
}

}  // namespace
