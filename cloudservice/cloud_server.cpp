#include "cloudservice/cloud_server.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

#include "morvane_version.h"

namespace {

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

QByteArray methodName(QHttpServerRequest::Method m) {
  switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "UNKNOWN";
  }
}

}  // namespace

bool TCloudHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  TRestRequest r;
  r.method = methodName(request.method());
  r.path = request.url().path(QUrl::FullyDecoded);
  r.query = request.query();
  for (const auto& h : request.headers()) r.headers.insert(h.first.toLower(), h.second);
  r.body = request.body();
  QHostAddress peer = request.remoteAddress();
  bool isV4 = false;
  const quint32 v4 = peer.toIPv4Address(&isV4);
  r.source = isV4 ? QHostAddress(v4).toString() : peer.toString();
  r.secure = qobject_cast<QSslSocket*>(socket) != nullptr;

  if (!pending_.contains(socket))
    connect(socket, &QObject::destroyed, this, [this, socket] { pending_.remove(socket); });
  auto& queue = pending_[socket];
  Pending p;
  p.sequence = nextSequence_++;
  p.closeAfter = r.headers.value("connection").toLower() == "close";
  queue.push_back(std::move(p));
  const quint64 sequence = queue.back().sequence;

  // The request runs on a worker; its answer comes back here to be written in order.
  QPointer<TCloudHttpServer> self(this);
  QPointer<QTcpSocket> target(socket);
  TCloudRestApi* api = &api_;
  workers_.start([self, target, sequence, api, r = std::move(r)] {
    TRestResponse response = api->Handle(r);
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, target, sequence, response = std::move(response)]() mutable {
          if (self && target) self->finished(target.data(), sequence, std::move(response));
        },
        Qt::QueuedConnection);
  });
  return true;
}

void TCloudHttpServer::finished(QTcpSocket* socket, quint64 sequence, TRestResponse response) {
  auto it = pending_.find(socket);
  if (it == pending_.end()) return;
  for (Pending& p : *it)
    if (p.sequence == sequence) {
      p.done = true;
      p.response = std::move(response);
    }
  flush(socket);
}

void TCloudHttpServer::flush(QTcpSocket* socket) {
  auto it = pending_.find(socket);
  if (it == pending_.end()) return;
  auto& queue = *it;
  while (!queue.empty() && queue.front().done) {
    const Pending p = std::move(queue.front());
    queue.pop_front();
    QByteArray out = "HTTP/1.1 " + QByteArray::number(p.response.status) + ' ' +
                     reasonPhrase(p.response.status) + "\r\n";
    for (const auto& h : p.response.headers) out += h.first + ": " + h.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(p.response.body.size()) + "\r\n";
    if (p.closeAfter) out += "Connection: close\r\n";
    out += "\r\n";
    out += p.response.body;
    socket->write(out);
    if (p.closeAfter) {
      socket->disconnectFromHost();
      queue.clear();
      break;
    }
  }
}

void TCloudHttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

TCloudService::TCloudService(const TCloudServiceConfig& config) : config_(config) {
  if (config_.workerThreads > 0) workers_.setMaxThreadCount(config_.workerThreads);
}

TCloudService::~TCloudService() {
  // Work in flight uses the API and the storage: let it end before they go.
  workers_.waitForDone();
  gateway_.reset();
  http_.reset();
  workers_.waitForDone();
  api_.reset();
}

bool TCloudService::Start(QString* error) {
  if (config_.gatewayEnabled && config_.certFile.isEmpty() && !config_.address.isLoopback()) {
    if (error)
      *error = QStringLiteral("the gateway needs --cert and --key on ") + config_.address.toString() +
               QStringLiteral(" (plain ws only on a loopback address)");
    return false;
  }
  if (!storage_.Open(config_.databasePath, error)) return false;
  if (!storage_.LatestVersion(false)) {
    TCloudVersion v;
    v.major = MORVANE_VERSION_MAJOR;
    v.minor = MORVANE_VERSION_MINOR;
    v.release = MORVANE_VERSION_RELEASE;
    v.build = MORVANE_VERSION_BUILD;
    v.number = QStringLiteral(MORVANE_VERSION_TEXT);
    v.link = config_.updateLink;
    v.dateOfRelease = QStringLiteral("2026-01-01T00:00:00");
    storage_.SetVersion(v);
  }
  api_ = std::make_unique<TCloudRestApi>(storage_, config_, &grants_);
  http_ = std::make_unique<TCloudHttpServer>(*api_, workers_);
  QSslConfiguration tls;
  if (!config_.certFile.isEmpty() || !config_.keyFile.isEmpty()) {
    QFile certFile(config_.certFile), keyFile(config_.keyFile);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
      if (error) *error = QStringLiteral("cannot read the certificate or the key");
      return false;
    }
    const QSslCertificate cert(&certFile, QSsl::Pem);
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
    QSslKey usable = key;
    if (usable.isNull()) {
      keyFile.seek(0);
      usable = QSslKey(&keyFile, QSsl::Ec, QSsl::Pem);
    }
    if (cert.isNull() || usable.isNull()) {
      if (error) *error = QStringLiteral("the certificate or the key is not valid PEM");
      return false;
    }
    http_->sslSetup(cert, usable);
    tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(cert);
    tls.setPrivateKey(usable);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    secure_ = true;
  }
  port_ = http_->listen(config_.address, config_.port);
  if (port_ == 0) {
    if (error) *error = QStringLiteral("cannot listen on ") + config_.address.toString() +
                        QLatin1Char(':') + QString::number(config_.port);
    return false;
  }
  if (config_.gatewayEnabled) {
    gateway_ = std::make_unique<TCloudGateway>(storage_, config_, grants_, workers_);
    if (!gateway_->Start(secure_ ? &tls : nullptr, error)) return false;
  }
  return true;
}

bool TCloudService::AnnounceComputer(const QString& idRemote, const QString& guid,
                                     const QString& accessPassword,
                                     const nlohmann::ordered_json& facts) {
  if (idRemote.isEmpty() || accessPassword.isEmpty()) return false;
  if (!storage_.UpsertComputer(idRemote, guid,
                               CloudAuth::HashAccessPassword(accessPassword, config_.hashIterations)))
    return false;
  nlohmann::ordered_json merged = storage_.FindComputer(idRemote)->facts;
  if (facts.is_object())
    for (auto it = facts.begin(); it != facts.end(); ++it) merged[it.key()] = it.value();
  return storage_.SetComputerFacts(idRemote, merged) && storage_.SetComputerOnline(idRemote, true);
}
