#pragma once
// What the connection controller needs of the gateway's WebSocket client (TGatewayLink in
// gateway_link.h), and the timers the link and the controller run on, so tests can fire them
// by hand.

#include <QString>
#include <functional>
#include <memory>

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

