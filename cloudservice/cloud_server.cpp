#include "cloudservice/cloud_server.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

#include "morvane_version.h"

namespace {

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

  const TRestResponse resp = api_.Handle(r);
  QHttpServerResponder responder = makeResponder(request, socket);
  responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(resp.status));
  for (const auto& h : resp.headers) responder.writeHeader(h.first, h.second);
  responder.writeHeader("Content-Length", QByteArray::number(resp.body.size()));
  responder.writeBody(resp.body);
  return true;
}

void TCloudHttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

TCloudService::TCloudService(const TCloudServiceConfig& config) : config_(config) {}

TCloudService::~TCloudService() {
  http_.reset();
  api_.reset();
}

bool TCloudService::Start(QString* error) {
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
  api_ = std::make_unique<TCloudRestApi>(storage_, config_);
  http_ = std::make_unique<TCloudHttpServer>(*api_);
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
    secure_ = true;
  }
  port_ = http_->listen(config_.address, config_.port);
  if (port_ == 0) {
    if (error) *error = QStringLiteral("cannot listen on ") + config_.address.toString() +
                        QLatin1Char(':') + QString::number(config_.port);
    return false;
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
