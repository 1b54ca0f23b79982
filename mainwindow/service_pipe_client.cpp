/*
 * Sends requests as JSON text to the background service over a local socket and watches for its
 * acknowledgement. Each Send method connects on demand, builds its request with a ServicePipe
 * function and writes it. Incoming bytes collect in buffer_, are cut into whole JSON objects and
 * set the acknowledged flag when the answer is kDone. Two of the requests wait for that flag,
 * while the session start returns as soon as its text is written.
 */
#include "mainwindow/service_pipe_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalSocket>

#include "foundation/json_message.h"
#include "foundation/txt_file_log.h"
#include "ipc/local_link.h"

namespace HP = HelperProtocol;

namespace ServicePipe {

QByteArray StartInSessionLine(qint64 killPid, uint32_t session) {
  MorvaneJson::Json j = MorvaneJson::command(QString::fromLatin1(kStartInSession));
  // Numbers travel as JSON strings, so a process id of 1234 is sent as "1234"; the other requests
  // follow the same form.
  j[HP::kKeyKillPid] = std::to_string(killPid);
  j[HP::kKeySession] = std::to_string(session);
  return MorvaneJson::dump(j);
}

QByteArray MultiUserLine(bool on) {
  MorvaneJson::Json j = MorvaneJson::command(QString::fromLatin1(kMultiUser));
  j[HP::kKeyState] = on ? "1" : "0";
  return MorvaneJson::dump(j);
}

QByteArray CloseRemoteLine(qint64 pid) {
  MorvaneJson::Json j = MorvaneJson::command(QString::fromLatin1(kCloseRemote));
  j[HP::kKeyPid] = std::to_string(pid);
  return MorvaneJson::dump(j);
}

}  // namespace ServicePipe

namespace {
// Answers that never complete an object (not JSON) are dropped past this size.
constexpr qsizetype kReplyBufferLimit = 65536;
constexpr int kWaitStepMs = 50;
}  // namespace

TServicePipeClient::TServicePipeClient(QObject* parent) : QObject(parent) {}

TServicePipeClient::~TServicePipeClient() {
  // abort closes at once and discards unwritten bytes, so destruction does not wait for the
  // service.
  if (socket_) socket_->abort();
}

bool TServicePipeClient::Connected() const { return socket_ && socket_->state() == QLocalSocket::ConnectedState; }

bool TServicePipeClient::Connect(int timeoutMs) {
  // An open connection is reused, which also avoids connecting readyRead twice.
  if (Connected()) return true;
  socket_ = std::make_unique<QLocalSocket>();
  // A partial answer left from an earlier connection would otherwise be joined to the first bytes
  // of the new one.
  buffer_.clear();
  QString error;
  if (!ipcConnect(socket_.get(), pipeName, timeoutMs, &error)) {
    GF_Log(QStringLiteral("[TPrimaryForm.CPipeToService] Connect ex ") + error, true);
    socket_.reset();
    return false;
  }
  QObject::connect(socket_.get(), &QLocalSocket::readyRead, this, [this]() { onReadyRead(); });
  return true;
}

bool TServicePipeClient::WriteText(const QByteArray& text) {
  if (!Connected()) return false;
  if (socket_->write(text) != text.size()) return false;
  // waitForBytesWritten also returns false when nothing is left to write, so an empty write queue
  // counts as success too.
  return socket_->waitForBytesWritten(2000) || socket_->bytesToWrite() == 0;
}

void TServicePipeClient::onReadyRead() {
  buffer_ += socket_->readAll();
  // One read may bring several objects or only part of one, so the cutting works on the collected
  // buffer. The size limit is applied after the complete objects have been handled.
  for (const QByteArray& object : HP::takeJsonObjects(buffer_)) CPipeToServiceDataIn(object);
  if (buffer_.size() > kReplyBufferLimit) buffer_.clear();
}

void TServicePipeClient::CPipeToServiceDataIn(const QByteArray& Text) {
  if (Text.isEmpty()) return;
  const auto reply = MorvaneJson::parseObject(Text);
  if (!reply) {
    GF_Log(QStringLiteral("[TPrimaryForm.CPipeToServiceDataIn] EX not a JSON object"), true);
    return;
  }
  if (MorvaneJson::commandWord(*reply) == QLatin1String(ServicePipe::kDone)) acknowledged = true;
}

// Alternates between the event loop, which keeps the window responsive, and the socket's own wait,
// each for about kWaitStepMs. It ends on the acknowledgement, a lost connection or replyLimitMs,
// and returns the elapsed milliseconds in each case. Since processEvents runs other handlers,
// callers must expect program state to change during the call.
qint64 TServicePipeClient::waitForAcknowledgement() {
  QElapsedTimer waited;
  waited.start();
  while (!acknowledged.load() && waited.elapsed() < replyLimitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, kWaitStepMs);
    if (acknowledged.load() || !Connected()) break;
    // The socket's own wait delivers the answer as soon as it is there.
    if (socket_->waitForReadyRead(kWaitStepMs)) continue;
  }
  return waited.elapsed();
}

qint64 TServicePipeClient::SendCloseMessaggeToService(qint64 pid) {
  try {
    const QByteArray request = ServicePipe::CloseRemoteLine(pid);
    GF_Log(QStringLiteral("[TPrimaryForm.SendCloseMessaggeToService] Send cmd to close all remote to service "));
    if (!Connect()) throw std::runtime_error("the service's pipe cannot be reached");
    // Cleared before the write, because clearing it afterwards could wipe out an answer that had
    // already been read.
    acknowledged = false;
    if (!WriteText(request)) throw std::runtime_error("the request could not be written");
    const qint64 waited = waitForAcknowledgement();
    GF_Log(QStringLiteral("[TPrimaryForm.SendCloseMessaggeToService] Service close all remote in ") +
           QString::number(waited) + QStringLiteral("ms "));
    // The time alone does not tell whether the service answered, as a wait that ran out also
    // returns it; -1 means that the request was not sent.
    return waited;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.SendCloseMessaggeToService] Send line to service ex ") +
               QString::fromUtf8(e.what()),
           true);
    return -1;
  }
}

bool TServicePipeClient::SendChangeModeToService(bool state) {
  try {
    const QByteArray request = ServicePipe::MultiUserLine(state);
    GF_Log(QStringLiteral("[TPrimaryForm.SendChangeModeToService] Send cmd  "));
    if (!Connect()) throw std::runtime_error("the service's pipe cannot be reached");
    acknowledged = false;
    if (!WriteText(request)) throw std::runtime_error("the request could not be written");
    // The returned time is not needed here; the flag decides, so silence from the service counts
    // as failure.
    waitForAcknowledgement();
    if (!acknowledged.load()) {
      GF_Log(QStringLiteral("[TPrimaryForm.SendChangeModeToService] the service did not acknowledge the mode change"),
             true);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.SendChangeModeToService] Send line to service ex ") +
               QString::fromUtf8(e.what()),
           true);
    return false;
  }
}

// True means only that the request was written. No acknowledgement is awaited, and acknowledged is
// left as it was.
bool TServicePipeClient::SendStartInSession(qint64 killPid, uint32_t session) {
  if (!Connect()) {
    GF_Log(QStringLiteral("[TPrimaryForm.closeOtherIstancesBeforeStart] not connected to pipe "));
    return false;
  }
  if (!WriteText(ServicePipe::StartInSessionLine(killPid, session))) {
    GF_Log(QStringLiteral("[TPrimaryForm.closeOtherIstancesBeforeStart] Send line to service ex the request could not "
                          "be written"));
    return false;
  }
  return true;
}
