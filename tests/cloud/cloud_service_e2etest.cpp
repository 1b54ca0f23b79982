// The cloud client against the real cloud service program, started here on 127.0.0.1 with a
// free port and a database in a temporary folder: login, two-factor login with a TOTP code
// computed here, token renewal, where-is-host, the address book, ICE servers, statistics,
// notes, versions, host two-factor protection and the throttle of repeated failures.

#include <gtest/gtest.h>
#include <liboath/oath.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <ctime>
#include <memory>

#include "cloud/cloud_globals.h"
#include "cloud/rest_thread.h"
#include "foundation/builtin_secrets.h"
#include "foundation/clock.h"
#include "foundation/crypto_helpers.h"
#include "morvane_version.h"
#include "tests/cloudservice/service_process.h"

namespace {

const char kPassPhrase[] = "e2e pass phrase";
// A quote, a slash, a two-byte UTF-8 letter, a backslash and a space: characters that JSON or a
// URL may have to escape. A slip in escaping on the way to the service shows up as a wrong
// password.
const QString kHostPassword = QString::fromUtf8("p\"w/\xC3\xA9\\ x");
const QString kOwnId = QStringLiteral("111222333");

// Built on the first call and kept until the process ends, as a process may hold only one. argc
// and argv are static because QCoreApplication keeps using them for as long as it lives.
QCoreApplication* app() {
  static int argc = 1;
  static char name[] = "cloud_service_e2etest";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* a = new QCoreApplication(argc, argv);
  return a;
}

QString serviceProgram() {
  // Without MORVANE_BIN_DIR the path becomes /cloudservice, and every start of the program depends
  // on finding it there.
  return qEnvironmentVariable("MORVANE_BIN_DIR") + QStringLiteral("/cloudservice");
}

// Runs one administration command against a database and returns its standard output.
QString admin(const QString& db, const QStringList& args) {
  QProcess p;
  p.start(serviceProgram(), QStringList{"--db", db} + args);
  if (!p.waitForFinished(30000) || p.exitCode() != 0) {
    // ADD_FAILURE marks the test as failed but does not stop it. The caller goes on with a null
    // string, and a pattern matched against that captures nothing.
    ADD_FAILURE() << "cloudservice " << args.join(' ').toStdString() << ": "
                  << p.readAllStandardError().toStdString();
    return QString();
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

// One running service with its own database; stopped on destruction.
class ServiceProcess {
 public:
  explicit ServiceProcess(const QString& db, const QStringList& extra = {}) {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // Port 0 leaves the choice of a free port to the system, so runs side by side do not collide.
    // The service prints the port it got as PORT=n on standard output.
    process_.start(serviceProgram(), QStringList{"--db", db, "--listen", "127.0.0.1", "--port", "0"} + extra);
    QByteArray out;
    // Waits at most 200 times 100 ms, about 20 seconds, and gives up sooner when the process has
    // ended. Output can arrive in pieces, so it is gathered before the search.
    for (int i = 0; i < 200 && !out.contains("PORT="); ++i) {
      if (!process_.waitForReadyRead(100) && process_.state() == QProcess::NotRunning) break;
      out += process_.readAllStandardOutput();
    }
    const auto m = QRegularExpression("PORT=(\\d+)").match(QString::fromUtf8(out));
    // Port 0 stands for a failed start. The constructor cannot report it in another way, so each
    // user of this class has to check port() before going on.
    port_ = m.hasMatch() ? m.captured(1).toUShort() : 0;
  }
  ~ServiceProcess() {
    // Asks politely first and kills only after five seconds. Waiting for the end matters, since
    // the folder with the database is removed after this object.
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  quint16 port() const { return port_; }

  // The endpoints are global to the test process, so each test that starts or shares a service has
  // to set them again before its first request.
  void pointClientHere() const {
    TCloudEndpoints e;
    e.RestApiURL = e.RestAPIAuthURL = QStringLiteral("http://127.0.0.1");
    e.RestApiPort = e.RestAPIAuthPort = port_;
    e.RestApiPath = QString();
    e.RestAPIAuthPath = QStringLiteral("/rest");
    GF_SetCloudEndpoints(e);
  }

 private:
  QProcess process_;
  quint16 port_ = 0;
};

QString totpNow(const QString& base32) {
  oath_init();
  char* secret = nullptr;
  size_t len = 0;
  // The secrets are read without padding, while base32 works in groups of eight characters. A
  // secret of 26 characters, for example, gets six '=' and reaches 32.
  QByteArray in = base32.toLatin1();
  while (in.size() % 8) in.append('=');
  EXPECT_EQ(oath_base32_decode(in.constData(), in.size(), &secret, &len), OATH_OK);
  // Six digits and the closing zero byte.
  char code[7] = {0};
  // Steps of 30 seconds counted from time 0, with a window offset of 0 and six digits. The code
  // belongs to the moment of the call, so callers ask for it right before they use it.
  EXPECT_EQ(oath_totp_generate(secret, len, time(nullptr), 30, 0, 6, code), OATH_OK);
  // liboath allocates the decoded secret, and the caller has to free it.
  free(secret);
  return QString::fromLatin1(code);
}

// Gives the password in the encrypted form that set_passwordM takes. The phrase has to equal the
// MachinePassPhrase set in the client identity.
QString stored(const QString& clear) {
  return EncryptWithPassPhrase(clear, QString::fromLatin1(kPassPhrase));
}

// Start() returns before the request is done, so the result is read only after the wait, which
// keeps the messages of this thread moving. The value tells whether the operation as a whole
// succeeded; the tests read the status code and error id from the thread afterwards.
bool run(TRestThread& t) {
  t.Start();
  t.WaitPumpingMessages();
  return t.get_result();
}

// One service and one database serve the whole suite, while endpoints, identity and operator are
// set afresh before each test. Whatever a test changes in the database is seen by the tests after
// it.
class CloudServiceE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app();
    dir = new QTemporaryDir();
    const QString db = dir->filePath("cloud.db");
    admin(db, {"--add-account", "op@example.com", "Secret-1", "--first", "Olga", "--last", "Ops"});
    admin(db, {"--add-account", "mfa@example.com", "Secret-2"});
    // The command prints the new secret, and the tests need it to compute codes. If the command
    // fails, the capture is empty and SetUp() stops each test.
    const QString enabled = admin(db, {"--enable-2fa", "mfa@example.com"});
    accountTotp = QRegularExpression("TOTP secret: ([A-Z2-7]+)").match(enabled).captured(1);
    // --online marks this computer as connected. The address book and history tests expect 1 for
    // it, and 0 for the controller added below without the flag.
    admin(db, {"--add-computer", "123456789", kHostPassword, "--guid", "G-HOST", "--device-guid",
               "D-HOST", "--online"});
    admin(db, {"--add-computer", kOwnId, "ctrl-pass", "--guid", "G-CTRL", "--device-guid", "D-CTRL"});
    const QString group = admin(db, {"--add-group", "op@example.com", "Office"});
    // The service assigns the group number, so it is read from the output and passed on to the
    // next command and to the tests.
    groupId = QRegularExpression("group (\\d+)").match(group).captured(1);
    admin(db, {"--add-to-book", "op@example.com", groupId, "123456789", "--name", "Front desk"});
    // Every test of the suite comes from 127.0.0.1 and several fail on purpose: the address is
    // not to be blocked for the failures of the tests before.
    service = new ServiceProcess(db, {"--turn", "turn:127.0.0.1:3478?transport=udp", "--turn-secret",
                                      "s3cret", "--stun", "stun:127.0.0.1:3478", "--throttle-threshold", "100"});
  }
  static void TearDownTestSuite() {
    // The service goes first: it has the database in this folder open.
    delete service;
    delete dir;
  }
  void SetUp() override {
    // A fatal failure in SetUp() skips the test body, so no test runs against a missing service.
    ASSERT_NE(service->port(), 0) << "the cloud service did not start";
    ASSERT_FALSE(accountTotp.isEmpty());
    service->pointClientHere();
    TCloudClientIdentity id;
    id.IdRemote = kOwnId;
    id.DeviceGuid = "D-CTRL";
    id.MachinePassPhrase = QString::fromLatin1(kPassPhrase);
    GF_SetCloudClientIdentity(id);
    // The operator is a global too. Clearing it keeps a login stored by one test from being used
    // in the next.
    GV_OperatorInfo = CT_TOperatorInfo();
  }

  // Only fills in the credentials; nothing is sent before run().
  static void login(TRestThread& t, const QString& user, const QString& password) {
    t.set_usernameM(user);
    t.set_passwordM(stored(password));
  }

  static inline QTemporaryDir* dir = nullptr;
  static inline ServiceProcess* service = nullptr;
  static inline QString accountTotp;
  static inline QString groupId;
};

TEST_F(CloudServiceE2E, LoginRightAndWrong) {
  TRestThread ok(oTestLogin);
  login(ok, "op@example.com", "Secret-1");
  ASSERT_TRUE(run(ok));
  EXPECT_FALSE(ok.GetTokenRestApiInfo().sToken.isEmpty());
  EXPECT_EQ(ok.GetTokenRestApiInfo().iToken_expires, 3600);
  EXPECT_EQ(ok.get_OperatorInfo().username, "op@example.com");
  EXPECT_EQ(ok.get_OperatorInfo().firstname, "Olga");

  TRestThread wrong(oTestLogin);
  login(wrong, "op@example.com", "Secret-x");
  EXPECT_FALSE(run(wrong));
  // An unknown name below gives the same 401 as this wrong password, so the status does not tell
  // which accounts exist.
  EXPECT_EQ(wrong.GetstatusCode(), 401);
  EXPECT_TRUE(wrong.GetTokenRestApiInfo().sToken.isEmpty());

  TRestThread unknown(oTestLogin);
  login(unknown, "nobody@example.com", "Secret-1");
  EXPECT_FALSE(run(unknown));
  EXPECT_EQ(unknown.GetstatusCode(), 401);
}

TEST_F(CloudServiceE2E, TwoFactorLoginWithATotpCode) {
  TRestThread first(oTestLogin);
  login(first, "mfa@example.com", "Secret-2");
  // A right password alone ends in false here. The error id asks for the second factor, and the
  // cookie that comes with it identifies the login begun, so each later step has to carry its name
  // and value.
  EXPECT_FALSE(run(first));
  ASSERT_EQ(first.getErrID(), "Require2FA");
  ASSERT_FALSE(first.CookieValueRT().isEmpty());

  TRestThread wrongCode(oOtpTokenMFALogin);
  wrongCode.setCookieNameRT(first.CookieNameRT());
  wrongCode.setCookieValueRT(first.CookieValueRT());
  const QString right = totpNow(accountTotp);
  // The wrong code has to differ from the right one. Should the right code happen to be 000000,
  // 111111 is sent.
  wrongCode.setOtp(right == "000000" ? "111111" : "000000");
  EXPECT_FALSE(run(wrongCode));

  // Uses the same cookie as the wrong attempt above: one wrong code does not end the login step.
  TRestThread step(oOtpTokenMFALogin);
  step.setCookieNameRT(first.CookieNameRT());
  step.setCookieValueRT(first.CookieValueRT());
  step.setOtp(totpNow(accountTotp));
  ASSERT_TRUE(run(step));
  EXPECT_FALSE(step.GetTokenRestApiInfo().sToken.isEmpty());

  // The login step is used up.
  TRestThread again(oOtpTokenMFALogin);
  // The cookie is the one that has just succeeded, with a code computed afresh, so the refusal
  // comes from the step and not from a missing code.
  again.setCookieNameRT(first.CookieNameRT());
  again.setCookieValueRT(first.CookieValueRT());
  again.setOtp(totpNow(accountTotp));
  EXPECT_FALSE(run(again));
}

TEST_F(CloudServiceE2E, ExpiredTokenIsRenewedWithANewStartTime) {
  const QDateTime now(QDate(2026, 6, 1), QTime(9, 0, 0));
  // Freezes the client's clock, so the start time of the renewed token can be compared exactly.
  MorvaneClock::setForTesting([now] { return now; });
  TRestThread t(oGetGroups);
  login(t, "op@example.com", "Secret-1");
  // The token lasts 3600 seconds and began 4000 seconds ago, so for the client it ended 400
  // seconds before now.
  t.SetTokenRestApiInfo({"stale-token", 3600, now.addSecs(-4000)});
  const bool ok = run(t);
  // The clock is set right before anything is asserted; a failed ASSERT would otherwise leave it
  // frozen for the tests that follow.
  MorvaneClock::resetForTesting();
  ASSERT_TRUE(ok);
  EXPECT_NE(t.GetTokenRestApiInfo().sToken, "stale-token");
  EXPECT_EQ(t.GetTokenRestApiInfo().dToken_start, now);

  // The renewed token works as it is, without another login.
  TRestThread reuse(oGetGroups);
  login(reuse, "op@example.com", "Secret-1");
  // The clock runs normally again, so the token needs a start time of today to count as valid.
  // Keeping the frozen one could make it look expired.
  reuse.SetTokenRestApiInfo({t.GetTokenRestApiInfo().sToken, 3600, QDateTime::currentDateTime()});
  ASSERT_TRUE(run(reuse));
  auto groups = reuse.get_Groups2_0();
  ASSERT_NE(groups, nullptr);
  ASSERT_EQ(groups->size(), 1u);

  // A token the service does not know is refused.
  TRestThread forged(oGetGroups);
  login(forged, "op@example.com", "Secret-1");
  // By its times this token is still valid, so the client has no reason to renew it. The request
  // fails with 401 even though the right credentials are set.
  forged.SetTokenRestApiInfo({"forged", 3600, QDateTime::currentDateTime()});
  EXPECT_FALSE(run(forged));
  EXPECT_EQ(forged.GetstatusCode(), 401);
}

struct WhereCase {
  const char* name;
  QString password;
  // "1" says that the password is already its SHA-256 digest in hex, "0" that it is the clear
  // text.
  QString hashedFlag;
  // Empty when the host is to be found.
  QString expectedErr;
};

TEST_F(CloudServiceE2E, WhereIsHostChecksThePassword) {
  // The wrong password differs from the right one only by a plain e in place of the accented
  // letter. The client escapes the text itself, so a caller that escapes it beforehand sends
  // another password. The last case shows that the failures before it leave the right password
  // working.
  const std::vector<WhereCase> cases = {
      {"right password with special characters", kHostPassword, "0", ""},
      {"right password as its digest", SHA256Hex(kHostPassword), "1", ""},
      {"wrong password", "p\"w/e\\ x", "0", "HNOTF"},
      {"password escaped twice", TRestFunctions2_0::JsonEscape(kHostPassword), "0", "HNOTF"},
      {"right password again", kHostPassword, "0", ""},
  };
  for (const WhereCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRestThread t(oWhereIsHost);
    t.SetIdTargetRemote("123456789");
    t.SetPwdTargetRemote(c.password);
    t.SetHashedPassword(c.hashedFlag);
    t.SetRemoteGuid("G-CTRL");
    // A wrong password is still a successful run: the request was answered, and the refusal is
    // found only in getErrID().
    ASSERT_TRUE(run(t));
    EXPECT_EQ(t.getErrID(), c.expectedErr);
    if (c.expectedErr.isEmpty()) {
      EXPECT_EQ(t.RemotePcGuId(), "G-HOST");
      EXPECT_EQ(t.RemotePcID(), "123456789");
    } else {
      EXPECT_TRUE(t.RemotePcGuId().isEmpty());
    }
  }
  TRestThread unknown(oWhereIsHost);
  unknown.SetIdTargetRemote("999999999");
  unknown.SetPwdTargetRemote(kHostPassword);
  ASSERT_TRUE(run(unknown));
  // The same error id as for a wrong password, so the answer does not tell whether the computer
  // exists.
  EXPECT_EQ(unknown.getErrID(), "HNOTF");
}

TEST_F(CloudServiceE2E, AddressBookReads) {
  TRestThread groups(oGetGroups);
  login(groups, "op@example.com", "Secret-1");
  ASSERT_TRUE(run(groups));
  auto g = groups.get_Groups2_0();
  ASSERT_EQ(g->size(), 1u);
  EXPECT_EQ((*g)[0]->Fname_group, "Office");
  EXPECT_EQ((*g)[0]->Fid_group, groupId);
  // The one computer that SetUpTestSuite() put into the group.
  EXPECT_EQ((*g)[0]->Fnum_computers, 1);

  TRestThread members(oGetComputersInGroup);
  login(members, "op@example.com", "Secret-1");
  // Hands over the token that the first request obtained.
  members.SetTokenRestApiInfo(groups.GetTokenRestApiInfo());
  members.SetIdGroup(groupId);
  ASSERT_TRUE(run(members));
  auto c = members.get_Computers2_0();
  ASSERT_EQ(c->size(), 1u);
  EXPECT_EQ((*c)[0]->Fid_remote, "123456789");
  EXPECT_EQ((*c)[0]->Fname, "Front desk");
  // Comes from the --online flag given when the computer was added.
  EXPECT_EQ((*c)[0]->Fis_host_connected, 1);

  TRestThread search(oGetFilteredComputers);
  login(search, "op@example.com", "Secret-1");
  // Part of the name in lower case: the search finds "Front desk" by a fragment and ignores case.
  // No group comes back, as "Office" does not contain the text.
  search.SetFilter(QString::fromUtf8("front d"));
  ASSERT_TRUE(run(search));
  EXPECT_EQ(search.get_Computers2_0()->size(), 1u);
  EXPECT_EQ(search.get_Groups2_0()->size(), 0u);

  // Another account sees none of it.
  TRestThread foreign(oGetComputersInGroup);
  login(foreign, "mfa@example.com", "Secret-2");
  foreign.SetIdGroup(groupId);
  EXPECT_FALSE(run(foreign));

  TRestThread raw(oGetGroups2);
  login(raw, "op@example.com", "Secret-1");
  ASSERT_TRUE(run(raw));
  // This operation gives the answer as JSON text, where oGetGroups gives group objects.
  EXPECT_TRUE(raw.getJsonResultTXT().contains("Office"));
}

TEST_F(CloudServiceE2E, IceServersCarryTimeLimitedTurnCredentials) {
  TRestThread t(oGetCoturnURLs);
  ASSERT_TRUE(run(t));
  const CT_IceServerDict list = t.getCoturnList();
  // One entry for the --turn option and one for --stun, both given when the suite started the
  // service.
  ASSERT_EQ(list.size(), 2);
  const CT_IceServer turn = list.value("turn0");
  // The bare host: the programs put the address together from type, host and port.
  EXPECT_EQ(turn.URL, "127.0.0.1");
  EXPECT_EQ(turn.TType, "turn");
  EXPECT_EQ(turn.port, 3478);
  EXPECT_EQ(turn.Trasport, "udp");
  // The user name is an expiry time in seconds since 1970, a colon and the id of the client. The
  // time has to lie in the future.
  const QStringList parts = turn.username.split(':');
  ASSERT_EQ(parts.size(), 2);
  EXPECT_GT(parts[0].toLongLong(), QDateTime::currentSecsSinceEpoch());
  EXPECT_EQ(parts[1], kOwnId);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const QByteArray user = turn.username.toUtf8();
  // The expected password is computed here independently: HMAC-SHA1 over the user name, keyed with
  // the secret given as --turn-secret, whose length is 6. The 20 bytes of the result make 28
  // characters of base64.
  HMAC(EVP_sha1(), "s3cret", 6, reinterpret_cast<const unsigned char*>(user.constData()), user.size(),
       mac, &len);
  EXPECT_EQ(turn.password, QString::fromLatin1(QByteArray(reinterpret_cast<char*>(mac), len).toBase64()));
  EXPECT_TRUE(list.value("stun0").username.isEmpty());
}

TEST_F(CloudServiceE2E, ConnectWhoisStatisticsNotesAndVersion) {
  // The test plays both sides from one process. The identity is global, so it is switched to the
  // host for single requests and back again; the rest runs as the controller.
  const TCloudClientIdentity asController = GF_GetCloudClientIdentity();
  TCloudClientIdentity asHost = asController;
  asHost.IdRemote = QStringLiteral("123456789");
  asHost.DeviceGuid = QStringLiteral("D-HOST");
  // Each side tells the cloud its facts when it asks to connect, and only then: a report the
  // cloud refuses keeps nothing.
  auto hostReport = [](const QString& name) {
    // The name is the one fact that varies, so two reports can be told apart. The target is the
    // controller, as the host reports towards it.
    auto t = std::make_unique<TRestThread>(oControlconnecthost);
    t->SetIdRemote("123456789");
    t->SetPasswordRemote(kHostPassword);
    t->SetIdTargetRemote(kOwnId);
    t->SetVersionRemote("4.6.0.1");
    t->SetComputerName(name);
    t->SetCountry("DE");
    return t;
  };
  auto refused = hostReport("REFUSED");
  EXPECT_FALSE(run(*refused));  // no where-is-host for this computer before
  EXPECT_EQ(refused->getNumMonitor(), 1);
  EXPECT_EQ(refused->getActiveMonitor(), 1);
  // The where-is-host has to be asked under the host's identity, because the report of that same
  // computer depends on it.
  GF_SetCloudClientIdentity(asHost);
  TRestThread hostWhere(oWhereIsHost);
  hostWhere.SetIdTargetRemote(kOwnId);
  hostWhere.SetPwdTargetRemote("ctrl-pass");
  const bool hostFound = run(hostWhere);
  // Switched back before the ASSERT below, with the result kept in a variable, so the identity
  // does not stay on the host when the check fails.
  GF_SetCloudClientIdentity(asController);
  ASSERT_TRUE(hostFound);
  ASSERT_EQ(hostWhere.getErrID(), "");
  auto hostAsks = hostReport("HOSTPC");
  // Kept now; the call still ends false, as this computer has told no version yet: nothing
  // to connect to.
  EXPECT_FALSE(run(*hostAsks));
  // The status tells this case from a refusal: the service accepted the request, although run()
  // gave false.
  EXPECT_EQ(hostAsks->GetstatusCode(), 200);

  // Asking to connect needs the host's password first.
  TRestThread where(oWhereIsHost);
  where.SetIdTargetRemote("123456789");
  where.SetPwdTargetRemote(kHostPassword);
  ASSERT_TRUE(run(where));
  ASSERT_EQ(where.getErrID(), "");

  TRestThread connect(oControlconnecthost);
  connect.SetIdRemote(kOwnId);
  connect.SetPasswordRemote("ctrl-pass");
  connect.SetIdTargetRemote("123456789");
  connect.SetVersionRemote("4.6.0.1");
  // IT is the controller's own country. The answer below has DE, since it describes the other
  // side.
  connect.SetCountry("IT");
  ASSERT_TRUE(run(connect));
  // Name, country and version come from the report that the host made above, and the GUID from the
  // --guid option in SetUpTestSuite().
  EXPECT_EQ(connect.getComputerName(), "HOSTPC");
  EXPECT_EQ(connect.getCountry(), "DE");
  EXPECT_EQ(connect.getVersionRemote(), "4.6.0.1");
  EXPECT_EQ(connect.getHostGuid(), "G-HOST");
  ASSERT_FALSE(connect.getIdSession().isEmpty());

  TRestThread disconnect(oControlDisconnectHost);
  disconnect.SetIdRemote(kOwnId);
  disconnect.SetIdTargetRemote("123456789");
  // The session number was given out by the connect answer; an invented one is refused below.
  disconnect.SetIdSession(connect.getIdSession());
  disconnect.setEffectioveTime("42");
  EXPECT_TRUE(run(disconnect));
  TRestThread disconnectUnknown(oControlDisconnectHost);
  disconnectUnknown.SetIdSession("424242");
  EXPECT_FALSE(run(disconnectUnknown));

  TRestThread impostor(oControlconnecthost);
  impostor.SetIdRemote(kOwnId);
  // The password sent here is the one of the asking computer. The where-is-host for the target was
  // answered before, so only this password stands in the way.
  impostor.SetPasswordRemote("not-mine");
  impostor.SetIdTargetRemote("123456789");
  EXPECT_FALSE(run(impostor));
  EXPECT_EQ(impostor.GetstatusCode(), 401);

  // The host asks who is connecting to it: the cloud answers the host this controller asked for.
  TRestThread strangerWhois(oWhois);
  // The id is written in groups with spaces, as opposed to 111222333 elsewhere. The same spelling
  // succeeds for the host below, so the spaces are not why this one fails.
  strangerWhois.SetIdRemote("111 222 333");
  EXPECT_FALSE(run(strangerWhois));
  GF_SetCloudClientIdentity(asHost);
  TRestThread whois(oWhois);
  whois.SetIdRemote("111 222 333");
  const bool hostLearnt = run(whois);
  GF_SetCloudClientIdentity(asController);
  ASSERT_TRUE(hostLearnt);
  // The country that the controller sent when it asked to connect, so this check needs that
  // request to have gone before.
  EXPECT_EQ(whois.getCountry(), "IT");

  TRestThread stats(oSetStats);
  stats.SetStatsHost("123456789", "G-HOST", "host", "udp", "127.0.0.1", "127.0.0.1");
  stats.SetStatsControl(kOwnId, "G-CTRL", "host", "udp", "127.0.0.1", "127.0.0.1");
  ASSERT_TRUE(run(stats));
  ASSERT_FALSE(stats.getIdStats().isEmpty());
  TRestThread end(oEndStat);
  // Ending needs the number that the service gave when the statistics were stored.
  end.SetIdStats(stats.getIdStats());
  EXPECT_TRUE(run(end));
  TRestThread endUnknown(oEndStat);
  endUnknown.SetIdStats("99999");
  EXPECT_FALSE(run(endUnknown));

  TRestThread note(oSetNoteForSession);
  // The note goes in under an operator's login, unlike the session and statistics requests above,
  // which carry none.
  login(note, "op@example.com", "Secret-1");
  note.SetIdSessionForNote("1");
  note.SetNote("printer fixed");
  EXPECT_TRUE(run(note));

  TRestThread version(oGetMorvaneLastVersion);
  ASSERT_TRUE(run(version));
  EXPECT_EQ(version.getVersionNumber(), "4.6.0.1");
  EXPECT_EQ(version.getVersionInfo().Major, 4);
  EXPECT_EQ(version.getVersionInfo().Minor, 6);
  EXPECT_EQ(version.getVersionInfo().Build, 1);
}

TEST_F(CloudServiceE2E, OnlineStateOfHistoryHosts) {
  TRestThread log(oTestLogin);
  login(log, "op@example.com", "Secret-1");
  ASSERT_TRUE(run(log));
  // The request below sets no login of its own. The operator is stored in the global instead, and
  // SetUp() clears it before the next test.
  GV_OperatorInfo = log.get_OperatorInfo();
  TRestThread t(oGetHostInHistoryStatus);
  t.SetListHostConnected("123456789|111222333");
  ASSERT_TRUE(run(t));
  // The ids go in separated by '|' and come back in the same order, each with its state: 1 for the
  // computer added with --online, 0 for the other.
  EXPECT_EQ(t.GetListHostConnected(), (QStringList{"123456789=1", "111222333=0"}));
}

TEST_F(CloudServiceE2E, HostTwoFactorProtectionFromSetUpToRemoval) {
  TRestThread request(oRequestEnableMFA);
  // Setting up protection takes the device GUID of the host; the attempt below with its other GUID
  // fails.
  request.SetDeviceGuid("D-HOST");
  request.SetIdRemote("123456789");
  ASSERT_TRUE(run(request));
  const QString uri = request.ConnstrbarcodeMFA();
  // The answer is the address shown as a barcode, and the secret is one of its query parameters.
  const QString secret = QUrlQuery(QUrl(uri).query()).queryItemValue("secret");
  ASSERT_FALSE(secret.isEmpty()) << uri.toStdString();

  TRestThread foreign(oRequestEnableMFA);
  foreign.SetDeviceGuid("G-HOST");  // the computer GUID others learn is not enough
  foreign.SetIdRemote("123456789");
  EXPECT_FALSE(run(foreign));

  TRestThread enable(oEnableMFA);
  // The cookie ties this step to the request above, and the code proves that the secret was taken
  // over. Protection starts only with this step.
  enable.setCookieNameRT(request.CookieNameRT());
  enable.setCookieValueRT(request.CookieValueRT());
  enable.setAuthcodeMFA(totpNow(secret));
  ASSERT_TRUE(run(enable));

  auto whereIs = [](const QString& token) {
    TRestThread t(oWhereIsHost);
    t.SetIdTargetRemote("123456789");
    t.SetPwdTargetRemote(kHostPassword);
    t.SetHashedPassword("0");
    t.setOtpToken(token);
    // The run succeeds whether or not the second factor is accepted; the verdict is in the error
    // id that the lambda returns.
    EXPECT_TRUE(run(t));
    return t.getErrID();
  };
  // The password is right in each of these calls, so the error comes from the token alone:
  // REQUIRED when there is none, INVALID when the service does not know it.
  EXPECT_EQ(whereIs(QString()), "MFA_REQUIRED");
  EXPECT_EQ(whereIs("made-up"), "MFA_INVALID");

  TRestThread code(oOtpTokenMFA);
  // Trading a code for a token works with the computer GUID, as the code itself is the proof.
  // Setting up and removing protection use the device GUID.
  code.SetDeviceGuid("G-HOST");
  code.SetIdRemote("123456789");
  code.setOtp(totpNow(secret));
  ASSERT_TRUE(run(code));
  EXPECT_EQ(whereIs(code.OtpToken()), "");
  EXPECT_EQ(whereIs(code.OtpToken()), "MFA_INVALID");  // one use only

  TRestThread badCheck(oDisableMFA);
  badCheck.SetDeviceGuid("D-HOST");
  badCheck.SetIdRemote("123456789");
  // The identity is that of the host, so only the check value is wrong here.
  badCheck.SetCrc("0000");
  EXPECT_FALSE(run(badCheck));

  TRestThread disable(oDisableMFA);
  disable.SetDeviceGuid("D-HOST");
  disable.SetIdRemote("123456789");
  // The check value is the SHA-256 in hex of device GUID, separator, id and suffix joined in this
  // order. Another order gives another digest and the request is refused.
  disable.SetCrc(SHA256Hex(QStringLiteral("D-HOST") + MorvaneSecrets::mfaDisableCheckSeparator() +
                           "123456789" + MorvaneSecrets::mfaDisableCheckSuffix()));
  ASSERT_TRUE(run(disable));
  // The host is found again without a token. Other tests of the suite ask for this computer
  // without one, so they depend on the removal.
  EXPECT_EQ(whereIs(QString()), "");
}

struct CommandCase {
  const char* name;
  QStringList args;
  int exitCode;
};

TEST(CloudServiceCommandLine, BadCommandsAreRefusedWithAReason) {
  app();
  QTemporaryDir dir;
  const QString db = dir.filePath("cli.db");
  // The cases run in order on one database. "same account again" needs the account of the case
  // before it, and differs from it only in the capital A, so names are compared without regard to
  // case. Each refusal ends with exit code 2.
  const std::vector<CommandCase> cases = {
      {"unknown option", {"--frobnicate"}, 2},
      {"missing value", {"--port"}, 2},
      {"port out of range", {"--port", "70000"}, 2},
      {"two commands", {"--add-group", "a", "b", "--enable-2fa", "a"}, 2},
      {"missing password", {"--add-account", "a@example.com"}, 2},
      {"no such account", {"--enable-2fa", "nobody@example.com"}, 2},
      {"group of no account", {"--add-group", "nobody@example.com", "G"}, 2},
      {"account", {"--add-account", "a@example.com", "Pw-1"}, 0},
      {"same account again", {"--add-account", "A@example.com", "Pw-2"}, 2},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess p;
    p.start(serviceProgram(), QStringList{"--db", db} + c.args);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), c.exitCode) << p.readAllStandardError().toStdString();
  }
  // A password from standard input does not show in the process list.
  QProcess p;
  // A single dash in place of the password makes the command read it from standard input.
  p.start(serviceProgram(), {"--db", db, "--add-account", "stdin@example.com", "-"});
  // The line end is not part of the password: the login below succeeds without it.
  p.write("From-Stdin-1\n");
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 0);
  // Logging in through the service shows that the password was stored as typed, which the exit
  // code alone would not prove.
  ServiceProcess service(db);
  ASSERT_NE(service.port(), 0);
  service.pointClientHere();
  TCloudClientIdentity id;
  id.IdRemote = kOwnId;
  id.MachinePassPhrase = QString::fromLatin1(kPassPhrase);
  GF_SetCloudClientIdentity(id);
  TRestThread t(oTestLogin);
  t.set_usernameM("stdin@example.com");
  t.set_passwordM(stored("From-Stdin-1"));
  EXPECT_TRUE(run(t));
}

TEST(CloudServicePublishing, VersionsAndPromotionalMessages) {
  app();
  QTemporaryDir dir;
  const QString db = dir.filePath("pub.db");
  // Published as a beta only, so the two channels have to give different answers from the same
  // database.
  admin(db, {"--publish-version", "4.7.0.2", "--link", "https://updates.example.com/4702.zip", "--priority", "2",
             "--beta"});
  admin(db, {"--add-message",
             R"({"id":"m1","version_remote_start":"4.0.0.0","version_remote_end":"5.0.0.0","dt_start_utc":"2026-01-01 00:00:00","dt_end_utc":"2026-12-31 23:59:59","enabled":"true","url":"https://example.com/news","message_type":"1","event_code":"start","priority":"1","scheduling":"once","receiver_type":0,"occurrences":"3"})"});
  ServiceProcess service(db);
  ASSERT_NE(service.port(), 0);
  service.pointClientHere();

  for (const bool beta : {false, true}) {
    SCOPED_TRACE(beta ? "beta channel" : "release channel");
    TCloudClientIdentity id;
    id.IdRemote = kOwnId;
    id.DeviceGuid = "D-CTRL";
    id.MachinePassPhrase = QString::fromLatin1(kPassPhrase);
    id.BetaChannel = beta;
    GF_SetCloudClientIdentity(id);
    TRestThread version(oGetMorvaneLastVersion);
    ASSERT_TRUE(run(version));
    // The release channel does not see the beta and gets the version this program was built with.
    EXPECT_EQ(version.getVersionNumber(), beta ? "4.7.0.2" : MORVANE_VERSION_TEXT);
    EXPECT_EQ(version.getVersionInfo().IsBeta, beta);
    if (beta) {
      EXPECT_EQ(version.getLink(), "https://updates.example.com/4702.zip");
      EXPECT_EQ(version.getVersionInfo().Priority, 2);
    }
  }

  TRestFunctions2_0 rest;
  ASSERT_TRUE(rest.GetAllMarketingMessage("4.6.0.1", 0));
  ASSERT_NE(rest.MarketingMessageList(), nullptr);
  ASSERT_EQ(rest.MarketingMessageList()->Count(), 1);
  auto messages = rest.TakeMarketingMessageList();
  EXPECT_EQ(messages->Get(0)->url, "https://example.com/news");
  EXPECT_EQ(messages->Get(0)->occurrences, 3);
  EXPECT_TRUE(messages->Get(0)->enabled);
  ASSERT_TRUE(rest.GetAllMarketingMessage("4.6.0.1", 1));  // for another kind of receiver
  // The call succeeds even when no message fits; the sign for that is a null list and not an empty
  // one, so users have to test the pointer first.
  EXPECT_EQ(rest.MarketingMessageList(), nullptr);
}

using ServiceTest::writeSelfSignedCertificate;

// Over HTTPS the client checks the certificate: refused while it is unknown, accepted once the
// certificate is trusted.
TEST(CloudServiceHttps, CertificateIsCheckedBeforeAnythingIsSent) {
  app();
  QTemporaryDir dir;
  const QString db = dir.filePath("tls.db");
  const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
  ASSERT_TRUE(writeSelfSignedCertificate(cert, key));
  admin(db, {"--add-account", "op@example.com", "Secret-1"});
  ServiceProcess service(db, {"--cert", cert, "--key", key});
  ASSERT_NE(service.port(), 0);
  // Filled in by hand because pointClientHere() writes an http address.
  TCloudEndpoints e;
  e.RestApiURL = e.RestAPIAuthURL = QStringLiteral("https://127.0.0.1");
  e.RestApiPort = e.RestAPIAuthPort = service.port();
  e.RestAPIAuthPath = QStringLiteral("/rest");
  GF_SetCloudEndpoints(e);
  TCloudClientIdentity id;
  id.IdRemote = kOwnId;
  id.MachinePassPhrase = QString::fromLatin1(kPassPhrase);
  GF_SetCloudClientIdentity(id);

  TRestThread untrusted(oTestLogin);
  untrusted.set_usernameM("op@example.com");
  untrusted.set_passwordM(stored("Secret-1"));
  EXPECT_FALSE(run(untrusted));
  // Status 0 means that no HTTP answer arrived: the connection ended at the certificate, before a
  // status could be sent.
  EXPECT_EQ(untrusted.GetstatusCode(), 0);

  const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
  QSslConfiguration trusting = original;
  // A self-signed certificate is its own issuer, so adding it to the authorities is enough for the
  // check to pass.
  trusting.addCaCertificates(QSslCertificate::fromPath(cert));
  // The default configuration applies to the whole process and has to be in place before the
  // request starts.
  QSslConfiguration::setDefaultConfiguration(trusting);
  TRestThread trusted(oTestLogin);
  trusted.set_usernameM("op@example.com");
  trusted.set_passwordM(stored("Secret-1"));
  const bool ok = run(trusted);
  // Restored before the checks, so later tests do not go on trusting this certificate.
  QSslConfiguration::setDefaultConfiguration(original);
  EXPECT_TRUE(ok) << trusted.getErrDescr().toStdString();
  EXPECT_EQ(trusted.GetstatusCode(), 200);
}

// Each with its own service: the throttle counts failures per source too, and every test comes
// from 127.0.0.1.
class CloudServiceThrottle : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    db = dir.filePath("throttle.db");
    admin(db, {"--add-account", "op@example.com", "Secret-1"});
    admin(db, {"--add-computer", "123456789", "right", "--guid", "G"});
    admin(db, {"--add-computer", kOwnId, "ctrl-pass", "--device-guid", "D-CTRL"});
    // Started without --throttle-threshold, unlike the suite above, so the service's own limit
    // applies. The accounts and computers are added before it starts.
    service = std::make_unique<ServiceProcess>(db);
    ASSERT_NE(service->port(), 0);
    service->pointClientHere();
    TCloudClientIdentity id;
    id.IdRemote = kOwnId;
    id.DeviceGuid = "D-CTRL";
    id.MachinePassPhrase = QString::fromLatin1(kPassPhrase);
    GF_SetCloudClientIdentity(id);
  }
  // Members are destroyed in reverse order: the service stops first, and the folder with its
  // database is removed last.
  QTemporaryDir dir;
  QString db;
  std::unique_ptr<ServiceProcess> service;
};

TEST_F(CloudServiceThrottle, FiveWrongPasswordsBlockTheId) {
  auto whereIs = [](const QString& password, QString* err) {
    TRestThread t(oWhereIsHost);
    t.SetIdTargetRemote("123456789");
    t.SetPwdTargetRemote(password);
    const bool ok = run(t);
    *err = t.getErrID();
    return ok;
  };
  QString err;
  // Shows that the password is right to begin with, so its refusal at the end can only come from
  // the block.
  EXPECT_TRUE(whereIs("right", &err));
  EXPECT_EQ(err, "");
  for (int i = 0; i < 5; ++i) {
    // A wrong password still counts as an answered request and gives true. Once the id is blocked,
    // the run itself gives false.
    EXPECT_TRUE(whereIs("wrong", &err));
    EXPECT_EQ(err, "HNOTF");
  }
  // Blocked now, even with the right password.
  EXPECT_FALSE(whereIs("right", &err));
  EXPECT_EQ(err, "BLOCKED");
}

TEST_F(CloudServiceThrottle, FiveWrongLoginsBlockTheAccount) {
  for (int i = 0; i < 5; ++i) {
    TRestThread t(oTestLogin);
    t.set_usernameM("op@example.com");
    t.set_passwordM(stored("wrong"));
    EXPECT_FALSE(run(t));
    // All five attempts are still answered as wrong credentials; the block shows only from the
    // sixth on.
    EXPECT_EQ(t.GetstatusCode(), 401);
  }
  TRestThread right(oTestLogin);
  right.set_usernameM("op@example.com");
  right.set_passwordM(stored("Secret-1"));
  EXPECT_FALSE(run(right));
  // 429 is the HTTP status for too many requests. It tells the block from a wrong password, which
  // would give 401.
  EXPECT_EQ(right.GetstatusCode(), 429);
}

}  // namespace
