#pragma once
// The gateway's network side: a QWebSocketServer on the service's address and a port of its own,
// wss with the service's certificate, plain ws only on a loopback address. It accepts a link
// only on the configured path and within the connection limits (in total and per source
// address), bounds the size of incoming messages and of what waits to be written to a slow
// reader, and hands every text to the hub (cloud_gateway_hub.h), whose slow work runs on the
// service's worker pool.
//
// Lives on the service's thread with its event loop.

#include <QHash>
#include <QObject>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QTimer>
#include <QWebSocketServer>
#include <functional>
#include <memory>

#include "cloudservice/cloud_gateway_hub.h"

class QWebSocket;

class TCloudGateway : public QObject, public IGatewayTransport {
 public:
  TCloudGateway(TCloudStorage& storage, const TCloudServiceConfig& config, TConnectGrants& grants,
                QThreadPool& workers);
  ~TCloudGateway() override;

  // Listens on config.address and config.gatewayPort; `tls` null means plain ws, which is
  // refused on an address other than a loopback one. False with the reason in *error.
  bool Start(const QSslConfiguration* tls, QString* error);
  quint16 Port() const;
  bool Secure() const { return secure_; }
  TGatewayHub& Hub() { return *hub_; }

  // One line per gateway event (joins, refusals, drops); never a secret.
  std::function<void(const QString&)> log;

  // A written backlog above this drops the link: its reader does not keep up.
  static constexpr qint64 kMaxBacklogBytes = 8 * 1024 * 1024;
  static constexpr int kTickMs = 250;

 private:
  struct Connection {
    QWebSocket* socket = nullptr;  // owned; deleted later on close
    QString source;
  };

  void onNewConnection();
  void dropSocket(quint64 link);

 public:
  // IGatewayTransport, for the hub.
  void Send(quint64 link, const QByteArray& text) override;
  void Close(quint64 link, int code, const QString& reason) override;

  TCloudServiceConfig config_;
  QThreadPool& workers_;
  std::unique_ptr<QWebSocketServer> server_;
  std::unique_ptr<TGatewayHub> hub_;
  QTimer tick_;
  QHash<quint64, Connection> connections_;
  QHash<QString, int> perSource_;
  bool secure_ = false;
};
