/*
 * Settles which hosts, ports and paths the program uses and writes them into the global state,
 * then calls the listener registered with GF_SetEndpointsChangedHook. GF_GetWebSocketPort is the
 * entry point: an override file supplies the values when one is found, otherwise the stored choice
 * goes through GF_SetServerFromFQDN. Both routes finish the state update before they notify, so
 * the listener can read the new values. The country lookup is separate: it turns a role and a
 * country name into a host from a fixed table and leaves the endpoint globals alone. The proxy,
 * reachability and subnet helpers share no state with the rest.
 */
#include "foundation/endpoints.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <mutex>

#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/own_ini_file.h"
#include "foundation/startup_init.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"

namespace {

// Regional hosts of the cloud. Europe is the default group: a country not listed below, or
// no country at all, gets the European servers.
constexpr const char* kGlobalHost = "cloud.morvaneremote.example";
constexpr const char* kEuropeHost = "eu.morvaneremote.example";
constexpr const char* kAmericaHost = "us.morvaneremote.example";
constexpr const char* kAsiaPacificHost = "ap.morvaneremote.example";
constexpr const char* kEuropeTurn = "turn-eu.morvaneremote.example";
constexpr const char* kNorthAmericaTurn = "turn-na.morvaneremote.example";
constexpr const char* kLatinAmericaTurn = "turn-la.morvaneremote.example";
constexpr const char* kAsiaPacificTurn = "turn-ap.morvaneremote.example";

// One country with its two hosts. They are separate columns because the groups differ: Canada and
// Brazil share kAmericaHost, but Canada has kNorthAmericaTurn and Brazil kLatinAmericaTurn.
struct RegionRow {
  // Must be spelled as NF_GetCountryName returns it, after its aliases; only upper and lower case
  // may differ. A misspelt row is never matched, and that country silently gets the European
  // servers.
  const char* country;
  const char* server;  // REST and gateway host
  // Bare host without scheme, handed out as it stands for the COTURN role.
  const char* turn;
};

// In table order; the first match wins ("Micronesia" is an Asia-Pacific row).
const RegionRow kRegionRows[] = {
    {"Antigua and Barbuda", kAmericaHost, kNorthAmericaTurn}, {"Barbados", kAmericaHost, kNorthAmericaTurn},
    {"Bermuda", kAmericaHost, kNorthAmericaTurn}, {"Bahamas", kAmericaHost, kNorthAmericaTurn},
    {"Canada", kAmericaHost, kNorthAmericaTurn}, {"Cuba", kAmericaHost, kNorthAmericaTurn},
    {"Dominica", kAmericaHost, kNorthAmericaTurn}, {"Dominican Republic", kAmericaHost, kNorthAmericaTurn},
    {"El Salvador", kAmericaHost, kNorthAmericaTurn}, {"Guatemala", kAmericaHost, kNorthAmericaTurn},
    {"Haiti", kAmericaHost, kNorthAmericaTurn}, {"Honduras", kAmericaHost, kNorthAmericaTurn},
    {"Jamaica", kAmericaHost, kNorthAmericaTurn}, {"Mexico", kAmericaHost, kNorthAmericaTurn},
    {"Nicaragua", kAmericaHost, kNorthAmericaTurn}, {"Panama", kAmericaHost, kNorthAmericaTurn},
    {"Puerto Rico", kAmericaHost, kNorthAmericaTurn}, {"Trinidad and Tobago", kAmericaHost, kNorthAmericaTurn},
    {"United States", kAmericaHost, kNorthAmericaTurn}, {"Anguilla", kAmericaHost, kNorthAmericaTurn},
    {"Guantanamo Bay", kAmericaHost, kNorthAmericaTurn},
    {"Netherlands Antilles (Former)", kAmericaHost, kNorthAmericaTurn},
    {"British Virgin Islands", kAmericaHost, kNorthAmericaTurn}, {"Northern America", kAmericaHost, kNorthAmericaTurn},
    {"Central America", kAmericaHost, kNorthAmericaTurn}, {"Saint Martin", kAmericaHost, kNorthAmericaTurn},
    {"Americas", kAmericaHost, kNorthAmericaTurn}, {"Caribbean", kAmericaHost, kNorthAmericaTurn},
    {"Saint Barthlemy", kAmericaHost, kNorthAmericaTurn},
    {"U.S. Minor Outlying Islands", kAmericaHost, kNorthAmericaTurn},
    {"Latin America and the Caribbean", kAmericaHost, kNorthAmericaTurn},
    {"Argentina", kAmericaHost, kLatinAmericaTurn}, {"Bolivia", kAmericaHost, kLatinAmericaTurn},
    {"Brazil", kAmericaHost, kLatinAmericaTurn}, {"Chile", kAmericaHost, kLatinAmericaTurn},
    {"Colombia", kAmericaHost, kLatinAmericaTurn}, {"Costa Rica", kAmericaHost, kLatinAmericaTurn},
    {"Ecuador", kAmericaHost, kLatinAmericaTurn}, {"Paraguay", kAmericaHost, kLatinAmericaTurn},
    {"Peru", kAmericaHost, kLatinAmericaTurn}, {"Uruguay", kAmericaHost, kLatinAmericaTurn},
    {"Venezuela", kAmericaHost, kLatinAmericaTurn}, {"South America", kAmericaHost, kLatinAmericaTurn},
    {"American Samoa", kAsiaPacificHost, kAsiaPacificTurn}, {"Australia", kAsiaPacificHost, kAsiaPacificTurn},
    {"Bangladesh", kAsiaPacificHost, kAsiaPacificTurn}, {"Myanmar", kAsiaPacificHost, kAsiaPacificTurn},
    {"Solomon Islands", kAsiaPacificHost, kAsiaPacificTurn}, {"Bhutan", kAsiaPacificHost, kAsiaPacificTurn},
    {"Brunei", kAsiaPacificHost, kAsiaPacificTurn}, {"Cambodia", kAsiaPacificHost, kAsiaPacificTurn},
    {"Sri Lanka", kAsiaPacificHost, kAsiaPacificTurn}, {"China", kAsiaPacificHost, kAsiaPacificTurn},
    {"Equatorial Guinea", kAsiaPacificHost, kAsiaPacificTurn}, {"Fiji", kAsiaPacificHost, kAsiaPacificTurn},
    {"Micronesia", kAsiaPacificHost, kAsiaPacificTurn}, {"Guinea", kAsiaPacificHost, kAsiaPacificTurn},
    {"Guyana", kAsiaPacificHost, kAsiaPacificTurn}, {"Hong Kong SAR", kAsiaPacificHost, kAsiaPacificTurn},
    {"Indonesia", kAsiaPacificHost, kAsiaPacificTurn}, {"India", kAsiaPacificHost, kAsiaPacificTurn},
    {"British Indian Ocean Territory", kAsiaPacificHost, kAsiaPacificTurn},
    {"Iran", kAsiaPacificHost, kAsiaPacificTurn}, {"Japan", kAsiaPacificHost, kAsiaPacificTurn},
    {"North Korea", kAsiaPacificHost, kAsiaPacificTurn}, {"Korea", kAsiaPacificHost, kAsiaPacificTurn},
    {"Laos", kAsiaPacificHost, kAsiaPacificTurn}, {"Mongolia", kAsiaPacificHost, kAsiaPacificTurn},
    {"Mauritius", kAsiaPacificHost, kAsiaPacificTurn}, {"Maldives", kAsiaPacificHost, kAsiaPacificTurn},
    {"New Zealand", kAsiaPacificHost, kAsiaPacificTurn}, {"Papua New Guinea", kAsiaPacificHost, kAsiaPacificTurn},
    {"Singapore", kAsiaPacificHost, kAsiaPacificTurn}, {"Thailand", kAsiaPacificHost, kAsiaPacificTurn},
    {"Vietnam", kAsiaPacificHost, kAsiaPacificTurn}, {"Samoa", kAsiaPacificHost, kAsiaPacificTurn},
    {"Antarctica", kAsiaPacificHost, kAsiaPacificTurn}, {"French Polynesia", kAsiaPacificHost, kAsiaPacificTurn},
    {"Guam", kAsiaPacificHost, kAsiaPacificTurn},
};

std::mutex hookLock;  // guards endpointsChanged
std::function<void()> endpointsChanged;

// Copies the hook under the lock and calls it after the lock is released. The mutex is not
// recursive, so a hook that called GF_SetEndpointsChangedHook while the lock was held would
// deadlock. A hook replaced at that moment by another thread may therefore still run once more.
void notifyEndpointsChanged() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(hookLock);
    hook = endpointsChanged;
  }
  if (hook) hook();
}

// Points all nine endpoint fields at one host. The WebSocket host stays bare while both REST URLs
// get the https scheme, so `host` must come without one. Every field is assigned, even the empty
// REST path, so that no value from an earlier setting survives next to the new host.
void setDefaultEndpoints(TGlobalState& s, const QString& host) {
  s.GV_WebSocketHost = host;
  s.GV_WebSocketPort = kDefaultCloudPort;
  s.GV_WebSocketPath = QString::fromLatin1(kDefaultWebSocketPath);
  s.GV_RestApiURL = QStringLiteral("https://") + host;
  s.GV_RestApiPort = kDefaultCloudPort;
  s.GV_RestApiPath.clear();
  s.GV_RestAPIAuthURL = QStringLiteral("https://") + host;
  s.GV_RestAPIAuthPort = kDefaultCloudPort;
  s.GV_RestAPIAuthPath = QString::fromLatin1(kDefaultRestAuthPath);
}

// The file of that name in the folder, its name compared without regard to case.
QString findFileIgnoringCase(const QString& folder, const QString& name) {
  // An empty name would make QDir mean the current directory, and a file lying there by chance
  // would be taken.
  if (folder.isEmpty()) return {};
  QDir dir(folder);
  if (!dir.exists()) return {};
  // The exact spelling is tried first: it saves listing the folder, and it wins when several files
  // differ only in case.
  const QFileInfo exact(dir.filePath(name));
  if (exact.isFile()) return exact.absoluteFilePath();
  for (const QFileInfo& info : dir.entryInfoList(QDir::Files)) {
    if (info.fileName().compare(name, Qt::CaseInsensitive) == 0) return info.absoluteFilePath();
  }
  return {};
}

}  // namespace

QString NF_DefaultCloudHost() { return QString::fromLatin1(kGlobalHost); }

// Replaces the earlier hook; an empty function switches the notification off. Registering does not
// call the hook, so a listener that needs the present values must read them itself.
void GF_SetEndpointsChangedHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hookLock);
  endpointsChanged = std::move(hook);
}

// Searches the home root first and the program folder second, so a file in the home root hides one
// beside the program. The search is done afresh on each call, so a file added or removed later
// counts from the next call on.
QString GF_ServerConfigFilePath() {
  const QString name = QString::fromLatin1(kServerConfigFileName);
  const QString fromHome = findFileIgnoringCase(PlatformOS().homeRoot(), name);
  if (!fromHome.isEmpty()) return fromHome;
  QString programPath = GF_State()->GV_ProgramPath;
  // While the program path is not set in the state, the folder of the program file stands in for
  // it.
  if (programPath.isEmpty()) programPath = QFileInfo(GF_State()->GV_AppFileName).absolutePath();
  return findFileIgnoringCase(programPath, name);
}

// Turns the stored text into a host and resets all endpoints to it. "a.example (Europe)" gives
// "a.example". "Automatic", an empty text and a bare "a.example" without " (" all lead to the
// default cloud host.
void GF_SetServerFromFQDN(const QString& Value) {
  QString host;
  if (!Value.isEmpty()) {
    // "host (Region)": the host is what stands before " ("; without " (" nothing is left.
    const int cut = int(Value.indexOf(QStringLiteral(" (")));
    host = cut >= 0 ? Value.left(cut) : QString();
  }
  // "Automatic" alone was already emptied by the cut above; the comparison catches the form with a
  // region behind it, such as "Automatic (Europe)".
  const bool custom = !host.isEmpty() && host != QLatin1String(kServerChoiceAutomatic);
  GF_UpdateState([&](TGlobalState& s) { setDefaultEndpoints(s, custom ? host : NF_DefaultCloudHost()); });
  notifyEndpointsChanged();
}

// Picks one source and applies it whole; the stored choice is not consulted when an override file
// exists. A std::exception on the way is logged and not passed on, so the caller gets no sign of
// failure.
void GF_GetWebSocketPort(TDBUser* userDB) {
  try {
    const QString file = GF_ServerConfigFilePath();
    if (file.isEmpty()) {
      // With neither a given database nor a global one, the value stays empty and the default
      // cloud host is set.
      TDBUser* db = userDB ? userDB : GV_UserDB.get();
      const QString value = db ? db->GetConfigValueS(QString::fromLatin1(kSettingServerChoice)) : QString();
      GF_Log(QStringLiteral("[GF_GetWebSocketPort]:From DB ( ") + (db ? db->PathDB() : QString()) +
             QStringLiteral(" ) ") + value);
      GF_SetServerFromFQDN(value);
      // GF_SetServerFromFQDN has already notified the listener; going on would apply and announce
      // the endpoints a second time.
      return;
    }
    GF_Log(QStringLiteral("[GF_GetWebSocketPort]: Custom configuration file found"));
    const TOwnIniFile ini(file);
    const QString host = NF_DefaultCloudHost();
    const QString https = QStringLiteral("https://") + host;
    // Collected before the state update and keyed by position in the section ("0", "1" and so on),
    // not by the key in the file. The keys are texts, so the map's order puts "10" before "2".
    QMap<QString, TIceServerEntry> iceServers;
    const bool customIce = ini.SectionExists(QStringLiteral("IceServers"));
    if (customIce) {
      const QStringList keys = ini.ReadSection(QStringLiteral("IceServers"));
      for (int i = 0; i < keys.size(); ++i) {
        // Fields are split at "|" in the order URL, type, port, user name, password:
        // "h|T|3478|u|p" gives port 3478. Missing trailing fields are allowed, since value()
        // returns an empty text for them, so "h" alone gives a URL with port 0.
        const QStringList fields = ini.ReadString(QStringLiteral("IceServers"), keys.at(i), QString()).split(u'|');
        TIceServerEntry entry;
        entry.URL = fields.value(0);
        entry.TType = fields.value(1);
        bool ok = false;
        entry.port = fields.value(2).trimmed().toInt(&ok);
        if (!ok) entry.port = 0;
        entry.username = fields.value(3);
        entry.password = fields.value(4);
        // Only the URL is logged; the user name and password of the entry are kept out of the log.
        GF_Log(QStringLiteral("[GF_GetWebSocketPort]: ") + entry.URL + QStringLiteral(" added "));
        iceServers.insert(QString::number(i), entry);
      }
    }
    // Each missing key falls back on its own, so a file with only a ServerWebSocket section leaves
    // both REST endpoints on the default cloud host. Texts from the file are used as written: a
    // REST URL must bring its scheme, as the default does, while the WebSocket URL default is a
    // bare host.
    GF_UpdateState([&](TGlobalState& s) {
      s.GV_WebSocketHost = ini.ReadString(QStringLiteral("ServerWebSocket"), QStringLiteral("URL"), host);
      s.GV_WebSocketPort = ini.ReadInteger(QStringLiteral("ServerWebSocket"), QStringLiteral("port"), kDefaultCloudPort);
      s.GV_WebSocketPath = ini.ReadString(QStringLiteral("ServerWebSocket"), QStringLiteral("path"),
                                          QString::fromLatin1(kDefaultWebSocketPath));
      s.GV_RestApiURL = ini.ReadString(QStringLiteral("RestAPI"), QStringLiteral("URL"), https);
      s.GV_RestApiPort = ini.ReadInteger(QStringLiteral("RestAPI"), QStringLiteral("port"), kDefaultCloudPort);
      s.GV_RestApiPath = ini.ReadString(QStringLiteral("RestAPI"), QStringLiteral("path"), QString());
      s.GV_RestAPIAuthURL = ini.ReadString(QStringLiteral("RestAPIAuth"), QStringLiteral("URL"), https);
      s.GV_RestAPIAuthPort = ini.ReadInteger(QStringLiteral("RestAPIAuth"), QStringLiteral("port"), kDefaultCloudPort);
      s.GV_RestAPIAuthPath = ini.ReadString(QStringLiteral("RestAPIAuth"), QStringLiteral("path"),
                                            QString::fromLatin1(kDefaultRestAuthPath));
      // Depends on the section being present, so an empty IceServers section also sets the flag.
      s.GV_CustomIceServers = customIce;
      for (auto it = iceServers.cbegin(); it != iceServers.cend(); ++it) s.GV_IceServers.insert(it.key(), it.value());
    });
    // Fetched after the update so that the log shows the values now in force.
    const auto state = GF_State();
    GF_Log(QStringLiteral("[GF_GetWebSocketPort]: WEBSocketHost=") + state->GV_WebSocketHost +
           QStringLiteral(" GV_RestApiURL=") + state->GV_RestApiURL + QStringLiteral(" GV_RestAPIAuthURL=") +
           state->GV_RestAPIAuthURL);
    notifyEndpointsChanged();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[GF_GetWebSocketPort] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

// Takes the country from the region of the system locale, not from where the computer is. Without
// a region the result is empty, and the server lookup then stays with its European defaults.
QString NF_GetCountryName() {
  const QLocale locale = QLocale::system();
  if (locale.territory() == QLocale::AnyTerritory) return {};
  QString name = QLocale::territoryToString(locale.territory());
  // Names that this table writes differently from the locale library.
  static const QMap<QString, QString> aliases = {
      {QStringLiteral("Hong Kong"), QStringLiteral("Hong Kong SAR")},
      {QStringLiteral("South Korea"), QStringLiteral("Korea")},
      {QStringLiteral("Saint Barthelemy"), QStringLiteral("Saint Barthlemy")},
      {QStringLiteral("United States Outlying Islands"), QStringLiteral("U.S. Minor Outlying Islands")},
      {QStringLiteral("United States Minor Outlying Islands"), QStringLiteral("U.S. Minor Outlying Islands")},
  };
  // A name without an alias passes unchanged; "South Korea" becomes "Korea", as the table has it.
  return aliases.value(name, name);
}

// Starts from the European answer and replaces it only when a row matches. For Brazil, SOCKET
// gives kAmericaHost, API and AUTH give the same host with https in front, and COTURN gives
// kLatinAmericaTurn. A role other than these four gets the European https address whatever the
// country.
QString NF_ServerAddressForCountry(const QString& Role, const QString& Country) {
  QString result = Role == QLatin1String("SOCKET") ? QString::fromLatin1(kEuropeHost)
                                                   : QStringLiteral("https://") + QString::fromLatin1(kEuropeHost);
  // TURN has its own host and no scheme, so the https default set above must not reach this role.
  if (Role == QLatin1String("COTURN")) result = QString::fromLatin1(kEuropeTurn);
  // The lookup never changes the debug mode: it only reads the table.
  if (!Country.isEmpty()) {
    const QString wanted = Country.toUpper();
    for (const RegionRow& row : kRegionRows) {
      // The whole name must be equal, not just part of it, so "Guinea" does not match the row
      // "Papua New Guinea".
      if (QString::fromLatin1(row.country).toUpper() != wanted) continue;
      if (Role == QLatin1String("SOCKET"))
        result = QString::fromLatin1(row.server);
      else if (Role == QLatin1String("API") || Role == QLatin1String("AUTH"))
        result = QStringLiteral("https://") + QString::fromLatin1(row.server);
      else if (Role == QLatin1String("COTURN"))
        result = QString::fromLatin1(row.turn);
      break;
    }
  }
  GF_Log(QStringLiteral("[NF_GetServerAddressFromTableCode] - sResult Server: ") + result +
         QStringLiteral(" for CountryName: ") + Country);
  return result;
}

QString NF_GetServerAddressFromTableCode(const QString& Role) {
  return NF_ServerAddressForCountry(Role, NF_GetCountryName());
}

QString NF_GetServerAddress(const QString& Role) { return NF_GetServerAddressFromTableCode(Role); }

bool NF_ParseProxyText(const QString& ProxyServer, QString& Host, int& Port) {
  // Cleared first, so a false result leaves an empty host and port 0 rather than the caller's old
  // values.
  Host.clear();
  Port = 0;
  QString text = ProxyServer.trimmed();
  while (text.endsWith(u'/')) text.chop(1);
  if (text.isEmpty()) return false;
  const QStringList parts = text.split(u':');
  bool ok = false;
  switch (parts.size()) {
    case 1:
      Host = parts.at(0);
      return true;
    case 2:
      Host = parts.at(0);
      Port = parts.at(1).toInt(&ok);
      // An unreadable port does not reject the text: the host is kept, the result is true, and
      // port 0 tells the caller that no port is known.
      if (!ok) Port = 0;
      return true;
    case 3:
      // The first colon belonged to the scheme, so the two parts are joined again.
      Host = parts.at(0) + u':' + parts.at(1);
      Port = parts.at(2).toInt(&ok);
      if (!ok) Port = 0;
      return true;
    default:
      return false;
  }
}

// The first variable that is not blank decides, with lower case before upper case. If its text
// cannot be parsed the result is false, and the later variables are not tried.
bool NF_GetSystemProxy(QString& Host, int& Port) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
    const QString value = qEnvironmentVariable(name);
    if (!value.trimmed().isEmpty()) return NF_ParseProxyText(value, Host, Port);
  }
  Host.clear();
  Port = 0;
  return false;
}

// Looks only at the local IPv4 addresses and sends nothing, so true does not prove that the
// internet can be reached. A failing query counts as not connected.
bool NF_IsInternetConnected() {
  try {
    return !PlatformOS().localIPv4Addresses().isEmpty();
  } catch (...) {
    GF_LogCurrentException("[NF_IsInternetConnected]");
    return false;
  }
}

// Sends a HEAD request and blocks until it ends or times out. The wait runs a nested event loop,
// so other events of the calling thread are handled meanwhile and may re-enter the caller.
bool NF_IsUrlReachable(const QString& Url, int timeoutMs) {
  try {
    const QUrl url(Url);
    // A server on this computer can answer without any network, so loopback URLs skip the
    // connection check.
    const bool loopback = url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("localhost");
    if (!loopback && !NF_IsInternetConnected()) return false;
    if (!url.isValid() || url.scheme().isEmpty()) return false;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Morvane Remote"));
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = manager.head(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Second limit in case the request's own timeout does not end it. It fires 500 ms later, at
    // 10500 ms for a timeout of 10000, so the request normally finishes first.
    QTimer::singleShot(timeoutMs + 500, &loop, &QEventLoop::quit);
    // If the reply had already finished, its signal would not come again and the loop would wait
    // for the timer.
    if (!reply->isFinished()) loop.exec();
    // The status attribute exists only when an HTTP response arrived: a 404 counts as an answer, a
    // refused connection or a timeout does not.
    const bool answered = reply->isFinished() &&
                          reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    reply->abort();
    reply->deleteLater();
    return answered;
  } catch (...) {
    GF_LogCurrentException("[NF_IsUrlReachable]");
    return false;
  }
}

bool NF_IsSameSubnet(const QString& Ip1, const QString& Ip2) {
  const QStringList a = Ip1.split(u'.');
  const QStringList b = Ip2.split(u'.');
  if (a.size() != 4 || b.size() != 4) return false;
  return a.at(0) == b.at(0) && a.at(1) == b.at(1) && a.at(2) == b.at(2);
}
