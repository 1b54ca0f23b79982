/*
 * Answers the REST routes: Handle matches method and path against a table, runs the member
 * function found there and turns exceptions into a plain 500. Handlers read the JSON body as text
 * fields and share the storage, the failed-attempt throttle and the connect grants. Password and
 * one-time-code checks keep one order: ask BlockedFor, verify, then record the failure or success.
 * Where-is-host gives a proven caller the grant that whois, control-connect and start-stats later
 * require, so it has to come first. Two-factor login and set-up each take two requests, joined by
 * a session cookie.
 */
#include "cloudservice/cloud_rest_api.h"

#include <openssl/crypto.h>

#include <QDateTime>
#include <QUrl>
#include <array>
#include <optional>

#include "cloudservice/cloud_ice_servers.h"
#include "foundation/builtin_secrets.h"
#include "foundation/crypto_helpers.h"

namespace {

using Json = nlohmann::ordered_json;

// One cookie name serves both the pending login and the pending two-factor set-up; the kind stored
// with the pending step tells them apart.
const char kSessionCookie[] = "MRSESSION";
// An ID is nine digits; what a caller names as one is cut to this before it is kept anywhere.
constexpr qsizetype kMaxIdChars = 32;
// Facts, statistics and other texts a caller hands over are kept up to these lengths.
constexpr qsizetype kMaxFactChars = 1024;
// Applied to each member of a statistics report separately: 13 members of 128 characters keep at
// most 1664 characters of values.
constexpr qsizetype kMaxStatsChars = 128;
constexpr qsizetype kMaxEffectiveTimeChars = 64;
const char kTooManyAttempts[] = "Too many failed attempts. Try again later.";

// The ID the caller names for itself ("From: Morvane Remote <id>"): a claim, believed only with
// its device GUID (ProvenCaller).
QString claimedCallerId(const TRestRequest& r) {
  // Takes the last word of the header, so "Morvane Remote 123456789" gives "123456789". An ID
  // written with spaces would lose all but its last group here, unlike the body fields, where most
  // handlers remove the spaces.
  return QString::fromUtf8(r.headers.value("from")).section(QLatin1Char(' '), -1).trimmed().left(kMaxIdChars);
}

// The sizes are compared first because CRYPTO_memcmp reads the same length from both sides; it
// then takes equal time wherever the bytes differ. Two empty values do not match, so a computer
// without a stored GUID cannot be proven by an empty one.
bool sameSecret(const QByteArray& a, const QByteArray& b) {
  return a.size() == b.size() && !a.isEmpty() && CRYPTO_memcmp(a.constData(), b.constData(), a.size()) == 0;
}

const char kNotProven[] = "NOTAUTH";

std::string s(const QString& q) { return q.toUtf8().toStdString(); }
// The length is passed along so that a NUL inside a JSON text does not cut it short.
QString q(const std::string& v) { return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())); }

TRestResponse json(int status, const Json& body) {
  TRestResponse r;
  r.status = status;
  // The replace handler puts U+FFFD in place of invalid UTF-8. With the default handler dump would
  // throw, and one bad stored text would turn the whole answer into a 500.
  const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  r.body = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
  r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  return r;
}

TRestResponse message(int status, const char* text) { return json(status, Json{{"message", text}}); }

// The request body as an object; every value is read as text.
Json bodyOf(const TRestRequest& r) {
  // Parsing without exceptions yields a discarded value for malformed text. That, an array or a
  // bare number all become an empty object, so handlers see missing fields and answer with their
  // usual refusals.
  Json j = Json::parse(r.body.begin(), r.body.end(), nullptr, false);
  return j.is_object() ? j : Json::object();
}

// A missing member and null both give an empty text. Other values are dumped: 1 reads as "1" and
// matches a flag compared with "1", while true reads as "true" and does not.
QString field(const Json& obj, const char* key) {
  if (!obj.is_object()) return QString();
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return QString();
  if (it->is_string()) return q(it->get<std::string>());
  return q(it->dump());
}

QString factText(const Json& facts, const char* key) { return field(facts, key); }

QString sha256HexUpper(const QString& text) { return SHA256Hex(text); }

}  // namespace

TCloudRestApi::TCloudRestApi(TCloudStorage& storage, const TCloudServiceConfig& config,
                             TConnectGrants* grants)
    : storage_(storage),
      config_(config),
      throttle_(config.throttleThreshold, config.throttleBaseSeconds, config.throttleMaxSeconds),
      whoisLimiter_(config.whoisPerMinute, config.whoisPerMinute) {
  // A table passed in is only pointed to and must outlive this object. Without one the object owns
  // its own, and the handlers use connectGrants_ in either case.
  if (!grants) {
    ownGrants_ = std::make_unique<TConnectGrants>();
    grants = ownGrants_.get();
  }
  connectGrants_ = grants;
  // Handlers read the time through this function alone, in whole seconds, so token expiry,
  // throttle and grants follow one clock.
  nowSecs = [] { return QDateTime::currentSecsSinceEpoch(); };
  // Hash of a random secret, made with the configured iteration count. The password checks verify
  // against it when there is no real hash, so an unknown name takes about as long to refuse as a
  // wrong password.
  dummyHash_ = CloudAuth::HashSecret(CloudAuth::RandomHex(16), config_.hashIterations);
  constexpr TRouteLimits none{kNoBodyBytes, false};
  constexpr TRouteLimits small{kJsonBodyBytes, false};
  // The true flag marks the four routes whose handlers verify a slow password hash. A new route
  // that calls CheckAccountPassword or CheckAccessPassword belongs with them.
  constexpr TRouteLimits checked{kJsonBodyBytes, true};
  // Exact paths carry no trailing slash because CanonicalPath strips it, and an entry written with
  // one would not be found. Prefix paths keep theirs, so "/api/computers/groupx" does not count as
  // a group.
  routes_ = {
      {"POST", "/api/oauth/clogin", false, &TCloudRestApi::Login, checked},
      {"POST", "/api/oauth/otp", false, &TCloudRestApi::OneTimeToken, checked},
      {"POST", "/api/oauth/mfa/login", false, &TCloudRestApi::MfaLogin, small},
      {"POST", "/api/computers/auth/mfa/check", false, &TCloudRestApi::HostMfaCheck, small},
      {"POST", "/api/computers/auth/mfa", false, &TCloudRestApi::HostMfaRequest, small},
      {"POST", "/api/computers/auth/mfa/enable", false, &TCloudRestApi::HostMfaEnable, small},
      {"POST", "/api/computers/auth/mfa/disable", false, &TCloudRestApi::HostMfaDisable, small},
      {"POST", "/api/computers/whereisthehost", false, &TCloudRestApi::WhereIsHost, checked},
      {"POST", "/api/whois", false, &TCloudRestApi::Whois, small},
      {"POST", "/api/computers/controlconnecthost", false, &TCloudRestApi::ControlConnectHost, checked},
      {"POST", "/api/controldisconnecthost", false, &TCloudRestApi::ControlDisconnectHost, small},
      {"POST", "/api/connectionstats", false, &TCloudRestApi::StartStats, small},
      {"PUT", "/api/connectionstats/", true, &TCloudRestApi::EndStats, none},
      {"PUT", "/api/computers/isonline", false, &TCloudRestApi::IsOnline, none},
      {"POST", "/api/notes", false, &TCloudRestApi::Notes, {kNoteBodyBytes, false}},
      {"POST", "/api/getversion", false, &TCloudRestApi::GetVersion, small},
      {"GET", "/api/iceservers", false, &TCloudRestApi::IceServers, none},
      {"GET", "/api/groupslite", false, &TCloudRestApi::GroupsLite, none},
      {"GET", "/api/computers/group/", true, &TCloudRestApi::ComputersOfGroup, none},
      {"GET", "/api/computers", false, &TCloudRestApi::SearchComputers, none},
      {"GET", "/api/computers/pubip/", true, &TCloudRestApi::ComputersByPublicIp, none},
      {"GET", "/api/messages/marketing", false, &TCloudRestApi::Marketing, none},
  };
}

// Brings the spellings of a path to the one used in the table: "/rest/api/computers/" becomes
// "/api/computers", and "/rest" alone becomes "/". Limits and Handle both go through it, so they
// agree on the route.
QString TCloudRestApi::CanonicalPath(const QString& pathIn) {
  QString path = pathIn.trimmed();
  if (path.startsWith(QLatin1String("/rest"))) path = path.mid(5);
  if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

// The digest covers device GUID, separator, ID and suffix in exactly this order. The computer has
// to build the same text, so a change here makes HostMfaDisable refuse its requests.
QString TCloudRestApi::MfaDisableCheck(const QString& deviceGuid, const QString& idRemote) {
  return sha256HexUpper(deviceGuid + MorvaneSecrets::mfaDisableCheckSeparator() + idRemote +
                        MorvaneSecrets::mfaDisableCheckSuffix());
}

// Returns the first entry whose path and method both fit. *pathKnown becomes true as soon as a
// path fits, whatever its method, which lets Handle tell 405 from 404; the search then goes on,
// since a later entry may have the same path with another method.
const TCloudRestApi::Route* TCloudRestApi::FindRoute(const QByteArray& method, const QString& path,
                                                     QString* tail, bool* pathKnown) const {
  for (const Route& route : routes_) {
    QString rest;
    if (route.prefix) {
      // A prefix route needs exactly one more path segment: "/api/computers/group/12" gives the
      // tail "12", while a missing tail or "12/x" does not match.
      if (!path.startsWith(route.path) || path.size() == route.path.size()) continue;
      rest = path.mid(route.path.size());
      if (rest.contains(QLatin1Char('/'))) continue;
    } else if (path != route.path) {
      continue;
    }
    if (pathKnown) *pathKnown = true;
    if (route.method != method) continue;
    if (tail) *tail = rest;
    return &route;
  }
  return nullptr;
}

// Looks the route up just as Handle does, so the limits belong to the handler that will run. An
// unknown path or method gets the default limits.
TCloudRestApi::TRouteLimits TCloudRestApi::Limits(const QByteArray& method, const QString& path) const {
  const Route* route = FindRoute(method, CanonicalPath(path), nullptr, nullptr);
  return route ? route->limits : TRouteLimits{};
}

TRestResponse TCloudRestApi::Handle(const TRestRequest& request) {
  // Called before routing, so it also sees requests that end in 404 or 405.
  if (onRequest) onRequest(request);
  try {
    bool pathKnown = false;
    QString tail;
    const Route* route = FindRoute(request.method, CanonicalPath(request.path), &tail, &pathKnown);
    if (route) return (this->*route->handler)(request, tail);
    return message(pathKnown ? 405 : 404, pathKnown ? "Method not allowed" : "Not found");
  } catch (const std::exception& e) {
    // The client learns nothing of the inside; the log names the route and what broke.
    if (log)
      log(QStringLiteral("[TCloudRestApi.Handle] ") + QString::fromLatin1(request.method) + QLatin1Char(' ') +
          request.path + QStringLiteral(" EX ") + QString::fromUtf8(e.what()));
    return message(500, "Generic error");
  }
}

// ------------------------------------------------------------------------------ helpers

TCloudRestApi::Guard TCloudRestApi::GuardFor(const TRestRequest& r, const QString& target) {
  // Keys stay short whatever a caller sends, so the throttle's table stays small.
  const QString t = target.left(kMaxKeyChars);
  // For source S and target "login:ann" the keys are "src:S", "pair:S|login:ann" and "login:ann".
  // The word before the colon in a target keeps the counts of logins, accounts, IDs and devices
  // apart even when the text after it is the same.
  return Guard{QStringLiteral("src:") + r.source, QStringLiteral("pair:") + r.source + QLatin1Char('|') + t, t};
}

// The caller's address and the caller's attempts on this target block it. The target's own
// count (failures from every address) only holds back an address that has failed on this very
// target, so guesses from many addresses slow down while the owner still gets in.
qint64 TCloudRestApi::BlockedFor(const Guard& g) {
  // The clock is read once so that all keys are judged at the same moment. With the source free,
  // the pair blocked for 5 seconds and the target for 40, the result is 40; an address without
  // failures on that target gets 0.
  const qint64 now = nowSecs();
  qint64 longest = std::max(throttle_.BlockedFor(g.source, now), throttle_.BlockedFor(g.pair, now));
  if (throttle_.Failures(g.pair, now) > 0) longest = std::max(longest, throttle_.BlockedFor(g.target, now));
  return longest;
}

// One failure counts three times: for the address, for the address on this target, and for the
// target from anywhere.
void TCloudRestApi::RecordFailure(const Guard& g) {
  const qint64 now = nowSecs();
  for (const QString& k : {g.source, g.pair, g.target}) throttle_.RecordFailure(k, now);
}

// Only the attempts of this address on this target start over: a success on one ID or account
// never clears what the address failed on others.
void TCloudRestApi::RecordSuccess(const Guard& g) { throttle_.RecordSuccess(g.pair); }

// *account is filled whenever the name exists, even if the password is wrong, so callers must go
// by the return value. An unknown name still pays for one verification.
bool TCloudRestApi::CheckAccountPassword(const QString& username, const QString& password,
                                         std::optional<TCloudAccount>* account) {
  *account = storage_.FindAccount(username);
  if (!account->has_value()) {
    CloudAuth::VerifySecret(password, dummyHash_);
    return false;
  }
  return CloudAuth::VerifySecret(password, (*account)->passwordHash);
}

// Access passwords are kept as a slow hash of their SHA-256 digest, so a client may send either
// the password or, with the hashed flag "1", its digest.
bool TCloudRestApi::CheckAccessPassword(const TCloudComputer& computer, const QString& password,
                                        const QString& hashedFlag) {
  // A computer without an access hash accepts no password at all. WhereIsHost relies on this
  // branch for unknown IDs: it passes an empty TCloudComputer, which costs a verification and
  // fails.
  if (computer.accessHash.isEmpty() || password.isEmpty()) {
    CloudAuth::VerifySecret(password, dummyHash_);
    return false;
  }
  // A digest sent by the client is brought to upper case because the slow hash would treat "ab12"
  // and "AB12" as different secrets.
  const QString digest =
      hashedFlag == QLatin1String("1") ? password.trimmed().toUpper() : sha256HexUpper(password);
  return CloudAuth::VerifySecret(digest, computer.accessHash);
}

// Finds the account behind a Bearer token. Storage is asked for the token's digest and for the
// kind "access", so a one-time or host token does not open the routes that call this. Missing,
// unknown and expired tokens all give nothing.
std::optional<TCloudAccount> TCloudRestApi::Authenticated(const TRestRequest& r) {
  const QByteArray header = r.headers.value("authorization");
  if (!header.startsWith("Bearer ")) return std::nullopt;
  const QString token = QString::fromUtf8(header.mid(7)).trimmed();
  if (token.isEmpty()) return std::nullopt;
  return storage_.AccountByToken(CloudAuth::TokenDigest(token), QStringLiteral("access"), nowSecs());
}

// Returns the claimed ID only when the device-guid header equals the GUID stored for that
// computer. It counts no failures itself; WhereIsHost does that around the call, under a "device:"
// key.
std::optional<QString> TCloudRestApi::ProvenCaller(const TRestRequest& r) {
  const QString id = claimedCallerId(r);
  const QByteArray deviceGuid = r.headers.value("device-guid").trimmed();
  if (id.isEmpty() || deviceGuid.isEmpty()) return std::nullopt;
  auto computer = storage_.FindComputer(id);
  if (!computer) return std::nullopt;
  if (!sameSecret(deviceGuid, factText(computer->facts, "device_guid").toUtf8())) return std::nullopt;
  return id;
}

// The token itself leaves only in this answer; storage keeps its digest, so it cannot be read back
// later. The stored expiry and expires_in come from the same setting and must stay in step.
TRestResponse TCloudRestApi::TokenAnswer(const TCloudAccount& a) {
  const QString token = CloudAuth::RandomHex(32);
  storage_.PutToken(CloudAuth::TokenDigest(token),
                    TCloudToken{QStringLiteral("access"), a.id, QString(),
                                nowSecs() + config_.tokenLifetimeSeconds});
  return json(200, Json{{"access_token", s(token)},
                        {"token_type", "bearer"},
                        {"expires_in", config_.tokenLifetimeSeconds},
                        {"roles", s(a.roles)},
                        {"id_user", s(QString::number(a.id))},
                        {"id_master_account", s(QString::number(a.masterId))},
                        {"ma_username", s(a.masterUsername)},
                        {"firstname", s(a.firstname)},
                        {"lastname", s(a.lastname)},
                        {"username", s(a.username)},
                        {"email", s(a.username)}});
}

// Stores the pending step under the digest of a random cookie value, so the raw value is known
// only to the client. Max-Age uses the same lifetime that the callers put into the pending step's
// expiry, so cookie and step run out together.
QByteArray TCloudRestApi::NewSessionCookie(const TRestRequest& r, const TCloudPending& pending) {
  const QString value = CloudAuth::RandomHex(32);
  storage_.PutPending(CloudAuth::TokenDigest(value), pending);
  QByteArray cookie = QByteArray(kSessionCookie) + '=' + value.toLatin1() +
                      "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                      QByteArray::number(config_.oneTimeLifetimeSeconds);
  // Only for requests marked secure: a browser would not send a Secure cookie back over plain
  // HTTP, and the second step would then find no session.
  if (r.secure) cookie += "; Secure";
  return cookie;
}

// Returns the first match: "a=1; MRSESSION=abc" gives "abc". The equals sign is part of the
// prefix, so a cookie named MRSESSIONX is passed over. Without a match the result is empty, which
// callers test before they look for a pending step.
QString TCloudRestApi::SessionCookie(const TRestRequest& r) const {
  const QString header = QString::fromUtf8(r.headers.value("cookie"));
  const QString prefix = QString::fromLatin1(kSessionCookie) + QLatin1Char('=');
  for (const QString& part : header.split(QLatin1Char(';'))) {
    const QString p = part.trimmed();
    if (p.startsWith(prefix)) return p.mid(prefix.size());
  }
  return QString();
}

// ------------------------------------------------------------------ login and two-factor

// The password step shared by the login and the one-time-token routes, under the
// failed-attempt limits of the user name and of the caller's address. Empty with `refusal`
// set when the caller is blocked or the password is wrong.
std::optional<TCloudAccount> TCloudRestApi::PasswordStep(const TRestRequest& r,
                                                         const QString& username,
                                                         const QString& password,
                                                         TRestResponse* refusal) {
  // The name is lowered for the key only, so "Ann" and "ann" share one count; the account lookup
  // gets the name as it was sent.
  const Guard keys = GuardFor(r, QStringLiteral("login:") + username.toLower());
  if (BlockedFor(keys) > 0) {
    *refusal = message(429, kTooManyAttempts);
    return std::nullopt;
  }
  std::optional<TCloudAccount> account;
  // An empty name is refused without a lookup, yet it still counts as a failure of the address.
  if (username.isEmpty() || !CheckAccountPassword(username, password, &account)) {
    RecordFailure(keys);
    *refusal = message(401, "Wrong username or password");
    return std::nullopt;
  }
  RecordSuccess(keys);
  return account;
}

// An account with two-factor protection gets "Require2FA" and a login session cookie that the
// one-time code must come back with.
TRestResponse TCloudRestApi::SecondFactorAnswer(const TRestRequest& r,
                                                const TCloudAccount& account) {
  // Sent with status 200 but without a token, so a client has to look at the message before it
  // takes the answer for a finished login.
  TRestResponse resp = json(200, Json{{"message", "Require2FA"}});
  resp.headers.append(qMakePair(QByteArray("Set-Cookie"), NewSessionCookie(r, TCloudPending{QStringLiteral("login"), account.id, QString(), QString(), nowSecs() + config_.oneTimeLifetimeSeconds})));
  return resp;
}

TRestResponse TCloudRestApi::Login(const TRestRequest& r, const QString&) {
  const Json b = bodyOf(r);
  TRestResponse refusal;
  // The user name is trimmed, the password is not: spaces around a password are part of it.
  const auto account =
      PasswordStep(r, field(b, "username").trimmed(), field(b, "password"), &refusal);
  if (!account) return refusal;
  if (account->totpEnabled) return SecondFactorAnswer(r, *account);
  return TokenAnswer(*account);
}

TRestResponse TCloudRestApi::OneTimeToken(const TRestRequest& r, const QString&) {
  const Json b = bodyOf(r);
  // Only the presence of both fields matters here. The test comes before the password step, so an
  // incomplete request costs no slow hash and no attempt.
  if (field(b, "requester").isEmpty() || field(b, "grant_type").isEmpty())
    return message(400, "requester and grant_type are required");
  TRestResponse refusal;
  const auto account =
      PasswordStep(r, field(b, "username").trimmed(), field(b, "password"), &refusal);
  if (!account) return refusal;
  if (account->totpEnabled) return SecondFactorAnswer(r, *account);
  // Stored with the kind "otp", which Authenticated does not accept, so this value cannot stand in
  // for an access token.
  const QString otp = CloudAuth::RandomHex(16);
  storage_.PutToken(CloudAuth::TokenDigest(otp),
                    TCloudToken{QStringLiteral("otp"), account->id, QString(),
                                nowSecs() + config_.oneTimeLifetimeSeconds});
  return json(200, Json{{"otp", s(otp)}});
}

TRestResponse TCloudRestApi::MfaLogin(const TRestRequest& r, const QString&) {
  const QString cookie = SessionCookie(r);
  // The pending step was stored under the digest of the cookie value, so the same digest finds it
  // here and removes it below.
  const QString digest = CloudAuth::TokenDigest(cookie);
  auto pending = cookie.isEmpty() ? std::nullopt
                                  : storage_.FindPending(digest, QStringLiteral("login"), nowSecs());
  if (!pending) return message(401, "Login session expired");
  // Wrong codes count under "account:", apart from the "login:" count of the password step. A
  // correct password therefore does not reset the guesses made at the code.
  const Guard keys = GuardFor(r, QStringLiteral("account:") + QString::number(pending->accountId));
  if (BlockedFor(keys) > 0) return message(429, kTooManyAttempts);
  auto account = storage_.AccountById(pending->accountId);
  const QString code = field(bodyOf(r), "totp_code");
  if (!account || !CloudAuth::TotpValid(CloudAuth::FromBase32(account->totpSecretBase32), code,
                                        nowSecs())) {
    // The pending step stays in place after a wrong code, so the user can try again with the same
    // cookie until it expires or the throttle blocks. An account removed since the password step
    // ends here too.
    RecordFailure(keys);
    return message(401, "MFA_INVALID");
  }
  RecordSuccess(keys);
  // Requests run side by side: only the one that takes the step away goes on.
  if (!storage_.DeletePending(digest)) return message(401, "Login session expired");
  return TokenAnswer(*account);
}

TRestResponse TCloudRestApi::HostMfaCheck(const TRestRequest& r, const QString&) {
  const Json b = bodyOf(r);
  // "123 456 789" becomes "123456789", the same form WhereIsHost uses when it later compares the
  // token's subject with the host ID.
  const QString id = field(b, "id_remote").remove(QLatin1Char(' '));
  // The "id:" target is the one where-is-host uses as well, so wrong codes and wrong access
  // passwords for the same ID add up.
  const Guard keys = GuardFor(r, QStringLiteral("id:") + id);
  if (BlockedFor(keys) > 0) return message(429, kTooManyAttempts);
  auto computer = storage_.FindComputer(id);
  const QString idPc = field(b, "id_pc");
  // id_pc is optional, but when it is given it must be the computer's GUID. Unknown ID, two-factor
  // switched off, wrong GUID and wrong code all end in the same answer, so a caller cannot tell
  // them apart.
  const bool ok = computer && computer->mfaEnabled &&
                  (idPc.isEmpty() || idPc == computer->guid) &&
                  CloudAuth::TotpValid(CloudAuth::FromBase32(computer->mfaSecretBase32),
                                       field(b, "validation_totp"), nowSecs());
  if (!ok) {
    RecordFailure(keys);
    return message(401, "MFA_INVALID");
  }
  RecordSuccess(keys);
  const QString token = CloudAuth::RandomHex(16);
  // The token is bound to the host ID as its subject and to no account (0). WhereIsHost accepts it
  // only for that ID and deletes it on use.
  storage_.PutToken(CloudAuth::TokenDigest(token),
                    TCloudToken{QStringLiteral("host"), 0, id,
                                nowSecs() + config_.oneTimeLifetimeSeconds});
  return json(200, Json{{"token", s(token)}});
}

// Only the computer itself knows its device GUID; it stands for the computer here.
TRestResponse TCloudRestApi::HostMfaRequest(const TRestRequest& r, const QString&) {
  const Json b = bodyOf(r);
  const QString id = field(b, "id_remote");
  auto computer = storage_.FindComputer(id);
  const QString deviceGuid = field(b, "id_pc");
  // An absent fact reads as empty text, so without the isEmpty test an empty id_pc would match a
  // computer that has no stored GUID.
  if (!computer || deviceGuid.isEmpty() || factText(computer->facts, "device_guid") != deviceGuid)
    return message(404, "Computer not found");
  // The new secret is not written to the computer yet. It waits in the pending step until
  // HostMfaEnable sees a valid code, so an abandoned set-up leaves the present protection as it
  // was.
  const QByteArray secret = CloudAuth::NewTotpSecret();
  const QString base32 = CloudAuth::Base32(secret);
  TRestResponse resp;
  // Encoded because the issuer goes into the URI twice, as label and as parameter: "My App"
  // becomes "My%20App", and an ampersand in the name cannot start another parameter.
  const QString issuer = QString::fromUtf8(QUrl::toPercentEncoding(config_.mfaIssuer));
  const QString uri = QStringLiteral("otpauth://totp/") + issuer + QStringLiteral(":") + id +
                      QStringLiteral("?secret=") + base32 + QStringLiteral("&issuer=") + issuer;
  resp = json(200, Json{{"auth_uri", s(uri)}});
  resp.headers.append(qMakePair(QByteArray("Set-Cookie"), NewSessionCookie(r, TCloudPending{QStringLiteral("enablemfa"), 0, id, base32, nowSecs() + config_.oneTimeLifetimeSeconds})));
  return resp;
}

TRestResponse TCloudRestApi::HostMfaEnable(const TRestRequest& r, const QString&) {
  // ID and secret come from the pending step that the cookie names, and the body supplies only the
  // code. The request can therefore change no computer but the one whose set-up began with this
  // cookie.
  const QString cookie = SessionCookie(r);
  const QString digest = CloudAuth::TokenDigest(cookie);
  auto pending = cookie.isEmpty()
                     ? std::nullopt
                     : storage_.FindPending(digest, QStringLiteral("enablemfa"), nowSecs());
  if (!pending) return message(401, "Set-up session expired");
  const Guard keys = GuardFor(r, QStringLiteral("id:") + pending->subject);
  if (BlockedFor(keys) > 0) return message(429, kTooManyAttempts);
  if (!CloudAuth::TotpValid(CloudAuth::FromBase32(pending->secretBase32),
                            field(bodyOf(r), "validation_totp"), nowSecs())) {
    RecordFailure(keys);
    return message(401, "MFA_INVALID");
  }
  RecordSuccess(keys);
  // Taking the step away comes before the change. Of two requests with the same cookie only the
  // one that deletes it goes on to write the secret.
  if (!storage_.DeletePending(digest)) return message(401, "Set-up session expired");
  storage_.SetComputerMfa(pending->subject, pending->secretBase32, true);
  return json(200, Json{{"result", "ok"}});
}

TRestResponse TCloudRestApi::HostMfaDisable(const TRestRequest& r, const QString&) {
  const Json b = bodyOf(r);
  const QString id = field(b, "id_remote");
  const QString deviceGuid = field(b, "id_pc");
  auto computer = storage_.FindComputer(id);
  // Needs both the stored GUID and the matching digest, and gives one refusal whichever is wrong.
  // The test for a missing computer has to stay first because the later ones read its facts.
  if (!computer || deviceGuid.isEmpty() || factText(computer->facts, "device_guid") != deviceGuid ||
      field(b, "crc").compare(MfaDisableCheck(deviceGuid, id), Qt::CaseInsensitive) != 0)
    return message(403, "You Do not have sufficient privilege to perform this operation");
  storage_.SetComputerMfa(id, QString(), false);
  return json(200, Json{{"result", "ok"}});
}

// ------------------------------------------------------------------ computers and sessions

// The grant goes to the caller its request proves; a caller that names an ID it cannot prove is
// refused before its password is looked at, and one that names none learns only whether the
// password fits.
TRestResponse TCloudRestApi::WhereIsHost(const TRestRequest& r, const QString&) {
  const Json b = bodyOf(r);
  const QString id = field(b, "id_remote").remove(QLatin1Char(' '));
  // Failures are counted for the host ID being asked for; the caller's own ID has a separate count
  // below.
  const Guard keys = GuardFor(r, QStringLiteral("id:") + id);
  if (BlockedFor(keys) > 0)
    return json(429, Json{{"err", "BLOCKED"},
                          {"message", kTooManyAttempts}});
  const QString claimed = claimedCallerId(r);
  std::optional<QString> caller;
  if (!claimed.isEmpty()) {
    // Failed proofs count against the claimed ID, not the host, so a caller with a wrong GUID does
    // not use up attempts on the host's password.
    const Guard proofKeys = GuardFor(r, QStringLiteral("device:") + claimed);
    if (BlockedFor(proofKeys) > 0)
      return json(429, Json{{"err", "BLOCKED"}, {"message", kTooManyAttempts}});
    caller = ProvenCaller(r);
    if (!caller) {
      RecordFailure(proofKeys);
      return json(401, Json{{"err", kNotProven}, {"message", "The caller is not proven"}});
    }
    RecordSuccess(proofKeys);
  }
  auto computer = storage_.FindComputer(id);
  // An unknown ID goes through the same check with an empty computer, so it costs one slow
  // verification just like a wrong password.
  const bool passwordOk =
      computer ? CheckAccessPassword(*computer, field(b, "password_remote"), field(b, "hashed_password"))
               : CheckAccessPassword(TCloudComputer{}, field(b, "password_remote"), QString());
  // Unknown ID and wrong password give one answer: the cloud does not tell which IDs exist.
  if (!passwordOk) {
    RecordFailure(keys);
    return json(200, Json{{"err", "HNOTF"}, {"warning", ""}, {"is_onbook", "1"}});
  }
  Json answer{{"err", ""},
              {"warning", ""},
              {"is_onbook", "1"},
              {"device", s(factText(computer->facts, "device"))},
              {"id", s(computer->guid)},
              {"id_remote", s(computer->idRemote)}};
  if (computer->mfaEnabled) {
    const QString token = field(b, "token");
    // The password was right but the step is not finished, so neither success nor failure is
    // recorded. The client gets a token from HostMfaCheck and repeats the whole request with it.
    if (token.isEmpty()) {
      answer["err"] = "MFA_REQUIRED";
      return json(200, answer);
    }
    const QString digest = CloudAuth::TokenDigest(token);
    auto t = storage_.FindToken(digest, QStringLiteral("host"), nowSecs());
    // A valid token issued for another host counts as a failed attempt here and is not used up.
    if (!t || t->subject != id) {
      RecordFailure(keys);
      answer["err"] = "MFA_INVALID";
      return json(200, answer);
    }
    // A host token is used once, even by two requests at the same moment.
    if (!storage_.DeleteToken(digest)) {
      answer["err"] = "MFA_INVALID";
      return json(200, answer);
    }
  }
  // Reached only when password and, where required, token have both passed, so a right password
  // alone does not clear the failures.
  RecordSuccess(keys);
  // The order is controller, host. Allows takes the same order, and swapping the two would give
  // the permission to the wrong side.
  if (caller) connectGrants_->Grant(*caller, id, nowSecs());
  return json(200, answer);
}

// The host asks who the controller is that wants to connect to it; the controller gave the
// host's password at where-is-host just before, so the host (the proven caller) holds the
// answer only while that grant lasts. Anyone else gets the answer of an unknown ID, and no
// address may ask faster than its allowance.
TRestResponse TCloudRestApi::Whois(const TRestRequest& r, const QString&) {
  // The limiter takes milliseconds, hence the factor. It runs before the lookups, so refused
  // requests cost no storage access.
  if (!whoisLimiter_.Allow(r.source, nowSecs() * 1000)) return message(429, kTooManyAttempts);
  const QString id = field(bodyOf(r), "id_remote").remove(QLatin1Char(' '));
  const auto caller = ProvenCaller(r);
  // The asker is the host, so the named ID stands first as controller and the caller second. Every
  // refusal gives the same empty object as an unknown ID.
  if (!caller || !connectGrants_->Allows(id, *caller, nowSecs())) return json(200, Json::object());
  auto computer = storage_.FindComputer(id);
  if (!computer) return json(200, Json::object());
  Json answer = Json::object();
  // Only these facts leave the service. The device GUID must stay off the list, because knowing it
  // is what proves a computer.
  for (const char* key : {"computer_descr", "computer_name", "country", "ipaddress_lan",
                          "ipaddress_public", "language", "username", "screen_height",
                          "screen_width", "device", "os_version_number", "os_version_full",
                          "organization_name"})
    answer[key] = s(factText(computer->facts, key));
  return json(200, answer);
}

TRestResponse TCloudRestApi::ControlConnectHost(const TRestRequest& r, const QString&) {
  const Json b = bodyOf(r);
  // In this request id_remote is the controller itself; the host comes in target_host_id.
  const QString controllerId = field(b, "id_remote").remove(QLatin1Char(' '));
  const Guard keys = GuardFor(r, QStringLiteral("id:") + controllerId);
  if (BlockedFor(keys) > 0) return message(429, kTooManyAttempts);
  // The controller proves who it is with its own access password.
  auto controller = storage_.FindComputer(controllerId);
  // The empty flag means that the password is taken as plain text and hashed here, even if the
  // body carries hashed_password.
  if (!controller || !CheckAccessPassword(*controller, field(b, "password_remote"), QString())) {
    RecordFailure(keys);
    return message(401, "NOTAUTH");
  }
  RecordSuccess(keys);

  // The target is read after the controller has passed, and a missing grant does not count as a
  // failed attempt.
  const QString targetId = field(b, "target_host_id").remove(QLatin1Char(' '));
  // Only a controller that has just given the host's password learns the host's facts.
  if (!connectGrants_->Allows(controllerId, targetId, nowSecs())) return message(403, "NOTAUTH");
  auto target = storage_.FindComputer(targetId);
  if (!target) return message(404, "Not found");

  // Nothing of the report is kept before every check passed. The device GUID is never taken
  // from here: it is what proves the installation (at the gateway and on the REST routes), set
  // by its first join and not moved by anyone who merely knows the access password.
  Json facts = controller->facts;
  // Only listed facts can be changed by the report. An empty or missing field leaves the stored
  // value alone, so a short report erases nothing. The public address is not on the list and keeps
  // its stored value.
  for (const char* key : {"version_remote", "country", "language", "ipaddress_lan",
                          "os_version_number", "os_version_full", "computer_name",
                          "computer_descr", "organization_name", "device", "username"}) {
    const QString v = field(b, key);
    if (!v.isEmpty()) facts[key] = s(v.left(kMaxFactChars));
  }
  storage_.SetComputerFacts(controllerId, facts);
  // A session that could not be stored does not stop the connection: idsession is then sent as
  // "0".
  auto session = storage_.AddSession(controllerId, targetId, nowSecs());
  const Json& f = target->facts;
  // A fact that is absent or empty gets the fallback, so a client that reads num_monitor finds "1"
  // rather than an empty text.
  auto fact = [&](const char* key, const char* fallback = "") {
    const QString v = factText(f, key);
    return s(v.isEmpty() ? QString::fromLatin1(fallback) : v);
  };
  Json answer{{"pcsett_description", nullptr},
              {"pcsett_name", nullptr},
              {"pcsett_orgname", nullptr},
              {"computer_descr", fact("computer_descr")},
              {"computer_name", fact("computer_name")},
              {"organization_name", fact("organization_name")},
              {"country", fact("country")},
              {"ipaddress_lan", fact("ipaddress_lan")},
              {"ipaddress_public", fact("ipaddress_public")},
              {"language", fact("language")},
              {"os_version_full", fact("os_version_full")},
              {"username", fact("username")},
              {"version_remote", fact("version_remote")},
              {"screen_height", fact("screen_height")},
              {"screen_width", fact("screen_width")},
              {"service", fact("service", "0")},
              {"device", fact("device")},
              {"idsession", s(QString::number(session.value_or(0)))},
              {"os_version_number", fact("os_version_number")},
              {"cpu", fact("cpu")},
              {"ram", fact("ram", "0")},
              {"num_monitor", fact("num_monitor", "1")},
              {"notallowaddaddressbook", fact("notallowaddaddressbook", "0")},
              {"allowonlyviewing", fact("allowonlyviewing", "0")},
              {"active_monitor", fact("active_monitor", "1")},
              {"id_host", s(target->guid)},
              {"mac_address", fact("mac_address")}};
  return json(200, answer);
}

// Only the proven controller of a session ends its record.
TRestResponse TCloudRestApi::ControlDisconnectHost(const TRestRequest& r, const QString&) {
  const auto caller = ProvenCaller(r);
  if (!caller) return message(401, kNotProven);
  const Json b = bodyOf(r);
  // The proven caller is handed over with the session ID, so storage can match the session to its
  // controller. When nothing was ended, the answer is an empty object with status 200, not an
  // error.
  if (!storage_.EndSession(field(b, "session_id"), *caller,
                           field(b, "effective_time").left(kMaxEffectiveTimeChars), nowSecs()))
    return json(200, Json::object());
  return json(200, Json{{"result", "ok"}});
}

// A controller reports the candidates of a session it holds: only the proven controller of a
// pair the cloud let connect (its grant for the host) opens a record, and only with the members
// the report has.
TRestResponse TCloudRestApi::StartStats(const TRestRequest& r, const QString&) {
  const auto caller = ProvenCaller(r);
  if (!caller) return message(401, kNotProven);
  const Json b = bodyOf(r);
  const QString controllerId = field(b, "id_remote_control").remove(QLatin1Char(' '));
  const QString hostId = field(b, "id_remote_host").remove(QLatin1Char(' '));
  // The controller named in the report must be the proven caller, and its grant for this host must
  // still hold. Without the first test a caller could file records under another ID.
  if (controllerId != *caller || !connectGrants_->Allows(controllerId, hostId, nowSecs()))
    return message(403, "You Do not have sufficient privilege to perform this operation");
  Json kept = Json::object();
  // Members outside this list are dropped, and listed ones missing from the report are kept as
  // empty text, so each stored record has the same shape.
  for (const char* key : {"id_remote_host", "guid_remote_host", "candidate_type_host",
                          "candidate_protocol_host", "candidate_ip_host", "ip_wan_host",
                          "id_remote_control", "guid_remote_control", "candidate_type_control",
                          "candidate_ip_control", "candidate_protocol_control", "ip_wan_control",
                          "id_user"})
    kept[key] = s(field(b, key).left(kMaxStatsChars));
  kept["id_remote_control"] = s(controllerId);  // the record's owner, as proven
  auto id = storage_.AddStats(q(kept.dump(-1, ' ', false, Json::error_handler_t::replace)), nowSecs());
  if (!id) return message(500, "Generic error");
  return json(200, Json{{"id", s(QString::number(*id))}});
}

// Only the controller that opened a record closes it. The grant need not hold any more: a
// session outlives it once the negotiation stops passing the gateway.
TRestResponse TCloudRestApi::EndStats(const TRestRequest& r, const QString& tail) {
  const auto caller = ProvenCaller(r);
  if (!caller) return message(401, kNotProven);
  bool ok = false;
  // The whole tail must be a number: "12" is record 12, "12x" is refused. A record of another
  // controller gives the same 404 as one that does not exist.
  const qint64 id = tail.toLongLong(&ok);
  if (!ok || !storage_.EndStats(id, *caller, nowSecs())) return message(404, "Not found");
  return json(200, Json{{"result", "ok"}});
}

TRestResponse TCloudRestApi::IsOnline(const TRestRequest& r, const QString&) {
  if (!Authenticated(r)) return message(401, "Token expired or not enough permissions");
  Json answer = Json::object();
  // Full decoding matters because the separator usually arrives as %7C. Empty parts are skipped:
  // "111||222" asks for two IDs.
  for (const QString& raw : r.query.queryItemValue(QStringLiteral("id_list"), QUrl::FullyDecoded)
                                .split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
    const QString id = raw.trimmed();
    auto c = storage_.FindComputer(id);
    // An unknown ID reads "0" like an offline one, so the answer does not reveal which IDs exist.
    // An ID listed twice appears once.
    answer[s(id)] = (c && c->online) ? "1" : "0";
  }
  return json(200, answer);
}

TRestResponse TCloudRestApi::Notes(const TRestRequest& r, const QString&) {
  auto account = Authenticated(r);
  if (!account) return message(401, "Token expired or not enough permissions");
  const Json b = bodyOf(r);
  // The note is filed under the account of the token; an account named in the body has no effect.
  if (!storage_.AddNote(account->id, field(b, "id_session"), field(b, "note"),
                        field(b, "hide_customer"), nowSecs()))
    return message(500, "Generic error");
  return json(200, Json{{"result", "ok"}});
}

TRestResponse TCloudRestApi::GetVersion(const TRestRequest& r, const QString&) {
  // Only a value that reads as "1" asks for beta versions; a JSON true reads as "true" and does
  // not. Without any version the answer is an empty object.
  auto v = storage_.LatestVersion(field(bodyOf(r), "beta") == QLatin1String("1"));
  if (!v) return json(200, Json::object());
  return json(200, Json{{"number", s(v->number)},
                        {"priority", s(QString::number(v->priority))},
                        {"link", s(v->link)},
                        {"major", s(QString::number(v->major))},
                        {"minor", s(QString::number(v->minor))},
                        {"release", s(QString::number(v->release))},
                        {"build", s(QString::number(v->build))},
                        {"is_beta", v->isBeta ? "1" : "0"},
                        {"date_of_release", s(v->dateOfRelease)},
                        {"sha256", s(v->sha256)}});
}

TRestResponse TCloudRestApi::IceServers(const TRestRequest& r, const QString&) {
  Json list = Json::array();
  // A proven caller gets its own time-limited TURN credential, named after its ID; anyone else
  // gets the server list alone, so the relay cannot be used by whoever asks.
  const auto caller = ProvenCaller(r);
  // Without a proven caller the name is empty, and CloudIceServers then still makes a credential
  // under its generic name. The test of caller below is what keeps that credential out of the
  // answer.
  for (const TCloudIceServer& e : CloudIceServers(config_, caller.value_or(QString()), nowSecs())) {
    Json element{{"id", s(e.id)},
                 {"url", s(e.host)},
                 {"port", e.port},
                 {"tipo", s(e.type)},
                 {"transport", s(e.transport)}};
    // The user name is empty for STUN entries, so these go out without credential members even to
    // a proven caller.
    if (caller && !e.username.isEmpty()) {
      element["username"] = s(e.username);
      element["cr_password"] = s(XorHexEncode(e.password));
    }
    list.push_back(element);
  }
  return json(200, Json{{"iceservers", list}});
}

// ------------------------------------------------------------------------ address book

nlohmann::ordered_json TCloudRestApi::ComputerElement(const TCloudBookEntry& e) {
  // An address-book entry may name an ID that has no stored computer. It is still listed, as
  // offline and with empty facts.
  auto c = storage_.FindComputer(e.idRemote);
  const Json facts = c ? c->facts : Json::object();
  auto fact = [&](const char* key) { return s(factText(facts, key)); };
  // The password members and device_guid are sent empty on purpose of the format alone: the
  // members exist, but no secret goes out with them. The online state appears three times, as text
  // in pc_status and as a number in status and is_host_connected; the online filters compare the
  // number in status.
  return Json{{"id_remote", s(e.idRemote)},
              {"attribute", ""},
              {"pc_status", (c && c->online) ? "1" : "0"},
              {"id_computer", s(QString::number(e.id))},
              {"password_remote", ""},
              {"is_protected", (c && c->mfaEnabled) ? 1 : 0},
              {"name", s(e.name)},
              {"cpu", fact("cpu")},
              {"organization_name", fact("organization_name")},
              {"id_group", s(QString::number(e.groupId))},
              {"description", s(e.description)},
              {"status", (c && c->online) ? 1 : 0},
              {"device", fact("device")},
              {"last_login_time", fact("last_login_time")},
              {"version_remote", fact("version_remote")},
              {"pc_name", fact("computer_name")},
              {"language", fact("language")},
              {"device_guid", ""},
              {"os_version_number", fact("os_version_number")},
              {"ipaddress_public", fact("ipaddress_public")},
              {"master_account_id", ""},
              {"country", fact("country")},
              {"os_version_full", fact("os_version_full")},
              {"organization", fact("organization_name")},
              {"custom_password", ""},
              {"ipaddress_lan", fact("ipaddress_lan")},
              {"id_setting", ""},
              {"last_conn", fact("last_conn")},
              {"is_host_connected", (c && c->online) ? 1 : 0},
              {"service_remote", fact("service") == "1" ? 1 : 0},
              {"mac_address", fact("mac_address")}};
}

TRestResponse TCloudRestApi::GroupsLite(const TRestRequest& r, const QString&) {
  // Held until the handler returns, so the token lookup and the lists after it fall inside one
  // read scope. The other address-book handlers open theirs at the same point.
  const TCloudStorage::ReadScope oneMoment(storage_);
  auto account = Authenticated(r);
  if (!account) return message(401, "Token expired or not enough permissions");
  Json groups = Json::array();
  // Groups and entries are read by the master account's ID, so accounts under one master see the
  // same address book.
  for (const TCloudGroup& g : storage_.Groups(account->masterId))
    groups.push_back(Json{{"id_group", s(QString::number(g.id))},
                          {"name_group", s(g.name)},
                          {"num_computers", g.numComputers}});
  return json(200, Json{{"groups", groups}});
}

TRestResponse TCloudRestApi::ComputersOfGroup(const TRestRequest& r, const QString& tail) {
  const TCloudStorage::ReadScope oneMoment(storage_);
  auto account = Authenticated(r);
  if (!account) return message(401, "Token expired or not enough permissions");
  bool ok = false;
  const qint64 groupId = tail.toLongLong(&ok);
  // The group is looked up within the caller's master account, so a group of another one gives the
  // same 404 as a number that does not exist.
  if (!ok || !storage_.FindGroup(account->masterId, groupId)) return message(404, "Not found");
  const bool onlineOnly = r.query.queryItemValue(QStringLiteral("online")) == QLatin1String("1");
  Json computers = Json::array();
  for (const TCloudBookEntry& e : storage_.BookEntries(account->masterId)) {
    if (e.groupId != groupId) continue;
    Json element = ComputerElement(e);
    // The online state belongs to the computer and not to the book entry, so the filter can only
    // run once the element is built.
    if (onlineOnly && element["status"] != 1) continue;
    computers.push_back(element);
  }
  return json(200, Json{{"computers", computers}});
}

TRestResponse TCloudRestApi::SearchComputers(const TRestRequest& r, const QString&) {
  const TCloudStorage::ReadScope oneMoment(storage_);
  auto account = Authenticated(r);
  if (!account) return message(401, "Token expired or not enough permissions");
  const QByteArray encoded = r.query.queryItemValue(QStringLiteral("filter")).toLatin1();
  // Strict decoding turns a damaged filter into a 400 instead of a search for half a text. A
  // missing filter decodes to an empty one, which lists everything.
  const auto decoded = QByteArray::fromBase64Encoding(
      encoded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return message(400, "filter is not Base64url");
  const QString filter = QString::fromUtf8(*decoded).trimmed();
  const bool onlineOnly = r.query.queryItemValue(QStringLiteral("online")) == QLatin1String("1");
  Json computers = Json::array();
  for (const TCloudBookEntry& e : storage_.BookEntries(account->masterId)) {
    // Name and description ignore case, while the ID is compared as it stands. "YWJj" decodes to
    // "abc" and finds an entry named "ABC-01".
    if (!filter.isEmpty() && !e.name.contains(filter, Qt::CaseInsensitive) &&
        !e.idRemote.contains(filter) && !e.description.contains(filter, Qt::CaseInsensitive))
      continue;
    Json element = ComputerElement(e);
    if (onlineOnly && element["status"] != 1) continue;
    computers.push_back(element);
  }
  Json groups = Json::array();
  // Groups are matched by their own name, even when none of their computers was found.
  // num_computers is the group's stored figure and is not narrowed by the text or online filter.
  for (const TCloudGroup& g : storage_.Groups(account->masterId))
    if (filter.isEmpty() || g.name.contains(filter, Qt::CaseInsensitive))
      groups.push_back(Json{{"id_group", s(QString::number(g.id))},
                            {"name_group", s(g.name)},
                            {"num_computers", g.numComputers}});
  return json(200, Json{{"computers", computers}, {"groups", groups}});
}

TRestResponse TCloudRestApi::ComputersByPublicIp(const TRestRequest& r, const QString& tail) {
  const TCloudStorage::ReadScope oneMoment(storage_);
  auto account = Authenticated(r);
  if (!account) return message(401, "Token expired or not enough permissions");
  Json hosts = Json::array();
  for (const TCloudBookEntry& e : storage_.BookEntries(account->masterId)) {
    auto c = storage_.FindComputer(e.idRemote);
    // The addresses are compared as text, so another notation of the same address does not match.
    // Entries without a stored computer have no address and are passed over.
    if (!c || factText(c->facts, "ipaddress_public") != tail) continue;
    hosts.push_back(Json{{"id_remote", s(e.idRemote)},
                         {"mac_address", s(factText(c->facts, "mac_address"))},
                         {"ipaddress_lan", s(factText(c->facts, "ipaddress_lan"))}});
  }
  return json(200, Json{{"hosts", hosts}});
}

namespace {

// A text or Boolean member that reads as a switch; nothing when it is neither.
std::optional<bool> switchMember(const Json& m, const char* name) {
  if (!m.contains(name)) return std::nullopt;
  const Json& v = m.at(name);
  if (v.is_boolean()) return v.get<bool>();
  // Every integer but 0 counts as on.
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (!v.is_string()) return std::nullopt;
  const QString t = QString::fromStdString(v.get<std::string>()).trimmed().toLower();
  if (t == QLatin1String("true") || t == QLatin1String("1")) return true;
  if (t == QLatin1String("false") || t == QLatin1String("0")) return false;
  // Other texts are no answer rather than false. Marketing drops a message only on a clear false,
  // so one with an unreadable switch is still handed out.
  return std::nullopt;
}

// "A.B.C.D" as four numbers; nothing when the text is no such version.
std::optional<std::array<int, 4>> versionOf(const QString& text) {
  // Empty parts are kept by the split, so "1.2..4" has four parts and fails on the empty one,
  // while "1.2.3" fails on the count.
  const QStringList parts = text.trimmed().split(u'.');
  if (parts.size() != 4) return std::nullopt;
  std::array<int, 4> v{};
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    v[size_t(i)] = parts.at(i).toInt(&ok);
    if (!ok || v[size_t(i)] < 0) return std::nullopt;
  }
  return v;
}

std::optional<std::array<int, 4>> versionMember(const Json& m, const char* name) {
  // A missing or unreadable bound gives nothing, which Marketing takes as no limit on that side.
  if (!m.contains(name) || !m.at(name).is_string()) return std::nullopt;
  return versionOf(QString::fromStdString(m.at(name).get<std::string>()));
}

}  // namespace

TRestResponse TCloudRestApi::Marketing(const TRestRequest& r, const QString&) {
  bool ok = false;
  // A missing or non-numeric value leaves ok false, and the receiver filter is then skipped for
  // every message.
  const int receiver = r.query.queryItemValue(QStringLiteral("l")).toInt(&ok);
  const auto version = versionOf(r.query.queryItemValue(QStringLiteral("version")));
  Json list = Json::array();
  for (const Json& m : storage_.MarketingMessages()) {
    // A message without an integer receiver_type goes to all receivers.
    if (ok && m.contains("receiver_type") && m.at("receiver_type").is_number_integer() &&
        m.at("receiver_type").get<int>() != receiver)
      continue;
    // What the operator switched off, or published for other versions, is not handed out.
    if (switchMember(m, "enabled") == std::optional<bool>(false)) continue;
    // A caller whose version is missing or malformed gets messages whatever their version range.
    if (version) {
      const auto first = versionMember(m, "version_remote_start");
      const auto last = versionMember(m, "version_remote_end");
      if ((first && *version < *first) || (last && *last < *version)) continue;
    }
    list.push_back(m);
  }
  return json(200, Json{{"marketing_notifications", list}});
}
