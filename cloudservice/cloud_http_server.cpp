#include "cloudservice/cloud_http_server.h"

#include "cloudservice/cloud_http_request_reader.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Json = nlohmann::ordered_json;

// Bytes taken from a socket at a time; also the most the socket itself holds for us.
constexpr qint64 kReadChunk = 64 * 1024;
// After a refusal the rest of a large body is not read to its end: past this the connection goes.
constexpr qint64 kMaxDrainBytes = 1024 * 1024;
// Accepting pauses this long when the process is out of descriptors.
constexpr int kAcceptPauseMs = 250;
// Connections taken in one go before other events get their turn.
constexpr int kAcceptsPerWakeUp = 64;

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

QByteArray responseBytes(const TRestResponse& r, bool close) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reasonPhrase(r.status) + "\r\n";
  for (const auto& h : r.headers) out += h.first + ": " + h.second + "\r\n";
  out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  out += r.body;
  return out;
}

TRestResponse messageResponse(int status, const char* text) {
  TRestResponse r;
  r.status = status;
  r.body = QByteArray::fromStdString(Json{{"message", text}}.dump());
  r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  return r;
}

QString sourceOf(const QHostAddress& peer) {
  bool isV4 = false;
  const quint32 v4 = peer.toIPv4Address(&isV4);
  return isV4 ? QHostAddress(v4).toString() : peer.toString();
}

}  // namespace

// The listening socket, served by a notifier of its own rather than QTcpServer: Qt 6.4 takes a
// failed accept for lack of descriptors as a passing error and polls again at once, which spins
// a core while the process is full. Here such a failure pauses accepting for a moment instead.
class TCloudHttpServer::Listener {
 public:
  ~Listener() {
    notifier.reset();
    if (fd >= 0) ::close(fd);
  }
  // Binds and listens; false with the reason in *error.
  bool listen(const QHostAddress& address, quint16 port, QString* error) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    if (v4) {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      a->sin_addr.s_addr = htonl(address.toIPv4Address());
      length = sizeof(sockaddr_in);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      const Q_IPV6ADDR bytes = address.toIPv6Address();
      memcpy(&a->sin6_addr, &bytes, sizeof bytes);
      a->sin6_scope_id = address.scopeId().toUInt();
      length = sizeof(sockaddr_in6);
    }
    fd = ::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    // "Any" without a protocol listens on both; an IPv6 address only on IPv6.
    const int v6Only = address == QHostAddress(QHostAddress::Any) ? 0 : 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        (!v4 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only) != 0) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      if (error) *error = QString::fromLocal8Bit(strerror(errno));
      return false;
    }
    return true;
  }
  quint16 port() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
    return storage.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port)
                                        : ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }

  int fd = -1;
  std::unique_ptr<QSocketNotifier> notifier;
};

struct TCloudHttpServer::Answer {
  quint64 sequence = 0;
  bool done = false;
  bool closeAfter = false;
  QByteArray bytes;  // the whole answer as it goes out
};

struct TCloudHttpServer::Connection {
  enum class Phase { Reading, Refused, Draining };

  quint64 id = 0;
  QTcpSocket* socket = nullptr;  // a child of the listener; freed on drop
  QString source;
  bool secure = false;
  Phase phase = Phase::Reading;
  std::unique_ptr<THttpRequestReader> reader;
  bool requestBegun = false;
  bool writeShut = false;
  qint64 drained = 0;
  qint64 deadlineMs = 0;  // 0: none (the server's own work is pending)
  std::deque<Answer> answers;
};

TCloudHttpServer::TCloudHttpServer(TCloudRestApi& api, QThreadPool& workers, QThreadPool& slowWorkers,
                                   const TCloudHttpLimits& limits)
    : api_(api), workers_(workers), slowWorkers_(slowWorkers), limits_(limits) {
  const int shortest = std::min(limits_.requestTimeoutMs, limits_.idleTimeoutMs);
  sweep_.setInterval(std::clamp(shortest / 4, 20, 250));
  connect(&sweep_, &QTimer::timeout, this, &TCloudHttpServer::sweep);
  resumeAccepting_.setSingleShot(true);
  resumeAccepting_.setInterval(kAcceptPauseMs);
  connect(&resumeAccepting_, &QTimer::timeout, this, [this] {
    if (listener_ && listener_->notifier) listener_->notifier->setEnabled(true);
  });
}

TCloudHttpServer::~TCloudHttpServer() {
  sweep_.stop();
  for (const auto& c : std::as_const(connections_)) {
    c->socket->disconnect(this);
    c->socket->abort();
  }
  connections_.clear();
  listener_.reset();
}

void TCloudHttpServer::SetTls(const QSslConfiguration& tls) { tls_ = tls; }

quint16 TCloudHttpServer::Listen(const QHostAddress& address, quint16 port, QString* error) {
  listener_ = std::make_unique<Listener>();
  if (!listener_->listen(address, port, error)) {
    listener_.reset();
    return 0;
  }
  listener_->notifier = std::make_unique<QSocketNotifier>(listener_->fd, QSocketNotifier::Read);
  connect(listener_->notifier.get(), &QSocketNotifier::activated, this, &TCloudHttpServer::onAcceptable);
  sweep_.start();
  return listener_->port();
}

qint64 TCloudHttpServer::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TCloudHttpServer::say(const QString& line) const {
  if (log) log(line);
}

void TCloudHttpServer::onAcceptable() {
  for (int taken = 0; taken < kAcceptsPerWakeUp; ++taken) {
    const int fd = ::accept4(listener_->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      if (acceptFailing_) say(QStringLiteral("[http] accepting connections again"));
      acceptFailing_ = false;
      admit(fd);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    // Out of descriptors (or another failure): wait a moment rather than spin, while the
    // time-outs free descriptors that idle and slow connections hold.
    const QString why = QString::fromLocal8Bit(strerror(errno));
    listener_->notifier->setEnabled(false);
    if (!acceptFailing_)
      say(QStringLiteral("[http] cannot accept (%1); trying every %2 ms").arg(why).arg(kAcceptPauseMs));
    acceptFailing_ = true;
    resumeAccepting_.start();
    return;
  }
}

void TCloudHttpServer::admit(int fd) {
  std::unique_ptr<QTcpSocket> owned;
  if (tls_) {
    auto ssl = std::make_unique<QSslSocket>(this);
    if (!ssl->setSocketDescriptor(fd)) {
      ::close(fd);
      return;
    }
    ssl->setSslConfiguration(*tls_);
    ssl->startServerEncryption();
    owned = std::move(ssl);
  } else {
    owned = std::make_unique<QTcpSocket>(this);
    if (!owned->setSocketDescriptor(fd)) {
      ::close(fd);
      return;
    }
  }
  QTcpSocket* socket = owned.release();  // owned by this server (its Qt parent) from here on
  const QString source = sourceOf(socket->peerAddress());
  const bool secure = tls_.has_value();
  const bool full = connections_.size() >= limits_.maxConnections;
  if (full || perSource_.value(source) >= limits_.maxPerSource) {
    say(QStringLiteral("[http] connection from %1 refused: %2")
            .arg(source, full ? QStringLiteral("too many connections")
                              : QStringLiteral("too many connections from one address")));
    if (!secure) {
      socket->write(responseBytes(messageResponse(503, "Too many connections"), true));
      socket->flush();
    }
    QPointer<QTcpSocket> guard(socket);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    QTimer::singleShot(1000, this, [guard] {
      if (!guard) return;
      guard->abort();
      guard->deleteLater();
    });
    return;
  }
  auto c = std::make_shared<Connection>();
  c->id = nextId_++;
  c->socket = socket;
  c->source = source;
  c->secure = secure;
  c->reader = std::make_unique<THttpRequestReader>(
      limits_.maxHeadBytes, limits_.maxHeaderFields,
      [api = &api_](const QByteArray& method, const QString& path) { return api->Limits(method, path); });
  // While the handshake runs the request time-out holds; a plain connection may wait idle.
  c->deadlineMs = nowMs() + (secure ? limits_.requestTimeoutMs : limits_.idleTimeoutMs);
  socket->setReadBufferSize(kReadChunk);
  connections_.insert(c->id, c);
  ++perSource_[source];
  const quint64 id = c->id;
  connect(socket, &QTcpSocket::readyRead, this, [this, id] { onReadyRead(id); });
  connect(socket, &QTcpSocket::bytesWritten, this, [this, id] { onBytesWritten(id); });
  connect(socket, &QTcpSocket::disconnected, this, [this, id] { drop(id); });
  if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
    connect(ssl, &QSslSocket::encrypted, this, [this, id] {
      auto it = connections_.find(id);
      if (it != connections_.end() && !(*it)->requestBegun && (*it)->answers.empty())
        (*it)->deadlineMs = nowMs() + limits_.idleTimeoutMs;
    });
    connect(ssl, &QSslSocket::errorOccurred, this, [this, id, ssl](QAbstractSocket::SocketError) {
      if (!ssl->isEncrypted()) drop(id);  // a failed handshake
    });
  }
  if (socket->bytesAvailable() > 0) onReadyRead(id);
}

void TCloudHttpServer::drop(quint64 id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  const std::shared_ptr<Connection> c = *it;
  connections_.erase(it);
  if (--perSource_[c->source] <= 0) perSource_.remove(c->source);
  c->socket->disconnect(this);
  c->socket->abort();
  c->socket->deleteLater();
}

void TCloudHttpServer::onReadyRead(quint64 id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  const std::shared_ptr<Connection> c = *it;
  process(*c);
  flush(*c);
}

void TCloudHttpServer::onBytesWritten(quint64 id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = **it;
  // The refusal or last answer is out: tell the client no more comes, and read on for a while
  // so it sees the answer instead of a reset.
  if (c.phase == Connection::Phase::Draining && !c.writeShut && c.socket->bytesToWrite() == 0 && !c.secure) {
    c.writeShut = true;
    ::shutdown(static_cast<int>(c.socket->socketDescriptor()), SHUT_WR);
  }
}

void TCloudHttpServer::sweep() {
  const qint64 now = nowMs();
  QList<quint64> expired;
  for (const auto& c : std::as_const(connections_))
    if (c->deadlineMs != 0 && now >= c->deadlineMs) expired.append(c->id);
  for (quint64 id : expired) {
    auto it = connections_.find(id);
    if (it == connections_.end()) continue;
    const std::shared_ptr<Connection> c = *it;
    if (c->requestBegun && c->phase != Connection::Phase::Refused &&
        c->phase != Connection::Phase::Draining) {
      // A request that does not arrive whole in time (a slow sender) is answered and closed.
      refuse(*c, 408, "Request not received in time");
      c->deadlineMs = now + std::min(limits_.lingerMs, limits_.requestTimeoutMs);
      flush(*c);
    } else {
      drop(id);  // idle, or done lingering
    }
  }
}

void TCloudHttpServer::process(Connection& c) {
  while (true) {
    if (c.phase == Connection::Phase::Refused || c.phase == Connection::Phase::Draining) {
      // Nothing more is handled on this connection; what still comes is read and dropped.
      while (c.socket->bytesAvailable() > 0) c.drained += c.socket->read(kReadChunk).size();
      if (c.drained > kMaxDrainBytes) c.deadlineMs = nowMs();  // the sweep ends it
      return;
    }
    if (static_cast<int>(c.answers.size()) >= limits_.maxQueuedPerConnection) return;
    const THttpRequestReader::Step step = c.reader->Next();
    if (!c.requestBegun && c.reader->RequestBegun()) {
      c.requestBegun = true;
      c.deadlineMs = nowMs() + limits_.requestTimeoutMs;
    }
    switch (step) {
      case THttpRequestReader::Step::Progress: continue;
      case THttpRequestReader::Step::Continue:
        // Only when no earlier answer is still due, so the interim answer cannot overtake it.
        if (c.answers.empty()) c.socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        continue;
      case THttpRequestReader::Step::Request: dispatch(c); continue;
      case THttpRequestReader::Step::Refused:
        refuse(c, c.reader->RefusalStatus(), c.reader->RefusalText());
        continue;
      case THttpRequestReader::Step::NeedMore: break;
    }
    if (c.socket->bytesAvailable() <= 0) return;
    c.reader->Append(c.socket->read(kReadChunk));
  }
}

void TCloudHttpServer::dispatch(Connection& c) {
  c.requestBegun = false;
  c.deadlineMs = 0;
  Answer answer;
  answer.sequence = nextSequence_++;
  answer.closeAfter = c.reader->CloseAfter();
  const quint64 sequence = answer.sequence;
  TRestRequest request = c.reader->TakeRequest();
  request.source = c.source;
  request.secure = c.secure;

  const bool slow = api_.Limits(request.method, request.path).slow;
  if (slow && slowPerSource_.value(c.source) >= limits_.maxSlowPerSource) {
    answer.done = true;
    answer.bytes = responseBytes(messageResponse(429, "Too many requests at once. Try again later."), answer.closeAfter);
    c.answers.push_back(std::move(answer));
    return;
  }
  c.answers.push_back(std::move(answer));
  QString slowSource;
  if (slow) {
    ++slowPerSource_[c.source];
    slowSource = c.source;
  }
  // The request runs on a worker; its answer comes back here to be written in order.
  QPointer<TCloudHttpServer> self(this);
  TCloudRestApi* api = &api_;
  const quint64 id = c.id;
  // The worker also puts the answer into its bytes, so this thread only writes them.
  const bool closeAfter = c.answers.back().closeAfter;
  (slow ? slowWorkers_ : workers_).start([self, api, id, sequence, slowSource, closeAfter, r = std::move(request)] {
    QByteArray bytes = responseBytes(api->Handle(r), closeAfter);
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, id, sequence, slowSource, bytes = std::move(bytes)]() mutable {
          if (!self) return;
          if (!slowSource.isEmpty()) {
            auto it = self->slowPerSource_.find(slowSource);
            if (it != self->slowPerSource_.end() && --it.value() <= 0) self->slowPerSource_.erase(it);
          }
          self->finished(id, sequence, std::move(bytes));
        },
        Qt::QueuedConnection);
  });
}

void TCloudHttpServer::refuse(Connection& c, int status, const char* text) {
  Answer answer;
  answer.sequence = nextSequence_++;
  answer.done = true;
  answer.closeAfter = true;
  answer.bytes = responseBytes(messageResponse(status, text), true);
  c.answers.push_back(std::move(answer));
  c.phase = Connection::Phase::Refused;
  c.requestBegun = false;
  c.deadlineMs = 0;  // earlier answers still due are written first
}

void TCloudHttpServer::finished(quint64 id, quint64 sequence, QByteArray bytes) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  const std::shared_ptr<Connection> c = *it;
  for (Answer& a : c->answers)
    if (a.sequence == sequence) {
      a.done = true;
      a.bytes = std::move(bytes);
    }
  flush(*c);
  if (!connections_.contains(id)) return;
  // Reading may go on now the queue is shorter.
  process(*c);
  flush(*c);
}

void TCloudHttpServer::flush(Connection& c) {
  while (!c.answers.empty() && c.answers.front().done) {
    const Answer a = std::move(c.answers.front());
    c.answers.pop_front();
    c.socket->write(a.bytes);
    if (a.closeAfter) {
      c.answers.clear();
      startClosing(c);
      return;
    }
  }
  if (c.socket->bytesToWrite() > limits_.maxBacklogBytes) {
    say(QStringLiteral("[http] connection from %1 dropped: it does not read its answers").arg(c.source));
    drop(c.id);
    return;
  }
  if (c.phase == Connection::Phase::Reading && !c.requestBegun && c.answers.empty() && c.deadlineMs == 0)
    c.deadlineMs = nowMs() + limits_.idleTimeoutMs;
}

void TCloudHttpServer::startClosing(Connection& c) {
  c.phase = Connection::Phase::Draining;
  c.requestBegun = false;
  c.deadlineMs = nowMs() + std::min(limits_.lingerMs, limits_.requestTimeoutMs);
  if (c.secure) {
    c.socket->disconnectFromHost();  // sends the close alert once the answer is out
    return;
  }
  onBytesWritten(c.id);
}
