/*
 * Accepts local connections, cuts the bytes of each into CapturedRequest records and writes a
 * CannedResponse back for each complete one. A test queues answers with reply(), points its client
 * at base() and reads requests() or last() afterwards. Bytes collect in one buffer per socket, but
 * the queue of answers and the list of requests are shared by all connections, so answers go out
 * in the order in which requests become complete.
 */
#pragma once
// A tiny HTTP server on 127.0.0.1 for client tests: it records every request byte for byte and
// answers each with the next canned response. It runs on the test's own thread; the client's
// local event loop serves it while a request is in flight.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <deque>

struct CapturedRequest {
  QByteArray method;
  QByteArray target;  // path and query as sent
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;

  // The first match wins when a header is repeated. An absent header and an empty one both give an
  // empty array; hasHeader() tells them apart.
  QByteArray header(const QByteArray& name) const {
    for (const auto& h : headers)
      if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return QByteArray();
  }
  bool hasHeader(const QByteArray& name) const {
    for (const auto& h : headers)
      if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
  }
};

struct CannedResponse {
  // These defaults are what a client gets when the queue of answers is empty: status 200 with an
  // empty JSON object.
  int status = 200;
  QByteArray body = "{}";
  QList<QPair<QByteArray, QByteArray>> headers;
};

class CaptureServer : public QObject {
 public:
  CaptureServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        s->setParent(this);
        QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
      }
    });
  }
  quint16 port() const { return server_.serverPort(); }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

  void reply(int status, const QByteArray& body,
             QList<QPair<QByteArray, QByteArray>> headers = {}) {
    responses_.push_back(CannedResponse{status, body, std::move(headers)});
  }
  const QList<CapturedRequest>& requests() const { return requests_; }
  // Needs at least one recorded request; back() on an empty list is undefined.
  const CapturedRequest& last() const { return requests_.back(); }
  void clear() { requests_.clear(); }

 private:
  void onData(QTcpSocket* s) {
    QByteArray& buf = buffers_[s];
    buf += s->readAll();
    for (;;) {
      const int end = buf.indexOf("\r\n\r\n");
      if (end < 0) return;
      CapturedRequest r;
      const QList<QByteArray> lines = buf.left(end).split('\n');
      const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
      r.method = first.value(0);
      r.target = first.value(1);
      qsizetype length = 0;
      for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        r.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
      }
      // The body has not fully arrived. Nothing is removed, so the next readyRead parses the same
      // head again. With end = 50 and a Content-Length of 10 the request is complete at 64 bytes.
      if (buf.size() < end + 4 + length) return;
      r.body = buf.mid(end + 4, length);
      // Bytes after this request stay in the buffer, and the loop goes on to parse them as the
      // next one.
      buf.remove(0, end + 4 + length);
      requests_.append(r);
      CannedResponse c;
      if (!responses_.empty()) {
        c = responses_.front();
        responses_.pop_front();
      }
      QByteArray out = "HTTP/1.1 " + QByteArray::number(c.status) + " Status\r\n";
      for (const auto& h : c.headers) out += h.first + ": " + h.second + "\r\n";
      // The connection stays open after the answer, so the client can find the end of the body
      // only by this length.
      out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(c.body.size()) +
             "\r\n\r\n" + c.body;
      s->write(out);
    }
  }

  QTcpServer server_;
  QHash<QTcpSocket*, QByteArray> buffers_;
  std::deque<CannedResponse> responses_;
  QList<CapturedRequest> requests_;
};
