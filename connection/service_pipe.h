#pragma once
// The main program's client of the background service's pipe ("remotepipeservice"): it asks
// the service to close the instances it started before the service is removed
// (CLOSEAREMOTE), to switch to multi-user operation (MUTLIUSER) and to end another instance
// and start this program in the caller's session instead (STARTINSESSION). Each request is one
// JSON object written without a terminator; the service answers "ACTDONE".
//
// A mode change waits for the service's acknowledgement like a close request does: the caller
// ends the program only once the service has taken over, so a service that ignores the request
// never leaves the user without a running program.
//
// Lives on the user-interface thread; the waits are timers on it, never nested event loops.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QLocalSocket;

class TServicePipeClient : public QObject {
 public:
  explicit TServicePipeClient(QObject* parent = nullptr);
  ~TServicePipeClient() override;

  // The pipe's name (tests give their own service's name).
  QString pipeName = QStringLiteral("remotepipeservice");
  int replyLimitMs = 20000;
  int connectTimeoutMs = 2000;

  bool Connect();
  bool Connected() const;

  // CLOSEAREMOTE; `done` gets the milliseconds waited and whether ACTDONE came.
  void SendCloseMessaggeToService(std::function<void(qint64 waitedMs, bool answered)> done);
  // MUTLIUSER; `done` gets true only when the service acknowledged it.
  void SendChangeModeToService(bool state, std::function<void(bool acknowledged)> done);
  // STARTINSESSION; true when it was written.
  bool SendStartInSession(qint64 killPid, int session);

  // The reply reader (the socket's data event).
  void CPipeToServiceDataIn(const QByteArray& Text);

  // The texts of the requests.
  static QByteArray CloseRequest(qint64 pid);
  static QByteArray ModeRequest(bool state);
  static QByteArray StartInSessionRequest(qint64 killPid, int session);

 private:
  bool write(const QByteArray& text);
  void waitForReply(std::function<void(qint64, bool)> done);
  void finishReply(bool answered);
  void log(const QString& line, bool always = false) const;

  std::unique_ptr<QLocalSocket> CPipeToService;
  QByteArray buffer_;
  bool answered_ = false;  // the service-answered flag
  std::function<void(qint64, bool)> pending_;  // the request waiting for its answer
  QTimer replyTimer_;
  QElapsedTimer waited_;
};
