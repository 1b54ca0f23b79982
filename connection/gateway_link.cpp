/*
 * Keeps a WebSocket link to the gateway alive with a set of timers and reports its events through
 * handlers. Start dials through open(), which makes a new QWebSocket for each attempt; success
 * starts the heartbeat. The end of an attempt or of a link arrives in onDisconnected(), which arms
 * the watchdog for the next dial as long as active_ is set. Stop clears active_, so nothing dials
 * again until Start. Socket work belongs to the link's own thread, and WriteData queues text from
 * other threads to it.
 */
#include "connection/gateway_link.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include "foundation/gateway_protocol.h"
#include "foundation/clock.h"

namespace {

// One-shot timer. Starting it while it runs replaces the handler and begins the delay anew; a
// negative delay counts as 0.
class QtGatewayTimer : public IGatewayTimer {
 public:
  QtGatewayTimer() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The handler may start this timer again; take it first.
      auto fire = std::move(fire_);
      fire_ = nullptr;
      if (fire) fire();
    });
  }
  void Start(int ms, std::function<void()> fire) override {
    fire_ = std::move(fire);
    timer_.start(std::max(0, ms));
  }
  void Stop() override {
    timer_.stop();
    fire_ = nullptr;
  }
  bool Active() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
  std::function<void()> fire_;
};

class QtGatewayTimers : public IGatewayTimers {
 public:
  std::unique_ptr<IGatewayTimer> Create() override { return std::make_unique<QtGatewayTimer>(); }
};

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

}  // namespace

IGatewayTimers& RealGatewayTimers() {
  static QtGatewayTimers timers;
  return timers;
}

QUrl TGatewayLink::UrlFor(const Settings& s) {
  QString host = s.host.trimmed();
  bool plain = false;
  if (host.startsWith(QLatin1String("wss://"), Qt::CaseInsensitive)) {
    host = host.mid(6);
  } else if (host.startsWith(QLatin1String("ws://"), Qt::CaseInsensitive)) {
    host = host.mid(5);
    plain = true;
  }
  while (host.endsWith(QLatin1Char('/'))) host.chop(1);
  // Without TLS only to this machine: everything else is encrypted and its certificate checked.
  if (plain && !isLoopbackHost(host)) plain = false;
  QUrl url;
  url.setScheme(plain ? QStringLiteral("ws") : QStringLiteral("wss"));
  url.setHost(host);
  url.setPort(s.port);
  url.setPath(s.path.isEmpty() ? QStringLiteral("/") : s.path);
  return url;
}

TGatewayLink::TGatewayLink(IGatewayTimers& timers, QObject* parent)
    : QObject(parent), timers_(timers) {
  connectTimer_ = timers_.Create();
  heartbeatTimer_ = timers_.Create();
  pongTimer_ = timers_.Create();
  writeTimer_ = timers_.Create();
  watchdogTimer_ = timers_.Create();
}

TGatewayLink::~TGatewayLink() {
  active_ = false;
  if (socket_) {
    // Cut the signals before aborting, or the abort would call back into an object being
    // destroyed.
    socket_->disconnect(this);
    socket_->abort();
  }
}

void TGatewayLink::Configure(const Settings& settings) { settings_ = settings; }

void TGatewayLink::AddCaCertificates(const QList<QSslCertificate>& certificates) { caCertificates_ += certificates; }

bool TGatewayLink::IsConnected() const { return connected_; }

// Stopping the watchdog keeps a pending retry from dialling a second time. On an open link only
// active_ is set.
void TGatewayLink::Start() {
  active_ = true;
  watchdogTimer_->Stop();
  if (!connected_) open();
}

void TGatewayLink::Stop() {
  // Must come before the close, so that the resulting disconnection doesn't arm the watchdog.
  active_ = false;
  watchdogTimer_->Stop();
  connectTimer_->Stop();
  if (socket_ && socket_->state() != QAbstractSocket::UnconnectedState) socket_->close();
}

void TGatewayLink::open() {
  try {
    // The old socket is silenced first, so its abort can't be taken for the end of the new
    // attempt. It is deleted later because open() may have been reached from one of its own
    // signals, for example through a handler calling Start.
    if (socket_) {
      socket_->disconnect(this);
      socket_->abort();
      socket_.release()->deleteLater();
    }
    connected_ = false;
    attempt_ = true;
    socket_ = std::make_unique<QWebSocket>();
    socket_->setProxy(proxy_);
    connect(socket_.get(), &QWebSocket::connected, this, &TGatewayLink::onConnected);
    connect(socket_.get(), &QWebSocket::disconnected, this, &TGatewayLink::onDisconnected);
    // A refused or timed-out attempt ends in the unconnected state without a disconnection.
    connect(socket_.get(), &QWebSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
      if (state == QAbstractSocket::UnconnectedState) onDisconnected();
    });
    connect(socket_.get(), &QWebSocket::textMessageReceived, this, &TGatewayLink::onText);
    connect(socket_.get(), &QWebSocket::pong, this, [this](quint64, const QByteArray&) { onPong(); });
    connect(socket_.get(), &QWebSocket::bytesWritten, this, [this](qint64) {
      if (socket_ && socket_->bytesToWrite() == 0) writeTimer_->Stop();
    });
    connect(socket_.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) { raiseError(socket_ ? socket_->errorString() : QString()); });
    connect(socket_.get(), &QWebSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
      // Never ignored: a gateway whose certificate does not check out is not the gateway.
      for (const QSslError& e : errors) raiseError(QStringLiteral("TLS: ") + e.errorString());
    });
    const QUrl url = UrlFor(settings_);
    QNetworkRequest request(url);
    if (url.scheme() == QLatin1String("wss")) {
      QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
      tls.setProtocol(QSsl::TlsV1_2OrLater);
      tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
      if (!caCertificates_.isEmpty()) tls.addCaCertificates(caCertificates_);
      socket_->setSslConfiguration(tls);
    }
    // The abort leads to the unconnected state and from there to onDisconnected(), which arms the
    // next retry.
    connectTimer_->Start(settings_.connectTimeoutMs, [this] {
      raiseError(QStringLiteral("connect time-out"));
      if (socket_) socket_->abort();
    });
    socket_->open(request);
  } catch (const std::exception& e) {
    if (OnException) OnException(QString::fromUtf8(e.what()));
    // No socket signal may follow an exception, so the retry is armed here.
    scheduleWatchdog();
  }
}

void TGatewayLink::onConnected() {
  connectTimer_->Stop();
  connected_ = true;
  heartbeatTimer_->Start(settings_.heartbeatIntervalMs, [this] { heartbeat(); });
  if (OnConnect) OnConnect();
}

// Ends an attempt or link exactly once. connected_ is already false when OnDisconnect runs, and
// the watchdog is armed only afterwards, so an interval set by the handler counts at once.
void TGatewayLink::onDisconnected() {
  if (!attempt_) return;  // already handled (both signals come for one loss)
  attempt_ = false;
  connectTimer_->Stop();
  heartbeatTimer_->Stop();
  pongTimer_->Stop();
  writeTimer_->Stop();
  const bool wasConnected = connected_;
  connected_ = false;
  const int code = socket_ ? int(socket_->closeCode()) : 0;
  // A connection attempt that failed is no loss of the link: only the watchdog tries again.
  if (wasConnected && OnDisconnect) OnDisconnect(code);
  if (active_) scheduleWatchdog();
}

void TGatewayLink::onText(const QString& text) {
  trace("<-", text);
  if (OnMessage) OnMessage(text);
}

// Sends a ping and arms the limit for its pong, then schedules itself again. With 15000 and 3000
// ms, a ping sent at 15 s aborts the link at 18 s unless a pong arrives.
void TGatewayLink::heartbeat() {
  if (!connected_ || !socket_) return;
  if (OnBeforeHeartBeat) OnBeforeHeartBeat();
  socket_->ping();
  pongTimer_->Start(settings_.heartbeatTimeoutMs, [this] {
    raiseError(QStringLiteral("heartbeat time-out"));
    if (socket_) socket_->abort();
  });
  heartbeatTimer_->Start(settings_.heartbeatIntervalMs, [this] { heartbeat(); });
}

void TGatewayLink::onPong() { pongTimer_->Stop(); }

void TGatewayLink::scheduleWatchdog() {
  if (!active_) return;
  // At least one second, so an interval of 0 can't cause continuous dialling.
  watchdogTimer_->Start(std::max(1, watchdogSeconds_) * 1000, [this] { watchdogFired(); });
}

void TGatewayLink::watchdogFired() {
  if (!active_ || connected_) return;
  bool handled = false;
  if (OnBeforeWatchDog) OnBeforeWatchDog(handled);
  if (handled) {
    scheduleWatchdog();
    return;
  }
  open();
}

// From another thread, true means only that the text was queued; write() checks the connection
// again and drops the text if the link has gone by then. On the link's own thread, false reports
// an empty text or a missing connection.
bool TGatewayLink::WriteData(const QString& text) {
  if (text.isEmpty()) return false;
  if (QThread::currentThread() != thread()) {
    QPointer<TGatewayLink> self(this);
    QMetaObject::invokeMethod(
        this, [self, text] {
          if (self) self->write(text);
        },
        Qt::QueuedConnection);
    return true;
  }
  if (!connected_ || !socket_) return false;
  write(text);
  return true;
}

void TGatewayLink::write(const QString& text) {
  if (!connected_ || !socket_) return;
  trace("->", text);
  socket_->sendTextMessage(text);
  // A limit already running isn't extended by further texts. It is stopped once the socket's
  // buffer has drained.
  if (socket_->bytesToWrite() > 0 && !writeTimer_->Active())
    writeTimer_->Start(settings_.writeTimeoutMs, [this] {
      if (!socket_ || socket_->bytesToWrite() == 0) return;
      raiseError(QStringLiteral("write time-out"));
      socket_->abort();
    });
}

void TGatewayLink::raiseError(const QString& text) {
  if (OnError) OnError(text);
}

// Opens and closes the file for each line. If it can't be opened, the line is skipped and the link
// carries on.
void TGatewayLink::trace(const char* direction, const QString& text) {
  if (settings_.traceFile.isEmpty()) return;
  QFile f(settings_.traceFile);
  if (!f.open(QIODevice::Append | QIODevice::Text)) return;
  f.write((MorvaneClock::now().toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char(' ') +
           QLatin1String(direction) + QLatin1Char(' ') + GatewayProtocol::TextForLog(text.toUtf8()) + QLatin1Char('\n'))
              .toUtf8());
}
