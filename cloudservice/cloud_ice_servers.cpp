/*
 * Turns the configured STUN and TURN addresses into the entries handed to clients. CloudIceServers
 * parses each address, lists STUN first, and adds TURN entries only when a secret is configured.
 * All TURN entries of one call share a single credential that expires turnTtlSeconds after
 * nowSecs.
 */
#include "cloudservice/cloud_ice_servers.h"

#include <QUrlQuery>

#include "cloudservice/cloud_auth.h"

namespace {

constexpr int kDefaultIcePort = 3478;

// Works from the outside in: the query goes first, then the port after the last colon, then the
// scheme. "turn:host:3478?transport=tcp" gives transport "tcp", port 3478 and host "host"; in
// "turn:host" the text after the last colon is no number, so the default port stands.
TCloudIceServer parse(const QString& id, const QString& configured, const QString& type) {
  TCloudIceServer e;
  e.id = id;
  e.type = type;
  QString url = configured.trimmed();
  e.transport = QStringLiteral("udp");
  const int qm = url.indexOf(QLatin1Char('?'));
  if (qm >= 0) {
    const QUrlQuery query(url.mid(qm + 1));
    if (query.hasQueryItem(QStringLiteral("transport")))
      e.transport = query.queryItemValue(QStringLiteral("transport"));
    url = url.left(qm);
  }
  const int lastColon = url.lastIndexOf(QLatin1Char(':'));
  bool portOk = false;
  const int port = lastColon > 0 ? url.mid(lastColon + 1).toInt(&portOk) : 0;
  e.port = portOk ? port : kDefaultIcePort;
  e.address = url;
  QString host = portOk ? url.left(lastColon) : url;
  const int schemeEnd = host.indexOf(QLatin1Char(':'));
  // "turn:host" -> "host"; an IPv6 literal keeps its brackets.
  if (schemeEnd > 0 && !host.startsWith(QLatin1Char('['))) host = host.mid(schemeEnd + 1);
  e.host = host;
  return e;
}

}  // namespace

QList<TCloudIceServer> CloudIceServers(const TCloudServiceConfig& config, const QString& userIn,
                                       qint64 nowSecs) {
  QList<TCloudIceServer> list;
  int n = 0;
  for (const QString& url : config.stunUrls)
    list.append(parse(QStringLiteral("stun%1").arg(n++), url, QStringLiteral("stun")));
  if (config.turnSecret.isEmpty()) return list;
  const QString user = userIn.isEmpty() ? QStringLiteral("morvane") : userIn;
  const CloudAuth::TurnCredential cred =
      CloudAuth::MakeTurnCredential(config.turnSecret, user, nowSecs + config.turnTtlSeconds);
  // Numbering restarts, so the first TURN entry is "turn0".
  n = 0;
  for (const QString& url : config.turnUrls) {
    TCloudIceServer e = parse(QStringLiteral("turn%1").arg(n++), url, QStringLiteral("turn"));
    e.username = cred.username;
    e.password = cred.password;
    list.append(e);
  }
  return list;
}
