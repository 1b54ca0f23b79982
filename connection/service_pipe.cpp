// The client of the background service's pipe.

#include "connection/service_pipe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTimer>

#include "foundation/json_message.h"
#include "foundation/txt_file_log.h"
#include "platform/helpers/helper_protocol.h"
#include "platform/os/local_pipe_peer.h"

namespace HP = HelperProtocol;
using MorvaneJson::Json;
using MorvaneJson::toStd;

TServicePipeClient::TServicePipeClient(QObject* parent) : QObject(parent), CPipeToService(std::make_unique<QLocalSocket>()) {
  // Single shot, because one timeout settles one request; waitForReply arms it again for the next.
  replyTimer_.setSingleShot(true);
  connect(&replyTimer_, &QTimer::timeout, this, [this] { finishReply(false); });
  // A reply can arrive in pieces, so the bytes gather in buffer_ and an object is handed on only
  // once it is complete.
  connect(CPipeToService.get(), &QLocalSocket::readyRead, this, [this] {
    buffer_.append(CPipeToService->readAll());
    for (const QByteArray& object : HP::takeJsonObjects(buffer_)) CPipeToServiceDataIn(object);
    // A reply that is not JSON never completes an object: keep the buffer bounded.
    if (buffer_.size() > 65536) buffer_.clear();
  });
}

// A request still waiting is dropped without its callback being called.
TServicePipeClient::~TServicePipeClient() { CPipeToService->abort(); }

void TServicePipeClient::log(const QString& line, bool always) const { GF_Log(line, always); }

bool TServicePipeClient::Connected() const { return CPipeToService->state() == QLocalSocket::ConnectedState; }

// Reuses an open connection, so write() can call this before each request. A failure is logged and
// returned as false, not thrown.
bool TServicePipeClient::Connect() {
  if (Connected()) return true;
  QString error;
  if (!connectToLocalPipe(CPipeToService.get(), pipeName, connectTimeoutMs, &error)) {
    log(QStringLiteral("[TPrimaryForm.CPipeToService] Connect ex ") + error, true);
    return false;
  }
  return true;
}

QByteArray TServicePipeClient::CloseRequest(qint64 pid) {
  Json j = MorvaneJson::command(QString::fromLatin1(HP::kCommandCloseRemote));
  // Numbers travel as decimal strings, not JSON numbers: process 4120 is sent as "4120". The other
  // two request builders keep to strings as well.
  j[HP::kKeyPid] = toStd(QString::number(pid));
  return MorvaneJson::dump(j);
}

QByteArray TServicePipeClient::ModeRequest(bool state) {
  Json j = MorvaneJson::command(QString::fromLatin1(HP::kCommandMultiUser));
  j[HP::kKeyState] = state ? "1" : "0";
  return MorvaneJson::dump(j);
}

QByteArray TServicePipeClient::StartInSessionRequest(qint64 killPid, int session) {
  Json j = MorvaneJson::command(QString::fromLatin1(HP::kCommandStartInSession));
  j[HP::kKeyKillPid] = toStd(QString::number(killPid));
  j[HP::kKeySession] = toStd(QString::number(session));
  return MorvaneJson::dump(j);
}

// Connects on demand, and counts a short write as a failure because the service could not parse
// half an object.
bool TServicePipeClient::write(const QByteArray& text) {
  if (!Connect()) return false;
  answered_ = false;
  if (CPipeToService->write(text) != text.size()) return false;
  // Pushes the bytes out now instead of leaving them until control returns to the event loop.
  CPipeToService->flush();
  return true;
}

// Called after a successful write. With the default limit, an ACTDONE after 350 ms gives done(350,
// true), while silence gives done with about 20000 and false.
void TServicePipeClient::waitForReply(std::function<void(qint64, bool)> done) {
  // A request still waiting is settled first: only one answer is outstanding at a time.
  finishReply(false);
  pending_ = std::move(done);
  waited_.start();
  replyTimer_.start(replyLimitMs);
}

// The one place where a wait ends, whether by reply, by timeout or because a newer request
// replaces it. With nothing waiting it only stops the timer.
void TServicePipeClient::finishReply(bool answered) {
  replyTimer_.stop();
  // Taken out before the call: the callback may send the next request.
  auto done = std::move(pending_);
  // A moved-from std::function has an unspecified state; clearing it makes sure that a second
  // ACTDONE finds nothing to call.
  pending_ = nullptr;
  if (done) done(waited_.isValid() ? waited_.elapsed() : 0, answered);
}

// The callback runs later, on the reply or the timeout, or before this method returns, with 0 and
// false, when the request cannot be sent.
void TServicePipeClient::SendCloseMessaggeToService(std::function<void(qint64, bool)> done) {
  try {
    const QByteArray request = CloseRequest(QCoreApplication::applicationPid());
    log(QStringLiteral("[TPrimaryForm.SendCloseMessaggeToService] Send cmd to close all remote to service "));
    // Thrown to reach the handler below, so an unusable pipe and a failure to build the request
    // share one log line and one callback.
    if (!write(request)) throw std::runtime_error("the service's pipe cannot be used");
    waitForReply([this, done](qint64 waited, bool answered) {
      log(QStringLiteral("[TPrimaryForm.SendCloseMessaggeToService] Service close all remote in ") +
          QString::number(waited) + QStringLiteral("ms "));
      if (done) done(waited, answered);
    });
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.SendCloseMessaggeToService] Send line to service ex ") + QString::fromUtf8(e.what()),
        true);
    if (done) done(0, false);
  }
}

// Same course as the close request, without the waiting time. False covers an unusable pipe, a
// timeout and replacement by a newer request.
void TServicePipeClient::SendChangeModeToService(bool state, std::function<void(bool)> done) {
  try {
    const QByteArray request = ModeRequest(state);
    log(QStringLiteral("[TPrimaryForm.SendChangeModeToService] Send cmd  "));
    if (!write(request)) throw std::runtime_error("the service's pipe cannot be used");
    waitForReply([done](qint64, bool answered) {
      if (done) done(answered);
    });
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.SendChangeModeToService] Send line to service ex ") + QString::fromUtf8(e.what()),
        true);
    if (done) done(false);
  }
}

// Starts no wait and takes no callback: true means the bytes were handed to the socket, not that
// the service acted on them.
bool TServicePipeClient::SendStartInSession(qint64 killPid, int session) {
  try {
    // write() would connect too; doing it here first gives a failed connection its own log line.
    if (!Connect()) {
      log(QStringLiteral("[TPrimaryForm.closeOtherIstancesBeforeStart] not connected to pipe "));
      return false;
    }
    return write(StartInSessionRequest(killPid, session));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.closeOtherIstancesBeforeStart] Send line to service ex ") +
        QString::fromUtf8(e.what()));
    return false;
  }
}

void TServicePipeClient::CPipeToServiceDataIn(const QByteArray& Text) {
  if (Text.isEmpty()) return;
  const auto reply = MorvaneJson::parseObject(Text);
  if (!reply) {
    log(QStringLiteral("[TPrimaryForm.CPipeToServiceDataIn] EX not a JSON object"), true);
    return;
  }
  // Other commands are ignored and the wait goes on. ACTDONE settles whichever request is waiting,
  // as no request identity is compared.
  if (MorvaneJson::commandWord(*reply) != QLatin1String(HP::kReplyDone)) return;
  answered_ = true;
  finishReply(true);
}
