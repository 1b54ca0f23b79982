// The REST thread against a capture server: token check and renewal at the expiry boundary,
// credentials, the failure defaults of the connect operation and the two-factor hand-over.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "cloud/cloud_globals.h"
#include "cloud/rest_thread.h"
#include "foundation/clock.h"
#include "foundation/crypto_helpers.h"
#include "tests/cloud/capture_server.h"

namespace {

// Runs TRestThread objects from start to end against a local server that hands out scripted
// replies and records what it was sent. SetUp() points both REST endpoints at that server and
// fixes the clock, then a test queues its replies in the order the thread will ask for them, sets
// the inputs, calls run() and compares the result with the recorded requests. Endpoints, client
// identity, the reader of the stored setting, operator info and the clock are process-wide, so
// SetUp() sets them anew for each test.
const char kPassPhrase[] = "rest thread test pass phrase";
// The tests read these values back: the token NEW with 3600 seconds to live, and operator 7. The
// role list "USER,admin" has to yield an administrator although admin comes second and in lower
// case.
const QByteArray kLoginAnswer =
    R"({"access_token":"NEW","expires_in":3600,"roles":"USER,admin","id_user":"7","id_master_account":"7","ma_username":"boss","firstname":"F","lastname":"L","username":"op","email":"op@example.com"})";

// QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both are
// static like the object itself. It is made on the first call and later calls return the same one.
QCoreApplication* app() {
  static int argc = 1;
  static char name[] = "cloud_rest_thread_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* a = new QCoreApplication(argc, argv);
  return a;
}

struct AppFirst {
  AppFirst() { app(); }
};

const QDateTime kNow(QDate(2026, 5, 1), QTime(12, 0, 0));

class RestThread : public ::testing::Test {
 protected:
  // The server is a member of the fixture, so it already exists and its port can be asked for
  // here.
  void SetUp() override {
    TCloudEndpoints e;
    e.RestApiURL = e.RestAPIAuthURL = QStringLiteral("http://127.0.0.1");
    e.RestApiPort = e.RestAPIAuthPort = server.port();
    e.RestAPIAuthPath = QStringLiteral("/rest");
    GF_SetCloudEndpoints(e);
    TCloudClientIdentity id;
    id.IdRemote = QStringLiteral("111222333");
    id.MachinePassPhrase = QString::fromLatin1(kPassPhrase);
    GF_SetCloudClientIdentity(id);
    // With no reader installed there is no stored credential to fall back on. A reader left behind
    // by a test that stopped early would otherwise let a thread log in where the test expects it
    // to have nothing.
    GF_SetCurrentMAReader(nullptr);
    MorvaneClock::setForTesting([] { return kNow; });
    // A later test puts a role and a token in here, and the thread takes them from this global, so
    // each test starts from an empty one.
    GV_OperatorInfo = CT_TOperatorInfo();
  }
  void TearDown() override { MorvaneClock::resetForTesting(); }

  // Encrypts with the pass phrase that SetUp() gave to the client identity, so that the thread can
  // decrypt it; the request bodies checked below hold the clear password again.
  static QString stored(const QString& clear) {
    return EncryptWithPassPhrase(clear, QString::fromLatin1(kPassPhrase));
  }
  // The result is read only after the wait has ended, so the thread is no longer working on it.
  static bool run(TRestThread& t) {
    t.Start();
    t.WaitPumpingMessages();
    return t.get_result();
  }

  // Members are constructed in the order of their declaration, so this one must stay in front of
  // the server: the application object then exists before the server is built.
  AppFirst appFirst;
  CaptureServer server;
};

// ageSeconds is how long before kNow the token began; renewed says whether a login request must
// come before the real one.
struct TokenCase {
  const char* name;
  QString token;
  qint64 ageSeconds;
  bool renewed;
};

TEST_F(RestThread, TokenIsRenewedFiveSecondsBeforeItsEnd) {
  const std::vector<TokenCase> cases = {
      {"fresh", "OLD", 3594, false},
      {"at the margin", "OLD", 3595, true},
      {"inside the margin", "OLD", 3596, true},
      {"empty", "", 0, true},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear();
    // The login answer goes in first because the thread renews the token before it asks for the
    // groups. With the two swapped, the login would receive the list of groups.
    if (c.renewed) server.reply(200, kLoginAnswer);
    server.reply(200, R"({"groups":[]})");
    TRestThread t(oGetGroups);
    t.set_usernameM("op");
    t.set_passwordM(stored("pw"));
    // The start is set back by the age. An age of 3595 means a start at 11:00:05 and an end at
    // 12:00:05, exactly five seconds after kNow, and that already renews; at 3594 six seconds are
    // left and OLD is still used.
    t.SetTokenRestApiInfo({c.token, 3600, kNow.addSecs(-c.ageSeconds)});
    ASSERT_TRUE(run(t));
    ASSERT_EQ(server.requests().size(), c.renewed ? 2 : 1);
    if (c.renewed) {
      EXPECT_EQ(server.requests()[0].target, "/rest/api/oauth/clogin");
      EXPECT_EQ(server.requests()[0].body,
                R"({"username":"op","password":"pw","remember_me":"true"})");
      // A renewed token starts now, so the next check does not log in again.
      EXPECT_EQ(t.GetTokenRestApiInfo().sToken, "NEW");
      EXPECT_EQ(t.GetTokenRestApiInfo().dToken_start, kNow);
      EXPECT_EQ(t.get_OperatorInfo().sOperatorID, "7");
      EXPECT_TRUE(t.get_OperatorInfo().bOperatorIsAdmin);
    }
    EXPECT_EQ(server.last().target, "/rest/api/groupslite?online=0&notindefgroup=0");
    EXPECT_EQ(server.last().header("Authorization"), c.renewed ? "Bearer NEW" : "Bearer OLD");
    auto groups = t.get_Groups2_0();
    // An empty groups array still gives a list object, just one without entries; this check also
    // guards the dereference below.
    ASSERT_NE(groups, nullptr);
    EXPECT_TRUE(groups->empty());
  }
}

TEST_F(RestThread, CredentialComesFromInputsTemporaryOrSetting) {
  // The temporary credential stands in for missing inputs; a "|" in the user name survives.
  server.reply(200, kLoginAnswer);
  server.reply(200, R"({"groups":[]})");
  TRestThread t(oGetGroups);
  // The text is the user name, a bar and the encrypted password. Splitting at the first bar would
  // give the user "a", so the name has to reach up to the later one.
  t.setTempCurrentMA(QStringLiteral("a|b@example.com|") + stored("secret"));
  ASSERT_TRUE(run(t));
  EXPECT_EQ(server.requests()[0].body,
            R"({"username":"a|b@example.com","password":"secret","remember_me":"true"})");

  // Nothing at all: false, and nothing is sent.
  server.clear();
  TRestThread none(oGetGroups);
  EXPECT_FALSE(run(none));
  EXPECT_TRUE(server.requests().isEmpty());

  // The stored setting is the last resort.
  GF_SetCurrentMAReader([] { return QStringLiteral("set@example.com|") + stored("fromdb"); });
  server.reply(200, kLoginAnswer);
  server.reply(200, R"({"groups":[]})");
  TRestThread fromSetting(oGetGroups);
  ASSERT_TRUE(run(fromSetting));
  EXPECT_EQ(server.requests()[0].body,
            R"({"username":"set@example.com","password":"fromdb","remember_me":"true"})");
  GF_SetCurrentMAReader(nullptr);
}

// No token is set, so the thread must log in before its own operation. A 200 answer with a message
// but no token counts as a refusal, and the operation itself is never sent, which is why one
// request is all the server sees.
TEST_F(RestThread, RefusedRenewalReportsTheSecondFactorAndItsCookie) {
  server.reply(200, R"({"message":"Require2FA"})", {{"Set-Cookie", "MRSESSION=c1"}});
  TRestThread t(oControllUserRights);
  t.set_usernameM("op");
  t.set_passwordM(stored("pw"));
  EXPECT_FALSE(run(t));
  EXPECT_EQ(t.get_msg_err(), "Require2FA");
  EXPECT_EQ(t.CookieNameRT(), "MRSESSION");
  EXPECT_EQ(t.CookieValueRT(), "c1");
  EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(RestThread, LoginThenTotpStepGivesAFreshToken) {
  server.reply(200, R"({"message":"Require2FA"})", {{"Set-Cookie", "MRSESSION=c2"}});
  TRestThread login(oTestLogin);
  login.set_usernameM("op");
  login.set_passwordM(stored("pw"));
  EXPECT_FALSE(run(login));
  EXPECT_EQ(login.getErrID(), "Require2FA");

  server.reply(200, kLoginAnswer);
  TRestThread step(oOtpTokenMFALogin);
  // The second step is a new object and knows nothing of the first, so the caller has to carry the
  // cookie across; it goes out again as "MRSESSION=c2".
  step.setCookieNameRT(login.CookieNameRT());
  step.setCookieValueRT(login.CookieValueRT());
  step.setOtp("123456");
  ASSERT_TRUE(run(step));
  EXPECT_EQ(server.last().target, "/rest/api/oauth/mfa/login");
  EXPECT_EQ(server.last().header("Cookie"), "MRSESSION=c2");
  EXPECT_EQ(step.GetTokenRestApiInfo().sToken, "NEW");
  EXPECT_EQ(step.GetTokenRestApiInfo().iToken_expires, 3600);
  EXPECT_EQ(step.GetTokenRestApiInfo().dToken_start, kNow);
}

TEST_F(RestThread, RefusedConnectLeavesSafeDefaults) {
  server.reply(404, R"({"message":"Not found"})");
  TRestThread t(oControlconnecthost);
  t.SetIdRemote("111222333");
  t.SetIdTargetRemote("999888777");
  // No user, token or setting is given, yet the status below is 404: this operation goes out
  // without a login before it.
  EXPECT_FALSE(run(t));
  EXPECT_EQ(t.getNumMonitor(), 1);
  EXPECT_EQ(t.getActiveMonitor(), 1);
  EXPECT_EQ(t.getAllowOnlyViewing(), "0");
  EXPECT_EQ(t.getNotAllowAddAddressBook(), "0");
  EXPECT_EQ(t.getPcRam(), 0);
  EXPECT_EQ(t.GetstatusCode(), 404);
}

// The token comes from the global operator info and not from inputs of the thread. While that is
// empty the run fails before anything is sent.
TEST_F(RestThread, OnlineStateNeedsALoggedInOperator) {
  TRestThread t(oGetHostInHistoryStatus);
  t.SetListHostConnected("123456789");
  EXPECT_FALSE(run(t));
  EXPECT_TRUE(server.requests().isEmpty());

  GV_OperatorInfo.sOperatorRole = "USER";
  GV_OperatorInfo.sToken = "OPTOKEN";
  server.reply(200, R"({"123456789":"1"})");
  TRestThread withOperator(oGetHostInHistoryStatus);
  withOperator.SetListHostConnected("123456789");
  ASSERT_TRUE(run(withOperator));
  // Each member of the answer object becomes one "id=state" text.
  EXPECT_EQ(withOperator.GetListHostConnected(), QStringList{"123456789=1"});
  EXPECT_EQ(server.last().header("Authorization"), "Bearer OPTOKEN");
}

TEST_F(RestThread, OperationKeepsItsValueAndUnknownOnesDoNothing) {
  TRestThread ice(oGetCoturnURLs);
  // Pins the numeric values of two operations, so an enumerator inserted in front of them shows up
  // here.
  EXPECT_EQ(ice.operation(), 29);
  TRestThread step(oOtpTokenMFALogin);
  EXPECT_EQ(step.operation(), 33);
  TRestThread none(oGetID);
  EXPECT_FALSE(run(none));
  // Even an operation that does nothing ends in the terminated state, so a caller waiting for it
  // gets out.
  EXPECT_TRUE(none.Is_terminated());
  EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
