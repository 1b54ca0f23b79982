/*
 * Connects to the pipe of one given process and carries JSON lines both ways. Connect publishes a
 * socket only after the server's pid has matched; from then on incoming bytes pass through the
 * framer to OnLine, and Send writes a message with its line end.
 */
#include "companions/common/master_pipe_client.h"

#include <QLocalSocket>
#include <QPointer>

#include "foundation/pipe_protocol.h"
#include "foundation/txt_file_log.h"
#include "platform/os/local_pipe_peer.h"

namespace {
constexpr int kConnectTimeoutMs = 2000;
}

TMasterPipeClient::TMasterPipeClient(QObject* parent) : QObject(parent) {}

TMasterPipeClient::~TMasterPipeClient() {
  if (socket_) {
    // The signals are cut first, so that abort() does not raise OnDisconnected from an object
    // being destroyed.
    socket_->disconnect(this);
    socket_->abort();
  }
}

QString TMasterPipeClient::PipeName(qint64 fatherPid) {
  return QString::fromLatin1(PipeProtocol::kMasterPipePrefix) + QString::number(fatherPid);
}

bool TMasterPipeClient::Connect(qint64 fatherPid, QString* error) {
  if (IsConnected()) return true;
  if (fatherPid <= 0) {
    if (error) *error = QStringLiteral("no main program");
    return false;
  }
  if (socket_) {
    socket_->disconnect(this);
    socket_->abort();
    socket_.reset();
  }
  // Half a line left from an earlier connection must not be joined to the first bytes of the new
  // one.
  framer_.clear();
  // The socket stays local until the checks have passed, so a failed attempt leaves socket_ empty.
  auto socket = std::make_unique<QLocalSocket>();
  QString reason;
  if (!connectToLocalPipe(socket.get(), PipeName(fatherPid), kConnectTimeoutMs, &reason)) {
    if (error) *error = reason;
    return false;
  }
  qint64 serverPid = 0;
  if (!localPipePeerCredentials(socket.get(), nullptr, &serverPid) || serverPid != fatherPid) {
    socket->abort();
    if (error)
      *error = QStringLiteral("the pipe is served by process %1, not by the main program %2").arg(serverPid).arg(fatherPid);
    return false;
  }
  socket_ = std::move(socket);
  connect(socket_.get(), &QLocalSocket::readyRead, this, &TMasterPipeClient::onReadyRead);
  connect(socket_.get(), &QLocalSocket::disconnected, this, &TMasterPipeClient::onSocketDisconnected);
  // Set before the event, so that a handler can already use Send.
  connected_ = true;
  if (OnConnected) OnConnected();
  // Lines that arrived with the connection.
  if (socket_ && socket_->bytesAvailable() > 0) onReadyRead();
  // The handlers just run may have lost the connection again, so the flag is returned and not
  // simply true.
  return connected_;
}

bool TMasterPipeClient::IsConnected() const {
  return connected_ && socket_ && socket_->state() == QLocalSocket::ConnectedState;
}

void TMasterPipeClient::Disconnect() {
  if (!socket_) return;
  socket_->disconnectFromServer();
}

bool TMasterPipeClient::Send(const MorvaneJson::Json& message) { return SendLine(MorvaneJson::dump(message)); }

bool TMasterPipeClient::SendLine(const QByteArray& jsonText) {
  if (!IsConnected()) return false;
  const QByteArray line = jsonText + PipeProtocol::kLineEnd;
  // Success means that the socket took the whole line, not that the other side has read it.
  if (socket_->write(line) != line.size()) return false;
  socket_->flush();
  return true;
}

void TMasterPipeClient::onReadyRead() {
  if (!socket_) return;
  // A line handler may destroy this client; the guard is checked before each further line.
  QPointer<TMasterPipeClient> self(this);
  const QList<QByteArray> lines = framer_.append(socket_->readAll());
  // On overflow the lines cut from the same read are dropped too.
  if (framer_.overflowed()) {
    GF_Log(QStringLiteral("[TFmain.PipeDataIn] line too long, pipe closed"), true);
    socket_->abort();
    return;
  }
  for (const QByteArray& line : lines) {
    if (!self || !OnLine) return;
    OnLine(line);
  }
}

void TMasterPipeClient::onSocketDisconnected() {
  // Cleared before the event, so OnDisconnected comes once per connection and finds IsConnected()
  // false.
  const bool was = connected_;
  connected_ = false;
  if (was && OnDisconnected) OnDisconnected();
}
