#pragma once
// Hands the host's relayed peer messages to the desktop viewer that holds the session. When a
// viewer was just started its pipe is not up yet: its client tries to connect for at most 10 s
// while the messages for that host wait here, in order; they go out when the pipe connects and
// are dropped (logged) when it does not. A viewer opens its pipe a tenth of a second or so
// after it starts and the host's offer waits in this queue until then, so the first two
// seconds are tried every 20 ms (the picture follows the pipe at once); a viewer that takes
// longer is tried every 200 ms. Nothing blocks the user-interface thread
// meanwhile, so other gateway messages are handled as they come.
//
// Lives on the user-interface thread.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "connection/connection_ports.h"
#include "connection/gateway_socket.h"

class TViewerRelayQueue {
 public:
  static constexpr int kFirstTryIntervalMs = 20;
  static constexpr int kFirstTriesMs = 2000;
  static constexpr int kTryIntervalMs = 200;
  static constexpr int kConnectLimitMs = 10000;
  static constexpr int kMaxWaitingTexts = 256;

  TViewerRelayQueue(IViewerPipes& pipes, IGatewayTimers& timers);
  ~TViewerRelayQueue();

  std::function<qint64()> nowMs;
  std::function<void(const QString&)> log;

  // Starts connecting the pipe of a viewer just registered for the host.
  void BeginConnect(const QString& hostId);
  // Writes the text to the host's viewer when its pipe is connected, keeps it while the pipe is
  // being connected, drops it otherwise. True when written or kept.
  bool Relay(const QString& hostId, const QByteArray& text);
  bool Waiting(const QString& hostId) const { return waiting_.contains(hostId); }

 private:
  struct Pending {
    QList<QByteArray> texts;
    qint64 startedMs = 0;
    std::unique_ptr<IGatewayTimer> timer;
  };
  void tryConnect(const QString& hostId);
  void say(const QString& line) const;

  IViewerPipes& pipes_;
  IGatewayTimers& timers_;
  QHash<QString, std::shared_ptr<Pending>> waiting_;
};
