#pragma once
// CPipeToService: the main window's client of the background service's pipe
// ("remotepipeservice"). The window asks the service to start it in another session in place
// of a running instance (STARTINSESSION), to switch the multi-user mode (MUTLIUSER) and to end
// the instances it started (CLOSEAREMOTE). Each request is one JSON object written without a
// terminator; the service answers "ACTDONE".
//
// A mode change waits for the service's acknowledgement like a close request does: the caller
// ends the program only once the service has taken over, so a service that ignores the request
// never leaves the user without a running program.
//
// Lives on the user-interface thread. The waits keep the window responsive: they dispatch the
// application's events (the service's answer arrives through them) until the answer came or
// the limit passed.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

#include "platform/helpers/helper_protocol.h"

class QLocalSocket;

// The words are the service's own (helper_protocol.h, shared with the service program).
namespace ServicePipe {
inline constexpr const char* kPipeName = HelperProtocol::kServicePipeName;
inline constexpr const char* kStartInSession = HelperProtocol::kCommandStartInSession;
inline constexpr const char* kMultiUser = HelperProtocol::kCommandMultiUser;
inline constexpr const char* kCloseRemote = HelperProtocol::kCommandCloseRemote;
inline constexpr const char* kDone = HelperProtocol::kReplyDone;
// How long a close or mode request waits for the service's answer.
inline constexpr int kReplyLimitMs = 20000;
// The one line of each request.
QByteArray StartInSessionLine(qint64 killPid, uint32_t session);
QByteArray MultiUserLine(bool on);
QByteArray CloseRemoteLine(qint64 pid);
}  // namespace ServicePipe

class TServicePipeClient : public QObject {
 public:
  explicit TServicePipeClient(QObject* parent = nullptr);
  ~TServicePipeClient() override;

  // The pipe's name (tests give their own service's name).
  QString pipeName = QString::fromLatin1(ServicePipe::kPipeName);
  int replyLimitMs = ServicePipe::kReplyLimitMs;

  bool Connected() const;
  // Connects within timeoutMs when not connected; true when connected.
  bool Connect(int timeoutMs = 2000);
  // Writes one request; false when not connected or the write failed.
  bool WriteText(const QByteArray& text);

  // CLOSEAREMOTE for the process `pid`, then the wait for ACTDONE. The milliseconds waited;
  // -1 when the request could not be written.
  qint64 SendCloseMessaggeToService(qint64 pid);
  // MUTLIUSER; true only when the service acknowledged it within the limit.
  bool SendChangeModeToService(bool state);
  // STARTINSESSION; true when it was written (the caller ends right after).
  bool SendStartInSession(qint64 killPid, uint32_t session);

  // The reply reader: one JSON object from the service. Sets `acknowledged` for a "command"
  // member (its name in any case) whose word is exactly ACTDONE; anything else is ignored.
  void CPipeToServiceDataIn(const QByteArray& Text);

  // Set when the service answered ACTDONE; cleared by the senders before they ask.
  std::atomic<bool> acknowledged{false};

 private:
  void onReadyRead();
  // Dispatches events until the service acknowledged or replyLimitMs passed; the time waited.
  qint64 waitForAcknowledgement();
  std::unique_ptr<QLocalSocket> socket_;
  QByteArray buffer_;
};
