#pragma once
// The WebSocket client of the gateway link: what the program expects of its client component,
// written over QWebSocket. It connects and disconnects asynchronously, delivers each received
// text whole, writes one text message at a time (from any thread), sends WebSocket pings as
// its heartbeat and takes an unanswered one as the loss of the link, and reconnects on its own
// after a loss every watchdog interval, asking OnBeforeWatchDog first and skipping the attempt
// when the handler sets Handled. It traces what it sends and receives (secrets left out) when
// a trace file is set. It goes through the proxy it was given (an HTTP CONNECT tunnel), from
// the next connection attempt on.
//
// Lives on the thread that created it (the user-interface thread); its events are raised
// there. Timers come from a factory so tests can run the heartbeat and the watchdog by hand.

#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "connection/gateway_socket.h"

class QWebSocket;

// The real timers, on QTimer.
IGatewayTimers& RealGatewayTimers();

class TGatewayLink : public QObject, public IGatewaySocket {
 public:
  explicit TGatewayLink(IGatewayTimers& timers = RealGatewayTimers(), QObject* parent = nullptr);
  ~TGatewayLink() override;

  void Configure(const Settings& settings) override;
  Settings Configuration() const override { return settings_; }
  void Start() override;
  void Stop() override;
  bool Active() const override { return active_; }
  bool IsConnected() const override;
  bool WriteData(const QString& text) override;
  void SetWatchdogIntervalSeconds(int seconds) override { watchdogSeconds_ = seconds; }
  int WatchdogIntervalSeconds() const override { return watchdogSeconds_; }

  // The address a configuration connects to.
  static QUrl UrlFor(const Settings& settings);
  // The proxy of the next attempts (QNetworkProxy::NoProxy: direct). It holds the proxy's
  // password, which nothing here logs or traces.
  void SetProxy(const QNetworkProxy& proxy) { proxy_ = proxy; }
  QNetworkProxy Proxy() const { return proxy_; }
  // Authorities trusted besides the system's (a gateway with a certificate of its own).
  void AddCaCertificates(const QList<QSslCertificate>& certificates);

 private:
  void open();
  void onConnected();
  void onDisconnected();
  void onText(const QString& text);
  void onPong();
  void heartbeat();
  void scheduleWatchdog();
  void watchdogFired();
  void write(const QString& text);
  void trace(const char* direction, const QString& text);
  void raiseError(const QString& text);

  IGatewayTimers& timers_;
  Settings settings_;
  std::unique_ptr<QWebSocket> socket_;
  std::unique_ptr<IGatewayTimer> connectTimer_, heartbeatTimer_, pongTimer_, writeTimer_, watchdogTimer_;
  bool active_ = false;
  bool connected_ = false;
  bool attempt_ = false;  // an attempt (or a connection) is under way, its end not yet handled
  int watchdogSeconds_ = 3;
  QList<QSslCertificate> caCertificates_;
  QNetworkProxy proxy_{QNetworkProxy::NoProxy};
};
