// The cloud REST client against a capture server on 127.0.0.1: request lines, headers and
// bodies byte for byte, and how answers (good, partial, refused) end in the client's fields.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUrl>
#include <QUrlQuery>
#include <functional>

#include "cloud/cloud_globals.h"
#include "cloud/rest_functions.h"
#include "foundation/crypto_helpers.h"
#include "tests/cloud/capture_server.h"

namespace {

// Exercises the REST client over real HTTP on the loopback address. The fixture sets the global
// endpoints and client identity, then gives each test a fresh CaptureServer and client. A test
// queues answers with reply, makes a call, and checks what the server recorded or what the
// client's getters return afterwards. Queued answers are used up in order, so each must be set
// before the call it serves. The JSON escaping test at the end needs neither server nor fixture,
// as it calls a static function.
QCoreApplication* app() {
  // QCoreApplication keeps referring to argc and argv, so both must live as long as it does; being
  // static, they do. The object is built on the first call, and later calls return the same
  // pointer.
  static int argc = 1;
  static char name[] = "cloud_rest_functions_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* a = new QCoreApplication(argc, argv);
  return a;
}

// The application object must exist before the fixture's server is built.
struct AppFirst {
  AppFirst() { app(); }
};

// GoogleTest builds a new fixture object for each TEST_F, so recorded requests, tokens and error
// IDs do not pass from one test to the next. The endpoints and identity are process-wide, which is
// why SetUp writes them again each time.
class RestFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    TCloudEndpoints e;
    e.RestApiURL = QStringLiteral("http://127.0.0.1");
    e.RestApiPort = server.port();
    e.RestApiPath = QString();
    e.RestAPIAuthURL = QStringLiteral("http://127.0.0.1");
    e.RestAPIAuthPort = server.port();
    // Both base addresses name the same server and port, so the path has to tell them apart: a
    // /rest prefix, as in /rest/api/connectionstats, shows in the expected targets which calls go
    // to the auth address.
    e.RestAPIAuthPath = QStringLiteral("/rest");
    GF_SetCloudEndpoints(e);
    TCloudClientIdentity id;
    id.IdRemote = QStringLiteral("111222333");
    id.DeviceGuid = QStringLiteral("D-111222333");
    id.MachinePassPhrase = QStringLiteral("test pass phrase");
    GF_SetCloudClientIdentity(id);
    rest = std::make_unique<TRestFunctions2_0>();
    rest->SetHostURL(server.base());
  }

  // Members are built in declaration order and destroyed in reverse: application first, then
  // server, then client. Moving this line below the server would start the server without an
  // application object.
  AppFirst appFirst;
  CaptureServer server;
  std::unique_ptr<TRestFunctions2_0> rest;
};

// One call and the request it must produce. The body is compared as raw bytes, so the order of the
// JSON members and the absence of spaces count too.
struct BodyCase {
  const char* name;
  std::function<void(TRestFunctions2_0&)> call;
  QByteArray method;
  QByteArray target;
  QByteArray body;
};

TEST_F(RestFunctions, RequestsMatchTheWireFormatByteForByte) {
  // Holds a quote, a backslash, a slash and an accented letter. In the expected body the quote and
  // backslash are escaped, while the slash and the two UTF-8 bytes of the letter go out unchanged.
  const QString password = QString::fromUtf8("a\"b\\c/\xC3\xA9");
  const std::vector<BodyCase> cases = {
      {"TestLogin", [](TRestFunctions2_0& r) { r.TestLogin("op@example.com", "pw"); }, "POST",
       "/api/oauth/clogin",
       R"({"username":"op@example.com","password":"pw","remember_me":"true"})"},
      {"GetOTP", [](TRestFunctions2_0& r) { r.GetOTP("u", "p", "req", "grant"); }, "POST",
       "/api/oauth/otp", R"({"username":"u","password":"p","requester":"req","grant_type":"grant"})"},
      {"RequestOtpTokenMFALogin", [](TRestFunctions2_0& r) { r.RequestOtpTokenMFALogin("123456"); },
       "POST", "/rest/api/oauth/mfa/login", R"({"totp_code":"123456"})"},
      {"RequestOtpTokenMFA", [](TRestFunctions2_0& r) { r.RequestOtpTokenMFA("G", "123456789", "654321"); },
       "POST", "/restapi/computers/auth/mfa/check",
       R"({"id_pc":"G","id_remote":"123456789","validation_totp":"654321"})"},
      {"RequestEnableMFA", [](TRestFunctions2_0& r) { r.RequestEnableMFA("D", "123456789"); }, "POST",
       "/restapi/computers/auth/mfa", R"({"id_pc":"D","id_remote":"123456789"})"},
      {"sendDisableMFA", [](TRestFunctions2_0& r) { r.sendDisableMFA("D", "123456789", "C"); }, "POST",
       "/restapi/computers/auth/mfa/disable", R"({"id_pc":"D","id_remote":"123456789","crc":"C"})"},
      // The password is escaped once, by the JSON writer: the body decodes to what was typed.
      {"WhereIsHost", [&](TRestFunctions2_0& r) { r.WhereIsHost("123456789", password, "guid", "0", ""); },
       "POST", "/api/computers/whereisthehost",
       "{\"id_remote\":\"123456789\",\"password_remote\":\"a\\\"b\\\\c/\xC3\xA9\",\"id_computer\":\"guid\","
       "\"hashed_password\":\"0\",\"token\":\"\"}"},
      {"Whois", [](TRestFunctions2_0& r) { r.Whois("123 456 789"); }, "POST", "/api/whois",
       R"({"id_remote":"123456789"})"},
      {"ControlDisconnectHost",
       [](TRestFunctions2_0& r) { r.ControlDisconnectHost("1", "g", "2", "60", "s"); }, "POST",
       "/api/controldisconnecthost",
       R"({"id_remote":"1","guid_remote":"g","target_host_id":"2","effective_time":"60","session_id":"s"})"},
      {"SetStats",
       [](TRestFunctions2_0& r) {
         // Each argument is a different string, so swapped parameters would show up in the body.
         // Mind the control half: it is passed as type, protocol, ip but written as type, ip,
         // protocol, whereas the host half keeps the argument order.
         r.SetStats("h", "hg", "ht", "hp", "hi", "hw", "c", "cg", "ct", "cp", "ci", "cw", "u");
       },
       "POST", "/rest/api/connectionstats",
       R"({"id_remote_host":"h","guid_remote_host":"hg","candidate_type_host":"ht","candidate_protocol_host":"hp","candidate_ip_host":"hi","ip_wan_host":"hw","id_remote_control":"c","guid_remote_control":"cg","candidate_type_control":"ct","candidate_ip_control":"ci","candidate_protocol_control":"cp","ip_wan_control":"cw","id_user":"u"})"},
      {"EndStats", [](TRestFunctions2_0& r) { r.EndStats("7"); }, "PUT", "/rest/api/connectionstats/7", ""},
      {"setNoteForSession", [](TRestFunctions2_0& r) { r.setNoteForSession("s1", "fixed it"); }, "POST",
       "/api/notes", R"({"id_session":"s1","note":"fixed it","hide_customer":"0"})"},
      {"GetLastVersion", [](TRestFunctions2_0& r) { r.GetLastVersion(); }, "POST", "/api/getversion",
       R"({"ver":"x64","beta":"0"})"},
      {"GetCoturnURLs", [](TRestFunctions2_0& r) { r.GetCoturnURLs(); }, "GET", "/restapi/iceservers", ""},
      {"getOnlyGroups", [](TRestFunctions2_0& r) { r.getOnlyGroups(1, 0); }, "GET",
       "/api/groupslite?online=1&notindefgroup=0", ""},
      {"getOnlyGroups2", [](TRestFunctions2_0& r) { r.getOnlyGroups2(); }, "GET",
       "/api/groupslite?ultra=true", ""},
      {"getComputerByGroupID", [](TRestFunctions2_0& r) { r.getComputerByGroupID("12", 1); }, "GET",
       "/api/computers/group/12?online=1", ""},
      // Base64url without padding: no character of the search text reaches the URL raw.
      {"getComputerByFilterString",
       [](TRestFunctions2_0& r) { r.getComputerByFilterString(QString::fromUtf8("a b/\xC3\xBC?&"), 0, 1); },
       "GET", "/api/computers?filter=YSBiL8O8PyY&online=0&notindefgroup=1", ""},
      {"GetAllMarketingMessage", [](TRestFunctions2_0& r) { r.GetAllMarketingMessage("4.6.0.1", 2); }, "GET",
       "/rest/api/messages/marketing?l=2&version=4.6.0.1&client=true", ""},
      {"GetAllClientSameLan", [](TRestFunctions2_0& r) { r.GetAllClientSameLan("203.0.113.5", "10.0.0.9"); },
       "GET", "/rest/api/computers/pubip/203.0.113.5", ""},
  };
  // The calls whose caller the cloud must believe prove it with the device GUID; no other call
  // hands that credential out.
  const QStringList proving = {"WhereIsHost", "Whois", "ControlDisconnectHost", "SetStats", "EndStats", "GetCoturnURLs"};
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the previous row's request, so that a count of 1 below proves this call sent exactly
    // one. No answer is queued and the call's result is ignored, because this test is about the
    // request alone.
    server.clear();
    c.call(*rest);
    // An ASSERT rather than an EXPECT: without a recorded request there is nothing for last() to
    // refer to, so the test has to stop here.
    ASSERT_EQ(server.requests().size(), 1);
    const CapturedRequest& r = server.last();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("From"), QByteArray("Morvane Remote 111222333"));
    // The row's name doubles as the key into the proving list. Renaming a row without renaming its
    // entry there would turn the expectation round, to a request without the header.
    EXPECT_EQ(r.hasHeader("Device-Guid"), proving.contains(c.name));
    if (proving.contains(c.name)) EXPECT_EQ(r.header("Device-Guid"), QByteArray("D-111222333"));
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json"));
  }
}

TEST_F(RestFunctions, HistoryStatusSendsTheIdListAndKeepsAnswerOrder) {
  rest->setToken("optoken");
  // The larger ID comes first on purpose. A parser that sorts its keys, as QJsonObject does, would
  // return 111111111 first and fail the comparison below.
  server.reply(200, R"({"222222222":"1","111111111":"0"})");
  const QStringList lines = rest->HostInHistoryStatus("222222222|111111111");
  EXPECT_EQ(lines, (QStringList{"222222222=1", "111111111=0"}));
  const QUrl sent(QString::fromLatin1(server.last().target));
  EXPECT_EQ(sent.path(), "/api/computers/isonline");
  // Compared after decoding, so it does not matter whether the separator travels as a bare pipe or
  // percent-encoded.
  EXPECT_EQ(QUrlQuery(sent).queryItemValue("id_list", QUrl::FullyDecoded), "222222222|111111111");
  EXPECT_EQ(server.last().method, "PUT");
  EXPECT_EQ(server.last().header("Authorization"), "Bearer optoken");

  // An answer that can be read but names no host gives an empty list, and the error ID is what
  // tells the caller why.
  server.reply(200, "{}");
  EXPECT_TRUE(rest->HostInHistoryStatus("1").isEmpty());
  EXPECT_EQ(rest->getErrID(), "NOTFOUND");
}

// errID can be empty on a failed login as well, so callers have to go by the result and not by the
// error ID.
struct LoginCase {
  const char* name;
  int status;
  QByteArray answer;
  bool result;
  QString errID;
  int statusCode;
};

// Status 200 alone does not make a login succeed: the token must be non-empty and the lifetime a
// whole number, so "soon" fails. A message from the cloud becomes the error ID, and a body that is
// not JSON gives EXCEPT while the HTTP status, here 500, is still reported.
TEST_F(RestFunctions, LoginAnswersDecideTheResult) {
  const std::vector<LoginCase> cases = {
      {"complete", 200,
       R"({"access_token":"T1","expires_in":3600,"roles":"USER,ADMIN","id_user":"7","id_master_account":"7","ma_username":"m","firstname":"F","lastname":"L","username":"u","email":"e"})",
       true, "", 200},
      {"two-factor", 200, R"({"message":"Require2FA"})", false, "Require2FA", 200},
      {"lifetime not whole", 200, R"({"access_token":"T","expires_in":"soon"})", false, "", 200},
      {"empty token", 200, R"({"access_token":"","expires_in":"60","roles":"USER"})", false, "", 200},
      {"no members", 200, "{}", false, "", 200},
      {"refused", 401, R"({"message":"Wrong username or password"})", false,
       "Wrong username or password", 401},
      {"not JSON", 500, "<html>oops</html>", false, "EXCEPT", 500},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client for each row, so a token or error ID left by the row before cannot decide
    // this one. It did not go through SetUp and needs its own SetHostURL.
    TRestFunctions2_0 r;
    r.SetHostURL(server.base());
    server.reply(c.status, c.answer);
    EXPECT_EQ(r.TestLogin("u", "p"), c.result);
    EXPECT_EQ(r.getErrID(), c.errID);
    EXPECT_EQ(r.GetstatusCode(), c.statusCode);
  }
  TRestFunctions2_0 r;
  r.SetHostURL(server.base());
  // Takes the first row's answer again, so the complete login has to stay at the top of the table.
  server.reply(200, cases[0].answer);
  ASSERT_TRUE(r.TestLogin("u", "p"));
  EXPECT_EQ(r.getToken(), "T1");
  EXPECT_EQ(r.AccessTokenRestApi(), "T1");
  // The lifetime is a JSON number here and the string "60" in the two-factor test below; both
  // forms are accepted.
  EXPECT_EQ(r.ITokenRestApi(), 3600);
  EXPECT_EQ(r.getRole(), "USER,ADMIN");
  EXPECT_EQ(r.getIdUser(), "7");
  EXPECT_EQ(r.getAccountUsername(), "u");
  EXPECT_EQ(r.getEmail(), "e");
}

// A status without a text of its own, such as 418, gives an empty string and not the generic
// error, which belongs to 500.
TEST_F(RestFunctions, StatusDescriptions) {
  const std::vector<std::pair<int, QString>> table = {
      {400, "Wrong request or connection error. Please contact support."},
      {401, "Token expired or not enough permissions"},
      {403, "You Do not have sufficient privilege to perform this operation"},
      {404, "Not found"},
      {500, "Generic error"},
      {502, "Failed to connect to the server"},
      {418, ""},
      {200, ""}};
  for (const auto& [status, text] : table) EXPECT_EQ(TRestFunctions2_0::StatusDescription(status), text) << status;
}

TEST_F(RestFunctions, TheLastCookieOfATwoFactorAnswerGoesBackWithTheCode) {
  // Both cookies arrive in one answer and the later one wins. Just the name and value are kept:
  // "second=2; Path=/" is stored as second and 2, and goes back as second=2 without the path.
  server.reply(200, R"({"message":"Require2FA"})",
               {{"Set-Cookie", "first=1; Path=/"}, {"Set-Cookie", "second=2; Path=/"}});
  // The login returns false here, yet it is the first half of a sequence: the cookie it stored
  // must still be there when the same client sends the code.
  EXPECT_FALSE(rest->TestLogin("u", "p"));
  EXPECT_EQ(rest->CookieNameRF(), "second");
  EXPECT_EQ(rest->CookieValueRF(), "2");
  server.reply(200, R"({"access_token":"T","expires_in":"60","roles":"USER","id_user":"1","id_master_account":"1","ma_username":"m","firstname":"f","lastname":"l","username":"u","email":"e"})");
  EXPECT_TRUE(rest->RequestOtpTokenMFALogin("123456"));
  EXPECT_EQ(server.last().header("Cookie"), "second=2");
  EXPECT_EQ(rest->getToken(), "T");

  // A step answer that lacks a member fails the call.
  server.reply(200, R"({"access_token":"T","expires_in":"60"})");
  EXPECT_FALSE(rest->RequestOtpTokenMFALogin("123456"));
  // Stricter than TestLogin, which leaves the error ID empty when an answer lacks its members.
  EXPECT_EQ(rest->getErrID(), "EXCEPT");
}

TEST_F(RestFunctions, RedirectsAreFollowedAsGetAndStayOn) {
  // The cookie comes with the redirect itself and not with the page it leads to, so the client has
  // to read the headers of the 302 before moving on.
  server.reply(302, "{}", {{"Location", "/landing"}, {"Set-Cookie", "sess=abc"}});
  server.reply(200, R"({"message":"Require2FA"})");
  EXPECT_FALSE(rest->TestLogin("u", "p"));
  ASSERT_EQ(server.requests().size(), 2);
  // The login was a POST; after the 302 the client asks for the new address with GET.
  EXPECT_EQ(server.requests()[1].method, "GET");
  EXPECT_EQ(server.requests()[1].target, "/landing");
  // The Location was relative, so the stored address is checked by its end; what precedes it
  // depends on the port the server was given.
  EXPECT_TRUE(rest->RedirectUrlRF().endsWith("/landing"));
  EXPECT_EQ(rest->CookieNameRF(), "sess");
  EXPECT_TRUE(rest->FollowsRedirects());

  // A later call on the same instance follows redirects too.
  server.clear();
  // Here the status is 307. The two recorded requests are the original call and the followed one,
  // and the true result comes from the second answer.
  server.reply(307, "{}", {{"Location", "/moved"}});
  server.reply(200, R"({"err":"","warning":"","is_onbook":"0"})");
  EXPECT_TRUE(rest->WhereIsHost("123456789", "pw", "", "0", ""));
  EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(RestFunctions, ARedirectToAnotherHostDoesNotCarryTheToken) {
  CaptureServer other;
  server.reply(200, R"({"message":"Require2FA"})");
  rest->TestLogin("u", "p");  // turns redirect following on
  rest->SetAccessTokenRestApi("secret-token");
  server.reply(302, "{}", {{"Location", other.base().toUtf8() + "/notes"}});
  other.reply(200, R"({"ok":"1"})");
  EXPECT_TRUE(rest->setNoteForSession("s", "n"));
  // Shows that the token did go out on the first leg; without this check, its absence at the other
  // server could simply mean it was never sent.
  EXPECT_EQ(server.last().header("Authorization"), "Bearer secret-token");
  ASSERT_EQ(other.requests().size(), 1);
  EXPECT_FALSE(other.last().hasHeader("Authorization"));

  // Nor the device GUID that proves this computer.
  server.reply(307, "{}", {{"Location", other.base().toUtf8() + "/where"}});
  other.reply(200, R"({"err":"","warning":"","is_onbook":"1"})");
  rest->WhereIsHost("123456789", "pw", "", "0", "");
  EXPECT_EQ(server.last().header("Device-Guid"), "D-111222333");
  // The count includes the earlier request for /notes, so 2 means the second redirect was followed
  // as well.
  ASSERT_EQ(other.requests().size(), 2);
  EXPECT_FALSE(other.last().hasHeader("Device-Guid"));
}

TEST_F(RestFunctions, PlainHttpOnlyToThisComputer) {
  const std::vector<std::pair<const char*, bool>> table = {
      {"https://cloud.example.com/rest", true}, {"http://127.0.0.1:8080", true},
      {"http://localhost:1", true},             {"http://[::1]:1", true},
      {"http://cloud.example.com", false},      {"http://192.0.2.1", false},
      {"ftp://127.0.0.1", false},               {"https://", false}};
  for (const auto& [url, allowed] : table) {
    QString why;
    EXPECT_EQ(TRestFunctions2_0::IsAllowedUrl(QUrl(QString::fromLatin1(url)), &why), allowed) << url;
  }
  EXPECT_EQ(TRestFunctions2_0::kRequestTimeoutMs, 20000);
}

TEST_F(RestFunctions, ConnectAnswerPrefersHostSettingsAndDefaultsNumbers) {
  // A fragment without braces, appended to the members that matter for this test. Its numbers are
  // strings, and leaving these members out is what makes the second answer below unreadable.
  const QByteArray base =
      R"("country":"IT","ipaddress_lan":"10.0.0.2","ipaddress_public":"203.0.113.9","language":"it","os_version_full":"Linux","username":"bob","screen_height":"1080","screen_width":"1920","service":"1","device":"PC","idsession":"55","os_version_number":"6","cpu":"x86","notallowaddaddressbook":"0","allowonlyviewing":"1","active_monitor":"2")";
  // The pcsett_ members are the host's own settings. The name is null there, so computer_name
  // gives PC-1, while the description is set and "Desk" beats "plain". The organization has no
  // such member here and comes from organization_name.
  server.reply(200, "{\"pcsett_name\":null,\"computer_name\":\"PC-1\",\"pcsett_description\":\"Desk\","
                    "\"computer_descr\":\"plain\",\"organization_name\":\"Org\",\"version_remote\":\"4.6.0.1\","
                    "\"ram\":\"lots\",\"num_monitor\":\"x\",\"mac_address\":null,\"id_host\":\"H\"," + base + "}");
  ASSERT_TRUE(rest->ControlConnecthost("1", "p", "2", "gw", "4.6.0.1", "IT", "it", "10.0.0.1", "6", "Linux",
                                       "me", "d", "o", "PC", "dg", "rg", "m", "u", "7"));
  EXPECT_EQ(rest->GetComputerName(), "PC-1");
  EXPECT_EQ(rest->GetComputerDescr(), "Desk");
  EXPECT_EQ(rest->GetOrganizationName(), "Org");
  // Unreadable numbers do not fail the call, but the fallbacks differ: num_monitor "x" becomes 1,
  // ram "lots" becomes 0.
  EXPECT_EQ(rest->GetNumMonitor(), 1);
  EXPECT_EQ(rest->GetPCRam(), 0);
  EXPECT_EQ(rest->GetActiveMonitor(), 2);
  EXPECT_TRUE(rest->GetServiceInstalled());
  EXPECT_EQ(rest->getIdSession(), "55");
  EXPECT_EQ(rest->GetHostGuid(), "H");
  EXPECT_TRUE(rest->MacAddresses().isEmpty());

  // Without a required member the answer cannot be read.
  server.reply(200, R"({"computer_name":"n","computer_descr":"d","organization_name":"o"})");
  EXPECT_FALSE(rest->ControlConnecthost("1", "p", "2", "gw", "v", "", "", "", "", "", "", "", "", "", "", "",
                                        "", "", ""));
  EXPECT_EQ(rest->getErrID(), "INT_EXCEPT");
}

TEST_F(RestFunctions, WhereIsHostAndWhoisAnswers) {
  server.reply(200, R"({"err":"HNOTF","warning":"w","is_onbook":"1","device":"PC","id":null,"id_remote":"123456789"})");
  // True means the answer could be read, not that the host was found: the cloud's own verdict,
  // HNOTF, is in the error ID. A caller has to look at both.
  EXPECT_TRUE(rest->WhereIsHost("123456789", "x", "", "0", ""));
  EXPECT_EQ(rest->getErrID(), "HNOTF");
  EXPECT_EQ(rest->getWarning(), "w");
  EXPECT_EQ(rest->RemotePcGuId(), "");
  EXPECT_EQ(rest->RemotePcID(), "123456789");

  // The same kind of answer without the err member counts as unreadable, so the call itself fails.
  server.reply(200, R"({"warning":"w","is_onbook":"1"})");
  EXPECT_FALSE(rest->WhereIsHost("123456789", "x", "", "0", ""));

  server.reply(200, "{}");
  EXPECT_FALSE(rest->Whois("123456789"));
  EXPECT_EQ(rest->getErrID(), "NOTFOU,D");

  server.reply(200, R"({"computer_descr":"d","computer_name":"n","country":"c","ipaddress_lan":"l","ipaddress_public":"p","language":"la","username":"u","screen_height":"1","screen_width":"2","device":"PC","os_version_number":"10","os_version_full":"Full","organization_name":"Org"})");
  ASSERT_TRUE(rest->Whois("123456789"));
  EXPECT_EQ(rest->GetOrganizationName(), "Org");
  EXPECT_EQ(rest->GetOsVersionNumber(), "10");
  EXPECT_EQ(rest->GetOsVersionFull(), "Full");
}

TEST_F(RestFunctions, IceServerList) {
  // The password travels in the XorHexEncode form and the client undoes it, so the list below must
  // hold turnpw in plain text.
  const QByteArray scrambled = XorHexEncode("turnpw").toLatin1();
  server.reply(200, R"({"iceservers":[{"id":"a","url":"turn:127.0.0.1:3478","port":"3478","tipo":"turn","transport":"udp","username":"9:u","cr_password":")" +
                        scrambled + R"("},{"id":"b","url":"stun:127.0.0.1","port":"x"},{"id":"a","url":"dup"}]})");
  const CT_IceServerDict list = rest->GetCoturnURLs();
  // Three entries give two: the second "a" does not replace the first, whose URL stays in place.
  // The entry with port "x" is kept with port 0.
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list["a"].URL, "turn:127.0.0.1:3478");
  EXPECT_EQ(list["a"].password, "turnpw");
  EXPECT_EQ(list["a"].port, 3478);
  EXPECT_EQ(list["a"].TType, "turn");
  EXPECT_EQ(list["a"].Trasport, "udp");
  EXPECT_EQ(list["b"].port, 0);
  // The error ID is set although the list has entries, so a filled list does not mean that the
  // answer was read without trouble.
  EXPECT_EQ(rest->getErrID(), "EXCEPT");

  server.reply(500, "nothing");
  EXPECT_TRUE(rest->GetCoturnURLs().isEmpty());
}

TEST_F(RestFunctions, VersionAnswers) {
  server.reply(200, R"({"number":"4.7.0.2","priority":"2","link":"https://x/y.zip","major":"4","minor":"7","release":"0","build":"2","is_beta":"1","date_of_release":"2026-03-01T10:00:00"})");
  ASSERT_TRUE(rest->GetLastVersion());
  CT_ProgramVersionInfo v = rest->GetVersionInfo();
  EXPECT_EQ(v.Major, 4);
  EXPECT_EQ(v.Minor, 7);
  EXPECT_EQ(v.Build, 2);
  EXPECT_EQ(v.Priority, 2);
  EXPECT_TRUE(v.IsBeta);
  EXPECT_EQ(v.Date.date(), QDate(2026, 3, 1));

  // No build member this time, and a date without a time. The call still returns true, but the
  // version info is blank as a whole: Major is 0 although the answer says 4, and nothing from the
  // first answer remains.
  server.reply(200, R"({"number":"4.7.0.2","priority":"2","link":"l","major":"4","minor":"7","release":"0","is_beta":"1","date_of_release":"2026-03-01"})");
  ASSERT_TRUE(rest->GetLastVersion());
  v = rest->GetVersionInfo();
  EXPECT_EQ(v.Major, 0);
  EXPECT_TRUE(v.Link.isEmpty());
  EXPECT_FALSE(v.IsBeta);
}

TEST_F(RestFunctions, AddressBookLists) {
  // An account without groups answers with nogroups. That gives an empty list, which callers can
  // tell from the null pointer that stands for a failure.
  server.reply(200, R"({"nogroups":[]})");
  auto groups = rest->getOnlyGroups(0, 0);
  ASSERT_NE(groups, nullptr);
  EXPECT_TRUE(groups->empty());

  server.reply(200, R"({"groups":[{"id_group":"1","name_group":"A","num_computers":3},{"id_group":"2","name_group":"B"}]})");
  groups = rest->getOnlyGroups(0, 0);
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0]->Fnum_computers, 3);
  EXPECT_EQ((*groups)[1]->Fnum_computers, 0);

  // Neither the expected list nor a known substitute for it is present, so the result is null with
  // EXCEPT and not an empty list.
  server.reply(200, R"({"other":1})");
  EXPECT_EQ(rest->getComputerByGroupID("1", 0), nullptr);
  EXPECT_EQ(rest->getErrID(), "EXCEPT");

  server.reply(401, R"({"message":"Token expired or not enough permissions"})");
  EXPECT_EQ(rest->getOnlyGroups(0, 0), nullptr);
  EXPECT_EQ(rest->GetStatusDescription(), "Token expired or not enough permissions");
}

TEST_F(RestFunctions, SameNetworkSkipsItselfAndOtherSubnets) {
  server.reply(200, R"({"hosts":[{"id_remote":"111222333","mac_address":"m0","ipaddress_lan":"10.0.0.1"},{"id_remote":"2","mac_address":"m2","ipaddress_lan":"10.0.1.7"},{"id_remote":"3","mac_address":"m3","ipaddress_lan":"10.0.0.8"}]})");
  ASSERT_TRUE(rest->GetAllClientSameLan("203.0.113.5", "10.0.0.9"));
  ASSERT_NE(rest->ClientsSameLanList(), nullptr);
  ASSERT_EQ(rest->ClientsSameLanList()->Count(), 1);
  // Taking the list moves ownership to the caller, and the client holds null afterwards; Count
  // therefore has to be read from the client before this line.
  auto taken = rest->TakeClientsSameLanList();
  EXPECT_EQ(taken->Get(0)->id_remote, "3");
  EXPECT_EQ(taken->Get(0)->mac_address, "m3");
  EXPECT_EQ(rest->ClientsSameLanList(), nullptr);
}

TEST_F(RestFunctions, PromotionalMessagesKeepWhatWasReadBeforeABadOne) {
  const QByteArray good =
      R"({"id":"m1","version_remote_start":"4.0","version_remote_end":"5.0","dt_start_utc":"2026-01-01 00:00:00","dt_end_utc":"2026-12-31 23:59:59","enabled":"true","url":"https://x","message_type":"1","event_code":"e","priority":"2","scheduling":"s","receiver_type":"0","occurrences":"3"})";
  QByteArray bad = good;
  bad.replace("\"priority\":\"2\"", "\"priority\":\"high\"");
  // The good message comes first because reading stops with a failure at the bad one: the call
  // returns false, yet the list keeps the one record already read.
  server.reply(200, "{\"marketing_notifications\":[" + good + "," + bad + "]}");
  EXPECT_FALSE(rest->GetAllMarketingMessage("4.6.0.1", 0));
  ASSERT_NE(rest->MarketingMessageList(), nullptr);
  ASSERT_EQ(rest->MarketingMessageList()->Count(), 1);
  auto first = rest->TakeMarketingMessageList();
  EXPECT_EQ(first->Get(0)->priority, 2);
  EXPECT_EQ(first->Get(0)->dt_end_utc, QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)));

  server.reply(200, "{\"marketing_notifications\":[" + good + "]}");
  EXPECT_TRUE(rest->GetAllMarketingMessage("4.6.0.1", 0));
  // The count is 1 and not 2, so the second call starts a new list. The one taken earlier belongs
  // to the test and stays as it was.
  EXPECT_EQ(rest->MarketingMessageList()->Count(), 1);
  EXPECT_EQ(first->Count(), 1);
}

TEST_F(RestFunctions, OneTimeTokenAnswers) {
  // With both members present the message wins: the otp value is not taken as a token. The call
  // returns true, unlike TestLogin, which returns false for the same Require2FA.
  server.reply(200, R"({"message":"Require2FA","otp":"123"})");
  EXPECT_TRUE(rest->GetOTP("u", "p", "r", "g"));
  EXPECT_EQ(rest->ReguireMfa(), "Require2FA");
  EXPECT_TRUE(rest->getToken().isEmpty());

  server.reply(200, R"({"otp":"abc"})");
  EXPECT_TRUE(rest->GetOTP("u", "p", "r", "g"));
  EXPECT_EQ(rest->getToken(), "abc");
  // The request for a second factor from the call before must be gone, or this client would go on
  // asking for a code.
  EXPECT_TRUE(rest->ReguireMfa().isEmpty());

  // A refusal is a failure, not a token.
  server.reply(200, R"({"message":"Wrong username or password"})");
  EXPECT_FALSE(rest->GetOTP("u", "p", "r", "g"));
  EXPECT_EQ(rest->getErrID(), "Wrong username or password");
}

TEST_F(RestFunctions, HostTwoFactorCalls) {
  server.reply(200, R"({"token":"HT"})");
  EXPECT_EQ(rest->RequestOtpTokenMFA("G", "1", "000000"), "HT");
  server.reply(200, R"({"other":"1"})");
  // These calls return the text itself, so an empty string is the sign of failure and the error ID
  // carries the reason.
  EXPECT_EQ(rest->RequestEnableMFA("D", "1"), "");
  EXPECT_EQ(rest->getErrID(), "EXCEPT");
  // The cookie set here has to reach sendEnableMFA, so both calls must be made on the same client
  // and in this order.
  server.reply(200, R"({"auth_uri":"otpauth://totp/x"})", {{"Set-Cookie", "MRSESSION=v1"}});
  EXPECT_EQ(rest->RequestEnableMFA("D", "1"), "otpauth://totp/x");
  server.reply(200, R"({"result":"ok"})");
  EXPECT_TRUE(rest->sendEnableMFA("123456"));
  EXPECT_EQ(server.last().header("Cookie"), "MRSESSION=v1");
  server.reply(200, "{}");
  EXPECT_FALSE(rest->sendDisableMFA("D", "1", "C"));
}

TEST(JsonEscapeTest, EscapesAsTheWriterWould) {
  // Works on UTF-16 units, with four uppercase hex digits for each. The last row, U+1F600, lies
  // beyond 16 bits: minus 0x10000 it is 0xF600, whose upper ten bits 0x3D give D83D and lower ten
  // bits 0x200 give DE00. Unlike in the request bodies, the slash and the accented letter are
  // escaped too.
  const std::vector<std::pair<QString, QString>> table = {
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"a/b", "a\\/b"},
      {"a\\b", "a\\\\b"},
      {QString("\b\t\n\f\r"), "\\b\\t\\n\\f\\r"},
      {QString(QChar(1)), "\\u0001"},
      {QString::fromUtf8("\xC3\xA9"), "\\u00E9"},
      {QString::fromUtf8("\xF0\x9F\x98\x80"), "\\uD83D\\uDE00"},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(TRestFunctions2_0::JsonEscape(in), out) << in.toStdString();
}

}  // namespace
