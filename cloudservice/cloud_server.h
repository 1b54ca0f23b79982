#pragma once
// The cloud service as one object: storage, REST API and the HTTP(S) server that carries it.
// Built so that the WebSocket gateway can join later as one more member beside the REST API,
// on the same server and the same storage.
//
// Lives on the thread that runs its event loop; every request is handled there, in order.

#include <QAbstractHttpServer>
#include <QString>
#include <memory>

#include "cloudservice/cloud_rest_api.h"
#include "cloudservice/cloud_service_config.h"
#include "cloudservice/cloud_storage.h"

class TCloudHttpServer : public QAbstractHttpServer {
 public:
  explicit TCloudHttpServer(TCloudRestApi& api) : api_(api) {}

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  TCloudRestApi& api_;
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

  // A computer tells the cloud its ID, GUID, access password and facts (the gateway's join);
  // the password is kept only as its hash, the facts are merged into what is known.
  bool AnnounceComputer(const QString& idRemote, const QString& guid, const QString& accessPassword,
                        const nlohmann::ordered_json& facts);

  TCloudStorage& Storage() { return storage_; }
  TCloudRestApi& Api() { return *api_; }

 private:
  TCloudServiceConfig config_;
  TCloudStorage storage_;
  std::unique_ptr<TCloudRestApi> api_;
  std::unique_ptr<TCloudHttpServer> http_;
  quint16 port_ = 0;
  bool secure_ = false;
};
