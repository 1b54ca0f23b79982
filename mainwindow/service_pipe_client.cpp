#include "mainwindow/service_pipe_client.h"

#include <QLocalSocket>

#include "foundation/json_message.h"
#include "foundation/txt_file_log.h"
#include "ipc/local_link.h"

namespace ServicePipe {

QByteArray StartInSessionLine(qint64 killPid, uint32_t session) {
  MorvaneJson::Json j = MorvaneJson::command(QString::fromLatin1(kStartInSession));
  j["killpid"] = std::to_string(killPid);
  j["session"] = std::to_string(session);
  return MorvaneJson::dump(j);
}

QByteArray MultiUserLine(bool on) {
  MorvaneJson::Json j = MorvaneJson::command(QString::fromLatin1(kMultiUser));
  j["state"] = on ? "1" : "0";
  return MorvaneJson::dump(j);
}

QByteArray CloseRemoteLine(qint64 pid) {
  MorvaneJson::Json j = MorvaneJson::command(QString::fromLatin1(kCloseRemote));
  j["pid"] = std::to_string(pid);
  return MorvaneJson::dump(j);
}

}  // namespace ServicePipe

TServicePipeClient::TServicePipeClient(QObject* parent) : QObject(parent) {}

TServicePipeClient::~TServicePipeClient() = default;

bool TServicePipeClient::Connected() const { return socket_ && socket_->state() == QLocalSocket::ConnectedState; }

bool TServicePipeClient::Connect(int timeoutMs) {
  if (Connected()) return true;
  socket_ = std::make_unique<QLocalSocket>();
  QString error;
  if (!ipcConnect(socket_.get(), QString::fromLatin1(ServicePipe::kPipeName), timeoutMs, &error)) {
    GF_Log("[TPrimaryForm.CPipeToService] connect: " + error);
    socket_.reset();
    return false;
  }
  QObject::connect(socket_.get(), &QLocalSocket::readyRead, this, [this]() { onReadyRead(); });
  return true;
}

bool TServicePipeClient::WriteText(const QByteArray& text) {
  if (!Connected()) return false;
  if (socket_->write(text) != text.size()) return false;
  return socket_->waitForBytesWritten(2000) || socket_->bytesToWrite() == 0;
}

void TServicePipeClient::onReadyRead() {
  buffer_ += socket_->readAll();
  // Answers arrive as JSON objects without terminators; an ACTDONE anywhere acknowledges.
  if (buffer_.contains(ServicePipe::kDone)) {
    acknowledged = true;
    buffer_.clear();
  }
  if (buffer_.size() > 65536) buffer_.clear();
}
