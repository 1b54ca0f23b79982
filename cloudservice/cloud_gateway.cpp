/*
 * Joins a QWebSocketServer to the hub, with a link number as the name both sides use for a
 * connection. An accepted socket gets its number from the hub's Open and is entered in
 * connections_ and perSource_; its text then goes to the hub, which answers through Send and
 * Close. When a connection ends, its entry, its count and its signal handlers go together. A close
 * requested through Close reaches the hub by way of the event loop, so no Link vanishes while the
 * hub is still using it.
 */
#include "cloudservice/cloud_gateway.h"

#include <QPointer>
#include <QWebSocket>

namespace {

QString sourceOf(const QHostAddress& peer) {
  bool isV4 = false;
  const quint32 v4 = peer.toIPv4Address(&isV4);
  return isV4 ? QHostAddress(v4).toString() : peer.toString();
}

// Closes with a close frame and frees the socket once the peer answered, or a little later.
void closeAndFree(QWebSocket* socket, QWebSocketProtocol::CloseCode code, const QString& reason) {
  QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
  socket->close(code, reason);
  // The socket is the timer's context object, so the callback is dropped if the socket has already
  // been deleted.
  QTimer::singleShot(3000, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
}

}  // namespace

TCloudGateway::TCloudGateway(TCloudStorage& storage, const TCloudServiceConfig& config,
                             TConnectGrants& grants, QThreadPool& workers)
    : config_(config), workers_(workers) {
  hub_ = std::make_unique<TGatewayHub>(storage, config_, grants, *this);
  hub_->log = [this](const QString& line) {
    if (log) log(line);
  };
  // The hash work runs on the pool; its end comes back here, after the link may have gone
  // (the hub looks the link up again).
  hub_->runSlow = [this](std::function<void()> work, std::function<void()> done) {
    QPointer<TCloudGateway> self(this);
    workers_.start([self, work = std::move(work), done = std::move(done)]() mutable {
      // This runs on a pool thread and must not touch the hub or the sockets; what changes them
      // belongs in done, which is queued to this object's thread.
      work();
      if (self) QMetaObject::invokeMethod(self.data(), std::move(done), Qt::QueuedConnection);
    });
  };
  connect(&tick_, &QTimer::timeout, this, [this] { hub_->Tick(); });
}

TCloudGateway::~TCloudGateway() {
  tick_.stop();
  if (server_) server_->close();
  for (auto& c : connections_) {
    // The handlers go before abort, since a disconnected signal at this point would call into the
    // hub and change connections_ during the loop.
    c.socket->disconnect(this);
    c.socket->abort();
    delete c.socket;
  }
  connections_.clear();
}

bool TCloudGateway::Start(const QSslConfiguration* tls, QString* error) {
  if (!tls && !config_.address.isLoopback()) {
    if (error)
      *error = QStringLiteral("the gateway needs --cert and --key on ") + config_.address.toString() +
               QStringLiteral(" (plain ws only on a loopback address)");
    return false;
  }
  secure_ = tls != nullptr;
  server_ = std::make_unique<QWebSocketServer>(QStringLiteral("Morvane gateway"),
                                               secure_ ? QWebSocketServer::SecureMode
                                                       : QWebSocketServer::NonSecureMode);
  if (tls) server_->setSslConfiguration(*tls);
  server_->setHandshakeTimeout(config_.gatewayHandshakeTimeoutMs);
  server_->setMaxPendingConnections(256);
  connect(server_.get(), &QWebSocketServer::newConnection, this, &TCloudGateway::onNewConnection);
  if (!server_->listen(config_.address, config_.gatewayPort)) {
    if (error)
      *error = QStringLiteral("the gateway cannot listen on ") + config_.address.toString() +
               QLatin1Char(':') + QString::number(config_.gatewayPort) + QStringLiteral(": ") +
               server_->errorString();
    return false;
  }
  // The ticks start after listen has succeeded, so a failed Start leaves no timer running.
  tick_.start(kTickMs);
  return true;
}

quint16 TCloudGateway::Port() const { return server_ ? server_->serverPort() : 0; }

void TCloudGateway::onNewConnection() {
  while (server_->hasPendingConnections()) {
    QWebSocket* socket = server_->nextPendingConnection();
    if (!socket) break;
    socket->setParent(this);
    const QString source = sourceOf(socket->peerAddress());
    const QString path = socket->requestUrl().path();
    // A refused socket gets no link number and is not counted in perSource_, so closeAndFree is
    // all the cleanup it needs.
    auto refuse = [&](QWebSocketProtocol::CloseCode code, const QString& why) {
      if (log) log(QStringLiteral("[gateway] connection from %1 refused: %2").arg(source, why));
      closeAndFree(socket, code, why);
    };
    if (path != config_.gatewayPath) {
      refuse(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
      continue;
    }
    if (connections_.size() >= config_.gatewayMaxConnections) {
      refuse(QWebSocketProtocol::CloseCodeTooMuchData, QStringLiteral("too many connections"));
      continue;
    }
    // The count is that of links already open: with a limit of 10, the eleventh connection from
    // one address is refused.
    if (perSource_.value(source) >= config_.gatewayMaxPerSource) {
      refuse(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many connections from one address"));
      continue;
    }
    socket->setMaxAllowedIncomingMessageSize(quint64(config_.gatewayMaxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(config_.gatewayMaxMessageBytes));
    const quint64 link = hub_->Open(source);
    connections_.insert(link, Connection{socket, source});
    ++perSource_[source];
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, link](const QString& text) { hub_->Text(link, text.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, link](const QByteArray&) {
      Close(link, QWebSocketProtocol::CloseCodeDatatypeNotSupported, QStringLiteral("text messages only"));
    });
    // This path serves a connection that ended without Close. After Close the handler is already
    // disconnected, so the hub does not hear of the same end twice from here.
    connect(socket, &QWebSocket::disconnected, this, [this, link, socket] {
      hub_->Closed(link);
      dropSocket(link);
      socket->deleteLater();
    });
  }
}

// Takes a connection out of the tables without closing its socket. Socket and source are copied
// first because erase invalidates the iterator. An unknown link is ignored, so a second call
// cannot lower the source's count again, and a count of zero removes the address.
void TCloudGateway::dropSocket(quint64 link) {
  auto it = connections_.find(link);
  if (it == connections_.end()) return;
  QWebSocket* socket = it->socket;
  const QString source = it->source;
  connections_.erase(it);
  if (--perSource_[source] <= 0) perSource_.remove(source);
  socket->disconnect(this);
}

void TCloudGateway::Send(quint64 link, const QByteArray& text) {
  auto it = connections_.constFind(link);
  if (it == connections_.constEnd()) return;
  QWebSocket* socket = it->socket;
  // The backlog is measured before this text is added, so it may pass the limit by one message.
  // The text that finds it above the limit is not sent.
  if (socket->bytesToWrite() > kMaxBacklogBytes) {
    if (log) log(QStringLiteral("[gateway] link %1 (%2) dropped: it does not read").arg(link).arg(it->source));
    // Later: the hub may be in the middle of using this link.
    QMetaObject::invokeMethod(
        this, [this, link] { Close(link, QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("not reading")); },
        Qt::QueuedConnection);
    return;
  }
  socket->sendTextMessage(QString::fromUtf8(text));
}

void TCloudGateway::Close(quint64 link, int code, const QString& reason) {
  auto it = connections_.constFind(link);
  if (it == connections_.constEnd()) return;
  QWebSocket* socket = it->socket;
  // The socket pointer has to be read before this call erases its entry.
  dropSocket(link);
  closeAndFree(socket, static_cast<QWebSocketProtocol::CloseCode>(code), reason);
  // The hub learns it later, never inside one of its own calls.
  QMetaObject::invokeMethod(this, [this, link] { hub_->Closed(link); }, Qt::QueuedConnection);
}
