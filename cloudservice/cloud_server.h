#pragma once
// The cloud service as one object: storage, the REST API with the HTTP(S) server that carries
// it, and the WebSocket gateway, sharing one storage and one set of connection grants.
//
// Lives on the thread that runs its event loop. The slow work (every REST request, the
// gateway's password hashes) runs on the service's worker pool, so one slow password check
// does not hold up other callers; the answers are written back on the service's thread.

#include <QAbstractHttpServer>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <deque>
#include <memory>

#include "cloudservice/cloud_connect_grants.h"
#include "cloudservice/cloud_gateway.h"
#include "cloudservice/cloud_rest_api.h"
#include "cloudservice/cloud_service_config.h"
#include "cloudservice/cloud_storage.h"

class TCloudHttpServer : public QAbstractHttpServer {
 public:
  TCloudHttpServer(TCloudRestApi& api, QThreadPool& workers) : api_(api), workers_(workers) {}

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  // The answers of one connection leave in the order of its requests, whichever worker ends
  // first.
  struct Pending {
    quint64 sequence = 0;
    bool done = false;
    bool closeAfter = false;
    TRestResponse response;
  };
  void finished(QTcpSocket* socket, quint64 sequence, TRestResponse response);
  void flush(QTcpSocket* socket);

  TCloudRestApi& api_;
  QThreadPool& workers_;
  quint64 nextSequence_ = 1;
  QHash<QTcpSocket*, std::deque<Pending>> pending_;
};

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
  std::unique_ptr<TCloudRestApi> api_;
  std::unique_ptr<TCloudHttpServer> http_;
  std::unique_ptr<TCloudGateway> gateway_;
  quint16 port_ = 0;
  bool secure_ = false;
};
