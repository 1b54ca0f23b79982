#pragma once
// A small HTTP CONNECT proxy for tests: it listens on 127.0.0.1 with a free port, opens a tunnel
// for each CONNECT to an address on this machine (anything else gets 403, so no test traffic
// leaves the machine), relays bytes both ways and counts the tunnels it opened, per target port.
// With credentials set it wants "Proxy-Authorization: Basic ..." and answers 407 (and closes)
// without them or with wrong ones, as a real proxy does.
//
// It runs on a thread of its own, so it serves while the test blocks (in a QProcess wait, a
// synchronous REST call, a wait loop). start() returns once it listens; the destructor stops
// the thread and closes every tunnel.

#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <future>

namespace testsupport {

class ConnectProxy {
 public:
  ConnectProxy() = default;
  ~ConnectProxy() { stop(); }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // Before start(): the credentials a client must send (empty user: none needed).
  void requireCredentials(const QString& user, const QString& password) {
    QMutexLocker lock(&stateLock_);
    expected_ = "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
  }

  // Listens on 127.0.0.1; false when it cannot.
  bool start() {
    if (thread_) return port_ != 0;
    std::promise<quint16> listening;
    std::future<quint16> port = listening.get_future();
    thread_ = QThread::create([this, promise = std::move(listening)]() mutable { serve(promise); });
    thread_->start();
    port_ = port.get();
    return port_ != 0;
  }
  void stop() {
    if (!thread_) return;
    thread_->quit();
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
  }

  quint16 port() const { return port_; }
  // Tunnels opened (a 200 answer given), in all and to one port of this machine.
  int tunnels() const {
    QMutexLocker lock(&stateLock_);
    int all = 0;
    for (int n : tunnelsByPort_) all += n;
    return all;
  }
  int tunnelsTo(quint16 port) const {
    QMutexLocker lock(&stateLock_);
    return tunnelsByPort_.value(port);
  }
  // Requests answered with 407 (no or wrong credentials).
  int refusedForCredentials() const {
    QMutexLocker lock(&stateLock_);
    return refusedForCredentials_;
  }
  // Requests that were no CONNECT (a client that handed the proxy its plain request).
  int notConnect() const {
    QMutexLocker lock(&stateLock_);
    return notConnect_;
  }
  // Every request line and header block received, for a failure message.
  QByteArray requests() const {
    QMutexLocker lock(&stateLock_);
    return requests_;
  }

 private:
  static constexpr int kMaxHeaderBytes = 16 * 1024;

  // On the proxy's thread.
  void serve(std::promise<quint16>& listening) {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
      listening.set_value(0);
      return;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
      while (QTcpSocket* client = server.nextPendingConnection()) accept(client);
    });
    listening.set_value(server.serverPort());
    // QThread::quit() ends every event loop of the thread, this one too.
    QEventLoop loop;
    loop.exec();
  }

  void accept(QTcpSocket* client) {
    auto* header = new QByteArray;
    QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    QObject::connect(client, &QObject::destroyed, client, [header] { delete header; });
    QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, header] {
      if (client->property("tunnel").toBool()) return;  // the tunnel's own handler relays
      header->append(client->readAll());
      const qsizetype end = header->indexOf("\r\n\r\n");
      if (end < 0) {
        if (header->size() > kMaxHeaderBytes) client->abort();
        return;
      }
      const QByteArray head = header->left(end);
      const QByteArray rest = header->mid(end + 4);
      header->clear();
      handle(client, head, rest);
    });
  }

  void handle(QTcpSocket* client, const QByteArray& head, const QByteArray& early) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    QByteArray authorization;
    for (const QByteArray& line : lines.mid(1)) {
      const qsizetype colon = line.indexOf(':');
      if (colon > 0 && line.left(colon).trimmed().compare("Proxy-Authorization", Qt::CaseInsensitive) == 0)
        authorization = line.mid(colon + 1).trimmed();
    }
    QByteArray expected;
    {
      QMutexLocker lock(&stateLock_);
      requests_ += head + "\n\n";
      expected = expected_;
    }
    if (request.value(0) != "CONNECT") {
      count(notConnect_);
      answerAndClose(client, "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n\r\n");
      return;
    }
    if (!expected.isEmpty() && authorization != expected) {
      count(refusedForCredentials_);
      answerAndClose(client,
                     "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                     "Content-Length: 0\r\nProxy-Connection: close\r\nConnection: close\r\n\r\n");
      return;
    }
    const QByteArray target = request.value(1);
    const qsizetype colon = target.lastIndexOf(':');
    bool portOk = false;
    const quint16 port = target.mid(colon + 1).toUShort(&portOk);
    QString host = QString::fromLatin1(colon > 0 ? target.left(colon) : QByteArray());
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
    QHostAddress address;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) address = QHostAddress::LocalHost;
    else address.setAddress(host);
    if (!portOk || address.isNull() || !address.isLoopback()) {
      answerAndClose(client, "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n");
      return;
    }
    client->setProperty("tunnel", true);
    auto* upstream = new QTcpSocket(client);
    QPointer<QTcpSocket> c(client);
    QObject::connect(upstream, &QTcpSocket::connected, client, [this, c, upstream, port, early] {
      if (!c) return;
      {
        QMutexLocker lock(&stateLock_);
        ++tunnelsByPort_[port];
      }
      c->write("HTTP/1.1 200 Connection established\r\n\r\n");
      if (!early.isEmpty()) upstream->write(early);
      if (c->bytesAvailable() > 0) upstream->write(c->readAll());
    });
    QObject::connect(upstream, &QTcpSocket::errorOccurred, client, [this, c, upstream](QAbstractSocket::SocketError) {
      if (!c) return;
      if (upstream->state() != QAbstractSocket::ConnectedState && c->property("answered").isNull())
        answerAndClose(c, "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n\r\n");
    });
    QObject::connect(upstream, &QTcpSocket::readyRead, client, [c, upstream] {
      if (c) c->write(upstream->readAll());
    });
    QObject::connect(client, &QTcpSocket::readyRead, upstream, [c, upstream] {
      if (c && upstream->state() == QAbstractSocket::ConnectedState) upstream->write(c->readAll());
    });
    QObject::connect(upstream, &QTcpSocket::disconnected, client, [c] {
      if (c) c->disconnectFromHost();
    });
    QObject::connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
    upstream->connectToHost(address, port);
  }

  void answerAndClose(QTcpSocket* client, const QByteArray& answer) {
    client->setProperty("answered", true);
    client->write(answer);
    client->disconnectFromHost();
  }

  void count(int& counter) {
    QMutexLocker lock(&stateLock_);
    ++counter;
  }

  QThread* thread_ = nullptr;
  quint16 port_ = 0;
  mutable QMutex stateLock_;
  QByteArray expected_;             // under stateLock_
  QMap<quint16, int> tunnelsByPort_;  // under stateLock_
  int refusedForCredentials_ = 0;   // under stateLock_
  int notConnect_ = 0;              // under stateLock_
  QByteArray requests_;             // under stateLock_
};

}  // namespace testsupport
