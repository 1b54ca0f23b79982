#pragma once
// The HTTP/1.1 server that carries the REST API (plain or TLS), reading requests itself (with
// THttpRequestReader) so that every bound holds before a byte is kept: the request head is
// limited in size and fields, a body is refused with 413 from its announced length (or, when
// chunked, as soon as it grows past the route's limit) and never read into memory, a request
// must arrive whole within the request time-out and a kept-alive connection may stay silent only
// for the idle time-out, connections are capped in total and per address, a connection reads at
// most a few requests ahead of its answers and is dropped when it does not read them. Answers
// leave in the order of the requests, whichever worker ends first.
//
// Requests run on two pools: the routes that check a password with the deliberately slow hash on
// their own pool (with a cap per address), everything else on the other, so a flood of logins
// never holds up the cheap routes.
//
// Lives on the thread that runs its event loop; the workers hand their answers back to it.

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "cloudservice/cloud_rest_api.h"

class QTcpSocket;

struct TCloudHttpLimits {
  qsizetype maxHeadBytes = 16 * 1024;  // request line and header fields
  int maxHeaderFields = 100;
  int requestTimeoutMs = 10000;  // a request's head and body; a new connection's TLS handshake
  int idleTimeoutMs = 30000;     // a connection with no request begun and no answer pending
  int maxConnections = 10000;
  int maxPerSource = 256;
  int maxSlowPerSource = 8;      // password checks of one address waiting or running
  int maxQueuedPerConnection = 16;  // requests read ahead of their answers
  qint64 maxBacklogBytes = 8 * 1024 * 1024;  // answers the client has not read
  int lingerMs = 2000;  // after a refusal, what the client still sends is read and dropped this long
};

class TCloudHttpServer : public QObject {
 public:
  TCloudHttpServer(TCloudRestApi& api, QThreadPool& workers, QThreadPool& slowWorkers,
                   const TCloudHttpLimits& limits);
  ~TCloudHttpServer() override;
  TCloudHttpServer(const TCloudHttpServer&) = delete;
  TCloudHttpServer& operator=(const TCloudHttpServer&) = delete;

  // HTTPS with this configuration (certificate and key set); call before Listen.
  void SetTls(const QSslConfiguration& tls);
  // The port listened on; 0 with the reason in *error.
  quint16 Listen(const QHostAddress& address, quint16 port, QString* error);
  int ConnectionCount() const { return static_cast<int>(connections_.size()); }

  // One line per refused connection and per pause in accepting; never a request's content.
  std::function<void(const QString&)> log;

 private:
  class Listener;
  struct Connection;
  struct Answer;

  void onAcceptable();
  // Takes an accepted descriptor: a connection of its own, or refused when over a cap.
  void admit(int fd);
  void onReadyRead(quint64 id);
  void onBytesWritten(quint64 id);
  void drop(quint64 id);
  void sweep();

  // Reads and handles what a connection sent, as far as its queue allows.
  void process(Connection& c);
  // Hands the request its reader has whole to a worker.
  void dispatch(Connection& c);
  void refuse(Connection& c, int status, const char* text);
  void finished(quint64 id, quint64 sequence, QByteArray bytes);
  void flush(Connection& c);
  void startClosing(Connection& c);
  void say(const QString& line) const;
  qint64 nowMs() const;

  TCloudRestApi& api_;
  QThreadPool& workers_;
  QThreadPool& slowWorkers_;
  const TCloudHttpLimits limits_;
  std::optional<QSslConfiguration> tls_;
  QTimer sweep_;
  QTimer resumeAccepting_;
  bool acceptFailing_ = false;  // accepting fails (out of descriptors) since the last success
  quint64 nextId_ = 1;
  quint64 nextSequence_ = 1;
  QHash<quint64, std::shared_ptr<Connection>> connections_;
  QHash<QString, int> perSource_;
  // Password checks of each address waiting or running; changed on this thread only.
  QHash<QString, int> slowPerSource_;
  std::unique_ptr<Listener> listener_;  // last: it goes first
};
