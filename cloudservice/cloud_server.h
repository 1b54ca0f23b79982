#pragma once
// The cloud service as one object: storage, the REST API with the HTTP(S) server that carries
// it, and the WebSocket gateway, sharing one storage and one set of connection grants.
//
// Lives on the thread that runs its event loop. Every REST request runs on a worker pool, and
// the password checks (REST and the gateway's) on a pool of their own, so slow checks never hold
// up other callers; the answers are written back on the service's thread. Expired tokens and
// two-factor steps are deleted on a timer.

#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <memory>

#include "cloudservice/cloud_connect_grants.h"
#include "cloudservice/cloud_gateway.h"
#include "cloudservice/cloud_http_server.h"
#include "cloudservice/cloud_rest_api.h"
#include "cloudservice/cloud_service_config.h"
#include "cloudservice/cloud_storage.h"

class TCloudService {
 public:
  explicit TCloudService(const TCloudServiceConfig& config);
  ~TCloudService();

  // Opens the database (creating it on first start), publishes this program's own version when
  // no release is published yet and starts listening. False with the reason in *error.
  bool Start(QString* error);
  quint16 Port() const { return port_; }
  bool Secure() const { return secure_; }
  // The gateway's port; 0 when the gateway is off.
  quint16 GatewayPort() const { return gateway_ ? gateway_->Port() : 0; }
  TCloudGateway* Gateway() { return gateway_.get(); }
  TCloudHttpServer* Http() { return http_.get(); }

  // A computer tells the cloud its ID, GUID, access password and facts (the gateway's join);
  // the password is kept only as its hash, the facts are merged into what is known.
  bool AnnounceComputer(const QString& idRemote, const QString& guid, const QString& accessPassword,
                        const nlohmann::ordered_json& facts);

  TCloudStorage& Storage() { return storage_; }
  TCloudRestApi& Api() { return *api_; }

 private:
  TCloudServiceConfig config_;
  TCloudStorage storage_;
  TConnectGrants grants_;
  QThreadPool workers_;
  QThreadPool slowWorkers_;  // password checks
  QTimer purge_;
  std::unique_ptr<TCloudRestApi> api_;
  std::unique_ptr<TCloudHttpServer> http_;
  std::unique_ptr<TCloudGateway> gateway_;
  quint16 port_ = 0;
  bool secure_ = false;
};
