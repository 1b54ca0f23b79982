#include "cloudservice/cloud_http_server.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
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
constexpr qsizetype kMaxChunkLineBytes = 1024;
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

// A method or header name: a token of visible characters without separators.
bool isToken(const QByteArray& s) {
  if (s.isEmpty()) return false;
  static const QByteArray separators("()<>@,;:\\\"/[]?={} \t");
  for (char c : s)
    if (c <= 32 || c >= 127 || separators.contains(c)) return false;
  return true;
}

// A decimal length of at most 18 digits; nothing for anything else.
std::optional<qint64> decimalLength(const QByteArray& text) {
  const QByteArray t = text.trimmed();
  if (t.isEmpty() || t.size() > 18) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  return t.toLongLong();
}

QByteArray withoutCr(QByteArray line) {
  if (line.endsWith('\r')) line.chop(1);
  return line;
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
  TRestResponse response;
};

struct TCloudHttpServer::Connection {
  enum class Phase { Head, Body, Chunks, Refused, Draining };
  enum class ChunkStep { Size, Data, Trailer };

  quint64 id = 0;
  QTcpSocket* socket = nullptr;  // a child of the listener; freed on drop
  QString source;
  bool secure = false;
  Phase phase = Phase::Head;
  ChunkStep chunkStep = ChunkStep::Size;
  qint64 chunkLeft = 0;
  qsizetype trailerBytes = 0;
  QByteArray input;      // received and not yet taken
  TRestRequest request;  // head read, body being read
  qsizetype bodyLimit = 0;
  qint64 contentLength = 0;
  bool closeAfter = false;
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
      c.input.clear();
      if (c.drained > kMaxDrainBytes) c.deadlineMs = nowMs();  // the sweep ends it
      return;
    }
    if (static_cast<int>(c.answers.size()) >= limits_.maxQueuedPerConnection) return;
    bool stepped = false;
    switch (c.phase) {
      case Connection::Phase::Head: stepped = readHead(c); break;
      case Connection::Phase::Body: stepped = readBody(c); break;
      case Connection::Phase::Chunks: stepped = readChunks(c); break;
      default: break;
    }
    if (stepped) continue;
    if (c.socket->bytesAvailable() <= 0) return;
    c.input += c.socket->read(kReadChunk);
  }
}

bool TCloudHttpServer::readHead(Connection& c) {
  // Blank lines before a request line are allowed.
  qsizetype blank = 0;
  while (blank < c.input.size() && (c.input.at(blank) == '\r' || c.input.at(blank) == '\n')) ++blank;
  if (blank > 0) c.input.remove(0, blank);
  if (c.input.isEmpty()) return false;
  if (!c.requestBegun) {
    c.requestBegun = true;
    c.deadlineMs = nowMs() + limits_.requestTimeoutMs;
  }
  qsizetype end = -1;
  qsizetype bodyStart = -1;
  for (qsizetype i = c.input.indexOf('\n'); i >= 0 && i <= limits_.maxHeadBytes; i = c.input.indexOf('\n', i + 1)) {
    if (i + 1 < c.input.size() && c.input.at(i + 1) == '\n') {
      end = i;
      bodyStart = i + 2;
      break;
    }
    if (i + 2 < c.input.size() && c.input.at(i + 1) == '\r' && c.input.at(i + 2) == '\n') {
      end = i;
      bodyStart = i + 3;
      break;
    }
  }
  if (end < 0) {
    if (c.input.size() <= limits_.maxHeadBytes) return false;
    refuse(c, 431, "Request head too large");
    return true;
  }
  const QList<QByteArray> lines = c.input.left(end).split('\n');
  c.input.remove(0, bodyStart);

  const QList<QByteArray> parts = withoutCr(lines.first()).split(' ');
  if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/')) {
    refuse(c, 400, "Malformed request line");
    return true;
  }
  const QByteArray& version = parts[2];
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    refuse(c, version.startsWith("HTTP/") ? 505 : 400, "Only HTTP/1.1 is served");
    return true;
  }
  if (lines.size() - 1 > limits_.maxHeaderFields) {
    refuse(c, 431, "Too many header fields");
    return true;
  }
  TRestRequest r;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = withoutCr(lines[i]);
    const qsizetype colon = line.indexOf(':');
    const QByteArray name = colon > 0 ? line.left(colon).toLower() : QByteArray();
    // A folded line (starting with a blank) is not accepted: it hides what a field says.
    if (!isToken(name)) {
      refuse(c, 400, "Malformed header field");
      return true;
    }
    const QByteArray value = line.mid(colon + 1).trimmed();
    auto existing = r.headers.find(name);
    if (existing == r.headers.end())
      r.headers.insert(name, value);
    else
      existing.value() += ", " + value;
  }
  const QUrl url(QString::fromLatin1(parts[1]));
  if (!url.isValid()) {
    refuse(c, 400, "Malformed request target");
    return true;
  }
  r.method = parts[0];
  r.path = url.path(QUrl::FullyDecoded);
  r.query = QUrlQuery(url);
  r.source = c.source;
  r.secure = c.secure;

  const QList<QByteArray> connection = r.headers.value("connection").toLower().split(',');
  bool close = version == "HTTP/1.0";
  for (const QByteArray& token : connection) {
    if (token.trimmed() == "close") close = true;
    if (token.trimmed() == "keep-alive" && version == "HTTP/1.0") close = false;
  }
  c.closeAfter = close;

  // The body's bound is known from the route before any of it is read.
  const TCloudRestApi::TRouteLimits routeLimits = api_.Limits(r.method, r.path);
  const bool hasLength = r.headers.contains("content-length");
  const QByteArray encoding = r.headers.value("transfer-encoding").trimmed().toLower();
  bool chunked = false;
  qint64 length = 0;
  if (r.headers.contains("transfer-encoding")) {
    if (hasLength) {
      refuse(c, 400, "Both Content-Length and Transfer-Encoding");
      return true;
    }
    if (encoding != "chunked") {
      refuse(c, 501, "Transfer encoding not supported");
      return true;
    }
    chunked = true;
  } else if (hasLength) {
    // Repeated lengths must agree.
    std::optional<qint64> agreed;
    for (const QByteArray& piece : r.headers.value("content-length").split(',')) {
      const auto n = decimalLength(piece);
      if (!n || (agreed && *agreed != *n)) {
        refuse(c, 400, "Malformed Content-Length");
        return true;
      }
      agreed = n;
    }
    length = *agreed;
    if (length > routeLimits.maxBodyBytes) {
      refuse(c, 413, "Request body too large");
      return true;
    }
  }
  c.request = std::move(r);
  c.bodyLimit = routeLimits.maxBodyBytes;
  c.contentLength = length;
  const bool bodyFollows = chunked || length > 0;
  // Only when no earlier answer is still due, so the interim answer cannot overtake it.
  if (bodyFollows && c.answers.empty() &&
      c.request.headers.value("expect").trimmed().toLower() == "100-continue")
    c.socket->write("HTTP/1.1 100 Continue\r\n\r\n");
  if (chunked) {
    c.phase = Connection::Phase::Chunks;
    c.chunkStep = Connection::ChunkStep::Size;
    c.trailerBytes = 0;
  } else if (length > 0) {
    c.phase = Connection::Phase::Body;
  } else {
    dispatch(c);
  }
  return true;
}

bool TCloudHttpServer::readBody(Connection& c) {
  if (c.input.size() < c.contentLength) return false;
  c.request.body = c.input.left(c.contentLength);
  c.input.remove(0, c.contentLength);
  dispatch(c);
  return true;
}

bool TCloudHttpServer::readChunks(Connection& c) {
  switch (c.chunkStep) {
    case Connection::ChunkStep::Size: {
      const qsizetype lf = c.input.indexOf('\n');
      if (lf < 0 || lf > kMaxChunkLineBytes) {
        if (lf < 0 && c.input.size() <= kMaxChunkLineBytes) return false;
        refuse(c, 400, "Malformed chunk");
        return true;
      }
      QByteArray line = withoutCr(c.input.left(lf));
      c.input.remove(0, lf + 1);
      const qsizetype semicolon = line.indexOf(';');
      if (semicolon >= 0) line.truncate(semicolon);
      line = line.trimmed();
      bool ok = line.size() <= 15 && !line.isEmpty();
      const qint64 size = ok ? line.toLongLong(&ok, 16) : 0;
      if (!ok || size < 0) {
        refuse(c, 400, "Malformed chunk");
        return true;
      }
      if (size == 0) {
        c.chunkStep = Connection::ChunkStep::Trailer;
      } else if (c.request.body.size() + size > c.bodyLimit) {
        refuse(c, 413, "Request body too large");
      } else {
        c.chunkLeft = size;
        c.chunkStep = Connection::ChunkStep::Data;
      }
      return true;
    }
    case Connection::ChunkStep::Data: {
      if (c.input.size() < c.chunkLeft + 1) return false;
      qsizetype ending = 0;
      if (c.input.at(c.chunkLeft) == '\n') {
        ending = 1;
      } else if (c.input.at(c.chunkLeft) == '\r') {
        if (c.input.size() < c.chunkLeft + 2) return false;
        ending = c.input.at(c.chunkLeft + 1) == '\n' ? 2 : 0;
      }
      if (ending == 0) {
        refuse(c, 400, "Malformed chunk");
        return true;
      }
      c.request.body += c.input.left(c.chunkLeft);
      c.input.remove(0, c.chunkLeft + ending);
      c.chunkStep = Connection::ChunkStep::Size;
      return true;
    }
    case Connection::ChunkStep::Trailer: {
      const qsizetype lf = c.input.indexOf('\n');
      if (lf < 0) {
        if (c.trailerBytes + c.input.size() <= limits_.maxHeadBytes) return false;
        refuse(c, 431, "Request head too large");
        return true;
      }
      const QByteArray line = withoutCr(c.input.left(lf));
      c.input.remove(0, lf + 1);
      c.trailerBytes += lf + 1;
      if (c.trailerBytes > limits_.maxHeadBytes) {
        refuse(c, 431, "Request head too large");
        return true;
      }
      if (line.isEmpty()) dispatch(c);  // trailer fields are read past, not used
      return true;
    }
  }
  return false;
}

void TCloudHttpServer::dispatch(Connection& c) {
  c.phase = Connection::Phase::Head;
  c.requestBegun = false;
  c.deadlineMs = 0;
  Answer answer;
  answer.sequence = nextSequence_++;
  answer.closeAfter = c.closeAfter;
  const quint64 sequence = answer.sequence;
  TRestRequest request = std::move(c.request);
  c.request = TRestRequest();

  const bool slow = api_.Limits(request.method, request.path).slow;
  if (slow && slowPerSource_.value(c.source) >= limits_.maxSlowPerSource) {
    answer.done = true;
    answer.response = messageResponse(429, "Too many requests at once. Try again later.");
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
  (slow ? slowWorkers_ : workers_).start([self, api, id, sequence, slowSource, r = std::move(request)] {
    TRestResponse response = api->Handle(r);
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, id, sequence, slowSource, response = std::move(response)]() mutable {
          if (!self) return;
          if (!slowSource.isEmpty()) {
            auto it = self->slowPerSource_.find(slowSource);
            if (it != self->slowPerSource_.end() && --it.value() <= 0) self->slowPerSource_.erase(it);
          }
          self->finished(id, sequence, std::move(response));
        },
        Qt::QueuedConnection);
  });
}

void TCloudHttpServer::refuse(Connection& c, int status, const char* text) {
  Answer answer;
  answer.sequence = nextSequence_++;
  answer.done = true;
  answer.closeAfter = true;
  answer.response = messageResponse(status, text);
  c.answers.push_back(std::move(answer));
  c.phase = Connection::Phase::Refused;
  c.requestBegun = false;
  c.request = TRestRequest();
  c.input.clear();
  c.deadlineMs = 0;  // earlier answers still due are written first
}

void TCloudHttpServer::finished(quint64 id, quint64 sequence, TRestResponse response) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  const std::shared_ptr<Connection> c = *it;
  for (Answer& a : c->answers)
    if (a.sequence == sequence) {
      a.done = true;
      a.response = std::move(response);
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
    c.socket->write(responseBytes(a.response, a.closeAfter));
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
  if (c.phase == Connection::Phase::Head && !c.requestBegun && c.answers.empty() && c.deadlineMs == 0)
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
