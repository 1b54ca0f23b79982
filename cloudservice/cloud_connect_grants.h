#pragma once
// Which controller may ask to connect to which host. A controller that passes where-is-host for
// a host (it gave the host's password) holds a grant for that host for a while; the REST API
// answers its connection report only then, and the gateway relays its connection request and the
// negotiation that follows only between such a pair. A relayed message renews the grant, so a
// session that keeps talking keeps it.
//
// Shared by the REST workers and the gateway's thread; every call takes grantsLock_.

#include <QHash>
#include <QString>
#include <mutex>

class TConnectGrants {
 public:
  explicit TConnectGrants(qint64 lifetimeSeconds = kDefaultLifetimeSeconds);

  static constexpr qint64 kDefaultLifetimeSeconds = 600;

  void Grant(const QString& controllerId, const QString& hostId, qint64 nowSecs);
  // The controller holds an unexpired grant for the host.
  bool Allows(const QString& controllerId, const QString& hostId, qint64 nowSecs) const;
  // Either of the two holds a grant for the other; with `renew` the grant found is extended.
  bool AllowsPair(const QString& a, const QString& b, qint64 nowSecs, bool renew);

 private:
  static QString key(const QString& controllerId, const QString& hostId);
  void purgeIfFull(qint64 nowSecs);

  const qint64 lifetimeSeconds_;
  mutable std::mutex grantsLock_;
  QHash<QString, qint64> grants_;  // "controller|host" -> expiry (seconds)
};
