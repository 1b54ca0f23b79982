/*
 * Keeps one entry per host while its viewer's pipe is coming up, and a timer retries the
 * connection until it succeeds or the limit passes. Either way the entry goes, and Relay then
 * writes directly or refuses.
 */
#include "connection/viewer_relay_queue.h"

#include "foundation/clock.h"

TViewerRelayQueue::TViewerRelayQueue(IViewerPipes& pipes, IGatewayTimers& timers)
    : pipes_(pipes), timers_(timers) {
  nowMs = [] { return MorvaneClock::nowMsSinceEpoch(); };
}

TViewerRelayQueue::~TViewerRelayQueue() {
  // The timer callbacks capture this object, so they must not fire after it is gone.
  for (auto& p : waiting_)
    if (p->timer) p->timer->Stop();
}

void TViewerRelayQueue::say(const QString& line) const {
  if (log) log(line);
}

void TViewerRelayQueue::BeginConnect(const QString& hostId) {
  // A repeated call keeps the first start time and the texts already queued.
  if (waiting_.contains(hostId)) return;
  auto pending = std::make_shared<Pending>();
  pending->startedMs = nowMs();
  pending->timer = timers_.Create();
  waiting_.insert(hostId, pending);
  tryConnect(hostId);
}

void TViewerRelayQueue::tryConnect(const QString& hostId) {
  auto it = waiting_.find(hostId);
  if (it == waiting_.end()) return;
  // This copy keeps the queued texts alive after the entry is erased.
  std::shared_ptr<Pending> pending = it.value();
  if (pipes_.TryToConnect(hostId)) {
    waiting_.erase(it);
    for (const QByteArray& text : pending->texts) pipes_.WriteLine(hostId, text);
    return;
  }
  const qint64 elapsed = nowMs() - pending->startedMs;
  if (elapsed > kConnectLimitMs) {
    waiting_.erase(it);
    say(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2]: pipe not connect after ") + QString::number(elapsed) +
        QStringLiteral(" (") + QString::number(pending->texts.size()) + QStringLiteral(" messages dropped)"));
    return;
  }
  // At 1999 ms the next try comes in 20 ms, at 2000 ms in 200 ms.
  pending->timer->Start(elapsed < kFirstTriesMs ? kFirstTryIntervalMs : kTryIntervalMs,
                        [this, hostId] { tryConnect(hostId); });
}

bool TViewerRelayQueue::Relay(const QString& hostId, const QByteArray& text) {
  auto it = waiting_.find(hostId);
  if (it != waiting_.end()) {
    // The 257th text is refused; the 256 before it stay queued.
    if ((*it)->texts.size() >= kMaxWaitingTexts) {
      say(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2]: too many messages wait for the viewer of ") + hostId);
      return false;
    }
    (*it)->texts.append(text);
    return true;
  }
  if (pipes_.IsConnected(hostId)) return pipes_.WriteLine(hostId, text);
  return false;
}
