/*
 * Stores each grant as one expiry time under a directed "controller|host" key and compares it with
 * the caller's clock at lookup, so an expired entry counts as absent even while it is still in the
 * table.
 */
#include "cloudservice/cloud_connect_grants.h"

namespace {
// Many distinct pairs must not grow the table without bound: expired ones go first.
constexpr qsizetype kMaxGrants = 100000;
}  // namespace

TConnectGrants::TConnectGrants(qint64 lifetimeSeconds) : lifetimeSeconds_(lifetimeSeconds) {}

QString TConnectGrants::key(const QString& controllerId, const QString& hostId) {
  return controllerId + QLatin1Char('|') + hostId;
}

void TConnectGrants::purgeIfFull(qint64 nowSecs) {
  if (grants_.size() < kMaxGrants) return;
  for (auto it = grants_.begin(); it != grants_.end();)
    it = it.value() <= nowSecs ? grants_.erase(it) : std::next(it);
}

void TConnectGrants::Grant(const QString& controllerId, const QString& hostId, qint64 nowSecs) {
  if (controllerId.isEmpty() || hostId.isEmpty()) return;
  const std::lock_guard<std::mutex> guard(grantsLock_);
  purgeIfFull(nowSecs);
  grants_.insert(key(controllerId, hostId), nowSecs + lifetimeSeconds_);
}

bool TConnectGrants::Allows(const QString& controllerId, const QString& hostId, qint64 nowSecs) const {
  const std::lock_guard<std::mutex> guard(grantsLock_);
  const auto it = grants_.constFind(key(controllerId, hostId));
  return it != grants_.constEnd() && it.value() > nowSecs;
}

// Looks for a's grant for b first, then b's for a, and renews just the one found. With a lifetime
// of 600, a renewal at 1000 moves the expiry to 1600. An expired grant is skipped, so renewal
// cannot bring it back.
bool TConnectGrants::AllowsPair(const QString& a, const QString& b, qint64 nowSecs, bool renew) {
  const std::lock_guard<std::mutex> guard(grantsLock_);
  for (const QString& k : {key(a, b), key(b, a)}) {
    auto it = grants_.find(k);
    if (it == grants_.end() || it.value() <= nowSecs) continue;
    if (renew) it.value() = nowSecs + lifetimeSeconds_;
    return true;
  }
  return false;
}
