/*
 * Builds the service's parts in the order they depend on each other and takes them down the other
 * way round. Start opens the storage first, then makes the REST API on it, the HTTP server on that
 * API and last the gateway, which shares the storage, the grants and the slow pool. A Start that
 * returns false can leave some of these already built; the destructor copes, since resetting an
 * empty pointer does nothing. AnnounceComputer works on the storage alone and needs a Start that
 * got as far as opening it.
 */
#include "cloudservice/cloud_server.h"

#include <QDateTime>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QThread>
#include <algorithm>

#include "morvane_version.h"

namespace {
// A cheap request's work is short (a read or two and its JSON): a few threads keep up with the
// event thread that hands them out, and every thread more is one more to wake, which costs the
// event thread more than the request itself (measured: one per core gave a third fewer answers).
constexpr int kCheapWorkers = 4;
}  // namespace

TCloudService::TCloudService(const TCloudServiceConfig& config) : config_(config) {
  if (config_.workerThreads > 0) {
    workers_.setMaxThreadCount(config_.workerThreads);
    // A configured count applies to each pool separately: 8 allows 8 threads for cheap requests
    // and 8 more for password checks. In the other branch slowWorkers_ keeps Qt's default, the
    // ideal thread count.
    slowWorkers_.setMaxThreadCount(config_.workerThreads);
  } else {
    workers_.setMaxThreadCount(std::min(kCheapWorkers, QThread::idealThreadCount()));
  }
}

TCloudService::~TCloudService() {
  purge_.stop();
  // Work in flight uses the API and the storage: let it end before they go.
  workers_.waitForDone();
  slowWorkers_.waitForDone();
  // The gateway and the HTTP server were handed the pools, so work may have been queued after the
  // first wait. Both pools are drained again once the two are gone, and only then is api_
  // released.
  gateway_.reset();
  http_.reset();
  workers_.waitForDone();
  slowWorkers_.waitForDone();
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
  // Beta releases don't count here, so a database holding only betas still gets this entry.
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
  TCloudHttpLimits limits;
  // The floor of one second turns a setting of 0 or less into 1000 ms instead of a zero timeout.
  limits.requestTimeoutMs = std::max(1, config_.httpRequestTimeoutSeconds) * 1000;
  limits.idleTimeoutMs = std::max(1, config_.httpIdleTimeoutSeconds) * 1000;
  limits.maxConnections = config_.httpMaxConnections;
  limits.maxPerSource = config_.httpMaxPerSource;
  limits.maxSlowPerSource = config_.httpMaxSlowPerSource;
  http_ = std::make_unique<TCloudHttpServer>(*api_, workers_, slowWorkers_, limits);
  QSslConfiguration tls;
  // One of the two paths is enough to enter. The missing one then fails to open and Start returns
  // false, so a half-given pair does not end up as plain HTTP.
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
      // The RSA attempt has read the file to its end; without the rewind the EC attempt would find
      // nothing to parse.
      keyFile.seek(0);
      usable = QSslKey(&keyFile, QSsl::Ec, QSsl::Pem);
    }
    if (cert.isNull() || usable.isNull()) {
      if (error) *error = QStringLiteral("the certificate or the key is not valid PEM");
      return false;
    }
    tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(cert);
    tls.setPrivateKey(usable);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    http_->SetTls(tls);
    secure_ = true;
  }
  QString why;
  port_ = http_->Listen(config_.address, config_.port, &why);
  if (port_ == 0) {
    if (error) *error = QStringLiteral("cannot listen on ") + config_.address.toString() +
                        QLatin1Char(':') + QString::number(config_.port) + QStringLiteral(": ") + why;
    return false;
  }
  if (config_.gatewayEnabled) {
    gateway_ = std::make_unique<TCloudGateway>(storage_, config_, grants_, slowWorkers_);
    if (!gateway_->Start(secure_ ? &tls : nullptr, error)) return false;
  }
  // Tokens and two-factor steps are kept only as long as they can be used.
  purge_.setInterval(std::max(1, config_.purgeIntervalSeconds) * 1000);
  // The deletion runs on a worker so that a wait for the storage lock does not stall the event
  // loop. The job captures this, one more reason the destructor stops the timer before it drains
  // the pool.
  QObject::connect(&purge_, &QTimer::timeout, &purge_, [this] {
    workers_.start([this] { storage_.PurgeExpired(QDateTime::currentSecsSinceEpoch()); });
  });
  purge_.start();
  return true;
}

bool TCloudService::AnnounceComputer(const QString& idRemote, const QString& guid,
                                     const QString& accessPassword,
                                     const nlohmann::ordered_json& facts) {
  if (idRemote.isEmpty() || accessPassword.isEmpty()) return false;
  if (!storage_.UpsertComputer(idRemote, guid,
                               CloudAuth::HashAccessPassword(accessPassword, config_.hashIterations)))
    return false;
  // Merging is per top-level key: stored {"a":1,"b":2} with new {"b":3} gives {"a":1,"b":3}.
  // Nested objects are replaced whole, and facts that are not an object leave the stored ones as
  // they were.
  nlohmann::ordered_json merged = storage_.FindComputer(idRemote)->facts;
  if (facts.is_object())
    for (auto it = facts.begin(); it != facts.end(); ++it) merged[it.key()] = it.value();
  return storage_.SetComputerFacts(idRemote, merged) && storage_.SetComputerOnline(idRemote, true);
}
