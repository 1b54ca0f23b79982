/*
 * Carries the program's REST calls to the cloud over HTTP and turns the JSON answers into member
 * fields, records and lists. A call clears the last error, builds a string-only JSON body or a
 * URL, and hands it to Send, which does the network work and gives back an Answer; the call then
 * reads the members it needs. Failures end as _errID and _errDes plus a false, null or empty
 * result. Tokens, the session cookie and the error live in the object without a lock, so one
 * object serves one caller at a time. The order of calls matters: a login stores the token that
 * the address book calls send, and the two-factor confirmations send back a cookie that an earlier
 * call on the same object kept.
 */
#include "cloud/rest_functions.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <initializer_list>
#include <utility>

#include "cloud/cloud_globals.h"
#include "cloud/cloud_proxy.h"
#include "foundation/clock.h"
#include "foundation/crypto_helpers.h"
#include "foundation/txt_file_log.h"

namespace {

using CloudJson::Json;
using CloudJson::text;
using CloudJson::toStd;

// Builds the prefix of a log line: "GetOTP" becomes "[TRestFunctions2_0.GetOTP]".
QString tagOf(const char* method) {
  return QStringLiteral("[TRestFunctions2_0.") + QLatin1String(method) + QLatin1Char(']');
}

// One JSON object whose values are all strings, members in the order given.
QByteArray buildBody(std::initializer_list<std::pair<const char*, QString>> members) {
  // Starting from an explicit object makes an empty member list come out as {} and not as null.
  Json body = Json::object();
  for (const auto& [key, value] : members) body[key] = toStd(value);
  const std::string s = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// Decides from the text alone, without a name lookup: the word localhost in any case, or a literal
// IPv4 or IPv6 loopback address. Another name that happens to resolve to this computer does not
// count.
bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

}  // namespace

// HTTPS everywhere; plain HTTP only to this computer, where nothing crosses a network.
bool TRestFunctions2_0::IsAllowedUrl(const QUrl& url, QString* why) {
  // A relative path or a text without a host stops here. Both refusals write through why, so the
  // caller must pass a real pointer; it is left untouched when the URL is allowed.
  if (!url.isValid() || url.host().isEmpty()) {
    *why = QStringLiteral("Invalid URL: ") + url.toString();
    return false;
  }
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  // The host is examined only for plain HTTP, since HTTPS has already been accepted for any host.
  // Other schemes, such as ftp or file, fall through to the refusal.
  if (scheme == QLatin1String("http") && isLoopbackHost(url.host())) return true;
  *why = QStringLiteral("Refused insecure URL (HTTPS required): ") + url.toString(QUrl::RemoveUserInfo);
  return false;
}

namespace {

// Two URLs share an origin when scheme, host and port agree. A missing port counts as the scheme's
// default, so an https URL without a port equals the same one with 443, while http and https on
// one host differ. Send uses this to decide whether credentials may travel on.
bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
             b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Reads a required member as text; throws when it is missing.
QString need(const Json& obj, const char* key) {
  // Only absence throws. A member that is present but null passes and reads as empty text, and
  // anything that is not an object counts as lacking the member.
  if (!CloudJson::has(obj, key)) throw std::runtime_error(std::string("member missing: ") + key);
  return text(obj.at(key));
}

// The forgiving partner of need: a missing member and a null one both read as empty text, so the
// caller cannot tell them apart.
QString opt(const Json& obj, const char* key) {
  return CloudJson::has(obj, key) ? text(obj.at(key)) : QString();
}

// Looks the member up with at(), so a missing key throws the JSON library's own exception rather
// than the one below. Both derive from std::exception, which is what the callers catch.
int needWhole(const Json& obj, const char* key) {
  const Json& v = obj.at(key);
  // The values 3600, 3600.0 and "3600" all give 3600; 1.5, null and "abc" give nothing and lead to
  // the throw.
  auto n = CloudJson::wholeNumber(v);
  if (!n) throw std::runtime_error(std::string("not a whole number: ") + key);
  return static_cast<int>(*n);
}

// For members the answer may lack or garble: a missing member, null, 1.5 or "abc" all give the
// fallback instead of an exception.
int wholeOr(const Json& obj, const char* key, int fallback) {
  if (!CloudJson::has(obj, key)) return fallback;
  auto n = CloudJson::wholeNumber(obj.at(key));
  return n ? static_cast<int>(*n) : fallback;
}

QString urlNumber(int n) { return QString::number(n); }

// Accepts just the shape "2024-03-05 14:30:00", with blanks around it tolerated. Anything else
// gives an invalid date and no exception, so a caller that cares has to test isValid().
QDateTime parseDashed(const QString& s) {
  QDateTime d = QDateTime::fromString(s.trimmed(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  return d;  // invalid when unreadable
}

// Tries the readings from the most to the least detailed: with milliseconds, without them, then a
// bare date. "2024-03-05" therefore reads as that day at 00:00. If none fits, the result is
// invalid, and GetLastVersion puts the current time in its place.
QDateTime parseIso(const QString& s) {
  QDateTime d = QDateTime::fromString(s.trimmed(), Qt::ISODateWithMs);
  if (!d.isValid()) d = QDateTime::fromString(s.trimmed(), Qt::ISODate);
  if (!d.isValid()) {
    const QDate date = QDate::fromString(s.trimmed(), Qt::ISODate);
    if (date.isValid()) d = QDateTime(date, QTime(0, 0));
  }
  return d;
}

// Treats both addresses as members of a network whose first three parts name it; no netmask is
// consulted. Addresses that end in 1.10 and 1.77 match when their first two parts agree, 1.10 and
// 2.10 do not. IPv6 text, an empty text or a list of addresses does not split into four parts and
// gives false.
bool isSameSubnet(const QString& ip1, const QString& ip2) {
  const QStringList a = ip1.trimmed().split(QLatin1Char('.'));
  const QStringList b = ip2.trimmed().split(QLatin1Char('.'));
  if (a.size() != 4 || b.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    bool okA = false, okB = false;
    const int na = a[i].toInt(&okA), nb = b[i].toInt(&okB);
    // The last part is checked too, although it is not compared, so a malformed address never
    // matches.
    if (!okA || !okB || na < 0 || na > 255 || nb < 0 || nb > 255) return false;
  }
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

}  // namespace

// The identity is copied once, at construction: an object that already exists keeps sending the
// old From header and device GUID after the identity changes.
TRestFunctions2_0::TRestFunctions2_0() {
  const TCloudClientIdentity identity = GF_GetCloudClientIdentity();
  _fromHeader = QStringLiteral("Morvane Remote ") + identity.IdRemote;
  _deviceGuid = identity.DeviceGuid;
}

TRestFunctions2_0::~TRestFunctions2_0() = default;

// Each call runs this first, so a non-empty _errID afterwards belongs to that call. The HTTP
// status is not part of it and stays as the last answer left it.
void TRestFunctions2_0::ResetErrors() {
  _errID.clear();
  _errDes.clear();
}

// Replaces any earlier error. The id is meant for comparison: the server's own code when it gave
// one, "EXCEPT" for local and transport failures, or "INT_EXCEPT" when ControlConnecthost or
// SetStats could not read the answer.
void TRestFunctions2_0::Fail(const QString& id, const QString& description) {
  _errID = id;
  _errDes = description;
}

// A status without an entry here, including 200 and 0, gives an empty text, so a caller needs its
// own wording for that case.
QString TRestFunctions2_0::StatusDescription(int statusCode) {
  switch (statusCode) {
    case 400: return QStringLiteral("Wrong request or connection error. Please contact support.");
    case 401: return QStringLiteral("Token expired or not enough permissions");
    case 403: return QStringLiteral("You Do not have sufficient privilege to perform this operation");
    case 404: return QStringLiteral("Not found");
    case 500: return QStringLiteral("Generic error");
    case 502: return QStringLiteral("Failed to connect to the server");
    default: return QString();
  }
}

// Describes the last status a server really sent: a call that got no HTTP answer leaves
// _statusCode as it was.
QString TRestFunctions2_0::GetStatusDescription() const { return StatusDescription(_statusCode); }

// Escapes the inside of a JSON string and adds no surrounding quotes. The result is pure ASCII. Do
// not feed it to buildBody, whose JSON writer escapes again and would double the backslashes.
QString TRestFunctions2_0::JsonEscape(const QString& textIn) {
  QString out;
  out.reserve(textIn.size() + 8);
  for (const QChar ch : textIn) {
    const ushort c = ch.unicode();
    switch (c) {
      case 8: out += QLatin1String("\\b"); continue;
      case 9: out += QLatin1String("\\t"); continue;
      case 10: out += QLatin1String("\\n"); continue;
      case 12: out += QLatin1String("\\f"); continue;
      case 13: out += QLatin1String("\\r"); continue;
      case '"': out += QLatin1String("\\\""); continue;
      case '/': out += QLatin1String("\\/"); continue;
      case '\\': out += QLatin1String("\\\\"); continue;
      default: break;
    }
    if (c < 32 || c >= 128) {
      out += QStringLiteral("\\u") + QStringLiteral("%1").arg(c, 4, 16, QLatin1Char('0')).toUpper();
    } else {
      out += ch;
    }
  }
  return out;
}

// Runs one request to its final answer and blocks the caller until then. The answer is ok only
// when a status below 400 arrived and, unless kNoParse is given, the body is JSON. Otherwise the
// error fields are set and ok stays false; standard exceptions are caught here, so callers test ok
// alone.
TRestFunctions2_0::Answer TRestFunctions2_0::Send(Method method, const QString& urlText,
                                                  const std::optional<QByteArray>& bodyIn,
                                                  unsigned flags, const QString& tag) {
  Answer answer;
  // The flag turns the member on and nothing here turns it off, so after one call with
  // kFollowRedirects the later calls on this object follow redirects as well.
  if (flags & kFollowRedirects) _followRedirects = true;
  try {
    // Paths are joined as text; a stray blank at either end is not part of any path.
    QUrl url(urlText.trimmed(), QUrl::TolerantMode);
    QByteArray verb = method == Method::Get ? "GET" : method == Method::Post ? "POST" : "PUT";
    std::optional<QByteArray> body = bodyIn;
    // Working copies: a redirect to another origin empties these for the rest of this request,
    // while the members keep the session for the next call.
    QString authorization = _authorization;
    QString cookie;
    QString deviceProof;
    if (flags & kSendDeviceProof) deviceProof = _deviceGuid;
    // Without a stored name there is no cookie to send, and the request goes out without the
    // header.
    if ((flags & kSendCookie) && !_cookieNameRF.isEmpty())
      cookie = _cookieNameRF + QLatin1Char('=') + _cookieValueRF;

    // A manager may be used only on the thread that made it, so each call makes its own and can
    // run on whatever thread calls it. It is declared outside the loop because it has to outlive
    // each reply made in it.
    QNetworkAccessManager nam;
    // The options page's proxy, or a direct connection.
    nam.setProxy(GF_CloudNetworkProxy());
    // The loop has no end condition: each pass either returns or follows one redirect, and the hop
    // count below bounds the redirects.
    for (int hop = 0;; ++hop) {
      QString why;
      // Checked on each hop, not just for the first URL, so an HTTPS server cannot redirect the
      // request to plain HTTP on another computer.
      if (!IsAllowedUrl(url, &why)) {
        Fail(QStringLiteral("EXCEPT"), why);
        return answer;
      }
      QNetworkRequest request(url);
      // If Qt followed redirects by itself, the URL check above and the dropping of credentials
      // below would be skipped for the new address.
      request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                           QNetworkRequest::ManualRedirectPolicy);
      // Keeps Qt's cookie jar out of both directions: the Cookie header is set by hand below, and
      // answers are searched for cookies only when the caller asked for it.
      request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
      request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
      // The limit counts time without any transfer, not the whole duration. When it runs out Qt
      // aborts the reply, which also emits finished and so ends the wait below.
      request.setTransferTimeout(kRequestTimeoutMs);
      request.setRawHeader("From", _fromHeader.toUtf8());
      request.setRawHeader("Content-Type", "application/json");
      if (!authorization.isEmpty()) request.setRawHeader("Authorization", authorization.toUtf8());
      if (!cookie.isEmpty()) request.setRawHeader("Cookie", cookie.toUtf8());
      // Reaches the server only for calls that pass kSendDeviceProof, and no longer once a
      // redirect has left the origin.
      if (!deviceProof.isEmpty()) request.setRawHeader("Device-Guid", deviceProof.toUtf8());

      // A request without a body uses the other overload. That covers GET, the PUT calls that
      // carry everything in the URL, and each request after a redirect.
      QNetworkReply* raw = body ? nam.sendCustomRequest(request, verb, *body)
                                : nam.sendCustomRequest(request, verb);
      // Deletes the reply at the end of each pass, on returns and on continue alike, before the
      // manager goes. Without it the replies of earlier hops would pile up until the manager's
      // destruction.
      std::unique_ptr<QNetworkReply> reply(raw);
      // A reply that has already finished might never signal again, and the loop would then wait
      // for good.
      if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Mouse and keyboard events are held back, but timers, sockets and queued calls still run
        // inside this loop. A caller on the user-interface thread can therefore be re-entered by
        // those while it waits.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
      }
      // No HTTP answer at all, as after a failed lookup, a refused connection or a timeout, leaves
      // the attribute empty and gives 0.
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      if (status != 0) _statusCode = status;
      const QByteArray reason =
          reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();

      // Done before the redirect test, so a cookie set by an intermediate answer is kept too. It
      // goes into the members and first travels with a later call that passes kSendCookie.
      if (flags & kKeepCookie) {
        for (const auto& header : reply->rawHeaderPairs()) {
          if (header.first.compare("Set-Cookie", Qt::CaseInsensitive) != 0) continue;
          // Qt joins several Set-Cookie headers into one value with line breaks between them, so
          // they are taken apart before parsing.
          for (const QByteArray& line : header.second.split('\n')) {
            for (const QNetworkCookie& c : QNetworkCookie::parseCookies(line)) {
              // There is room for one cookie: when the server sets several, the last one read
              // wins.
              _cookieNameRF = QString::fromUtf8(c.name());
              _cookieValueRF = QString::fromUtf8(c.value());
            }
          }
        }
      }

      const bool isRedirect = status == 301 || status == 302 || status == 303 || status == 307 ||
                              status == 308;
      // Hops count from 0, so at most kMaxRedirects redirects are followed, which makes
      // kMaxRedirects + 1 requests. The next redirect answer is then handled below like any other
      // final answer.
      if (_followRedirects && isRedirect && hop < kMaxRedirects) {
        const QByteArray location = reply->rawHeader("Location");
        // A redirect status without a Location names no target and is treated as the final answer.
        if (!location.isEmpty()) {
          // Location may be relative: "/v2/x" keeps the scheme, host and port of the current URL
          // and replaces its path.
          const QUrl next = url.resolved(QUrl(QString::fromUtf8(location), QUrl::TolerantMode));
          _redirectUrlRF = next.toString();
          // The token and the session cookie belong to the cloud: never hand them to another host.
          if (!sameOrigin(url, next)) {
            // The copies stay empty for the rest of the chain, even if a later hop leads back to
            // the first host.
            authorization.clear();
            cookie.clear();
            deviceProof.clear();
          }
          url = next;
          // A followed redirect becomes a GET without a body, for 307 and 308 too, so a password
          // in a login body is not sent a second time.
          verb = "GET";
          body.reset();
          continue;
        }
      }

      // Read before the status is judged, because a refusal carries its code and message in the
      // body.
      answer.body = reply->readAll();
      // Put together here in a fixed form such as "HTTP/1.1 200 OK"; it shows the status and the
      // reason, not the protocol version actually used.
      answer.statusLine = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason;
      if (status == 0) {
        Fail(QStringLiteral("EXCEPT"), reply->errorString());
        return answer;
      }
      if (status >= 400) {
        // Keep the server's own code when it gave one, so a refusal differs from a broken link.
        QString code, message;
        // With {"err":"E1","message":"No"} the id is "E1" and the description "No". With a message
        // alone, both hold the message. An HTML page from a gateway gives "EXCEPT" and a
        // description such as "HTTP 502 Bad Gateway".
        if (auto j = CloudJson::parse(answer.body); j && j->is_object()) {
          code = opt(*j, "err");
          message = opt(*j, "message");
        }
        if (code.isEmpty()) code = message;
        if (code.isEmpty()) code = QStringLiteral("EXCEPT");
        Fail(code, message.isEmpty() ? QStringLiteral("HTTP %1 %2").arg(status).arg(QString::fromUtf8(reason))
                                     : message);
        return answer;
      }
      // With kNoParse, ok speaks only for the status: the caller has to parse the body itself and
      // must not expect anything in json.
      if (!(flags & kNoParse)) {
        auto j = CloudJson::parse(answer.body);
        // An empty body is not JSON either, so a call whose answer may be empty needs kNoParse to
        // succeed.
        if (!j) {
          Fail(QStringLiteral("EXCEPT"), QStringLiteral("The answer is not JSON"));
          return answer;
        }
        answer.json = std::move(*j);
      }
      answer.ok = true;
      return answer;
    }
  } catch (const std::exception& e) {
    Fail(QStringLiteral("EXCEPT"), QString::fromUtf8(e.what()));
    GF_Log(tag + QStringLiteral(" EX ") + _errDes, true);
  }
  return answer;
}

// ---------------------------------------------------------------- login, tokens, two-factor

bool TRestFunctions2_0::TestLogin(const QString& username, const QString& password) {
  // Signs in with name and password in one step and fills the token and profile fields from the
  // answer. The cookie of the answer is kept as well.
  const QString tag = tagOf("TestLogin");
  ResetErrors();
  const QByteArray body = buildBody({{"username", username}, {"password", password},
                                     {"remember_me", QStringLiteral("true")}});
  Answer a = Send(Method::Post, _host_url + QStringLiteral("/api/oauth/clogin"), body,
                  kFollowRedirects | kKeepCookie, tag);
  if (!a.ok) {
    GF_Log(tag + QStringLiteral(" EX ") + _errDes, true);
    return false;
  }
  const Json& j = a.json;
  // An empty object or an array gives a plain false with the error fields blank, so a caller
  // cannot count on a reason being set.
  if (CloudJson::memberCount(j) == 0 || !j.is_object()) return false;
  // The cloud may refuse with a successful HTTP status; the presence of "message" is what marks
  // the refusal, and its text serves as both id and description.
  if (CloudJson::has(j, "message")) {
    _errID = text(j.at("message"));
    _errDes = _errID;
    return false;
  }
  try {
    // The members are optional one by one, and one that is absent leaves its field unchanged.
    if (CloudJson::has(j, "access_token")) _access_token_rest_api = text(j.at("access_token"));
    if (CloudJson::has(j, "expires_in")) _itoken_exiper_rest_api = needWhole(j, "expires_in");
    if (CloudJson::has(j, "roles")) _role = text(j.at("roles"));
    if (CloudJson::has(j, "id_user")) _id_user = text(j.at("id_user"));
    // The same token goes into two fields: the address book calls and setNoteForSession use
    // _access_token_rest_api, while HostInHistoryStatus uses _token, which GetOTP also writes.
    if (CloudJson::has(j, "access_token")) _token = text(j.at("access_token"));
    if (CloudJson::has(j, "id_master_account")) _id_master_accout = text(j.at("id_master_account"));
    if (CloudJson::has(j, "ma_username")) _ma_username = text(j.at("ma_username"));
    if (CloudJson::has(j, "firstname")) _firstname = text(j.at("firstname"));
    if (CloudJson::has(j, "lastname")) _lastname = text(j.at("lastname"));
    if (CloudJson::has(j, "username")) _account_username = text(j.at("username"));
    if (CloudJson::has(j, "email")) _email = text(j.at("email"));
  } catch (const std::exception& e) {
    GF_Log(tag + QStringLiteral(" EX ") + QString::fromUtf8(e.what()), true);
    return false;
  }
  return !_token.isEmpty();
}

// Asks for a one-time token. True has two meanings: either _token holds the token, or _require_mfa
// is "Require2FA" and _token is empty. In the second case the caller goes on to
// RequestOtpTokenMFALogin on this same object, because the cookie kept here identifies the pending
// login there.
bool TRestFunctions2_0::GetOTP(const QString& username, const QString& password,
                               const QString& requester, const QString& grant_type) {
  const QString tag = tagOf("GetOTP");
  ResetErrors();
  // A former answer must not decide this one.
  _require_mfa.clear();
  // Clearing it lets the final test tell whether this answer brought a token. It also means that a
  // failed call leaves no token for HostInHistoryStatus.
  _token.clear();
  const QByteArray body = buildBody({{"username", username}, {"password", password},
                                     {"requester", requester}, {"grant_type", grant_type}});
  Answer a = Send(Method::Post, _host_url + QStringLiteral("/api/oauth/otp"), body,
                  kFollowRedirects | kKeepCookie, tag);
  if (!a.ok) return false;
  const Json& j = a.json;
  if (CloudJson::memberCount(j) == 0 || !j.is_object()) return false;
  if (CloudJson::has(j, "message")) {
    _require_mfa = text(j.at("message"));
    if (_require_mfa == QLatin1String("Require2FA")) return true;
    // Any other message is the cloud refusing the credentials.
    _errID = _require_mfa;
    _errDes = _require_mfa;
    return false;
  }
  // Reached only without a "message" member; an answer that has neither it nor "otp" ends as false
  // with no error set.
  if (CloudJson::has(j, "otp")) _token = text(j.at("otp"));
  return !_token.isEmpty();
}

// The second step of a login with two factors. The body holds only the code, so the server knows
// whose login it is from the cookie that GetOTP kept.
bool TRestFunctions2_0::RequestOtpTokenMFALogin(const QString& otp_code) {
  const QString tag = tagOf("RequestOtpTokenMFALogin");
  ResetErrors();
  const QByteArray body = buildBody({{"totp_code", otp_code}});
  const QString url = _host_url + GF_GetCloudEndpoints().RestAPIAuthPath +
                      QStringLiteral("/api/oauth/mfa/login");
  Answer a = Send(Method::Post, url, body, kSendCookie, tag);
  if (!a.ok) return false;
  const Json& j = a.json;
  if (CloudJson::memberCount(j) == 0 || !j.is_object()) return false;
  try {
    // Unlike in TestLogin, a missing member here is an error. The fields are filled in this order,
    // so if the last one, "email", is absent, the new token is already stored when false is
    // returned. Rely on the fields only after true.
    _access_token_rest_api = need(j, "access_token");
    _itoken_exiper_rest_api = needWhole(j, "expires_in");
    _role = need(j, "roles");
    _id_user = need(j, "id_user");
    _token = need(j, "access_token");
    _id_master_accout = need(j, "id_master_account");
    _ma_username = need(j, "ma_username");
    _firstname = need(j, "firstname");
    _lastname = need(j, "lastname");
    _account_username = need(j, "username");
    _email = need(j, "email");
  } catch (const std::exception& e) {
    Fail(QStringLiteral("EXCEPT"), QString::fromUtf8(e.what()));
    GF_Log(tag + QStringLiteral(" EX: ") + _errDes + QStringLiteral(" StackTrace: "), true);
    return false;
  }
  return true;
}

// The one text member a successful answer must carry; empty when the call failed or the
// member is missing (with the error set and logged).
QString TRestFunctions2_0::RequiredText(const Answer& a, const char* key, const QString& tag) {
  // Send has already set the error in this case, so it is not overwritten here.
  if (!a.ok) return QString();
  // An empty object or an array also returns empty text, but with the error fields blank, unlike a
  // missing key below.
  if (CloudJson::memberCount(a.json) == 0 || !a.json.is_object()) return QString();
  try {
    return need(a.json, key);
  } catch (const std::exception& e) {
    Fail(QStringLiteral("EXCEPT"), QString::fromUtf8(e.what()));
    GF_Log(tag + QStringLiteral(" EX: ") + _errDes, true);
    return QString();
  }
}

QString TRestFunctions2_0::RequestOtpTokenMFA(const QString& guid, const QString& id,
                                              const QString& otp_code) {
  // Trades a two-factor code for the "token" text of the answer. The computer is named in the
  // body, so no cookie from an earlier call is needed.
  const QString tag = tagOf("RequestOtpTokenMFA");
  ResetErrors();
  const QByteArray body =
      buildBody({{"id_pc", guid}, {"id_remote", id}, {"validation_totp", otp_code}});
  const QString url = _host_url + GF_GetCloudEndpoints().RestAPIAuthPath +
                      QStringLiteral("api/computers/auth/mfa/check");
  Answer a = Send(Method::Post, url, body, kNone, tag);
  return RequiredText(a, "token", tag);
}

QString TRestFunctions2_0::RequestEnableMFA(const QString& guid, const QString& id) {
  // Starts turning two-factor login on and returns the "auth_uri" text. The cookie kept here is
  // what sendEnableMFA sends back, so both calls must use the same object, in this order.
  const QString tag = tagOf("RequestEnableMFA");
  ResetErrors();
  const QByteArray body = buildBody({{"id_pc", guid}, {"id_remote", id}});
  const QString url = _host_url + GF_GetCloudEndpoints().RestAPIAuthPath +
                      QStringLiteral("api/computers/auth/mfa");
  Answer a = Send(Method::Post, url, body, kFollowRedirects | kKeepCookie, tag);
  return RequiredText(a, "auth_uri", tag);
}

bool TRestFunctions2_0::sendEnableMFA(const QString& authcode) {
  // Completes what RequestEnableMFA began. The body carries the code alone, and the computer's ids
  // are not repeated; the link to the first call is the cookie.
  ResetErrors();
  const QByteArray body = buildBody({{"validation_totp", authcode}});
  const QString url = _host_url + GF_GetCloudEndpoints().RestAPIAuthPath +
                      QStringLiteral("api/computers/auth/mfa/enable");
  Answer a = Send(Method::Post, url, body, kSendCookie, tagOf("sendEnableMFA"));
  // No member is examined: any non-empty JSON answer means success, while {} counts as failure
  // without an error text.
  return a.ok && CloudJson::memberCount(a.json) > 0;
}

bool TRestFunctions2_0::sendDisableMFA(const QString& id_pc, const QString& id_remote,
                                       const QString& crc) {
  // Stands by itself: the body names the computer and no cookie goes along, so RequestEnableMFA
  // need not have run on this object.
  ResetErrors();
  const QByteArray body = buildBody({{"id_pc", id_pc}, {"id_remote", id_remote}, {"crc", crc}});
  const QString url = _host_url + GF_GetCloudEndpoints().RestAPIAuthPath +
                      QStringLiteral("api/computers/auth/mfa/disable");
  Answer a = Send(Method::Post, url, body, kNone, tagOf("sendDisableMFA"));
  return a.ok && CloudJson::memberCount(a.json) > 0;
}

// ---------------------------------------------------------------- computers and connections

bool TRestFunctions2_0::WhereIsHost(const QString& id_remote, const QString& password_remote,
                                    const QString& remote_guid, const QString& hashed_password,
                                    const QString& otp_token) {
  // True means that the cloud answered in the expected form, not that the host can be reached. The
  // verdict is in _errID, which is copied from the answer's "err" on success too, so callers must
  // read it even after true.
  const QString tag = tagOf("WhereIsHost");
  ResetErrors();
  // The JSON writer escapes the password; escaping it beforehand as well would send a
  // different password than the user typed.
  const QByteArray body = buildBody({{"id_remote", id_remote},
                                     {"password_remote", password_remote},
                                     {"id_computer", remote_guid},
                                     {"hashed_password", hashed_password},
                                     {"token", otp_token}});
  Answer a = Send(Method::Post, _host_url + QStringLiteral("/api/computers/whereisthehost"), body,
                  kSendDeviceProof, tag);
  if (!a.ok) return false;
  const Json& j = a.json;
  if (CloudJson::memberCount(j) == 0 || !j.is_object()) return false;
  try {
    // These three are required, but null is accepted and reads as empty text. If one is absent,
    // Fail replaces the "err" value that may have been read already.
    _errID = need(j, "err");
    _warning = need(j, "warning");
    _is_onbook = need(j, "is_onbook");
  } catch (const std::exception& e) {
    Fail(QStringLiteral("EXCEPT"), QString::fromUtf8(e.what()));
    return false;
  }
  _host_Device = opt(j, "device");
  // A null or missing id leaves the field as it was, so an earlier value is not wiped by an answer
  // that knows nothing better.
  if (CloudJson::hasNonNull(j, "id")) _remote_computer_guid = text(j.at("id"));
  if (CloudJson::hasNonNull(j, "id_remote")) _remote_computer_id = text(j.at("id_remote"));
  return true;
}

bool TRestFunctions2_0::Whois(const QString& id_Control) {
  const QString tag = tagOf("Whois");
  ResetErrors();
  QString id = id_Control;
  // Ids are often written in groups: "123 456 789" is sent as "123456789". Only the blank
  // character is removed, not other separators.
  id.remove(QLatin1Char(' '));
  const QByteArray body = buildBody({{"id_remote", id}});
  Answer a = Send(Method::Post, _host_url + QStringLiteral("/api/whois"), body, kSendDeviceProof, tag);
  if (!a.ok) return false;
  const Json& j = a.json;
  // Unlike most calls here, an empty answer sets an error of its own, so the caller can tell an
  // unknown id from a broken link.
  if (CloudJson::memberCount(j) == 0 || !j.is_object()) {
    _errID = QStringLiteral("NOTFOU,D");
    _errDes = QStringLiteral(" Id Remote not found");
    return false;
  }
  try {
    // The members down to "os_version_number" must be present, though they may be null. The first
    // absent one stops the reading, and the fields before it then already hold the new computer's
    // data.
    _computer_descr = need(j, "computer_descr");
    _computer_name = need(j, "computer_name");
    _country = need(j, "country");
    _ipaddress_lan = need(j, "ipaddress_lan");
    _ipaddress_public = need(j, "ipaddress_public");
    _language = need(j, "language");
    _username = need(j, "username");
    _screen_height = need(j, "screen_height");
    _screen_width = need(j, "screen_width");
    _device = need(j, "device");
    _os_version_number = need(j, "os_version_number");
    // Each fact in its own field: the organisation shown to the host user is the organisation.
    _organization_name = opt(j, "organization_name");
    // Optional like the organisation: an absent member empties the field, so no value from an
    // earlier lookup remains.
    _os_version_full = opt(j, "os_version_full");
  } catch (const std::exception& e) {
    Fail(QStringLiteral("EXCEPT"), QString::fromUtf8(e.what()));
    return false;
  }
  return true;
}

bool TRestFunctions2_0::ControlConnecthost(
    const QString& id_remote, const QString& password_remote, const QString& target_host_id,
    const QString& gateway_id, const QString& version_remote, const QString& country,
    const QString& language, const QString& ipaddress_lan, const QString& os_version_number,
    const QString& os_version_full, const QString& computer_name, const QString& computer_descr,
    const QString& organization_name, const QString& device, const QString& device_guid,
    const QString& remote_guid, const QString& master_account_id, const QString& username,
    const QString& id_user) {
  // Reports a connection to the cloud and takes over the host's description from the answer. All
  // parameters are strings, so the compiler cannot notice two swapped arguments; check the order
  // against the names below when changing a call.
  const QString tag = tagOf("ControlConnecthost");
  ResetErrors();
  const QByteArray body = buildBody({{"id_remote", id_remote},
                                     {"password_remote", password_remote},
                                     {"gateway_id", gateway_id},
                                     {"target_host_id", target_host_id},
                                     {"version_remote", version_remote},
                                     {"country", country},
                                     {"language", language},
                                     {"ipaddress_lan", ipaddress_lan},
                                     {"os_version_number", os_version_number},
                                     {"os_version_full", os_version_full},
                                     {"computer_name", computer_name},
                                     {"computer_descr", computer_descr},
                                     {"organization_name", organization_name},
                                     {"device", device},
                                     {"device_guid", device_guid},
                                     {"remote_guid", remote_guid},
                                     {"master_account_id", master_account_id},
                                     {"username", username},
                                     {"id_user", id_user}});
  Answer a = Send(Method::Post, _host_url + QStringLiteral("/api/computers/controlconnecthost"),
                  body, kNone, tag);
  if (!a.ok) {
    GF_Log(tag + QStringLiteral(" EX: ") + _errDes, true);
    return false;
  }
  const Json& j = a.json;
  // An accepted request with an empty answer is a success here, and the host fields then keep
  // their former values. WhereIsHost treats the same answer as a failure.
  if (CloudJson::memberCount(j) == 0 || !j.is_object()) return true;
  try {
    // Takes the "pcsett" member when it holds text, else the plain one. With "pcsett_name" empty
    // and "computer_name" equal to "PC1" the result is "PC1". The plain member is required only in
    // that second case, so its absence goes unnoticed while the first has text.
    auto preferred = [&](const char* pcsett, const char* plain) {
      QString v;
      if (CloudJson::has(j, pcsett)) v = text(j.at(pcsett));
      if (v.isEmpty()) v = need(j, plain);
      return v;
    };
    _computer_descr = preferred("pcsett_description", "computer_descr");
    _computer_name = preferred("pcsett_name", "computer_name");
    _organization_name = preferred("pcsett_orgname", "organization_name");
    _country = need(j, "country");
    _ipaddress_lan = need(j, "ipaddress_lan");
    _ipaddress_public = need(j, "ipaddress_public");
    _language = need(j, "language");
    _os_version_full = need(j, "os_version_full");
    _username = need(j, "username");
    _version_remote = need(j, "version_remote");
    _screen_height = need(j, "screen_height");
    _screen_width = need(j, "screen_width");
    // Held in a local, like the memory and monitor values below, because its field is not a text
    // and is set only after the required members have been read.
    const QString service = need(j, "service");
    _device = need(j, "device");
    _id_sesson = need(j, "idsession");
    _os_version_number = need(j, "os_version_number");
    _pc_cpu = need(j, "cpu");
    const QString ram = need(j, "ram");
    const QString numMonitor = need(j, "num_monitor");
    _notallowaddaddressbook = need(j, "notallowaddaddressbook");
    _allowonlyviewing = need(j, "allowonlyviewing");
    const QString activeMonitor = need(j, "active_monitor");
    // The host id and the MAC addresses are optional, and when absent their fields keep the former
    // value.
    if (CloudJson::has(j, "id_host")) _host_guid = text(j.at("id_host"));
    if (CloudJson::hasNonNull(j, "mac_address")) _mac_addresses = text(j.at("mac_address"));
    // Works for the number 1 as well as the text "1", since need gives both as "1"; any other
    // value means not installed.
    _service_installed = service == QLatin1String("1");
    bool ok = false;
    // An unreadable number does not fail the call: it becomes one monitor here, and below 0 for
    // the memory and 0 for the active monitor.
    _num_monitor = numMonitor.toInt(&ok);
    if (!ok) _num_monitor = 1;
    // Read as 64 bits, because a value such as 8589934592 does not fit into an int.
    _pc_ram = ram.toLongLong(&ok);
    if (!ok) _pc_ram = 0;
    _active_monitor = activeMonitor.toInt(&ok);
    if (!ok) _active_monitor = 0;
  } catch (const std::exception& e) {
    // A separate id marks an answer that arrived but could not be used, as opposed to the "EXCEPT"
    // that Send sets for transport failures.
    Fail(QStringLiteral("INT_EXCEPT"), QString::fromUtf8(e.what()));
    GF_Log(tag + QStringLiteral(" PARSE RESULT EX:") + _errDes + QLatin1Char(' ') +
               QString::fromUtf8(a.body),
           true);
    return false;
  }
  // An empty version turns the whole answer into a failure, although the fields above are filled
  // by now. No error text is set for it.
  if (_version_remote.isEmpty()) {
    GF_Log(tag + QStringLiteral(" false"), true);
    return false;
  }
  return true;
}

bool TRestFunctions2_0::ControlDisconnectHost(const QString& id_remote, const QString& remote_guid,
                                              const QString& target_host_id,
                                              const QString& effective_time,
                                              const QString& session_id) {
  const QString tag = tagOf("ControlDisconnectHost");
  ResetErrors();
  const QByteArray body = buildBody({{"id_remote", id_remote},
                                     {"guid_remote", remote_guid},
                                     {"target_host_id", target_host_id},
                                     {"effective_time", effective_time},
                                     {"session_id", session_id}});
  Answer a = Send(Method::Post, _host_url + QStringLiteral("/api/controldisconnecthost"), body,
                  kSendDeviceProof, tag);
  // Any non-empty JSON answer confirms the disconnection; its members are not looked at.
  if (a.ok && CloudJson::memberCount(a.json) > 0) return true;
  GF_Log(tag + QStringLiteral(" false"), true);
  return false;
}

bool TRestFunctions2_0::SetStats(const QString& IdRemoteHost, const QString& GuidRemoteHost,
                                 const QString& CandidateTypeHost,
                                 const QString& CandidateProtocolHost,
                                 const QString& CandidateIpHost, const QString& IpWanHost,
                                 const QString& IdRemoteControl, const QString& GuidRemoteControl,
                                 const QString& CandidateTypeControl,
                                 const QString& CandidateProtocolControl,
                                 const QString& CandidateIpControl, const QString& IpWanControl,
                                 const QString& IdUser) {
  // Registers the connection data of both ends and keeps the id of the new record in _id_stats,
  // which a caller passes to EndStats when the connection ends.
  const QString tag = tagOf("SetStats");
  ResetErrors();
  const QByteArray body = buildBody({{"id_remote_host", IdRemoteHost},
                                     {"guid_remote_host", GuidRemoteHost},
                                     {"candidate_type_host", CandidateTypeHost},
                                     {"candidate_protocol_host", CandidateProtocolHost},
                                     {"candidate_ip_host", CandidateIpHost},
                                     {"ip_wan_host", IpWanHost},
                                     {"id_remote_control", IdRemoteControl},
                                     {"guid_remote_control", GuidRemoteControl},
                                     {"candidate_type_control", CandidateTypeControl},
                                     {"candidate_ip_control", CandidateIpControl},
                                     {"candidate_protocol_control", CandidateProtocolControl},
                                     {"ip_wan_control", IpWanControl},
                                     {"id_user", IdUser}});
  const QString url =
      _host_url + GF_GetCloudEndpoints().RestAPIAuthPath + QStringLiteral("/api/connectionstats");
  // The body is parsed below and not in Send, so that an unreadable one can be logged with its
  // text and gets the "INT_EXCEPT" id.
  Answer a = Send(Method::Post, url, body, kNoParse | kSendDeviceProof, tag);
  if (!a.ok) {
    GF_Log(tag + QLatin1Char(' ') + url + QStringLiteral(" EX:") + _errDes, true);
    return false;
  }
  // Emptied only once the server has accepted the request: a failed request keeps the former id,
  // an unreadable answer leaves none.
  _id_stats.clear();
  auto j = CloudJson::parse(a.body);
  if (!j) {
    Fail(QStringLiteral("INT_EXCEPT"), QStringLiteral("The answer is not JSON"));
    GF_Log(tag + QStringLiteral(" PARSE RESULT EX:") + _errDes + QLatin1Char(' ') +
               QString::fromUtf8(a.body),
           true);
    return false;
  }
  // A missing id still counts as success, so test _id_stats for text before using it.
  _id_stats = opt(*j, "id");
  return true;
}

bool TRestFunctions2_0::EndStats(const QString& IdStats) {
  const QString tag = tagOf("EndStats");
  ResetErrors();
  // The id becomes part of the path, and encoding keeps a "/" or "?" in it from changing which
  // address is called.
  const QString url = _host_url + GF_GetCloudEndpoints().RestAPIAuthPath +
                      QStringLiteral("/api/connectionstats/") +
                      QString::fromUtf8(QUrl::toPercentEncoding(IdStats));
  // The id in the path is all the server needs, so there is no body. The answer is not used, and
  // kNoParse lets an empty one pass as success.
  Answer a = Send(Method::Put, url, std::nullopt, kNoParse | kSendDeviceProof, tag);
  if (!a.ok) {
    GF_Log(tag + QLatin1Char(' ') + url + QStringLiteral(" EX:") + _errDes, true);
    return false;
  }
  return true;
}

QStringList TRestFunctions2_0::HostInHistoryStatus(const QString& PipeSeparatedString) {
  const QString tag = tagOf("HostInHistoryStatus");
  ResetErrors();
  QStringList lines;
  // Uses _token, not the access token of the address book calls; after GetOTP this is the one-time
  // token.
  SetBearer(_token);
  // The bar separates the ids and is exempt from the encoding, while other special characters
  // inside an id are encoded.
  const QString url = _host_url + QStringLiteral("/api/computers/isonline?id_list=") +
                      QString::fromUtf8(QUrl::toPercentEncoding(PipeSeparatedString, "|"));
  Answer a = Send(Method::Put, url, std::nullopt, kNone, tag);
  if (!a.ok) return lines;
  // An answer without members sets an error but returns the same empty list as a failed call; only
  // _errID tells the two apart.
  if (CloudJson::memberCount(a.json) == 0 || !a.json.is_object()) {
    _errID = QStringLiteral("NOTFOUND");
    _errDes = QStringLiteral("Id  not found");
    return lines;
  }
  // Each member becomes one line, in the order of the answer: {"123":"1","456":"0"} gives "123=1"
  // and "456=0".
  for (auto it = a.json.begin(); it != a.json.end(); ++it)
    lines << CloudJson::toQ(it.key()) + QLatin1Char('=') + text(it.value());
  return lines;
}

bool TRestFunctions2_0::setNoteForSession(const QString& idSession, const QString& note) {
  const QString tag = tagOf("setNoteForSession");
  ResetErrors();
  // The note is saved under the logged-in account, so a login must have filled this token first.
  SetBearer(_access_token_rest_api);
  const QByteArray body = buildBody(
      {{"id_session", idSession}, {"note", note}, {"hide_customer", QStringLiteral("0")}});
  Answer a = Send(Method::Post, _host_url + QStringLiteral("/api/notes"), body, kNone, tag);
  // Logged for failures as well. The line is empty when Send gave up before any reply, for
  // instance on a refused URL.
  GF_Log(tag + QStringLiteral(" - StatusLine: ") + QString::fromUtf8(a.statusLine));
  return a.ok && CloudJson::memberCount(a.json) > 0;
}

bool TRestFunctions2_0::GetLastVersion() {
  // Asks for the newest program version. True means only that the cloud gave a non-empty object;
  // whether _version_info is usable depends on the answer being complete.
  const QString tag = tagOf("GetLastVersion");
  ResetErrors();
  const QByteArray body =
      buildBody({{"ver", QStringLiteral("x64")},
                 {"beta", GF_GetCloudClientIdentity().BetaChannel ? QStringLiteral("1")
                                                                  : QStringLiteral("0")}});
  Answer a = Send(Method::Post, _host_url + QStringLiteral("/api/getversion"), body, kNone, tag);
  if (!a.ok) return false;
  const Json& j = a.json;
  if (CloudJson::memberCount(j) == 0 || !j.is_object()) return false;
  // These three texts are set from any non-empty object, even when the record below stays at its
  // defaults.
  _version_number = opt(j, "number");
  _priority = opt(j, "priority");
  _link = opt(j, "link");
  CT_ProgramVersionInfo info;
  // The record is filled entirely or not at all: if one of these nine members is missing, the
  // others are not used for it. "sha256" is not among them, so a complete record can have an empty
  // digest.
  const char* required[] = {"number", "priority", "link", "major", "minor", "release", "build",
                            "is_beta", "date_of_release"};
  bool complete = true;
  for (const char* key : required) complete = complete && CloudJson::has(j, key);
  if (complete) {
    // A present but unreadable number, such as "abc", becomes 0 and does not make the record
    // incomplete.
    auto num = [&](const char* key) { return wholeOr(j, key, 0); };
    info.Major = num("major");
    info.Minor = num("minor");
    info.Release = num("release");
    info.Build = num("build");
    info.Priority = num("priority");
    info.Link = _link;
    info.IsBeta = opt(j, "is_beta") == QLatin1String("1");
    info.Date = parseIso(opt(j, "date_of_release"));
    // Trimmed and in lower case, so that a comparison with a computed hex digest does not depend
    // on how the cloud spells it.
    info.Sha256 = opt(j, "sha256").trimmed().toLower();
    // An unreadable date becomes the current time, so a complete record has a valid Date.
    if (!info.Date.isValid()) info.Date = MorvaneClock::now();
  }
  // Assigned also when incomplete, which replaces the details of an earlier answer with defaults.
  _version_info = info;
  return true;
}

CT_IceServerDict TRestFunctions2_0::GetCoturnURLs() {
  // Fetches the ICE servers, keyed by id. An empty result can mean a failed call or an answer
  // without servers; _errID is set only for the former.
  const QString tag = tagOf("GetCoturnURLs");
  ResetErrors();
  CT_IceServerDict result;
  // The path literal carries a trailing blank; Send trims it so the server sees the real path.
  const QString url = _host_url + GF_GetCloudEndpoints().RestAPIAuthPath +
                      QStringLiteral("api/iceservers ");
  Answer a = Send(Method::Get, url, std::nullopt, kSendDeviceProof, tag);
  if (!a.ok) return result;
  if (!CloudJson::has(a.json, "iceservers")) return result;
  const Json& list = a.json.at("iceservers");
  if (!list.is_array()) return result;
  for (const Json& e : list) {
    CT_IceServer s;
    s.id = opt(e, "id");
    s.URL = opt(e, "url");
    s.port = wholeOr(e, "port", 0);
    s.TType = opt(e, "tipo");
    s.Trasport = opt(e, "transport");
    s.username = opt(e, "username");
    // The password arrives as encoded hex text and is decoded here. An entry without it keeps an
    // empty password.
    const QString scrambled = opt(e, "cr_password");
    if (!scrambled.isEmpty()) {
      try {
        s.password = XorHexDecode(scrambled);
      } catch (const std::exception& ex) {
        Fail(QStringLiteral("EXCEPT"), QString::fromUtf8(ex.what()));
        GF_Log(tag + QStringLiteral(" EX ") + _errDes, true);
        // One undecodable password ends the reading: the servers before it are returned, with the
        // error set to show that the list is cut short.
        return result;
      }
    }
    // The id is the key of the result, so a repeated one ends the reading and the first entry
    // stays. Entries without an id all read as an empty id, so the second of those counts as a
    // repetition.
    if (result.contains(s.id)) {
      Fail(QStringLiteral("EXCEPT"), QStringLiteral("Duplicate ICE server id: ") + s.id);
      GF_Log(tag + QStringLiteral(" EX ") + _errDes, true);
      return result;
    }
    result.insert(s.id, s);
  }
  return result;
}

// ---------------------------------------------------------------- address book

std::unique_ptr<TGroupList2_0> TRestFunctions2_0::getOnlyGroups(int online, int notindefgroup) {
  // Null means that the call failed; an empty list means that the cloud reported no groups.
  // Callers have to keep the two apart.
  const QString tag = tagOf("getOnlyGroups");
  ResetErrors();
  auto list = std::make_unique<TGroupList2_0>();
  SetBearer(_access_token_rest_api);
  const QString url = _host_url + QStringLiteral("/api/groupslite?online=") + urlNumber(online) +
                      QStringLiteral("&notindefgroup=") + urlNumber(notindefgroup);
  Answer a = Send(Method::Get, url, std::nullopt, kNone, tag);
  if (!a.ok) {
    GF_Log(tag + QStringLiteral(" EX ") + _errDes, true);
    return nullptr;
  }
  if (CloudJson::has(a.json, "groups") && a.json.at("groups").is_array()) {
    const Json& groups = a.json.at("groups");
    if (groups.empty()) GF_Log(tag + QStringLiteral(" found 0 group "));
    for (const Json& g : groups) list->push_back(TGroup2_0::FromJson(g));
  } else {
    // An answer without a "groups" array is logged with its text but is no failure: the empty list
    // is returned.
    GF_Log(tag + QStringLiteral(" NO group ") + QString::fromUtf8(a.body));
  }
  return list;
}

bool TRestFunctions2_0::getOnlyGroups2() {
  ResetErrors();
  SetBearer(_access_token_rest_api);
  // Asks for the short form and keeps the answer as raw text. Nothing here checks that it is JSON,
  // so whoever reads _jsonResultTXT has to handle a text that does not parse.
  Answer a = Send(Method::Get, _host_url + QStringLiteral("/api/groupslite?ultra=true"),
                  std::nullopt, kNoParse, QStringLiteral("[TRestFunctions2_0.getOnlyGroups2()]"));
  if (!a.ok) {
    GF_Log(QStringLiteral("[TRestFunctions2_0.getOnlyGroups2()] EX:") + _errDes, true);
    return false;
  }
  _jsonResultTXT = QString::fromUtf8(a.body);
  return true;
}

std::unique_ptr<TComputerList2_0> TRestFunctions2_0::getComputerByGroupID(const QString& id_group,
                                                                          int online) {
  const QString tag = tagOf("getComputerByGroupID");
  ResetErrors();
  SetBearer(_access_token_rest_api);
  const QString url = _host_url + QStringLiteral("/api/computers/group/") +
                      QString::fromUtf8(QUrl::toPercentEncoding(id_group)) +
                      QStringLiteral("?online=") + urlNumber(online);
  Answer a = Send(Method::Get, url, std::nullopt, kNone, tag);
  if (!a.ok) return nullptr;
  // Stricter than getOnlyGroups: without a "computers" array the call fails with null, while an
  // empty array gives an empty list.
  if (!CloudJson::has(a.json, "computers") || !a.json.at("computers").is_array()) {
    Fail(QStringLiteral("EXCEPT"), QStringLiteral("member missing: computers"));
    return nullptr;
  }
  auto list = std::make_unique<TComputerList2_0>();
  for (const Json& c : a.json.at("computers")) list->push_back(TComputer2_0::FromJson(c));
  return list;
}

TListCostResult TRestFunctions2_0::getComputerByFilterString(const QString& filter, int online,
                                                             int notindefgroup) {
  const QString tag = tagOf("getComputerByFilterString");
  ResetErrors();
  TListCostResult result;
  SetBearer(_access_token_rest_api);
  // The user's filter may hold any character. The URL form of Base64 avoids "+" and "/", and
  // dropping the "=" at the end leaves nothing that needs escaping in a query: "a?" becomes "YT8="
  // and is sent as "YT8".
  const QString encoded = QString::fromLatin1(
      filter.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
  const QString url = _host_url + QStringLiteral("/api/computers?filter=") + encoded +
                      QStringLiteral("&online=") + urlNumber(online) +
                      QStringLiteral("&notindefgroup=") + urlNumber(notindefgroup);
  Answer a = Send(Method::Get, url, std::nullopt, kNone, tag);
  // Both lists are still null here, which is how the receiver recognises a failed search.
  if (!a.ok) return result;
  if (!CloudJson::has(a.json, "computers") || !a.json.at("computers").is_array()) {
    Fail(QStringLiteral("EXCEPT"), QStringLiteral("member missing: computers"));
    return result;
  }
  // The lists are built in locals and moved into the result together at the end, so a returned
  // result has both or neither.
  auto computers = std::make_unique<TComputerList2_0>();
  for (const Json& c : a.json.at("computers")) computers->push_back(TComputer2_0::FromJson(c));
  auto groups = std::make_unique<TGroupList2_0>();
  // Groups are optional: without them the search still succeeds, with an empty group list that is
  // not null.
  if (CloudJson::has(a.json, "groups") && a.json.at("groups").is_array())
    for (const Json& g : a.json.at("groups")) groups->push_back(TGroup2_0::FromJson(g));
  result.ComputerList = std::move(computers);
  result.GroupList = std::move(groups);
  return result;
}

// The same-network and promotional calls are made by background threads without a base URL of
// their own: they use the API's URL and port followed by the authentication path.
static QString sameNetworkBase() {
  // Works on a copy of the endpoints, so the URL, port and path belong together even if the
  // settings change meanwhile. They are joined as text, so the configured URL must not carry a
  // port or a closing slash.
  const TCloudEndpoints e = GF_GetCloudEndpoints();
  return e.RestApiURL + QLatin1Char(':') + QString::number(e.RestApiPort) + e.RestAPIAuthPath;
}

bool TRestFunctions2_0::GetAllClientSameLan(const QString& address_public,
                                            const QString& target_pc_ipaddress_lan) {
  const QString tag = tagOf("GetAllClientSameLan");
  ResetErrors();
  // Empties the result of an earlier search, so that a failure or an empty answer does not leave
  // old computers behind. The list does not exist until a search has found hosts, so readers must
  // allow for null.
  if (_clientsSameLan) _clientsSameLan->Clear();
  SetBearer(_access_token_rest_api);
  const QString url = sameNetworkBase() + QStringLiteral("/api/computers/pubip/") +
                      QString::fromUtf8(QUrl::toPercentEncoding(address_public));
  Answer a = Send(Method::Get, url, std::nullopt, kNone, tag);
  if (!a.ok) {
    GF_Log(tag + QStringLiteral(" EX ") + _errDes + QStringLiteral(" StackTrace: "), true);
    return false;
  }
  // Finding nothing is a success, so true alone does not promise any entries.
  if (!CloudJson::has(a.json, "hosts") || CloudJson::memberCount(a.json.at("hosts")) == 0 ||
      !a.json.at("hosts").is_array()) {
    GF_Log(tag + QStringLiteral(" nothing found"));
    return true;
  }
  // Read anew for this search, not taken from the values stored at construction.
  const QString ownId = GF_GetCloudClientIdentity().IdRemote;
  // A new list replaces the old one, so pointers into the former list are no longer valid after
  // this line.
  _clientsSameLan = std::make_unique<TClientsSameLanList>();
  for (const Json& h : a.json.at("hosts")) {
    TClientsSameLan rec{opt(h, "id_remote"), opt(h, "mac_address"), opt(h, "ipaddress_lan")};
    // This computer is behind the same public address and would otherwise be listed as its own
    // neighbour.
    if (rec.id_remote == ownId) continue;
    // Computers behind one public address can still sit in different local networks, so the local
    // address decides. A host with an empty or unreadable one is left out.
    if (isSameSubnet(rec.ipaddress_lan, target_pc_ipaddress_lan)) {
      _clientsSameLan->Add(rec);
    } else {
      GF_Log(tag + QStringLiteral(" excluded becouse not in same lan. id: ") + rec.id_remote +
             QStringLiteral(" lan ip: ") + rec.ipaddress_lan);
    }
  }
  return true;
}

bool TRestFunctions2_0::GetAllMarketingMessage(const QString& version_remote, int receiver_type) {
  const QString tag = tagOf("GetAllMarketingMessage");
  ResetErrors();
  // A promotional fetch carries no account token.
  _authorization.clear();
  // The version goes in encoded, because it is free text inside a query; the receiver type is a
  // plain number.
  const QString url = sameNetworkBase() + QStringLiteral("/api/messages/marketing?l=") +
                      urlNumber(receiver_type) + QStringLiteral("&version=") +
                      QString::fromUtf8(QUrl::toPercentEncoding(version_remote)) +
                      QStringLiteral("&client=true");
  GF_Log(tag + QStringLiteral(" url: ") + url, true);
  Answer a = Send(Method::Get, url, std::nullopt, kNone, tag);
  if (!a.ok) return false;
  // The order of the tests matters: the member has to exist before at() may fetch it. A missing,
  // wrongly typed or empty list is a success that leaves the message list as it was.
  if (!CloudJson::has(a.json, "marketing_notifications") ||
      !a.json.at("marketing_notifications").is_array() ||
      a.json.at("marketing_notifications").empty()) {
    GF_Log(tag + QStringLiteral(" nothing found"));
    return true;
  }
  _marketingMessageList = std::make_unique<TMarketingMessagesList>();
  try {
    // The first record with a missing member or an unreadable number stops the reading with false.
    // The records before it have already been added and stay in the list.
    for (const Json& m : a.json.at("marketing_notifications")) {
      TMarketingMessages rec;
      // A missing date throws, while one in another format is stored as an invalid date without
      // failing the record.
      rec.dt_end_utc = parseDashed(need(m, "dt_end_utc"));
      rec.dt_start_utc = parseDashed(need(m, "dt_start_utc"));
      // Accepts the JSON values true and 1 as well as the texts "True" and "1"; anything else,
      // null included, means disabled.
      const QString enabled = need(m, "enabled").toLower();
      rec.enabled = enabled == QLatin1String("true") || enabled == QLatin1String("1");
      rec.event_code = need(m, "event_code");
      rec.id = need(m, "id");
      // The four number fields accept digits as text too, but null throws here, whereas for the
      // text members it reads as empty.
      rec.message_type = needWhole(m, "message_type");
      rec.priority = needWhole(m, "priority");
      rec.receiver_type = needWhole(m, "receiver_type");
      rec.occurrences = needWhole(m, "occurrences");
      rec.scheduling = need(m, "scheduling");
      rec.url = need(m, "url");
      rec.version_remote_end = need(m, "version_remote_end");
      rec.version_remote_start = need(m, "version_remote_start");
      _marketingMessageList->Add(rec);
      GF_Log(tag + QStringLiteral(" found id ") + rec.id);
    }
  } catch (const std::exception& e) {
    Fail(QStringLiteral("EXCEPT"), QString::fromUtf8(e.what()));
    GF_Log(tag + QStringLiteral(" EX ") + _errDes + QStringLiteral(" StackTrace: "), true);
    return false;
  }
  return true;
}
