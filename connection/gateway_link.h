#pragma once
// The WebSocket client of the gateway link: what the program expects of its client component,
// written over QWebSocket. It connects and disconnects asynchronously, delivers each received
// text whole, writes one text message at a time (from any thread), sends WebSocket pings as
// its heartbeat and takes an unanswered one as the loss of the link, and reconnects on its own
// after a loss every watchdog interval, asking OnBeforeWatchDog first and skipping the attempt
// when the handler sets Handled. It traces what it sends and receives (secrets left out) when
// a trace file is set.
//
// Lives on the thread that created it (the user-interface thread); its events are raised
// there. Timers come from a factory so tests can run the heartbeat and the watchdog by hand.

#include <QObject>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QUrl>
#include <QString>
#include <functional>
#include <memory>

class QWebSocket;

// One single-shot timer.
class IGatewayTimer {
 public:
  virtual ~IGatewayTimer() = default;
  virtual void Start(int ms, std::function<void()> fire) = 0;
  virtual void Stop() = 0;
  virtual bool Active() const = 0;
};
class IGatewayTimers {
 public:
  virtual ~IGatewayTimers() = default;
  virtual std::unique_ptr<IGatewayTimer> Create() = 0;
};
// The real ones, on QTimer.
IGatewayTimers& RealGatewayTimers();

// What the connection controller needs of the link.
class IGatewaySocket {
 public:
  struct Settings {
    QString host;  // a bare host, "wss://host" or "ws://host" (plain ws only for a loopback host)
    int port = 443;
    QString path = QStringLiteral("/socket/websocket");
    int connectTimeoutMs = 5000;
    int writeTimeoutMs = 2000;
    int readTimeoutMs = 5000;
    int heartbeatIntervalMs = 15000;
    int heartbeatTimeoutMs = 3000;
    QString traceFile;  // empty: no trace
  };

  virtual ~IGatewaySocket() = default;
  virtual void Configure(const Settings& settings) = 0;
  virtual Settings Configuration() const = 0;
  // Active: connect now and keep reconnecting after losses; inactive: close, no reconnection.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool Active() const = 0;
  virtual bool IsConnected() const = 0;
  // Writes one text message; callable from any thread (queued to the link's thread). False when
  // the link is not connected (on its thread) or the text is empty.
  virtual bool WriteData(const QString& text) = 0;
  virtual void SetWatchdogIntervalSeconds(int seconds) = 0;
  virtual int WatchdogIntervalSeconds() const = 0;

  std::function<void()> OnConnect;
  std::function<void(const QString& text)> OnMessage;
  std::function<void(int closeCode)> OnDisconnect;
  std::function<void(const QString& error)> OnError;
  std::function<void(const QString& message)> OnException;
  std::function<void()> OnBeforeHeartBeat;
  std::function<void(bool& handled)> OnBeforeWatchDog;
};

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
};
